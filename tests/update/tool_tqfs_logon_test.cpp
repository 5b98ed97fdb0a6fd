// The installed tool's connection test over tqfs with no user configured,
// against the real tqfsd on a private X server: the login asks the logon
// dialog ("Login to: host"), owned by the main window, which takes no
// input while the dialog is open and whose elapsed time goes on counting.
// The test account typed in and accepted with Return logs in and the test
// checks the repository; cancelled, the login fails and the test still
// completes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fetch/fsd_process.h"
#include "tests/support/tool_window.h"
#include "tests/support/xvfb.h"
#include "tests/update/update_test_util.h"

using updt::Transport;
using updt::UpdateSystem;

namespace {

const std::string kDone = "Test Complete - View Log For Results";
const std::string kTesting = "Testing Connection - This may take a while - Please Wait";

class ToolTqfsLogonTest : public updt::ToolOverDemoRepository {
 protected:
  void SetUp() override {
    SetUpOver(Transport::kTqfs);
    if (IsSkipped() || HasFatalFailure()) return;
    // The same configuration without its User and Password.
    std::string cnf = u_->sys().ReadFile("home-tq/TQUpdate/Config/tqupd-cnf.txt");
    std::istringstream lines(cnf);
    std::string kept, line;
    while (std::getline(lines, line)) {
      if (line.rfind("User ", 0) == 0 || line.rfind("Password ", 0) == 0) continue;
      if (line.rfind("Server ", 0) == 0) server_ = line.substr(7);
      kept += line + "\n";
    }
    ASSERT_FALSE(server_.empty()) << cnf;
    u_->sys().WriteFile("home-tq/TQUpdate/Config/tqupd-cnf.txt", kept);
  }

  // Starts the tool on its service page and starts a test there; returns
  // the dialog once it is shown (0 when it never came).
  unsigned long StartTestUntilTheDialog() {
    if (tool_->Start() != 0 || tool_->Key("alt+F3") != 0 || tool_->WaitGui("page PNLMAINTABF 2") < 0) return 0;
    if (tool_->Click("DFTEST") != 0) return 0;
    EXPECT_GE(tool_->WaitTest(kTesting), 0);
    return TqXFindWindowTitled(Title(), 60000);
  }
  // The GUI trace, for failure messages.
  std::string Trace() const {
    std::string all;
    for (const std::string& l : tool_->GuiTrace()) all += l + "\n";
    return all;
  }
  // The session's name is the server's host.
  std::string Title() const { return "Login to: " + server_.substr(0, server_.find(':')); }

