// A scripted server for the client's login tests: it runs the server's side
// of the opening exchange and of secure authentication on a thread, over
// loopback, with one change at a time (a misbehaviour), and records every
// message body it received. The crypto is real; the host key is made once
// per test program with the openssl command.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "connection/auth_common.h"
#include "platform/socket.h"

struct RVExt;

using Bytes = std::vector<unsigned char>;

// One message as the server received or should send it.
struct ScriptMsg {
  int type;
  Bytes body;
};

// What the scripted server does.
struct LoginScript {
  bool secure = true;                                 // 1031 and the key phase; else a plain 1007
  std::vector<RVCipherEntry> offer = {{4, 256, 2}};   // 1034
  std::string dh_group = "ffdhe2048";                 // group name or PEM file
  std::string host_key_pem;                           // empty: the program's 2048-bit key
  int major = 4, minor = 6, patch = 1;                // acceptance
  int form_version = 301;                             // 1007's password-form version
  std::vector<int> mask = {RV_AUTH_PASSWORD};         // 1040's mask bytes
  int kind = 0;                                       // 1040's kind
  int answers = 1;                                    // 1040s sent (each answer read)
  int auth_status = 0;                                // 8000 with it after the answer, in place of 1045/1041
  int status = 0;                                     // 8000 with it in place of acceptance
  int reuse_n = 32;                                   // 1045's material
  std::vector<ScriptMsg> before;                      // sent right after the opening request
  std::vector<ScriptMsg> before_methods;              // sent before the first 1040
  // One change: "", "skip-keys-first", "skip-keys-late", "iv33", "new-keys-none",
  // "no-transcript", "sign-other-bytes", "sign-other-key", "bad-transcript",
  // "plain-login", "dh-before-offer", "accept-without-auth", "weak-server-cipher",
  // "drop-after-open", "drop-after-1032", "drop-mid-1033", "drop-after-1039",
  // "drop-after-answer", "silent-after-open".
  std::string misbehave;
  // After the acceptance: serves the connection (file requests) until it
  // returns; what it reads it records itself. Null: none.
  std::function<void(RVExt* server_end, std::vector<ScriptMsg>* received)> serve;
};

// The server: listens on loopback at construction, serves one connection
// on its thread.
class LoginServer {
 public:
  explicit LoginServer(LoginScript script);
  ~LoginServer();
  int port() const { return port_; }
  // Waits for the thread to end (the client closed or the script ended).
  void Join();
  // Messages received, in order (internal ones left out).
  std::vector<ScriptMsg> received;
  // The 2027 option flags the server's end took on: checked headers,
  // extended checksums, per-message vectors.
  bool got_checked = false, got_extended = false, got_vectors = false;
  bool finished = false;  // the script ran to its end
  std::atomic<bool> got_info{false};  // the client's 2023 arrived
  Bytes secret;           // the shared secret the server computed

 private:
  void Run();
  LoginScript script_;
  PlatSocket listener_;
  int port_ = 0;
  std::thread thread_;
};

// The PEM file of the program's host key of `bits` (made once with the
// openssl command in a temporary directory).
std::string LoginHostKeyPem(int bits);

// The first received message of `type`, or null.
const ScriptMsg* FindMsg(const std::vector<ScriptMsg>& msgs, int type);

// Big-endian helpers for hand-written bodies.
Bytes Short(int v);
Bytes Long(int32_t v);
Bytes Str(const std::string& s);
Bytes Cat(std::initializer_list<Bytes> parts);
