// Menus of a live layout: the menu bar (each top-level menu's text with
// "&" before the first occurrence of its mnemonic), the items rebuilt each
// time a menu opens (the popup callback first, reason 2, which may append
// items of its own; then the declared items in file order, hidden ones
// left out, "&" before the mnemonic, the bound key's text after a tab,
// command 30001 plus the item's index; Label items greyed, Separator items
// lines, Checkbox items with their check mark, an item with a submenu
// opening that menu, rebuilt the same way), and the commands chosen.
#pragma once

#include "gui/callbacks.h"
#include "gui/layout.h"

// Gives a built layout's window its menu bar (layouts with MenuBar).
void GUIBuildMenuBar(GUILayout* layout);

// Rebuilds and hands over the items of top-level menu `index` (the
// window system is about to open it).
void GUIMenuOpening(GUILayout* layout, int index);

// A command chosen from a menu: from 30001 on the menu item at (command -
// 30001): a Command item fires its activate callback with the item's code,
// a Checkbox item toggles; below 30001 the root's command callback with
// the command as code.
void GUIMenuChosen(GUILayout* layout, int command);

// Appends an item of the application's own while a popup callback runs
// (`popup` is the callback's event): text ("&" before its mnemonic),
// command, and the key text shown after it (null: none). 0, or -1 outside
// a popup callback.
int GUIAppendMenuItem(GUIEvent* popup, const char* text, int command, const char* key_text);

// The top-level menu whose mnemonic is `letter` (either case), or -1.
int GUIMenuOfMnemonic(const GUILayout* layout, int letter);

// A text with "&" put before the first occurrence of `mnemonic` (exact,
// else either case); unchanged without one.
std::string GUIMnemonicText(const std::string& text, int mnemonic);
