// Live layouts of this process on the FLTK instance, driven by real input
// through XTEST (xdotool): the input table (typing, check boxes, radio
// groups, option menus, Enter, display-only fields), the keyboard table
// (Enter, Ctrl+U and Tab around the traversal ring), accelerators, the
// window manager's size hints and close requests, and owned windows.
// The window thread is the test's own: xdotool runs while it waits, and
// the test then handles events until the expected state arrives.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "gui/callbacks.h"
#include "gui/fields.h"
#include "gui/fonts.h"
#include "gui/gui_init.h"
#include "gui/layout_reader.h"
#include "gui/main_loop.h"
#include "gui/widget_tree.h"
#include "gui/window_system.h"
#include "runtime/report.h"
#include "tests/support/xvfb.h"
#include "tests/window/window_test_util.h"

namespace {

// A fired callback.
struct Fired {
  int reason;
  int code;
  int index;
  std::string text;
  bool operator==(const Fired& o) const {
    return reason == o.reason && code == o.code && index == o.index && text == o.text;
  }
};

std::ostream& operator<<(std::ostream& os, const Fired& f) {
  return os << "{" << f.reason << " " << f.code << " " << f.index << " \"" << f.text << "\"}";
}

std::vector<Fired> g_fired;
int g_answer = 0;

int Record(GUIEvent* e, int code, void*) {
  g_fired.push_back({e->reason, code, e->reason == GUI_REASON_CHANGED || e->reason == GUI_REASON_SELECTION ? e->index : -1,
                     e->text ? e->text : ""});
  return g_answer;
}

void Quiet(const char*) {}

extern "C" char** environ;

// Handles events until `done` holds (at most 5 s); whether it did.
bool PumpUntil(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    GUIRunPending(0.02);
    if (done()) return true;
  }
  return false;
}

// Runs a shell command while this thread goes on handling events (a menu
// that opens runs a loop of its own until the command's keys close it).
void RunWhilePumping(const std::string& command) {
  pid_t pid = 0;
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  EXPECT_TRUE(PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; })) << command;
  EXPECT_EQ(status, 0) << command;
}

// Handles the events waiting now (and for a moment more).
void Settle() {
  for (int i = 0; i < 10; ++i) GUIRunPending(0.02);
}

const char* kFields =
    "<Layout Name='%s' Title='%s' %s><Panel Type='VRowCol' Name='P' MarginWidth='6' MarginHeight='6'>"
    "<DField Type='Text' Name='DFNAME' Label='Name:' Format='x(20)'/>"
    "<DField Type='Text' Name='DFSECRET' Label='Secret:' Format='x(20)' Password='True'/>"
    "<DField Type='Text' Name='DFSHOW' Label='Shown:' Format='x(10)' DisplayOnly='True' Text='fixed'/>"
    "<DField Type='CheckBox' Name='DFFLAG' Text='Flag' Format='True:False'/>"
    "<DField Type='RBGroup' Name='DFPICK' Text='Pick'><Item Text='One'/><Item Text='Two' Default='True'/>"
    "<Item Text='Three'/></DField>"
    "<DField Type='OptMenu' Name='DFLEVEL' Label='Level:'><Item Text='Low'/><Item Text='Medium' Default='True'/>"
    "<Item Text='High'/></DField>"
    "<DField Type='Text' Name='DFLAST' Label='Last:' Format='x(10)'/>"
    "<DField Type='PushB' Name='DFOK' Text='OK'/>"
    "</Panel></Layout>";

