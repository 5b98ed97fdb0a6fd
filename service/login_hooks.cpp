// The service's login hooks; see login_hooks.h.
#include "service/login_hooks.h"

#include <string>

#include "connection/session.h"
#include "engine/config.h"
#include "runtime/message.h"

namespace {

// The configuration's User and Password (its stored, current form).
int Credentials(void*, std::string* user, std::string* password) {
  if (!g_upd_config || !g_upd_config->user || !g_upd_config->password) return -1;
  *user = g_upd_config->user;
  *password = g_upd_config->password;
  return 0;
}

// Login texts reach the log and message file at a level every LogLevel shows.
void Report(void*, const char* text) { UpdMessage(9, "%s", text); }

RVLoginHooks g_hooks = {Credentials, nullptr, Report, nullptr, 0, nullptr};
UpdLoginDialog g_dialog = nullptr;

}  // namespace

void UpdSetLoginHooks() {
  g_hooks.dialog = g_dialog;
  g_hooks.legacy = g_upd_config && g_upd_config->tqfs_security == UPD_TQFS_SECURITY_LEGACY ? 1 : 0;
  RVSetLoginHooks(&g_hooks);
}

void UpdSetLoginDialog(UpdLoginDialog dialog) { g_dialog = dialog; }
