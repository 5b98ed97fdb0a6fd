// The installed tool's main window on a private X server, driven with real
// input: the round trip of a configuration file, OK and Escape, the form
// check, the pages and menus, the service installed, started, stopped,
// reconfigured and removed from the window, a worker outside the service,
// a service whose program is missing, and layouts that cannot be built.
// Field texts are read back through the clipboard; status and message texts
// from the traces; every checked state is photographed (test-artifacts).
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "engine/config_form.h"
#include "tests/support/child.h"
#include "tests/support/temp_system.h"
#include "tests/support/tool_window.h"
#include "tests/support/xvfb.h"
#include "tests/tool/tool_test_util.h"

namespace {

const char kConfigRel[] = "home-tq/TQUpdate/Config/tqupd-cnf.txt";

class ToolLive : public testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    if (TqXvfbStart(&reason) < 0) GTEST_SKIP() << "no private X server: " << reason;
    tool_ = std::make_unique<TqToolWindow>(&sys_, TQ_BINARY_DIR);
    ASSERT_TRUE(tool_->installed());
    artefacts_ = TQ_X_TEST_ARTIFACT_DIR();
  }
  void TearDown() override {
    if (tool_) tool_.reset();
    TqRunCommand(Tqupdd() + " -v 0 stop remove </dev/null");
  }

  std::string Tqupdd() const { return sys_.home() + "/TQUpdate/etc/tqupdd"; }
  std::string Tqsc(const std::string& args) {
    std::string out;
    TqRunCommand(sys_.home() + "/TQUpdate/bin/tqsc " + args + " </dev/null", &out);
    return out;
  }
  void Shot(const std::string& name) { EXPECT_EQ(tool_->Shot(artefacts_ + "/" + name + ".png"), 0) << name; }
  // A widget's enabled state as the trace last told it (created enabled).
  int Enabled(const std::string& name) {
    std::string l = tool_->LastGui("enabled " + name + " ");
    return l.empty() ? 1 : l.back() - '0';
  }
  std::string Config() const { return sys_.ReadFile(kConfigRel); }

  TempSystem sys_;
  std::unique_ptr<TqToolWindow> tool_;
  std::string artefacts_;
};

}  // namespace

// Every field shows the file; two typed characters are two changes and
// disable the test; Save writes the edited form and keeps "-bu".
TEST_F(ToolLive, RoundTrip) {
  std::string original = RoundTripConfig();
  sys_.WriteFile(kConfigRel, original);
  ASSERT_EQ(tool_->Start(), 0);
  Shot("filled");
  const struct {
    const char* name;
    const char* text;
  } texts[] = {
      {"DFSERVER", "updates.example:8080"}, {"DFUSERNAME", "alice"},   {"DFSCRIPTFILENAME", "/pub/updscript.txt"},
  };
  for (const auto& t : texts) EXPECT_EQ(tool_->FieldText(t.name), t.text) << t.name;
  // The choices and the schedule as the window shows them.
  const char* shown[] = {"text DFPROTOCOL http", "text DFINSTALLTYPE Prompt", "text DFSTARTUPWAIT 5 Min",
                         "text DFLOGLEVEL 5 Medium", "text DFINTERVAL1 30 Min", "text DFDAYOFWEEK1 Sunday",
                         "text DFDAYOFMONTH1 15", "text DFSTARTTIME0 22:00:00", "text DFENDTIME0 02:00:00"};
  for (const char* line : shown) EXPECT_GE(tool_->WaitGui(line, 1000), 0) << line;
  EXPECT_EQ(tool_->LastGui("status 0 "), "status 0 Config File Unchanged");

  ASSERT_EQ(tool_->Click("DFSERVER"), 0);
  ASSERT_EQ(tool_->Key("End"), 0);
  ASSERT_EQ(tool_->Type("xy"), 0);
  EXPECT_GE(tool_->WaitGui("status 0 Config File Modified, NChanges: 2"), 0);
  EXPECT_EQ(Enabled("DFTEST"), 0);
  EXPECT_EQ(Enabled("DFSAVECONFIG"), 1);
  EXPECT_EQ(Config(), original);
  Shot("modified");

  ASSERT_EQ(tool_->Click("DFSAVECONFIG"), 0);
  EXPECT_GE(tool_->WaitGui("status 0 Config File Saved"), 0);
  Shot("saved");
  EXPECT_EQ(sys_.ReadFile(std::string(kConfigRel) + "-bu"), original);
  EXPECT_NE(Config().find("Server\tupdates.example:8080xy\n"), std::string::npos) << Config();
  EXPECT_EQ(Enabled("DFTEST"), 1);
  EXPECT_EQ(Enabled("DFSAVECONFIG"), 0);
  ASSERT_EQ(tool_->Key("Escape"), 0);
  EXPECT_EQ(tool_->Finish(), 0);
}

