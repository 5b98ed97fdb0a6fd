// Callbacks of a live layout: the event record, the registration of
// application functions by (registration type, user code) and the firing
// of a widget's slot.
//
// Registration types, their slots and the event reason they fire with:
//   5 -> slot 0, reason 5: every event that reaches the widget's control,
//        before the toolkit handles it (msg: the PlatEventType)
//   1 -> slot 2, reason 1: activated (button clicked, Enter in a text field,
//        a key of the key table or a Command menu item chosen)
//   6 -> slot 4, reason 6: resized (width, height)
//   7 -> slot 5, reason 7: a tab folder is about to change tab (tab); a
//        handled result of 1 forbids the change
//   8 -> slot 6, reason 8: a tab folder changed tab (tab)
//  11 -> slot 6, reason 11: the selection of an option menu, a list, a list
//        view or a tree changed (index, valid)
//   9 -> slot 7, reason 6: a context menu is asked for (x, y: the point in
//        the window, -1 from the keyboard); a widget without this callback
//        leaves it to its nearest parent that has one
//  12 -> slot 8, reason 12: a data field's value changed (index, checked,
//        text_len, text)
//   3 -> slot 10, reason 3: root: a command below 30001 (command)
//   4 -> slot 11, reason 3: root: an application message (msg, wparam, lparam)
//  10 -> slot 12, reason 3: root: the user asks to close the window
//  13 -> slot 13, reason 13: a tab's close button was clicked (tab)
// A menu's popup callback (slot 9, reason 2) is set on the menu itself.
#pragma once

#include "gui/layout.h"

// What a callback is told.
struct GUIEvent {
  GUILayout* layout;  // the layout
  GUIWidget* widget;  // the widget (the root for key, menu and root events)
  int reason;         // the event reason
  long result;        // the result a callback may set (returned with 3)
  int msg;            // raw event type, or the application message
  long wparam;        // application message parameters
  long lparam;
  int width, height;  // resize
  int tab;            // tab folder: current or new tab
  int index;          // option menu, radio group, list, tree: the selected index (-1 none)
  int valid;          // selection: 1 when index names an entry
  int x, y;           // context menu point in the window (-1, -1 from the keyboard)
  int checked;        // check box: 1 checked
  int text_len;       // data field text length in bytes
  const char* text;   // data field text (valid during the call)
  int command;        // command identifier
  GUIMenu* menu;      // popup: the menu about to open
};

// An application function: the event, the user code of the widget (or of
// the key or menu item that activated it) and the widget's user data.
// Returns 0 not handled, 1 handled (result 0), 2 handled (result 1), 3
// handled (result the event's result).
typedef int (*GUICallback)(GUIEvent* event, int user_code, void* user_data);

// Registration types.
enum GUICallbackType {
  GUI_CB_ACTIVATE = 1,
  GUI_CB_COMMAND = 3,
  GUI_CB_APPMSG = 4,
  GUI_CB_RAW = 5,
  GUI_CB_RESIZE = 6,
  GUI_CB_TAB_CHANGING = 7,
  GUI_CB_TAB_CHANGED = 8,
  GUI_CB_CONTEXT = 9,
  GUI_CB_CLOSE = 10,
  GUI_CB_SELECTION = 11,
  GUI_CB_CHANGED = 12,
  GUI_CB_TAB_CLOSE = 13,
};

// Event reasons.
enum GUIReason {
  GUI_REASON_ACTIVATE = 1,
  GUI_REASON_POPUP = 2,
  GUI_REASON_ROOT = 3,
  GUI_REASON_RAW = 5,
  GUI_REASON_RESIZE = 6,
  GUI_REASON_CONTEXT = 6,  // a context menu fires with the resize reason
  GUI_REASON_TAB_CHANGING = 7,
  GUI_REASON_TAB_CHANGED = 8,
  GUI_REASON_SELECTION = 11,
  GUI_REASON_CHANGED = 12,
  GUI_REASON_TAB_CLOSE = 13,
};

// The slot of a registration type, or -1 for a type that has none.
int GUICallbackSlot(int type);

// Attaches `fn` to the widget with `user_code`: 0, or -1 when no widget has
// the code, the type has no slot, or the type is 7, 8 or 13 and the widget
// is not a TabFolder.
int GUISetCallback(GUILayout* layout, int type, int user_code, GUICallback fn);

// Attaches `fn` as the activate callback of every key with `user_code`:
// the number of keys bound.
int GUISetKeyCallback(GUILayout* layout, int user_code, GUICallback fn);

// Attaches `fn` as the popup callback of the menu with `user_code` (0), or
// -1 when no menu has it.
int GUISetMenuPopupCallback(GUILayout* layout, int user_code, GUICallback fn);

// Attaches `fn` as the activate callback of the menu item with `user_code`
// (0), or -1 when no item has it.
int GUISetMenuItemCallback(GUILayout* layout, int user_code, GUICallback fn);

// A fresh event record for a widget.
GUIEvent GUINewEvent(GUILayout* layout, GUIWidget* widget, int reason);

// Calls `fn` (if not null) with the event for slot `slot`; the callback's
// return value (0 without a function). `user_code` is handed on; the user
// data is the widget's. The watcher sees the call either way.
int GUICallFunction(void* fn, int slot, GUIEvent* event, int user_code);

// Fires slot `slot` of the event's widget with its own user code.
int GUIFire(int slot, GUIEvent* event);

// A hook that sees every callback the toolkit fires, attached or not (the
// tqlayout viewer names them); null removes it.
typedef void (*GUICallbackWatcher)(const GUIEvent* event, int slot, int user_code);
void GUIWatchCallbacks(GUICallbackWatcher watcher);
