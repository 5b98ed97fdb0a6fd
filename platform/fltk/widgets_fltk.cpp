// The FLTK instance's windows and controls.
//
// Classes. The top-level window is an RVGUIRoot (Fl_Double_Window); the
// containers are RVGUIPanel, RVGUIPnlTabN, RVGUIList, RVGUIPnlTVN (plain
// Fl_Groups that draw their frame and title), RVGUIScrollWin (Fl_Scroll),
// RVGUIListView (a group holding a multi-column browser) and Fl_Tabs for a
// tab folder; every control is a subclass of its FLTK widget (Ctl<...>)
// that keeps its PlatControl record and reports focus. Every group has no
// resizable child, so FLTK never resizes a child by itself; a moved group
// carries its children along, which keeps their parent-relative places.
//
// Coordinates. FLTK places the widgets of a window in the window's
// coordinates; a rectangle given relative to the parent control becomes
// the parent's FLTK position plus the offset.
//
// Events. Widget callbacks report ACTIVATE, CHANGED and SELECT; focus
// changes report FOCUS; a dispatch hook sees every key press before any
// widget (KEY; a handled key goes no further) and Ctrl and Shift going up
// and down (MODIFIERS); the window's close request (WM_DELETE_WINDOW)
// reports CLOSE and a new size RESIZE. An inert window (an owner while a
// window it owns is open) swallows mouse and key input. A window made with
// an owner is marked transient for it when shown.
//
// Destruction. A destroyed window is hidden at once and deleted when the
// loop next waits (Fl::delete_widget), so that a callback may close its
// own window; its records go at the start of the next wait_events.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_Multi_Browser.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Scroll.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/Fl_Tabs.H>
#include <FL/Fl_Tree.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fltk/fltk_local.h"

struct PlatControl {
  Fl_Widget* widget;          // the FLTK widget (the container for groups)
  PlatWindow* window;         // the window it is in
  PlatControl* parent;        // the enclosing control, or null
  PlatControlClass cls;       // its class
  int style;                  // PlatControlStyle bits
  int x, y;                   // parent-relative position
  void* user;                 // the toolkit's record
  std::vector<Fl_Button*> radios; // a radio group's buttons
  std::vector<std::string> items; // choice entries, radio captions, rows
  std::string text;           // the label or title text FLTK points to
  std::string label;          // a page's tab text
  int title_height;           // radio group: title line; panel: title
  int row_height;             // radio group: distance between buttons
  PlatFont* font;             // its font, or null
  PlatFont* title_font;       // its title's font, or null
  int last_index;             // typed choice, tabs, rows, tree: the entry last reported
};

struct PlatWindow {
  Fl_Double_Window* win;                              // the RVGUIRoot
  std::vector<std::unique_ptr<PlatControl>> controls; // creation order
  std::unordered_map<Fl_Widget*, PlatControl*> by_widget; // our widgets
  Fl_Group* status;                                   // the status bar, or null
  std::vector<Fl_Box*> parts;                         // its parts
  std::vector<std::string> part_texts;                // the texts FLTK points to
  int status_height;
  int inert;                                          // 1: input swallowed
  int doomed;                                         // destroyed
  int dialog;                                         // 1: not resizable
  int last_w, last_h;                                 // the size last reported
  void* user;                                         // the toolkit's layout
  int menu_height;                                    // the menu bar's height, 0 without
  Fl_Group* menubar;                                  // the menu bar, or null
  std::vector<Fl_Menu_Button*> menu_titles;           // one per menu
  std::vector<std::vector<Fl_Menu_Item>> menu_arrays; // each menu's items as FLTK reads them
  std::vector<std::vector<std::string>> menu_texts;   // the texts they point to
  PlatWindow* owner;                                  // the window it was made for, or null
};

namespace {

PlatEventHandler g_handler = nullptr;
std::vector<PlatWindow*> g_windows;  // live windows
std::vector<PlatWindow*> g_doomed;   // destroyed, records not yet freed
int g_ctrl = 0, g_shift = 0;         // modifiers held (as last seen)
bool g_hook = false;

// An event of a window (and control) with nothing else set yet.
PlatEvent EventOf(PlatEventType type, PlatWindow* w, PlatControl* c = nullptr, int index = -1) {
  PlatEvent e = {};
  e.type = type;
  e.window = w;
  e.window_user = w->user;
  e.control = c;
  e.control_user = c ? c->user : nullptr;
  e.index = index;
  return e;
}

int g_depth = 0;  // events being handled (nesting)

// Hands a made event to the toolkit; 1 when handled.
int Deliver(const PlatEvent& e) {
  if (!g_handler) return 0;
  ++g_depth;
  int handled = g_handler(&e);
  --g_depth;
  return handled;
}

// Hands an event to the toolkit; 1 when handled.
int Send(PlatEventType type, PlatWindow* w, PlatControl* c, int index = -1) {
  if (!g_handler || !w || w->doomed) return 0;
  return Deliver(EventOf(type, w, c, index));
}

// The control that an FLTK widget belongs to (itself or a parent), or null.
PlatControl* ControlOf(PlatWindow* w, Fl_Widget* widget) {
  for (Fl_Widget* p = widget; p && w; p = p->parent()) {
    auto it = w->by_widget.find(p);
    if (it != w->by_widget.end()) return it->second;
  }
  return nullptr;
}

// Applies a font to a widget's label and, for text widgets, its text.
void ApplyFont(Fl_Widget* w, PlatFont* f) {
  if (!f) return;
  w->labelfont(f->face);
  w->labelsize(f->size);
}

// Draws a text without FLTK's '@' symbols.
void DrawText(const char* text, int x, int y, int w, int h, Fl_Align align, PlatFont* f, Fl_Color color) {
  if (f) fl_font(f->face, f->size);
  else fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
  fl_color(color);
  fl_draw(text, x, y, w, h, align | FL_ALIGN_CLIP, nullptr, 0);
}

// Whether an event is the user's attempt to change a display-only check
// box, radio group or option menu (mouse and keyboard; focus stays allowed
// so traversal passes over it).
bool RefusedInput(const PlatControl* c, int event) {
  if (!c || !(c->style & PLAT_STYLE_READONLY)) return false;
  if (c->cls != PLAT_CTL_CHECK && c->cls != PLAT_CTL_RADIO && c->cls != PLAT_CTL_CHOICE) return false;
  switch (event) {
    case FL_PUSH: case FL_RELEASE: case FL_DRAG: case FL_MOUSEWHEEL: case FL_KEYBOARD: case FL_KEYUP:
    case FL_SHORTCUT:
      return true;
    default:
      return false;
  }
}

// Mixed into every control: keeps the record, reports focus, and refuses
// the user's input to a display-only control (unhandled, so its keys still
// reach the window's traversal).
template <class Base>
class Ctl : public Base {
 public:
  Ctl(int x, int y, int w, int h, PlatControl* c) : Base(x, y, w, h), ctl_(c) {}
  int handle(int event) override {
    if (RefusedInput(ctl_, event)) return 0;
    int r = Base::handle(event);
    if (event == FL_FOCUS && r && ctl_) Send(PLAT_EV_FOCUS, ctl_->window, ctl_);
    return r;
  }

 protected:
  PlatControl* ctl_;
};

// A container that draws its frame and title, then its children.
class RVGUIPanel : public Fl_Group {
 public:
  RVGUIPanel(int x, int y, int w, int h, PlatControl* c) : Fl_Group(x, y, w, h), ctl_(c) {
    resizable(nullptr);
    end();
  }

