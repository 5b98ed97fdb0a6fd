// Field access by user code: values, focus, enabled and visible state, tab
// pages and status-bar texts of a layout, before and after its window is
// built (before, the widget records hold the values the window starts
// with).
#pragma once

#include <cstddef>
#include <string>

#include "gui/layout.h"

// Longest text GUIStatusPrintf shows, in bytes.
constexpr size_t kGUIStatusTextMax = 1023;

// GUISetFocus modes.
constexpr int kGUIFocusWindow = 0;   // the top-level window
constexpr int kGUIFocusWidget = 2;   // the widget with a user code
constexpr int kGUIFocusNone = 9999;  // nobody

// The widget with `user_code`, or null.
GUIWidget* GUIFindByCode(const GUILayout* layout, int user_code);

// A text as a field may show it: invalid UTF-8 bytes become "?", control
// characters are dropped (a multi-line Text keeps line feeds and tabs);
// a Text keeps at most its maximum length in characters.
std::string GUICleanFieldText(const GUIWidget* w, const std::string& text);

// The choice a field starts with: its stored index, else its Default item,
// else for a CheckBox 0 when checked; -1 for none.
int GUIInitialIndex(const GUIWidget* w);

// Per-kind value readers (the value-changed event is filled with them).
// A kind above kGUIKindMax reports "Illegal type in GUIGetDFIdx() - Type:
// %d" (GUIGetDFGetChecked, GUIGetDFTextLen, GUIGetDFText alike) and gives
// -1, 0, 0 and "".
int GUIGetDFIdx(const GUIWidget* w);
int GUIGetDFGetChecked(const GUIWidget* w);
int GUIGetDFTextLen(const GUIWidget* w);
std::string GUIGetDFText(const GUIWidget* w);

// Sets a data field's value by text (rules in the source). 0, or -1 when
// no data field has the code.
int GUISetDFTextByCode(GUILayout* layout, int user_code, const char* text);

// Copies a data field's value text into `out` (at most size - 1 bytes,
// cut at a character boundary, always ended). 0, or -1 when no data field
// has the code.
int GUIGetDFTextByCode(GUILayout* layout, int user_code, char* out, size_t size);

// Focus: kGUIFocusWidget with a user code (its page brought forward, its
// disabled parents enabled, a Text's text selected; before the loop runs
// only remembered as the first input), kGUIFocusWindow the window,
// kGUIFocusNone nobody. 0, or -1 for an unknown code or mode.
int GUISetFocus(GUILayout* layout, int mode, int user_code = -1);

// Formats at most kGUIStatusTextMax bytes into a status-bar part; the same
// text as shown does nothing. 0, or -1 when the part does not exist.
int GUIStatusPrintf(GUILayout* layout, int part, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Shows page `index` of a TabFolder (or Ovly) and hides the others; the
// current page or an index outside the pages does nothing.
void GUISelectTab(GUIWidget* folder, int index);

// Enables or disables the widget with the code (its disabled flag
// follows; no change does nothing). 0, or -1 for an unknown code.
int GUIEnableByCode(GUILayout* layout, int user_code);
int GUIDisableByCode(GUILayout* layout, int user_code);

// Shows (1) or hides (0) the widget with the code; in a labelled
// container the label follows. 0, or -1 for an unknown code.
int GUIShowByCode(GUILayout* layout, int user_code, int shown);

// Makes `w` the focused widget (its page forward, disabled parents
// enabled, a Text's text selected, an RBGroup's checked button). The
// window must exist.
void GUIFocusWidget(GUILayout* layout, GUIWidget* w);
