// The logon dialog on the headless window system: the dialog runs on a
// second thread as during a test connection, while this thread is the
// window thread and acts as the user (typing, clicking, keys) between
// rounds of its loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "crypto/scramble.h"
#include "gui/callbacks.h"
#include "gui/fields.h"
#include "gui/fonts.h"
#include "gui/gui_init.h"
#include "gui/layout_reader.h"
#include "gui/main_loop.h"
#include "gui/main_window.h"
#include "gui/widget_tree.h"
#include "gui/window_system.h"
#include "platform/window.h"
#include "tests/support/report_capture.h"
#include "tests/support/temp_system.h"
#include "tool/logon_dialog.h"

namespace {

// The current (scrambled) form of a plain password.
std::string Stored(const std::string& plain) {
  std::vector<char> out(2 * plain.size() + 3, '\0');
  RVScramble(plain.c_str(), out.data());
  return out.data();
}

// The plain text of a current form ("?" when it is not one).
std::string Plain(const std::string& stored) {
  std::vector<char> out(stored.size() / 2 + 2, '\0');
  if (RVUnscrambleCurrent(stored.c_str(), out.data()) != 0) return "?";
  return out.data();
}

// A dialog layout with a marker label, so the tests see which file was used.
std::string LogonXml(const std::string& marker, const std::string& user_name = "USERNAME",
                     const std::string& user_format = "x(127)") {
  return "<Layout Name=\"logon\" Title=\"Login\" Dialog=\"True\">"
         "<KeyTable><KeyDef Name=\"KD_ACCEPT\" Key=\"^M\"/><KeyDef Name=\"KD_CANCEL\" Key=\"F4\" Alt=\"True\"/>"
         "<KeyDef Name=\"KD_ESCAPE\" Key=\"ESCAPE\"/></KeyTable>"
         "<Panel Type=\"VRowCol\" Name=\"P\">"
         "<DField Type=\"Label\" Name=\"MARKER\" Text=\"" + marker + "\"/>"
         "<DField Type=\"Text\" Name=\"" + user_name + "\" Format=\"" + user_format + "\" FirstInput=\"True\"/>"
         "<DField Type=\"Text\" Name=\"PASSWORD\" Password=\"True\" Format=\"x(127)\"/>"
         "<DField Type=\"PushB\" Name=\"OK\" Text=\"OK\"/><DField Type=\"PushB\" Name=\"CANCEL\" Text=\"Cancel\"/>"
         "</Panel></Layout>";
}

constexpr char kMainXml[] =
    "<Layout Name=\"main\" Title=\"Main\"><Panel Type=\"VRowCol\" Name=\"P\">"
    "<DField Type=\"Text\" Name=\"DFSERVER\"/></Panel></Layout>";

class LogonDialog : public testing::Test {
 protected:
  void SetUp() override {
    GUIFreeFonts();
    GUISetWindowOps(PlatWindowHeadless());
    PlatHeadlessSetScreen(1280, 1024, 96);
    testing::internal::CaptureStderr();  // no font files here: reported
    ASSERT_EQ(GUIInit(), 0);
    testing::internal::GetCapturedStderr();
    reports_.Take();
    sys_.WriteFile("layouts/.keep", "");
    sys_.WriteFile("common/.keep", "");
    GUISetLayoutDir(sys_.path("layouts").c_str());
    GUISetCommonLayoutDir(sys_.path("common").c_str());
    main_.reset(GUILoadLayoutText(kMainXml, sizeof kMainXml - 1, "main.xml"));
    ASSERT_NE(main_, nullptr);
    ASSERT_EQ(GUIBuildWindow(main_.get(), nullptr), 0);
    GUISetMainWindow(main_.get());
  }
  void TearDown() override {
    GUISetMainWindow(nullptr);
    main_.reset();
    GUIShutdown();
    GUISetLayoutDir(nullptr);
    GUISetCommonLayoutDir(nullptr);
    GUIFreeFonts();
  }

  // The open dialog (the open layout other than the main one), or null.
  static GUILayout* Dialog() {
    for (GUILayout* l = GUIOpenLayouts(); l; l = l->next_layout)
      if (l->name == "logon") return l;
    return nullptr;
  }

  // The control of a widget of the dialog.
  static PlatControl* C(const char* name) {
    GUIWidget* w = GUIFindWidget(Dialog(), name);
    return w ? w->control : nullptr;
  }
  static std::string Shown(const char* name) {
    const PlatHeadlessControl* s = PlatHeadlessControlState(C(name));
    return s ? s->text : "<none>";
  }

