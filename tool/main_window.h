// The tool's main window: the codes of its layout's names, the form loaded
// from and saved to the configuration file, the change counter, the action
// and change callbacks, the status refresh with the buttons it enables, the
// File menu and the tab keys.
#pragma once

#include "engine/config_form.h"
#include "gui/callbacks.h"
#include "gui/layout.h"

// User codes of the main window.
enum ToolCode {
  TOOL_PAGE_FIRST = 1000,       // KD_USER3 ... KD_USER6: pages 0 to 3
  TOOL_PNLMAINTABF = 2000,
  TOOL_DFAUTOSTART = 3500,
  TOOL_DFUPDATEOPTIONS = 3501,
  TOOL_DFINSTALL = 3502,
  TOOL_DFREMOVE = 3503,
  TOOL_DFINSTALLMSG = 3504,
  TOOL_DFSTART = 3505,
  TOOL_DFSTOP = 3506,
  TOOL_DFRUNMSG = 3507,
  TOOL_DFVIEWLOG = 3508,
  TOOL_DFVIEWCONFIG = 3509,
  TOOL_DFTEST = 3510,
  TOOL_DFTESTMSG = 3511,
  TOOL_DFMESSAGE = 4000,
  TOOL_DFSAVECONFIG = 4001,
  TOOL_DFOK = 28101,
  TOOL_DFCANCEL = 28102,
  TOOL_KD_ESCAPE = 28108,
};

// Pages the tab keys select (KD_USER3 to KD_USER6).
constexpr int kToolPages = 4;

// The window title.
constexpr const char kToolTitleFormat[] = "TQ Update Configuration (%s)";

// Gives the named widgets and keys their codes (a name the layout lacks is
// skipped), sets the title, attaches the callbacks, fills the form from the
// configuration file (or the fresh values, with the reader's message in
// DFMESSAGE), refreshes the status and sets the change counter to 0.
void ToolPrepareWindow(GUILayout* layout);

// The GUI client's command hook: pages 1000-1003 of PNLMAINTABF (only a
// bell without one). 0 when handled, 1 for any other code.
int ToolCommandHook(GUILayout* layout, int code);

// The GUI client's menu hook: M_FILE gets "E&xit" (29999) first and 0 is
// returned; M_EDIT gets nothing and 0; other menus 1.
int ToolMenuHook(GUIEvent* popup, int menu_code);

// The action callback (registration type 1) of the buttons and keys: runs
// ToolActionRun; while another action still waits for the service, Cancel
// and Escape close the window and anything else only rings the bell.
int ToolAction(GUIEvent* event, int code, void* user_data);

// What a button or key of the action callback does (the action table).
// Every action first clears DFMESSAGE; the waits after service operations
// let the window draw.
void ToolActionRun(GUILayout* layout, int code);

// Reads the service's state and shows it: texts, the buttons it enables,
// DFTEST by the change counter and the state. 1 when the service (or a
// worker) runs, else 0.
int ToolRefreshStatus(GUILayout* layout);

// The change counter: edits since the form was loaded or saved.
int ToolChangeCount();

// The form values the window holds now (fields read over the values
// loaded, so that the settings without a field are kept).
UpdFormValues ToolReadForm(GUILayout* layout);

// Validates the form and writes the configuration file (DFSAVECONFIG): 0;
// -1 after a failed check (its message shown, the bell sounded, its field
// focused); -2 after a failed write (its message shown, no bell).
int ToolSaveConfig(GUILayout* layout);

// Sounds the bell (the test-only trace gets "bell").
void ToolBell();