// OK without changes closes without writing; Escape after an edit closes
// without saving.
TEST_F(ToolLive, CloseWithoutWriting) {
  std::string original = RoundTripConfig();
  sys_.WriteFile(kConfigRel, original);
  struct stat before, after;
  ASSERT_EQ(::stat(sys_.path(kConfigRel).c_str(), &before), 0);
  ASSERT_EQ(tool_->Start(), 0);
  ASSERT_EQ(tool_->Click("DFOK"), 0);
  EXPECT_EQ(tool_->Finish(), 0);
  ASSERT_EQ(tool_->Start(), 0);
  ASSERT_EQ(tool_->Click("DFSERVER"), 0);
  ASSERT_EQ(tool_->Type("q"), 0);
  EXPECT_GE(tool_->WaitGui("status 0 Config File Modified, NChanges: 1"), 0);
  ASSERT_EQ(tool_->Key("Escape"), 0);
  EXPECT_EQ(tool_->Finish(), 0);
  ASSERT_EQ(::stat(sys_.path(kConfigRel).c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(Config(), original);
  EXPECT_EQ(sys_.ReadFile(std::string(kConfigRel) + "-bu"), "");
}

// OK with an empty server beeps, says so and stays open; 2,000 pasted
// characters leave the server field at its 60.
TEST_F(ToolLive, EmptyServerAndOverlongPaste) {
  std::string original = RoundTripConfig();
  sys_.WriteFile(kConfigRel, original);
  ASSERT_EQ(tool_->Start(), 0);
  ASSERT_EQ(tool_->Click("DFSERVER"), 0);
  ASSERT_EQ(tool_->Key("ctrl+a BackSpace"), 0);
  ASSERT_EQ(tool_->Click("DFOK"), 0);
  EXPECT_GE(tool_->WaitTest("Server is mandatory"), 0);
  EXPECT_GE(tool_->WaitTest("bell"), 0);
  EXPECT_GE(tool_->WaitGui("focus DFSERVER"), 0);
  Shot("server-mandatory");
  EXPECT_TRUE(tool_->Running());
  EXPECT_EQ(Config(), original);

  ASSERT_EQ(TqXClipboardSet(std::string(2000, 'w')), 0);
  ASSERT_EQ(tool_->Click("DFSERVER"), 0);
  ASSERT_EQ(tool_->Key("ctrl+v"), 0);
  EXPECT_EQ(tool_->FieldText("DFSERVER"), std::string(60, 'w'));
  Shot("overlong-paste");
  ASSERT_EQ(tool_->Key("Escape"), 0);
  EXPECT_EQ(tool_->Finish(), 0);
  EXPECT_EQ(Config(), original);
}

// The tab keys switch pages (nothing past the last); the File menu starts
// with Exit, which ends the tool with 0; Help, About shows the version.
TEST_F(ToolLive, KeysAndMenus) {
  sys_.WriteFile(kConfigRel, RoundTripConfig());
  ASSERT_EQ(tool_->Start(), 0);
  Shot("page-connection");
  ASSERT_EQ(tool_->Key("alt+F2"), 0);
  EXPECT_GE(tool_->WaitGui("page PNLMAINTABF 1"), 0);
  Shot("page-schedule");
  ASSERT_EQ(tool_->Key("alt+F3"), 0);
  EXPECT_GE(tool_->WaitGui("page PNLMAINTABF 2"), 0);
  Shot("page-service");
  size_t lines = tool_->GuiTrace().size();
  ASSERT_EQ(tool_->Key("alt+F5"), 0);  // page 4: the layout has three
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(tool_->LastGui("page PNLMAINTABF "), "page PNLMAINTABF 2");
  EXPECT_EQ(tool_->GuiTrace().size(), lines);
  long differ = TqXImageDifference(artefacts_ + "/page-connection.png", artefacts_ + "/page-schedule.png");
  EXPECT_GT(differ, 0);

  ASSERT_EQ(tool_->Key("alt+h"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(TqXRun("xdotool key a"), 0);
  unsigned long about = TqXFindWindowTitled("TQ Info");
  ASSERT_NE(about, 0ul);
  EXPECT_EQ(TqXScreenshot(about, artefacts_ + "/about.png"), 0);
  ASSERT_EQ(TqXKey(about, "Return"), 0);
  EXPECT_GE(tool_->WaitTest("box TQ Info: Version 6.7.5-01 - " + std::string(TQ_TEST_BUILD_DATE)), 0);

  ASSERT_EQ(tool_->Key("alt+f"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(TqXRun("xdotool key x"), 0);
  EXPECT_EQ(tool_->Finish(), 0);
}

// Not installed: install enabled, start and stop not. Install, start,
// stop, the start type, remove, each from its button.
TEST_F(ToolLive, ServiceFromTheWindow) {
  sys_.WriteFile(kConfigRel, RoundTripConfig());
  ASSERT_EQ(tool_->Start(), 0);
  ASSERT_EQ(tool_->Key("alt+F3"), 0);
  EXPECT_GE(tool_->WaitGui("text DFINSTALLMSG TQUpdateD64 - Not Installed"), 0);
  EXPECT_EQ(Enabled("DFINSTALL"), 1);
  EXPECT_EQ(Enabled("DFSTART"), 0);
  EXPECT_EQ(Enabled("DFSTOP"), 0);
  EXPECT_EQ(Enabled("DFREMOVE"), 0);
  Shot("not-installed");

  ASSERT_EQ(tool_->Click("DFINSTALL"), 0);
  EXPECT_GE(tool_->WaitTest("TQUpdateD64 Service - Installed"), 0);
  EXPECT_GE(tool_->WaitGui("focus DFSTART"), 0);
  std::string qc = Tqsc("qc TQUpdateD64");
  EXPECT_NE(qc.find(sys_.home() + "/TQUpdate/etc/tqupdd"), std::string::npos) << qc;
  EXPECT_NE(qc.find("start type:    2 auto"), std::string::npos) << qc;
  EXPECT_EQ(Enabled("DFSTART"), 1);
  Shot("installed");

  ASSERT_EQ(tool_->Click("DFSTART"), 0);
  EXPECT_GE(tool_->WaitGui("text DFRUNMSG TQUpdateD64 - Running"), 0);
  EXPECT_NE(Tqsc("query TQUpdateD64").find("running"), std::string::npos);
  EXPECT_EQ(Enabled("DFTEST"), 0);
  EXPECT_EQ(Enabled("DFSTOP"), 1);
  EXPECT_EQ(Enabled("DFREMOVE"), 0);
  Shot("running");
  // A save while it runs leaves the test disabled.
  ASSERT_EQ(tool_->Key("alt+F1"), 0);
  ASSERT_EQ(tool_->Click("DFSERVER"), 0);
  ASSERT_EQ(tool_->Type("z"), 0);
  ASSERT_EQ(tool_->Click("DFSAVECONFIG"), 0);
  EXPECT_GE(tool_->WaitGui("status 0 Config File Saved"), 0);
  EXPECT_EQ(Enabled("DFTEST"), 0);

  ASSERT_EQ(tool_->Key("alt+F3"), 0);
  ASSERT_EQ(tool_->Click("DFSTOP"), 0);
  EXPECT_GE(tool_->WaitGui("text DFRUNMSG TQUpdateD64 - Not Running"), 0);
  EXPECT_EQ(Enabled("DFTEST"), 1);
  ASSERT_EQ(tool_->Click("DFAUTOSTART"), 0);
  ASSERT_EQ(tool_->Click("DFUPDATEOPTIONS"), 0);
  EXPECT_GE(tool_->WaitTest("TQUpdateD64 Service - Options Updated"), 0);
  // The window refreshes a second after applying the options; a click
  // before that only rings the bell.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  qc = Tqsc("qc TQUpdateD64");
  EXPECT_NE(qc.find("start type:    3 demand"), std::string::npos) << qc;
  Shot("options-updated");

  ASSERT_EQ(tool_->Click("DFREMOVE"), 0);
  EXPECT_GE(tool_->WaitTest("TQUpdateD64 Service - Removed"), 0);
  EXPECT_GE(tool_->WaitGui("text DFINSTALLMSG TQUpdateD64 - Not Installed", 10000, 1), 0);
  Shot("removed");
  ASSERT_EQ(tool_->Key("Escape"), 0);
  EXPECT_EQ(tool_->Finish(), 0);
}

// With the service removed and a foreground worker holding the work mutex,
// the window shows it running.
TEST_F(ToolLive, WorkerOutsideTheServiceShowsRunning) {
  sys_.WriteFile(kConfigRel, "Protocol http\nServer 127.0.0.1:9\nScript /u.txt\nInstallType OnRequest\nLogLevel 9\n"
                             "OnStartCheck False\nSchedule StartTime=3am,EndTime=3:01am\n");
  pid_t worker = TqSpawnProgram(Tqupdd(), {"--fg"});
  ASSERT_GT(worker, 0);
  bool started = false;
  for (int i = 0; i < 200 && !started; ++i) {
    started = sys_.ReadFile("home-tq/TQUpdate/Log/tqupd-log.txt").find("Waiting up to") != std::string::npos;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(started) << sys_.ReadFile("home-tq/TQUpdate/Log/tqupd-log.txt");
  ASSERT_EQ(tool_->Start(), 0);
  ASSERT_EQ(tool_->Key("alt+F3"), 0);
  EXPECT_GE(tool_->WaitGui("text DFRUNMSG TQUpdateD64 - Running"), 0);
  EXPECT_EQ(Enabled("DFTEST"), 0);
  EXPECT_EQ(Enabled("DFSTART"), 0);
  Shot("worker-running");
  TqXKillChild(worker);
  ASSERT_EQ(tool_->Key("Escape"), 0);
  EXPECT_EQ(tool_->Finish(), 0);
}

// --svcstart with a window: the start's text in DFMESSAGE; a registered
// service whose program is gone: the start's error.
TEST_F(ToolLive, ServiceOperationsShowTheirText) {
  sys_.WriteFile(kConfigRel, RoundTripConfig());
  ASSERT_EQ(TqRunCommand(Tqupdd() + " -v 0 install </dev/null"), 0);
  ASSERT_EQ(tool_->Start({"--svcstart"}), 0);
  EXPECT_GE(tool_->WaitGui("text DFMESSAGE TQUpdateD64 Service - Started"), 0);
  EXPECT_GE(tool_->WaitGui("text DFRUNMSG TQUpdateD64 - Running"), 0);
  Shot("started-by-option");
  ASSERT_EQ(tool_->Key("alt+F3"), 0);
  ASSERT_EQ(tool_->Click("DFSTOP"), 0);
  EXPECT_GE(tool_->WaitGui("text DFRUNMSG TQUpdateD64 - Not Running"), 0);
  ASSERT_EQ(::rename(Tqupdd().c_str(), (Tqupdd() + ".gone").c_str()), 0);
  ASSERT_EQ(tool_->Click("DFSTART"), 0);
  std::string line;
  for (int i = 0; i < 100 && line.empty(); ++i) {
    line = tool_->LastGui("text DFMESSAGE StartService() - Error: ");
    if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(line.empty());
  Shot("program-missing");
  ::rename((Tqupdd() + ".gone").c_str(), Tqupdd().c_str());
  ASSERT_EQ(tool_->Key("Escape"), 0);
  EXPECT_EQ(tool_->Finish(), 0);
}

// A layout that cannot be built: a "TQ Error" box with the reader's text,
// exit code 1.
TEST_F(ToolLive, LayoutThatCannotBeBuilt) {
  const struct {
    const char* name;
    const char* text;  // null: no file
    std::string message;
  } cases[] = {
      {"malformed", "<Layout><Panel></Layout>\n", "Cannot Build GUI: Reason: ParseError at line: 1, in file: "},
      {"missing", nullptr, "Cannot Build GUI: Reason: Cannot open file: "},
  };
  for (const auto& c : cases) {
    std::string dir = sys_.path(std::string("xml-") + c.name);
    sys_.WriteFile(std::string("xml-") + c.name + "/.keep", "");
    if (c.text) sys_.WriteFile(std::string("xml-") + c.name + "/tqupdcnf.xml", c.text);
    pid_t pid = TqSpawnProgram(tool_->ToolPath(), {"-x", dir});
    unsigned long box = TqXFindWindowTitled("TQ Error");
    ASSERT_NE(box, 0ul) << c.name;
    EXPECT_EQ(TqXScreenshot(box, artefacts_ + "/" + c.name + ".png"), 0);
    ASSERT_EQ(TqXKey(box, "Return"), 0);
    int code = -1;
    ASSERT_EQ(TqXWaitChild(pid, 20000, &code), 0) << c.name;
    EXPECT_EQ(code, 1) << c.name;
    std::string trace = sys_.ReadFile("test-trace.txt");
    EXPECT_NE(trace.find("box TQ Error: " + c.message + dir + "/tqupdcnf.xml"), std::string::npos) << trace;
  }
}
