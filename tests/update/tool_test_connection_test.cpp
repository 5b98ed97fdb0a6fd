// The installed tool's connection test on a private X server, against a
// signed repository served by python3 -m http.server: the engine's run in
// test mode (work list logged, packages downloaded and verified, nothing
// installed, the fetched files removed), the progress in the status bar,
// the completion with the focus on "View Log"; a test waiting for the work
// mutex of another process while the elapsed time advances; a second test
// in the same run; the window closed during a test; an unreachable server.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/work_file.h"
#include "platform/named_mutex.h"
#include "tests/support/tool_window.h"
#include "tests/support/xvfb.h"
#include "tests/update/update_test_util.h"

using updt::Transport;
using updt::UpdateSystem;

namespace {

const std::string kDone = "Test Complete - View Log For Results";

class ToolConnectionTest : public updt::ToolOverDemoRepository {
 protected:
  void SetUp() override { SetUpOver(Transport::kHttp); }
  void TearDown() override {
    if (mutex_) PlatMutexClose(mutex_);
    ToolOverDemoRepository::TearDown();
  }

  // Starts the tool on its service page, where DFTEST is.
  void StartOnServicePage() {
    ASSERT_EQ(tool_->Start(), 0);
    ASSERT_EQ(tool_->Key("alt+F3"), 0);
    ASSERT_GE(tool_->WaitGui("page PNLMAINTABF 2"), 0);
  }
  // Takes the work mutex as another worker would.
  void HoldWorkMutex() {
    mutex_ = PlatMutexCreate(UpdWorkMutexName().c_str(), nullptr);
    ASSERT_NE(mutex_, nullptr);
    ASSERT_EQ(PlatMutexWait(mutex_, 0xFFFFFFFFu), 0u);
  }
  void ReleaseWorkMutex() {
    PlatMutexRelease(mutex_);
    PlatMutexClose(mutex_);
    mutex_ = nullptr;
  }
  // Waits until status part 1 shows an elapsed time of `seconds` or more
  // (a loaded machine may hand a tick over late, so one second's text may
  // be skipped).
  bool WaitElapsed(int seconds, int timeout_ms = 30000) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      std::string l = tool_->LastGui("status 1 Elapsed Time: ");
      int h = 0, m = 0, sec = 0;
      if (std::sscanf(l.c_str(), "status 1 Elapsed Time: %d:%d:%d", &h, &m, &sec) == 3 &&
          h * 3600 + m * 60 + sec >= seconds)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void Shot(const std::string& name) { EXPECT_EQ(tool_->Shot(artefacts_ + "/" + name + ".png"), 0) << name; }
  // Every elapsed-time text the window showed is one.
  void ExpectElapsedTexts() {
    std::regex elapsed("status 1 (Elapsed Time: [0-9]{2}:[0-5][0-9]:[0-5][0-9])?");
    for (const std::string& l : tool_->GuiTrace())
      if (l.rfind("status 1", 0) == 0) {
        EXPECT_TRUE(std::regex_match(l, elapsed)) << l;
      }
  }
  // The engine's account of one test run in the log.
  void ExpectOneCheckLogged(int runs) {
    EXPECT_EQ(u_->CountText("WorkList Start"), runs) << u_->Log();
    EXPECT_EQ(u_->CountText("WorkList End"), runs) << u_->Log();
    EXPECT_EQ(u_->CountPrefix("\ttqdemo-win64 - File: "), runs) << u_->Log();
    EXPECT_EQ(u_->CountText("Downloaded and Verified: tqdemo-win64.msi - OK"), 1) << u_->Log();
    EXPECT_EQ(u_->CountText("TQUpdateD64 - Stopped"), runs) << u_->Log();
    EXPECT_TRUE(u_->InstalledCodes().empty());
    for (const char* name : {"md.txt", "updscript.txt", "sig.txt"})
      EXPECT_FALSE(UpdateSystem::Exists(u_->Work(name))) << name;
  }

