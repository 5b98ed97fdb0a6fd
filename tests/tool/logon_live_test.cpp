// The logon dialog and the tool's boxes live on a private X server. A
// driver (a child role of this program) builds a small main window on the
// FLTK window system, registers it as the main window, keeps its window
// thread busy with a tick counter in the status bar, and runs each command
// of its command file on a thread of its own: the dialog and the reports
// thus come from threads other than the window thread, as during a test
// connection. The tests drive the windows with xdotool, look at them with
// xprop and keep screenshots.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "crypto/scramble.h"
#include "gui/callbacks.h"
#include "gui/fields.h"
#include "gui/gui_init.h"
#include "gui/layout_reader.h"
#include "gui/main_loop.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/widget_tree.h"
#include "gui/window_system.h"
#include "platform/window.h"
#include "runtime/print.h"
#include "runtime/report.h"
#include "tests/support/child.h"
#include "tests/support/temp_system.h"
#include "tests/support/xvfb.h"
#include "tests/tool/tool_test_util.h"
#include "tool/logon_dialog.h"

namespace {

// The driver's main window: a text field, a large button, a status bar.
constexpr char kDriverLayout[] = R"XML(<Layout Name="driver" Title="Logon Driver" StatusBar="True" PercentX="50" PercentY="40">
  <Panel Type="VRowCol" Name="PNLMAIN" MarginWidth="8" MarginHeight="8" Spacing="6">
    <DField Type="Text" Name="DFNOTE" Label="Note:" Format="x(40)" NumCols="60"/>
    <DField Type="PushB" Name="DFPUSH" Text="Push" NumCols="20" NumRows="3"/>
    <DField Type="Label" Name="LBLSPACE" Text="The dialog opens over this window." NumRows="6"/>
  </Panel>
</Layout>)XML";

constexpr int kNoteCode = 101;
constexpr int kPushCode = 102;
constexpr int kTickMessage = 0x8001;
constexpr int kQuitMessage = 0x8002;

// The driver's state (window thread, except the output).
struct Driver {
  GUILayout* main = nullptr;
  int pushed = 0;
  int ticks = 0;
  std::string out_path;
  std::mutex out_mutex;
  std::atomic<bool> quit{false};
};
Driver* g_driver = nullptr;

// Appends one line to the driver's output.
void Say(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_driver->out_mutex);
  std::ofstream out(g_driver->out_path, std::ios::app);
  out << line << "\n";
}

int OnPush(GUIEvent*, int, void*) {
  ++g_driver->pushed;
  return 1;
}

int OnMessage(GUIEvent* e, int, void*) {
  if (e->msg == kTickMessage) {
    ++g_driver->ticks;
    GUIStatusPrintf(e->layout, 0, "tick %d", g_driver->ticks);
  } else if (e->msg == kQuitMessage) {
    GUICloseWindow(e->layout);
  }
  return 1;
}

// Reads on the window thread: "state" gives the pushes, the ticks and the
// note; "rect NAME" the rectangle of the widget NAME of the newest open
// window that has one.
struct Query {
  std::string what;
  std::string answer;
};

void RunQuery(void* p) {
  Query* q = static_cast<Query*>(p);
  Driver* d = g_driver;
  if (q->what == "state") {
    char note[256] = "";
    GUIGetDFTextByCode(d->main, kNoteCode, note, sizeof note);
    q->answer = "state pushed=" + std::to_string(d->pushed) + " ticks=" + std::to_string(d->ticks) + " note=" + note;
    return;
  }
  std::string name = q->what.substr(5);
  GUIWidget* found = nullptr;
  for (GUILayout* l = GUIOpenLayouts(); l; l = l->next_layout)
    if (GUIWidget* w = GUIFindWidget(l, name.c_str())) found = w;
  if (!found) {
    q->answer = "rect none";
    return;
  }
  PlatRect r = GUIWidgetWindowRect(found);
  q->answer = "rect " + std::to_string(r.left + r.width / 2) + " " + std::to_string(r.top + r.height / 2);
}

