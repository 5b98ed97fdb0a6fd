// The widget tree as live windows.
#include "gui/widget_tree.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gui/events.h"
#include "gui/fields.h"
#include "gui/geometry.h"
#include "gui/list_view.h"
#include "gui/menus.h"
#include "gui/modeless.h"
#include "gui/test_trace.h"
#include "gui/fonts.h"
#include "gui/widget_trace.h"
#include "gui/window_system.h"
#include "runtime/report.h"

namespace {

// A doubly linked list of the layouts with open windows, in the order they were opened;
// GUIOpenLayouts walks it from g_first and GUICloseAllWindows closes from g_last.
GUILayout* g_first = nullptr;  // the window list
GUILayout* g_last = nullptr;

void ListAppend(GUILayout* l) {
  l->prev_layout = g_last;
  l->next_layout = nullptr;
  if (g_last) g_last->next_layout = l;
  else g_first = l;
  g_last = l;
  // open marks membership, so ListRemove on a layout that was never appended, or was already
  // removed, leaves the list untouched.
  l->open = 1;
}

void ListRemove(GUILayout* l) {
  if (!l->open) return;
  if (l->prev_layout) l->prev_layout->next_layout = l->next_layout;
  else g_first = l->next_layout;
  if (l->next_layout) l->next_layout->prev_layout = l->prev_layout;
  else g_last = l->prev_layout;
  l->prev_layout = l->next_layout = nullptr;
  l->open = 0;
}

// The control class of a kind; -1 for kinds without a control.
int ClassOf(int kind) {
  switch (kind) {
    case GUI_HROWCOL: case GUI_VROWCOL: case GUI_FORM: case GUI_GRID: case GUI_SINGLE:
    case GUI_HSPLITPANE: case GUI_VSPLITPANE: case GUI_HLBLDATA: case GUI_VLBLDATA:
      return PLAT_CTL_PANEL;
    case GUI_TABFOLDER: return PLAT_CTL_TABS;
    case GUI_OVLY: return PLAT_CTL_OVERLAY;
    case GUI_LIST: return PLAT_CTL_LIST;
    case GUI_LISTVIEW: return PLAT_CTL_LISTVIEW;
    case GUI_HSPLITTER: case GUI_VSPLITTER: return PLAT_CTL_SPLITTER;
    case GUI_TEXT: return PLAT_CTL_EDIT;
    case GUI_LABEL: return PLAT_CTL_LABEL;
    case GUI_PUSHB: return PLAT_CTL_BUTTON;
    case GUI_CHECKBOX: return PLAT_CTL_CHECK;
    case GUI_RBGROUP: return PLAT_CTL_RADIO;
    case GUI_OPTMENU: return PLAT_CTL_CHOICE;
    case GUI_TABFNOTIFY: return PLAT_CTL_TAB_NOTIFY;
    case GUI_LISTHDR: return PLAT_CTL_HEADER;
    case GUI_LISTDET: return PLAT_CTL_ROWS;
    case GUI_TVNOTIFY: return PLAT_CTL_TREE_NOTIFY;
    case GUI_TREEVIEW: return PLAT_CTL_TREE;
    case GUI_SCROLLWIN: return PLAT_CTL_SCROLL;
    case GUI_HSEP: case GUI_VSEP: return PLAT_CTL_SEPARATOR;
    default: return -1;  // Root (the window), Frame, LVCol
  }
}

// The style bits of a widget's control.
int StyleOf(const GUIWidget* w) {
  int style = 0;
  switch (w->kind) {
    case GUI_TEXT:
      // Password and NoEcho both mask the input; a field with one row stays single-line.
      if (w->password || w->no_echo) style |= PLAT_STYLE_PASSWORD;
      if (w->num_rows > 1) style |= PLAT_STYLE_MULTILINE;
      if (w->scroll_bar) style |= PLAT_STYLE_VSCROLL;
      // A text field is read-only when it is display-only or takes no input.
      if (w->display_only || !w->input) style |= PLAT_STYLE_READONLY;
      if (w->justify == GUI_ALIGN_END) style |= PLAT_STYLE_RIGHT;
      break;
    case GUI_LABEL:
      if (w->justify == GUI_ALIGN_END) style |= PLAT_STYLE_RIGHT;
      else if (w->justify == GUI_ALIGN_CENTER) style |= PLAT_STYLE_CENTER;
      break;
    case GUI_OPTMENU:
      // An option menu accepts typing only when it is Typed and not display-only, so display-only
      // wins.
      if (w->typed && !w->display_only) style |= PLAT_STYLE_INPUT;
      if (w->display_only) style |= PLAT_STYLE_READONLY;
      break;
    case GUI_CHECKBOX: case GUI_RBGROUP:
      if (w->display_only) style |= PLAT_STYLE_READONLY;
      break;
    case GUI_SCROLLWIN:
      if (w->hscroll > 0) style |= PLAT_STYLE_HSCROLL;
      if (w->vscroll > 0) style |= PLAT_STYLE_VSCROLL;
      break;
    case GUI_LISTDET: case GUI_LISTVIEW:
      if (w->multi_sel) style |= PLAT_STYLE_MULTISEL;
      break;
    case GUI_TABFOLDER:
      if (w->tab_close == GUI_TABCLOSE_ALL) style |= PLAT_STYLE_CLOSE_ALL;
      else if (w->tab_close == GUI_TABCLOSE_CURRENT) style |= PLAT_STYLE_CLOSE_CURRENT;
      break;
    case GUI_VSPLITTER: case GUI_VSEP:
      style |= PLAT_STYLE_VERTICAL;
      break;
    default:
      break;
  }
  // Frame styles apply to any panel regardless of kind and are added to the bits chosen above.
  if (w->is_panel) {
    if (w->frame == GUI_FRAME_ETCHED) style |= PLAT_STYLE_FRAMED;
    else if (w->frame == GUI_FRAME_RAISED) style |= PLAT_STYLE_RAISED;
    else if (w->frame == GUI_FRAME_SIMPLE) style |= PLAT_STYLE_SIMPLE;
  }
  return style;
}

// The position of `w` inside the nearest enclosing widget that has a
// control (or the client area), and that control.
PlatControl* Anchor(const GUIWidget* w, int* x, int* y) {
  *x = w->x;
  *y = w->y;
  // Adds the offset of each parent without a control until one with a control is found. For
  // example, a label at (5,5) in a Frame at (10,20) inside a panel with a control gets (15,25)
  // within that panel; reaching Root, or the top, gives null, meaning the client area.
  for (const GUIWidget* p = w->parent; p; p = p->parent) {
    if (p->control) return p->control;
    if (p->kind == GUI_ROOT) break;
    *x += p->x;
    *y += p->y;
  }
  return nullptr;
}

// The window system's font of a widget, or null.
PlatFont* FontOf(const GUIWidget* w) {
  if (!w->font || !w->font->font) return nullptr;
  // A font made for a different window-system instance is not passed on, and the control is made
  // with null instead.
  if (w->font->ops && w->font->ops != GUIWindowOps()) return nullptr;
  return w->font->font;
}

// The rows of a list or list view as items.
std::vector<std::string> RowsOf(const GUIWidget* w) {
  std::vector<std::string> rows;
  // A list's rows move to its rows widget when the layout is completed.
  const GUIWidget* owner = w->kind == GUI_LISTDET && w->rows.empty() && w->parent ? w->parent : w;
  for (const GUIItem& r : owner->rows) rows.push_back(r.text);
  return rows;
}

// Gives a tree its items, depth first, each with its own label and depth.
void SetTreeItems(PlatControl* c, const GUIWidget* w) {
  std::vector<PlatTreeItem> items;
  std::vector<std::pair<const GUITreeItem*, int>> stack;
  // The top-level items are pushed and then reversed so the first pops first. Each item's children
  // are pushed the same way above its remaining siblings, which gives depth-first order: A, A's
  // children in order, then B.
  for (const GUITreeItem* t = w->tree_items; t; t = t->next) stack.emplace_back(t, 0);
  std::reverse(stack.begin(), stack.end());
  while (!stack.empty()) {
    auto [t, depth] = stack.back();
    stack.pop_back();
    // label.c_str() points into the tree item, which outlives the control_set_tree call below.
    items.push_back(PlatTreeItem{t->label.c_str(), depth, t->expand ? 1 : 0});
    size_t at = stack.size();
    for (const GUITreeItem* k = t->first_child; k; k = k->next) stack.emplace_back(k, depth + 1);
    std::reverse(stack.begin() + static_cast<long>(at), stack.end());
  }
  GUIWindowOps()->control_set_tree(c, items.data(), static_cast<int>(items.size()));
}

void SetItems(PlatControl* c, const std::vector<std::string>& items) {
  std::vector<const char*> p;
  for (const auto& s : items) p.push_back(s.c_str());
  GUIWindowOps()->control_set_items(c, p.data(), static_cast<int>(p.size()));
}

// The column titles of a list view, tab-separated.
std::string ColumnTitles(const GUIWidget* w) {
  std::string t;
  for (const GUIWidget* c = w->child; c; c = c->next) {
    if (c->kind != GUI_LVCOL) continue;
    if (!t.empty()) t += '\t';
    // A column without text is titled by its name.
    t += c->text.empty() ? c->name : c->text;
  }
  return t;
}

// Makes one widget's control and gives it its state.
int CreateOne(GUILayout* l, GUIWidget* w, PlatControl* parent) {
  const PlatWindowOps* ops = GUIWindowOps();
  int cls = ClassOf(w->kind);
  // Kinds without a control are skipped without error; their children are anchored to the control
  // above them.
  if (cls < 0) return 0;
  int x = 0, y = 0;
  // Only the offset is used here; the parent control comes from the caller.
  Anchor(w, &x, &y);
  std::string text;
  switch (w->kind) {
    case GUI_TEXT: text = GUICleanFieldText(w, w->text); break;
    case GUI_LISTVIEW: text = ColumnTitles(w); break;
    // Label-data panels give their control no text.
    case GUI_HLBLDATA: case GUI_VLBLDATA: break;
    default: text = w->text; break;
  }
  PlatControlSpec spec = {};
  spec.cls = static_cast<PlatControlClass>(cls);
  spec.style = StyleOf(w);
  spec.x = x;
  spec.y = y;
  spec.width = w->width;
  spec.height = w->height;
  spec.text = text.c_str();
  std::string tab_label = w->label.empty() ? w->name : w->label;
  // Only pages of a tab folder get a tab label: Label, else Name.
  spec.label = w->parent && w->parent->kind == GUI_TABFOLDER ? tab_label.c_str() : nullptr;
  spec.font = FontOf(w);
  spec.max_length = w->kind == GUI_TEXT ? w->max_len : 0;
  if (w->kind == GUI_RBGROUP) {
    GUIFont* tf = GUIRadioTitleFont();
    // Rows are one text line plus 3 pixels, taken from the widget's font or 16 without one; the
    // title takes the radio-title font's line height when there is one. With neither font, the
    // title is 16 and each row is 19.
    int line = w->font ? w->font->metrics.line_height : 16;
    spec.title_height = tf ? tf->metrics.line_height : line;
    spec.row_height = line + 3;
    spec.title_font = tf ? tf->font : nullptr;
  } else if (w->is_panel && !w->text.empty()) {
    // A panel with a text gets a title height from the panel-title font, or 0 without one.
    GUIFont* pf = GUIPanelTitleFont();
    spec.title_height = pf ? pf->metrics.line_height : 0;
    spec.title_font = pf ? pf->font : nullptr;
  }
  // user takes the widget pointer, so the window system's events can lead back to the widget.
  spec.user = w;
  PlatControl* c = ops->control_create(l->window, parent, &spec);
  if (!c) return -1;
  w->control = c;
  switch (w->kind) {
    case GUI_RBGROUP: case GUI_OPTMENU:
      SetItems(c, w->choices);
      ops->control_set_index(c, GUIInitialIndex(w));
      // A typed option menu with no initial choice but with a text shows that text in its input
      // part.
      if (w->kind == GUI_OPTMENU && (spec.style & PLAT_STYLE_INPUT) && GUIInitialIndex(w) < 0 && !w->text.empty())
        ops->control_set_text(c, w->text.c_str());
      break;
    case GUI_CHECKBOX:
      ops->control_set_checked(c, w->checked);
      break;
    case GUI_LISTDET:
      SetItems(c, RowsOf(w));
      break;
    case GUI_LISTVIEW:
      // Sorted before the rows are handed over, so the control first receives them already in
      // InitialSort order; a list view whose sort_column is already set is not sorted again.
      if (w->sort_column < 0) GUIListViewInitialSort(w);
      SetItems(c, RowsOf(w));
      GUIListViewShowColumns(w);
      break;
    case GUI_TREEVIEW:
      SetTreeItems(c, w);
      break;
    default:
      break;
  }
  // Traced with the same text the control was given, so a field's cleaned text is what appears in
  // the trace.
  if (w->kind == GUI_TEXT || w->kind == GUI_LABEL || w->kind == GUI_PUSHB) GUITraceText(w, text);
  // Disabled and hidden state are set on the finished control, so a widget declared Disabled or
  // not Visible starts that way.
  if (w->disabled) ops->control_enable(c, 0);
  if (!w->visible) ops->control_show(c, 0);
  return 0;
}

}  // namespace

