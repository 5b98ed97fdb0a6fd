// The headless instance's windows, controls and loop (platform internal:
// only window_headless.cpp includes this).
#pragma once

#include "platform/window.h"

// There is one handler for all windows; a null handler stops every event.
void HeadlessSetEventHandler(PlatEventHandler handler);
PlatWindow* HeadlessWindowCreate(const PlatWindowSpec* spec);
// The window leaves the live list at once. Its record and controls are freed then or, inside an
// event, when the outermost event ends.
void HeadlessWindowDestroy(PlatWindow* window);
void HeadlessWindowShow(PlatWindow* window, PlatShowMode mode);
void HeadlessWindowSetTitle(PlatWindow* window, const char* title);
void HeadlessWindowSetRect(PlatWindow* window, int x, int y, int width, int height);
// Returns -1 for a null window, else 0 with the stored window size as the client size.
int HeadlessWindowClientSize(PlatWindow* window, int* width, int* height);
void HeadlessWindowSetLimits(PlatWindow* window, int min_w, int min_h, int max_w, int max_h);
void HeadlessWindowEnable(PlatWindow* window, int enabled);
void HeadlessWindowRaise(PlatWindow* window);
// Always 22.
int HeadlessStatusBarHeight();
// The height is not stored; `count` right edges give `count` parts.
void HeadlessStatusSetParts(PlatWindow* window, int height, const int* rights, int count);
void HeadlessStatusSetText(PlatWindow* window, int part, const char* text);
PlatControl* HeadlessControlCreate(PlatWindow* window, PlatControl* parent, const PlatControlSpec* spec);
void HeadlessControlSetRect(PlatControl* control, int x, int y, int width, int height);
void HeadlessControlWindowRect(PlatControl* control, int* x, int* y, int* width, int* height);
void HeadlessControlSetText(PlatControl* control, const char* text);
// Returns the full length of the text, which may exceed size - 1.
size_t HeadlessControlGetText(PlatControl* control, char* out, size_t size);
void HeadlessControlSetItems(PlatControl* control, const char* const* items, int count);
void HeadlessControlSetIndex(PlatControl* control, int index);
int HeadlessControlGetIndex(PlatControl* control);
void HeadlessControlSetChecked(PlatControl* control, int checked);
int HeadlessControlGetChecked(PlatControl* control);
void HeadlessControlEnable(PlatControl* control, int enabled);
void HeadlessControlShow(PlatControl* control, int shown);
// select_all is not acted on, and no event is sent.
void HeadlessControlFocus(PlatControl* control, int select_all);
PlatControl* HeadlessFocusedControl(PlatWindow* window);
void HeadlessClearFocus(PlatWindow* window);
// Returns -1 when no call is queued and no window is live. Otherwise it waits up to `seconds`
// (without limit when negative) and runs every queued call.
int HeadlessWaitEvents(double seconds);
void HeadlessControlSetTree(PlatControl* control, const PlatTreeItem* items, int count);
void HeadlessControlSetColumns(PlatControl* control, const PlatColumn* columns, int count);
// May be called from any thread; returns -1 for a null proc.
int HeadlessPostCall(PlatCallProc proc, void* arg);
// Returns 0 when the operation is done or has nothing to do, and -1 for a control that cannot be
// edited or an unknown op.
int HeadlessControlEdit(PlatControl* control, int op);
// Always 20.
int HeadlessMenuBarHeight();
void HeadlessMenuBarSet(PlatWindow* window, const char* const* titles, int count);
void HeadlessMenuSetItems(PlatWindow* window, int menu, const PlatMenuItem* items, int count);
void HeadlessMenuOpen(PlatWindow* window, int menu);
int HeadlessAppHasFocus();
void HeadlessWindowFlash(PlatWindow* window);
