// The tool's message boxes on the headless window system, which shows no
// box: every report still sounds the bell, reaches the box with its caption,
// icon and cut, and then goes to the console.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gui/gui_init.h"
#include "gui/layout_reader.h"
#include "gui/main_loop.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/widget_tree.h"
#include "gui/window_system.h"
#include "platform/system.h"
#include "tests/gui/gui_test_util.h"
#include "platform/window.h"
#include "runtime/print.h"
#include "runtime/report.h"

namespace {

class MessageBoxes : public testing::Test {
 protected:
  void SetUp() override {
    GUISetWindowOps(PlatWindowHeadless());
    GUIInstallMessageBoxes();
    RVSetClientKind("WIN64-GUI");
  }
  void TearDown() override {
    RVSetReportHooks(nullptr);
    RVSetMessageBoxHook(nullptr);
    RVSetClientKind(nullptr);
  }
};

}  // namespace

TEST_F(MessageBoxes, ReportsAreToolBoxesThenConsole) {
  struct Case {
    void (*report)(const char*, ...);
    const char* caption;
    PlatBoxIcon icon;
    bool to_stderr;
  };
  const Case cases[] = {
      {RVReportError, "TQ Error", PLAT_BOX_ICON_ERROR, true},
      {RVReportInfo, "TQ Info", PLAT_BOX_ICON_INFO, false},
      {RVReportWarning, "TQ Info", PLAT_BOX_ICON_WARNING, true},
  };
  for (const Case& c : cases) {
    int boxes = PlatHeadlessLastBox()->count;
    int bells = PlatHeadlessBellCount();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    c.report("Activated: %d", 7);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(PlatHeadlessLastBox()->count, boxes + 1) << c.caption;
    EXPECT_STREQ(PlatHeadlessLastBox()->caption, c.caption);
    EXPECT_STREQ(PlatHeadlessLastBox()->text, "Activated: 7");
    EXPECT_EQ(PlatHeadlessLastBox()->icon, c.icon);
    EXPECT_EQ(PlatHeadlessBellCount(), bells + 1) << c.caption;
    EXPECT_EQ(c.to_stderr ? err : out, "Activated: 7\n") << c.caption;
    EXPECT_EQ(c.to_stderr ? out : err, "") << c.caption;
  }
}

TEST_F(MessageBoxes, ToolBoxTextIsCutAt4095AndEmptyShowsNothing) {
  std::string long_text(5000, 'x');
  testing::internal::CaptureStderr();
  RVReportError("%s", long_text.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(PlatHeadlessLastBox()->text), std::string(4095, 'x'));
  EXPECT_EQ(err, std::string(4095, 'x') + "\n");

  int boxes = PlatHeadlessLastBox()->count;
  int bells = PlatHeadlessBellCount();
  testing::internal::CaptureStderr();
  RVReportError("%s", "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(PlatHeadlessLastBox()->count, boxes);
  EXPECT_EQ(PlatHeadlessBellCount(), bells);
}

// The runtime's own output in a windowed program: "Info" and "Error" boxes
// with the warning icon, 1,023 bytes, one trailing line feed dropped, the
// bell for errors only; a box that cannot be shown goes to the console.
TEST_F(MessageBoxes, PrintedTextsAreInfoAndErrorBoxes) {
  int bells = PlatHeadlessBellCount();
  testing::internal::CaptureStdout();
  RVPrintInfo("%s - %s\n", "tqupdcnf", "usage");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tqupdcnf - usage\n");
  EXPECT_STREQ(PlatHeadlessLastBox()->caption, "Info");
  EXPECT_STREQ(PlatHeadlessLastBox()->text, "tqupdcnf - usage");
  EXPECT_EQ(PlatHeadlessLastBox()->icon, PLAT_BOX_ICON_WARNING);
  EXPECT_EQ(PlatHeadlessBellCount(), bells);

  std::string long_text(3000, 'e');
  testing::internal::CaptureStderr();
  RVPrintError("%s", long_text.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(1023, 'e') + "\n");
  EXPECT_STREQ(PlatHeadlessLastBox()->caption, "Error");
  EXPECT_EQ(std::string(PlatHeadlessLastBox()->text), std::string(1023, 'e'));
  EXPECT_EQ(PlatHeadlessBellCount(), bells + 1);

  // Outside a windowed program nothing reaches a box.
  RVSetClientKind("WIN64");
  int boxes = PlatHeadlessLastBox()->count;
  testing::internal::CaptureStdout();
  RVPrintInfo("plain");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "plain\n");
  EXPECT_EQ(PlatHeadlessLastBox()->count, boxes);
}

namespace {

// Tool boxes among live windows on the headless instance: the windows are
// coded layouts of one text field; the main window is registered as a
// client registers it.
class BoxOwners : public testing::Test {
 protected:
  void SetUp() override {
    GUIInstallMessageBoxes();
    RVSetClientKind("WIN64-GUI");
    PlatHeadlessSetAppFocus(1);
  }
  void TearDown() override {
    GUISetMainWindow(nullptr);
    GUICloseAllWindows();
    PlatHeadlessSetAppFocus(1);
    RVSetReportHooks(nullptr);
    RVSetMessageBoxHook(nullptr);
    RVSetClientKind(nullptr);
  }