void GUIShowCurrentPage(GUIWidget* w) {
  const PlatWindowOps* ops = GUIWindowOps();
  int n = GUIChildCount(w);
  // An out-of-range page, such as 5 in a folder of 3 children or -1, falls back to page 0.
  if (w->current_tab < 0 || w->current_tab >= n) w->current_tab = 0;
  if (w->kind == GUI_TABFOLDER && w->control) ops->control_set_index(w->control, w->current_tab);
  if (w->control && GUITraceOn()) GUITrace("page " + w->name + " " + std::to_string(w->current_tab));
  int i = 0;
  // A child's control is shown only when it is the current page and is itself visible, and every
  // other child's control is hidden; children without controls still count in the page index.
  for (GUIWidget* c = w->child; c; c = c->next, ++i)
    if (c->control) ops->control_show(c->control, i == w->current_tab && c->visible);
}

namespace {

// Forgets every control of a layout.
void ForgetControls(GUILayout* l) {
  // Called once the window is gone, so code that tests w->control does not use a stale pointer.
  for (auto& w : l->widgets) w->control = nullptr;
}

// The status-bar part edges for a client width.
std::vector<int> PartRights(const GUILayout* l, int width) {
  // One slot beyond kGUIStatusPartsMax is offered to GUIStatusParts, and the vector is then cut to
  // the count it returns.
  std::vector<int> rights(kGUIStatusPartsMax + 1);
  int n = GUIStatusParts(l->parts.c_str(), width, rights.data(), static_cast<int>(rights.size()));
  rights.resize(static_cast<size_t>(n));
  return rights;
}

// Places a layout's window from the root's sizes and the screen (on the
// owner's rectangle when it has a window): the track sizes and `placed`.
void PlaceWindow(GUILayout* l, const GUILayout* owner) {
  const PlatScreenMeasures* s = GUIScreen();
  GUIPlaceIn in = {};
  in.root_min_width = l->root->min_width;
  in.root_min_height = l->root->min_height;
  in.root_pref_width = l->root->pref_width;
  in.root_pref_height = l->root->pref_height;
  in.status_height = l->status_height;
  in.menu_height = l->menu_height;
  in.work_area = s->work_area;
  in.screen_width = s->screen_width;
  in.screen_height = s->screen_height;
  // An owner counts only while its window is open; its placed rectangle is then passed to
  // GUIPlaceWindow.
  if (owner && owner->window) {
    in.has_owner = 1;
    in.owner = owner->placed;
  }
  GUIPlaceOut out;
  GUIPlaceWindow(l, &in, &out);
  l->min_track_width = out.min_track_width;
  l->min_track_height = out.min_track_height;
  l->max_track_width = out.max_track_width;
  l->max_track_height = out.max_track_height;
  l->placed = out.window;
}

}  // namespace

