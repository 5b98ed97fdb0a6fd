// What the toolkit does with the window system's events: the callbacks
// they fire, keyboard traversal (Tab by TabStyle, Enter and Ctrl+U around
// the traversal ring), accelerators, close requests, resizes and the
// maximum size doubled while Ctrl and Shift are held.
#pragma once

#include "gui/layout.h"
#include "platform/window.h"

// Installs the toolkit's event handler in the selected instance.
void GUIInstallEventHandler();

// Handles one event (the installed handler): 1 when handled.
int GUIHandleEvent(const PlatEvent* event);

// The next (forward 1) or previous widget of the traversal ring from `w`
// that Enter or Ctrl+U moves to under the layout's traversal mode: `w`
// itself when the mode is TraverseNone or no other widget qualifies.
GUIWidget* GUITraverseFrom(const GUILayout* layout, GUIWidget* w, int forward);

// The widget Tab (forward 1) or Shift+Tab moves to from `w` under the
// layout's TabStyle; `w` when the focus stays.
GUIWidget* GUITabFrom(const GUILayout* layout, GUIWidget* w, int forward);

// 1 when the widget is shown: it and its parents visible, on the current
// page of every tab folder and overlay above it.
int GUIWidgetShown(const GUIWidget* w);
