// The opening exchange of a session; see session.h.
#include "connection/session.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "connection/auth_common.h"
#include "connection/connect.h"
#include "connection/descriptor.h"
#include "connection/ext.h"
#include "connection/ext_open.h"
#include "connection/ext_reliable.h"
#include "connection/login_wait.h"
#include "connection/secure_auth.h"
#include "crypto/scramble.h"
#include "crypto/wipe.h"
#include "platform/file.h"
#include "platform/system.h"
#include "runtime/env.h"
#include "runtime/mutex.h"
#include "runtime/print.h"
#include "runtime/report.h"
#include "runtime/util.h"

namespace {

// How long a failed opening waits for the server to close after our last
// answer.
constexpr int kLingerMs = 2000;

// The program's hooks. While null there are no credentials, dialog, report or status hooks, and
// RVLoginLegacy returns 0, so the strict setting holds.
const RVLoginHooks* g_hooks = nullptr;
// Set by RVSessionOpenOver once a session is logged in, and cleared by RVSessionForget.
// RVSessionSetOption reads it to also wipe the password of the session that owns the connection
// being changed.
RVSession* g_current = nullptr;
// When non-empty, PutAuthIdent looks for an earlier login to build a reuse proof from. AnswerLogin
// also answers a 1007 on a same-machine connection with this identity instead of credentials.
std::string g_login_identity;
// 0 means RVSessionProcessId returns the real process id.
uint32_t g_test_pid = 0;
bool g_opened_before = false;  // an opening of this process made its client id
bool g_presented_reuse = false; // the last opening request carried a reuse proof

// Openings of these types carry the identification body (three shorts, client id, process id, auth
// ident). Other types send an empty request body.
const int kIdentifyingTypes[] = {900, 1000, 1001, 1002, 1003, 1018, 1019, 1023, 1026, 1027, 1028, 1049, 1051, 1108, 9800};

// Opening types whose 2023 carries the client information and whose login
// takes the configuration's credentials.
bool ClientInfoType(int type) { return type == 1001 || type == 1026 || type == 1027 || type == 1108; }

// `format` must take exactly one %s. snprintf cuts the text at 127 characters, and nothing happens
// without a status hook.
void Status(const char* format, const char* name) {
  if (!g_hooks || !g_hooks->status) return;
  char text[128];
  std::snprintf(text, sizeof text, format, name);
  g_hooks->status(g_hooks->ctx, text);
}

// Copies `value` into a field of `size` bytes: false (nothing copied) when
// it does not fit.
bool Fits(char* field, size_t size, const char* value) {
  // `n >= size` is rejected because the terminator needs a byte. A 128-byte field holds at most
  // 127 characters.
  size_t n = std::strlen(value);
  if (n >= size) return false;
  std::memcpy(field, value, n + 1);
  return true;
}

// Wipes the session's credentials.
void DropCredentials(RVSession* s) {
  // The whole arrays are wiped, not just up to the terminator, so bytes of a longer earlier value
  // go too.
  RVCryptoWipe(s->user, sizeof s->user);
  RVCryptoWipe(s->password, sizeof s->password);
}

// Frees the session's connection (when it is not kept).
void FreeConnection(RVSession* s, RVExt** ext) {
  // Frees both the attempt's record and any connection the session still holds. `*ext` is nulled
  // so the caller cannot reuse the freed record.
  if (*ext) {
    // The server reads our last answer (a refusal) before the socket goes.
    RVExtCloseLinger(*ext, kLingerMs);
    RVExtFree(*ext);
  }
  *ext = nullptr;
  if (s->connection) {
    RVExtFree(s->connection);
    s->connection = nullptr;
  }
  Status("%s", "Disconnected");
}

// Sends a refusal 8000 with `status` under `reply_id`.
void SendStatus(RVExt* e, int status, int32_t reply_id) {
  // If the message cannot be begun, nothing is sent and the caller is not told.
  if (RVExtMsgBegin(e, RVMSG_STATUS, reply_id) != 0) return;
  RVExtPutShort(e, status);
  RVExtRestoreContext(e);
  RVExtFlush(e);
}

// The client id of this opening: the inherited one on the process's first
// opening, else a new one kept in _TQ_CLID_.
std::string ClientId(RVExt* e) {
  // Only the first call in the process may return the inherited id, and only when it is non-empty
  // and under 128 characters. Every later call builds a new one.
  if (!g_opened_before) {
    g_opened_before = true;
    const char* inherited = PlatEnvGet("_TQ_CLID_");
    if (inherited && *inherited && std::strlen(inherited) < 128) return inherited;
  }
  char id[128];
  // Local address, an underscore and the process id padded to 8 digits. For example, pid 4321
  // gives "<addr>_00004321". snprintf cuts the result at 127 characters.
  std::snprintf(id, sizeof id, "%s_%08u", e->local_addr, static_cast<unsigned>(RVSessionProcessId()));
  RVSetEnv("_TQ_CLID_", id);
  return id;
}

// A setting's value, or empty.
std::string Setting(const char* name) {
  // An unset setting becomes the empty string, so callers only test empty().
  const char* v = RVGetEnv(name);
  return v ? v : "";
}

struct SameLogin {
  const char* machine;
  int port;
};

// An earlier logged-in connection to the same machine and port that can
// make reuse proofs.
bool EarlierLogin(RVExt* e, const void* ctx) {
  // The candidate must be a client-side, unbroken record with text attribute 4, a server key and a
  // saved key. The port must match exactly, while the machine name is compared without case.
  const auto* want = static_cast<const SameLogin*>(ctx);
  return !(e->flags & RVEXT_SERVER) && !(e->flags & RVEXT_BROKEN) && !e->text_attr[4].empty() &&
         !e->server_key.empty() && !e->saved_key.empty() && e->port == want->port &&
         strcasecmp(e->machine, want->machine) == 0;
}

// Writes the authentication ident of the opening request.
void PutAuthIdent(RVExt* e) {
  // Three cases in order. First, an explicit ident from the settings, used once because the
  // settings are cleared after. Second, a reuse proof when the process has a login identity and an
  // earlier login exists. Otherwise, an empty ident.
  std::string ident = Setting("RV_AUTHIDENT");
  if (!ident.empty()) {
    RVExtPutStr(e, ident.c_str());
    std::string user = Setting("RV_AUTHUSER"), response = Setting("RV_AUTHRESPONSE");
    RVExtAttrSetP(e, 402, ident.c_str());
    RVExtAttrSetP(e, 401, user.c_str());
    RVExtAttrSetP(e, 403, response.c_str());
    // The local copy of the response is wiped, and all three settings are unset so the next
    // opening does not send them again.
    RVCryptoWipe(response.data(), response.size());
    RVSetEnv("RV_AUTHIDENT", nullptr);
    RVSetEnv("RV_AUTHUSER", nullptr);
    RVSetEnv("RV_AUTHRESPONSE", nullptr);
    return;
  }
  if (!g_login_identity.empty()) {
    SameLogin want{e->machine, e->port};
    RVExt* earlier = RVExtFind(EarlierLogin, &want, e);
    if (earlier) {
      // RVAuthReuse fills attributes 402, 401 and 403 on `e`. The ident then written is `e`'s text
      // attribute 1.
      RVAuthReuse(e, earlier);
      RVExtPutStr(e, e->text_attr[1].c_str());
      g_presented_reuse = true;
      return;
    }
  }
  RVExtPutStr(e, "");
}

// The credentials of a 1007 answer: the session's, or the configuration's
// (the dialog's in the tool). 0, or -1 when there are none.
int LoginCredentials(RVSession* s, int type, RVLoginWait* wait, std::string* user, std::string* password) {
  // The session's own pair is used only when both parts are set and the type is not a client-info
  // type. Client-info openings go straight to the configuration's credentials, then to the dialog.
  bool own = s->user[0] && s->password[0] && !ClientInfoType(type);
  if (own) {
    *user = s->user;
    *password = s->password;
    return 0;
  }
  // Hook credentials count only when the hook returns 0 and both strings are non-empty.
  if (g_hooks && g_hooks->credentials && g_hooks->credentials(g_hooks->ctx, user, password) == 0 && !user->empty() &&
      !password->empty())
    return 0;
  if (g_hooks && g_hooks->dialog) {
    char title[64];
    std::snprintf(title, sizeof title, "Login to: %s", s->name);
    // The dialog starts with the session's user and an empty plain password.
    std::string u = s->user, plain;
    int rc = g_hooks->dialog(g_hooks->ctx, title, &u, &plain);
    // The wait is restarted once the dialog returns, whatever its answer, because the dialog may
    // have held the user for some time.
    RVLoginWaitRestart(wait);
    if (rc == 0 && !u.empty()) {
      // The scrambled form is given twice the plain length plus three bytes, the same room
      // RVSessionOptions gives it.
      std::vector<char> cur(2 * plain.size() + 3, '\0');
      RVScramble(plain.c_str(), cur.data());
      *user = u;
      *password = cur.data();
      RVCryptoWipe(plain.data(), plain.size());
      RVCryptoWipe(cur.data(), cur.size());
      return 0;
    }
  }
  return -1;
}

// Answers a 1007: 1008 with the user and the password in the form the
// server's password-form version asks for. 0, or -1 (answered 8000 32767).
int AnswerLogin(RVSession* s, RVExt* e, RVMsg* m, int type, RVLoginWait* wait, std::string* sent_user,
                std::string* sent_password) {
  char unused[256];
  // The 1007's leading string is read only to reach the password-form version that follows it.
  RVMsgGetStr(m, unused, sizeof unused);
  int form = RVMsgGetShort(m);
  // A process with a login identity answers a same-machine server with its identity and process
  // id, sending no user or password.
  if (!g_login_identity.empty() && (e->flags & RVEXT_SAME_MACHINE)) {
    if (RVExtMsgBegin(e, RVMSG_LOGIN_LOCAL, m->id) != 0) return -1;
    RVExtPutStr(e, g_login_identity.c_str());
    RVExtPutLong(e, static_cast<int32_t>(RVSessionProcessId()));
    RVExtRestoreContext(e);
    RVExtFlush(e);
    return 0;
  }
  std::string user, password;
  if (LoginCredentials(s, type, wait, &user, &password) != 0) {
    SendStatus(e, RV_STATUS_REFUSED, m->id);
    return -1;
  }
  if (RVExtMsgBegin(e, RVMSG_LOGIN, m->id) != 0) return -1;
  RVExtPutStr(e, user.c_str());
  // Forms above 300 take the current scrambled password as is. Form 300 or below gets the plain
  // password, sent as raw bytes scrambled with the fixed key and then in the fixed-key text form.
  // The text form is what is recorded as sent.
  if (form > 300) {
    RVExtPutStr(e, password.c_str());
    *sent_password = password;
  } else {
    // The plain buffer is half the scrambled length plus two bytes.
    std::vector<char> plain(password.size() / 2 + 2, '\0');
    RVUnscrambleCurrent(password.c_str(), plain.data());
    size_t n = std::strlen(plain.data());
    // The raw bytes stop at the first NUL of the unscrambled text.
    std::vector<unsigned char> raw(plain.begin(), plain.begin() + static_cast<long>(n));
    RVScrambleInPlace(raw.data(), raw.size(), RV_SCRAMBLE_FIXED_KEY);
    std::vector<char> hex(2 * n + 1, '\0');
    RVScrambleWithKey(plain.data(), hex.data(), RV_SCRAMBLE_FIXED_KEY);
    RVExtPutStrN(e, reinterpret_cast<const char*>(raw.data()), raw.size());
    RVExtPutStr(e, hex.data());
    *sent_password = hex.data();
    RVCryptoWipe(plain.data(), plain.size());
    RVCryptoWipe(raw.data(), raw.size());
    RVCryptoWipe(hex.data(), hex.size());
  }
  RVExtRestoreContext(e);
  RVExtFlush(e);
  *sent_user = user;
  // `sent_password` keeps its own copy, which RVSessionOpenOver wipes after storing it.
  RVCryptoWipe(password.data(), password.size());
  return 0;
}

// The 2023 body's client information.
void PutClientInfo(RVSession* s, RVExt* e) {
  std::string kind = RVClientKind();
  // A server below version 608, such as 607, is told WIN32-GUI instead of WIN64-GUI.
  if (kind == "WIN64-GUI" && s->server_version < 608) kind = "WIN32-GUI";
  RVExtPutStr(e, kind.c_str());
  RVExtPutStr(e, "WINDOWS");
  const char* os = RVOsName();
  RVExtPutStr(e, os ? os : "");
  std::string where;
  char value[RV_DESC_MAX + 1];
  const char* keys[] = {"Machine", "Type", "Port"};
  for (const char* key : keys)
    if (RVDescGetValue(s->descriptor, key, value, sizeof value)) where += std::string(key) + "=" + value + ",";
  RVExtPutStr(e, where.c_str());
  RVExtPutShort(e, 0);
  RVExtPutStr(e, s->name);
  const char* user = RVUserName();
  RVExtPutStr(e, user && *user ? user : "Unknown");
  char computer[256];
  RVExtPutStr(e, PlatComputerName(computer, sizeof computer) == 0 && computer[0] ? computer : "Unknown");
  char mac[32];
  RVExtPutStr(e, RVAdapterMacForLocal(e, mac) == 0 ? mac : "Unknown");
  RVExtPutShort(e, 64);
}

// The login failure text of a refusal status.
const char* StatusText(int status) {
  // Any status other than the three named gets the general connect error text.
  switch (status) {
    case RV_STATUS_EXPIRED: return "Password Expired";
    case RV_STATUS_INVALID: return "Invalid User/Password";
    case RV_STATUS_MAINTENANCE: return "TQ Maintenance - Try again later!";
    default: return "TQ Server Connect Error";
  }
}

// True when `file` names a regular file directly in RV_TEMP.
bool InTemp(const char* file) {
  // `file` may be a bare name or a path whose directory equals RV_TEMP exactly. For example, with
  // RV_TEMP "/tmp/", "/tmp/a" and "a" pass but "/tmp/x/a" does not.
  const char* temp = RVGetEnv("RV_TEMP");
  if (!temp || !*temp || !file || !*file) return false;
  std::string dir = temp;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string f = file;
  size_t slash = f.rfind('/');
  std::string name = slash == std::string::npos ? f : f.substr(slash + 1);
  if (slash != std::string::npos && f.substr(0, slash) != dir) return false;
  // "." and ".." would name a directory, not a file inside RV_TEMP.
  if (name.empty() || name == "." || name == "..") return false;
  std::string path = dir + "/" + name;
  PlatFileInfo info;
  // The path must not be a link and must be a regular file that is not a directory.
  return PlatFileStat(path.c_str(), &info) == 0 && !info.is_link && info.is_regular && !info.is_dir;
}

}  // namespace

