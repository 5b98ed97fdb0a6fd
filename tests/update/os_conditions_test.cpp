// The script's Windows-version conditions end to end: the administrator
// states the fleet's version with tqreg in the relocated system, and the
// real tqupdd installs exactly the packages whose OSVersion, MinOSVersion
// and MaxOSVersion conditions hold for that version.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/update/update_test_util.h"

using updt::Product;
using updt::Transport;
using updt::UpdateSystem;

namespace {

const char kVersionKey[] = "\"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\"";

// One package per condition. MinOSVersion and MaxOSVersion keep their
// published directions: an entry is dropped under MinOSVersion N when N is
// below the stated major version, under MaxOSVersion N when N is above it.
const struct {
  const char* name;      // product and package name
  const char* condition; // the entry's condition statement
} kEntries[] = {
    {"tqos6-win64", "OSVersion 6"},
    {"tqos10-win64", "OSVersion 5,10"},
    {"tqmin7-win64", "MinOSVersion 7"},
    {"tqmax7-win64", "MaxOSVersion 7"},
};

}  // namespace

TEST(UpdateOsConditions, StatedWindowsVersionChoosesThePackages) {
  if (!updt::CanRun()) GTEST_SKIP() << "wixl/msibuild or the development key is missing";
  const struct {
    const char* what;
    std::vector<std::string> tqreg;      // tqreg add arguments after the key
    std::vector<std::string> installed;  // the products installed
  } cases[] = {
      {"nothing stated: Windows 10", {}, {"tqmax7-win64", "tqos10-win64"}},
      {"Windows 7 stated",
       {"/v CurrentMajorVersionNumber /t REG_DWORD /d 6 /f", "/v CurrentMinorVersionNumber /t REG_DWORD /d 1 /f",
        "/v CurrentBuildNumber /t REG_SZ /d 7601 /f"},
       {"tqmin7-win64", "tqos6-win64"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateSystem u;
    ASSERT_TRUE(u.Serve(Transport::kHttp));
    std::string script;
    for (const auto& e : kEntries) {
      ASSERT_TRUE(u.Publish(Product(e.name, "1.0.0"), std::string("pkgs/") + e.name + ".msi"));
      script += std::string("Update\n    Name ") + e.name + "\n    InstallFile {src}pkgs/" + e.name +
                ".msi\n    SignatureFile {src}pkgs/" + e.name + ".sig\n    " + e.condition + "\n";
    }
    u.WriteScript(script);
    u.Configure("Automatic");
    for (const std::string& args : c.tqreg) {
      std::string out;
      ASSERT_EQ(TqRunCommand(updt::kTqreg + " add " + kVersionKey + " " + args, &out), 0) << args << "\n" << out;
    }

    std::string out;
    ASSERT_EQ(u.Run("--fg", &out), 0) << out << u.Log();
    std::vector<std::string> installed;
    for (const auto& e : kEntries) {
      bool has = !u.RegValue(e.name, "ProductCode").empty();
      EXPECT_EQ(u.CountText(std::string("Installed: ") + e.name + " - Version: 1.0.0-00 - OK"), has ? 1 : 0)
          << e.name << "\n" << u.Log();
      if (has) installed.push_back(e.name);
    }
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(installed, c.installed) << u.Log();
    EXPECT_EQ(u.InstalledCodes().size(), c.installed.size());
  }
}
