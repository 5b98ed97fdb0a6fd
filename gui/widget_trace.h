// The lines of the GUI trace (TQ_GUI_TRACE, gui/test_trace.h), one per
// fact, words separated by blanks, texts last:
//   mapped TITLE                    a layout's window was shown
//   drawn TITLE                     it finished its first complete drawing
//   closed TITLE                    it was closed
//   title TITLE                     a window's caption
//   text NAME TEXT                  a widget shows TEXT (field, label, caption,
//                                   the choice an option menu or radio group
//                                   was set to)
//   page NAME INDEX                 a tab folder or overlay shows page INDEX
//   status PART TEXT                a status-bar part shows TEXT
//   enabled NAME 0|1                a widget was disabled or enabled
//   visible NAME 0|1                a widget was hidden or shown
//   focus NAME                      a widget took the keyboard focus
//   layout TITLE WxH menu M status S  a layout was laid out for a client
//                                   size (menu bar M and status bar S
//                                   pixels high included);
//   rect NAME X Y WIDTH HEIGHT      followed by every control's rectangle in
//                                   the client area below the menu bar, as
//                                   the window system has it
// Texts are written with line feeds as "\n" and backslashes as "\\".
#pragma once

#include "gui/layout.h"

// The caption of a layout's window: Title, else Name, else "RVGUI Main
// Window".
std::string GUIWindowTitle(const GUILayout* layout);

void GUITraceWindow(const char* what, const GUILayout* layout);
void GUITraceText(const GUIWidget* w, const std::string& text);
void GUITraceStatus(int part, const std::string& text);
void GUITraceFlag(const char* what, const GUIWidget* w, int on);
void GUITraceFocus(const GUIWidget* w);

// The layout line and every control's rectangle read back from the window
// system.
void GUITraceRects(const GUILayout* layout, int client_width, int client_height);