bool RVSessionTypeIdentifies(int type) {
  // A linear search of the fixed table.
  for (int t : kIdentifyingTypes)
    if (t == type) return true;
  return false;
}

void RVSetLoginHooks(const RVLoginHooks* hooks) { g_hooks = hooks; }
const RVLoginHooks* RVLoginHooksInUse() { return g_hooks; }
// Legacy needs hooks to be set and their `legacy` to be non-zero.
int RVLoginLegacy() { return g_hooks && g_hooks->legacy ? 1 : 0; }

void RVLoginReport(const char* text) {
  RVPrintInfo("%s", text);
  if (g_hooks && g_hooks->report) g_hooks->report(g_hooks->ctx, text);
}

std::string RVLoginIdentity() { return g_login_identity; }
int RVSessionPresentedReuse() { return g_presented_reuse ? 1 : 0; }
void RVSetLoginIdentity(const std::string& identity) { g_login_identity = identity; }
uint32_t RVSessionProcessId() { return g_test_pid ? g_test_pid : PlatProcessId(); }
void RVSessionSetProcessIdForTest(uint32_t pid) { g_test_pid = pid; }
// The test pid and g_presented_reuse are left as they are.
void RVSessionResetForTest() {
  g_opened_before = false;
  g_login_identity.clear();
}

