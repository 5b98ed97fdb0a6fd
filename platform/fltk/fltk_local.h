// What the files of the FLTK window system share; nothing outside
// platform/fltk/ includes this.
#pragma once

#include <cstddef>

#include <FL/Enumerations.H>

#include "platform/window.h"

// A font of the FLTK instance.
struct PlatFont {
  Fl_Font face;             // FLTK font number
  int size;                 // pixel height
  int underline;            // 1: the toolkit underlines text in this font
  int owned_by_instance;    // the system fixed font
  PlatFontMetrics metrics;  // measured when the font was made
};

// Opens the display when that was not tried yet (the open_display slot).
// 0, or -1 with the reason in `reason` (at most size - 1 bytes; null: not
// wanted).
int FltkOpenDisplay(char* reason, size_t size);

// Reads the desktop's colours into FLTK and watches them for changes
// (platform/fltk/colors_fltk.cpp); once, when the display opens.
void FltkWatchDesktopColors();

// 1 while the display is open, else 0.
int FltkDisplayIsOpen();

// Shows the modal message box (the message_box slot). -1 when no display
// can be opened, else 0 once the box is closed.
int FltkMessageBox(const char* caption, const char* text, PlatBoxIcon icon, PlatWindow* owner);

// The FLTK window of a live window record, or null (null, destroyed).
class Fl_Window;
Fl_Window* FltkWindowWidget(PlatWindow* window);

// Focus, attention and ownership (platform/fltk/attention_fltk.cpp): the
// app_has_focus and window_flash slots; FltkAttentionTaken when a window
// of the program gets the focus; FltkSetTransientFor marks a shown window
// as transient for its shown owner.
int FltkAppHasFocus();
void FltkWindowFlash(PlatWindow* window);
void FltkAttentionTaken();
void FltkSetTransientFor(Fl_Window* window, Fl_Window* owner);

// Windows, controls and the loop (platform/fltk/widgets_fltk.cpp): the
// slots of the same names.
void FltkSetEventHandler(PlatEventHandler handler);
PlatWindow* FltkWindowCreate(const PlatWindowSpec* spec);
void FltkWindowDestroy(PlatWindow* window);
void FltkWindowShow(PlatWindow* window, PlatShowMode mode);
void FltkWindowSetTitle(PlatWindow* window, const char* title);
void FltkWindowSetRect(PlatWindow* window, int x, int y, int width, int height);
int FltkWindowClientSize(PlatWindow* window, int* width, int* height);
void FltkWindowSetLimits(PlatWindow* window, int min_w, int min_h, int max_w, int max_h);
void FltkWindowEnable(PlatWindow* window, int enabled);
void FltkWindowRaise(PlatWindow* window);
int FltkStatusBarHeight();
void FltkStatusSetParts(PlatWindow* window, int height, const int* rights, int count);
void FltkStatusSetText(PlatWindow* window, int part, const char* text);
PlatControl* FltkControlCreate(PlatWindow* window, PlatControl* parent, const PlatControlSpec* spec);
void FltkControlSetRect(PlatControl* control, int x, int y, int width, int height);
void FltkControlWindowRect(PlatControl* control, int* x, int* y, int* width, int* height);
void FltkControlSetText(PlatControl* control, const char* text);
size_t FltkControlGetText(PlatControl* control, char* out, size_t size);
void FltkControlSetItems(PlatControl* control, const char* const* items, int count);
void FltkControlSetIndex(PlatControl* control, int index);
int FltkControlGetIndex(PlatControl* control);
void FltkControlSetChecked(PlatControl* control, int checked);
int FltkControlGetChecked(PlatControl* control);
void FltkControlEnable(PlatControl* control, int enabled);
void FltkControlShow(PlatControl* control, int shown);
void FltkControlFocus(PlatControl* control, int select_all);
PlatControl* FltkFocusedControl(PlatWindow* window);
void FltkClearFocus(PlatWindow* window);
int FltkWaitEvents(double seconds);
void FltkControlSetTree(PlatControl* control, const PlatTreeItem* items, int count);
void FltkControlSetColumns(PlatControl* control, const PlatColumn* columns, int count);
int FltkPostCall(PlatCallProc proc, void* arg);
int FltkControlEdit(PlatControl* control, int op);
int FltkMenuBarHeight();
void FltkMenuBarSet(PlatWindow* window, const char* const* titles, int count);
void FltkMenuSetItems(PlatWindow* window, int menu, const PlatMenuItem* items, int count);
void FltkMenuOpen(PlatWindow* window, int menu);
