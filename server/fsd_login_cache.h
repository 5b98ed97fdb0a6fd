// The live logins that reuse proofs (method 0x20) refer to. They live in one
// place, the listening process: a connection's process adds its login,
// checks a proof against the logins of every connection and forgets its
// login when it ends, each by one request over its socket pair; the
// listening process answers from its list and forgets the logins of a
// connection process that ended however it ended. Without a socket pair
// (one process, as in tests) the same operations run on the server's own
// list under its mutex.
//
// A frame on the socket pair is a long length (at most kFsdCacheFrameMax)
// and that many bytes; a request is a byte operation and its fields, an
// answer a byte status and a string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "server/fsd_messages.h"

struct FsdServer;
struct FsdLiveLogin;

// Operations.
enum : int { FSD_CACHE_ADD = 1, FSD_CACHE_PROVE = 2, FSD_CACHE_FORGET = 3 };
// Answer statuses.
enum : int { FSD_CACHE_OK = 0, FSD_CACHE_REFUSED = 1, FSD_CACHE_UNKNOWN = 2 };

// Largest frame body either way.
constexpr size_t kFsdCacheFrameMax = 8192;

// One request. ADD carries the login's fields; PROVE the claimed user, the
// token and the proof text, and whether a replayed counter is taken (a test
// switch); FORGET the token.
struct FsdCacheRequest {
  int op;
  std::string token, user;        // ADD, FORGET (token); PROVE (token, claimed user)
  FsdBytes saved_key, material;   // ADD
  int algorithm, mode, key_len;   // ADD
  std::string proof;              // PROVE
  int replay_ok;                  // PROVE
};

// One answer: the status, and for a proof taken the login's user.
struct FsdCacheAnswer {
  int status;
  std::string user;
};

// Encodes a request's or an answer's body (no length).
FsdBytes FsdCacheEncodeRequest(const FsdCacheRequest& q);
FsdBytes FsdCacheEncodeAnswer(const FsdCacheAnswer& a);

// Decodes a body strictly (fields of its operation, nothing more; keys at
// most 64 bytes, material at most 1,024, texts within the frame). 0 or -1.
int FsdCacheDecodeRequest(const FsdBytes& body, FsdCacheRequest* q);
int FsdCacheDecodeAnswer(const FsdBytes& body, FsdCacheAnswer* a);

// Applies a request to `logins` for the connection `owner`. ADD and FORGET
// answer FSD_CACHE_OK; PROVE answers OK with the user when the proof fits a
// live login's token, user, key and material with a counter above every
// earlier one (raising it), REFUSED for a known token otherwise, UNKNOWN for
// an unknown token. Every token is compared in equal time.
void FsdCacheApply(std::vector<FsdLiveLogin>* logins, int owner, const FsdCacheRequest& q, FsdCacheAnswer* a);

// Forgets every login of the connection `owner`, wiping its keys.
void FsdCacheDropOwner(std::vector<FsdLiveLogin>* logins, int owner);

// Writes one frame; reads one frame (waiting at most `timeout_ms` for each
// part). 0 or -1.
int FsdCacheWriteFrame(PlatSocket fd, const FsdBytes& body);
int FsdCacheReadFrame(PlatSocket fd, FsdBytes* body, int timeout_ms);

// Runs a request where the logins live: over the server's socket pair when
// it has one, else on its own list. 0, or -1 when the listening process did
// not answer (the caller refuses what depended on it).
int FsdCacheRun(FsdServer* s, int owner, const FsdCacheRequest& q, FsdCacheAnswer* a);
