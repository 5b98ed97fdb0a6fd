// The GUI client start-up; see gui_client.h.
#include "tool/gui_client.h"

#include <cstdlib>
#include <cstring>

#include "gui/client_prefs.h"
#include "gui/fields.h"
#include "gui/gui_init.h"
#include "gui/layout_reader.h"
#include "gui/main_window.h"
#include "gui/widget_tree.h"
#include "gui/window_system.h"
#include "runtime/env.h"
#include "runtime/report.h"
#include "service/identity.h"

namespace {

GUIClientStartRecord* g_record = nullptr;
GUILayout* g_layout = nullptr;

// The codes the GUI client gives the keys of a layout, by key name.
struct KeyCodeRow {
  const char* name;
  int code;
};
const KeyCodeRow kKeyCodes[] = {
    {"KD_ACCEPT", 28101},    {"KD_CANCEL", 28102},  {"KD_ESCAPE", 28108},  {"KD_CUT", 27401},
    {"KD_COPY", 27402},      {"KD_PASTE", 27403},   {"KD_PASTE2", 27403},  {"KD_SELECTALL", 27404},
    {"KD_FIND", 27406},      {"KD_FINDNEXT", 27407}, {"KD_UNDO", 27411},   {"KD_REDO", 27412},
    {"KD_REPEAT", 27413},    {"KD_DELETE", 27414},  {"KD_OPEN", 27301},    {"KD_SAVE", 27303},
    {"KD_SAVEALL", 27304},   {"KD_PRINT", 27309},
};
constexpr int kUserKeyFirst = 27421;  // KD_USER1; KD_USER20 is 27440
constexpr int kUserKeys = 20;

// The code of a key name, or -1 for a name the GUI client does not know.
int KeyCodeOf(const std::string& name) {
  for (const KeyCodeRow& row : kKeyCodes)
    if (name == row.name) return row.code;
  if (name.compare(0, 7, "KD_USER") == 0 && name.size() > 7 && name.size() <= 9) {
    char* end = nullptr;
    long n = std::strtol(name.c_str() + 7, &end, 10);
    if (*end == '\0' && name[7] != '0' && n >= 1 && n <= kUserKeys) return kUserKeyFirst + static_cast<int>(n) - 1;
  }
  return -1;
}

// The edit operation of an edit code, or -1.
int EditOpOf(int code) {
  switch (code) {
    case kGUIClientCut: return PLAT_EDIT_CUT;
    case kGUIClientCopy: return PLAT_EDIT_COPY;
    case kGUIClientPaste: return PLAT_EDIT_PASTE;
    case kGUIClientSelectAll: return PLAT_EDIT_SELECT_ALL;
    case kGUIClientUndo: return PLAT_EDIT_UNDO;
    case kGUIClientDelete: return PLAT_EDIT_DELETE;
    default: return -1;
  }
}

// Gives the standard menus, the About item and the keys their codes.
void GiveStandardCodes(GUILayout* l) {
  for (auto& m : l->menus) {
    if (m->name == "M_FILE") m->user_code = kGUIClientMenuFile;
    else if (m->name == "M_EDIT") m->user_code = kGUIClientMenuEdit;
    else if (m->name == "M_HELP") m->user_code = kGUIClientMenuHelp;
  }
  for (GUIMenuItem* mi : l->menu_items)
    if (mi->name == "MI_ABOUT") mi->user_code = kGUIClientAbout;
  for (GUIKey* k : l->keys) {
    int code = KeyCodeOf(k->name);
    if (code >= 0) k->user_code = code;
  }
}

// The root's close callback: the exit procedure; the close is handled here
// either way (a refused exit keeps the window).
int OnClose(GUIEvent*, int, void*) {
  GUIClientExitProcedure();
  return 1;
}

// The root's command callback: 29999 the exit procedure, the edit codes on
// the focused text field, everything else to the program's command hook.
int OnCommand(GUIEvent* e, int code, void*) {
  if (code == kGUIClientExit) {
    GUIClientExitProcedure();
    return 1;
  }
  if (EditOpOf(code) >= 0) {
    GUIClientEditCode(e->layout, code);
    return 1;
  }
  if (g_record && g_record->command_hook && g_record->command_hook(e->layout, code) == 0) return 1;
  return 0;
}

// The popup callback of M_FILE and M_EDIT: the program's menu hook first;
// the GUI client adds no standard items of its own (no connection menus).
int OnPopup(GUIEvent* e, int code, void*) {
  if (g_record && g_record->menu_hook) g_record->menu_hook(e, code);
  return 1;
}

// MI_ABOUT: the command hook with 27321, else the version box.
int OnAbout(GUIEvent* e, int, void*) {
  if (g_record && g_record->command_hook && g_record->command_hook(e->layout, kGUIClientAbout) == 0) return 1;
  RVReportInfo("%s", GUIClientAboutText().c_str());
  return 1;
}

// A preference's number, 0 when not set.
long PrefNumber(const char* key) {
  const char* v = GUIPrefGlobalValue(key);
  return v ? std::strtol(v, nullptr, 0) : 0;
}

}  // namespace