  // The dialog is the main window's, shown with its title in the GUI
  // trace, and the main window takes no input while it is open: a page key
  // and a click on its Cancel change nothing (no page, no focus, no close).
  void ExpectOwnedAndMainInert(unsigned long dialog) {
    std::string transient = TqXProperty(dialog, "WM_TRANSIENT_FOR");
    char main_id[32];
    std::snprintf(main_id, sizeof main_id, "0x%lx", tool_->window());
    EXPECT_NE(transient.find(main_id), std::string::npos) << transient << " " << main_id;
    EXPECT_GE(tool_->WaitGui("title " + Title()), 0);
    EXPECT_GE(tool_->WaitGui("mapped " + Title()), 0);
    size_t before = tool_->GuiTrace().size();
    EXPECT_EQ(tool_->Key("alt+F1"), 0);
    // Cancel, below the dialog: a live window would close.
    EXPECT_EQ(tool_->Click("DFCANCEL"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::vector<std::string> trace = tool_->GuiTrace();
    for (size_t i = before; i < trace.size(); ++i) {
      EXPECT_NE(trace[i].rfind("page ", 0), 0u) << trace[i];
      EXPECT_NE(trace[i].rfind("focus ", 0), 0u) << trace[i];
      EXPECT_NE(trace[i].rfind("closed ", 0), 0u) << trace[i];
    }
    EXPECT_EQ(tool_->LastGui("page PNLMAINTABF"), "page PNLMAINTABF 2");
    EXPECT_TRUE(tool_->Running());
  }

  // The elapsed seconds status part 1 shows last, -1 before the first.
  int ElapsedNow() const {
    std::string l = tool_->LastGui("status 1 Elapsed Time: ");
    int h = 0, m = 0, s = 0;
    if (std::sscanf(l.c_str(), "status 1 Elapsed Time: %d:%d:%d", &h, &m, &s) != 3) return -1;
    return h * 3600 + m * 60 + s;
  }
  // Waits until status part 1 shows an elapsed time of `seconds` or more.
  bool WaitElapsed(int seconds, int timeout_ms = 30000) const {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      if (ElapsedNow() >= seconds) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // While the dialog is open the elapsed time goes on: two seconds more,
  // and the main window's picture changes with it.
  void ExpectElapsedAdvances() {
    ASSERT_TRUE(WaitElapsed(1));
    int first = ElapsedNow();
    EXPECT_EQ(TqXRun("import -window root " + TqXQuote(artefacts_ + "/screen-a.png")), 0);
    ASSERT_TRUE(WaitElapsed(first + 2));
    EXPECT_EQ(TqXRun("import -window root " + TqXQuote(artefacts_ + "/screen-b.png")), 0);
    EXPECT_GT(TqXImageDifference(artefacts_ + "/screen-a.png", artefacts_ + "/screen-b.png"), 0);
  }

  std::string server_;
};

}  // namespace

// The test account typed into the dialog and accepted with Return: the
// login succeeds against tqfsd and the test checks the repository (work
// list logged, the package downloaded and verified, nothing installed).
TEST_F(ToolTqfsLogonTest, TypedAccountLogsIn) {
  unsigned long dialog = StartTestUntilTheDialog();
  ASSERT_NE(dialog, 0ul) << u_->Log() << u_->TqfsLog() << Trace();
  EXPECT_EQ(TqXScreenshot(dialog, artefacts_ + "/dialog.png"), 0);
  ExpectOwnedAndMainInert(dialog);
  ExpectElapsedAdvances();
  EXPECT_EQ(u_->CountText("WorkList Start"), 0);
  const FsdFiles& f = FsdSharedFiles();
  ASSERT_EQ(TqXType(dialog, f.user), 0);
  ASSERT_EQ(TqXKey(dialog, "Tab"), 0);
  ASSERT_EQ(TqXType(dialog, f.password), 0);
  EXPECT_EQ(TqXScreenshot(dialog, artefacts_ + "/typed.png"), 0);
  ASSERT_EQ(TqXKey(dialog, "Return"), 0);
  EXPECT_GE(tool_->WaitGui("closed " + Title(), 20000), 0);
  // Every later connection of the same test may ask again: answer each.
  for (int again = 0; again < 8 && tool_->WaitTest(kDone, 1000) < 0; ++again) {
    unsigned long next = TqXFindWindowTitled(Title(), 3000);
    if (!next) continue;
    ASSERT_EQ(TqXType(next, f.user), 0);
    ASSERT_EQ(TqXKey(next, "Tab"), 0);
    ASSERT_EQ(TqXType(next, f.password), 0);
    ASSERT_EQ(TqXKey(next, "Return"), 0);
  }
  EXPECT_GE(tool_->WaitTest(kDone, 120000), 0) << u_->Log() << u_->TqfsLog();
  EXPECT_GE(tool_->WaitGui("focus DFVIEWLOG"), 0);
  EXPECT_EQ(tool_->Shot(artefacts_ + "/complete.png"), 0);
  int asked = 0;
  for (const std::string& l : tool_->GuiTrace()) asked += l == "mapped " + Title() ? 1 : 0;
  std::printf("the dialog was shown %d times\n", asked);
  EXPECT_GE(u_->CountPrefix("Connected to: "), 1) << u_->Log() << u_->TqfsLog();
  EXPECT_EQ(u_->CountPrefix("Failed to OpenRemote Connection to: "), 0) << u_->Log();
  EXPECT_EQ(u_->CountText("WorkList Start"), 1) << u_->Log();
  EXPECT_EQ(u_->CountText("WorkList End"), 1) << u_->Log();
  EXPECT_EQ(u_->CountPrefix("\ttqdemo-win64 - File: "), 1) << u_->Log();
  EXPECT_EQ(u_->CountText("Downloaded and Verified: tqdemo-win64.msi - OK"), 1) << u_->Log();
  EXPECT_TRUE(u_->InstalledCodes().empty());
  // The typed password reaches neither log.
  EXPECT_EQ(u_->Log().find(f.password), std::string::npos);
  EXPECT_EQ(u_->TqfsLog().find(f.password), std::string::npos);
  ASSERT_EQ(tool_->Key("Escape"), 0);
  EXPECT_EQ(tool_->Finish(), 0);
}

// Cancel: the login fails, nothing is fetched, and the test still ends
// with its completion text and the focus on "View Log".
TEST_F(ToolTqfsLogonTest, CancelFailsTheLoginAndTheTestCompletes) {
  unsigned long dialog = StartTestUntilTheDialog();
  ASSERT_NE(dialog, 0ul) << u_->Log() << u_->TqfsLog() << Trace();
  ExpectOwnedAndMainInert(dialog);
  ExpectElapsedAdvances();
  EXPECT_EQ(TqXScreenshot(dialog, artefacts_ + "/dialog.png"), 0);
  ASSERT_EQ(TqXType(dialog, "someone"), 0);
  ASSERT_EQ(TqXKey(dialog, "Escape"), 0);
  EXPECT_GE(tool_->WaitGui("closed " + Title(), 20000), 0);
  EXPECT_GE(tool_->WaitTest(kDone, 120000), 0) << u_->Log() << u_->TqfsLog();
  EXPECT_GE(tool_->WaitGui("focus DFVIEWLOG"), 0);
  EXPECT_EQ(tool_->Shot(artefacts_ + "/complete.png"), 0);
  EXPECT_GE(u_->CountPrefix("Failed to OpenRemote Connection to: " + server_), 1) << u_->Log();
  EXPECT_EQ(u_->CountPrefix("Connected to: "), 0) << u_->Log();
  EXPECT_EQ(u_->CountText("WorkList Start"), 0) << u_->Log();
  EXPECT_EQ(u_->CountPrefix("Downloading Files: "), 0) << u_->Log();
  // The window is live again: Cancel closes it.
  ASSERT_EQ(tool_->Click("DFCANCEL"), 0);
  EXPECT_GE(tool_->WaitGui(std::string("closed ") + TqToolWindow::kTitle), 0);
  EXPECT_EQ(tool_->Finish(), 0);
}
