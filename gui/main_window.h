// The main window of a GUI client: the layout the client registers once
// its window is built, and the owner the client's message boxes take from
// the window list.
#pragma once

#include "gui/layout.h"

// Registers the client's main layout (null: none). The layout stays the
// caller's; only a registered layout whose window is open counts as the
// main window.
void GUISetMainWindow(GUILayout* layout);

// The registered main layout while its window is open, else null.
GUILayout* GUIMainWindow();

// The owner of a box: the first open window (in the order they were
// opened) owned by the main window, else the main window, else null
// (before the main window exists and after it closed). Window thread.
GUILayout* GUIBoxOwner();
