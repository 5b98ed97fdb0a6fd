// The GUI client start-up: loads the client preferences, sets up the window
// system, loads the program's main layout, gives the standard menus, items
// and keys their codes, attaches the standard callbacks (close, commands,
// menu popups, About), builds the main window and registers it as the
// owner of the client's boxes and dialogs (gui/main_window.h). The program hands in a
// start-up record with its layout file and hooks; afterwards the main
// layout is known process-wide.
#pragma once

#include <string>

#include "gui/callbacks.h"
#include "gui/layout.h"

// Flags of the start-up record.
enum GUIClientFlag {
  GUI_CLIENT_KEEP_TITLE = 1,       // the program sets the window title itself
  GUI_CLIENT_NO_CONN_MENUS = 2,    // no connection or application lists or menus
};

// Standard codes the GUI client gives.
constexpr int kGUIClientMenuFile = 27205;  // M_FILE
constexpr int kGUIClientMenuEdit = 27204;  // M_EDIT
constexpr int kGUIClientMenuHelp = 27206;  // M_HELP
constexpr int kGUIClientAbout = 27321;     // MI_ABOUT
constexpr int kGUIClientExit = 29999;      // the command that runs the exit procedure

// Edit codes the GUI client applies to the focused text field.
constexpr int kGUIClientCut = 27401;
constexpr int kGUIClientCopy = 27402;
constexpr int kGUIClientPaste = 27403;
constexpr int kGUIClientSelectAll = 27404;
constexpr int kGUIClientUndo = 27411;
constexpr int kGUIClientDelete = 27414;

// What the program gives the start-up.
struct GUIClientStartRecord {
  const char* layout_file;  // the main layout, looked up in the layout directory
  // Called before the program exits; non-zero refuses the exit. Null: exit.
  int (*exit_check)();
  // Called with every command code the GUI client does not handle itself;
  // 0 when the program handled it. Null: nothing handled.
  int (*command_hook)(GUILayout* layout, int code);
  // Called before M_FILE or M_EDIT pops up (`popup` is the popup event,
  // for GUIAppendMenuItem); 0 or less when it built the menu. Null: 1.
  int (*menu_hook)(GUIEvent* popup, int menu_code);
  int flags;                 // GUIClientFlag bits
  int width, height, x, y;   // percentages overriding the layout's, -1 unset
  // Kept by the start-up from the client preferences (0 when not set).
  long sys_addr;    // SysAddr: the runtime's shared memory address
  long sys_memory;  // SysMemory: the runtime's shared memory size
};

// A record with the layout file and every other field unset (-1 sizes).
GUIClientStartRecord GUIClientNewRecord(const char* layout_file);

// Starts the GUI client with `record` (kept by pointer until
// GUIClientFree): 0, or 1 after the failure was reported ("Error Loading
// Client Preferences", "Cannot Build GUI: Reason: %s" with the toolkit
// shut down again) or the window system could not be set up.
int GUIClientStart(GUIClientStartRecord* record);

// The main layout (null before a start or after GUIClientFree).
GUILayout* GUIClientLayout();

// The common layout directory: HOME_TQ (else "/tq"), "/xml/", "common/".
std::string GUIClientCommonLayoutDir();

// The exit procedure: asks the exit check, then closes the main window
// (its loop ends). 0, or -1 when the exit check refused.
int GUIClientExitProcedure();

// "Version %s - %s" with the runtime's version and build date.
std::string GUIClientAboutText();

// The build date, "11 Jul 2022" style (SOURCE_DATE_EPOCH when the build
// had it, else the day the build was configured).
const char* GUIClientBuildDate();

// Applies an edit code (27401-27404, 27411, 27414) to the focused text
// field of the layout: 0, or -1 when the code is none of them or no text
// field has the focus.
int GUIClientEditCode(GUILayout* layout, int code);

// Frees the main layout (its window closed first) and forgets the record.
void GUIClientFree();