 protected:
  void draw() override {
    if (damage() & ~FL_DAMAGE_CHILD) {
      fl_push_clip(x(), y(), w(), h());
      int top = y() + (ctl_->text.empty() ? 0 : ctl_->title_height / 2);
      Fl_Boxtype frame = (ctl_->style & PLAT_STYLE_FRAMED) ? FL_ENGRAVED_FRAME
                         : (ctl_->style & PLAT_STYLE_RAISED) ? FL_UP_FRAME
                         : (ctl_->style & PLAT_STYLE_SIMPLE) ? FL_BORDER_FRAME : FL_NO_BOX;
      if (frame != FL_NO_BOX) fl_draw_box(frame, x(), top, w(), y() + h() - top, FL_BLACK);
      if (!ctl_->text.empty()) {
        PlatFont* f = ctl_->title_font ? ctl_->title_font : ctl_->font;
        if (f) fl_font(f->face, f->size);
        else fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
        int tw = static_cast<int>(fl_width(ctl_->text.c_str()));
        fl_color(FL_BACKGROUND_COLOR);
        fl_rectf(x() + 8, y(), tw + 4, ctl_->title_height);
        DrawText(ctl_->text.c_str(), x() + 10, y(), w() - 12, ctl_->title_height, FL_ALIGN_LEFT, f,
                 active_r() ? FL_FOREGROUND_COLOR : fl_inactive(FL_FOREGROUND_COLOR));
      }
      fl_pop_clip();
      draw_children();
    } else {
      draw_children();
    }
  }
  PlatControl* ctl_;
};

class RVGUIPnlTabN : public RVGUIPanel {
 public:
  using RVGUIPanel::RVGUIPanel;
};
class RVGUIList : public RVGUIPanel {
 public:
  using RVGUIPanel::RVGUIPanel;
};
class RVGUIPnlTVN : public RVGUIPanel {
 public:
  using RVGUIPanel::RVGUIPanel;
};

class RVGUIScrollWin : public Fl_Scroll {
 public:
  RVGUIScrollWin(int x, int y, int w, int h, int style) : Fl_Scroll(x, y, w, h) {
    int t = 0;
    if (style & PLAT_STYLE_HSCROLL) t |= Fl_Scroll::HORIZONTAL;
    if (style & PLAT_STYLE_VSCROLL) t |= Fl_Scroll::VERTICAL;
    type(static_cast<uchar>(t));
    resizable(nullptr);
    end();
  }
};

// A list view: a header of column titles over its rows, a browser whose
// tab-separated cells stand in the columns' widths. A click on a title
// reports COLUMN; the title the rows are sorted by carries a mark (a
// triangle pointing up for ascending, down for descending). Without
// columns there is no header.
class RVGUIListView : public Fl_Group {
 public:
  RVGUIListView(int x, int y, int w, int h, PlatControl* c) : Fl_Group(x, y, w, h), ctl_(c) {
    if (c->style & PLAT_STYLE_MULTISEL) rows_ = new Fl_Multi_Browser(x, y, w, h);
    else rows_ = new Fl_Hold_Browser(x, y, w, h);
    rows_->format_char(0);
    rows_->column_char('\t');
    if (c->font) {
      rows_->textfont(c->font->face);
      rows_->textsize(c->font->size);
    }
    widths_.push_back(0);
    resizable(nullptr);
    end();
  }
  // Takes the columns and places the rows below their header.
  void SetColumns(const PlatColumn* columns, int count) {
    titles_.clear();
    sort_.clear();
    widths_.clear();
    for (int i = 0; i < count; ++i) {
      titles_.push_back(columns[i].title ? columns[i].title : "");
      widths_.push_back(std::max(1, columns[i].width));
      sort_.push_back(columns[i].sort);
    }
    widths_.push_back(0);  // the browser reads up to a 0
    rows_->column_widths(widths_.data());
    resize(x(), y(), w(), h());
    redraw();
  }
  void resize(int x, int y, int w, int h) override {
    Fl_Group::resize(x, y, w, h);
    int hh = std::min(HeaderHeight(), h - 1);
    rows_->resize(x, y + hh, w, std::max(1, h - hh));
  }
  // The height of the header: the font's line plus a frame; 0 without columns.
  int HeaderHeight() const {
    if (titles_.empty()) return 0;
    PlatFont* f = ctl_->font;
    fl_font(f ? f->face : FL_HELVETICA, f ? f->size : FL_NORMAL_SIZE);
    return fl_height() + 6;
  }
  // The column whose title is at a window x, or -1.
  int ColumnAt(int px) const {
    int left = x() + Fl::box_dx(rows_->box()) - rows_->hposition();
    for (size_t i = 0; i < titles_.size(); ++i) {
      int right = left + widths_[i];
      if (px >= left && px < right) return static_cast<int>(i);
      left = right;
    }
    return -1;
  }
  int handle(int event) override {
    int hh = HeaderHeight();
    if (event == FL_PUSH && hh > 0 && Fl::event_button() == FL_LEFT_MOUSE && Fl::event_y() < y() + hh) {
      int column = ColumnAt(Fl::event_x());
      if (column >= 0) {
        pressed_ = column;
        redraw();
      }
      return 1;
    }
    if (event == FL_RELEASE && pressed_ >= 0) {
      int column = pressed_;
      pressed_ = -1;
      redraw();
      if (ColumnAt(Fl::event_x()) == column && Fl::event_y() >= y() && Fl::event_y() < y() + hh)
        Send(PLAT_EV_COLUMN, ctl_->window, ctl_, column);
      return 1;
    }
    return Fl_Group::handle(event);
  }
  Fl_Browser* rows_;

 protected:
  void draw() override {
    int hh = HeaderHeight();
    // The titles follow the rows when they scroll sideways (the browser
    // then only draws itself).
    if (hh > 0 && ((damage() & ~FL_DAMAGE_CHILD) || rows_->hposition() != drawn_hposition_)) {
      drawn_hposition_ = rows_->hposition();
      fl_push_clip(x(), y(), w(), hh);
      fl_draw_box(FL_FLAT_BOX, x(), y(), w(), hh, FL_BACKGROUND_COLOR);
      int left = x() + Fl::box_dx(rows_->box()) - rows_->hposition();
      Fl_Color fg = active_r() ? FL_FOREGROUND_COLOR : fl_inactive(FL_FOREGROUND_COLOR);
      for (size_t i = 0; i < titles_.size(); ++i) {
        int cw = widths_[i];
        fl_draw_box(static_cast<int>(i) == pressed_ ? FL_THIN_DOWN_BOX : FL_THIN_UP_BOX, left, y(), cw, hh,
                    FL_BACKGROUND_COLOR);
        int mark = sort_[i] != 0 ? 12 : 0;
        DrawText(titles_[i].c_str(), left + 4, y(), std::max(0, cw - 8 - mark), hh, FL_ALIGN_LEFT, ctl_->font, fg);
        if (mark) {
          int mx = left + cw - 10, my = y() + hh / 2;
          fl_color(fg);
          if (sort_[i] > 0) fl_polygon(mx - 4, my + 2, mx + 4, my + 2, mx, my - 3);
          else fl_polygon(mx - 4, my - 2, mx + 4, my - 2, mx, my + 3);
        }
        left += cw;
      }
      if (left < x() + w()) fl_draw_box(FL_THIN_UP_BOX, left, y(), x() + w() - left, hh, FL_BACKGROUND_COLOR);
      fl_pop_clip();
    }
    draw_children();
  }