RVSession* RVSessionCurrent() { return g_current; }
void RVSessionForget(RVSession* session) {
  if (g_current == session) g_current = nullptr;
}

int RVSessionOptions(RVSession* s, const char* desc, uint32_t caller_flags) {
  // A logged-in session keeps its fields unchanged.
  if (s->flags & RVSESS_LOGGED_IN) return 0;
  DropCredentials(s);
  s->application[0] = '\0';
  // Of the caller's flags only the two keep bits are taken here. The remember bits are set further
  // down, and only when the descriptor has a user or a password.
  s->flags = caller_flags & (RVSESS_KEEP_2 | RVSESS_KEEP_10);
  s->descriptor[0] = s->name[0] = '\0';
  s->version = 675;
  s->ping = 300;
  if (!desc) desc = "";
  // The length is checked before copying, so an over-long descriptor leaves the session with no
  // descriptor and no credentials.
  if (std::strlen(desc) > RV_SESSION_DESC) {
    RVReportError("Session descriptor longer than %d characters", RV_SESSION_DESC);
    return -1;
  }
  std::memcpy(s->descriptor, desc, std::strlen(desc) + 1);
  char value[RV_DESC_MAX + 1];
  // A non-numeric Version gives 0, which sends the password through the oldest conversion.
  if (RVDescGetValue(desc, "Version", value, sizeof value)) s->version = std::atoi(value);
  // Name wins over Machine. Either is cut to 29 characters rather than refused.
  if (RVDescGetValue(desc, "Name", value, sizeof value) || RVDescGetValue(desc, "Machine", value, sizeof value))
  {
    size_t n = std::strlen(value);
    if (n > RV_SESSION_NAME) n = RV_SESSION_NAME;  // the name is only shown
    std::memcpy(s->name, value, n);
    s->name[n] = '\0';
  } else
    std::snprintf(s->name, sizeof s->name, "???");
  if (RVDescGetValue(desc, "Usr", value, sizeof value)) {
    if (!Fits(s->user, sizeof s->user, value)) {
      RVReportError("Connection descriptor value of %s longer than %d characters", "Usr", RV_SESSION_USER);
      return -1;
    }
    // Either remember flag marks the user as remembered.
    if (caller_flags & (RVSESS_REMEMBER_USER | RVSESS_REMEMBER_PASSWORD)) s->flags |= RVSESS_REMEMBER_USER;
  }
  // A password from Version above 300 is stored as is. From 214 to 300 its text form is
  // unscrambled with the fixed key, and below 214 its bytes are unscrambled in place. The two
  // older forms are then rescrambled into the current form, so Version=250 goes through
  // RVUnscrambleWithKey and then RVScramble.
  if (RVDescGetValue(desc, "Pwd", value, sizeof value)) {
    std::vector<char> plain(std::strlen(value) + 2, '\0');
    if (s->version > 300) {
      // the current form already
    } else if (s->version >= 214) {
      RVUnscrambleWithKey(value, plain.data(), RV_SCRAMBLE_FIXED_KEY);
    } else {
      size_t n = std::strlen(value);
      std::memcpy(plain.data(), value, n);
      RVUnscrambleInPlace(reinterpret_cast<unsigned char*>(plain.data()), n, RV_SCRAMBLE_FIXED_KEY);
      plain[n] = '\0';
    }
    bool fits;
    if (s->version > 300) {
      fits = Fits(s->password, sizeof s->password, value);
    } else {
      std::vector<char> cur(2 * std::strlen(plain.data()) + 3, '\0');
      RVScramble(plain.data(), cur.data());
      fits = Fits(s->password, sizeof s->password, cur.data());
      RVCryptoWipe(cur.data(), cur.size());
    }
    RVCryptoWipe(plain.data(), plain.size());
    // `value` held the password, so it is wiped before any return.
    RVCryptoWipe(value, sizeof value);
    if (!fits) {
      // An over-long password also drops the user that was already copied.
      DropCredentials(s);
      RVReportError("Connection descriptor value of %s longer than %d characters", "Pwd", RV_SESSION_PASSWORD);
      return -1;
    }
    if (caller_flags & RVSESS_REMEMBER_PASSWORD) s->flags |= RVSESS_REMEMBER_PASSWORD;
  }
  if (RVDescGetValue(desc, "App", value, sizeof value) && !Fits(s->application, sizeof s->application, value)) {
    RVReportError("Connection descriptor value of %s longer than %d characters", "App", RV_SESSION_APP);
    return -1;
  }
  // A non-numeric Ping gives 0.
  if (RVDescGetValue(desc, "Ping", value, sizeof value)) s->ping = std::atoi(value);
  return 0;
}

