// The service's side of the tqfs login: credentials from the update
// configuration, failure texts to the log and message file, the security
// setting.
#pragma once

#include <string>

// Sets the connection runtime's login hooks from the configuration read
// last (g_upd_config), with the program's login dialog; call after every
// read.
void UpdSetLoginHooks();

// A program's login dialog (see RVLoginHooks::dialog).
typedef int (*UpdLoginDialog)(void* ctx, const char* title, std::string* user, std::string* password);

// Sets the login dialog that UpdSetLoginHooks puts into the hooks: the
// configuration tool's; the service has none (null, the start).
void UpdSetLoginDialog(UpdLoginDialog dialog);