 private:
  PlatControl* ctl_;
  std::vector<std::string> titles_;
  std::vector<int> widths_;  // each column's width, then 0
  std::vector<int> sort_;
  int pressed_ = -1;         // the title held down, -1 none
  int drawn_hposition_ = 0;  // the rows' sideways scroll the titles were drawn at
};

// The bar between two children of a split pane: the mouse drags it
// (SPLIT: the distance from where the drag began; the toolkit moves it),
// and its cursor shows the direction it moves in.
class SplitterBar : public Fl_Box {
 public:
  SplitterBar(int x, int y, int w, int h, PlatControl* c) : Fl_Box(x, y, w, h), ctl_(c) { box(FL_THIN_UP_BOX); }
  int handle(int event) override {
    switch (event) {
      case FL_ENTER:
        if (active_r()) window()->cursor(h() > w() ? FL_CURSOR_WE : FL_CURSOR_NS);
        return 1;
      case FL_LEAVE:
        if (!dragging_) window()->cursor(FL_CURSOR_DEFAULT);
        return 1;
      case FL_PUSH:
        if (Fl::event_button() != FL_LEFT_MOUSE) return 0;
        dragging_ = true;
        from_x_ = Fl::event_x();
        from_y_ = Fl::event_y();
        Report(0);
        return 1;
      case FL_DRAG:
        if (dragging_) Report(1);
        return 1;
      case FL_RELEASE:
        if (!dragging_) return 1;
        dragging_ = false;
        if (window()) window()->cursor(FL_CURSOR_DEFAULT);
        Report(2);
        return 1;
      default:
        return Fl_Box::handle(event);
    }
  }

 private:
  // Tells the toolkit where the drag is.
  void Report(int step) {
    PlatWindow* pw = ctl_->window;
    if (!g_handler || pw->doomed) return;
    PlatEvent e = EventOf(PLAT_EV_SPLIT, pw, ctl_, step);
    e.x = Fl::event_x() - from_x_;
    e.y = Fl::event_y() - from_y_;
    Deliver(e);
  }
  PlatControl* ctl_;
  bool dragging_ = false;
  int from_x_ = 0, from_y_ = 0;  // where the drag began, window coordinates
};

// Static text (label, list header) drawn without symbols.
class TextBox : public Fl_Box {
 public:
  TextBox(int x, int y, int w, int h, PlatControl* c) : Fl_Box(x, y, w, h), ctl_(c) {}

 protected:
  void draw() override {
    // The old text goes first: a shorter or other text must not show
    // through.
    fl_rectf(x(), y(), w(), h(), parent() ? parent()->color() : color());
    Fl_Align a = (ctl_->style & PLAT_STYLE_RIGHT) ? FL_ALIGN_RIGHT
                 : (ctl_->style & PLAT_STYLE_CENTER) ? FL_ALIGN_CENTER : FL_ALIGN_LEFT;
    DrawText(ctl_->text.c_str(), x(), y(), w(), h(), a | FL_ALIGN_INSIDE, ctl_->font,
             active_r() ? FL_FOREGROUND_COLOR : fl_inactive(FL_FOREGROUND_COLOR));
  }
  PlatControl* ctl_;
};

// The top-level window.
class RVGUIRoot : public Fl_Double_Window {
 public:
  RVGUIRoot(int x, int y, int w, int h, const char* title, PlatWindow* pw)
      : Fl_Double_Window(x, y, w, h), pw_(pw) {
    copy_label(title);
    resizable(nullptr);
    end();
  }
  void resize(int x, int y, int w, int h) override {
    Fl_Double_Window::resize(x, y, w, h);
    if (pw_->doomed || (w == pw_->last_w && h == pw_->last_h)) return;
    pw_->last_w = w;
    pw_->last_h = h;
    if (!g_handler) return;
    PlatEvent e = EventOf(PLAT_EV_RESIZE, pw_);
    e.width = w;
    e.height = h;
    Deliver(e);
  }
  void flush() override {
    Fl_Double_Window::flush();
    if (!drawn_ && !pw_->doomed) {
      drawn_ = true;
      XSync(fl_display, False);
      Send(PLAT_EV_DRAWN, pw_, nullptr);
    }
  }
  int handle(int event) override {
    if (pw_->inert) {
      switch (event) {
        case FL_PUSH: case FL_RELEASE: case FL_DRAG: case FL_MOUSEWHEEL: case FL_KEYBOARD: case FL_KEYUP:
        case FL_SHORTCUT:
          return 1;
        default:
          break;
      }
    }
    return Fl_Double_Window::handle(event);
  }

