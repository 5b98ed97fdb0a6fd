// The service's side of the tqfs login: credentials from the update
// configuration, failure texts to the log and message file, the security
// setting.
#pragma once

// Sets the connection runtime's login hooks from the configuration read
// last (g_upd_config); call after every read.
void UpdSetLoginHooks();
