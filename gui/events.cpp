// What the toolkit does with the window system's events.
#include "gui/events.h"

#include "gui/callbacks.h"
#include "gui/fields.h"
#include "gui/list_view.h"
#include "gui/menus.h"
#include "gui/modeless.h"
#include "gui/widget_trace.h"
#include "gui/widget_tree.h"
#include "gui/window_system.h"

namespace {

// 1 when a callback's return value says handled.
bool Handled(int r) { return r >= 1 && r <= 3; }

// Fills the value-changed values of a data field.
void FillValue(GUIEvent* e, const std::string& text) {
  e->index = GUIGetDFIdx(e->widget);
  e->checked = GUIGetDFGetChecked(e->widget);
  e->text = text.c_str();
  e->text_len = static_cast<int>(text.size());
}

// Fires a data field's value-changed callback.
int FireChanged(GUILayout* l, GUIWidget* w) {
  GUIEvent e = GUINewEvent(l, w, GUI_REASON_CHANGED);
  std::string text = GUIGetDFText(w);
  if (w->kind == GUI_TEXT || (w->kind == GUI_OPTMENU && w->typed)) GUITraceText(w, text);
  FillValue(&e, text);
  return GUIFire(8, &e);
}

// Fires an activate callback.
int FireActivate(GUILayout* l, GUIWidget* w) {
  GUIEvent e = GUINewEvent(l, w, GUI_REASON_ACTIVATE);
  return GUIFire(2, &e);
}

// 1 when `w` may take the focus from traversal: in the ring, enabled
// (with its parents) and, unless only the current ones count, shown.
bool Reachable(const GUIWidget* w, bool visible_only) {
  if (!w->traversal || !w->control) return false;
  for (const GUIWidget* p = w; p; p = p->parent)
    if (p->disabled) return false;
  return !visible_only || GUIWidgetShown(w);
}

// The key code of the layout's key table for a window-system key.
int KeyCode(int key) {
  if (key >= 'a' && key <= 'z') return key - 'a' + 'A';
  if (key >= PLAT_KEY_F1 && key < PLAT_KEY_F1 + 24) return GUI_KEY_F1 + (key - PLAT_KEY_F1);
  switch (key) {
    case PLAT_KEY_TAB: return GUI_KEY_TAB;
    case PLAT_KEY_ESCAPE: return GUI_KEY_ESCAPE;
    case PLAT_KEY_BACKSPACE: return GUI_KEY_BACK;
    case PLAT_KEY_PAGE_DOWN: return GUI_KEY_NEXT;
    case PLAT_KEY_END: return GUI_KEY_END;
    case PLAT_KEY_HOME: return GUI_KEY_HOME;
    case PLAT_KEY_LEFT: return GUI_KEY_LEFT;
    case PLAT_KEY_UP: return GUI_KEY_UP;
    case PLAT_KEY_RIGHT: return GUI_KEY_RIGHT;
    case PLAT_KEY_DOWN: return GUI_KEY_DOWN;
    case PLAT_KEY_PRINT: return GUI_KEY_PRINT;
    case PLAT_KEY_INSERT: return GUI_KEY_INSERT;
    case PLAT_KEY_DELETE: return GUI_KEY_DELETE;
    case PLAT_KEY_HELP: return GUI_KEY_HELP;
    default: return -1;
  }
}

// The character a key gives: Ctrl with a letter its control character.
int KeyChar(int key, int mods) {
  if (key >= 'a' && key <= 'z' && (mods & PLAT_MOD_CTRL)) return key - 'a' + 1;
  if (key >= 'a' && key <= 'z' && (mods & PLAT_MOD_SHIFT)) return key - 'a' + 'A';
  return key < 0x100 ? key : -1;
}

// The key of the table a key press chooses, or null.
GUIKey* Accelerator(const GUILayout* l, int key, int mods) {
  int code = KeyCode(key);
  int ch = KeyChar(key, mods);
  for (GUIKey* k : l->keys) {
    if (!k->valid) continue;
    if (k->is_char) {
      if (ch >= 0 && k->code == ch && !(mods & PLAT_MOD_ALT)) return k;
      continue;
    }
    if (k->code != code) continue;
    if (!!k->shift == !!(mods & PLAT_MOD_SHIFT) && !!k->control == !!(mods & PLAT_MOD_CTRL) &&
        !!k->alt == !!(mods & PLAT_MOD_ALT))
      return k;
  }
  return nullptr;
}

// Activates a key: its own callback with its code, else the root's
// command callback with the key's code.
void ActivateKey(GUILayout* l, GUIKey* k) {
  GUIEvent e = GUINewEvent(l, l->root, GUI_REASON_ACTIVATE);
  e.command = k->command;
  if (k->callback) {
    GUICallFunction(k->callback, 2, &e, k->user_code);
    return;
  }
  e.reason = GUI_REASON_ROOT;
  GUICallFunction(l->root->callbacks[10], 10, &e, k->user_code);
}

// The widget that has the focus, as the window system says.
GUIWidget* Focused(GUILayout* l) {
  PlatControl* c = GUIWindowOps()->focused_control(l->window);
  if (!c) return nullptr;
  for (auto& w : l->widgets)
    if (w->control == c) return w.get();
  return nullptr;
}

// The layout whose loop runs (the innermost when loops nest) while it
// takes input (no window it owns is open), or null.
GUILayout* LoopLayout() {
  GUILayout* running = nullptr;
  for (GUILayout* o = GUIOpenLayouts(); o; o = o->next_layout)
    if (o->running) running = o;
  for (GUILayout* o = GUIOpenLayouts(); o && running; o = o->next_layout)
    if (o->owner == running) return nullptr;
  return running;
}

// Handles a key press before the focused control: 1 when used. A key in
// a window that is neither the loop's nor a registered modeless dialog
// goes to the keys of the loop's layout first (while that one takes
// input).
int Key(GUILayout* l, const PlatEvent* ev) {
  GUILayout* loop = LoopLayout();
  if (loop && loop != l && !GUIIsModelessDialog(l)) {
    if (GUIKey* k = Accelerator(loop, ev->key, ev->modifiers)) {
      ActivateKey(loop, k);
      return 1;
    }
  }
  if (GUIKey* k = Accelerator(l, ev->key, ev->modifiers)) {
    ActivateKey(l, k);
    return 1;
  }
  int mods = ev->modifiers;
  if (mods == PLAT_MOD_ALT && ev->key >= 'a' && ev->key <= 'z') {
    int menu = GUIMenuOfMnemonic(l, ev->key);
    if (menu >= 0) {
      GUIWindowOps()->menu_open(l->window, menu);
      return 1;
    }
  }
  GUIWidget* w = Focused(l);
  if (!w) return 0;
  if (ev->key == PLAT_KEY_TAB && !(mods & (PLAT_MOD_CTRL | PLAT_MOD_ALT))) {
    GUIWidget* to = GUITabFrom(l, w, !(mods & PLAT_MOD_SHIFT));
    if (to != w) GUIFocusWidget(l, to);
    return 1;
  }
  if (w->kind != GUI_TEXT || w->num_rows > 1) return 0;
  if (ev->key == PLAT_KEY_ENTER && !(mods & (PLAT_MOD_CTRL | PLAT_MOD_ALT))) {
    GUIWidget* to = GUITraverseFrom(l, w, 1);
    if (to != w) GUIFocusWidget(l, to);
    if (l->window) FireActivate(l, w);
    return 1;
  }
  if (ev->key == 'u' && mods == PLAT_MOD_CTRL) {
    GUIWidget* to = GUITraverseFrom(l, w, 0);
    if (to != w) GUIFocusWidget(l, to);
    return 1;
  }
  return 0;
}

// Applies the size limits, the maximum doubled while Ctrl and Shift are held.
void ApplyLimits(GUILayout* l) {
  int f = l->modifiers_doubled ? 2 : 1;
  GUIWindowOps()->window_set_limits(l->window, l->min_track_width, l->min_track_height, l->max_track_width * f,
                                    l->max_track_height * f);
}

// A tab folder's page chosen by the user: 1 when the change is refused.
int TabChosen(GUILayout* l, GUIWidget* w, int index) {
  GUIEvent e = GUINewEvent(l, w, GUI_REASON_TAB_CHANGING);
  e.tab = w->current_tab;
  int r = GUIFire(5, &e);
  if (r == 2 || (r == 3 && e.result == 1)) return 1;
  if (!l->window) return 0;
  w->current_tab = index;
  e = GUINewEvent(l, w, GUI_REASON_TAB_CHANGED);
  e.tab = index;
  if (!Handled(GUIFire(6, &e)) && l->window) GUIShowCurrentPage(w);
  return 0;
}

// A context menu asked for on a widget at a point: the context-menu
// callback of the widget or, when it has none, of its nearest parent that
// has one; 1 when that callback handled it.
int ContextAsked(GUILayout* l, GUIWidget* w, int x, int y) {
  for (GUIWidget* c = w; c; c = c->parent) {
    if (!c->callbacks[7]) continue;
    GUIEvent e = GUINewEvent(l, c, GUI_REASON_CONTEXT);
    e.x = x;
    e.y = y;
    return Handled(GUIFire(7, &e)) ? 1 : 0;
  }
  return 0;
}

// A row of a list or list view, or an item of a tree, selected by the user
// (-1: none): the selection callback of the list (the rows' List panel),
// list view or tree, with the index and whether it names a row.
void RowSelected(GUILayout* l, GUIWidget* w, int index) {
  w->cur_index = index;
  GUIWidget* owner = w->kind == GUI_LISTDET && w->parent ? w->parent : w;
  GUIEvent e = GUINewEvent(l, owner, GUI_REASON_SELECTION);
  e.index = index;
  e.valid = index >= 0 ? 1 : 0;
  GUIFire(6, &e);
}

}  // namespace