  PlatMutex* mutex_ = nullptr;
};

}  // namespace

// One test: the waiting text, the engine's check logged, nothing installed,
// the completion with the focus on DFVIEWLOG; a second test behaves alike.
TEST_F(ToolConnectionTest, ChecksTheSignedRepository) {
  StartOnServicePage();
  for (int run = 1; run <= 2; ++run) {
    int from = static_cast<int>(tool_->TestTrace().size());
    ASSERT_EQ(tool_->Click("DFTEST"), 0);
    EXPECT_GE(tool_->WaitTest("Testing Connection - This may take a while - Please Wait", 10000, from), 0);
    EXPECT_GE(tool_->WaitTest(kDone, 120000, from), 0) << run;
    EXPECT_GE(tool_->WaitGui("focus DFVIEWLOG", 10000), 0);
    // Status part 1 is empty at the end (and was never set when the test
    // took less than a second).
    std::string part1 = tool_->LastGui("status 1");
    EXPECT_TRUE(part1.empty() || part1 == "status 1 ") << part1;
    EXPECT_EQ(tool_->LastGui("enabled DFTEST "), "enabled DFTEST 1");
    Shot("complete-" + std::to_string(run));
    ExpectOneCheckLogged(run);
  }
  ExpectElapsedTexts();
  ASSERT_EQ(tool_->Key("Escape"), 0);
  EXPECT_EQ(tool_->Finish(), 0);
}

// With the work mutex held by another process the test waits: the elapsed
// time advances (two pictures differ), status part 0 shows the engine's
// line,
// DFTEST stays disabled; released, the test completes.
TEST_F(ToolConnectionTest, WaitsForTheWorkMutex) {
  StartOnServicePage();
  HoldWorkMutex();
  ASSERT_EQ(tool_->Click("DFTEST"), 0);
  ASSERT_TRUE(WaitElapsed(1));
  Shot("waiting-1");
  ASSERT_TRUE(WaitElapsed(3));
  Shot("waiting-3");
  EXPECT_GT(TqXImageDifference(artefacts_ + "/waiting-1.png", artefacts_ + "/waiting-3.png"), 0);
  // Status part 0: the message file's first line, the engine's latest
  // message.
  std::string message = u_->sys().ReadFile("common/TQ/tqupd-msg.txt");
  message = message.substr(0, message.find('\n'));
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(tool_->LastGui("status 0 "), "status 0 " + message);
  EXPECT_EQ(tool_->LastGui("enabled DFTEST "), "enabled DFTEST 0");
  EXPECT_EQ(u_->CountText("WorkList Start"), 0);
  ReleaseWorkMutex();
  EXPECT_GE(tool_->WaitTest(kDone, 120000), 0);
  EXPECT_GE(tool_->WaitGui("focus DFVIEWLOG"), 0);
  ExpectOneCheckLogged(1);
  ExpectElapsedTexts();
  ASSERT_EQ(tool_->Key("Escape"), 0);
  EXPECT_EQ(tool_->Finish(), 0);
}