void RVSessionSetOption(RVExt* e, RVSession* s, int selector, uint32_t mask, uint32_t values) {
  if (selector != 1 && selector != 2) return;
  RVMutexLock(e->attr_mutex);
  uint32_t& word = e->option_words[selector - 1];
  // For example, word 0x5 with mask 0x3 and values 0x2 becomes 0x2 | 0x4 = 0x6.
  word = (values & mask) | (word & ~mask);
  // Bit 0 of word B is read under the lock. The wiping that follows happens outside it.
  bool keep = (e->option_words[1] & 1) != 0;
  RVMutexUnlock(e->attr_mutex);
  if (keep) return;
  // Both entries may be the same session, and wiping it twice does no harm.
  RVSession* owners[2] = {s, g_current && g_current->connection == e ? g_current : nullptr};
  for (RVSession* o : owners) {
    if (!o) continue;
    RVCryptoWipe(o->password, sizeof o->password);
    o->flags &= ~RVSESS_REMEMBER_PASSWORD;
  }
}

void RVSessionAnswerProveLocal(RVExt* e, RVMsg* m) {
  int flag = RVMsgGetShort(m);
  char file[1024] = "";
  // Only flag 1 carries a file name, read up to 1023 characters.
  if (flag == 1) RVMsgGetStr(m, file, sizeof file);
  RVSessionProveLocal(e, flag, file, m->id);
}