  // Runs `call` (which opens the dialog) on a second thread; once the
  // dialog is open, `act` runs here (the window thread: a third thread
  // keeps handing the dialog's loop a call that acts once it runs), then
  // the loop goes on until `call` returns. Gives its result.
  template <typename Call, typename Act>
  int RunWith(Call call, Act act) {
    std::atomic<bool> done{false}, stop{false};
    int rc = 99;
    Pending pending;
    pending.act = act;
    std::thread caller([&] {
      rc = call();
      done = true;
    });
    std::thread poster([&] {
      while (!stop) {
        ++pending.posted;
        GUIWindowOps()->post_call(TryAct, &pending);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    for (int i = 0; i < 3000 && !done; ++i) GUIRunPending(0.01);
    caller.join();
    stop = true;
    poster.join();
    for (int i = 0; i < 3000 && pending.ran < pending.posted; ++i) GUIRunPending(0.01);
    return rc;
  }

  // An action waiting for the dialog's loop.
  struct Pending {
    std::function<void()> act;
    bool acted = false;
    std::atomic<int> posted{0};
    std::atomic<int> ran{0};
  };

  // Runs the action once, when the dialog's loop runs.
  static void TryAct(void* p) {
    Pending* pending = static_cast<Pending*>(p);
    if (!pending->acted && Dialog() && Dialog()->running) {
      pending->acted = true;
      pending->act();
    }
    ++pending->ran;
  }

  // UpdLogonDialog through RunWith; `user` and `stored` are what came back.
  template <typename Act>
  int Run(const char* title, std::string* user, std::string* stored, Act act) {
    return RunWith([&] { return UpdLogonDialog(title, user, stored); }, act);
  }

  TempSystem sys_;
  GUILayoutPtr main_;
  ReportCapture reports_;
};

}  // namespace

// Accept and cancel by every way the table gives them: accept gives 0 with
// what the fields hold (the password scrambled), cancel gives -1 and leaves
// both as they came.
TEST_F(LogonDialog, AcceptAndCancelWays) {
  sys_.WriteFile("layouts/logon.xml", LogonXml("own"));
  struct Case {
    const char* way;
    int rc;
  };
  const Case cases[] = {
      {"click OK", 0}, {"key Enter", 0}, {"click CANCEL", -1}, {"key Escape", -1}, {"key Alt+F4", -1}, {"close", -1},
  };
  for (const Case& c : cases) {
    std::string user = "alice", stored = Stored("old");
    int rc = Run("Login to: srv", &user, &stored, [&] {
      PlatHeadlessType(C("USERNAME"), "2");
      PlatHeadlessType(C("PASSWORD"), "x");
      std::string way = c.way;
      PlatWindow* w = Dialog()->window;
      if (way == "click OK") PlatHeadlessClick(C("OK"), -1);
      else if (way == "click CANCEL") PlatHeadlessClick(C("CANCEL"), -1);
      else if (way == "key Enter") PlatHeadlessKey(w, PLAT_KEY_ENTER, 0);
      else if (way == "key Escape") PlatHeadlessKey(w, PLAT_KEY_ESCAPE, 0);
      else if (way == "key Alt+F4") PlatHeadlessKey(w, PLAT_KEY_F1 + 3, PLAT_MOD_ALT);
      else PlatHeadlessCloseRequest(w);
    });
    EXPECT_EQ(rc, c.rc) << c.way;
    EXPECT_EQ(Dialog(), nullptr) << c.way << ": closed";
    if (c.rc == 0) {
      EXPECT_EQ(user, "alice2") << c.way;
      EXPECT_EQ(Plain(stored), "oldx") << c.way;
      EXPECT_EQ(stored.size(), 2 + 2 * std::string("oldx").size()) << c.way;
    } else {
      EXPECT_EQ(user, "alice") << c.way;
      EXPECT_EQ(Plain(stored), "old") << c.way;
    }
  }
  EXPECT_EQ(reports_.errors, std::vector<std::string>{});
}

// The dialog's window: the title as given, the fields filled (the password
// unscrambled, empty when it is not in the current form), the main window
// its owner and inert while it is open, then enabled and raised.
TEST_F(LogonDialog, FilledOwnedAndTheMainWindowInertMeanwhile) {
  sys_.WriteFile("layouts/logon.xml", LogonXml("own"));
  const PlatHeadlessWindow* main_state = PlatHeadlessWindowState(main_->window);
  int raises = main_state->raises;
  struct Case {
    std::string stored;
    std::string shown;
  };
  const Case cases[] = {{Stored("s3cret"), "s3cret"}, {Stored(""), ""}, {"ABc", ""}, {"A", ""}, {"", ""}};
  for (const Case& c : cases) {
    std::string user = "bob", stored = c.stored;
    int enabled_meanwhile = -1;
    int rc = Run("Login to: updates", &user, &stored, [&] {
      EXPECT_EQ(PlatHeadlessWindowState(Dialog()->window)->title, "Login to: updates");
      EXPECT_EQ(Dialog()->owner, main_.get());
      EXPECT_EQ(Shown("USERNAME"), "bob");
      EXPECT_EQ(Shown("PASSWORD"), c.shown) << c.stored;
      enabled_meanwhile = main_state->enabled;
      PlatHeadlessKey(Dialog()->window, PLAT_KEY_ESCAPE, 0);
    });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(enabled_meanwhile, 0);
    EXPECT_EQ(main_state->enabled, 1);
    EXPECT_EQ(main_state->raises, ++raises);
    EXPECT_EQ(stored, c.stored) << "left as it came";
  }
}

// Where "logon.xml" comes from: the layout directory first, else the
// common directory (also when the first one does not load), else the
// reader's reason is reported and the dialog gives -1.
TEST_F(LogonDialog, LayoutFromTheLayoutDirectoryElseTheCommonOne) {
  struct Case {
    const char* own;     // the layout directory's file (null: none)
    const char* common;  // the common directory's
    const char* used;    // the marker shown, null: none loaded
  };
  const Case cases[] = {
      {"own", "common", "own"},
      {nullptr, "common", "common"},
      {"<Layout", "common", "common"},
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::remove(sys_.path("layouts/logon.xml").c_str());
    std::remove(sys_.path("common/logon.xml").c_str());
    if (c.own) sys_.WriteFile("layouts/logon.xml", std::string(c.own) == "<Layout" ? c.own : LogonXml(c.own));
    if (c.common) sys_.WriteFile("common/logon.xml", LogonXml(c.common));
    reports_.Take();
    std::string user = "u", stored = Stored("p"), marker = "<none>";
    int rc = Run("Login to: x", &user, &stored, [&] {
      marker = Shown("MARKER");
      PlatHeadlessKey(Dialog()->window, PLAT_KEY_ENTER, 0);
    });
    if (c.used) {
      EXPECT_EQ(rc, 0) << c.used;
      EXPECT_EQ(marker, c.used);
      EXPECT_TRUE(reports_.errors.empty()) << reports_.errors[0];
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(reports_.Take(), std::vector<std::string>{"Cannot Build Logon GUI: Reason: Cannot open file: " +
                                                          sys_.path("common") + "/logon.xml"});
      EXPECT_EQ(PlatHeadlessWindowCount(), 1) << "no dialog window was made";
    }
  }
}

// Names compare exactly: a "UserName" is not USERNAME, so it is neither
// filled nor read. The user name read back keeps 127 bytes.
TEST_F(LogonDialog, NamesExactAndTheUserNameCut) {
  sys_.WriteFile("layouts/logon.xml", LogonXml("own", "UserName"));
  std::string user = "carol", stored = Stored("pw");
  std::string shown;
  int rc = Run("t", &user, &stored, [&] {
    shown = Shown("UserName");
    PlatHeadlessKey(Dialog()->window, PLAT_KEY_ENTER, 0);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(shown, "");
  EXPECT_EQ(user, "");
  EXPECT_EQ(Plain(stored), "pw");

  sys_.WriteFile("layouts/logon.xml", LogonXml("own", "USERNAME", "x(300)"));
  user = std::string(200, 'n');
  rc = Run("t", &user, &stored, [&] { PlatHeadlessKey(Dialog()->window, PLAT_KEY_ENTER, 0); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(user, std::string(127, 'n'));
}

// The login's hook: the password in and out in plain text.
TEST_F(LogonDialog, HookTakesAndGivesPlainPasswords) {
  sys_.WriteFile("common/logon.xml", LogonXml("common"));
  std::string user = "dave", password = "plain pw";
  std::string shown;
  int rc = RunWith([&] { return ToolLogonDialogHook(nullptr, "Login to: hook", &user, &password); },
                   [&] {
                     shown = Shown("PASSWORD");
                     PlatHeadlessType(C("PASSWORD"), "!");
                     PlatHeadlessClick(C("OK"), -1);
                   });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(shown, "plain pw");
  EXPECT_EQ(user, "dave");
  EXPECT_EQ(password, "plain pw!");
}
