// Remote accesses and their list; see remote_access.h.
#include "connection/remote_access.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "connection/descriptor.h"
#include "connection/ext.h"
#include "connection/ext_open.h"
#include "connection/remote_file.h"
#include "connection/session.h"
#include "crypto/scramble.h"
#include "crypto/wipe.h"
#include "runtime/env.h"

namespace {

// Messages a new access sends after its login.
constexpr int kMsgNoMainConnection = 6000;
constexpr int kMsgApplication = 1025;
// The opening request of a remote access.
constexpr int kOpeningType = 1000;

RVRemAccess* g_list = nullptr;
void (*g_trace)(const char*) = nullptr;

// The descriptor REMAccess logs in with: "Machine=" in front of a text
// whose first item is a bare machine name ("host", "host,Port=1500"), one
// trailing "\" dropped. A descriptor whose first item is another key keeps
// it: "Machine=" before "Port=1500" would make the port text the machine.
std::string LoginDescriptor(const char* desc) {
  std::string d = desc ? desc : "";
  std::string first = d.substr(0, d.find(','));
  if (strncasecmp(d.c_str(), "Machine=", 8) != 0 && first.find('=') == std::string::npos) d = "Machine=" + d;
  if (!d.empty() && d.back() == '\\') d.pop_back();
  return d;
}

// The autoclose rule: the descriptor's "Autoclose" with no value, "True" or
// "Yes" sets it, "False" or "No" leaves it clear; absent or anything else
// follows the setting RV_REMCONNAUTOCLOSE being "True".
bool Autoclose(const char* desc) {
  char value[RV_DESC_MAX + 1];
  if (RVDescGetValue(desc, "Autoclose", value, sizeof value)) {
    if (!value[0] || strcasecmp(value, "True") == 0 || strcasecmp(value, "Yes") == 0) return true;
    if (strcasecmp(value, "False") == 0 || strcasecmp(value, "No") == 0) return false;
  }
  const char* setting = RVGetEnv("RV_REMCONNAUTOCLOSE");
  return setting && strcasecmp(setting, "True") == 0;
}

// A descriptor value with its ${...} references expanded, or empty.
std::string Expanded(const char* desc, const char* key) {
  char value[RV_DESC_MAX + 1];
  if (!RVDescGetValue(desc, key, value, sizeof value)) return "";
  std::vector<char> out(4096, '\0');
  RVExpand(value, out.data(), out.size());
  std::string v = out.data();
  RVCryptoWipe(value, sizeof value);
  RVCryptoWipe(out.data(), out.size());
  return v;
}

// Sends a message with at most one string and flushes it.
void SendNote(RVExt* e, int type, const char* text) {
  if (RVExtMsgBegin(e, type, 0) != 0) return;
  if (text) RVExtPutStr(e, text);
  RVExtRestoreContext(e);
  RVExtFlush(e);
}

void Unlink(RVRemAccess* a) {
  for (RVRemAccess** p = &g_list; *p; p = &(*p)->next)
    if (*p == a) {
      *p = a->next;
      break;
    }
  a->next = nullptr;
}

// True when `a` may be handed to another caller for a connection like `want`.
bool Shareable(const RVRemAccess* a, const RVExt* want) {
  if (a->kind != RVREM_KIND_SERVER || !(a->flags & RVREM_OPEN) || (a->flags & RVREM_NO_SHARE)) return false;
  if (a->file_limit > 0 && a->file_count >= a->file_limit) return false;
  const RVExt* e = a->connection;
  if (!e || (e->flags & RVEXT_BROKEN) || !(e->flags & RVEXT_OPEN)) return false;
  return strcasecmp(e->machine, want->machine) == 0 && e->transport_kind == want->transport_kind &&
         e->port == want->port;
}

}  // namespace

void RVRemSetTrace(void (*trace)(const char* text)) { g_trace = trace; }

void RVRemTrace(const char* format, ...) {
  if (!g_trace) return;
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  g_trace(text);
}

