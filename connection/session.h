// The login context of a connection attempt and the opening exchange:
// connect, identify the client, answer the server's login requests (secure
// authentication in the middle when the server asks for it), then the
// option negotiation and the client information once the server accepts.
#pragma once

#include <cstdint>
#include <string>

struct RVExt;
struct RVMsg;

// Limits of the session's fields (characters, without the terminator).
enum : int {
  RV_SESSION_NAME = 29,       // session name (longer names are cut: it is only shown)
  RV_SESSION_DESC = 200,      // descriptor kept on the session
  RV_SESSION_USER = 127,      // user name
  RV_SESSION_PASSWORD = 511,  // password in the current scrambled form
  RV_SESSION_APP = 31,        // application
  RV_SESSION_FILE_BYTES = 512, // bytes of a file sent to prove local access
};

// Session flag bits.
enum : uint32_t {
  RVSESS_LOGGED_IN = 0x1,
  RVSESS_KEEP_2 = 0x2,
  RVSESS_ONLY_USER_NAME = 0x4,   // authenticate only with the user-name method
  RVSESS_ONLY_PASSWORD = 0x8,    // authenticate only with user and password
  RVSESS_KEEP_10 = 0x10,
  RVSESS_REMEMBER_USER = 0x20,
  RVSESS_REMEMBER_PASSWORD = 0x40,
  RVSESS_OPENING = 0x80,         // cleared when an opening starts
  RVSESS_MAY_USER_NAME = 0x800,  // the user-name method may still be tried
  RVSESS_MAY_EMPTY = 0x1000,     // method 0x40 may still be tried
};

// Opening request types that carry the identification body.
bool RVSessionTypeIdentifies(int type);

// The login context; one per connection attempt, owned by its caller.
struct RVSession {
  char name[RV_SESSION_NAME + 1];          // Name, else Machine, else "???"
  char descriptor[RV_SESSION_DESC + 1];    // the connection descriptor
  int version;                             // Version, default 675
  char user[RV_SESSION_USER + 1];          // Usr, or empty
  char password[RV_SESSION_PASSWORD + 1];  // Pwd in the current form, or empty
  char application[RV_SESSION_APP + 1];    // App, or empty
  int ping;                                // Ping, default 300
  uint32_t flags;                          // RVSESS_* bits
  RVExt* connection;                       // the connection once logged in
  int server_major, server_minor, server_patch;
  int server_version;                      // major * 100 + minor * 10 + patch
  char sent_user[RV_SESSION_USER + 1];     // the user name this opening sent, or empty
  char sent_password[RV_SESSION_PASSWORD + 1]; // the password as sent, or empty; wiped after the opening
};

// What the program running the login gives it: credentials, its dialog,
// where failure texts go, and the security setting. The record is the
// caller's and must outlive the logins.
struct RVLoginHooks {
  // The user and the password (current scrambled form) from the program's
  // configuration; 0, or -1 when it has none. Null: none.
  int (*credentials)(void* ctx, std::string* user, std::string* password);
  // The configuration tool's login dialog titled `title`, filled with `user`
  // and the plain `password`; 0 with the answer in both, -1 when cancelled.
  // Null in the service.
  int (*dialog)(void* ctx, const char* title, std::string* user, std::string* password);
  // Receives every login failure text and the trust lines of the known
  // hosts (the service's log and message file). Null: the runtime's reports.
  void (*report)(void* ctx, const char* text);
  // Receives "Connecting to: %s ...", "Connected to: %s " and "Disconnected".
  void (*status)(void* ctx, const char* text);
  int legacy;  // 1: TqfsSecurity Legacy; 0: Strict
  void* ctx;   // handed to every hook
};

// Sets the program's hooks (null: none, Strict).
void RVSetLoginHooks(const RVLoginHooks* hooks);

// The hooks in use, or null.
const RVLoginHooks* RVLoginHooksInUse();

// 1 when the legacy setting is on.
int RVLoginLegacy();

// Reports a login text: RVPrintInfo, and the hooks' report when set.
void RVLoginReport(const char* text);

// Fills the session from `desc` and the caller's flags (only 0x2, 0x10,
// 0x20 and 0x40 are taken from them). Does nothing when the session is
// logged in. 0, or -1 after reporting when the descriptor or one of its
// values is longer than the session holds (nothing is cut, the session is
// left without credentials).
int RVSessionOptions(RVSession* session, const char* desc, uint32_t caller_flags);

// Connects and logs in with opening request `type`. 0 when logged in (also
// when it already was), -2 when the server reports an expired password,
// otherwise -1 or the negative result of secure authentication. Every
// failure frees the connection.
int RVSessionOpen(RVSession* session, int type);

// The exchange of RVSessionOpen from the opening request on, over `ext`,
// an open connection record (the connected socket, or an in-memory
// transport in tests and fuzzing). The record becomes the session's
// connection when logged in, and is freed otherwise.
int RVSessionOpenOver(RVSession* session, RVExt* ext, int type);

// Wipes the session's secrets and frees its connection.
void RVSessionFree(RVSession* session);

// The runtime's current session (the last one logged in), or null.
RVSession* RVSessionCurrent();

// Forgets `session` as the current one when it is.
void RVSessionForget(RVSession* session);

// Applies a 5007 (selector, mask, values) to the connection's option words:
// word = (values AND mask) OR (word AND NOT mask), word A for selector 1, B
// for 2; when bit 0 of word B ends up clear, `session` (and the current
// session when it owns this connection) drops its password. Pure apart from
// those fields.
void RVSessionSetOption(RVExt* ext, RVSession* session, int selector, uint32_t mask, uint32_t values);

// Answers a 1030 (flag, file name): status 0 and the file's first 512
// bytes only on a same-machine connection for a regular file directly in
// RV_TEMP; else status 32767. Sends the answer under `reply_id`.
void RVSessionProveLocal(RVExt* ext, int flag, const char* file, int32_t reply_id);

// Reads a received 1030 (short flag; the file name when the flag is 1) and
// answers it with RVSessionProveLocal.
void RVSessionAnswerProveLocal(RVExt* ext, RVMsg* msg);

// 1 when the last opening request carried a reuse proof made from an
// earlier login of the process (its identity and an earlier connection to
// the same machine and port), else 0.
int RVSessionPresentedReuse();

// The process's login identity (set once the user-name method sent it), or
// empty.
std::string RVLoginIdentity();
void RVSetLoginIdentity(const std::string& identity);

// The process id the opening request carries; tests may fix it (0: the
// real one again).
uint32_t RVSessionProcessId();
void RVSessionSetProcessIdForTest(uint32_t pid);

// Forgets that the process opened a session, so that the next opening
// takes _TQ_CLID_ from the environment again (tests).
void RVSessionResetForTest();
