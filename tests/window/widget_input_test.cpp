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

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

#include "gui/callbacks.h"
#include "gui/fields.h"
#include "gui/fonts.h"
#include "gui/gui_init.h"
#include "gui/layout_reader.h"
#include "gui/main_loop.h"
#include "gui/menus.h"
#include "gui/modeless.h"
#include "gui/widget_tree.h"
#include "gui/window_system.h"
#include "runtime/report.h"
#include "tests/gui/coded_layout.h"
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
class Live : public CodedLayout {
 public:
  Live(const std::string& xml, const std::string& title) : CodedLayout(xml), title_(title) {
    g_fired.clear();
    g_answer = 0;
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
  unsigned long win() const { return win_; }
  // The centre of a widget, or of a radio group's button `index`.
  std::string Centre(const char* name, int index = -1) const {
    GUIWidget* w = W(name);
    PlatRect r = GUIWidgetWindowRect(w);
    int x = r.left + r.width / 2, y = l_->menu_height + r.top + r.height / 2;
    if (index >= 0) {
      int line = w->font->metrics.line_height;
      x = r.left + 12;
      y = l_->menu_height + r.top + GUIRadioTitleFont()->metrics.line_height + index * (line + 3) + (line + 3) / 2;
    }
    return std::to_string(x) + " " + std::to_string(y);
  }
  // Runs one action: "click NAME[#i]", "first NAME" (a click on the first
  // line of a list or tree), "right NAME" (a right click at its centre),
  // "type TEXT", "key KEYS", or "menu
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
    } else if (verb == "first") {
      // Near the top of a list's rows or a tree: its first line.
      GUIWidget* w = W(arg.c_str());
      for (GUIWidget* c = w->child; c; c = c->next)
        if (c->kind == GUI_LISTDET) w = c;
      PlatRect r = GUIWidgetWindowRect(w);
      RunWhilePumping("xdotool mousemove --window " + std::to_string(win_) + " " +
                      std::to_string(r.left + r.width / 2) + " " + std::to_string(l_->menu_height + r.top + 8) +
                      " click 1");
    } else if (verb == "right") {
      RunWhilePumping("xdotool mousemove --window " + std::to_string(win_) + " " + Centre(arg.c_str()) + " click 3");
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

// A layout titled `title` whose root panel of type `panel` (with the usual
// margins) holds `body`.
std::string InPanel(const std::string& title, const char* panel, const std::string& body) {
  return "<Layout Name='w' Title='" + title + "'><Panel Type='" + panel +
         "' Name='P' MarginWidth='6' MarginHeight='6'>" + body + "</Panel></Layout>";
}

TEST_F(WidgetInput, DisplayOnlyChoicesRefuseMouseAndKeyboard) {
  struct Case {
    const char* what;
    const char* field;  // focused first
    std::vector<std::string> actions;
  } cases[] = {
      {"a check box clicked", "DFNAME", {"click DFFLAG"}},
      {"a check box by the space bar", "DFFLAG", {"key space"}},
      {"a radio button clicked", "DFNAME", {"click DFPICK#0"}},
      {"a radio group by the keyboard", "DFPICK", {"key Up space"}},
      {"an option menu clicked", "DFNAME", {"click DFLEVEL", "key Down Return"}},
      {"an option menu by the keyboard", "DFLEVEL", {"key space Down Return"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string title = "Shown " + std::to_string(++n);
    Live live(InPanel(title, "VRowCol",
                      "<DField Type='Text' Name='DFNAME' Format='x(10)'/>"
                      "<DField Type='CheckBox' Name='DFFLAG' Text='Flag' Format='True:False' DisplayOnly='True'/>"
                      "<DField Type='RBGroup' Name='DFPICK' Text='Pick' DisplayOnly='True'><Item Text='One'/>"
                      "<Item Text='Two' Default='True'/></DField>"
                      "<DField Type='OptMenu' Name='DFLEVEL' DisplayOnly='True'><Item Text='Low' Default='True'/>"
                      "<Item Text='High'/></DField>"),
              title);
    live.Show();
    for (const char* name : {"DFFLAG", "DFPICK", "DFLEVEL"}) {
      ASSERT_EQ(GUISetCallback(live.l(), GUI_CB_CHANGED, live.Code(name), Record), 0);
      ASSERT_EQ(GUISetCallback(live.l(), GUI_CB_SELECTION, live.Code(name), Record), 0);
    }
    ASSERT_EQ(GUISetFocus(live.l(), kGUIFocusWidget, live.Code(c.field)), 0);
    Settle();
    for (const std::string& a : c.actions) live.Act(a);
    Settle();
    EXPECT_EQ(g_fired, std::vector<Fired>{});
    EXPECT_EQ(live.Get("DFFLAG"), "False");
    EXPECT_EQ(live.Get("DFPICK"), "Two");
    EXPECT_EQ(live.Get("DFLEVEL"), "Low");
    TqXScreenshot(live.win(), dir_ + "/display-only-" + std::to_string(n) + ".png");
    // The program still sets them.
    EXPECT_EQ(GUISetDFTextByCode(live.l(), live.Code("DFFLAG"), "True"), 0);
    EXPECT_EQ(GUISetDFTextByCode(live.l(), live.Code("DFPICK"), "One"), 0);
    EXPECT_EQ(GUISetDFTextByCode(live.l(), live.Code("DFLEVEL"), "High"), 0);
    EXPECT_EQ(live.Get("DFFLAG"), "True");
    EXPECT_EQ(live.Get("DFPICK"), "One");
    EXPECT_EQ(live.Get("DFLEVEL"), "High");
  }
}

TEST_F(WidgetInput, SelectingRowsAndTreeItemsByMouseAndKeyboard) {
  struct Case {
    const char* name;  // the list or tree
    const char* keys;  // to the next row: a tree moves its focus box, then selects
    std::vector<int> indices; // the selection callbacks' indices
  } cases[] = {{"LIST", "Down", {0, 1}}, {"TREE", "Down space", {0, 1}}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string title = "Rows " + std::to_string(++n);
    Live live(InPanel(title, "HRowCol",
                      "<Panel Type='List' Name='LIST' PrefRows='4' PrefCols='12'><Item Text='alpha'/>"
                      "<Item Text='beta'/><Item Text='gamma'/></Panel>"
                      "<Panel Type='TreeView' Name='TREE' PrefCols='12' PrefRows='4'>"
                      "<TVItem Label='a' Expand='True'><TVItem Label='b'/></TVItem><TVItem Label='c'/></Panel>"),
              title);
    live.Show();
    ASSERT_EQ(GUISetCallback(live.l(), GUI_CB_SELECTION, live.Code(c.name), Record), 0);
    live.Act(std::string("first ") + c.name);
    live.Act(std::string("key ") + c.keys);
    std::vector<Fired> want;
    for (int i : c.indices) want.push_back({GUI_REASON_SELECTION, live.Code(c.name), i, ""});
    EXPECT_TRUE(PumpUntil([&] { return g_fired.size() >= want.size(); }));
    EXPECT_EQ(g_fired, want);
    TqXScreenshot(live.win(), dir_ + "/rows-" + std::to_string(n) + ".png");
  }
}

// The label of a tree's selected item as the window system shows it.
std::string TreeSelection(const Live& live, const char* name) {
  char label[64] = "";
  GUIWindowOps()->control_get_text(live.W(name)->control, label, sizeof label);
  return label;
}

TEST_F(WidgetInput, TreeItemsWithSlashesAndRepeatedLabelsAreItemsOfTheirOwn) {
  Live live(InPanel("Tree items", "HRowCol",
                    "<Panel Type='TreeView' Name='TREE' PrefCols='16' PrefRows='9'>"
                    "<TVItem Label='a/b' Expand='True'><TVItem Label='dup'/><TVItem Label='dup'/>"
                    "<TVItem Label='c/d/e'/></TVItem><TVItem Label='a/b'/>"
                    "<TVItem Label='closed'><TVItem Label='inside'/></TVItem></Panel>"),
            "Tree items");
  unsigned long win = live.Show();
  ASSERT_EQ(GUISetCallback(live.l(), GUI_CB_SELECTION, live.Code("TREE"), Record), 0);
  // Down the shown items one by one: each is its own item with its full
  // label; the closed item's child is not shown.
  live.Act("first TREE");
  std::vector<std::string> labels = {TreeSelection(live, "TREE")};
  for (int i = 0; i < 5; ++i) {
    live.Act("key Down space");
    labels.push_back(TreeSelection(live, "TREE"));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"a/b", "dup", "dup", "c/d/e", "a/b", "closed"}));
  std::vector<Fired> want;
  for (int i : {0, 1, 2, 3, 4, 5}) want.push_back({GUI_REASON_SELECTION, live.Code("TREE"), i, ""});
  EXPECT_EQ(g_fired, want);
  TqXScreenshot(win, dir_ + "/tree.png");
  // Opened, the closed item shows its child, the seventh item.
  live.Act("key Right Down space");
  EXPECT_EQ(TreeSelection(live, "TREE"), "inside");
  ASSERT_FALSE(g_fired.empty());
  EXPECT_EQ(g_fired.back().index, 6);
  TqXScreenshot(win, dir_ + "/tree-opened.png");
}

// The rectangles of the last layout in a GUI trace: name -> x y w h.
std::map<std::string, std::vector<int>> LastRects(const std::string& trace) {
  std::map<std::string, std::vector<int>> rects;
  std::ifstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 7, "layout ") == 0) rects.clear();
    char name[128];
    int x, y, w, h;
    if (std::sscanf(line.c_str(), "rect %127s %d %d %d %d", name, &x, &y, &w, &h) == 5) rects[name] = {x, y, w, h};
  }
  return rects;
}