void RVSessionProveLocal(RVExt* e, int flag, const char* file, int32_t reply_id) {
  std::string data;
  // Proof is given only for flag 1, a same-machine connection, and a file InTemp accepts.
  bool ok = flag == 1 && (e->flags & RVEXT_SAME_MACHINE) && InTemp(file);
  if (ok) {
    // RV_TEMP is set here, because InTemp returned true. The path is rebuilt the same way InTemp
    // checked it.
    std::string dir = RVGetEnv("RV_TEMP");
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string f = file;
    size_t slash = f.rfind('/');
    std::string path = dir + "/" + (slash == std::string::npos ? f : f.substr(slash + 1));
    FILE* in = PlatFileOpen(path.c_str(), "rb");
    ok = in != nullptr;
    if (in) {
      char buf[RV_SESSION_FILE_BYTES];
      // At most RV_SESSION_FILE_BYTES are read. A shorter file sends only the bytes it has.
      size_t n = std::fread(buf, 1, sizeof buf, in);
      std::fclose(in);
      data.assign(buf, n);
      RVCryptoWipe(buf, sizeof buf);
    }
  }
  if (RVExtMsgBegin(e, RVMSG_STATUS, reply_id) != 0) return;
  if (ok) {
    RVExtPutShort(e, RV_STATUS_OK);
    RVExtPutStrN(e, data.data(), data.size());
  } else {
    RVExtPutShort(e, RV_STATUS_REFUSED);
  }
  RVExtRestoreContext(e);
  RVExtFlush(e);
  RVCryptoWipe(data.data(), data.size());
}