 private:
  PlatWindow* pw_;
  bool drawn_ = false;  // the first complete drawing was reported
};

// The key code of the surface for FLTK's key, or -1.
int KeyOf(int k) {
  if (k >= 'a' && k <= 'z') return k;
  if (k >= 0x20 && k < 0x7F) return k;
  if (k > FL_F && k <= FL_F_Last && k - FL_F <= 24) return PLAT_KEY_F1 + (k - FL_F - 1);
  switch (k) {
    case FL_Tab: case 0xFE20: return PLAT_KEY_TAB;  // 0xFE20: ISO_Left_Tab, Shift+Tab on X
    case FL_Enter: case FL_KP_Enter: return PLAT_KEY_ENTER;
    case FL_Escape: return PLAT_KEY_ESCAPE;
    case FL_BackSpace: return PLAT_KEY_BACKSPACE;
    case FL_Delete: return PLAT_KEY_DELETE;
    case FL_Insert: return PLAT_KEY_INSERT;
    case FL_Home: return PLAT_KEY_HOME;
    case FL_End: return PLAT_KEY_END;
    case FL_Page_Up: return PLAT_KEY_PAGE_UP;
    case FL_Page_Down: return PLAT_KEY_PAGE_DOWN;
    case FL_Left: return PLAT_KEY_LEFT;
    case FL_Up: return PLAT_KEY_UP;
    case FL_Right: return PLAT_KEY_RIGHT;
    case FL_Down: return PLAT_KEY_DOWN;
    case FL_Print: return PLAT_KEY_PRINT;
    case FL_Help: return PLAT_KEY_HELP;
    default: return -1;
  }
}

// The window record of an FLTK window, or null.
PlatWindow* WindowOf(Fl_Window* w) {
  for (Fl_Window* t = w; t; t = t->window())
    for (PlatWindow* p : g_windows)
      if (p->win == t) return p;
  return nullptr;
}

// The innermost shown widget of a group at a point of its window (the
// group itself when no child holds the point).
Fl_Widget* WidgetAt(Fl_Group* g, int x, int y) {
  for (int i = g->children() - 1; i >= 0; --i) {
    Fl_Widget* c = g->child(i);
    if (!c->visible() || x < c->x() || y < c->y() || x >= c->x() + c->w() || y >= c->y() + c->h()) continue;
    Fl_Group* cg = c->as_group();
    return cg && !cg->as_window() ? WidgetAt(cg, x, y) : c;
  }
  return g;
}

// Tells the toolkit that the user asks for a context menu on a control at
// a point (-1, -1: from the keyboard); 1 when handled.
int SendContext(PlatWindow* pw, PlatControl* c, int x, int y) {
  if (!g_handler || pw->doomed) return 0;
  PlatEvent e = EventOf(PLAT_EV_CONTEXT, pw, c);
  e.x = x;
  e.y = y;
  return Deliver(e);
}

// Sees every event before FLTK hands it to a widget.
int Dispatch(int event, Fl_Window* w) {
  if (event == FL_FOCUS) FltkAttentionTaken();
  if (event == FL_SCREEN_CONFIGURATION_CHANGED) {
    std::vector<PlatWindow*> windows = g_windows;
    for (PlatWindow* pw : windows) Send(PLAT_EV_SCREEN, pw, nullptr);
  }
  switch (event) {
    case FL_KEYDOWN: case FL_KEYUP: case FL_SHORTCUT: case FL_PUSH: case FL_RELEASE: case FL_DRAG:
    case FL_MOUSEWHEEL: {
      PlatWindow* pw = WindowOf(w);
      if (pw && pw->inert) return 1;  // an owner while its owned window is open
      break;
    }
    default:
      break;
  }
  if (event == FL_PUSH && Fl::event_button() == FL_RIGHT_MOUSE && !Fl::grab()) {
    PlatWindow* pw = WindowOf(w);
    if (pw && pw->win == w) {
      PlatControl* c = ControlOf(pw, WidgetAt(pw->win, Fl::event_x(), Fl::event_y()));
      if (SendContext(pw, c, Fl::event_x(), Fl::event_y())) return 1;
    }
  }
  if (event == FL_KEYDOWN && !Fl::grab() &&
      (Fl::event_key() == FL_Menu || (Fl::event_key() == FL_F + 10 && (Fl::event_state() & FL_SHIFT)))) {
    PlatWindow* pw = WindowOf(w);
    if (pw && SendContext(pw, Fl::focus() ? ControlOf(pw, Fl::focus()) : nullptr, -1, -1)) return 1;
  }
  if (event == FL_KEYDOWN || event == FL_KEYUP) {
    int k = Fl::event_key();
    bool down = event == FL_KEYDOWN;
    PlatWindow* pw = WindowOf(w);
    if (k == FL_Control_L || k == FL_Control_R || k == FL_Shift_L || k == FL_Shift_R) {
      if (k == FL_Control_L || k == FL_Control_R) g_ctrl = down;
      else g_shift = down;
      if (pw && !pw->doomed && g_handler) {
        PlatEvent e = EventOf(PLAT_EV_MODIFIERS, pw);
        e.modifiers = (g_ctrl ? PLAT_MOD_CTRL : 0) | (g_shift ? PLAT_MOD_SHIFT : 0);
        Deliver(e);
      }
    } else if (down && pw && g_handler && !Fl::grab()) {  // a grab: an open menu has the keys
      int key = KeyOf(k);
      if (key >= 0) {
        int st = Fl::event_state();
        PlatEvent e = EventOf(PLAT_EV_KEY, pw);
        e.key = key;
        e.modifiers = ((st & FL_SHIFT) ? PLAT_MOD_SHIFT : 0) | ((st & FL_CTRL) ? PLAT_MOD_CTRL : 0) |
                      ((st & FL_ALT) ? PLAT_MOD_ALT : 0);
        if (Deliver(e)) return 1;
      }
    }
  }
  return Fl::handle_(event, w);
}

void WindowClosed(Fl_Widget*, void* p) {
  PlatWindow* pw = static_cast<PlatWindow*>(p);
  Send(PLAT_EV_CLOSE, pw, nullptr);
}

void ButtonCb(Fl_Widget*, void* p) {
  PlatControl* c = static_cast<PlatControl*>(p);
  Send(PLAT_EV_ACTIVATE, c->window, c);
}

void ChangedCb(Fl_Widget* w, void* p) {
  PlatControl* c = static_cast<PlatControl*>(p);
  if (c->cls == PLAT_CTL_EDIT) {
    // FLTK calls back for a key it refused too (the field was full).
    const char* v = static_cast<Fl_Input*>(w)->value();
    if (c->text == v) return;
    c->text = v;
  }
  Send(PLAT_EV_CHANGED, c->window, c);
}

void RadioCb(Fl_Widget* w, void* p) {
  PlatControl* c = static_cast<PlatControl*>(p);
  for (size_t i = 0; i < c->radios.size(); ++i)
    if (c->radios[i] == w) Send(PLAT_EV_CHANGED, c->window, c, static_cast<int>(i));
}

void ChoiceCb(Fl_Widget* w, void* p) {
  PlatControl* c = static_cast<PlatControl*>(p);
  int index = static_cast<Fl_Choice*>(w)->value();
  PlatWindow* pw = c->window;
  Send(PLAT_EV_SELECT, pw, c, index);
  if (!pw->doomed) Send(PLAT_EV_CHANGED, pw, c, index);
}

void InputChoiceCb(Fl_Widget* w, void* p) {
  PlatControl* c = static_cast<PlatControl*>(p);
  Fl_Input_Choice* ic = static_cast<Fl_Input_Choice*>(w);
  int index = ic->menubutton()->value();
  PlatWindow* pw = c->window;
  if (index >= 0 && index != c->last_index && index < static_cast<int>(c->items.size()) &&
      c->items[static_cast<size_t>(index)] == ic->value()) {
    c->last_index = index;
    Send(PLAT_EV_SELECT, pw, c, index);
  }
  if (!pw->doomed) Send(PLAT_EV_CHANGED, pw, c);
}

// The row the user selected in a list or list view (-1 none): reported
// when it differs from the one reported last.
void RowsCb(Fl_Widget* w, void* p) {
  PlatControl* c = static_cast<PlatControl*>(p);
  auto* b = static_cast<Fl_Browser*>(w);
  int index = b->value() - 1;
  if (index < 0 || index >= static_cast<int>(c->items.size())) index = -1;
  if (index == c->last_index) return;
  c->last_index = index;
  Send(PLAT_EV_SELECT, c->window, c, index);
}

// The item the user selected in a tree: its place in the tree's items
// (depth first, as they were set).
void TreeCb(Fl_Widget* w, void* p) {
  PlatControl* c = static_cast<PlatControl*>(p);
  auto* t = static_cast<Fl_Tree*>(w);
  if (t->callback_reason() != FL_TREE_REASON_SELECTED) return;
  int index = 0;
  Fl_Tree_Item* i = t->first();  // the hidden root
  for (i = i ? t->next(i) : nullptr; i && i != t->callback_item(); i = t->next(i)) ++index;
  if (!i || index == c->last_index) return;
  c->last_index = index;
  Send(PLAT_EV_SELECT, c->window, c, index);
}

void TabsCb(Fl_Widget* w, void* p) {
  PlatControl* c = static_cast<PlatControl*>(p);
  Fl_Tabs* t = static_cast<Fl_Tabs*>(w);
  int index = t->find(t->value());
  if (Send(PLAT_EV_SELECT, c->window, c, index) && c->last_index >= 0 && c->last_index < t->children())
    t->value(t->child(c->last_index));
  else
    c->last_index = index;
}

// Width of a tab's close button at the right end of its tab.
constexpr int kTabCloseWidth = 14;

// A tab folder: with a close style, its tabs carry a close button ("x") at
// their right end (the tab labels are widened to hold it); a click on one
// reports TAB_CLOSE instead of choosing the tab.
class TabFolder : public Ctl<Fl_Tabs> {
 public:
  using Ctl<Fl_Tabs>::Ctl;
  // The tab with a close button at a point of the window, or -1.
  int CloseAt(int px, int py) {
    int bar = children() ? child(0)->y() - y() : 0;
    if (bar <= 0 || py < y() || py >= y() + bar) return -1;
    Fl_Widget* tab = which(px, py);
    if (!tab) return -1;
    int end = px;
    while (end < x() + w() && which(end, py) == tab) ++end;
    int index = find(tab);
    bool has = (ctl_->style & PLAT_STYLE_CLOSE_ALL) || ((ctl_->style & PLAT_STYLE_CLOSE_CURRENT) && tab == value());
    return has && px >= end - kTabCloseWidth ? index : -1;
  }
  int handle(int event) override {
    if (event == FL_PUSH && (ctl_->style & (PLAT_STYLE_CLOSE_ALL | PLAT_STYLE_CLOSE_CURRENT))) {
      int index = CloseAt(Fl::event_x(), Fl::event_y());
      if (index >= 0) {
        Send(PLAT_EV_TAB_CLOSE, ctl_->window, ctl_, index);
        return 1;
      }
    }
    return Ctl<Fl_Tabs>::handle(event);
  }
  void draw() override {
    Fl_Tabs::draw();
    if (!(ctl_->style & (PLAT_STYLE_CLOSE_ALL | PLAT_STYLE_CLOSE_CURRENT)) || !children()) return;
    int bar = child(0)->y() - y();
    if (bar <= 0) return;
    int py = y() + bar / 2;
    fl_color(FL_FOREGROUND_COLOR);
    for (int px = x(); px < x() + w(); ++px) {
      Fl_Widget* tab = which(px, py);
      if (!tab || (which(px + 1, py) == tab && px + 1 < x() + w())) continue;
      // px is the last column of this tab.
      bool has = (ctl_->style & PLAT_STYLE_CLOSE_ALL) || tab == value();
      if (!has) continue;
      int cx = px - kTabCloseWidth / 2 - 1, s = 3;
      fl_line(cx - s, py - s, cx + s, py + s);
      fl_line(cx - s, py + s, cx + s, py - s);
    }
  }
};

// A menu entry's text as Fl_Menu_::add reads it literally.
std::string MenuText(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '/' || ch == '\\') out += '\\';
    if (ch == '&') out += '&';
    out += ch;
  }
  return out;
}