GUIClientStartRecord GUIClientNewRecord(const char* layout_file) {
  GUIClientStartRecord r = {};
  r.layout_file = layout_file;
  r.width = r.height = r.x = r.y = -1;
  return r;
}

int GUIClientStart(GUIClientStartRecord* record) {
  g_record = record;
  // 1-2: the client runtime has nothing to set up beyond the preferences;
  // its memory settings are kept.
  if (GUILoadClientPrefs() < 0) {
    RVReportError("Error Loading Client Preferences");
    return 1;
  }
  record->sys_addr = PrefNumber("SysAddr");
  record->sys_memory = PrefNumber("SysMemory");
  // 3: the window system.
  if (GUIInit() < 0) return 1;
  // 4: the common layout directory, for the layouts all clients share.
  GUISetCommonLayoutDir(GUIClientCommonLayoutDir().c_str());
  // 5: the layout.
  GUILayout* l = GUILoadLayout(record->layout_file);
  if (!l) {
    RVReportError("Cannot Build GUI: Reason: %s", GUILayoutReason());
    GUIShutdown();
    return 1;
  }
  // 6-7: codes and callbacks.
  GiveStandardCodes(l);
  GUISetCallback(l, GUI_CB_CLOSE, kGUIRootUserCode, OnClose);
  GUISetCallback(l, GUI_CB_COMMAND, kGUIRootUserCode, OnCommand);
  GUISetMenuPopupCallback(l, kGUIClientMenuFile, OnPopup);
  GUISetMenuPopupCallback(l, kGUIClientMenuEdit, OnPopup);
  GUISetMenuItemCallback(l, kGUIClientAbout, OnAbout);
  // 8: size, position, the window; nobody focused.
  if (record->width >= 0) l->pct_width = record->width;
  if (record->height >= 0) l->pct_height = record->height;
  if (record->x >= 0) l->pct_x = record->x;
  if (record->y >= 0) l->pct_y = record->y;
  if (GUIBuildWindow(l, nullptr) != 0) {
    RVReportError("Cannot Build GUI: Reason: %s", "the window cannot be made");
    GUIFreeLayout(l);
    GUIShutdown();
    return 1;
  }
  g_layout = l;
  GUISetMainWindow(l);
  GUISetFocus(l, kGUIFocusNone);
  return 0;
}

GUILayout* GUIClientLayout() { return g_layout; }

std::string GUIClientCommonLayoutDir() {
  const char* home = RVGetEnv("HOME_TQ");
  return std::string(home && *home ? home : "/tq") + "/xml/" + "common/";
}

int GUIClientExitProcedure() {
  if (g_record && g_record->exit_check && g_record->exit_check() != 0) return -1;
  if (g_layout) GUICloseWindow(g_layout);
  return 0;
}

std::string GUIClientAboutText() {
  char text[128];
  std::snprintf(text, sizeof text, "Version %s - %s", kUpdVersion, GUIClientBuildDate());
  return text;
}

int GUIClientEditCode(GUILayout* layout, int code) {
  int op = EditOpOf(code);
  if (op < 0 || !layout || !layout->window) return -1;
  PlatControl* focused = GUIWindowOps()->focused_control(layout->window);
  if (!focused) return -1;
  for (auto& w : layout->widgets)
    if (w->control == focused && w->kind == GUI_TEXT) return GUIWindowOps()->control_edit(focused, op);
  return -1;
}

void GUIClientFree() {
  GUISetMainWindow(nullptr);
  if (g_layout) GUIFreeLayout(g_layout);
  g_layout = nullptr;
  g_record = nullptr;
}
