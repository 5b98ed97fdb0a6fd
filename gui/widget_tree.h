// The widget tree as live windows: a layout's top-level window with its
// controls (one per widget, made by the selected window-system instance),
// its status bar, the list of open layout windows and modality between
// them. Every rectangle comes from the toolkit's geometry.
//
// A layout stays owned by whoever loaded it: closing its window destroys
// the window and its controls (also from inside one of its own callbacks)
// but never frees the layout; freeing a layout closes its window first.
#pragma once

#include "gui/layout.h"

// Builds a layout's window: fonts, sizes, the status bar, placement (on
// the owner's rectangle when `owner` has a window), the window and every
// control, the window list; the owner's window is made inert until this
// one closes. 0, or -1 when the layout has no root, is built already, or a
// window or control cannot be made (nothing is kept then).
int GUIBuildWindow(GUILayout* layout, GUILayout* owner);

// Makes the controls of `w`'s children (and theirs) inside `parent` (null:
// the window's client area). A kind above kGUIKindMax reports "Illegal
// type in GUICreate() - Type: %d" and is skipped. 0, or -1 when a control
// cannot be made.
int GUICreate(GUILayout* layout, GUIWidget* w, PlatControl* parent);

// Lays a built layout out for a client size (status bar included): the
// root's sizes, every control moved, the status-bar parts, and the trace
// of the rectangles.
void GUILayOutWindow(GUILayout* layout, int client_width, int client_height);

// After a screen change: reads the screen measures again, recomputes the
// sizes, gives the window its preferred (or percentage) size again, places
// a window without an owner again, and lays it out.
void GUIScreenChanged(GUILayout* layout);

// Closes a layout's window: out of the window list, the window destroyed
// (after the running event, if any), the owner enabled and raised.
// Nothing when it has no window.
void GUICloseWindow(GUILayout* layout);

// The first layout of the window list (the oldest open window), or null;
// GUILayout::next_layout leads on.
GUILayout* GUIOpenLayouts();

// Shows the current page of a TabFolder or Ovly (current_tab) and hides
// the others.
void GUIShowCurrentPage(GUIWidget* w);

// Closes every open window (GUIShutdown).
void GUICloseAllWindows();

// The rectangle of a widget inside the window's client area, from the
// geometry (sum of the parent-relative positions).
PlatRect GUIWidgetWindowRect(const GUIWidget* w);

// Shows a text in a status-bar part (traced). 0, or -1 when the layout has
// no such part.
int GUISetStatusText(GUILayout* layout, int part, const char* text);