// Places the radio buttons of a group.
void PlaceRadios(PlatControl* c) {
  Fl_Widget* g = c->widget;
  int y = g->y() + c->title_height;
  for (Fl_Button* b : c->radios) {
    b->resize(g->x() + 4, y, std::max(1, g->w() - 8), std::max(1, c->row_height));
    y += c->row_height;
  }
}

// The radio group: a titled panel holding its buttons.
class RadioGroup : public RVGUIPanel {
 public:
  using RVGUIPanel::RVGUIPanel;
  void resize(int x, int y, int w, int h) override {
    Fl_Group::resize(x, y, w, h);
    PlaceRadios(ctl_);
  }
};

// A menu's title in the menu bar: its items are asked for just before it
// opens.
class MenuTitle : public Fl_Menu_Button {
 public:
  MenuTitle(int x, int y, int w, int h, PlatWindow* pw, int index) : Fl_Menu_Button(x, y, w, h), pw_(pw), index_(index) {
    box(FL_FLAT_BOX);
    down_box(FL_FLAT_BOX);
  }
  int handle(int event) override {
    if (event == FL_PUSH) Send(PLAT_EV_MENU_OPEN, pw_, nullptr, index_);
    if (pw_->doomed) return 1;
    return Fl_Menu_Button::handle(event);
  }
  void draw() override {
    draw_box(value() >= 0 && Fl::pushed() == this ? FL_DOWN_BOX : FL_FLAT_BOX, color());
    draw_label();
  }

 private:
  PlatWindow* pw_;
  int index_;
};

void MenuPicked(Fl_Widget* w, void* p) {
  const Fl_Menu_Item* m = static_cast<Fl_Menu_Button*>(w)->mvalue();
  if (!m) return;
  Send(PLAT_EV_MENU_PICK, static_cast<PlatWindow*>(p), nullptr, static_cast<int>(reinterpret_cast<intptr_t>(m->user_data())));
}

// Makes the FLTK widget of a control.
Fl_Widget* MakeWidget(PlatControl* c, const PlatControlSpec* s, int x, int y) {
  int w = std::max(1, s->width), h = std::max(1, s->height);
  switch (s->cls) {
    case PLAT_CTL_PANEL: case PLAT_CTL_OVERLAY: return new RVGUIPanel(x, y, w, h, c);
    case PLAT_CTL_TAB_NOTIFY: return new RVGUIPnlTabN(x, y, w, h, c);
    case PLAT_CTL_LIST: return new RVGUIList(x, y, w, h, c);
    case PLAT_CTL_TREE_NOTIFY: return new RVGUIPnlTVN(x, y, w, h, c);
    case PLAT_CTL_SCROLL: return new RVGUIScrollWin(x, y, w, h, s->style);
    case PLAT_CTL_LISTVIEW: {
      auto* lv = new RVGUIListView(x, y, w, h, c);
      lv->rows_->when(FL_WHEN_CHANGED);
      lv->rows_->callback(RowsCb, c);
      return lv;
    }
    case PLAT_CTL_TABS: {
      auto* t = new TabFolder(x, y, w, h, c);
      t->resizable(nullptr);
      t->end();
      t->callback(TabsCb, c);
      return t;
    }
    case PLAT_CTL_SPLITTER:
      return new SplitterBar(x, y, w, h, c);
    case PLAT_CTL_SEPARATOR: {
      auto* b = new Fl_Box(x, y, w, h);
      b->box(FL_THIN_DOWN_BOX);
      return b;
    }
    case PLAT_CTL_EDIT: {
      Fl_Input* in;
      if (s->style & PLAT_STYLE_PASSWORD) in = new Ctl<Fl_Secret_Input>(x, y, w, h, c);
      else if (s->style & PLAT_STYLE_MULTILINE) in = new Ctl<Fl_Multiline_Input>(x, y, w, h, c);
      else in = new Ctl<Fl_Input>(x, y, w, h, c);
      if (s->style & PLAT_STYLE_MULTILINE) in->wrap(1);
      if (s->max_length > 0) in->maximum_size(s->max_length);
      if (s->style & PLAT_STYLE_READONLY) in->readonly(1);
      if (s->font) {
        in->textfont(s->font->face);
        in->textsize(s->font->size);
      }
      in->when(FL_WHEN_CHANGED);
      in->callback(ChangedCb, c);
      in->value(s->text ? s->text : "");
      c->text = in->value();
      return in;
    }
    case PLAT_CTL_LABEL: case PLAT_CTL_HEADER:
      return new TextBox(x, y, w, h, c);
    case PLAT_CTL_BUTTON: {
      auto* b = new Ctl<Fl_Button>(x, y, w, h, c);
      b->callback(ButtonCb, c);
      return b;
    }
    case PLAT_CTL_CHECK: {
      auto* b = new Ctl<Fl_Check_Button>(x, y, w, h, c);
      b->callback(ChangedCb, c);
      return b;
    }
    case PLAT_CTL_RADIO:
      return new RadioGroup(x, y, w, h, c);
    case PLAT_CTL_CHOICE: {
      if (s->style & PLAT_STYLE_INPUT) {
        auto* ic = new Ctl<Fl_Input_Choice>(x, y, w, h, c);
        ic->when(FL_WHEN_CHANGED);
        ic->callback(InputChoiceCb, c);
        if (s->font) {
          ic->textfont(s->font->face);
          ic->textsize(s->font->size);
        }
        return ic;
      }
      auto* ch = new Ctl<Fl_Choice>(x, y, w, h, c);
      ch->callback(ChoiceCb, c);
      if (s->font) {
        ch->textfont(s->font->face);
        ch->textsize(s->font->size);
      }
      return ch;
    }
    case PLAT_CTL_ROWS: {
      Fl_Browser* b;
      if (s->style & PLAT_STYLE_MULTISEL) b = new Ctl<Fl_Multi_Browser>(x, y, w, h, c);
      else b = new Ctl<Fl_Hold_Browser>(x, y, w, h, c);
      b->format_char(0);
      if (s->font) {
        b->textfont(s->font->face);
        b->textsize(s->font->size);
      }
      b->when(FL_WHEN_CHANGED);
      b->callback(RowsCb, c);
      return b;
    }
    case PLAT_CTL_TREE: {
      auto* t = new Ctl<Fl_Tree>(x, y, w, h, c);
      t->showroot(0);
      t->end();
      t->when(FL_WHEN_CHANGED);
      t->callback(TreeCb, c);
      return t;
    }
  }
  return nullptr;
}

// Frees the records of destroyed windows once no event is being handled
// (a callback of theirs may still be on the stack below a nested loop).
void Reap() {
  if (g_depth > 0) return;
  for (PlatWindow* w : g_doomed) delete w;
  g_doomed.clear();
}

bool IsGroup(PlatControlClass cls) { return cls <= PLAT_CTL_SCROLL || cls == PLAT_CTL_RADIO; }

}  // namespace

void FltkSetEventHandler(PlatEventHandler handler) { g_handler = handler; }

