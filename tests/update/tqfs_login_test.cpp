// The update service over tqfs when it cannot get the files: a password
// the server refuses, and a server that is down. The check fails at the
// script with the fetch's message, nothing is downloaded or installed, and
// the password never reaches the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/update/update_test_util.h"

using updt::Product;
using updt::Transport;
using updt::UpdateSystem;

TEST(UpdateTqfs, RefusedLoginOrServerDownInstallsNothing) {
  if (!updt::CanRun()) GTEST_SKIP() << "wixl/msibuild or the development key is missing";
  const struct {
    const char* what;
    const char* password;  // "" the account's
    bool down;
  } cases[] = {{"wrong password", "not-the-password", false}, {"server down", "", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateSystem u;
    ASSERT_TRUE(u.Serve(Transport::kTqfs));
    ASSERT_TRUE(u.Publish(Product("tqdemo-win64", "1.2.300", "demo.txt"), "pkgs/tqdemo-win64.msi"));
    u.WriteScript("Update\n    Name tqdemo-win64\n    InstallFile {src}pkgs/tqdemo-win64.msi\n"
                  "    SignatureFile {src}pkgs/tqdemo-win64.sig\n");
    u.Configure("Automatic", "", c.password);
    std::string log_before = u.TqfsLog();
    if (c.down) u.StopTqfs();
    std::string out;
    ASSERT_EQ(u.Run("--fg", &out), 0) << out << u.Log();
    EXPECT_GE(u.CountPrefix("Failed to OpenRemote Connection to: 127.0.0.1:"), 1) << u.Log();
    EXPECT_EQ(u.CountPrefix("Connected to: "), 0) << u.Log();
    EXPECT_EQ(u.CountText("WorkList Start"), 0) << u.Log();
    EXPECT_EQ(u.CountPrefix("Downloading Files: "), 0) << u.Log();
    EXPECT_EQ(u.CountText("Install Start"), 0) << u.Log();
    EXPECT_EQ(u.RegValue("tqdemo-win64", "Version"), "");
    EXPECT_EQ(u.WorkNames(), std::vector<std::string>{});
    std::string pw = *c.password ? c.password : FsdSharedFiles().password;
    EXPECT_EQ(u.Log().find(pw), std::string::npos);
    EXPECT_EQ(u.TqfsLog().find(pw), std::string::npos);
  }
}