// Runs one command (on a thread of its own):
//   logon USER PASSWORD TITLE  the dialog ("-" an empty user or password);
//                              says "logon RC USER PLAIN STORED"
//   report TEXT                an error report; says "reported" once closed
//   state, rect NAME           queries, answered on the window thread
//   quit                       closes the main window
void RunCommand(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "logon") {
    std::string user, plain, title;
    in >> user >> plain;
    std::getline(in >> std::ws, title);
    if (user == "-") user.clear();
    if (plain == "-") plain.clear();
    std::vector<char> stored(2 * plain.size() + 3, '\0');
    RVScramble(plain.c_str(), stored.data());
    std::string password = stored.data();
    int rc = UpdLogonDialog(title.c_str(), &user, &password);
    std::vector<char> back(password.size() / 2 + 2, '\0');
    RVUnscrambleCurrent(password.c_str(), back.data());
    Say("logon " + std::to_string(rc) + " " + (user.empty() ? "-" : user) + " " +
        (back[0] ? back.data() : "-") + " " + (password.empty() ? "-" : password));
  } else if (verb == "report") {
    std::string text;
    std::getline(in >> std::ws, text);
    RVReportError("%s", text.c_str());
    Say("reported");
  } else if (verb == "state" || verb == "rect") {
    Query q{line, ""};
    GUIRunOnWindowThread(RunQuery, &q);
    Say(q.answer);
  } else if (verb == "quit") {
    GUIPostAppMessage(g_driver->main, kQuitMessage, 0, 0);
  }
}

