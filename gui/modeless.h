// Modeless dialogs: up to kGUIModelessMax open windows registered as
// dialogs of the running loop. A key pressed in a registered dialog is the
// dialog's alone (its traversal and its own keys); a key pressed in any
// other window of the program while a loop runs goes first to the keys of
// the loop's layout, then to that window.
#pragma once

#include "gui/layout.h"

// Most modeless dialogs registered at once.
constexpr int kGUIModelessMax = 5;

// Registers a layout with an open window as a modeless dialog. 0, or -1
// when it has no window, is registered already, or kGUIModelessMax are
// registered (it then stays an ordinary window).
int GUIAddModelessDialog(GUILayout* layout);

// Takes a layout out of the registered dialogs (nothing when it is not
// one); closing its window does this too.
void GUIRemoveModelessDialog(GUILayout* layout);

// 1 when the layout is a registered modeless dialog.
int GUIIsModelessDialog(const GUILayout* layout);

// How many modeless dialogs are registered.
int GUIModelessDialogCount();