int GUICreate(GUILayout* l, GUIWidget* w, PlatControl* parent) {
  // In tree order (parents before children, iterative): each control is
  // made inside the nearest control above it.
  std::vector<GUIWidget*> paged;
  for (GUIWidget* c = GUINextInTree(w, w); c; c = GUINextInTree(c, w)) {
    // A widget of unknown kind is reported and skipped, but the walk continues into the rest of
    // the tree.
    if (c->kind < 0 || c->kind > kGUIKindMax) {
      RVReportError("Illegal type in GUICreate() - Type: %d", c->kind);
      continue;
    }
    int x, y;
    PlatControl* p = Anchor(c, &x, &y);
    // p is null when no ancestor below Root has a control, and the caller's parent is used then.
    // The first failure returns -1 at once, and GUIBuildWindow then destroys the window.
    if (CreateOne(l, c, p ? p : parent) < 0) return -1;
    if (c->kind == GUI_TABFOLDER || c->kind == GUI_OVLY) paged.push_back(c);
  }
  if (w->kind == GUI_TABFOLDER || w->kind == GUI_OVLY) paged.push_back(w);
  // Pages are switched only after the whole subtree has controls, since GUIShowCurrentPage shows
  // or hides the controls of every page.
  for (GUIWidget* p : paged) GUIShowCurrentPage(p);
  return 0;
}