PlatWindow* FltkWindowCreate(const PlatWindowSpec* spec) {
  if (!spec || !FltkDisplayIsOpen()) return nullptr;
  if (!g_hook) {
    Fl::event_dispatch(Dispatch);
    g_hook = true;
  }
  auto* pw = new PlatWindow{};
  pw->user = spec->user;
  pw->dialog = spec->dialog;
  pw->owner = spec->owner;
  pw->last_w = spec->width;
  pw->last_h = spec->height;
  Fl_Group::current(nullptr);
  pw->win = new RVGUIRoot(spec->x, spec->y, std::max(1, spec->width), std::max(1, spec->height),
                          spec->title ? spec->title : "", pw);
  pw->win->callback(WindowClosed, pw);
  pw->win->xclass("RVGUIRoot");
  g_windows.push_back(pw);
  return pw;
}

void FltkWindowDestroy(PlatWindow* pw) {
  if (!pw || pw->doomed) return;
  auto it = std::find(g_windows.begin(), g_windows.end(), pw);
  if (it == g_windows.end()) return;
  g_windows.erase(it);
  for (PlatWindow* other : g_windows)
    if (other->owner == pw) other->owner = nullptr;
  pw->doomed = 1;
  if (Fl::focus() && pw->win->contains(Fl::focus())) Fl::focus(nullptr);
  pw->win->hide();
  Fl::delete_widget(pw->win);
  g_doomed.push_back(pw);
  if (fl_display) XFlush(fl_display);
}

void FltkWindowShow(PlatWindow* pw, PlatShowMode mode) {
  if (!pw || mode == PLAT_SHOW_HIDDEN) return;
  pw->win->show();
  if (Fl_Window* owner = FltkWindowWidget(pw->owner)) FltkSetTransientFor(pw->win, owner);
  if (mode == PLAT_SHOW_MINIMIZED) pw->win->iconize();
  Fl::flush();
}

Fl_Window* FltkWindowWidget(PlatWindow* pw) {
  if (!pw || std::find(g_windows.begin(), g_windows.end(), pw) == g_windows.end()) return nullptr;
  return pw->win;
}

void FltkWindowSetTitle(PlatWindow* pw, const char* title) {
  if (pw) pw->win->copy_label(title ? title : "");
}

void FltkWindowSetRect(PlatWindow* pw, int x, int y, int width, int height) {
  if (pw) pw->win->resize(x, y, std::max(1, width), std::max(1, height));
}

int FltkWindowClientSize(PlatWindow* pw, int* width, int* height) {
  if (!pw) return -1;
  *width = pw->win->w();
  *height = pw->win->h();
  return 0;
}

void FltkWindowSetLimits(PlatWindow* pw, int min_w, int min_h, int max_w, int max_h) {
  if (!pw) return;
  if (pw->dialog) pw->win->size_range(pw->win->w(), pw->win->h(), pw->win->w(), pw->win->h());
  else pw->win->size_range(std::max(1, min_w), std::max(1, min_h), std::max(0, max_w), std::max(0, max_h));
}

void FltkWindowEnable(PlatWindow* pw, int enabled) {
  if (pw) pw->inert = enabled ? 0 : 1;
}

// Raises the window and makes it the one that takes the keyboard: the X
// focus (when it is viewable, else X refuses it) and, inside, the control
// that had the focus last (FLTK's group keeps it), as an owner has again
// once the window it owns closed.
void FltkWindowRaise(PlatWindow* pw) {
  if (!pw || !pw->win->shown()) return;
  pw->win->show();
  if (fl_display) {
    Window xid = fl_xid(pw->win);
    XRaiseWindow(fl_display, xid);
    XWindowAttributes a = {};
    if (XGetWindowAttributes(fl_display, xid, &a) && a.map_state == IsViewable)
      XSetInputFocus(fl_display, xid, RevertToParent, CurrentTime);
    XFlush(fl_display);
  }
  if (!Fl::focus() || !pw->win->contains(Fl::focus())) pw->win->take_focus();
}

int FltkStatusBarHeight() {
  fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
  return fl_height() + 8;
}

void FltkStatusSetParts(PlatWindow* pw, int height, const int* rights, int count) {
  if (!pw) return;
  int wy = pw->win->h() - height;
  if (!pw->status) {
    Fl_Group::current(nullptr);
    pw->status = new Fl_Group(0, wy, pw->win->w(), height);
    pw->status->resizable(nullptr);
    pw->status->end();
    pw->win->add(pw->status);
  }
  pw->status->resize(0, wy, pw->win->w(), height);
  while (static_cast<int>(pw->parts.size()) < count) {
    auto* b = new Fl_Box(0, wy, 1, height);
    b->box(FL_THIN_DOWN_BOX);
    b->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
    pw->status->add(b);
    pw->parts.push_back(b);
  }
  pw->part_texts.resize(pw->parts.size());
  int left = 0;
  for (size_t i = 0; i < pw->parts.size(); ++i) {
    Fl_Box* b = pw->parts[i];
    if (static_cast<int>(i) >= count) {
      b->hide();
      continue;
    }
    int right = rights[i];
    b->resize(left, wy, std::max(1, right - left), height);
    b->show();
    left = right;
  }
  pw->win->redraw();
}

void FltkStatusSetText(PlatWindow* pw, int part, const char* text) {
  if (!pw || part < 0 || part >= static_cast<int>(pw->parts.size())) return;
  std::string& t = pw->part_texts[static_cast<size_t>(part)];
  t.clear();
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '@') t += '@';  // no symbols
    t += *p;
  }
  pw->parts[static_cast<size_t>(part)]->label(t.c_str());
  pw->parts[static_cast<size_t>(part)]->redraw();
}

PlatControl* FltkControlCreate(PlatWindow* pw, PlatControl* parent, const PlatControlSpec* spec) {
  if (!pw || !spec) return nullptr;
  if (parent && !IsGroup(parent->cls)) return nullptr;
  auto c = std::make_unique<PlatControl>();
  c->window = pw;
  c->parent = parent;
  c->cls = spec->cls;
  c->style = spec->style;
  c->x = spec->x;
  c->y = spec->y;
  c->user = spec->user;
  c->text = spec->text ? spec->text : "";
  c->label = spec->label ? spec->label : "";
  c->title_height = spec->title_height;
  c->row_height = spec->row_height;
  c->font = spec->font;
  c->title_font = spec->title_font;
  c->last_index = -1;
  int ax = spec->x, ay = spec->y;
  if (parent) {
    ax += parent->widget->x();
    ay += parent->widget->y();
  } else {
    ay += pw->menu_height;
  }
  Fl_Group::current(nullptr);
  Fl_Widget* w = MakeWidget(c.get(), spec, ax, ay);
  if (!w) return nullptr;
  c->widget = w;
  ApplyFont(w, spec->font);
  if (spec->cls == PLAT_CTL_BUTTON || spec->cls == PLAT_CTL_CHECK) w->copy_label(c->text.c_str());
  if (!c->label.empty()) {
    bool closing = parent && parent->cls == PLAT_CTL_TABS &&
                   (parent->style & (PLAT_STYLE_CLOSE_ALL | PLAT_STYLE_CLOSE_CURRENT));
    w->copy_label((c->label + (closing ? "    " : "")).c_str());  // room for the close button
  }
  Fl_Group* into = parent ? parent->widget->as_group() : pw->win;
  if (parent && parent->cls == PLAT_CTL_LISTVIEW) into = pw->win;
  if (into) {
    if (pw->status && into == pw->win) into->insert(*w, pw->status);
    else into->add(w);
  }
  pw->by_widget[w] = c.get();
  pw->controls.push_back(std::move(c));
  return pw->controls.back().get();
}

void FltkControlSetRect(PlatControl* c, int x, int y, int width, int height) {
  if (!c) return;
  c->x = x;
  c->y = y;
  int ax = x + (c->parent ? c->parent->widget->x() : 0);
  int ay = y + (c->parent ? c->parent->widget->y() : c->window->menu_height);
  c->widget->resize(ax, ay, std::max(1, width), std::max(1, height));
  c->widget->redraw();
  if (c->parent) c->parent->widget->redraw();
  else c->window->win->redraw();
}

