// The server's messages of the login: bodies of what tqfsd sends, built as
// bytes, and strict readers of what clients send. Client bodies are
// untrusted: a reader takes exactly the fields of its layout, refuses a
// body that ends early or a string that runs past it, and never keeps more
// than its limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "connection/auth_common.h"

using FsdBytes = std::vector<unsigned char>;

// --- building (every number big-endian, a string as a short length and its bytes) ---

// Appends one short, one long, raw bytes, or a string (at most 65,535 bytes;
// longer ones are cut by the caller's limits, never here).
void FsdPutShort(FsdBytes* b, int v);
void FsdPutLong(FsdBytes* b, int32_t v);
void FsdPutBytes(FsdBytes* b, const void* data, size_t len);
void FsdPutStr(FsdBytes* b, const std::string& s);

// 1031: short `value` (0).
FsdBytes FsdBody1031(int value);
// 1032 (host key) and 1033 (DH key): the key text as a string.
FsdBytes FsdBodyKeyText(const std::string& text);
// 1034: every entry as algorithm, bits, mode.
FsdBytes FsdBody1034(const std::vector<RVCipherEntry>& offer);
// 1036: algorithm, mode, key length, vector length and the vector.
FsdBytes FsdBody1036(int algorithm, int mode, int key_len, const unsigned char* iv, int iv_len);
// 1038: the transcript signature text, then short n and the n signature bytes.
FsdBytes FsdBody1038(const std::string& transcript_sig, const unsigned char* sig, int sig_len);
// 1044 with a cipher: algorithm, mode, key length, key, vector length, vector.
FsdBytes FsdBody1044(int algorithm, int mode, const unsigned char* key, int key_len, const unsigned char* iv,
                     int iv_len);
// 1044 leaving the direction unencrypted: short 1.
FsdBytes FsdBody1044None();
// 1045: token, user, short n and the material, algorithm, mode, key length.
FsdBytes FsdBody1045(const std::string& token, const std::string& user, const unsigned char* material, int n,
                     int algorithm, int mode, int key_len);
// 1040: short n, the n mask bytes, short kind.
FsdBytes FsdBody1040(const unsigned char* mask, int n, int kind);
// 8000: short status.
FsdBytes FsdBody8000(int status);
// 5007: short selector, long mask, long values.
FsdBytes FsdBody5007(int selector, uint32_t mask, uint32_t values);
// 7000, 7001 and 1007's first field: one string.
FsdBytes FsdBodyText(const std::string& text);
// 1007: string "" and short password-form version.
FsdBytes FsdBody1007(int form_version);
// 1030: short 1 and the file name.
FsdBytes FsdBody1030(const std::string& path);
// 0 (acceptance): long session id, shorts major, minor, patch.
FsdBytes FsdBodyAccept(int32_t session_id, int major, int minor, int patch);

// --- reading ---

// A cursor over a received body. Every Get returns 0, or -1 (and sets
// `bad`) when the body ends before the field.
struct FsdReader {
  const unsigned char* data;
  size_t len;
  size_t pos;
  int bad;
};

FsdReader FsdReaderOf(const FsdBytes& body);
int FsdGetShort(FsdReader* r, int* v);
int FsdGetLong(FsdReader* r, int32_t* v);
int FsdGetBytes(FsdReader* r, size_t n, FsdBytes* out);
// A string of at most `max` bytes; a longer one is refused (-1).
int FsdGetStr(FsdReader* r, std::string* out, size_t max);
// 1 when every byte was read and none was missing.
int FsdReaderDone(const FsdReader& r);

// Opening request types that carry the identification body.
int FsdOpeningHasBody(int type);

// The opening request as received.
struct FsdOpening {
  int type;
  int version[3];           // 6, 7, 5 from current clients
  std::string client_id;    // "%s_%08u"
  int32_t pid;
  std::string auth_ident;   // empty when none
};

// Longest client id and authentication ident taken.
constexpr size_t kFsdIdentMax = 255;
// Longest user name, password or identity text taken from a client (longer
// ones are refused as a whole).
constexpr size_t kFsdCredentialMax = 4096;
// Longest key text of 1037 and 1033.
constexpr size_t kFsdKeyTextMax = 4095;
// Longest reuse proof of 1046.
constexpr size_t kFsdProofMax = 2 * 1040 + 12;

// Reads an opening request of `type`: the identification body for the
// listed types, nothing for the others (bytes there are refused). 0 or -1.
int FsdReadOpening(int type, const FsdBytes& body, FsdOpening* out);

// 1008 at password-form version `form` (above 300: user and the current
// form; else user, fixed-key raw form and fixed-key hexadecimal form, which
// must agree): the user and the plain password. 0 or -1.
int FsdRead1008(const FsdBytes& body, int form, std::string* user, std::string* password);

// 1029 and 1042: login identity and process id. 0 or -1.
int FsdReadIdentity(const FsdBytes& body, std::string* identity, int32_t* pid);

// 1035: the chosen entry. 0 or -1.
int FsdRead1035(const FsdBytes& body, RVCipherEntry* out);

// 1037: the key text and the 128 challenge bytes (short 128 required). 0 or -1.
int FsdRead1037(const FsdBytes& body, std::string* key_text, FsdBytes* challenge);

// 1033: the client's DH key text. 0 or -1.
int FsdRead1033(const FsdBytes& body, std::string* text);

// A client's 1036 or 1044: its send cipher.
struct FsdClientCipher {
  int algorithm;
  int mode;
  int key_len;
  FsdBytes key;   // 1044 only
  FsdBytes iv;    // at most 32 bytes
};

// 1036: algorithm, mode, key length, vector (at most 32 bytes). 0 or -1.
int FsdRead1036(const FsdBytes& body, FsdClientCipher* out);

// 1044: algorithm 1 with shorts 1, 1, 0, 0 (no cipher), or algorithm, mode,
// key length, key (1 to 64 bytes), vector (at most 32 bytes). 0 or -1.
int FsdRead1044(const FsdBytes& body, FsdClientCipher* out);

// 1043: user and the password in its current scrambled form, unscrambled. 0 or -1.
int FsdRead1043(const FsdBytes& body, std::string* user, std::string* password);

// 1046: attributes 401 (user), 402 (login token), 403 (proof). 0 or -1.
int FsdRead1046(const FsdBytes& body, std::string* user, std::string* token, std::string* proof);

// 1047: the Windows user name. 0 or -1.
int FsdRead1047(const FsdBytes& body, std::string* user);

// 2023: the ten fields as texts (shorts in decimal); empty for an empty body. 0 or -1.
int FsdRead2023(const FsdBytes& body, std::vector<std::string>* fields);

// 8000 answering 1030: status and the file's bytes (status 0 only). 0 or -1.
int FsdRead8000(const FsdBytes& body, int* status, FsdBytes* content);