PlatRect GUIWidgetWindowRect(const GUIWidget* w) {
  int x = 0, y = 0;
  // Sums the offsets of the widget and every ancestor, Root included. For example, (5,5) in
  // (10,20) in a Root at (0,0) gives left 15, top 25 and right 15 + width.
  for (const GUIWidget* p = w; p; p = p->parent) {
    x += p->x;
    y += p->y;
  }
  return PlatRect{x, y, x + w->width, y + w->height, w->width, w->height};
}

void GUILayOutWindow(GUILayout* l, int cw, int ch) {
  if (!l->window) return;
  const PlatWindowOps* ops = GUIWindowOps();
  // Widgets are laid out in the client height less the menu bar, because control rectangles are
  // relative to the area below it.
  GUIRelayout(l, cw, ch - l->menu_height, GUIScreen());
  for (auto& wp : l->widgets) {
    GUIWidget* w = wp.get();
    if (!w->control) continue;
    int x, y;
    Anchor(w, &x, &y);
    // Each control gets its rectangle relative to its anchor control, the same offsets CreateOne
    // used.
    ops->control_set_rect(w->control, x, y, w->width, w->height);
  }
  if (l->has_status_bar) {
    std::vector<int> rights = PartRights(l, cw);
    ops->status_set_parts(l->window, l->status_height, rights.data(), static_cast<int>(rights.size()));
    // status_texts grows to the part count here but never shrinks, so texts set for parts beyond
    // the current count are kept.
    if (l->status_texts.size() < rights.size()) l->status_texts.resize(rights.size());
  }
  l->client_width = cw;
  l->client_height = ch;
  GUITraceRects(l, cw, ch);
}