// The window closed during a test closes at once; the process ends only
// once the engine has ended: its stop logged, work files removed, the work
// mutex gone.
TEST_F(ToolConnectionTest, ClosingDuringATest) {
  StartOnServicePage();
  HoldWorkMutex();
  ASSERT_EQ(tool_->Click("DFTEST"), 0);
  ASSERT_TRUE(WaitElapsed(1));
  ASSERT_EQ(tool_->Key("Escape"), 0);
  EXPECT_GE(tool_->WaitGui(std::string("closed ") + TqToolWindow::kTitle), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(tool_->Running());
  EXPECT_EQ(u_->CountText("TQUpdateD64 - Stopped"), 0);
  ReleaseWorkMutex();
  EXPECT_EQ(tool_->Finish(120000), 0);
  EXPECT_EQ(u_->CountText("TQUpdateD64 - Stopped"), 1) << u_->Log();
  EXPECT_EQ(tool_->TestTrace().back(), "Testing Connection - This may take a while - Please Wait");
  for (const char* name : {"md.txt", "updscript.txt", "sig.txt"})
    EXPECT_FALSE(UpdateSystem::Exists(u_->Work(name))) << name;
  EXPECT_EQ(PlatMutexExists(UpdWorkMutexName().c_str()), 0);
}

// A server without the script (404): the fetch's failure is logged and the
// test still completes.
TEST_F(ToolConnectionTest, ServerWithoutTheScript) {
  int port = httpt::FreePort();
  std::unique_ptr<httpt::Peer> closer = httpt::StartCommand(
      {"python3", "-c",
       "import socket, sys\n"
       "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
       "s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(8)\n"
       "while True:\n"
       "    c, _ = s.accept(); c.recv(4096)\n"
       "    c.sendall(b'HTTP/1.0 404 Not Found\\r\\nContent-Length: 0\\r\\n\\r\\n'); c.close()\n",
       std::to_string(port)},
      u_->sys().root());
  bool listening = false;
  for (int i = 0; i < 200 && !listening; ++i) {
    listening = httpt::WaitForPort(port, 0);
    if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(listening);
  u_->sys().WriteFile("home-tq/TQUpdate/Config/tqupd-cnf.txt",
                      "Protocol http\nServer 127.0.0.1:" + std::to_string(port) +
                          "\nScript /updscript.txt\nInstallType Prompt\nSchedule DayOfMonth=32\n");
  StartOnServicePage();
  ASSERT_EQ(tool_->Click("DFTEST"), 0);
  EXPECT_GE(tool_->WaitTest(kDone, 120000), 0) << u_->Log() << u_->sys().ReadFile("test-trace.txt");
  EXPECT_EQ(u_->CountPrefix("Failed to fetch update script: "), 1) << u_->Log();
  EXPECT_EQ(u_->CountText("WorkList Start"), 0) << u_->Log();
  EXPECT_GE(tool_->WaitGui("focus DFVIEWLOG"), 0);
  Shot("no-script");
  ASSERT_EQ(tool_->Key("Escape"), 0);
  EXPECT_EQ(tool_->Finish(), 0);
}

// A server nobody listens at: the connection runtime's report is a "TQ
// Error" box from the engine's thread, owned by the main window; once it is
// closed the fetch's failure is logged and the test completes.
TEST_F(ToolConnectionTest, UnreachableServer) {
  int port = httpt::FreePort();  // free a moment ago: nothing listens there
  u_->sys().WriteFile("home-tq/TQUpdate/Config/tqupd-cnf.txt",
                      "Protocol http\nServer 127.0.0.1:" + std::to_string(port) +
                          "\nScript /updscript.txt\nInstallType Prompt\nSchedule DayOfMonth=32\n");
  StartOnServicePage();
  ASSERT_EQ(tool_->Click("DFTEST"), 0);
  for (int box = 0; box < 5; ++box) {
    unsigned long error = TqXFindWindowTitled("TQ Error", box == 0 ? 20000 : 3000);
    if (!error) break;
    if (box == 0) {
      EXPECT_EQ(TqXScreenshot(error, artefacts_ + "/connect-error.png"), 0);
      std::string transient = TqXProperty(error, "WM_TRANSIENT_FOR");
      char main_id[32];
      std::snprintf(main_id, sizeof main_id, "0x%lx", tool_->window());
      EXPECT_NE(transient.find(main_id), std::string::npos) << transient << " " << main_id;
    }
    ASSERT_EQ(TqXKey(error, "Return"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_GE(tool_->WaitTest(kDone, 120000), 0) << u_->Log();
  EXPECT_EQ(u_->CountPrefix("Failed to fetch update script: "), 1) << u_->Log();
  EXPECT_GE(tool_->WaitGui("focus DFVIEWLOG"), 0);
  Shot("unreachable");
  ASSERT_EQ(tool_->Key("Escape"), 0);
  EXPECT_EQ(tool_->Finish(), 0);
}