// Sets TQ_GUI_TRACE for the scope.
struct TraceTo {
  explicit TraceTo(const std::string& file) {
    std::remove(file.c_str());
    setenv("TQ_GUI_TRACE", file.c_str(), 1);
  }
  ~TraceTo() { unsetenv("TQ_GUI_TRACE"); }
};

TEST_F(WidgetInput, DraggingASplitterLaysBothSidesOutAgain) {
  std::string trace = dir_ + "/trace.txt";
  TraceTo on(trace);
  Live live(InPanel("Split", "VRowCol",
                    "<Panel Type='HSplitPane' Name='S'>"
                    "<Panel Type='TreeView' Name='LEFT'><TVItem Label='left'/></Panel>"
                    "<Panel Type='TreeView' Name='RIGHT'><TVItem Label='right'/></Panel></Panel>"),
            "Split");
  unsigned long win = live.Show();
  GUIWidget *left = live.W("LEFT"), *right = live.W("RIGHT"), *bar = left->next;
  ASSERT_EQ(bar->kind, GUI_HSPLITTER);
  int l0 = left->width, r0 = right->width;
  std::string shot0 = dir_ + "/split-start.png";
  ASSERT_EQ(TqXScreenshot(win, shot0), 0);
  struct Case {
    int drag;
    int left, right;  // the widths then
  } cases[] = {
      {60, l0 + 60, r0 - 60},
      {-1000, left->min_width, r0 + l0 - left->min_width},
      {1000, l0 + r0 - right->min_width, right->min_width},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drag);
    PlatRect b = GUIWidgetWindowRect(bar);
    int x = b.left + b.width / 2, y = live.l()->menu_height + b.top + b.height / 2;
    std::string w = std::to_string(win);
    // Pressed on the bar, moved in two steps (a step past the screen's
    // edge stops there: the last one comes back to the aimed point).
    std::string half = std::to_string(c.drag / 2);
    RunWhilePumping("xdotool mousemove --window " + w + " " + std::to_string(x) + " " + std::to_string(y) +
                    " mousedown 1 sleep 0.2 mousemove_relative -- " + half + " 0 sleep 0.2 mousemove --window " + w +
                    " " + std::to_string(std::max(0, x + c.drag)) + " " + std::to_string(y) + " sleep 0.2 mouseup 1");
    Settle();
    EXPECT_EQ(left->width, c.left);
    EXPECT_EQ(right->width, c.right);
    // The window system has every control where the geometry now puts it.
    std::map<std::string, std::vector<int>> rects = LastRects(trace);
    for (const auto& wp : live.l()->widgets) {
      if (!wp->control) continue;
      PlatRect r = GUIWidgetWindowRect(wp.get());
      EXPECT_EQ(rects[wp->name], (std::vector<int>{r.left, r.top, std::max(1, r.width), std::max(1, r.height)}))
          << wp->name;
    }
    TqXScreenshot(win, dir_ + "/split-" + std::to_string(++n) + ".png");
  }
  EXPECT_GT(TqXImageDifference(shot0, dir_ + "/split-1.png"), 0);
}