  // A layout built as a window owned by `owner` (null: none).
  GUILayout* Open(const char* title, GUILayout* owner) {
    std::string xml = std::string("<Layout Name=\"w\" Title=\"") + title +
                      "\"><Panel Type=\"VRowCol\" Name=\"P\"><DField Type=\"Text\" Name=\"T\"/></Panel></Layout>";
    layouts_.emplace_back(GUILoadLayoutText(xml.data(), xml.size(), "box-owner.xml"));
    GUILayout* l = layouts_.back().get();
    EXPECT_NE(l, nullptr) << GUILayoutReason();
    EXPECT_EQ(GUIBuildWindow(l, owner), 0) << title;
    return l;
  }

  // Reports an error and gives the owner the box was shown with
  // (console output swallowed).
  PlatWindow* ReportOwner() {
    testing::internal::CaptureStderr();
    RVReportError("%s", "Failed to fetch update script: x");
    testing::internal::GetCapturedStderr();
    return PlatHeadlessLastBox()->owner;
  }

  GuiSystem sys_;
  std::vector<GUILayoutPtr> layouts_;
};

}  // namespace

// The owner follows the window list: the first open window owned by the
// main window, else the main window, else none.
TEST_F(BoxOwners, FirstOpenWindowOwnedByTheMainWindowElseTheMainWindow) {
  GUILayout* before = Open("Before", nullptr);
  EXPECT_EQ(ReportOwner(), nullptr) << "no main window registered";
  GUILayout* main = Open("Main", nullptr);
  GUISetMainWindow(main);
  EXPECT_EQ(GUIMainWindow(), main);
  EXPECT_EQ(ReportOwner(), main->window);
  GUILayout* a = Open("A", main);
  EXPECT_EQ(ReportOwner(), a->window);
  GUILayout* nested = Open("Nested", a);
  EXPECT_EQ(ReportOwner(), a->window) << "owned by A, not by the main window";
  GUILayout* b = Open("B", main);
  EXPECT_EQ(ReportOwner(), a->window) << "A was opened first";
  GUICloseWindow(nested);
  GUICloseWindow(a);
  EXPECT_EQ(ReportOwner(), b->window);
  GUICloseWindow(b);
  EXPECT_EQ(ReportOwner(), main->window);
  GUICloseWindow(main);
  EXPECT_EQ(GUIMainWindow(), nullptr) << "closed";
  EXPECT_EQ(ReportOwner(), nullptr);
  EXPECT_NE(before->window, nullptr);
}

// A tool box asks for attention on the main window only when no window of
// the program has the focus; the print boxes never do. Taking the focus
// back takes the attention back.
TEST_F(BoxOwners, MainWindowAsksForAttentionOnlyWithoutTheFocus) {
  GUILayout* main = Open("Main", nullptr);
  const PlatHeadlessWindow* state = PlatHeadlessWindowState(main->window);
  PlatHeadlessSetAppFocus(0);
  ReportOwner();
  EXPECT_EQ(state->flashes, 0) << "not registered: no main window";
  GUISetMainWindow(main);
  PlatHeadlessSetAppFocus(1);
  ReportOwner();
  EXPECT_EQ(state->flashes, 0) << "the program has the focus";
  PlatHeadlessSetAppFocus(0);
  ReportOwner();
  EXPECT_EQ(state->flashes, 1);
  EXPECT_EQ(state->urgent, 1);
  testing::internal::CaptureStderr();
  RVPrintError("%s", "mutex error");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(state->flashes, 1) << "print boxes have no owner and ask for nothing";
  EXPECT_EQ(PlatHeadlessLastBox()->owner, nullptr);
  PlatHeadlessSetAppFocus(1);
  EXPECT_EQ(state->urgent, 0);
}

// A report made on another thread is shown by the window thread while the
// reporting thread waits for it.
TEST_F(BoxOwners, ReportOfAnotherThreadIsShownOnTheWindowThread) {
  testing::internal::CaptureStderr();  // no font files here
  ASSERT_EQ(GUIInit(), 0);
  GUILayout* main = Open("Main", nullptr);
  GUISetMainWindow(main);
  int boxes = PlatHeadlessLastBox()->count;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    RVReportError("Cannot Build Logon GUI: Reason: %s", "none");
    returned = true;
  });
  for (int i = 0; i < 2000 && !returned; ++i) GUIRunPending(0.01);
  worker.join();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(PlatHeadlessLastBox()->count, boxes + 1);
  EXPECT_EQ(PlatHeadlessLastBox()->thread, PlatThreadId());
  EXPECT_EQ(PlatHeadlessLastBox()->owner, main->window);
  EXPECT_STREQ(PlatHeadlessLastBox()->text, "Cannot Build Logon GUI: Reason: none");
  GUIShutdown();
}
