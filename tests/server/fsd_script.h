// Test support for the login server: a real `tqfsd serve` process on a
// free loopback port, and a scripted client that speaks the client's side
// of the login message by message with the connection runtime's
// operations, so that tests can follow or break any step.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "connection/auth_common.h"
#include "server/fsd_messages.h"
#include "tests/support/fsd_server.h"

struct RVExt;
struct RVMsg;
struct RVCryptoKey;

// Files every server test shares: the host key and the accounts file of
// the test support ("alice"/"wonderland", "old"/"stale-pass" expired, ...).
// The crypto library is set up on each call.
using FsdTestFiles = FsdServerFiles;
const FsdTestFiles& FsdSharedFiles();

// A running `tqfsd serve` with a record file.
class FsdProcess : public FsdServer {
 public:
  // Starts tqfsd with the shared host key and accounts, port 0, a port file
  // and a record file, plus `extra` arguments (`bare`: only the port file
  // and `extra`).
  explicit FsdProcess(const std::vector<std::string>& extra = {}, bool bare = false);

  // The record file's lines so far.
  std::vector<std::string> Record() const { return RecordLines(); }
  // Waits (up to 30 s) until a record line starting with `prefix` exists; true then.
  bool WaitRecord(const std::string& prefix) const { return WaitRecordLine(prefix, 30000); }
};

// The client's side of the login, one step at a time. Every Expect* reads
// the next message the wire layer did not handle itself.
class ScriptClient {
 public:
  ScriptClient() = default;
  ~ScriptClient();
  ScriptClient(const ScriptClient&) = delete;
  ScriptClient& operator=(const ScriptClient&) = delete;

  // Connects to the port of `host` (the IPv4 loopback by default). true on success.
  bool Connect(int port, const char* host = "127.0.0.1");
  RVExt* ext() { return ext_; }

  // Sends one message with `body` (automatic id) and flushes.
  bool Send(int type, const FsdBytes& body);
  // The next message not handled by the wire layer (waits up to 30 s); null when none.
  RVMsg* Next();
  // The type of the next message (its body in *body), or -1 when the connection ended.
  int NextType(FsdBytes* body = nullptr);

  // The opening request 1000 of this process with an empty auth ident.
  bool Open(int type = 1000, const std::string& auth_ident = "");
  // The whole key phase after 1031 (read here too), checking both
  // signatures. true when it went as a well-behaved server's does.
  bool KeyPhase();
  // 1039, then the 1044 of each direction; leaves 1040 unread. true when done.
  bool Ready();
  // Reads 1040: its mask's first byte and kind. true when it came.
  bool Methods(int* mask = nullptr, int* kind = nullptr);
  // 1043 with user and password (scrambled in the current form).
  bool Password(const std::string& user, const std::string& password);
  // Reads 1045 and 1041 after a successful method. true when both came.
  bool Authenticated();
  // Reads the acceptance; its session id and version into the arguments.
  bool Accepted(int32_t* session = nullptr, int version[3] = nullptr);
  // A complete secure login with method 0x02 up to the acceptance.
  bool Login(const std::string& user, const std::string& password);

  // Sends a request with an automatic id and flushes: the id, or -1.
  int Request(int type, const FsdBytes& body);
  // The next message, which must be a reply to request `id`: its type and
  // body. -1 when none came or it answered another id.
  int Reply(int id, FsdBytes* body);

  // Opens `name` as the fetch does: the reply's type, its short in *value.
  int OpenFile(const std::string& name, int* value);
  // Reads the file of `handle` to its end in batches of `batch`. true when
  // only data replies and the end came.
  bool ReadFile(int handle, int batch, std::string* data);

  // What the key phase and 1045 gave.
  RVAuthTranscript transcript;
  int algorithm = 0, mode = 0, key_len = 0;  // the cipher the choice gives
  FsdBytes send_key;                         // the key of this client's 1044
  std::string token, user;                   // 1045's strings
  FsdBytes material;                         // 1045's key material
  int reuse_algorithm = 0, reuse_mode = 0, reuse_key_len = 0;
  std::string failure;                       // what went wrong, for messages

 private:
  RVExt* ext_ = nullptr;
  RVCryptoKey* host_ = nullptr;
  RVCryptoKey* dh_ = nullptr;
};