std::vector<int> g_raw;  // the event types the raw callback saw

int RecordRaw(GUIEvent* e, int, void*) {
  g_raw.push_back(e->msg);
  return 0;
}

TEST_F(WidgetInput, AClickOnAColumnTitleSortsTheListView) {
  Live live(InPanel("List view", "VRowCol",
                    "<Panel Type='ListView' Name='LV' PrefRows='6'>"
                    "<DField Type='LVCol' Name='NAME' Text='Name' Format='x(8)' AllowSort='True' IgnoreCase='True'/>"
                    "<DField Type='LVCol' Name='SIZE' Text='Size' AllowSort='True' DataType='Integer' "
                    "InitialSort='Down'/>"
                    "<DField Type='LVCol' Name='NOTE' Text='Note' Format='x(12)'/>"
                    "<Item Text='beta&#9;10&#9;one'/><Item Text='Zeta&#9;9&#9;two'/>"
                    "<Item Text='gamma&#9;-&#9;three'/><Item Text='alpha&#9;100&#9;four'/></Panel>"),
            "List view");
  unsigned long win = live.Show();
  GUIWidget* lv = live.W("LV");
  ASSERT_EQ(GUISetCallback(live.l(), GUI_CB_SELECTION, live.Code("LV"), Record), 0);
  ASSERT_EQ(GUISetCallback(live.l(), GUI_CB_RAW, live.Code("LV"), RecordRaw), 0);
  g_raw.clear();
  PlatRect r = GUIWidgetWindowRect(lv);
  int top = live.l()->menu_height + r.top;
  int header = lv->font->metrics.line_height + 6;
  auto click = [&](int x, int y) {
    RunWhilePumping("xdotool mousemove --window " + std::to_string(win) + " " + std::to_string(x) + " " +
                    std::to_string(y) + " click 1");
    Settle();
  };
  auto selected = [&] {
    char row[64] = "";
    GUIWindowOps()->control_get_text(lv->control, row, sizeof row);
    return std::string(row);
  };
  // Sorted by Size, descending, from the start: the third row is Zeta.
  click(r.left + 20, top + header + 4);
  live.Act("key Down Down");
  EXPECT_EQ(selected(), "Zeta\t9\ttwo");
  std::string before = dir_ + "/sorted-by-size.png";
  ASSERT_EQ(TqXScreenshot(win, before), 0);
  // The Name title: ascending without case, Zeta last and still selected.
  g_fired.clear();
  int name_x = r.left + 2 + live.W("NAME")->width / 2;
  click(name_x, top + header / 2);
  EXPECT_EQ(selected(), "Zeta\t9\ttwo");
  EXPECT_EQ(g_fired, (std::vector<Fired>{{GUI_REASON_SELECTION, live.Code("LV"), 3, ""}}));
  EXPECT_EQ(lv->sort_column, 0);
  EXPECT_EQ(lv->sort_descending, 0);
  EXPECT_NE(std::find(g_raw.begin(), g_raw.end(), static_cast<int>(PLAT_EV_COLUMN)), g_raw.end());
  std::string after = dir_ + "/sorted-by-name.png";
  ASSERT_EQ(TqXScreenshot(win, after), 0);
  EXPECT_GT(TqXImageDifference(before, after), 200) << "the rows show in their new order";
  // The first row now is alpha.
  click(r.left + 20, top + header + 4);
  EXPECT_EQ(selected(), "alpha\t100\tfour");
  // Again: descending. The Note title sorts nothing.
  click(name_x, top + header / 2);
  EXPECT_EQ(lv->sort_descending, 1);
  EXPECT_EQ(selected(), "alpha\t100\tfour");
  g_fired.clear();
  int note_x = r.left + 2 + live.W("NAME")->width + live.W("SIZE")->width + live.W("NOTE")->width / 2;
  click(note_x, top + header / 2);
  EXPECT_EQ(lv->sort_column, 0);
  EXPECT_EQ(g_fired, std::vector<Fired>{});
  ASSERT_EQ(TqXScreenshot(win, dir_ + "/sorted-by-name-down.png"), 0);
}

std::vector<std::pair<int, int>> g_points;  // the points of context-menu callbacks

int RecordPoint(GUIEvent* e, int code, void* data) {
  g_points.push_back({e->x, e->y});
  return Record(e, code, data);
}