// The driver: LAYOUTDIR COMMONDIR COMMANDS OUT. Exits 0 once the main
// window was closed by "quit".
TQ_CHILD_ROLE(logon_driver) {
  if (args.size() != 4) return 64;
  Driver d;
  g_driver = &d;
  d.out_path = args[3];
  RVSetClientKind("WIN64-GUI");
  GUISetWindowOps(PlatWindowFltk());
  GUIInstallMessageBoxes();
  if (GUIInit() != 0) return 3;
  GUISetLayoutDir(args[0].c_str());
  GUISetCommonLayoutDir(args[1].c_str());
  GUILayoutPtr main(GUILoadLayoutText(kDriverLayout, sizeof kDriverLayout - 1, "driver.xml"));
  if (!main) return 4;
  GUIFindWidget(main.get(), "DFNOTE")->user_code = kNoteCode;
  GUIFindWidget(main.get(), "DFPUSH")->user_code = kPushCode;
  GUISetCallback(main.get(), GUI_CB_ACTIVATE, kPushCode, OnPush);
  GUISetCallback(main.get(), GUI_CB_APPMSG, kGUIRootUserCode, OnMessage);
  if (GUIBuildWindow(main.get(), nullptr) != 0) return 5;
  d.main = main.get();
  GUISetMainWindow(main.get());

  std::thread ticker([&] {
    while (!d.quit) {
      GUIPostAppMessage(d.main, kTickMessage, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::vector<std::thread> commands;
  std::thread reader([&] {
    size_t done = 0;
    while (!d.quit) {
      std::ifstream in(args[2]);
      std::string line;
      size_t n = 0;
      while (std::getline(in, line)) {
        if (n++ < done) continue;
        ++done;
        if (line == "quit") d.quit = true;
        commands.emplace_back(RunCommand, line);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  GUIMainLoop(main.get());
  d.quit = true;
  reader.join();
  ticker.join();
  for (std::thread& t : commands) t.join();
  GUISetMainWindow(nullptr);
  main.reset();
  GUIShutdown();
  return 0;
}

// A running driver and what the tests ask of it.
class LogonLive : public testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    if (TqXvfbStart(&reason) < 0) GTEST_SKIP() << "no private X server: " << reason;
    sys_.SetEnv("TQ_GUI_TRACE", sys_.path("gui-trace.txt").c_str());
    sys_.SetEnv("TQ_TEST_TRACE", sys_.path("trace.txt").c_str());
    ToolInstallFontFile(sys_);
    sys_.WriteFile("layouts/.keep", "");
    common_ = std::string(TQ_SOURCE_DIR) + "/dist/xml/common";
    artefacts_ = TQ_X_TEST_ARTIFACT_DIR();
  }

  void TearDown() override {
    for (pid_t p : others_) TqXKillChild(p);
    if (pid_ > 0) {
      Command("quit");
      int code = -1;
      if (TqXWaitChild(pid_, 20000, &code) != 0) TqXKillChild(pid_);
      EXPECT_EQ(code, 0) << "the driver ends with its main window";
    }
  }

  // Starts the driver with `common` as the common layout directory and
  // finds its main window.
  void Start(const std::string& common) {
    sys_.WriteFile("commands.txt", "");
    pid_ = TqSpawnChild("logon_driver", {sys_.path("layouts"), common, sys_.path("commands.txt"), sys_.path("out.txt")});
    ASSERT_GT(pid_, 0);
    main_ = TqXFindWindowTitled("Logon Driver", 20000);
    ASSERT_NE(main_, 0ul);
  }

  // Appends a command for the driver.
  void Command(const std::string& line) {
    std::ofstream out(sys_.path("commands.txt"), std::ios::app);
    out << line << "\n";
  }

  // Waits for the driver's next output line that begins with `prefix`
  // (lines before it are passed over); "" when none came.
  std::string Await(const std::string& prefix, int timeout_ms = 30000) {
    for (int waited = 0; waited <= timeout_ms; waited += 20) {
      std::istringstream lines(sys_.ReadFile("out.txt"));
      std::string line;
      size_t n = 0;
      while (std::getline(lines, line)) {
        if (n++ < seen_) continue;
        seen_ = n;
        if (line.rfind(prefix, 0) == 0) return line;
      }
      ::usleep(20000);
    }
    return "";
  }

  // Asks the driver a query and gives its answer.
  std::string Ask(const std::string& query) {
    Command(query);
    return Await(query.substr(0, 5));
  }

  // Clicks the centre of widget `name` of window `window`.
  void Click(unsigned long window, const std::string& name) {
    std::istringstream r(Ask("rect " + name));
    std::string word, x, y;
    r >> word >> x >> y;
    ASSERT_NE(x, "none") << name;
    ASSERT_EQ(TqXRun("xdotool mousemove --sync --window " + std::to_string(window) + " " + x + " " + y + " click 1"), 0);
  }

  // The lines of the GUI trace.
  std::string GuiTrace() const { return sys_.ReadFile("gui-trace.txt"); }

  // The window that has the X input focus.
  unsigned long Focused() {
    std::string out;
    if (TqXRun("xdotool getwindowfocus", &out) != 0) return 0;
    return std::stoul(out);
  }

  // The window id a WM_TRANSIENT_FOR value names (0 when none).
  static unsigned long TransientFor(unsigned long window) {
    std::string v = TqXProperty(window, "WM_TRANSIENT_FOR");
    size_t at = v.find("0x");
    return at == std::string::npos ? 0 : std::stoul(v.substr(at), nullptr, 16);
  }

  // 1 when the window's WM_HINTS carry the urgency flag (bit 8 of the
  // first word).
  static int Urgent(unsigned long window) {
    std::string out;
    if (TqXRun("xprop -id " + std::to_string(window) + " -f WM_HINTS 32c ' $0' WM_HINTS", &out) != 0) return -1;
    size_t at = out.find(' ');
    if (at == std::string::npos) return -1;
    unsigned long flags = std::stoul(out.substr(at + 1));
    return (flags & 256) ? 1 : 0;
  }

  TempSystem sys_;
  std::string common_;
  std::string artefacts_;
  pid_t pid_ = 0;
  unsigned long main_ = 0;
  size_t seen_ = 0;
  std::vector<pid_t> others_;
};

constexpr char kTitle[] = "Login to: updates.example";

}  // namespace

// The dialog asked for from another thread: filled from its arguments
// (the password unscrambled), typed over, accepted with Return; the main
// window's loop went on meanwhile and the password comes back scrambled.
TEST_F(LogonLive, TypedNameAndPasswordWithReturnGiveZero) {
  Start(common_);
  Command(std::string("logon alice old-secret ") + kTitle);
  unsigned long dialog = TqXFindWindowTitled(kTitle);
  ASSERT_NE(dialog, 0ul);
  EXPECT_EQ(TransientFor(dialog), main_);
  std::string trace = GuiTrace();
  EXPECT_NE(trace.find("title Login to: updates.example"), std::string::npos);
  EXPECT_NE(trace.find("text USERNAME alice\n"), std::string::npos) << trace;
  // The trace shows a hidden field's length, never its text.
  EXPECT_NE(trace.find("text PASSWORD **********\n"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("old-secret"), std::string::npos) << trace;
  ASSERT_EQ(TqXScreenshot(dialog, artefacts_ + "/filled.png"), 0);
  // The window thread keeps running the main window's events.
  std::string before = Ask("state");
  int ticks_before = std::stoi(before.substr(before.find("ticks=") + 6));
  int ticks_after = ticks_before;
  for (int i = 0; i < 100 && ticks_after <= ticks_before; ++i) {
    ::usleep(50000);
    std::string s = Ask("state");
    ticks_after = std::stoi(s.substr(s.find("ticks=") + 6));
  }
  EXPECT_GT(ticks_after, ticks_before);
  // The user name is selected as the dialog opens: typing replaces it.
  ASSERT_EQ(TqXType(dialog, "bob"), 0);
  ASSERT_EQ(TqXKey(dialog, "Tab"), 0);
  ASSERT_EQ(TqXType(dialog, "n3w pass"), 0);
  ASSERT_EQ(TqXScreenshot(dialog, artefacts_ + "/typed.png"), 0);
  ASSERT_EQ(TqXKey(dialog, "Return"), 0);
  std::string result = Await("logon");
  std::istringstream words(result);
  std::string verb, rc, user, plain_first, plain_second, stored;
  words >> verb >> rc >> user >> plain_first >> plain_second >> stored;
  EXPECT_EQ(rc, "0") << result;
  EXPECT_EQ(user, "bob");
  EXPECT_EQ(plain_first + " " + plain_second, "n3w pass") << result;
  // The current form: two key letters, then two digits a byte.
  EXPECT_EQ(stored.size(), 2 + 2 * std::string("n3w pass").size()) << stored;
}

// Cancel, KD_ESCAPE and KD_CANCEL give -1 and leave the name and password
// as they came, whatever was typed.
TEST_F(LogonLive, CancelEscapeAndAltF4GiveMinusOne) {
  Start(common_);
  for (const std::string way : {"click CANCEL", "key Escape", "key alt+F4"}) {
    Command(std::string("logon carol kept ") + kTitle);
    unsigned long dialog = TqXFindWindowTitled(kTitle);
    ASSERT_NE(dialog, 0ul) << way;
    ASSERT_EQ(TqXType(dialog, "zzz"), 0) << way;
    if (way == "click CANCEL") Click(dialog, "CANCEL");
    else ASSERT_EQ(TqXKey(dialog, way.substr(4)), 0) << way;
    std::string result = Await("logon");
    EXPECT_EQ(result.substr(0, std::string("logon -1 carol kept ").size()), "logon -1 carol kept ") << way << ": "
                                                                                                    << result;
  }
}

// While the dialog is open the main window takes no input: a click on its
// button and keys typed into its field do nothing. Once the dialog is
// gone the main window has the focus again and takes clicks.
TEST_F(LogonLive, MainWindowIsInertWhileOpenThenRaised) {
  Start(common_);
  Command(std::string("logon - - ") + kTitle);
  unsigned long dialog = TqXFindWindowTitled(kTitle);
  ASSERT_NE(dialog, 0ul);
  Click(main_, "DFPUSH");
  Click(main_, "DFNOTE");
  ASSERT_EQ(TqXType(main_, "typed"), 0);
  // The dialog covers the middle of the main window: the whole screen.
  ASSERT_EQ(TqXRun("import -window root " + TqXQuote(artefacts_ + "/screen-inert.png")), 0);
  std::string inert = Ask("state");
  EXPECT_NE(inert.find("pushed=0 "), std::string::npos) << inert;
  EXPECT_EQ(inert.substr(inert.find("note=")), "note=") << inert;
  ASSERT_EQ(TqXKey(dialog, "Escape"), 0);
  EXPECT_EQ(Await("logon").substr(0, 9), "logon -1 ");
  unsigned long focused = 0;
  for (int i = 0; i < 250 && focused != main_; ++i) {
    focused = Focused();
    if (focused != main_) ::usleep(20000);
  }
  EXPECT_EQ(focused, main_) << "raised and focused";
  Click(main_, "DFPUSH");
  ASSERT_EQ(TqXScreenshot(main_, artefacts_ + "/main-after.png"), 0);
  std::string after = Ask("state");
  EXPECT_NE(after.find("pushed=1 "), std::string::npos) << after;
}

// A report from another thread while the dialog is open is a box owned by
// the dialog, shown while the dialog's caller still waits; closing it
// leaves the dialog as it was.
TEST_F(LogonLive, ReportWhileTheDialogIsOpenIsOwnedByTheDialog) {
  Start(common_);
  Command(std::string("logon dave pw ") + kTitle);
  unsigned long dialog = TqXFindWindowTitled(kTitle);
  ASSERT_NE(dialog, 0ul);
  Command("report Failed to fetch update script: no route");
  unsigned long box = TqXFindWindowTitled("TQ Error");
  ASSERT_NE(box, 0ul);
  EXPECT_EQ(TransientFor(box), dialog);
  EXPECT_EQ(TransientFor(dialog), main_);
  ASSERT_EQ(TqXScreenshot(box, artefacts_ + "/box-on-dialog.png"), 0);
  TqXGeometry b, d;
  ASSERT_EQ(TqXWindowGeometry(box, &b), 0);
  ASSERT_EQ(TqXWindowGeometry(dialog, &d), 0);
  // Centred on the dialog (as far as the screen allows).
  EXPECT_NEAR(b.x, std::max(0, d.x + d.width / 2 - b.width / 2), 2);
  EXPECT_NEAR(b.y, std::max(0, d.y + d.height / 2 - b.height / 2), 2);
  ASSERT_EQ(TqXKey(box, "Return"), 0);
  EXPECT_EQ(Await("reported"), "reported");
  EXPECT_NE(sys_.ReadFile("trace.txt").find("box TQ Error: Failed to fetch update script: no route"),
            std::string::npos);
  ASSERT_EQ(TqXKey(dialog, "Return"), 0);
  EXPECT_EQ(Await("logon").substr(0, 16), "logon 0 dave pw ");
}

// A report while another X client has the focus sets the urgency hint of
// the main window, which owns the box; the focus coming back to the
// program takes the hint back.
TEST_F(LogonLive, ReportWithoutTheFocusSetsTheUrgencyHint) {
  Start(common_);
  EXPECT_EQ(Urgent(main_), 0);
  pid_t other = TqSpawnProgram("/usr/bin/xmessage", {"-title", "Other Client", "Another program has the focus"});
  ASSERT_GT(other, 0);
  others_.push_back(other);
  unsigned long other_window = TqXFindWindowTitled("Other Client");
  ASSERT_NE(other_window, 0ul);
  ASSERT_EQ(TqXFocus(other_window), 0);
  Command("report Test Complete - View Log For Results");
  unsigned long box = TqXFindWindowTitled("TQ Error");
  ASSERT_NE(box, 0ul);
  EXPECT_EQ(Urgent(main_), 1);
  EXPECT_EQ(TransientFor(box), main_);
  ASSERT_EQ(TqXScreenshot(box, artefacts_ + "/box-unfocused.png"), 0);
  ASSERT_EQ(TqXKey(box, "Return"), 0);
  EXPECT_EQ(Await("reported"), "reported");
  EXPECT_EQ(Urgent(main_), 0) << "taken back once the program had the focus";
  // With the focus in the program a report asks for nothing.
  ASSERT_EQ(TqXFocus(main_), 0);
  Command("report Config File Saved");
  box = TqXFindWindowTitled("TQ Error");
  ASSERT_NE(box, 0ul);
  EXPECT_EQ(Urgent(main_), 0);
  ASSERT_EQ(TqXKey(box, "Return"), 0);
  EXPECT_EQ(Await("reported"), "reported");
}

// Neither the layout directory nor the common one has "logon.xml": the
// reason is a box of its own, and the dialog gives -1.
TEST_F(LogonLive, NoLayoutAnywhereGivesTheMessageAndMinusOne) {
  Start(sys_.path("no-common"));
  Command(std::string("logon erin pw ") + kTitle);
  unsigned long box = TqXFindWindowTitled("TQ Error");
  ASSERT_NE(box, 0ul);
  ASSERT_EQ(TqXScreenshot(box, artefacts_ + "/no-layout.png"), 0);
  ASSERT_EQ(TqXKey(box, "Return"), 0);
  EXPECT_EQ(Await("logon").substr(0, 15), "logon -1 erin p");
  EXPECT_NE(sys_.ReadFile("trace.txt").find("box TQ Error: Cannot Build Logon GUI: Reason: Cannot open file: " +
                                            sys_.path("no-common") + "/logon.xml"),
            std::string::npos)
      << sys_.ReadFile("trace.txt");
}
