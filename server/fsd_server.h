// The server side of the login: what one `tqfsd serve` process shares
// between its connections (configuration, host key, accounts, DH group,
// live logins, the record file), and the steps of one connection.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "server/accounts.h"
#include "server/fsd_config.h"
#include "server/fsd_files.h"
#include "platform/socket.h"
#include "server/fsd_messages.h"
#include "server/host_key.h"

struct RVExt;
struct RVMsg;
struct RVCryptoKey;

// A login that later connections may prove they belong to (method 0x20):
// live while its connection is open.
struct FsdLiveLogin {
  std::string token;            // 1045's first string (attribute 405)
  std::string user;             // 1045's second string (attribute 406)
  FsdBytes saved_key;           // the client's send key when 1045 went out
  FsdBytes material;            // 1045's key material
  int algorithm, mode, key_len; // 1045's cipher
  int last_counter;             // the last counter accepted; proofs need a greater one
  int connection;               // number of the connection that made it
};

// What the connections of one server share.
struct FsdServer {
  FsdConfig config;
  FsdHostKey host_key;          // the RSA host key
  void* other_key;              // another RSA key (the sign-other-key misbehaviour), else null
  FsdAccounts accounts;         // read once at start
  void* dh_params;              // the DH group (crypto library object)
  int root_fd = -1;             // the served root directory, -1 when none
  PlatSocket cache_fd = PLAT_INVALID_SOCKET; // a connection process's socket pair to the listening one, else invalid
  std::mutex mutex;             // guards logins, the record file and the counters
  std::vector<FsdLiveLogin> logins;
  std::FILE* record;            // the record file, or null
  int connections;              // connections accepted so far
  int32_t next_session;         // the last session id given
};

// Reads the host key, the accounts and the DH group of `config` into
// *server, opens the record file. 0, or -1 with the reason in *error. The
// crypto library must be bound.
int FsdServerOpen(const FsdConfig& config, FsdServer* server, std::string* error);

// Opens the served root directory `root` into *fd and checks that the
// kernel opens files beneath it. 0, or -1 with the reason in *error.
int FsdOpenRoot(const std::string& root, int* fd, std::string* error);

// Releases what FsdServerOpen took.
void FsdServerClose(FsdServer* server);

// Appends one record line, its fields joined by tabs, and flushes it
// (nothing without a record file). Tabs and line breaks inside a field are
// written as spaces.
void FsdRecord(FsdServer* server, const std::vector<std::string>& fields);

// Writes one log line for connection `conn` to standard error. Never called
// with a password, proof or key.
void FsdLog(int conn, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Sends FsdLog's lines to the runtime's log file `path` (rotated by size
// and age) instead of standard error; `level` 0 keeps only the lines of the
// listening process, 1 every line. 0, or -1 (standard error stays).
int FsdLogOpen(const std::string& path, int level);

// Silences FsdLog (`quiet` 1) for programs that run many connections in
// process, such as the fuzz target.
void FsdLogSetQuiet(int quiet);

// Serves one accepted connection to its end: the login, the acceptance,
// then whatever the client sends until it closes or a stop is requested.
// Frees the connection. `conn` numbers it in logs.
void FsdServeConnection(FsdServer* server, RVExt* ext, int conn);

// The listening loop of `tqfsd serve`: each connection in a process of its
// own, until SIGTERM or SIGINT, or until --max-connections connections have
// been served; SIGHUP rereads the configuration from `args` (the options of
// serve) for new connections, replacing *server. 0, or -1 with the reason
// in *error.
int FsdServeRun(FsdServer** server, const std::vector<std::string>& args, std::string* error);

// --- the steps of one connection (fsd_session.cpp, fsd_key_phase.cpp, fsd_methods.cpp) ---

// The state of one connection's login.
struct FsdConn {
  FsdServer* server;
  RVExt* ext;
  int number;
  int64_t silence_ms;            // a client silent this long is dropped; -1: no bound
  int64_t deadline_ms;           // monotonic time by which the login must end; -1: none
  RVCipherEntry choice;          // the entry the client chose
  int cipher_algorithm, cipher_mode, cipher_key_len; // what the choice gives
  int encrypted;                 // both directions encrypted after the key phase
  FsdBytes client_key;           // the key of the client's 1044 (the saved key)
  std::string login_token;       // this connection's live login, when it has one
  std::string user;              // who logged in
  std::vector<FsdOpenFile> files; // the files the client has open
  int blocks_sent;               // blocks of file data sent (test switches count them)
  int read_nexts;                // read-next requests received
  int stalled;                   // the ping-stall switch has begun
  std::string method;            // how the user logged in ("0x02", "plain"), for the log
  int files_opened;              // files opened on the connection
  int64_t bytes_sent;            // file bytes sent on the connection
};

// The next message of the client, waiting at most the silence time and
// never past the login's deadline (and ending on a stop request); null
// when none came or the connection broke.
// Messages the wire layer handled itself come as type 9997.
RVMsg* FsdNextMsg(FsdConn* c);

// Sends one message with `body`, automatic id, and flushes. 0 or -1.
int FsdSend(FsdConn* c, int type, const FsdBytes& body);

// Refuses: records `reason`, logs it, sends 8000 32767 and breaks the connection. Returns -1.
int FsdRefuse(FsdConn* c, const char* reason);

// The key phase after 1031: host key, offer, DH, both ciphers, the
// signatures. 0 with both directions encrypted, or -1 (refused or dropped).
int FsdKeyPhase(FsdConn* c);

// The authentication phase: 1039, new keys both ways, the methods, 1045 and
// 1041. 0 when a method succeeded, -1 otherwise (the failure answered).
int FsdAuthPhase(FsdConn* c);

// The plain login: 1007 and its answer. 0 or -1 (answered).
int FsdPlainLogin(FsdConn* c);

// Forgets the live login of connection `c` (its proofs expire with it).
void FsdForgetLogin(FsdConn* c);

// Waits the configured failure delay, then answers 8000 `status` and records
// the failed login of `method` and `user`. Returns -1.
int FsdLoginFailed(FsdConn* c, int method, const std::string& user, int status);

// Sends the texts (7000, 7001) the misbehaviours put before the methods.
void FsdSendTexts(FsdConn* c);

// The text of a method bit for records and logs ("0x02").
std::string FsdMethodText(int method);
