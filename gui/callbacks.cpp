// Callbacks of a live layout.
#include "gui/callbacks.h"

namespace {

// Set by GUIWatchCallbacks; when not null, GUICallFunction reports every call to it, whether or
// not a function is attached.
GUICallbackWatcher g_watcher = nullptr;

}  // namespace

// Two types share slot 6: 8 (tab changed) and 11 (selection) both map there. Any unlisted type,
// such as 2, gives -1.
int GUICallbackSlot(int type) {
  switch (type) {
    case GUI_CB_RAW: return 0;
    case GUI_CB_ACTIVATE: return 2;
    case GUI_CB_RESIZE: return 4;
    case GUI_CB_TAB_CHANGING: return 5;
    case GUI_CB_TAB_CHANGED: return 6;
    case GUI_CB_SELECTION: return 6;
    case GUI_CB_CONTEXT: return 7;
    case GUI_CB_CHANGED: return 8;
    case GUI_CB_COMMAND: return 10;
    case GUI_CB_APPMSG: return 11;
    case GUI_CB_CLOSE: return 12;
    case GUI_CB_TAB_CLOSE: return 13;
    default: return -1;
  }
}

int GUISetCallback(GUILayout* layout, int type, int user_code, GUICallback fn) {
  if (!layout) return -1;
  GUIWidget* w = nullptr;
  // Only the first widget with the code is used; later widgets with the same code never get the
  // function.
  for (auto& c : layout->widgets)
    if (c->user_code == user_code) {
      w = c.get();
      break;
    }
  int slot = GUICallbackSlot(type);
  if (!w || slot < 0) return -1;
  bool tab_only = type == GUI_CB_TAB_CHANGING || type == GUI_CB_TAB_CHANGED || type == GUI_CB_TAB_CLOSE;
  if (tab_only && w->kind != GUI_TABFOLDER) return -1;
  // Overwrites whatever the slot held, so types 8 and 11 replace each other's function on one
  // widget.
  w->callbacks[slot] = reinterpret_cast<void*>(fn);
  return 0;
}

// A null layout gives 0, the same as a code no key has.
int GUISetKeyCallback(GUILayout* layout, int user_code, GUICallback fn) {
  int bound = 0;
  if (!layout) return 0;
  for (GUIKey* k : layout->keys)
    if (k->user_code == user_code) {
      k->callback = reinterpret_cast<void*>(fn);
      ++bound;
    }
  return bound;
}

int GUISetMenuPopupCallback(GUILayout* layout, int user_code, GUICallback fn) {
  if (!layout) return -1;
  for (auto& m : layout->menus)
    if (m->user_code == user_code) {
      m->popup_callback = reinterpret_cast<void*>(fn);
      return 0;
    }
  return -1;
}

int GUISetMenuItemCallback(GUILayout* layout, int user_code, GUICallback fn) {
  if (!layout) return -1;
  for (GUIMenuItem* mi : layout->menu_items)
    if (mi->user_code == user_code) {
      mi->callback = reinterpret_cast<void*>(fn);
      return 0;
    }
  return -1;
}

GUIEvent GUINewEvent(GUILayout* layout, GUIWidget* widget, int reason) {
  GUIEvent e = {};
  e.layout = layout;
  e.widget = widget;
  e.reason = reason;
  // -1 marks "no selection"; every other field starts zeroed.
  e.index = -1;
  return e;
}

int GUICallFunction(void* fn, int slot, GUIEvent* event, int user_code) {
  // The watcher runs before the null check, so it also sees slots with no function.
  if (g_watcher) g_watcher(event, slot, user_code);
  if (!fn) return 0;
  void* data = event->widget ? event->widget->user_data : nullptr;
  return reinterpret_cast<GUICallback>(fn)(event, user_code, data);
}

int GUIFire(int slot, GUIEvent* event) {
  GUIWidget* w = event->widget;
  // A slot outside the array or a missing widget counts as not handled (0) and skips the watcher.
  if (!w || slot < 0 || slot >= kGUICallbackSlots) return 0;
  return GUICallFunction(w->callbacks[slot], slot, event, w->user_code);
}

void GUIWatchCallbacks(GUICallbackWatcher watcher) { g_watcher = watcher; }