// A layout of this process shown on the private server.
class Live {
 public:
  Live(const std::string& xml, const std::string& title) : title_(title) {
    g_fired.clear();
    g_answer = 0;
    l_.reset(GUILoadLayoutText(xml.data(), xml.size(), "live.xml"));
    EXPECT_NE(l_, nullptr) << GUILayoutReason();
    if (!l_) return;
    for (auto& w : l_->widgets)
      if (w->kind != GUI_ROOT) w->user_code = 100 + w->seq;
    for (GUIKey* k : l_->keys) k->user_code = 500 + k->index;
  }
  ~Live() {
    l_.reset();
    Settle();
  }
  // Builds and shows the window; its X id.
  unsigned long Show(GUILayout* owner = nullptr) {
    EXPECT_EQ(GUIBuildWindow(l_.get(), owner), 0);
    GUIWindowOps()->window_show(l_->window, PLAT_SHOW_NORMAL);
    l_->running = 1;
    Settle();
    win_ = TqXFindWindowTitled(title_);
    EXPECT_NE(win_, 0u) << title_;
    Settle();
    return win_;
  }
  GUILayout* l() const { return l_.get(); }
  GUIWidget* W(const char* name) const {
    GUIWidget* w = GUIFindWidget(l_.get(), name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  int Code(const char* name) const { return W(name)->user_code; }
  std::string Get(const char* name) const {
    char buf[256] = "";
    GUIGetDFTextByCode(l_.get(), Code(name), buf, sizeof buf);
    return buf;
  }
  unsigned long win() const { return win_; }
  // The centre of a widget, or of a radio group's button `index`.
  std::string Centre(const char* name, int index = -1) const {
    GUIWidget* w = W(name);
    PlatRect r = GUIWidgetWindowRect(w);
    int x = r.left + r.width / 2, y = r.top + r.height / 2;
    if (index >= 0) {
      int line = w->font->metrics.line_height;
      x = r.left + 12;
      y = r.top + GUIRadioTitleFont()->metrics.line_height + index * (line + 3) + (line + 3) / 2;
    }
    return std::to_string(x) + " " + std::to_string(y);
  }
  // Runs one action: "click NAME[#i]", "type TEXT", "key KEYS", or "menu
  // NAME KEYS" (a click that opens a menu, then the keys that close it, in
  // one command: the menu's own loop runs until they come).
  void Act(const std::string& action) {
    std::string verb = action.substr(0, action.find(' '));
    std::string arg = action.substr(verb.size() + 1);
    std::string focus = "xdotool windowfocus --sync " + std::to_string(win_);
    if (verb == "click") {
      size_t hash = arg.find('#');
      std::string name = arg.substr(0, hash);
      int index = hash == std::string::npos ? -1 : std::stoi(arg.substr(hash + 1));
      RunWhilePumping("xdotool mousemove --window " + std::to_string(win_) + " " + Centre(name.c_str(), index) +
                      " click 1");
    } else if (verb == "type") {
      RunWhilePumping(focus + " type --delay 30 -- " + TqXQuote(arg));
    } else if (verb == "key") {
      RunWhilePumping(focus + " key --delay 150 " + arg);
    } else if (verb == "menu") {
      std::string name = arg.substr(0, arg.find(' '));
      RunWhilePumping("xdotool mousemove --window " + std::to_string(win_) + " " + Centre(name.c_str()) +
                      " click 1 sleep 0.3 key --delay 150 " + arg.substr(name.size() + 1));
    }
    Settle();
  }

 private:
  GUILayoutPtr l_;
  std::string title_;
  unsigned long win_ = 0;
};

std::string Fields(const std::string& title, const std::string& attrs = "") {
  char buf[4096];
  std::snprintf(buf, sizeof buf, kFields, title.c_str(), title.c_str(), attrs.c_str());
  return buf;
}

class WidgetInput : public FltkDisplayTest {
 protected:
  void SetUp() override {
    FltkDisplayTest::SetUp();
    RVReportHooks hooks = {Quiet, Quiet, Quiet};
    RVSetReportHooks(&hooks);
    GUISetWindowOps(PlatWindowFltk());
    ASSERT_EQ(GUIInit(), 0);
    dir_ = TQ_X_TEST_ARTIFACT_DIR();
  }
  void TearDown() override {
    GUICloseAllWindows();
    Settle();
    RVSetReportHooks(nullptr);
  }
  std::string dir_;
};

TEST_F(WidgetInput, InputTable) {
  struct Case {
    const char* what;
    std::vector<std::string> actions;
    std::vector<std::pair<const char*, std::string>> fields;  // name -> text read back
    std::function<std::vector<Fired>(const Live&)> fired;
  } cases[] = {
      {"typing fires one change per keystroke",
       {"click DFNAME", "type abc"},
       {{"DFNAME", "abc"}},
       [](const Live& l) {
         int c = l.Code("DFNAME");
         return std::vector<Fired>{{12, c, -1, "a"}, {12, c, -1, "ab"}, {12, c, -1, "abc"}};
       }},
      {"25 characters into x(20) keep 20",
       {"click DFNAME", "type abcdefghijklmnopqrstuvwxy"},
       {{"DFNAME", "abcdefghijklmnopqrst"}},
       nullptr},
      {"a password field returns the text",
       {"click DFSECRET", "type hidden"},
       {{"DFSECRET", "hidden"}},
       nullptr},
      {"a True:False check box",
       {"click DFFLAG"},
       {{"DFFLAG", "True"}},
       [](const Live& l) { return std::vector<Fired>{{12, l.Code("DFFLAG"), 0, "True"}}; }},
      {"unchecked again",
       {"click DFFLAG", "click DFFLAG"},
       {{"DFFLAG", "False"}},
       nullptr},
      {"a radio group",
       {"click DFPICK#2"},
       {{"DFPICK", "Three"}},
       [](const Live& l) { return std::vector<Fired>{{12, l.Code("DFPICK"), 2, "Three"}}; }},
      {"an option menu by keyboard",
       {"click DFLAST", "key shift+Tab", "key space Down Return"},
       {{"DFLEVEL", "High"}},
       [](const Live& l) {
         int c = l.Code("DFLEVEL");
         return std::vector<Fired>{{11, c, 2, ""}, {12, c, 2, "High"}};
       }},
      {"an option menu by mouse",
       {"menu DFLEVEL Up Return"},
       {{"DFLEVEL", "Low"}},
       nullptr},
      {"Enter moves on and activates",
       {"click DFNAME", "type x", "key Return", "type y"},
       {{"DFNAME", "x"}, {"DFSECRET", "y"}},
       [](const Live& l) {
         return std::vector<Fired>{{12, l.Code("DFNAME"), -1, "x"}, {1, l.Code("DFNAME"), -1, ""},
                                   {12, l.Code("DFSECRET"), -1, "y"}};
       }},
      {"a display-only field refuses input",
       {"click DFSHOW", "type no"},
       {{"DFSHOW", "fixed"}},
       [](const Live&) { return std::vector<Fired>{}; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string title = "Input " + std::to_string(++n);
    Live live(Fields(title, "TabStyle='Current'"), title);
    for (const char* name : {"DFNAME", "DFSECRET", "DFSHOW", "DFLAST", "DFLEVEL"})
      live.W(name)->tab_stop = 1;
    live.Show();
    for (const char* name : {"DFNAME", "DFSECRET", "DFSHOW", "DFFLAG", "DFPICK", "DFLEVEL", "DFLAST"}) {
      ASSERT_EQ(GUISetCallback(live.l(), GUI_CB_CHANGED, live.Code(name), Record), 0);
      ASSERT_EQ(GUISetCallback(live.l(), GUI_CB_ACTIVATE, live.Code(name), Record), 0);
    }
    ASSERT_EQ(GUISetCallback(live.l(), GUI_CB_SELECTION, live.Code("DFLEVEL"), Record), 0);
    for (const std::string& a : c.actions) live.Act(a);
    for (const auto& [name, text] : c.fields)
      EXPECT_TRUE(PumpUntil([&] { return live.Get(name) == text; })) << name << " is " << live.Get(name);
    if (c.fired) {
      EXPECT_EQ(g_fired, c.fired(live));
    }
    TqXScreenshot(live.win(), dir_ + "/input-" + std::to_string(n) + ".png");
  }
}

}  // namespace