void FltkControlWindowRect(PlatControl* c, int* x, int* y, int* width, int* height) {
  *x = c ? c->widget->x() : 0;
  *y = c ? c->widget->y() - c->window->menu_height : 0;
  *width = c ? c->widget->w() : 0;
  *height = c ? c->widget->h() : 0;
}

void FltkControlSetText(PlatControl* c, const char* text) {
  if (!c) return;
  const char* t = text ? text : "";
  switch (c->cls) {
    case PLAT_CTL_EDIT:
      static_cast<Fl_Input*>(c->widget)->value(t);
      c->text = static_cast<Fl_Input*>(c->widget)->value();
      break;
    case PLAT_CTL_CHOICE:
      if (c->style & PLAT_STYLE_INPUT) static_cast<Fl_Input_Choice*>(c->widget)->value(t);
      break;
    case PLAT_CTL_BUTTON: case PLAT_CTL_CHECK:
      c->text = t;
      c->widget->copy_label(t);
      break;
    default:
      c->text = t;
      break;
  }
  c->widget->redraw();
}

size_t FltkControlGetText(PlatControl* c, char* out, size_t size) {
  std::string text;
  if (c) {
    switch (c->cls) {
      case PLAT_CTL_EDIT: text = static_cast<Fl_Input*>(c->widget)->value(); break;
      case PLAT_CTL_CHOICE:
        if (c->style & PLAT_STYLE_INPUT) {
          text = static_cast<Fl_Input_Choice*>(c->widget)->value();
        } else {
          int i = static_cast<Fl_Choice*>(c->widget)->value();
          if (i >= 0 && i < static_cast<int>(c->items.size())) text = c->items[static_cast<size_t>(i)];
        }
        break;
      case PLAT_CTL_LISTVIEW: {
        Fl_Browser* b = static_cast<RVGUIListView*>(c->widget)->rows_;
        if (b->value() > 0 && b->text(b->value())) text = b->text(b->value());
        break;
      }
      case PLAT_CTL_TREE: {
        Fl_Tree_Item* item = static_cast<Fl_Tree*>(c->widget)->first_selected_item();
        if (item && item->label()) text = item->label();
        break;
      }
      default: text = c->text; break;
    }
  }
  if (out && size > 0) {
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return text.size();
}

void FltkControlSetItems(PlatControl* c, const char* const* items, int count) {
  if (!c) return;
  c->items.clear();
  for (int i = 0; i < count; ++i) c->items.push_back(items[i] ? items[i] : "");
  switch (c->cls) {
    case PLAT_CTL_CHOICE: {
      Fl_Menu_* m = (c->style & PLAT_STYLE_INPUT) ? static_cast<Fl_Input_Choice*>(c->widget)->menubutton()
                                                  : static_cast<Fl_Menu_*>(static_cast<Fl_Choice*>(c->widget));
      m->clear();
      for (const auto& t : c->items) m->add(MenuText(t).c_str(), 0, nullptr, nullptr, 0);
      break;
    }
    case PLAT_CTL_RADIO: {
      Fl_Group* g = c->widget->as_group();
      for (Fl_Button* b : c->radios) {
        g->remove(b);
        Fl::delete_widget(b);
      }
      c->radios.clear();
      for (const auto& t : c->items) {
        Fl_Group::current(nullptr);
        auto* b = new Ctl<Fl_Round_Button>(g->x(), g->y(), 1, 1, c);
        b->type(FL_RADIO_BUTTON);
        b->copy_label(t.c_str());
        ApplyFont(b, c->font);
        b->callback(RadioCb, c);
        g->add(b);
        c->radios.push_back(b);
      }
      PlaceRadios(c);
      break;
    }
    case PLAT_CTL_ROWS: case PLAT_CTL_LISTVIEW: {
      Fl_Browser* b = c->cls == PLAT_CTL_ROWS ? static_cast<Fl_Browser*>(c->widget)
                                              : static_cast<RVGUIListView*>(c->widget)->rows_;
      b->clear();
      for (const auto& t : c->items) b->add(t.c_str());
      break;
    }
    default:
      break;
  }
  c->widget->redraw();
}

void FltkControlSetColumns(PlatControl* c, const PlatColumn* columns, int count) {
  if (!c || c->cls != PLAT_CTL_LISTVIEW) return;
  static_cast<RVGUIListView*>(c->widget)->SetColumns(columns, std::max(0, count));
}

// A tree's items are added under their parent item by label, never by a
// path: Fl_Tree would split a path at "/" and merge equal paths, so "a/b"
// would show as two items and a repeated label not at all.
void FltkControlSetTree(PlatControl* c, const PlatTreeItem* items, int count) {
  if (!c || c->cls != PLAT_CTL_TREE) return;
  Fl_Tree* t = static_cast<Fl_Tree*>(c->widget);
  if (!t->root()) return;  // the tree's hidden root is made with it and kept
  t->clear_children(t->root());
  c->items.clear();
  c->last_index = -1;
  std::vector<Fl_Tree_Item*> parents;  // parents[d]: the item that depth d + 1 goes under
  for (int i = 0; i < count; ++i) {
    int depth = std::clamp(items[i].depth, 0, static_cast<int>(parents.size()));
    parents.resize(static_cast<size_t>(depth));
    Fl_Tree_Item* parent = depth > 0 ? parents.back() : t->root();
    const char* label = items[i].label ? items[i].label : "";
    Fl_Tree_Item* item = t->add(parent, label);
    if (!item) break;
    if (!items[i].open) item->close();  // its children, added next, stay hidden
    c->items.push_back(label);
    parents.push_back(item);
  }
  t->redraw();
}

void FltkControlSetIndex(PlatControl* c, int index) {
  if (!c) return;
  switch (c->cls) {
    case PLAT_CTL_CHOICE: {
      bool in = index >= 0 && index < static_cast<int>(c->items.size());
      if (c->style & PLAT_STYLE_INPUT) {
        auto* ic = static_cast<Fl_Input_Choice*>(c->widget);
        if (in) {
          ic->value(index);
          c->last_index = index;
        } else {
          ic->menubutton()->value(static_cast<const Fl_Menu_Item*>(nullptr));
          c->last_index = -1;
        }
      } else {
        auto* ch = static_cast<Fl_Choice*>(c->widget);
        if (in) ch->value(index);
        else ch->value(static_cast<const Fl_Menu_Item*>(nullptr));
      }
      break;
    }
    case PLAT_CTL_RADIO:
      for (size_t i = 0; i < c->radios.size(); ++i) c->radios[i]->value(static_cast<int>(i) == index ? 1 : 0);
      break;
    case PLAT_CTL_TABS: {
      auto* t = static_cast<Fl_Tabs*>(c->widget);
      if (index >= 0 && index < t->children()) {
        t->value(t->child(index));
        c->last_index = index;
      }
      break;
    }
    case PLAT_CTL_ROWS: case PLAT_CTL_LISTVIEW: {
      Fl_Browser* b = c->cls == PLAT_CTL_ROWS ? static_cast<Fl_Browser*>(c->widget)
                                              : static_cast<RVGUIListView*>(c->widget)->rows_;
      bool in = index >= 0 && index < static_cast<int>(c->items.size());
      if (in) b->select(index + 1);
      else b->deselect();
      if (in) b->value(index + 1);
      c->last_index = in ? index : -1;
      break;
    }
    default:
      break;
  }
  c->widget->redraw();
}

int FltkControlGetIndex(PlatControl* c) {
  if (!c) return -1;
  switch (c->cls) {
    case PLAT_CTL_CHOICE: {
      if (c->style & PLAT_STYLE_INPUT) {
        auto* ic = static_cast<Fl_Input_Choice*>(c->widget);
        std::string v = ic->value();
        for (size_t i = 0; i < c->items.size(); ++i)
          if (c->items[i] == v) return static_cast<int>(i);
        return -1;
      }
      return static_cast<Fl_Choice*>(c->widget)->value();
    }
    case PLAT_CTL_RADIO:
      for (size_t i = 0; i < c->radios.size(); ++i)
        if (c->radios[i]->value()) return static_cast<int>(i);
      return -1;
    case PLAT_CTL_TABS: {
      auto* t = static_cast<Fl_Tabs*>(c->widget);
      return t->value() ? t->find(t->value()) : -1;
    }
    case PLAT_CTL_ROWS:
      return static_cast<Fl_Browser*>(c->widget)->value() - 1;
    case PLAT_CTL_LISTVIEW:
      return static_cast<RVGUIListView*>(c->widget)->rows_->value() - 1;
    default:
      return -1;
  }
}

void FltkControlSetChecked(PlatControl* c, int checked) {
  if (c && c->cls == PLAT_CTL_CHECK) static_cast<Fl_Button*>(c->widget)->value(checked ? 1 : 0);
}

int FltkControlGetChecked(PlatControl* c) {
  return c && c->cls == PLAT_CTL_CHECK ? static_cast<Fl_Button*>(c->widget)->value() : 0;
}

void FltkControlEnable(PlatControl* c, int enabled) {
  if (!c) return;
  if (enabled) c->widget->activate();
  else c->widget->deactivate();
}

void FltkControlShow(PlatControl* c, int shown) {
  if (!c) return;
  if (shown) c->widget->show();
  else c->widget->hide();
  if (c->parent) c->parent->widget->redraw();
  else c->window->win->redraw();
}

void FltkControlFocus(PlatControl* c, int select_all) {
  if (!c) return;
  Fl_Widget* target = c->widget;
  if (c->cls == PLAT_CTL_RADIO) {
    for (Fl_Button* b : c->radios)
      if (b->value()) target = b;
    if (target == c->widget && !c->radios.empty()) target = c->radios[0];
  } else if (c->cls == PLAT_CTL_CHOICE && (c->style & PLAT_STYLE_INPUT)) {
    target = static_cast<Fl_Input_Choice*>(c->widget)->input();
  }
  target->take_focus();
  if (select_all && c->cls == PLAT_CTL_EDIT) {
    auto* in = static_cast<Fl_Input*>(c->widget);
    in->position(in->size(), 0);
  }
}

PlatControl* FltkFocusedControl(PlatWindow* pw) {
  if (!pw || !Fl::focus()) return nullptr;
  return ControlOf(pw, Fl::focus());
}

void FltkClearFocus(PlatWindow* pw) {
  if (!pw) return;
  if (Fl::focus() && pw->win->contains(Fl::focus())) Fl::focus(pw->win);
}

int FltkWaitEvents(double seconds) {
  Reap();
  if (g_windows.empty()) {
    Fl::wait(0);  // FLTK deletes the widgets of destroyed windows
    Reap();
    return -1;
  }
  if (seconds < 0) Fl::wait();
  else Fl::wait(seconds);
  return 0;
}

int FltkPostCall(PlatCallProc proc, void* arg) {
  if (!proc || !FltkDisplayIsOpen()) return -1;
  return Fl::awake(proc, arg) == 0 ? 0 : -1;
}

int FltkMenuBarHeight() { return FL_NORMAL_SIZE + 11; }

void FltkMenuBarSet(PlatWindow* pw, const char* const* titles, int count) {
  if (!pw || pw->menubar) return;
  pw->menu_height = FltkMenuBarHeight();
  Fl_Group::current(nullptr);
  pw->menubar = new Fl_Group(0, 0, pw->win->w(), pw->menu_height);
  pw->menubar->box(FL_UP_BOX);
  pw->menubar->resizable(nullptr);
  pw->menubar->end();
  pw->win->add(pw->menubar);
  fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
  int x = 2;
  for (int i = 0; i < count; ++i) {
    const char* t = titles[i] ? titles[i] : "";
    int w = static_cast<int>(fl_width(t)) + 16;
    Fl_Group::current(nullptr);
    auto* b = new MenuTitle(x, 2, w, pw->menu_height - 4, pw, i);
    b->copy_label(t);
    b->callback(MenuPicked, pw);
    pw->menubar->add(b);
    pw->menu_titles.push_back(b);
    x += w;
  }
  pw->menu_arrays.resize(static_cast<size_t>(count));
  pw->menu_texts.resize(static_cast<size_t>(count));
}

void FltkMenuSetItems(PlatWindow* pw, int menu, const PlatMenuItem* items, int count) {
  if (!pw || menu < 0 || menu >= static_cast<int>(pw->menu_titles.size())) return;
  auto& texts = pw->menu_texts[static_cast<size_t>(menu)];
  auto& array = pw->menu_arrays[static_cast<size_t>(menu)];
  texts.assign(static_cast<size_t>(std::max(0, count)), std::string());
  array.clear();
  for (int i = 0; i < count; ++i) {
    const PlatMenuItem& it = items[i];
    if (it.flags & PLAT_MI_SEPARATOR) {
      if (!array.empty() && array.back().text) array.back().flags |= FL_MENU_DIVIDER;
      continue;
    }
    Fl_Menu_Item m = {};
    if (it.flags & PLAT_MI_END) {
      array.push_back(m);
      continue;
    }
    std::string& t = texts[static_cast<size_t>(i)];
    t = it.text ? it.text : "";
    if (it.key_text && *it.key_text) t += std::string("\t") + it.key_text;
    m.text = t.c_str();
    m.user_data_ = reinterpret_cast<void*>(static_cast<intptr_t>(it.command));
    if (it.flags & PLAT_MI_DISABLED) m.flags |= FL_MENU_INACTIVE;
    if (it.flags & PLAT_MI_CHECKBOX) m.flags |= FL_MENU_TOGGLE;
    if (it.flags & PLAT_MI_CHECKED) m.flags |= FL_MENU_VALUE;
    if (it.flags & PLAT_MI_SUBMENU) m.flags |= FL_SUBMENU;
    m.labelsize_ = FL_NORMAL_SIZE;
    array.push_back(m);
  }
  array.push_back(Fl_Menu_Item{});
  pw->menu_titles[static_cast<size_t>(menu)]->menu(array.data());
}

void FltkMenuOpen(PlatWindow* pw, int menu) {
  if (!pw || menu < 0 || menu >= static_cast<int>(pw->menu_titles.size())) return;
  Send(PLAT_EV_MENU_OPEN, pw, nullptr, menu);
  if (pw->doomed) return;
  MenuTitle* b = static_cast<MenuTitle*>(pw->menu_titles[static_cast<size_t>(menu)]);
  b->popup();  // a chosen item comes back through the title's callback
}

// The edit operations of a text field, as FLTK's own keys do them; a
// password field never gives its text to the clipboard. Changes call the
// field back (CHANGED) through FLTK's replace; a paste arrives as FL_PASTE
// once the clipboard's owner answers.
int FltkControlEdit(PlatControl* c, int op) {
  if (!c || c->cls != PLAT_CTL_EDIT || (c->style & PLAT_STYLE_READONLY) || !c->widget->active()) return -1;
  auto* in = static_cast<Fl_Input*>(c->widget);
  const bool secret = (c->style & PLAT_STYLE_PASSWORD) != 0;
  switch (op) {
    case PLAT_EDIT_SELECT_ALL:
      in->position(in->size(), 0);
      return 0;
    case PLAT_EDIT_COPY:
      if (!secret) in->copy(1);
      return 0;
    case PLAT_EDIT_CUT:
      if (!secret) in->copy(1);
      in->cut();
      return 0;
    case PLAT_EDIT_PASTE:
      Fl::paste(*in, 1);
      return 0;
    case PLAT_EDIT_UNDO:
      in->undo();
      return 0;
    case PLAT_EDIT_DELETE:
      if (in->mark() != in->position()) in->cut();
      else in->cut(1);
      return 0;
    default:
      return -1;
  }
}
