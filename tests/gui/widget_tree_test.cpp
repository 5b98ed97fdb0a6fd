// The widget tree on the headless window system: building, field access,
// callbacks, keyboard traversal, accelerators, the status bar, closing and
// modality, and the window-thread hand-off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/callbacks.h"
#include "gui/fields.h"
#include "gui/gui_init.h"
#include "gui/layout_reader.h"
#include "gui/main_loop.h"
#include "gui/menus.h"
#include "gui/modeless.h"
#include "gui/widget_tree.h"
#include "gui/window_system.h"
#include "platform/system.h"
#include "platform/window.h"
#include "tests/gui/coded_layout.h"
#include "tests/gui/gui_test_util.h"

namespace {

// A fired callback as the tests see it.
struct Fired {
  // The event's reason, kept so the assertions can tell which kind of callback fired and in what
  // order.
  int reason;
  int code;
  // For a tab-close event Record stores the event's tab number here instead of its index, so the
  // tab-close test reads the closed tab from this one field.
  int index;
  int checked;
  // A copy of the event text, empty when the event had none, so it stays readable after the
  // callback has returned.
  std::string text;
  int valid;
  int x, y;
};

// Each call of Record appends here in firing order; each Built constructor clears it, and tests
// clear it again between steps so that sizes count only the step under test.
std::vector<Fired> g_fired;
// Reset to 0 by each Built; tests set 1 to keep a window on a close request and 2 to refuse a tab
// change.
int g_answer = 0;  // what the recording callback returns

// Copies the event into g_fired and returns g_answer, so a test steers how the toolkit reacts to
// the callback through that global alone.
int Record(GUIEvent* e, int code, void*) {
  g_fired.push_back({e->reason, code, e->reason == GUI_REASON_TAB_CLOSE ? e->tab : e->index, e->checked, e->text ? e->text : "", e->valid, e->x, e->y});
  return g_answer;
}

// The gallery layout shared by several tests, found under the source tree through the
// TQ_SOURCE_DIR macro.
std::string Gallery() { return std::string(TQ_SOURCE_DIR) + "/tests/data/gui/gallery.xml"; }

// Reads a file (the gallery layout).
std::string ReadFile(const std::string& path) {
  std::string text;
  // Opened in binary so the bytes reach the layout reader unchanged; a file that cannot be opened
  // skips the loop and yields an empty string.
  FILE* f = std::fopen(path.c_str(), "rb");
  char buf[4096];
  size_t n;
  while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  if (f) std::fclose(f);
  return text;
}

// A coded layout on the headless instance (text, or a file's).
class Built : public CodedLayout {
 public:
  // With `file` set the argument is a path read here, otherwise it is the layout text itself;
  // construction resets g_fired and g_answer so nothing from an earlier layout leaks into a test.
  explicit Built(const std::string& text_or_file, bool file = false)
      : CodedLayout(file ? ReadFile(text_or_file) : text_or_file) {
    g_fired.clear();
    g_answer = 0;
  }
  // Builds the window with no owner and returns GUIBuildWindow's result: 0 on success, -1 for a
  // second build, as the first test checks.
  int Build() { return GUIBuildWindow(l_.get(), nullptr); }
  // The platform control of the named widget; widgets of kinds that get no control give null here.
  PlatControl* C(const char* name) const { return W(name)->control; }
  // What the toolkit told the headless window system about the named widget's control, read back
  // for the assertions.
  const PlatHeadlessControl* S(const char* name) const { return PlatHeadlessControlState(C(name)); }
};

// Each test gets a fresh relocated headless system and captures reports, so error texts can be
// compared through reports.errors.
class WidgetTree : public ::testing::Test {
 protected:
  GuiSystem sys;
  ReportCapture reports;
};

TEST_F(WidgetTree, EveryWidgetGetsItsControlAtTheComputedRectangle) {
  Built b(Gallery(), true);
  ASSERT_EQ(b.Build(), 0);
  int controls = 0;
  for (auto& w : b.l()->widgets) {
    // Root, list-view columns and frames get no control of their own; every other kind must have
    // one.
    bool none = w->kind == GUI_ROOT || w->kind == GUI_LVCOL || w->kind == GUI_FRAME;
    EXPECT_EQ(w->control == nullptr, none) << w->name;
    if (!w->control) continue;
    ++controls;
    int x, y, width, height;
    // The rectangle the headless system holds for the control must equal the one the layout
    // computed for the widget.
    PlatWindowHeadless()->control_window_rect(w->control, &x, &y, &width, &height);
    PlatRect r = GUIWidgetWindowRect(w.get());
    EXPECT_EQ(std::vector<int>({x, y, width, height}), std::vector<int>({r.left, r.top, r.width, r.height}))
        << w->name;
  }
  // A floor on the count, so a gallery that builds only part of its widgets fails.
  EXPECT_GT(controls, 40);
  const PlatHeadlessWindow* win = PlatHeadlessWindowState(b.l()->window);
  EXPECT_EQ(win->title, "Gallery");
  EXPECT_EQ(win->width, b.l()->root->pref_width);
  // The height adds the status bar and the menu bar to the root's preferred height; the width is
  // the root's alone.
  EXPECT_EQ(win->height, b.l()->root->pref_height + b.l()->status_height + b.l()->menu_height);
  EXPECT_EQ(win->status_rights.size(), 3u);
  // Initial values: the Default items, the display-only text, page one.
  EXPECT_EQ(b.Get("DFLEVEL"), "Medium");
  EXPECT_EQ(b.Get("DFPICK"), "Two");
  EXPECT_EQ(b.Get("DFSHOW"), "fixed");
  // Page one of the tab folder is current, so PAGEB and the controls on it stay hidden.
  EXPECT_EQ(b.S("TABS")->index, 0);
  EXPECT_EQ(b.S("PAGEB")->shown, 0);
  EXPECT_EQ(b.S("LBLO2")->shown, 0);
  EXPECT_TRUE(b.S("DFSHOW")->style & PLAT_STYLE_READONLY);
  EXPECT_TRUE(b.S("DFSECRET")->style & PLAT_STYLE_PASSWORD);
  EXPECT_TRUE(b.S("DFNOTES")->style & PLAT_STYLE_MULTILINE);
  EXPECT_TRUE(b.S("DFTIME")->style & PLAT_STYLE_INPUT);
  // A second build of the same layout is refused with -1.
  EXPECT_EQ(GUIBuildWindow(b.l(), nullptr), -1) << "built twice";
}

TEST_F(WidgetTree, CallbackRegistration) {
  Built b(Gallery(), true);
  struct Case {
    int type;
    const char* name;  // null: a code no widget has
    int result;
  } cases[] = {
      {GUI_CB_CHANGED, nullptr, -1},          {GUI_CB_ACTIVATE, "DFOK", 0},
      {GUI_CB_TAB_CHANGING, "DFOK", -1},      {GUI_CB_TAB_CHANGED, "PNLMAIN", -1},
      {GUI_CB_TAB_CLOSE, "DFNAME", -1},       {GUI_CB_TAB_CHANGING, "TABS", 0},
      {GUI_CB_TAB_CHANGED, "TABS", 0},        {GUI_CB_TAB_CLOSE, "TABS", 0},
      {2, "DFOK", -1},                        {14, "DFOK", -1},
      {0, "DFOK", -1},                        {GUI_CB_SELECTION, "DFLEVEL", 0},
  };
  // The -1 rows pair a type with a widget that cannot take it (a tab callback on a button, a panel
  // or a text field, a changed callback on an unknown code) or use the raw type numbers 0, 2 and
  // 14 on DFOK.
  for (const Case& c : cases) {
    // A null name gives 99999, a code no widget in the gallery has.
    int code = c.name ? b.Code(c.name) : 99999;
    EXPECT_EQ(GUISetCallback(b.l(), c.type, code, Record), c.result) << c.type << " " << (c.name ? c.name : "-");
  }
  // The close callback is registered on the root through kGUIRootUserCode.
  EXPECT_EQ(GUISetCallback(b.l(), GUI_CB_CLOSE, kGUIRootUserCode, Record), 0);
  // The root's slot 12 must then hold Record itself, stored as a bare pointer.
  EXPECT_EQ(b.l()->root->callbacks[12], reinterpret_cast<void*>(Record));
}

TEST_F(WidgetTree, SetAndGetByTextBeforeAndAfterTheWindow) {
  struct Case {
    // Expected: DFNAME keeps 20 characters and drops control characters, each invalid UTF-8 byte
    // reads back as '?'; the check box is checked only by 'True'; the radio group ignores an
    // unknown item and keeps 'Three'; the option menu matches an item by prefix regardless of case
    // ('hi' gives 'High'); the time list completes '12:' to '12:00am' and shows unmatched text as
    // typed.
    const char* field;
    std::string set;
    std::string get;
  } cases[] = {
      {"DFNAME", std::string(100000, 'x'), std::string(20, 'x')},
      {"DFNAME", "a\x01" "b\tc\n", "abc"},
      {"DFNAME", "bad \xff\xc3 utf8 \xc3\xa9", "bad ?? utf8 \xc3\xa9"},
      {"DFNOTES", "two\nlines", "two\nlines"},
      {"DFFLAG", "True", "True"},
      {"DFFLAG", "False", "False"},
      {"DFFLAG", "yes", "False"},
      {"DFPICK", "Three", "Three"},
      {"DFPICK", "Nothing", "Three"},
      {"DFLEVEL", "hi", "High"},
      {"DFLEVEL", "LOW", "Low"},
      {"DFLEVEL", "", ""},
      {"DFTIME", "12:30AM", "12:30am"},
      {"DFTIME", "1", "1"},          // an equal entry wins over "1:00am"
      {"DFTIME", "12:", "12:00am"},
      {"DFTIME", "3:15pm", "3:15pm"}, // no entry begins with it: shown as typed
      {"DFTIME", "", ""},
  };
  // The same cases run twice, first on the layout alone and then after its window exists, so
  // setting and reading values works with and without controls.
  for (int built = 0; built < 2; ++built) {
    Built b(Gallery(), true);
    if (built) {
      ASSERT_EQ(b.Build(), 0);
    }
    for (const Case& c : cases) {
      // Setting succeeds in every case, even when the value read back differs from the one set.
      EXPECT_EQ(GUISetDFTextByCode(b.l(), b.Code(c.field), c.set.c_str()), 0);
      EXPECT_EQ(b.Get(c.field), c.get) << c.field << " <- " << c.set.substr(0, 20) << (built ? " built" : "");
    }
    // An unknown code is refused with -1, as is a widget that is no data field.
    EXPECT_EQ(GUISetDFTextByCode(b.l(), 99999, "x"), -1);
    EXPECT_EQ(GUISetDFTextByCode(b.l(), b.Code("PNLMAIN"), "x"), -1) << "a panel is no data field";
    // Four bytes hold three characters' worth plus the terminator; 'ab' followed by the two-byte é
    // would need five, so the read stops after 'ab' instead of splitting é.
    char small[4];
    GUISetDFTextByCode(b.l(), b.Code("DFNAME"), "ab\xc3\xa9");
    EXPECT_EQ(GUIGetDFTextByCode(b.l(), b.Code("DFNAME"), small, sizeof small), 0);
    EXPECT_STREQ(small, "ab") << "cut at a character boundary";
  }
}

TEST_F(WidgetTree, UserInputFiresItsCallbacks) {
  Built b(Gallery(), true);
  ASSERT_EQ(b.Build(), 0);
  // Changed callbacks on the five input fields, plus selection on the option menu and activate on
  // OK.
  for (const char* n : {"DFNAME", "DFFLAG", "DFPICK", "DFLEVEL", "DFTIME"})
    ASSERT_EQ(GUISetCallback(b.l(), GUI_CB_CHANGED, b.Code(n), Record), 0);
  ASSERT_EQ(GUISetCallback(b.l(), GUI_CB_SELECTION, b.Code("DFLEVEL"), Record), 0);
  ASSERT_EQ(GUISetCallback(b.l(), GUI_CB_ACTIVATE, b.Code("DFOK"), Record), 0);
  // Typing fires one changed callback per keystroke, the last carrying the whole text.
  PlatHeadlessType(b.C("DFNAME"), "abc");
  ASSERT_EQ(g_fired.size(), 3u) << "one per keystroke";
  EXPECT_EQ(g_fired[2].reason, GUI_REASON_CHANGED);
  EXPECT_EQ(g_fired[2].text, "abc");
  g_fired.clear();
  // With 'abc' already there, only 17 of the 25 z's fit DFNAME's 20 characters (20 - 3 = 17), and
  // only those 17 keystrokes fire.
  PlatHeadlessType(b.C("DFNAME"), std::string(25, 'z').c_str());
  EXPECT_EQ(b.Get("DFNAME"), "abc" + std::string(17, 'z'));
  EXPECT_EQ(g_fired.size(), 17u);
  g_fired.clear();
  // Five events are expected in this order: the check box's changed, the radio group's changed for
  // item 0, the option menu's selection and then its changed ('High' at index 2), and OK's
  // activate; typing into the display-only DFSHOW adds none.
  PlatHeadlessClick(b.C("DFFLAG"), -1);
  PlatHeadlessClick(b.C("DFPICK"), 0);
  PlatHeadlessChoose(b.C("DFLEVEL"), 2);
  PlatHeadlessClick(b.C("DFOK"), -1);
  PlatHeadlessType(b.C("DFSHOW"), "no");
  ASSERT_EQ(g_fired.size(), 5u);
  EXPECT_EQ(g_fired[0].code, b.Code("DFFLAG"));
  EXPECT_EQ(g_fired[0].checked, 1);
  EXPECT_EQ(g_fired[0].text, "True");
  EXPECT_EQ(g_fired[1].text, "One");
  EXPECT_EQ(g_fired[1].index, 0);
  EXPECT_EQ(g_fired[2].reason, GUI_REASON_SELECTION);
  EXPECT_EQ(g_fired[2].index, 2);
  EXPECT_EQ(g_fired[3].reason, GUI_REASON_CHANGED);
  EXPECT_EQ(g_fired[3].text, "High");
  EXPECT_EQ(g_fired[4].reason, GUI_REASON_ACTIVATE);
  EXPECT_EQ(g_fired[4].code, b.Code("DFOK"));
  EXPECT_EQ(b.Get("DFSHOW"), "fixed") << "display-only refuses input";
}

TEST_F(WidgetTree, DisplayOnlyInputKindsRefuseTheUserButNotTheProgram) {
  Built b("<Layout><Panel Type='VRowCol' Name='P'>"
          "<DField Type='CheckBox' Name='CB' Text='Flag' Format='True:False' DisplayOnly='True'/>"
          "<DField Type='RBGroup' Name='RB' Text='Pick' DisplayOnly='True'>"
          "<Item Text='One'/><Item Text='Two' Default='True'/></DField>"
          "<DField Type='OptMenu' Name='OM' DisplayOnly='True'><Item Text='Low' Default='True'/><Item Text='High'/></DField>"
          "<DField Type='OptMenu' Name='OT' Input='True' DisplayOnly='True'><Item Text='1:00am'/></DField>"
          "</Panel></Layout>");
  ASSERT_EQ(b.Build(), 0);
  struct Case {
    const char* field;
    void (*act)(PlatControl*);  // what the user tries
    const char* before;          // the value, unchanged by the user
    const char* set;             // what the program sets afterwards
  } cases[] = {
      {"CB", [](PlatControl* c) { PlatHeadlessClick(c, -1); }, "False", "True"},
      {"RB", [](PlatControl* c) { PlatHeadlessClick(c, 0); }, "Two", "One"},
      {"OM", [](PlatControl* c) { PlatHeadlessChoose(c, 1); }, "Low", "High"},
      {"OT", [](PlatControl* c) { PlatHeadlessChoose(c, 0); }, "", "1:00am"},
      {"OT", [](PlatControl* c) { PlatHeadlessType(c, "9"); }, "", "1:00am"},
  };
  // Every field gets both callbacks, so any event from a refused user action would show up in
  // g_fired.
  for (const char* n : {"CB", "RB", "OM", "OT"}) {
    ASSERT_EQ(GUISetCallback(b.l(), GUI_CB_CHANGED, b.Code(n), Record), 0);
    ASSERT_EQ(GUISetCallback(b.l(), GUI_CB_SELECTION, b.Code(n), Record), 0);
    EXPECT_TRUE(b.S(n)->style & PLAT_STYLE_READONLY) << n;
  }
  EXPECT_FALSE(b.S("OT")->style & PLAT_STYLE_INPUT) << "display-only: no typed value";
  // Each case sets a known value from the program, tries the user action, and expects no event and
  // no change; then the program sets another value, which must take.
  for (const Case& c : cases) {
    GUISetDFTextByCode(b.l(), b.Code(c.field), c.before);
    g_fired.clear();
    c.act(b.C(c.field));
    EXPECT_TRUE(g_fired.empty()) << c.field;
    EXPECT_EQ(b.Get(c.field), c.before) << c.field;
    EXPECT_EQ(GUISetDFTextByCode(b.l(), b.Code(c.field), c.set), 0);
    EXPECT_EQ(b.Get(c.field), c.set) << c.field << " set by the program";
  }
}

TEST_F(WidgetTree, SelectingRowsAndTreeItemsFiresTheSelectionCallback) {
  Built b("<Layout><Panel Type='HRowCol' Name='P'>"
          "<Panel Type='List' Name='LIST' Header='Items'><Item Text='alpha'/><Item Text='beta'/></Panel>"
          "<Panel Type='ListView' Name='LV'><DField Type='LVCol' Name='COL' Text='Col'/>"
          "<Item Text='one'/><Item Text='two'/><Item Text='three'/></Panel>"
          "<Panel Type='TreeView' Name='TREE'><TVItem Label='a'><TVItem Label='b'/></TVItem><TVItem Label='c'/></Panel>"
          "</Panel></Layout>");
  ASSERT_EQ(b.Build(), 0);
  // The list's rows are its ListDet child's control.
  GUIWidget* det = nullptr;
  // A List panel keeps its rows on a ListDet child, so the loop finds that child; its control is
  // the one that receives the choices.
  for (GUIWidget* c = b.W("LIST")->child; c; c = c->next)
    if (c->kind == GUI_LISTDET) det = c;
  ASSERT_NE(det, nullptr);
  PlatControl* rows = det->control;
  EXPECT_EQ(PlatHeadlessControlState(rows)->items, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(b.S("TREE")->items, (std::vector<std::string>{"a", "b", "c"}));
  // Tree items are flattened in order with their depths: a at 0, its child b at 1, c back at 0.
  EXPECT_EQ(b.S("TREE")->depths, (std::vector<int>{0, 1, 0}));
  for (const char* n : {"LIST", "LV", "TREE"}) ASSERT_EQ(GUISetCallback(b.l(), GUI_CB_SELECTION, b.Code(n), Record), 0);
  struct Case {
    const char* owner;  // the widget whose callback fires
    int index;          // the row or item chosen
    std::vector<int> fired; // {index, valid} of the callback, or none
  } cases[] = {
      {"LIST", 1, {1, 1}},  {"LIST", 1, {}},     {"LIST", 0, {0, 1}}, {"LIST", -1, {-1, 0}},
      {"LIST", 2, {}},      {"LV", 2, {2, 1}},   {"LV", 3, {}},       {"TREE", 1, {1, 1}},
      {"TREE", 2, {2, 1}},  {"TREE", 3, {}},
  };
  // Choosing the row already selected fires nothing; -1 clears the selection and fires with valid
  // 0; an index past the last row (2 in the two-row list, 3 in the three-row view and three-item
  // tree) fires nothing.
  for (const Case& c : cases) {
    g_fired.clear();
    // List choices go to the ListDet control found above; the other widgets take them on their own
    // control.
    PlatHeadlessChoose(std::string(c.owner) == "LIST" ? rows : b.C(c.owner), c.index);
    std::vector<int> got;
    if (!g_fired.empty()) got = {g_fired[0].index, g_fired[0].valid};
    EXPECT_EQ(got, c.fired) << c.owner << " " << c.index;
    if (!g_fired.empty()) {
      EXPECT_EQ(g_fired.size(), 1u);
      EXPECT_EQ(g_fired[0].reason, GUI_REASON_SELECTION);
      // The code is the owner's even for the List, whose rows live in its child.
      EXPECT_EQ(g_fired[0].code, b.Code(c.owner));
    }
  }
}

TEST_F(WidgetTree, TreeItemsKeepTheirOwnLabelsDepthsAndOpenState) {
  // Labels with "/" and repeated labels are items of their own, never paths.
  Built b("<Layout><Panel Type='TreeView' Name='TREE'>"
          "<TVItem Label='a/b' Expand='True'><TVItem Label='dup'/><TVItem Label='dup'>"
          "<TVItem Label='c/d/e'/></TVItem></TVItem>"
          "<TVItem Label='a/b'/><TVItem Label='/'><TVItem Label=''/></TVItem></Panel></Layout>");
  ASSERT_EQ(b.Build(), 0);
  const PlatHeadlessControl* s = b.S("TREE");
  EXPECT_EQ(s->items, (std::vector<std::string>{"a/b", "dup", "dup", "c/d/e", "a/b", "/", ""}));
  // Depth follows nesting only: 'c/d/e' sits at 2 under the second 'dup', and the empty label at 1
  // under '/'.
  EXPECT_EQ(s->depths, (std::vector<int>{0, 1, 1, 2, 0, 0, 1}));
  // Only the first item has Expand='True', so only it is open.
  EXPECT_EQ(s->opened, (std::vector<int>{1, 0, 0, 0, 0, 0, 0}));
  // The selected item's label reads back.
  PlatHeadlessChoose(b.C("TREE"), 3);
  char label[32] = "";
  // The control's text is the label of the selected item.
  PlatWindowHeadless()->control_get_text(b.C("TREE"), label, sizeof label);
  EXPECT_STREQ(label, "c/d/e");
}

// The splitter of a split pane (its second child).
GUIWidget* SplitterOf(GUIWidget* pane) { return pane->child ? pane->child->next : nullptr; }

TEST_F(WidgetTree, DraggingASplitterMovesTheSplitWithinTheMinimumSizes) {
  for (const char* pane : {"HSplitPane", "VSplitPane"}) {
    SCOPED_TRACE(pane);
    // An HSplitPane divides its width and a VSplitPane its height; along and min_along pick the
    // matching size for the pane being tested.
    bool across_x = std::string(pane) == "HSplitPane";
    Built b(std::string("<Layout><Panel Type='") + pane + "' Name='S'>"
            "<Panel Type='TreeView' Name='A'/><Panel Type='TreeView' Name='B'/></Panel></Layout>");
    ASSERT_EQ(b.Build(), 0);
    GUIWidget *a = b.W("A"), *c = b.W("B"), *bar = SplitterOf(b.W("S"));
    ASSERT_TRUE(bar && (bar->kind == GUI_HSPLITTER || bar->kind == GUI_VSPLITTER));
    auto along = [&](const GUIWidget* w) { return across_x ? w->width : w->height; };
    auto min_along = [&](const GUIWidget* w) { return across_x ? w->min_width : w->min_height; };
    // Starting sizes; each case's moved is measured from these.
    int a0 = along(a), c0 = along(c);
    // Drags add up: +30 gives 30, then -50 gives -20; a huge drag stops where B reaches its
    // minimum (c0 minus that minimum), a huge negative one where A reaches its own (minimum minus
    // a0), and +5 from there gives that plus 5.
    struct Case {
      int drag;  // this drag, after the ones before
      int moved; // where the split is then, from the start
    } cases[] = {
        {30, 30}, {-50, -20}, {100000, c0 - min_along(c)}, {-100000, min_along(a) - a0}, {5, min_along(a) - a0 + 5},
    };
    for (const Case& k : cases) {
      // Only the coordinate along the split carries the drag; the other one is a constant 7.
      PlatHeadlessDragSplitter(bar->control, across_x ? k.drag : 7, across_x ? 7 : k.drag);
      // A gains exactly what B loses, so their total stays the same after every drag.
      EXPECT_EQ(along(a), a0 + k.moved) << k.drag;
      EXPECT_EQ(along(c), c0 - k.moved) << k.drag;
      // Every control where the geometry puts it.
      for (GUIWidget* w : {a, bar, c}) {
        const PlatHeadlessControl* s = PlatHeadlessControlState(w->control);
        PlatRect r = GUIWidgetWindowRect(w);
        EXPECT_EQ(std::vector<int>({s->x, s->y, s->width, s->height}),
                  std::vector<int>({r.left, r.top, r.width, r.height}))
            << w->name << " after " << k.drag;
      }
    }
    // A new window size keeps the split where it was dragged to.
    PlatHeadlessResize(b.l()->window, b.l()->client_width + 40, b.l()->client_height + 40);
    // After the resize both panes keep their sizes from the last drag along the split: A at its
    // minimum plus 5, B at c0 less that move.
    EXPECT_EQ(along(a), min_along(a) + 5);
    EXPECT_EQ(along(c), c0 - (min_along(a) - a0 + 5));
  }
}

// The first cells of a list view's rows as its control has them.
std::vector<std::string> FirstCells(const PlatHeadlessControl* s) {
  std::vector<std::string> cells;
  // Rows are tab-separated cells; the text before the first tab is the first cell, or the whole
  // row when it has no tab.
  for (const std::string& r : s->items) cells.push_back(r.substr(0, r.find('\t')));
  return cells;
}

TEST_F(WidgetTree, AListViewSortsByAColumnWhoseTitleIsClicked) {
  // Name sorts without case, Size by number (the dash is no number), Note
  // not at all; the rows start sorted by Size, descending.
  Built b("<Layout><Panel Type='ListView' Name='LV'>"
          "<DField Type='LVCol' Name='NAME' Text='Name' AllowSort='True' IgnoreCase='True'/>"
          "<DField Type='LVCol' Name='SIZE' Text='Size' AllowSort='True' DataType='Integer' InitialSort='Down'/>"
          "<DField Type='LVCol' Name='NOTE' Text='Note' Format='x(30)'/>"
          "<Item Text='beta&#9;10&#9;one'/><Item Text='Zeta&#9;9&#9;two'/><Item Text='gamma&#9;-&#9;three'/>"
          "<Item Text='alpha&#9;100'/></Panel></Layout>");
  ASSERT_EQ(b.Build(), 0);
  const PlatHeadlessControl* s = b.S("LV");
  EXPECT_EQ(s->columns, (std::vector<std::string>{"Name", "Size", "Note"}));
  std::vector<int> widths;
  for (const char* n : {"NAME", "SIZE", "NOTE"}) widths.push_back(b.W(n)->width);
  // The control's column widths must be the widths the layout computed for the LVCol widgets.
  EXPECT_EQ(s->column_widths, widths);
  EXPECT_GT(widths[2], widths[1]) << "x(30) is wider";
  // InitialSort='Down' on Size orders 100, 10, 9 and puts gamma's dash last.
  EXPECT_EQ(FirstCells(s), (std::vector<std::string>{"alpha", "beta", "Zeta", "gamma"}));
  // One entry per column: 1 ascending, -1 descending, 0 unsorted, as the cases below bear out.
  EXPECT_EQ(s->column_sort, (std::vector<int>{0, -1, 0}));
  ASSERT_EQ(GUISetCallback(b.l(), GUI_CB_SELECTION, b.Code("LV"), Record), 0);
  PlatHeadlessChoose(b.C("LV"), 2);  // Zeta
  struct Case {
    int column;
    std::vector<std::string> rows;
    std::vector<int> sort;
    std::vector<int> fired;  // the selection callback's index, or none
  } cases[] = {
      {0, {"alpha", "beta", "gamma", "Zeta"}, {1, 0, 0}, {3}},
      {0, {"Zeta", "gamma", "beta", "alpha"}, {-1, 0, 0}, {0}},
      {2, {"Zeta", "gamma", "beta", "alpha"}, {-1, 0, 0}, {}},
      {1, {"gamma", "Zeta", "beta", "alpha"}, {0, 1, 0}, {1}},
      {1, {"alpha", "beta", "Zeta", "gamma"}, {0, -1, 0}, {2}},
      {7, {"alpha", "beta", "Zeta", "gamma"}, {0, -1, 0}, {}},
  };
  // Name sorts ascending without case (gamma before Zeta), a second click reverses it; Note has no
  // AllowSort and changes nothing; Size first sorts ascending with the dash first, then descends;
  // column 7 does not exist. Each reorder fires the selection callback once with Zeta's new index.
  for (const Case& c : cases) {
    g_fired.clear();
    PlatHeadlessColumnClick(b.C("LV"), c.column);
    EXPECT_EQ(FirstCells(s), c.rows) << c.column;
    EXPECT_EQ(s->column_sort, c.sort) << c.column;
    std::vector<int> fired;
    for (const Fired& f : g_fired) fired.push_back(f.index);
    EXPECT_EQ(fired, c.fired) << c.column;
    std::vector<std::string> rows = FirstCells(s);
    // The selection follows Zeta's row, not its position.
    EXPECT_EQ(s->index, std::find(rows.begin(), rows.end(), "Zeta") - rows.begin()) << "Zeta stays selected";
  }
}

TEST_F(WidgetTree, AContextMenuGoesToTheWidgetOrItsNearestParentWithTheCallback) {
  Built b("<Layout><Panel Type='VRowCol' Name='P'><Panel Type='VRowCol' Name='Q'>"
          "<DField Type='Text' Name='A'/><DField Type='Text' Name='B'/></Panel></Panel></Layout>");
  ASSERT_EQ(b.Build(), 0);
  ASSERT_EQ(GUISetCallback(b.l(), GUI_CB_CONTEXT, b.Code("P"), Record), 0);
  ASSERT_EQ(GUISetCallback(b.l(), GUI_CB_CONTEXT, b.Code("B"), Record), 0);
  struct Case {
    const char* on;    // the widget asked on, null: the window itself
    const char* gets;  // whose callback fires, null: none
  } cases[] = {{"A", "P"}, {"B", "B"}, {"Q", "P"}, {nullptr, nullptr}};
  // A has no context callback and goes up to P; B has its own; Q has none and goes up to P; the
  // window itself fires nothing while the root has no callback.
  for (const Case& c : cases) {
    g_fired.clear();
    PlatHeadlessContext(b.l()->window, c.on ? b.C(c.on) : nullptr, 7, 9);
    if (!c.gets) {
      EXPECT_TRUE(g_fired.empty());
      continue;
    }
    ASSERT_EQ(g_fired.size(), 1u) << c.on;
    EXPECT_EQ(g_fired[0].reason, GUI_REASON_CONTEXT);
    EXPECT_EQ(g_fired[0].code, b.Code(c.gets)) << c.on;
    // The event carries the point the request was made at.
    EXPECT_EQ(std::vector<int>({g_fired[0].x, g_fired[0].y}), std::vector<int>({7, 9}));
  }
  // Once the root has a context callback, a request on the window itself reaches it.
  ASSERT_EQ(GUISetCallback(b.l(), GUI_CB_CONTEXT, kGUIRootUserCode, Record), 0);
  g_fired.clear();
  PlatHeadlessContext(b.l()->window, nullptr, -1, -1);
  ASSERT_EQ(g_fired.size(), 1u);
  EXPECT_EQ(g_fired[0].code, kGUIRootUserCode);
}

TEST_F(WidgetTree, ATabsCloseButtonFiresTheTabCloseCallbackWhereTheFolderHasOne) {
  struct Case {
    const char* mode;  // TabCloseButton
    int tab;           // the tab whose button is clicked (tab 0 current)
    bool fires;
  } cases[] = {
      {"All", 1, true}, {"All", 0, true}, {"Current", 0, true}, {"Current", 1, false},
      {"None", 0, false}, {"All", 2, false},
  };
  // Expected: All fires for either existing tab, Current only for the current tab 0, None never,
  // and tab 2 of a two-tab folder never.
  for (const Case& c : cases) {
    Built b(std::string("<Layout><Panel Type='TabFolder' Name='T' TabCloseButton='") + c.mode +
            "'><Panel Type='VRowCol' Name='A' Label='A'/><Panel Type='VRowCol' Name='B' Label='B'/></Panel></Layout>");
    ASSERT_EQ(b.Build(), 0);
    ASSERT_EQ(GUISetCallback(b.l(), GUI_CB_TAB_CLOSE, b.Code("T"), Record), 0);
    PlatHeadlessCloseTab(b.C("T"), c.tab);
    EXPECT_EQ(g_fired.size(), c.fires ? 1u : 0u) << c.mode << " " << c.tab;
    if (!g_fired.empty()) {
      EXPECT_EQ(g_fired[0].reason, GUI_REASON_TAB_CLOSE);
      EXPECT_EQ(g_fired[0].code, b.Code("T"));
      EXPECT_EQ(g_fired[0].index, c.tab) << "the tab it carries";
    }
    EXPECT_EQ(b.S("T")->index, 0) << "the page stays";
  }
}

TEST_F(WidgetTree, TabsStatusBarEnableAndBadKinds) {
  Built b(Gallery(), true);
  ASSERT_EQ(b.Build(), 0);
  GUIWidget* tabs = b.W("TABS");
  // Indexes 2, 5 and -1 are all outside the two-page folder and leave tab 0 current.
  for (int bad : {2, 5, -1}) GUISelectTab(tabs, bad);
  EXPECT_EQ(tabs->current_tab, 0);
  // A valid index switches the page shown as well as the folder's index.
  GUISelectTab(tabs, 1);
  EXPECT_EQ(b.S("TABS")->index, 1);
  EXPECT_EQ(b.S("PAGEA")->shown, 0);
  EXPECT_EQ(b.S("PAGEB")->shown, 1);
  // A refused tab change stays.
  g_answer = 2;
  ASSERT_EQ(GUISetCallback(b.l(), GUI_CB_TAB_CHANGING, b.Code("TABS"), Record), 0);
  PlatHeadlessChoose(b.C("TABS"), 0);
  EXPECT_EQ(b.S("TABS")->index, 1);
  EXPECT_EQ(tabs->current_tab, 1);
  // Status bar.
  EXPECT_EQ(GUIStatusPrintf(b.l(), 0, "%d changes", 3), 0);
  EXPECT_EQ(GUIStatusPrintf(b.l(), 2, "%s", std::string(5000, 's').c_str()), 0);
  EXPECT_EQ(GUIStatusPrintf(b.l(), 3, "beyond"), -1);
  EXPECT_EQ(GUIStatusPrintf(b.l(), -1, "before"), -1);
  const PlatHeadlessWindow* win = PlatHeadlessWindowState(b.l()->window);
  EXPECT_EQ(win->status[0], "3 changes");
  EXPECT_EQ(win->status[2].size(), kGUIStatusTextMax);
  // Enable and disable.
  EXPECT_EQ(GUIDisableByCode(b.l(), b.Code("DFOK")), 0);
  EXPECT_EQ(b.S("DFOK")->enabled, 0);
  // Disabling an already disabled widget still succeeds.
  EXPECT_EQ(GUIDisableByCode(b.l(), b.Code("DFOK")), 0);
  EXPECT_EQ(GUIEnableByCode(b.l(), b.Code("DFOK")), 0);
  EXPECT_EQ(b.S("DFOK")->enabled, 1);
  EXPECT_EQ(GUIEnableByCode(b.l(), 99999), -1);
  // Kinds above 31 in the per-kind operations.
  GUIWidget* w = b.W("DFNAME");
  int kind = w->kind;
  w->kind = 40;
  reports.errors.clear();
  EXPECT_EQ(GUIGetDFIdx(w), -1);
  EXPECT_EQ(GUIGetDFGetChecked(w), 0);
  EXPECT_EQ(GUIGetDFTextLen(w), 0);
  EXPECT_EQ(GUIGetDFText(w), "");
  EXPECT_EQ(reports.errors, (std::vector<std::string>{
                                "Illegal type in GUIGetDFIdx() - Type: 40", "Illegal type in GUIGetDFGetChecked() - Type: 40",
                                "Illegal type in GUIGetDFTextLen() - Type: 40", "Illegal type in GUIGetDFText() - Type: 40"}));
  // Restored so the layout is torn down with its real kind.
  w->kind = kind;
}

TEST_F(WidgetTree, CreateSkipsABadKind) {
  Built b("<Layout><Panel Type='VRowCol' Name='P'><DField Type='Text' Name='A'/><DField Type='Text' Name='B'/>"
          "</Panel></Layout>");
  // Kind 33 makes creation skip A and report the error, while B and the build itself still
  // succeed.
  b.W("A")->kind = 33;
  reports.errors.clear();
  ASSERT_EQ(b.Build(), 0);
  EXPECT_EQ(b.W("A")->control, nullptr);
  EXPECT_NE(b.W("B")->control, nullptr);
  EXPECT_NE(std::find(reports.errors.begin(), reports.errors.end(), "Illegal type in GUICreate() - Type: 33"),
            reports.errors.end());
  // Restored so the layout is torn down with its real kind.
  b.W("A")->kind = GUI_TEXT;
}

// A three-field traversal ring whose Layout element takes extra attributes through %s.
const char* kRing =
    "<Layout Name='ring' %s><Panel Type='VRowCol' Name='P'>"
    "<DField Type='Text' Name='A'/><DField Type='Text' Name='B'/><DField Type='Text' Name='C'/>"
    "</Panel></Layout>";

// Formats kRing with the given attributes into one layout text.
std::string Ring(const std::string& attrs) {
  char buf[512];
  std::snprintf(buf, sizeof buf, kRing, attrs.c_str());
  return buf;
}

TEST_F(WidgetTree, EnterAndCtrlUAroundTheTraversalRing) {
  // Enter moves forward and Ctrl+U back, wrapping at both ends (C to A, A to C); a hidden field is
  // skipped unless TraverseAny is set; TraverseNone keeps the focus where it is.
  struct Case {
    std::string attrs;
    const char* from;
    int key;
    int mods;
    const char* hidden;  // a widget hidden first, or null
    const char* to;
  } cases[] = {
      {"", "A", PLAT_KEY_ENTER, 0, nullptr, "B"},
      {"", "C", PLAT_KEY_ENTER, 0, nullptr, "A"},
      {"", "B", 'u', PLAT_MOD_CTRL, nullptr, "A"},
      {"", "A", 'u', PLAT_MOD_CTRL, nullptr, "C"},
      {"", "A", PLAT_KEY_ENTER, 0, "B", "C"},
      {"TraverseNone='True'", "A", PLAT_KEY_ENTER, 0, nullptr, "A"},
      {"TraverseAny='True'", "A", PLAT_KEY_ENTER, 0, "B", "B"},
  };
  for (const Case& c : cases) {
    Built b(Ring(c.attrs));
    ASSERT_EQ(b.Build(), 0);
    ASSERT_EQ(GUISetCallback(b.l(), GUI_CB_ACTIVATE, b.Code(c.from), Record), 0);
    if (c.hidden) GUIShowByCode(b.l(), b.Code(c.hidden), 0);
    // The layout is marked running before keys are sent, as in every key test here.
    b.l()->running = 1;
    GUISetFocus(b.l(), kGUIFocusWidget, b.Code(c.from));
    // The key is consumed in every case, TraverseNone included.
    EXPECT_EQ(PlatHeadlessKey(b.l()->window, c.key, c.mods), 1);
    EXPECT_EQ(b.l()->focused, b.W(c.to)) << c.attrs << " from " << c.from;
    EXPECT_EQ(g_fired.size(), c.key == PLAT_KEY_ENTER ? 1u : 0u) << "Enter activates the field";
  }
}

TEST_F(WidgetTree, AcceleratorsGoToTheirKey) {
  Built b(Gallery(), true);
  ASSERT_EQ(b.Build(), 0);
  GUIKey* refresh = GUIFindKey(b.l(), "KD_REFRESH");
  GUIKey* select = GUIFindKey(b.l(), "KD_SELECT");
  ASSERT_TRUE(refresh && select);
  // GUISetKeyCallback answers 1 on success, where GUISetCallback answers 0.
  EXPECT_EQ(GUISetKeyCallback(b.l(), refresh->user_code, Record), 1);
  // Keys without their own callback reach the root's command callback.
  ASSERT_EQ(GUISetCallback(b.l(), GUI_CB_COMMAND, kGUIRootUserCode, Record), 0);
  b.l()->running = 1;
  GUISetFocus(b.l(), kGUIFocusWidget, b.Code("DFNAME"));
  // PLAT_KEY_F1 + 4 is F5; with Ctrl it is KD_REFRESH, whose own callback fires.
  EXPECT_EQ(PlatHeadlessKey(b.l()->window, PLAT_KEY_F1 + 4, PLAT_MOD_CTRL), 1);
  EXPECT_EQ(PlatHeadlessKey(b.l()->window, PLAT_KEY_F1 + 4, 0), 0) << "F5 alone is no key";
  // Ctrl+A fires KD_SELECT, which has no callback of its own and so reaches the root.
  EXPECT_EQ(PlatHeadlessKey(b.l()->window, 'a', PLAT_MOD_CTRL), 1);
  EXPECT_EQ(PlatHeadlessKey(b.l()->window, PLAT_KEY_PAGE_UP, 0), 0) << "PageUp is not in the table";
  // Only the two consumed keys fire; the refused ones return 0 and add nothing.
  ASSERT_EQ(g_fired.size(), 2u);
  EXPECT_EQ(g_fired[0].reason, GUI_REASON_ACTIVATE);
  EXPECT_EQ(g_fired[0].code, refresh->user_code);
  EXPECT_EQ(g_fired[1].reason, GUI_REASON_ROOT) << "a key without its own callback goes to the root";
  EXPECT_EQ(g_fired[1].code, select->user_code);
}

// Closes the window from inside its own activate callback and returns 1; the test checks the
// window is gone once the click returns.
int CloseFromCallback(GUIEvent* e, int, void*) {
  GUICloseWindow(e->layout);
  return 1;
}

// The titles of the window list, oldest first.
std::vector<std::string> OpenTitles() {
  std::vector<std::string> titles;
  // Walks the window list from GUIOpenLayouts() through next_layout.
  for (GUILayout* l = GUIOpenLayouts(); l; l = l->next_layout) titles.push_back(l->title);
  return titles;
}

TEST_F(WidgetTree, ModelessDialogsUpToFiveKeepTheirKeysAndCloseInAnyOrder) {
  Built main("<Layout Title='Main'><KeyTable><KeyDef Name='KD_REFRESH' Key='F5' Control='True'/></KeyTable>"
             "<Panel Type='VRowCol'><DField Type='Text' Name='A' Format='x(8)'/></Panel></Layout>");
  ASSERT_EQ(main.Build(), 0);
  main.l()->running = 1;
  GUIKey* refresh = GUIFindKey(main.l(), "KD_REFRESH");
  // The main window's Ctrl+F5 records, so a key that reaches the main window shows as one event.
  ASSERT_EQ(GUISetKeyCallback(main.l(), refresh->user_code, Record), 1);
  std::vector<std::unique_ptr<Built>> dialogs;
  for (int i = 1; i <= 6; ++i)
    dialogs.push_back(std::make_unique<Built>("<Layout Title='D" + std::to_string(i) +
                                              "' Dialog='True'><Panel Type='VRowCol'>"
                                              "<DField Type='Text' Name='T' Format='x(8)'/></Panel></Layout>"));
  // Registering a dialog before its window is built is refused.
  EXPECT_EQ(GUIAddModelessDialog(dialogs[0]->l()), -1) << "no window yet";
  for (auto& d : dialogs) ASSERT_EQ(d->Build(), 0);
  // At most five dialogs register.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(GUIAddModelessDialog(dialogs[i]->l()), 0) << i;
  EXPECT_EQ(GUIAddModelessDialog(dialogs[5]->l()), -1) << "the sixth is one too many";
  EXPECT_EQ(GUIAddModelessDialog(dialogs[0]->l()), -1) << "registered already";
  EXPECT_EQ(GUIModelessDialogCount(), 5);
  // D6 is built and open but not registered.
  EXPECT_EQ(OpenTitles(), (std::vector<std::string>{"Main", "D1", "D2", "D3", "D4", "D5", "D6"}));
  // Ctrl+F5 in a registered dialog is the dialog's; in the sixth, an
  // ordinary window, it goes to the main window's key.
  struct Case {
    int dialog;
    int fired;
  } keys[] = {{0, 0}, {4, 0}, {5, 1}};
  // In registered D1 and D5 the key stays with the dialog, which has no such key, and fires
  // nothing; in D6 it reaches the main window's key.
  for (const Case& k : keys) {
    g_fired.clear();
    Built& d = *dialogs[static_cast<size_t>(k.dialog)];
    GUISetFocus(d.l(), kGUIFocusWidget, d.Code("T"));
    PlatHeadlessKey(d.l()->window, PLAT_KEY_F1 + 4, PLAT_MOD_CTRL);
    EXPECT_EQ(static_cast<int>(g_fired.size()), k.fired) << "D" << k.dialog + 1;
  }
  // Closed in any order, the list and the registry stay sound; a place
  // that frees up takes the sixth.
  GUICloseWindow(dialogs[2]->l());
  EXPECT_EQ(GUIModelessDialogCount(), 4);
  EXPECT_EQ(GUIAddModelessDialog(dialogs[5]->l()), 0);
  GUICloseWindow(dialogs[0]->l());
  GUICloseWindow(dialogs[5]->l());
  dialogs[4].reset();  // freeing a layout closes its window
  // D1 and D6 were closed and D5 freed, leaving D2 and D4.
  EXPECT_EQ(OpenTitles(), (std::vector<std::string>{"Main", "D2", "D4"}));
  EXPECT_EQ(GUIModelessDialogCount(), 2);
  // D2 is still registered, while the closed D1 no longer is.
  EXPECT_EQ(GUIIsModelessDialog(dialogs[1]->l()), 1);
  EXPECT_EQ(GUIIsModelessDialog(dialogs[0]->l()), 0);
  GUICloseWindow(dialogs[3]->l());
  GUICloseWindow(dialogs[1]->l());
  EXPECT_EQ(GUIModelessDialogCount(), 0);
  EXPECT_EQ(OpenTitles(), (std::vector<std::string>{"Main"}));
  // While a window the main one owns is open, the main window's keys wait.
  Built owned("<Layout Title='Owned'><Panel Type='VRowCol'><DField Type='Text' Name='T' Format='x(8)'/></Panel>"
              "</Layout>");
  // Built with main as owner.
  ASSERT_EQ(GUIBuildWindow(owned.l(), main.l()), 0);
  g_fired.clear();
  GUISetFocus(owned.l(), kGUIFocusWidget, owned.Code("T"));
  PlatHeadlessKey(owned.l()->window, PLAT_KEY_F1 + 4, PLAT_MOD_CTRL);
  // The key pressed in the owned window reaches neither window's callback while it is open.
  EXPECT_TRUE(g_fired.empty());
}

TEST_F(WidgetTree, CloseRequestsOwnerAndResize) {
  Built owner(Ring(""));
  ASSERT_EQ(owner.Build(), 0);
  Built child("<Layout Name='child' Dialog='True'><Panel Type='VRowCol'><DField Type='PushB' Name='X'/>"
              "</Panel></Layout>");
  ASSERT_EQ(GUIBuildWindow(child.l(), owner.l()), 0);
  // Opening the dialog with an owner disables the owner; closing it enables the owner again.
  EXPECT_EQ(PlatHeadlessWindowState(owner.l()->window)->enabled, 0);
  // The window list keeps the owner first and the child after it.
  EXPECT_EQ(GUIOpenLayouts(), owner.l());
  EXPECT_EQ(GUIOpenLayouts()->next_layout, child.l());
  // A close callback that answers 1 keeps the window; without it, it closes.
  g_answer = 1;
  ASSERT_EQ(GUISetCallback(child.l(), GUI_CB_CLOSE, kGUIRootUserCode, Record), 0);
  PlatHeadlessCloseRequest(child.l()->window);
  EXPECT_NE(child.l()->window, nullptr);
  g_answer = 0;
  PlatHeadlessCloseRequest(child.l()->window);
  EXPECT_EQ(child.l()->window, nullptr);
  EXPECT_EQ(PlatHeadlessWindowState(owner.l()->window)->enabled, 1);
  EXPECT_EQ(GUIOpenLayouts()->next_layout, nullptr);
  // A window closed from its own button's callback.
  Built self("<Layout Name='self'><Panel Type='VRowCol'><DField Type='PushB' Name='X'/></Panel></Layout>");
  ASSERT_EQ(self.Build(), 0);
  ASSERT_EQ(GUISetCallback(self.l(), GUI_CB_ACTIVATE, self.Code("X"), CloseFromCallback), 0);
  // The click's callback closes the window in the middle of its own event.
  PlatHeadlessClick(self.C("X"), -1);
  EXPECT_EQ(self.l()->window, nullptr);
  // Resize: the root laid out again, the callback told the client size.
  ASSERT_EQ(GUISetCallback(owner.l(), GUI_CB_RESIZE, kGUIRootUserCode, Record), 0);
  g_fired.clear();
  // The root is laid out to the new client size and the resize callback fires once.
  PlatHeadlessResize(owner.l()->window, 600, 300);
  EXPECT_EQ(owner.l()->root->width, 600);
  EXPECT_EQ(owner.l()->root->height, 300);
  ASSERT_EQ(g_fired.size(), 1u);
  EXPECT_EQ(g_fired[0].reason, GUI_REASON_RESIZE);
}

// A menu popup callback that records its event and appends Exit with command 29999 and the
// shortcut text 'Alt+F4', returning GUIAppendMenuItem's result.
int AddExit(GUIEvent* e, int code, void* data) {
  Record(e, code, data);
  EXPECT_EQ(e->reason, GUI_REASON_POPUP);
  return GUIAppendMenuItem(e, "E&xit", 29999, "Alt+F4");
}

// Finds a menu item by name; an unknown name fails the test and gives null.
GUIMenuItem* Item(const GUILayout* l, const char* name) {
  for (GUIMenuItem* mi : l->menu_items)
    if (mi->name == name) return mi;
  ADD_FAILURE() << name;
  return nullptr;
}

TEST_F(WidgetTree, MenusAreRebuiltAsTheyOpenAndTheirCommandsGoToTheirItems) {
  Built b(Gallery(), true);
  // Codes from 700 upward, menus first, so every menu and item has a distinct user code before the
  // build.
  int code = 700;
  for (auto& m : b.l()->menus) m->user_code = code++;
  for (GUIMenuItem* mi : b.l()->menu_items) mi->user_code = code++;
  ASSERT_EQ(b.Build(), 0);
  const PlatHeadlessWindow* win = PlatHeadlessWindowState(b.l()->window);
  EXPECT_EQ(win->menus, (std::vector<std::string>{"&File", "&Help"}));
  // The layout's menu height equals the platform's menu bar height.
  EXPECT_EQ(b.l()->menu_height, PlatWindowHeadless()->menu_bar_height());
  ASSERT_EQ(GUISetMenuPopupCallback(b.l(), b.l()->menus[0]->user_code, AddExit), 0);
  // With a null event, outside any popup callback, appending is refused.
  EXPECT_EQ(GUIAppendMenuItem(nullptr, "outside", 1, nullptr), -1);
  // Opening menu 0 calls the popup callback first, so Exit heads the rebuilt list.
  PlatHeadlessOpenMenu(b.l()->window, 0);
  ASSERT_EQ(g_fired.size(), 1u) << "the popup callback first";
  std::vector<std::string> items;
  for (const auto& it : win->menu_items[0])
    items.push_back(it.text + "|" + it.key_text + "|" + std::to_string(it.command) + "|" + std::to_string(it.flags));
  // The items after Exit take commands counted from MI_OPEN's; open + 2 does not appear in this
  // menu, and an entry with PLAT_MI_END and command 0 closes the list.
  int open = Item(b.l(), "MI_OPEN")->command;
  EXPECT_EQ(items, (std::vector<std::string>{
                       "E&xit|Alt+F4|29999|0",
                       "&Open||" + std::to_string(open) + "|0",
                       "Refresh|Ctrl+F5|" + std::to_string(open + 1) + "|0",
                       "Disabled||" + std::to_string(open + 3) + "|" + std::to_string(PLAT_MI_DISABLED),
                       "||" + std::to_string(open + 4) + "|" + std::to_string(PLAT_MI_SEPARATOR),
                       "Wrap||" + std::to_string(open + 5) + "|" + std::to_string(PLAT_MI_CHECKBOX),
                       "More||" + std::to_string(open + 6) + "|" + std::to_string(PLAT_MI_SUBMENU),
                       "Deep||" + std::to_string(open + 7) + "|0",
                       "||0|" + std::to_string(PLAT_MI_END),
                   }));
  // Choosing: a Command item's activate callback with its code, a
  // Checkbox toggling, a disabled item inert, a low command to the root.
  g_fired.clear();
  ASSERT_EQ(GUISetMenuItemCallback(b.l(), Item(b.l(), "MI_OPEN")->user_code, Record), 0);
  ASSERT_EQ(GUISetMenuItemCallback(b.l(), Item(b.l(), "MI_OFF")->user_code, Record), 0);
  ASSERT_EQ(GUISetCallback(b.l(), GUI_CB_COMMAND, kGUIRootUserCode, Record), 0);
  // Picking Open fires its activate callback, the disabled item fires nothing, Wrap toggles its
  // check without an event, and 29999 goes to the root's command callback.
  PlatHeadlessPickMenu(b.l()->window, open);
  PlatHeadlessPickMenu(b.l()->window, open + 3);
  PlatHeadlessPickMenu(b.l()->window, open + 5);
  PlatHeadlessPickMenu(b.l()->window, 29999);
  ASSERT_EQ(g_fired.size(), 2u);
  EXPECT_EQ(g_fired[0].reason, GUI_REASON_ACTIVATE);
  EXPECT_EQ(g_fired[0].code, Item(b.l(), "MI_OPEN")->user_code);
  EXPECT_EQ(g_fired[1].reason, GUI_REASON_ROOT);
  EXPECT_EQ(g_fired[1].code, 29999);
  EXPECT_EQ(Item(b.l(), "MI_WRAP")->checked, 1);
  // Reopening the menu shows Wrap's new check state in its flags.
  PlatHeadlessOpenMenu(b.l()->window, 0);
  EXPECT_EQ(win->menu_items[0][5].flags, PLAT_MI_CHECKBOX | PLAT_MI_CHECKED);
  // Alt with a menu's mnemonic opens it.
  g_fired.clear();
  // Alt+F matches the File menu's mnemonic; opening it runs the popup callback again.
  EXPECT_EQ(PlatHeadlessKey(b.l()->window, 'f', PLAT_MOD_ALT), 1);
  EXPECT_EQ(g_fired.size(), 1u);
  // The first occurrence of the letter gets a '&'; a letter the text lacks leaves it unchanged.
  EXPECT_EQ(GUIMnemonicText("Save as", 'a'), "S&ave as");
  EXPECT_EQ(GUIMnemonicText("Save", 'X'), "Save");
}

TEST_F(WidgetTree, AScreenChangePlacesTheWindowAgain) {
  Built b("<Layout Name='big' PercentX='50' PercentY='50'><Panel Type='VRowCol' PrefPixelWidth='700'"
          " PrefPixelHeight='500'/></Layout>");
  ASSERT_EQ(b.Build(), 0);
  const PlatHeadlessWindow* win = PlatHeadlessWindowState(b.l()->window);
  // On the 1280 x 1024 screen, 50 percent places the 700 x 500 window at x = (1280 - 700) / 2 =
  // 290 and y = (1024 - 500) / 2 = 262.
  EXPECT_EQ(std::vector<int>({win->x, win->y, win->width, win->height}), std::vector<int>({290, 262, 700, 500}));
  PlatHeadlessSetScreen(640, 480, 96);
  PlatHeadlessScreenChanged();
  // On a 640 x 480 screen the window shrinks to the screen at the origin, and the root width and
  // the maximum width follow.
  EXPECT_EQ(std::vector<int>({win->x, win->y, win->width, win->height}), std::vector<int>({0, 0, 640, 480}));
  EXPECT_EQ(b.l()->root->width, 640);
  EXPECT_EQ(win->max_w, 640);
  PlatHeadlessSetScreen(1280, 1024, 96);
  PlatHeadlessScreenChanged();
  // Back on the larger screen the first placement returns.
  EXPECT_EQ(std::vector<int>({win->x, win->y, win->width, win->height}), std::vector<int>({290, 262, 700, 500}));
}

TEST_F(WidgetTree, TheTraceHasAWindowsLifeAndTheSameStatusTextOnce) {
  std::string trace = sys.path("gui-trace.txt");
  // The trace file is named through TQ_GUI_TRACE before the window is built.
  setenv("TQ_GUI_TRACE", trace.c_str(), 1);
  {
    Built b("<Layout Name='t' Title='Traced'><StatusBar Parts='50'/><Panel Type='VRowCol' Name='P'>"
            "<DField Type='Text' Name='A'/><DField Type='Text' Name='B'/><DField Type='Text' Name='C'/>"
            "</Panel></Layout>");
    ASSERT_EQ(b.Build(), 0);
    GUIStatusPrintf(b.l(), 0, "same");
    // The same status text set twice is expected once in the trace.
    GUIStatusPrintf(b.l(), 0, "same");
    GUIDisableByCode(b.l(), b.Code("B"));
    GUIShowByCode(b.l(), b.Code("C"), 0);
    GUISetDFTextByCode(b.l(), b.Code("A"), "line\nbreak");
    // Clearing hidden and showing the window gives the single 'drawn' line.
    b.l()->hidden = 0;
    GUIWindowOps()->window_show(b.l()->window, PLAT_SHOW_NORMAL);
    GUICloseWindow(b.l());
  }
  unsetenv("TQ_GUI_TRACE");
  std::vector<std::string> lines = ReadLines(trace);
  // Counts the trace lines that begin with the prefix.
  auto count = [&](const std::string& prefix) {
    int n = 0;
    for (const auto& l : lines) n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
  };
  EXPECT_EQ(count("title Traced"), 1);
  EXPECT_EQ(count("layout Traced "), 1);
  EXPECT_EQ(count("rect "), 4);  // P, A, B and C
  EXPECT_EQ(count("status 0 same"), 1);
  EXPECT_EQ(count("enabled B 0"), 1);
  EXPECT_EQ(count("visible C 0"), 1);
  EXPECT_EQ(count("text A linebreak"), 1);  // no line feed in a one-line field
  EXPECT_EQ(count("drawn Traced"), 1);
  EXPECT_EQ(count("closed Traced"), 1);
}

// The wparam of each application message, in arrival order.
std::vector<long> g_messages;
// Message 99 closes the window, after which GUIMainLoop in the test below returns.
int OnMessage(GUIEvent* e, int, void*) {
  g_messages.push_back(e->wparam);
  if (e->wparam == 99) GUICloseWindow(e->layout);
  return 1;
}

TEST_F(WidgetTree, MessagesFromAnotherThreadArriveInOrderOnTheWindowThread) {
  Built b(Ring(""));
  ASSERT_EQ(b.Build(), 0);
  g_messages.clear();
  ASSERT_EQ(GUISetCallback(b.l(), GUI_CB_APPMSG, kGUIRootUserCode, OnMessage), 0);
  // Message numbers 0x7FFF and 0xC000 are refused; the test then posts 0x8001.
  EXPECT_EQ(GUIPostAppMessage(b.l(), 0x7FFF, 0, 0), -1);
  EXPECT_EQ(GUIPostAppMessage(b.l(), 0xC000, 0, 0), -1);
  // A request of the other thread runs on this one while it waits.
  ASSERT_EQ(GUIInit(), 0);
  uint64_t ran_on = 0;
  std::thread other([&] {
    // Fifty messages with wparam 0 to 49, then a request that waits for the window thread, then
    // 99.
    for (long i = 0; i < 50; ++i) GUIPostAppMessage(b.l(), 0x8001, i, 0);
    EXPECT_EQ(GUIOnWindowThread(), 0);
    // Blocks this thread until the window thread runs the function, which stores the id of the
    // thread running it.
    GUIRunOnWindowThread([](void* p) { *static_cast<uint64_t*>(p) = PlatThreadId(); }, &ran_on);
    GUIPostAppMessage(b.l(), 0x8001, 99, 0);
  });
  // The loop on this thread handles the messages and the request, and returns once message 99
  // closes the window.
  EXPECT_EQ(GUIMainLoop(b.l()), 0);
  other.join();
  EXPECT_EQ(ran_on, PlatThreadId());
  GUIShutdown();
  // The request adds no message, so there are 50 + 1 entries, with 0 to 49 first in posting order.
  ASSERT_EQ(g_messages.size(), 51u);
  for (long i = 0; i < 50; ++i) EXPECT_EQ(g_messages[static_cast<size_t>(i)], i);
}

}  // namespace