TEST_F(WidgetInput, ARightClickAsksForAContextMenuAtItsPoint) {
  Live live(InPanel("Context", "VRowCol",
                    "<DField Type='Text' Name='A' Format='x(10)'/><DField Type='PushB' Name='OK' Text='OK'/>"),
            "Context");
  live.Show();
  ASSERT_EQ(GUISetCallback(live.l(), GUI_CB_CONTEXT, live.Code("P"), RecordPoint), 0);
  ASSERT_EQ(GUISetCallback(live.l(), GUI_CB_ACTIVATE, live.Code("OK"), Record), 0);
  g_points.clear();
  g_answer = 1;  // handled: the button is not pressed
  live.Act("right A");
  live.Act("right OK");
  EXPECT_TRUE(PumpUntil([] { return g_fired.size() >= 2; }));
  std::vector<Fired> want = {{GUI_REASON_CONTEXT, live.Code("P"), -1, ""}, {GUI_REASON_CONTEXT, live.Code("P"), -1, ""}};
  EXPECT_EQ(g_fired, want);
  std::vector<std::pair<int, int>> points;
  for (const char* n : {"A", "OK"}) {
    std::string c = live.Centre(n);
    points.push_back({std::stoi(c), std::stoi(c.substr(c.find(' ') + 1))});
  }
  EXPECT_EQ(g_points, points);
}

TEST_F(WidgetInput, TheKeyboardAsksForAContextMenuOnTheFocusedWidget) {
  struct Case {
    const char* focus;
    const char* keys;
    const char* owner;  // whose context callback fires
  } cases[] = {
      {"A", "shift+F10", "P"},  // A has none: its parent's
      {"A", "Menu", "P"},
      {"B", "shift+F10", "B"},  // B has its own
      {"B", "Menu", "B"},
  };
  Live live(InPanel("Context keys", "VRowCol",
                    "<DField Type='Text' Name='A' Format='x(10)'/><DField Type='Text' Name='B' Format='x(10)'/>"),
            "Context keys");
  unsigned long win = live.Show();
  ASSERT_EQ(GUISetCallback(live.l(), GUI_CB_CONTEXT, live.Code("P"), RecordPoint), 0);
  ASSERT_EQ(GUISetCallback(live.l(), GUI_CB_CONTEXT, live.Code("B"), RecordPoint), 0);
  g_answer = 1;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.focus) + " " + c.keys);
    ASSERT_EQ(GUISetFocus(live.l(), kGUIFocusWidget, live.Code(c.focus)), 0);
    Settle();
    g_fired.clear();
    g_points.clear();
    live.Act(std::string("key ") + c.keys);
    EXPECT_TRUE(PumpUntil([] { return !g_fired.empty(); }));
    EXPECT_EQ(g_fired, (std::vector<Fired>{{GUI_REASON_CONTEXT, live.Code(c.owner), -1, ""}}));
    EXPECT_EQ(g_points, (std::vector<std::pair<int, int>>{{-1, -1}})) << "the keyboard's point";
    TqXScreenshot(win, dir_ + "/context-key-" + std::to_string(++n) + ".png");
  }
  // Handled, the keys typed nothing into the fields.
  EXPECT_EQ(live.Get("A"), "");
  EXPECT_EQ(live.Get("B"), "");
}

TEST_F(WidgetInput, AClickOnATabsCloseButtonFiresTabClose) {
  Live live("<Layout Name='t' Title='Tabs'><Panel Type='TabFolder' Name='T' TabCloseButton='All' PrefPixelWidth='300'>"
            "<Panel Type='VRowCol' Name='A' Label='First'><DField Type='Text' Name='X' Format='x(10)'/></Panel>"
            "<Panel Type='VRowCol' Name='B' Label='Second'><DField Type='Text' Name='Y' Format='x(10)'/></Panel>"
            "</Panel></Layout>",
            "Tabs");
  unsigned long win = live.Show();
  ASSERT_EQ(GUISetCallback(live.l(), GUI_CB_TAB_CLOSE, live.Code("T"), Record), 0);
  ASSERT_EQ(GUISetCallback(live.l(), GUI_CB_TAB_CHANGED, live.Code("T"), Record), 0);
  // The first tab: the label (widened by four spaces for the button) and
  // the tab's padding; its button is the last 14 pixels.
  PlatRect folder = GUIWidgetWindowRect(live.W("T")), page = GUIWidgetWindowRect(live.W("A"));
  GUIWidget* a = live.W("A");
  int right = folder.left + 1 + FltkWidth(a->font ? a->font->font : nullptr, "First    ") + 10;
  int y = live.l()->menu_height + folder.top + (page.top - folder.top) / 2;
  RunWhilePumping("xdotool mousemove --window " + std::to_string(win) + " " + std::to_string(right - 6) + " " +
                  std::to_string(y) + " click 1");
  EXPECT_TRUE(PumpUntil([] { return !g_fired.empty(); }));
  TqXScreenshot(win, dir_ + "/tab-close.png");
  Fired closed = {GUI_REASON_TAB_CLOSE, live.Code("T"), -1, ""};
  EXPECT_EQ(g_fired, std::vector<Fired>{closed}) << "no tab change";
  // The second tab's text still chooses it.
  RunWhilePumping("xdotool mousemove --window " + std::to_string(win) + " " + std::to_string(right + 15) + " " +
                  std::to_string(y) + " click 1");
  EXPECT_TRUE(PumpUntil([] { return g_fired.size() >= 2; }));
  Fired changed = {GUI_REASON_TAB_CHANGED, live.Code("T"), -1, ""};
  EXPECT_EQ(g_fired, (std::vector<Fired>{closed, changed}));
}

}  // namespace