int GUIWidgetShown(const GUIWidget* w) {
  for (const GUIWidget* c = w; c; c = c->parent) {
    if (!c->visible) return 0;
    const GUIWidget* p = c->parent;
    if (p && (p->kind == GUI_TABFOLDER || p->kind == GUI_OVLY)) {
      int i = 0;
      for (const GUIWidget* s = p->child; s && s != c; s = s->next) ++i;
      if (i != p->current_tab) return 0;
    }
  }
  return 1;
}

GUIWidget* GUITraverseFrom(const GUILayout* l, GUIWidget* w, int forward) {
  if ((l->traverse & GUI_TRAVERSE_NONE) || !w) return w;
  bool visible_only = (l->traverse & GUI_TRAVERSE_VISIBLE) != 0;
  for (GUIWidget* c = forward ? w->trav_next : w->trav_prev; c && c != w; c = forward ? c->trav_next : c->trav_prev)
    if (Reachable(c, visible_only)) return c;
  return w;
}

GUIWidget* GUITabFrom(const GUILayout* l, GUIWidget* w, int forward) {
  if (!w || l->tab_style == GUI_TABSTYLE_NONE) return w;
  bool visible_only = l->tab_style == GUI_TABSTYLE_VISIBLE || l->tab_style == GUI_TABSTYLE_CURRENT;
  auto stop = [&](const GUIWidget* c) { return c->tab_stop && Reachable(c, visible_only); };
  if (l->tab_style == GUI_TABSTYLE_CURRENT || !w->group) {
    for (GUIWidget* c = forward ? w->trav_next : w->trav_prev; c && c != w;
         c = forward ? c->trav_next : c->trav_prev)
      if (stop(c) && c->group == w->group) return c;
    if (!w->group) return w;
  }
  // The next group of the ring that has a widget to land on.
  for (GUIWidget* g = forward ? w->group->tab_next : w->group->tab_prev; g;
       g = forward ? g->tab_next : g->tab_prev) {
    GUIWidget* to = g->group_current && !g->tab_to_first && !l->tab_to_first ? g->group_current : nullptr;
    if (to && !stop(to)) to = nullptr;
    if (!to)
      for (GUIWidget* c = GUINextInTree(g, g); c; c = GUINextInTree(c, g))
        if (stop(c) && c->group == g) {
          to = c;
          break;
        }
    if (to) return to;
    if (g == w->group) break;
  }
  return w;
}