int RVSessionOpen(RVSession* s, int type) {
  if (s->flags & RVSESS_LOGGED_IN) return 0;
  // The opening bit is cleared at the start of every attempt.
  s->flags &= ~RVSESS_OPENING;
  // A connection left from an earlier attempt is freed before a new one is made.
  if (s->connection) {
    RVExtFree(s->connection);
    s->connection = nullptr;
  }
  Status("Connecting to: %s ...", s->name);
  s->sent_user[0] = '\0';
  // The sent-password field is wiped so a failed or new attempt records nothing stale.
  RVCryptoWipe(s->sent_password, sizeof s->sent_password);

  // 2-3: the connection, connected.
  RVExt* e = RVExtOpen(s->descriptor);
  // Only transport kind 1 is opened as a TCP connection here. Anything else fails.
  if (!e || e->transport_kind != 1) {
    char shown[RV_DESC_MAX + 1];
    RVPrintInfo("Cannot connect, Str: %s", RVDescMaskSecrets(s->descriptor, shown, sizeof shown));
    FreeConnection(s, &e);
    return -1;
  }
  // A port of 0 or less fails as if the connect had failed.
  PlatSocket sock = e->port > 0 ? RVConnectTcp(e->machine, e->port) : PLAT_INVALID_SOCKET;
  if (sock == PLAT_INVALID_SOCKET) {
    char shown[RV_DESC_MAX + 1];
    RVPrintInfo("Cannot connect, Str: %s", RVDescMaskSecrets(s->descriptor, shown, sizeof shown));
    FreeConnection(s, &e);
    return -1;
  }
  e->io = RVTransportSocket(sock, 1);
  e->flags |= RVEXT_OPEN | RVEXT_OWNS_SOCKET | RVEXT_SEND_CLOSE;
  RVExtSetDotAddr(e);
  return RVSessionOpenOver(s, e, type);
}

