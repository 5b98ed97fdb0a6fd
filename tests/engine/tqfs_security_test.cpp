// The TqfsSecurity key as the reader, the tool's form and the writer take
// it: Strict (the default, not written) and Legacy in any case; any other
// value is a configuration error that fails the read.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "connection/session.h"
#include "engine/config.h"
#include "engine/config_form.h"
#include "service/login_hooks.h"
#include "tests/engine/choice_key_check.h"
#include "tests/engine/engine_test_util.h"

TEST(TqfsSecurityKey, ReaderFormAndWriter) {
  EngineSystem env;
  CheckChoiceKey(
      env, "TqfsSecurity",
      {
          {"", 0, UPD_TQFS_SECURITY_STRICT, "", nullptr},
          {"TqfsSecurity Strict\n", 0, UPD_TQFS_SECURITY_STRICT, "", nullptr},
          {"TqfsSecurity legacy\n", 0, UPD_TQFS_SECURITY_LEGACY, "Legacy", nullptr},
          {"TqfsSecurity Legacy\nTqfsSecurity STRICT\n", 0, UPD_TQFS_SECURITY_STRICT, "", nullptr},
          {"TqfsSecurity Lax\n", -1, 0, "", "Invalid TqfsSecurity: Lax - Strict or Legacy"},
          {"TqfsSecurity\t\"\"\n", -1, 0, "", "Invalid TqfsSecurity:  - Strict or Legacy"},
      },
      [](const UpdConfig& c) { return c.tqfs_security; },
      [](const UpdFormValues& f) { return f.tqfs_security; });
}

// The service's login hooks follow the configuration read last: the
// setting, the credentials (the password in its stored form), and login
// texts in the log.
TEST(TqfsSecurityKey, ServiceLoginHooks) {
  EngineSystem env;
  struct Case {
    const char* lines;
    int legacy;
    int has_credentials;
  } cases[] = {
      {"User bob\nPassword ABcafe\nTqfsSecurity Legacy\n", 1, 1},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    env.WriteConfig(std::string("Protocol tqfs\nServer host\nScript s\n") + c.lines);
    ASSERT_EQ(UpdReadConfig(), 0);
    UpdSetLoginHooks();
    const RVLoginHooks* hooks = RVLoginHooksInUse();
    ASSERT_NE(hooks, nullptr);
    EXPECT_EQ(RVLoginLegacy(), c.legacy);
    EXPECT_EQ(hooks->dialog, nullptr);
    std::string user, password;
    EXPECT_EQ(hooks->credentials(hooks->ctx, &user, &password), c.has_credentials ? 0 : -1);
    if (c.has_credentials) {
      EXPECT_EQ(user, "bob");
      EXPECT_EQ(password, "ABcafe");
    }
    env.Texts();
    RVLoginReport("Invalid User/Password");
    std::vector<std::string> texts = env.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Invalid User/Password"), texts.end());
    UpdFreeConfig();
  }
  RVSetLoginHooks(nullptr);
}