int GUIBuildWindow(GUILayout* l, GUILayout* owner) {
  // Fails for a layout without a root or one already built; a layout whose build failed has its
  // window cleared and passes again.
  if (!l || !l->root || l->window) return -1;
  const PlatWindowOps* ops = GUIWindowOps();
  GUIInstallEventHandler();
  const PlatScreenMeasures* s = GUIScreen();
  GUIAssignFonts(l);
  // Bar heights are measured before sizing and placing, because GUIPlaceWindow takes them in.
  l->status_height = l->has_status_bar ? ops->status_bar_height() : 0;
  l->menu_height = l->has_menu_bar ? ops->menu_bar_height() : 0;
  GUICalCSize(l->root, s);
  PlaceWindow(l, owner);
  GUIPlaceOut out = {};
  out.window = l->placed;
  l->initial_width = out.window.width;
  l->initial_height = out.window.height;
  // The sizes the controls are made with.
  GUIRelayout(l, out.window.width, out.window.height - l->menu_height, s);
  std::string title = GUIWindowTitle(l);
  PlatWindowSpec ws = {};
  ws.title = title.c_str();
  ws.x = out.window.left;
  ws.y = out.window.top;
  ws.width = out.window.width;
  ws.height = out.window.height;
  ws.dialog = l->dialog;
  bool owned = owner && owner->window;
  ws.owner = owned ? owner->window : nullptr;
  ws.user = l;
  l->window = ops->window_create(&ws);
  if (!l->window) return -1;
  GUIBuildMenuBar(l);
  // On failure the window and every control pointer are dropped, so the layout can be built again.
  if (GUICreate(l, l->root, nullptr) < 0) {
    ops->window_destroy(l->window);
    l->window = nullptr;
    ForgetControls(l);
    return -1;
  }
  ops->window_set_limits(l->window, l->min_track_width, l->min_track_height, l->max_track_width,
                         l->max_track_height);
  GUITraceWindow("title", l);
  // Appended only once fully built, so the window list never holds a half-made layout.
  ListAppend(l);
  if (owned) {
    l->owner = owner;
    // The owner takes no input while this window is open; GUICloseWindow enables and raises it
    // again.
    ops->window_enable(owner->window, 0);
  }
  // Laid out once more through GUILayOutWindow, so the status-bar parts are set and the rect trace
  // is written for the initial size.
  GUILayOutWindow(l, out.window.width, out.window.height);
  for (size_t i = 0; i < l->status_texts.size(); ++i)
    if (!l->status_texts[i].empty()) ops->status_set_text(l->window, static_cast<int>(i), l->status_texts[i].c_str());
  return 0;
}