void GUIInstallEventHandler() { GUIWindowOps()->set_event_handler(GUIHandleEvent); }

int GUIHandleEvent(const PlatEvent* ev) {
  GUILayout* l = static_cast<GUILayout*>(ev->window_user);
  if (!l || !l->window || l->window != ev->window) return 0;
  GUIWidget* w = static_cast<GUIWidget*>(ev->control_user);
  if (w) {
    GUIEvent raw = GUINewEvent(l, w, GUI_REASON_RAW);
    raw.msg = ev->type;
    if (Handled(GUIFire(0, &raw))) return 1;
    if (!l->window) return 1;
  }
  switch (ev->type) {
    case PLAT_EV_ACTIVATE:
      if (w && w->kind == GUI_PUSHB) FireActivate(l, w);
      return 0;
    case PLAT_EV_CHANGED:
      if (!w) return 0;
      if (w->kind == GUI_CHECKBOX) w->checked = GUIWindowOps()->control_get_checked(w->control);
      if (w->kind == GUI_RBGROUP || w->kind == GUI_OPTMENU) w->cur_index = GUIWindowOps()->control_get_index(w->control);
      FireChanged(l, w);
      return 0;
    case PLAT_EV_SELECT: {
      if (!w) return 0;
      if (w->kind == GUI_TABFOLDER) return TabChosen(l, w, ev->index);
      if (w->kind == GUI_LISTDET || w->kind == GUI_LISTVIEW || w->kind == GUI_TREEVIEW) {
        RowSelected(l, w, ev->index);
        return 0;
      }
      if (w->kind != GUI_OPTMENU) return 0;
      w->cur_index = ev->index;
      GUIEvent e = GUINewEvent(l, w, GUI_REASON_SELECTION);
      e.index = ev->index;
      e.valid = ev->index >= 0 && ev->index < static_cast<int>(w->choices.size()) ? 1 : 0;
      GUIFire(6, &e);
      return 0;
    }
    case PLAT_EV_FOCUS:
      if (w && l->focused != w) {
        l->focused = w;
        GUITraceFocus(w);
      }
      if (w && w->group) w->group->group_current = w;
      return 0;
    case PLAT_EV_KEY:
      return Key(l, ev);
    case PLAT_EV_CLOSE: {
      GUIEvent e = GUINewEvent(l, l->root, GUI_REASON_ROOT);
      if (Handled(GUIFire(12, &e))) return 1;
      GUICloseWindow(l);
      return 1;
    }
    case PLAT_EV_RESIZE: {
      if (ev->width == l->client_width && ev->height == l->client_height) return 0;
      GUILayOutWindow(l, ev->width, ev->height);
      GUIEvent e = GUINewEvent(l, l->root, GUI_REASON_RESIZE);
      e.width = ev->width;
      e.height = ev->height - l->status_height - l->menu_height;
      GUIFire(4, &e);
      return 0;
    }
    case PLAT_EV_MODIFIERS: {
      int both = (ev->modifiers & PLAT_MOD_CTRL) && (ev->modifiers & PLAT_MOD_SHIFT) ? 1 : 0;
      if (both != l->modifiers_doubled) {
        l->modifiers_doubled = both;
        ApplyLimits(l);
      }
      return 0;
    }
    case PLAT_EV_MENU_OPEN:
      GUIMenuOpening(l, ev->index);
      return 0;
    case PLAT_EV_MENU_PICK:
      GUIMenuChosen(l, ev->index);
      return 0;
    case PLAT_EV_SCREEN:
      GUIScreenChanged(l);
      return 0;
    case PLAT_EV_TAB_CLOSE: {
      if (!w || w->kind != GUI_TABFOLDER) return 0;
      GUIEvent e = GUINewEvent(l, w, GUI_REASON_TAB_CLOSE);
      e.tab = ev->index;
      return Handled(GUIFire(13, &e)) ? 1 : 0;
    }
    case PLAT_EV_SPLIT:
      if (w && (w->kind == GUI_HSPLITTER || w->kind == GUI_VSPLITTER) && w->parent) {
        if (ev->index == 0) w->split_base = w->split_move;
        w->split_move = w->split_base + (w->parent->kind == GUI_HSPLITPANE ? ev->x : ev->y);
        GUILayOutWindow(l, l->client_width, l->client_height);
      }
      return 0;
    case PLAT_EV_COLUMN:
      if (w && w->kind == GUI_LISTVIEW) GUIListViewColumnClicked(l, w, ev->index);
      return 0;
    case PLAT_EV_CONTEXT:
      return ContextAsked(l, w ? w : l->root, ev->x, ev->y);
    case PLAT_EV_DRAWN:
      GUITraceWindow("drawn", l);
      return 0;
    default:
      return 0;
  }
}