namespace {

const char* kRing =
    "<Layout Name='%s' Title='%s' %s><Panel Type='HRowCol' Name='P' MarginWidth='6' MarginHeight='6'>"
    "<Panel Type='VRowCol' Name='G1' %s><DField Type='Text' Name='A' Format='x(8)' TabStop='True'/>"
    "<DField Type='Text' Name='B' Format='x(8)' TabStop='True'/></Panel>"
    "<Panel Type='VRowCol' Name='G2' %s><DField Type='Text' Name='C' Format='x(8)' TabStop='True'/></Panel>"
    "</Panel></Layout>";

std::string RingXml(const std::string& title, const std::string& attrs, bool groups) {
  char buf[2048];
  const char* g = groups ? "TabGroup='True'" : "";
  std::snprintf(buf, sizeof buf, kRing, title.c_str(), title.c_str(), attrs.c_str(), g, g);
  return buf;
}

TEST_F(WidgetInput, KeyboardTable) {
  struct Case {
    const char* what;
    std::string attrs;
    bool groups;
    const char* hidden;
    const char* from;
    const char* keys;
    const char* to;
  } cases[] = {
      {"Enter in the last field reaches the first", "", false, nullptr, "C", "Return", "A"},
      {"TraverseNone stays", "TraverseNone='True'", false, nullptr, "A", "Return", "A"},
      {"TraverseVisible skips a hidden field", "", false, "B", "A", "Return", "C"},
      {"Ctrl+U goes back", "", false, nullptr, "B", "ctrl+u", "A"},
      {"Tab with TabStyle Current", "TabStyle='Current'", false, nullptr, "A", "Tab", "B"},
      {"Shift+Tab with TabStyle Current", "TabStyle='Current'", false, nullptr, "A", "shift+Tab", "C"},
      {"Tab with TabStyle None stays", "TabStyle='None'", false, nullptr, "A", "Tab", "A"},
      {"Tab to the next tab group", "", true, nullptr, "A", "Tab", "C"},
      {"Tab back to the group's last field", "", true, nullptr, "B", "Tab Tab", "B"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string title = "Keys " + std::to_string(++n);
    Live live(RingXml(title, c.attrs, c.groups), title);
    live.Show();
    if (c.hidden) GUIShowByCode(live.l(), live.Code(c.hidden), 0);
    ASSERT_EQ(GUISetFocus(live.l(), kGUIFocusWidget, live.Code(c.from)), 0);
    Settle();
    live.Act(std::string("key ") + c.keys);
    live.Act("type M");
    EXPECT_TRUE(PumpUntil([&] { return live.Get(c.to) == "M"; }))
        << "A '" << live.Get("A") << "' B '" << live.Get("B") << "' C '" << live.Get("C") << "'";
    if (n == 1) {
      // The clipboard agrees: select all and copy in the focused field.
      live.Act("key ctrl+a ctrl+c");
      // This process serves the clipboard: xclip runs while it handles events.
      std::string file = dir_ + "/clipboard.txt";
      RunWhilePumping("xclip -o -selection clipboard > " + TqXQuote(file));
      std::ifstream in(file);
      std::string clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(clip, "M");
    }
  }
}

TEST_F(WidgetInput, AcceleratorsAlsoFromATextField) {
  std::string xml =
      "<Layout Name='acc' Title='Accelerators'><KeyTable><KeyDef Name='KD_REFRESH' Key='F5' Control='True'/>"
      "<KeyDef Name='KD_ALL' Key='^A'/><KeyDef Name='KD_PAGE' Key='PageUp'/></KeyTable>"
      "<Panel Type='VRowCol'><DField Type='Text' Name='A' Format='x(8)'/></Panel></Layout>";
  Live live(xml, "Accelerators");
  live.Show();
  GUIKey* refresh = GUIFindKey(live.l(), "KD_REFRESH");
  GUIKey* all = GUIFindKey(live.l(), "KD_ALL");
  ASSERT_TRUE(refresh && all);
  ASSERT_EQ(GUISetKeyCallback(live.l(), refresh->user_code, Record), 1);
  ASSERT_EQ(GUISetCallback(live.l(), GUI_CB_COMMAND, kGUIRootUserCode, Record), 0);
  live.Act("click A");
  live.Act("key ctrl+F5 ctrl+a Prior");
  live.Act("type z");
  EXPECT_TRUE(PumpUntil([&] { return live.Get("A") == "z"; }));
  ASSERT_EQ(g_fired.size(), 2u);
  EXPECT_EQ(g_fired[0].reason, GUI_REASON_ACTIVATE);
  EXPECT_EQ(g_fired[0].code, refresh->user_code);
  EXPECT_EQ(g_fired[1].reason, GUI_REASON_ROOT);
  EXPECT_EQ(g_fired[1].code, all->user_code);
}

// The minimum and maximum size of WM_NORMAL_HINTS as xprop prints them.
std::pair<std::string, std::string> SizeHints(unsigned long win) {
  std::string out;
  TqXRun("xprop -id " + std::to_string(win) + " WM_NORMAL_HINTS", &out);
  auto line = [&](const std::string& what) {
    size_t p = out.find(what);
    if (p == std::string::npos) return std::string();
    p += what.size();
    return out.substr(p, out.find('\n', p) - p);
  };
  return {line("minimum size: "), line("maximum size: ")};
}

std::string By(int w, int h) { return std::to_string(w) + " by " + std::to_string(h); }

TEST_F(WidgetInput, SizeHintsResizeAndCtrlShiftDoubling) {
  Live live(RingXml("Sizes", "", false), "Sizes");
  unsigned long win = live.Show();
  GUILayout* l = live.l();
  auto hints = SizeHints(win);
  EXPECT_EQ(hints.first, By(l->min_track_width, l->min_track_height));
  EXPECT_EQ(hints.second, By(l->max_track_width, l->max_track_height));
  RunWhilePumping("xdotool windowfocus --sync " + std::to_string(win) + " keydown ctrl keydown shift");
  EXPECT_TRUE(PumpUntil([&] { return l->modifiers_doubled == 1; }));
  Settle();
  EXPECT_EQ(SizeHints(win).second, By(2 * l->max_track_width, 2 * l->max_track_height));
  RunWhilePumping("xdotool windowfocus --sync " + std::to_string(win) + " keyup shift keyup ctrl");
  EXPECT_TRUE(PumpUntil([&] { return l->modifiers_doubled == 0; }));
  Settle();
  EXPECT_EQ(SizeHints(win).second, By(l->max_track_width, l->max_track_height));
  // A new size lays the root out again.
  ASSERT_EQ(GUISetCallback(l, GUI_CB_RESIZE, kGUIRootUserCode, Record), 0);
  int w = l->client_width + 100, h = l->client_height + 50;
  RunWhilePumping("xdotool windowsize " + std::to_string(win) + " " + std::to_string(w) + " " + std::to_string(h));
  EXPECT_TRUE(PumpUntil([&] { return l->client_width == w && l->client_height == h; }));
  EXPECT_EQ(l->root->width, w);
  EXPECT_EQ(l->root->height, h);
  TqXGeometry g;
  ASSERT_EQ(TqXWindowGeometry(win, &g), 0);
  EXPECT_EQ(g.width, w);
  ASSERT_FALSE(g_fired.empty());
  EXPECT_EQ(g_fired.back().reason, GUI_REASON_RESIZE);
  TqXScreenshot(win, dir_ + "/resized.png");
}

// Sends WM_DELETE_WINDOW as a window manager does.
void AskToClose(unsigned long win) {
  std::string py =
      "import sys\n"
      "from Xlib import display, X, protocol\n"
      "d = display.Display()\n"
      "w = d.create_resource_object('window', int(sys.argv[1]))\n"
      "p = d.intern_atom('WM_PROTOCOLS')\n"
      "e = protocol.event.ClientMessage(window=w, client_type=p, data=(32, [d.intern_atom('WM_DELETE_WINDOW'), "
      "X.CurrentTime, 0, 0, 0]))\n"
      "w.send_event(e, event_mask=X.NoEventMask)\n"
      "d.flush()\n";
  RunWhilePumping("/usr/bin/python3 -c " + TqXQuote(py) + " " + std::to_string(win));
}

// The titles of the shown top-level windows, top-most first (xwininfo
// lists the root's children in stacking order from the top).
std::vector<std::string> Stacking() {
  std::string tree;
  TqXRun("xwininfo -root -children", &tree);
  std::vector<std::string> titles;
  std::istringstream in(tree);
  std::string line;
  while (std::getline(in, line)) {
    size_t open = line.find(" \"");
    if (line.find("0x") == std::string::npos || open == std::string::npos) continue;
    size_t close = line.find('"', open + 2);
    if (close != std::string::npos) titles.push_back(line.substr(open + 2, close - open - 2));
  }
  return titles;
}

TEST_F(WidgetInput, FiveModelessDialogsBesideTheMainWindow) {
  Live main("<Layout Name='m' Title='Main'><KeyTable><KeyDef Name='KD_REFRESH' Key='F5' Control='True'/></KeyTable>"
            "<Panel Type='VRowCol'><DField Type='Text' Name='A' Format='x(8)'/></Panel></Layout>",
            "Main");
  main.Show();
  GUIKey* refresh = GUIFindKey(main.l(), "KD_REFRESH");
  ASSERT_EQ(GUISetKeyCallback(main.l(), refresh->user_code, Record), 1);
  std::vector<std::unique_ptr<Live>> dialogs;
  std::vector<unsigned long> wins;
  for (int i = 1; i <= 6; ++i) {
    std::string title = "Dialog " + std::to_string(i);
    dialogs.push_back(std::make_unique<Live>("<Layout Name='d' Title='" + title + "' Dialog='True' XPos='" +
                                                 std::to_string(150 * i) + "' YPos='300'><Panel Type='VRowCol'>"
                                                 "<DField Type='Text' Name='T' Format='x(8)'/></Panel></Layout>",
                                             title));
    wins.push_back(dialogs.back()->Show());
    dialogs.back()->l()->running = 0;  // the main window's loop is the one that runs
    EXPECT_EQ(GUIAddModelessDialog(dialogs.back()->l()), i <= 5 ? 0 : -1) << title;
  }
  EXPECT_EQ(GUIModelessDialogCount(), 5);
  std::vector<std::string> shown = Stacking();
  EXPECT_EQ(shown.size(), 7u);
  TqXRun("import -window root " + TqXQuote(dir_ + "/dialogs.png"));
  // Ctrl+F5 in a registered dialog is its own; in the sixth it reaches the
  // main window's key.
  g_fired.clear();
  dialogs[0]->Act("click T");
  dialogs[0]->Act("key ctrl+F5");
  dialogs[5]->Act("click T");
  dialogs[5]->Act("key ctrl+F5");
  EXPECT_TRUE(PumpUntil([] { return !g_fired.empty(); }));
  Settle();
  ASSERT_EQ(g_fired.size(), 1u);
  EXPECT_EQ(g_fired[0].code, refresh->user_code);
  // Closed by the window manager in a mixed order: the list stays sound.
  for (int i : {2, 0, 5, 4, 1, 3}) {
    AskToClose(wins[static_cast<size_t>(i)]);
    EXPECT_TRUE(PumpUntil([&] { return dialogs[static_cast<size_t>(i)]->l()->window == nullptr; })) << i;
    int open = 0;
    for (GUILayout* l = GUIOpenLayouts(); l; l = l->next_layout) {
      ++open;
      if (l->next_layout) {
        EXPECT_EQ(l->next_layout->prev_layout, l);
      }
    }
    EXPECT_EQ(open, static_cast<int>(Stacking().size()));
  }
  EXPECT_EQ(GUIModelessDialogCount(), 0);
  EXPECT_EQ(Stacking(), std::vector<std::string>{"Main"});
}

// Removes the root's X resources when the scope ends.
struct ResourcesReset {
  ~ResourcesReset() { TqXRun("xprop -root -remove RESOURCE_MANAGER"); }
};

TEST_F(WidgetInput, ADesktopColourChangeRedrawsInTheNewColours) {
  Live live(InPanel("Colours", "VRowCol",
                    "<DField Type='Label' Name='L' Text='Colours'/><DField Type='Text' Name='A' Format='x(8)'/>"),
            "Colours");
  unsigned long win = live.Show();
  ResourcesReset reset;
  PlatRect field = GUIWidgetWindowRect(live.W("A"));
  int fx = field.left + field.width - 6, fy = field.top + field.height / 2;
  struct Case {
    const char* resources;  // null: none
    const char* face;       // the window's background then
    const char* text;       // inside the text field
  } cases[] = {
      {"RVGUIRoot.background: #336699\nText.background: #ffffcc", "#336699", "#FFFFCC"},
      {"*background: #204080", "#204080", "#204080"},
      {nullptr, "#C0C0C0", "#FFFFFF"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resources ? c.resources : "none");
    if (c.resources)
      ASSERT_EQ(TqXRun(std::string("xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER \"$(printf '") +
                       c.resources + "')\""),
                0);
    else
      ASSERT_EQ(TqXRun("xprop -root -remove RESOURCE_MANAGER"), 0);
    std::string shot = dir_ + "/colours-" + std::to_string(++n) + ".png";
    EXPECT_TRUE(PumpUntil([&] {
      return TqXScreenshot(win, shot) == 0 && TqXPixel(shot, 1, 1) == c.face;
    })) << TqXPixel(shot, 1, 1);
    EXPECT_EQ(TqXPixel(shot, fx, fy), c.text);
  }
}

// Gives the private server's screen a new size through RandR, as a
// display change does (python3-xlib): the output is switched off for a
// smaller size, and on again with its mode at the server's full size.
int SetScreenSize(int width, int height) {
  std::string py =
      "import sys\n"
      "from Xlib import display\n"
      "w, h = int(sys.argv[1]), int(sys.argv[2])\n"
      "d = display.Display()\n"
      "r = d.screen().root\n"
      "res = r.xrandr_get_screen_resources()\n"
      "crtc, out = res.crtcs[0], res.outputs[0]\n"
      "ci = d.xrandr_get_crtc_info(crtc, res.config_timestamp)\n"
      "full = [m.id for m in res.modes if m.width == w and m.height == h]\n"
      "if not full:\n"
      "    d.xrandr_set_crtc_config(crtc, res.config_timestamp, 0, 0, 0, ci.rotation, [])\n"
      "r.xrandr_set_screen_size(w, h, w * 254 // 960, h * 254 // 960)\n"
      "if full:\n"
      "    d.xrandr_set_crtc_config(crtc, res.config_timestamp, 0, 0, full[0], ci.rotation, [out])\n"
      "d.sync()\n";
  return TqXRun("/usr/bin/python3 -c " + TqXQuote(py) + " " + std::to_string(width) + " " + std::to_string(height));
}

// Gives the screen its first size again when the scope ends.
struct ScreenReset {
  ~ScreenReset() { SetScreenSize(1280, 1024); }
};

TEST_F(WidgetInput, AScreenChangeReadsTheMeasuresAgainAndPlacesTheWindowAgain) {
  Live live("<Layout Name='s' Title='Centred' PercentX='50' PercentY='50'><Panel Type='VRowCol' MarginWidth='6' "
            "MarginHeight='6'><DField Type='Text' Name='A' Format='x(20)'/></Panel></Layout>",
            "Centred");
  unsigned long win = live.Show();
  GUILayout* l = live.l();
  TqXGeometry g;
  ASSERT_EQ(TqXWindowGeometry(win, &g), 0);
  EXPECT_EQ(g.x, (1280 - g.width) / 2);
  EXPECT_EQ(g.y, (1024 - g.height) / 2);
  ScreenReset reset;
  struct Case {
    int width, height;
  } cases[] = {{1024, 768}, {800, 600}, {1280, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ASSERT_EQ(SetScreenSize(c.width, c.height), 0);
    EXPECT_TRUE(PumpUntil([&] { return GUIScreen()->screen_width == c.width; })) << GUIScreen()->screen_width;
    EXPECT_EQ(GUIScreen()->screen_height, c.height);
    EXPECT_EQ(GUIScreen()->work_area.width, c.width);
    EXPECT_EQ(GUIScreen()->work_area.height, c.height);
    EXPECT_EQ(l->max_track_width, std::max(c.width, l->min_track_width));
    // Placed again at the middle of the new screen.
    int x = (c.width - l->placed.width) / 2, y = (c.height - l->placed.height) / 2;
    EXPECT_EQ(l->placed.left, x);
    EXPECT_EQ(l->placed.top, y);
    EXPECT_TRUE(PumpUntil([&] { return TqXWindowGeometry(win, &g) == 0 && g.x == x && g.y == y; }))
        << g.x << "," << g.y;
    TqXRun("import -window root " + TqXQuote(dir_ + "/screen-" + std::to_string(c.width) + ".png"));
  }
}

// Closes the window of the callback's own layout.
int CloseOwn(GUIEvent* e, int, void*) {
  GUICloseWindow(e->layout);
  return 1;
}

TEST_F(WidgetInput, CloseRequestsAndOwners) {
  Live owner(RingXml("Owner", "", false), "Owner");
  owner.Show();
  // Another window of the program, shown later: above the owner.
  Live other(RingXml("Other", "XPos='40' YPos='30'", false), "Other");
  other.Show();
  ASSERT_EQ(Stacking(), (std::vector<std::string>{"Other", "Owner"}));
  ASSERT_EQ(GUISetCallback(owner.l(), GUI_CB_ACTIVATE, owner.Code("A"), Record), 0);
  Live child("<Layout Name='child' Title='Owned' PosAbsolute='True' XPos='600' YPos='400'><Panel Type='VRowCol'>"
             "<DField Type='PushB' Name='X' Text='Close'/></Panel></Layout>",
             "Owned");
  unsigned long child_win = child.Show(owner.l());
  // The owner is inert: typing into its field changes nothing.
  owner.Act("click A");
  owner.Act("type q");
  Settle();
  EXPECT_EQ(owner.Get("A"), "");
  // A close callback answering 1 keeps the window; then it closes.
  g_answer = 1;
  ASSERT_EQ(GUISetCallback(child.l(), GUI_CB_CLOSE, kGUIRootUserCode, Record), 0);
  AskToClose(child_win);
  EXPECT_TRUE(PumpUntil([&] { return !g_fired.empty(); }));
  EXPECT_NE(child.l()->window, nullptr);
  g_answer = 0;
  AskToClose(child_win);
  EXPECT_TRUE(PumpUntil([&] { return child.l()->window == nullptr; }));
  Settle();
  // The owner is on top, above the window that was above it before.
  EXPECT_EQ(Stacking(), (std::vector<std::string>{"Owner", "Other"}));
  TqXRun("import -window root " + TqXQuote(dir_ + "/owner-on-top.png"));
  // It takes input again.
  owner.Act("click A");
  owner.Act("type q");
  EXPECT_TRUE(PumpUntil([&] { return owner.Get("A") == "q"; }));
  TqXRun("import -window root " + TqXQuote(dir_ + "/owner-again.png"));
  // Built again over the other window, the owned window closes from its
  // own button's callback: the owner comes to the top again.
  GUIWindowOps()->window_raise(other.l()->window);
  Settle();
  ASSERT_EQ(Stacking(), (std::vector<std::string>{"Other", "Owner"}));
  child.Show(owner.l());
  ASSERT_EQ(GUISetCallback(child.l(), GUI_CB_ACTIVATE, child.Code("X"), CloseOwn), 0);
  child.Act("click X");
  EXPECT_TRUE(PumpUntil([&] { return child.l()->window == nullptr; }));
  Settle();
  EXPECT_EQ(Stacking(), (std::vector<std::string>{"Owner", "Other"}));
  owner.Act("type r");
  EXPECT_TRUE(PumpUntil([&] { return owner.Get("A") == "qr"; }))
      << "the owner's field has the keyboard again: " << owner.Get("A");
}

}  // namespace

namespace {

int AddExit(GUIEvent* e, int code, void* data) {
  Record(e, code, data);
  GUIAppendMenuItem(e, "E&xit", 29999, "Alt+F4");
  return 0;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(WidgetInput, MenusOpenByMnemonicAndClick) {
  Live live(ReadText(std::string(TQ_SOURCE_DIR) + "/tests/data/gui/gallery.xml"), "Gallery");
  int code = 700;
  for (auto& m : live.l()->menus) m->user_code = code++;
  GUIMenuItem* open = nullptr;
  for (GUIMenuItem* mi : live.l()->menu_items) {
    mi->user_code = code++;
    if (mi->name == "MI_OPEN") open = mi;
  }
  ASSERT_NE(open, nullptr);
  unsigned long win = live.Show();
  ASSERT_EQ(GUISetMenuPopupCallback(live.l(), live.l()->menus[0]->user_code, AddExit), 0);
  ASSERT_EQ(GUISetMenuItemCallback(live.l(), open->user_code, Record), 0);
  std::string closed = dir_ + "/menu-closed.png";
  std::string opened = dir_ + "/menu-open.png";
  ASSERT_EQ(TqXRun("import -window root " + TqXQuote(closed)), 0);
  // Alt+F opens the File menu; the second item is Open.
  std::string w = std::to_string(win);
  RunWhilePumping("xdotool windowfocus --sync " + w + " key alt+f && sleep 0.5 && import -window root " +
                  TqXQuote(opened) + " && xdotool key --delay 150 Down Down Return");
  ASSERT_EQ(g_fired.size(), 2u);
  EXPECT_EQ(g_fired[0].reason, GUI_REASON_POPUP);
  EXPECT_EQ(g_fired[0].code, live.l()->menus[0]->user_code);
  EXPECT_EQ(g_fired[1].reason, GUI_REASON_ACTIVATE);
  EXPECT_EQ(g_fired[1].code, open->user_code);
  EXPECT_GT(TqXImageDifference(closed, opened), 500) << "the open menu shows";
  // A click on the title opens it too; Escape closes it unchosen.
  g_fired.clear();
  RunWhilePumping("xdotool mousemove --window " + w + " 12 8 click 1 && sleep 0.5 && import -window root " +
                  TqXQuote(dir_ + "/menu-clicked.png") + " && xdotool key Escape");
  ASSERT_EQ(g_fired.size(), 1u);
  EXPECT_EQ(g_fired[0].reason, GUI_REASON_POPUP);
}

}  // namespace

namespace {

TEST_F(WidgetInput, FocusIsKeptAcrossDeactivation) {
  Live live(RingXml("Kept", "", false), "Kept");
  unsigned long win = live.Show();
  Live other(RingXml("Other", "XPos='600' YPos='500'", false), "Other");
  unsigned long other_win = other.Show();
  live.Act("click B");
  // Another window takes the focus; coming back, B has it again (FLTK
  // gives a window's last focused widget the focus when it is active again).
  RunWhilePumping("xdotool windowfocus --sync " + std::to_string(other_win));
  Settle();
  RunWhilePumping("xdotool windowfocus --sync " + std::to_string(win));
  Settle();
  RunWhilePumping("xdotool type --delay 30 K");
  EXPECT_TRUE(PumpUntil([&] { return live.Get("B") == "K"; }))
      << "A '" << live.Get("A") << "' B '" << live.Get("B") << "' C '" << live.Get("C") << "'";
}

}  // namespace