void GUICloseWindow(GUILayout* l) {
  if (!l || !l->window) return;
  const PlatWindowOps* ops = GUIWindowOps();
  ListRemove(l);
  GUIRemoveModelessDialog(l);
  PlatWindow* window = l->window;
  // l->window is cleared before destroying, so GUIMainLoop's loop ends and a second GUICloseWindow
  // for this layout returns at once.
  l->window = nullptr;
  ForgetControls(l);
  ops->window_destroy(window);
  GUITraceWindow("closed", l);
  GUILayout* owner = l->owner;
  l->owner = nullptr;
  // The owner is re-enabled and raised only while its own window is still open.
  if (owner && owner->window) {
    ops->window_enable(owner->window, 1);
    ops->window_raise(owner->window);
  }
}

GUILayout* GUIOpenLayouts() { return g_first; }

void GUICloseAllWindows() {
  while (g_last) GUICloseWindow(g_last);
}

int GUISetStatusText(GUILayout* l, int part, const char* text) {
  if (!l || !l->has_status_bar || part < 0) return -1;
  // Without a window the part count comes from the Parts spec at a nominal width of 100, so texts
  // set before the build are kept and later shown by GUIBuildWindow.
  size_t parts = l->window ? l->status_texts.size() : PartRights(l, 100).size();
  if (static_cast<size_t>(part) >= parts) return -1;
  if (l->status_texts.size() < parts) l->status_texts.resize(parts);
  std::string& shown = l->status_texts[static_cast<size_t>(part)];
  // An unchanged text is neither sent again nor traced.
  if (shown == text) return 0;
  shown = text;
  if (l->window) {
    GUIWindowOps()->status_set_text(l->window, part, text);
    GUITraceStatus(part, shown);
  }
  return 0;
}

void GUIScreenChanged(GUILayout* l) {
  if (!l || !l->window) return;
  GUIRefreshScreen();
  GUICalCSize(l->root, GUIScreen());
  PlatRect before = l->placed;
  PlaceWindow(l, l->owner);
  const PlatScreenMeasures* s = GUIScreen();
  // The maximum track size becomes the work area, or the minimum track size when that is larger.
  l->max_track_width = std::max(s->work_area.width, l->min_track_width);
  l->max_track_height = std::max(s->work_area.height, l->min_track_height);
  if (l->owner) {
    // An owned window keeps its position, and only its size follows the new screen.
    l->placed.left = before.left;
    l->placed.top = before.top;
  }
  const PlatWindowOps* ops = GUIWindowOps();
  ops->window_set_limits(l->window, l->min_track_width, l->min_track_height, l->max_track_width, l->max_track_height);
  ops->window_set_rect(l->window, l->placed.left, l->placed.top, l->placed.width, l->placed.height);
  GUILayOutWindow(l, l->placed.width, l->placed.height);
}