int RVSessionOpenOver(RVSession* s, RVExt* e, int type) {
  if (s->flags & RVSESS_LOGGED_IN) {
    // The passed record is freed even though the session is already logged in.
    RVExtFree(e);
    return 0;
  }
  // Word B starts with bit 0 set, so the password is kept until a 5007 clears that bit. Word A
  // starts at 31.
  e->option_words[1] = 1;
  e->option_words[0] = 31;
  s->sent_user[0] = '\0';

  // 4-5: the opening request.
  g_presented_reuse = false;
  // Called for every type, so even a non-identifying first opening uses up the inherited client
  // id.
  std::string clid = ClientId(e);
  if (RVExtMsgBegin(e, type, 0) != 0) {
    RVLoginReport("TQ Server Daemon Connect Error");
    FreeConnection(s, &e);
    return -1;
  }
  if (RVSessionTypeIdentifies(type)) {
    RVExtPutShort(e, 6);
    RVExtPutShort(e, 7);
    RVExtPutShort(e, 5);
    RVExtPutStr(e, clid.c_str());
    RVExtPutLong(e, static_cast<int32_t>(RVSessionProcessId()));
    PutAuthIdent(e);
  }
  RVExtRestoreContext(e);
  RVExtFlush(e);

  // 6: the server's messages until it accepts.
  RVLoginWait wait;
  RVLoginWaitStart(&wait, e);
  bool secured = false;
  std::string sent_user, sent_password;
  int result = -1;
  RVMsg* m = nullptr;
  // Each message is freed after handling, except on stop or acceptance, where `m` is kept for the
  // checks after the loop.
  for (;;) {
    m = RVLoginNextMsg(e, &wait);
    if (!m) {
      RVLoginReport("TQ Server Daemon Connect Error");
      break;
    }
    int t = m->type;
    if (t == RVMSG_ACCEPT) break;
    bool stop = false;
    switch (t) {
      case RVMSG_SET_OPTION: {
        int selector = RVMsgGetShort(m);
        uint32_t mask = static_cast<uint32_t>(RVMsgGetLong(m));
        uint32_t values = static_cast<uint32_t>(RVMsgGetLong(m));
        RVSessionSetOption(e, s, selector, mask, values);
        break;
      }
      case RVMSG_SECURE: {
        // The 1031's short is read and ignored. A negative result from RVSecureAuth becomes the
        // opening's result.
        RVMsgGetShort(m);
        int rc = RVSecureAuth(s, e);
        if (rc < 0) {
          result = rc;
          stop = true;
        } else {
          secured = true;
        }
        // The wait restarts after the exchange, whatever the result.
        RVLoginWaitRestart(&wait);
        break;
      }
      case RVMSG_LOGIN_REQUEST:
        // Under strict, a 1007 before a successful 1031 is answered with a refusal and ends the
        // opening. Under legacy it is warned about and answered.
        if (!secured && !RVLoginLegacy()) {
          RVReportError("Login without secure authentication refused: %s port %d", e->machine, e->port);
          SendStatus(e, RV_STATUS_REFUSED, m->id);
          stop = true;
          break;
        }
        if (!secured) RVLoginLegacyWarn(e, "a login without secure authentication");
        if (AnswerLogin(s, e, m, type, &wait, &sent_user, &sent_password) != 0) stop = true;
        break;
      case RVMSG_PROVE_LOCAL:
        RVSessionAnswerProveLocal(e, m);
        break;
      case RVMSG_ERROR:
      case RVMSG_INFO: {
        std::vector<char> text(RVEXT_MAX_STRING + 1);
        RVMsgGetStr(m, text.data(), static_cast<int>(text.size()));
        if (t == RVMSG_ERROR) RVReportError("%s", text.data());
        else RVReportInfo("%s", text.data());
        break;
      }
      case RVMSG_STATUS: {
        int status = RVMsgGetShort(m);
        RVLoginReport(StatusText(status));
        // Only the expired status gives -2. Every other status gives -1.
        result = status == RV_STATUS_EXPIRED ? -2 : -1;
        stop = true;
        break;
      }
      default:
        // Any message type not handled above ends the opening with -1.
        RVLoginReport("TQ Server Connect Error");
        stop = true;
    }
    if (stop) break;
    RVMsgFree(m);
    m = nullptr;
  }
  // `m` is null or a stopping message here, never the acceptance.
  if (!m || m->type != RVMSG_ACCEPT) {
    RVMsgFree(m);
    RVCryptoWipe(sent_password.data(), sent_password.size());
    RVCryptoWipe(s->sent_password, sizeof s->sent_password);
    FreeConnection(s, &e);
    return result;
  }

  // 7: acceptance.
  int32_t session_id = RVMsgGetLong(m);
  int major = RVMsgGetShort(m), minor = RVMsgGetShort(m), patch = RVMsgGetShort(m);
  RVMsgFree(m);
  // For example, 6.7.5 gives 675.
  int v = major * 100 + minor * 10 + patch;
  RVMutexLock(e->attr_mutex);
  e->session_id = session_id;
  e->peer_version[0] = major;
  e->peer_version[1] = minor;
  e->peer_version[2] = patch;
  e->peer_version[3] = v;
  RVMutexUnlock(e->attr_mutex);
  s->server_major = major;
  s->server_minor = minor;
  s->server_patch = patch;
  s->server_version = v;

  // 8: options by the server's version.
  if (v > 321) {
    uint32_t bits = v < 332 ? (RVOPT_CHECKS_ON | RVOPT_QUEUE_ON) : (RVOPT_CHECKS_ON | RVOPT_QUEUE_ON | RVOPT_EXTENDED);
    if (v > 460) bits |= RVOPT_VECTORS;
    RVExtProposeOptions(e, bits);
  }

  // 9: client information.
  if (RVExtMsgBegin(e, RVMSG_CLIENT_INFO, 0) == 0) {
    if (ClientInfoType(type)) PutClientInfo(s, e);
    RVExtRestoreContext(e);
  }
  if (RVExtFlush(e) != 0) {
    RVLoginReport("TQ Server Daemon Connect Error");
    RVCryptoWipe(sent_password.data(), sent_password.size());
    FreeConnection(s, &e);
    return -1;
  }
  // When no 1007 was answered, the user and password recorded on the session during secure
  // authentication are used instead.
  if (sent_user.empty() && s->sent_user[0]) {
    sent_user = s->sent_user;
    sent_password = s->sent_password;
  }
  // The user goes to _TQSRVRUSER and the password to the profile value _TQSRVREPWD, each only when
  // non-empty.
  if (!sent_user.empty()) {
    RVSetEnv("_TQSRVRUSER", sent_user.c_str());
    if (!sent_password.empty()) RVSetProfileValue("_TQSRVREPWD", sent_password.c_str());
  }
  RVCryptoWipe(sent_password.data(), sent_password.size());
  RVCryptoWipe(s->sent_password, sizeof s->sent_password);

  // 10: logged in.
  s->connection = e;
  s->flags |= RVSESS_LOGGED_IN;
  // This session becomes the one RVSessionCurrent returns.
  g_current = s;
  Status("Connected to: %s ", s->name);
  return 0;
}

void RVSessionFree(RVSession* s) {
  if (!s) return;
  // The session is forgotten first, so g_current never points to a freed session's connection.
  RVSessionForget(s);
  DropCredentials(s);
  if (s->connection) RVExtFree(s->connection);
  s->connection = nullptr;
  s->flags &= ~RVSESS_LOGGED_IN;
}