namespace {

// One login of REMAccess over `session` (prepared from `login`): the
// descriptor's credentials handed down for it and cleared after it,
// whatever the outcome. 0 when logged in.
int Login(RVSession* session, const std::string& login) {
  if (RVSessionOptions(session, login.c_str(), 0) != 0) return -1;
  std::string user = Expanded(login.c_str(), "Usr"), password = Expanded(login.c_str(), "Pwd");
  if (!password.empty()) {
    // The session holds a password in its current form; the descriptor's
    // is plain text.
    std::vector<char> current(2 * password.size() + 3, '\0');
    RVScramble(password.c_str(), current.data());
    RVCryptoWipe(session->password, sizeof session->password);
    if (std::strlen(current.data()) < sizeof session->password)
      std::memcpy(session->password, current.data(), std::strlen(current.data()) + 1);
    RVCryptoWipe(current.data(), current.size());
  }
  if (!user.empty() && !password.empty()) {
    RVSetEnv("RV_CLUSRNAME", user.c_str());
    RVSetEnv("RV_CLPASSWD", password.c_str());
  }
  RVCryptoWipe(password.data(), password.size());
  int rc = RVSessionOpen(session, kOpeningType);
  RVSetEnv("RV_CLUSRNAME", "");
  RVSetEnv("RV_CLPASSWD", "");
  return rc == 0 ? 0 : -1;
}

}  // namespace

RVRemAccess* REMAccess(const char* desc) {
  if (!desc) desc = "";
  {
    char shown[RV_DESC_MAX + 1];
    RVRemTrace("REMAccess - Starting New Connection: %s", RVDescMaskSecrets(desc, shown, sizeof shown));
  }
  auto* a = new RVRemAccess{};
  a->kind = RVREM_KIND_SERVER;
  a->descriptor = desc;
  std::string login = LoginDescriptor(desc);
  if (Autoclose(login.c_str())) a->flags |= RVREM_AUTOCLOSE;

  RVSession* main = RVSessionCurrent();
  bool had_main = main && main->connection && (main->flags & RVSESS_LOGGED_IN);
  RVSession session{};
  bool ok = Login(&session, login) == 0;
  if (!ok && RVSessionPresentedReuse()) {
    // A proof made from an earlier login means nothing to a server that
    // never saw that login (another instance behind the same address): a
    // full authentication instead, once, without the proof.
    RVRemTrace("REMAccess - %s", "reuse proof refused, logging in again");
    RVSessionFree(&session);
    session = RVSession{};
    std::string identity = RVLoginIdentity();
    RVSetLoginIdentity("");
    ok = Login(&session, login) == 0;
    RVSetLoginIdentity(identity);
  }
  if (!ok) {
    RVRemTrace("REMAccess - %s", "Failed");
    RVSessionFree(&session);
    delete a;
    return nullptr;
  }
  a->connection = session.connection;
  session.connection = nullptr;
  RVSessionFree(&session);
  a->flags |= RVREM_OPEN;
  if (!had_main) SendNote(a->connection, kMsgNoMainConnection, nullptr);
  if (a->connection->application[0]) SendNote(a->connection, kMsgApplication, a->connection->application);
  a->next = g_list;
  g_list = a;
  RVRemTrace("REMAccess - %s", "Success");
  return a;
}

void RVRemRelease(RVRemAccess* a) {
  if (!a) return;
  while (a->files) RVRemCloseQuiet(a->files);
  if (a->connection) RVExtFree(a->connection);
  a->connection = nullptr;
  a->flags &= ~RVREM_OPEN;
  Unlink(a);
  delete a;
}

RVRemAccess* RVRemFind(const char* desc, void* owner) {
  std::string login = LoginDescriptor(desc);
  RVExt* want = RVExtOpen(login.c_str());
  if (want) {
    RVRemAccess* found = nullptr;
    for (void* who : {owner, static_cast<void*>(nullptr)}) {
      for (RVRemAccess* a = g_list; a && !found; a = a->next)
        if (a->owner == who && Shareable(a, want)) found = a;
      if (found || !owner) break;
    }
    RVExtFree(want);
    if (found) return found;
  }
  RVRemAccess* a = REMAccess(desc);
  if (a) a->owner = owner;
  return a;
}

void RVRemReleaseAll() {
  while (g_list) RVRemRelease(g_list);
}

RVRemAccess* RVRemFirst() { return g_list; }

int RVRemCount() {
  int n = 0;
  for (RVRemAccess* a = g_list; a; a = a->next) ++n;
  return n;
}
