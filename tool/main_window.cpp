// The tool's main window; see main_window.h.
#include "tool/main_window.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "engine/config.h"
#include "engine/config_writer.h"
#include "gui/fields.h"
#include "gui/main_loop.h"
#include "gui/menus.h"
#include "gui/test_trace.h"
#include "gui/widget_trace.h"
#include "gui/window_system.h"
#include "platform/process.h"
#include "platform/system.h"
#include "runtime/env.h"
#include "runtime/message.h"
#include "runtime/report.h"
#include "service/service_ops.h"
#include "tool/gui_client.h"
#include "tool/service_modes.h"
#include "tool/test_connection.h"

namespace {

// The names the tool looks for and the codes it gives them.
struct NamedCode {
  const char* name;
  int code;
};
const NamedCode kWidgetCodes[] = {
    {"PNLMAINTABF", 2000},       {"PNLCONNECTION", 2001},   {"PNLSCHEDULE", 2002},
    {"PNLSERVICE", 2004},        {"PNLSVCOPTIONS", 2005},   {"PNLSVCINSTALL", 2006},
    {"PNLSVCSTART", 2007},       {"PNLSVCTEST", 2008},      {"DFPROTOCOL", 3000},
    {"DFSERVER", 3001},          {"DFUSERNAME", 3002},      {"DFPASSWORD", 3003},
    {"DFCONFIRMPASSWORD", 3004}, {"DFSCRIPTFILENAME", 3005}, {"DFINSTALLTYPE", 3006},
    {"DFSTARTUPWAIT", 3007},     {"DFLOGLEVEL", 3008},      {"DFCHECKONSTART", 3009},
    {"DFAUTOSTART", 3500},       {"DFUPDATEOPTIONS", 3501}, {"DFINSTALL", 3502},
    {"DFREMOVE", 3503},          {"DFINSTALLMSG", 3504},    {"DFSTART", 3505},
    {"DFSTOP", 3506},            {"DFRUNMSG", 3507},        {"DFVIEWLOG", 3508},
    {"DFVIEWCONFIG", 3509},      {"DFTEST", 3510},          {"DFTESTMSG", 3511},
    {"DFMESSAGE", 4000},         {"DFSAVECONFIG", 4001},    {"DFOK", 28101},
    {"DFCANCEL", 28102},
};
// The schedule rows' names: "<prefix><row>" gets base + row.
const NamedCode kRowCodes[] = {
    {"DFSTARTTIME", 3020}, {"DFENDTIME", 3030}, {"DFINTERVAL", 3040}, {"DFDAYOFWEEK", 3055}, {"DFDAYOFMONTH", 3060},
};
// The keys the tool gives codes of its own: the tab keys.
const NamedCode kKeyCodes[] = {
    {"KD_USER3", 1000}, {"KD_USER4", 1001}, {"KD_USER5", 1002}, {"KD_USER6", 1003},
};
// The buttons of the action callback.
const int kActionButtons[] = {28101, 28102, 3505, 3506, 3501, 3502, 3503, 3510, 3508, 3509, 4001};
// The keys of the action callback.
const int kActionKeys[] = {28101, 28102, 28108};

// The configuration fields and where the form values keep them.
struct FieldOfForm {
  int code;
  std::string UpdFormValues::*value;
};
const FieldOfForm kFormFields[] = {
    {3000, &UpdFormValues::protocol},     {3001, &UpdFormValues::server},
    {3002, &UpdFormValues::user},         {3003, &UpdFormValues::password},
    {3004, &UpdFormValues::confirm_password}, {3005, &UpdFormValues::script},
    {3006, &UpdFormValues::install_type}, {3007, &UpdFormValues::startup_wait},
    {3008, &UpdFormValues::log_level},    {3009, &UpdFormValues::on_start_check},
};
std::string UpdFormRow::*const kRowValues[] = {
    &UpdFormRow::start_time, &UpdFormRow::end_time, &UpdFormRow::interval, &UpdFormRow::day_of_week,
    &UpdFormRow::day_of_month,
};

// What the window holds beyond its fields.
struct ToolWindowState {
  UpdFormValues loaded;  // the values loaded or saved last (settings without a field)
  int changes;           // the change counter
  int running;           // the last refresh saw the service (or a worker) running
};
ToolWindowState g_state;

void SetText(GUILayout* l, int code, const std::string& text) { GUISetDFTextByCode(l, code, text.c_str()); }

void Enable(GUILayout* l, int code, bool on) {
  if (on) GUIEnableByCode(l, code);
  else GUIDisableByCode(l, code);
}

// A text field that cannot hold the file's value in full is named in
// DFMESSAGE (the first one), so that a save does not cut the value
// unnoticed.
void NoteCutValue(GUILayout* l, int code, const std::string& value) {
  GUIWidget* w = GUIFindByCode(l, code);
  if (!w || w->kind != GUI_TEXT || value.empty() || !ToolMessage().empty()) return;
  if (GUIGetDFText(w) == value) return;
  char text[256];
  std::snprintf(text, sizeof text, "Value too long for %s - cut to %d characters", w->name.c_str(), w->max_len);
  ToolSetMessage(text);
}

// The form values into the fields.
void FillFields(GUILayout* l, const UpdFormValues& form) {
  for (const FieldOfForm& f : kFormFields) {
    SetText(l, f.code, form.*f.value);
    NoteCutValue(l, f.code, form.*f.value);
  }
  for (int r = 0; r < kUpdFormRows; ++r)
    for (size_t k = 0; k < std::size(kRowCodes); ++k) SetText(l, kRowCodes[k].code + r, form.rows[r].*kRowValues[k]);
}

// The change callback: counts an edit and shows it.
int OnChange(GUIEvent* e, int, void*) {
  GUILayout* l = e->layout;
  if (g_state.changes == 0) GUIEnableByCode(l, TOOL_DFSAVECONFIG);
  ++g_state.changes;
  GUIStatusPrintf(l, 0, "Config File Modified, NChanges: %d", g_state.changes);
  GUIDisableByCode(l, TOOL_DFTEST);
  return 1;
}

// An action is running (its waits let the window draw and take input; a
// second action meanwhile only rings the bell).
int g_busy = 0;

// Waits `ms` while the window goes on drawing and handling its events.
void PumpFor(unsigned ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    GUIRunPending(static_cast<double>(left) / 1000.0);
  }
}

// Waits after a service operation: up to five refreshes 500 ms apart until
// `done` says the wanted state is seen.
void RefreshUntil(GUILayout* l, bool (*done)(const UpdSvcStatus&)) {
  for (int i = 0; i < kToolStatusRefreshes; ++i) {
    ToolRefreshStatus(l);
    if (done(UpdSvcQueryStatus())) return;
    if (i + 1 < kToolStatusRefreshes) PumpFor(kToolRefreshMs);
  }
}

bool Installed(const UpdSvcStatus& s) { return s.installed == 1; }
bool NotInstalled(const UpdSvcStatus& s) { return s.installed != 1; }
bool Running(const UpdSvcStatus& s) { return s.running == 1; }
bool NotRunning(const UpdSvcStatus& s) { return s.running != 1; }

// The state of DFAUTOSTART ("True" or "False").
std::string AutoStartText(GUILayout* l) {
  char text[16] = "";
  if (GUIGetDFTextByCode(l, TOOL_DFAUTOSTART, text, sizeof text) != 0) return "True";
  return text;
}

// Opens a file of the installation with the desktop's viewer; a viewer that
// cannot start is named in DFMESSAGE with the file.
void View(const char* relative) {
  const char* home = RVGetEnv("RV_HOME");
  std::string path = std::string(home ? home : ".") + relative;
  if (PlatOpenWithViewer(path.c_str()) != 0) ToolSetMessage("Cannot Start Viewer For: " + path);
}

// Saves for DFOK; 0 when nothing had to be written or the save succeeded,
// else ToolSaveConfig's failure.
int SaveIfChanged(GUILayout* l) {
  if (g_state.changes == 0) return 0;
  return ToolSaveConfig(l);
}

}  // namespace

void ToolBell() {
  GUITestTrace("bell");
  GUIWindowOps()->bell();
}

int ToolChangeCount() { return g_state.changes; }

void ToolPrepareWindow(GUILayout* l) {
  // 1: the title.
  char title[128];
  std::snprintf(title, sizeof title, kToolTitleFormat, "64bit");
  l->title = title;
  if (l->window) {
    GUIWindowOps()->window_set_title(l->window, title);
    GUITraceWindow("title", l);
  }
  // 2: codes of the tab keys, the panels and the fields.
  for (GUIKey* k : l->keys)
    for (const NamedCode& c : kKeyCodes)
      if (k->name == c.name) k->user_code = c.code;
  for (auto& w : l->widgets) {
    for (const NamedCode& c : kWidgetCodes)
      if (w->name == c.name) w->user_code = c.code;
    for (const NamedCode& c : kRowCodes) {
      size_t n = std::char_traits<char>::length(c.name);
      if (w->name.size() == n + 1 && w->name.compare(0, n, c.name) == 0 && w->name[n] >= '0' &&
          w->name[n] < '0' + kUpdFormRows)
        w->user_code = c.code + (w->name[n] - '0');
    }
  }
  // 3: the action callback on its buttons and keys.
  for (int code : kActionKeys) GUISetKeyCallback(l, code, ToolAction);
  for (int code : kActionButtons) GUISetCallback(l, GUI_CB_ACTIVATE, code, ToolAction);
  ToolTestAttach(l);
  // 4: the form; a file that could not be read or failed its check shows
  // the fresh values, and DFMESSAGE says why.
  g_state = ToolWindowState{};
  UpdMessageBeginRequest();
  if (UpdFormLoad(&g_state.loaded) != 0) {
    std::string why = UpdMessageLastError();
    if (why.empty()) why = UpdMessageLast();
    ToolSetMessage(why);
  }
  GUISetFocus(l, kGUIFocusWidget, 3000);
  FillFields(l, g_state.loaded);
  GUIDisableByCode(l, TOOL_DFSAVECONFIG);
  ToolRefreshStatus(l);
  GUIStatusPrintf(l, 0, "Config File Unchanged");
  // 6: the change callback, the counter.
  for (int code = 3000; code <= 3009; ++code) GUISetCallback(l, GUI_CB_CHANGED, code, OnChange);
  for (const NamedCode& c : kRowCodes)
    for (int r = 0; r < kUpdFormRows; ++r) GUISetCallback(l, GUI_CB_CHANGED, c.code + r, OnChange);
  g_state.changes = 0;
}

int ToolCommandHook(GUILayout* l, int code) {
  if (code < TOOL_PAGE_FIRST || code >= TOOL_PAGE_FIRST + kToolPages) return 1;
  GUIWidget* folder = GUIFindByCode(l, TOOL_PNLMAINTABF);
  if (!folder || folder->kind != GUI_TABFOLDER) {
    ToolBell();
    return 0;
  }
  GUISelectTab(folder, code - TOOL_PAGE_FIRST);
  return 0;
}

int ToolMenuHook(GUIEvent* popup, int menu_code) {
  if (menu_code == kGUIClientMenuFile) {
    const char* key_text = nullptr;
    for (GUIKey* k : popup->layout->keys)
      if (k->user_code == kGUIClientExit && !k->text.empty()) key_text = k->text.c_str();
    GUIAppendMenuItem(popup, "E&xit", kGUIClientExit, key_text);
    return 0;
  }
  if (menu_code == kGUIClientMenuEdit) return 0;
  return 1;
}

int ToolRefreshStatus(GUILayout* l) {
  UpdSvcStatus st = UpdSvcQueryStatus();
  g_state.running = st.running == 1 ? 1 : 0;
  SetText(l, TOOL_DFINSTALLMSG, st.install_text);
  if (st.installed == 1) {
    Enable(l, TOOL_DFREMOVE, true);
    Enable(l, TOOL_DFINSTALL, false);
    if (!st.auto_start.empty()) SetText(l, TOOL_DFAUTOSTART, st.auto_start);
    if (!st.error_text.empty()) ToolSetMessage(st.error_text);
  } else if (st.installed == 0) {
    SetText(l, TOOL_DFAUTOSTART, "True");
    Enable(l, TOOL_DFINSTALL, true);
    Enable(l, TOOL_DFREMOVE, false);
  }
  Enable(l, TOOL_DFSTART, !g_state.running && st.installed == 1);
  Enable(l, TOOL_DFSTOP, g_state.running && st.installed == 1);
  // The options and the removal need an installed service that does not
  // run; the start type can be chosen whenever nothing runs.
  Enable(l, TOOL_DFAUTOSTART, !g_state.running);
  Enable(l, TOOL_DFUPDATEOPTIONS, !g_state.running && st.installed == 1);
  Enable(l, TOOL_DFREMOVE, !g_state.running && st.installed == 1);
  Enable(l, TOOL_DFTEST, g_state.changes == 0 && !g_state.running && !ToolTestRunning());
  // The run text last: whoever sees it sees the buttons it goes with.
  SetText(l, TOOL_DFRUNMSG, st.run_text);
  return g_state.running;
}

UpdFormValues ToolReadForm(GUILayout* l) {
  UpdFormValues form = g_state.loaded;
  char text[4096];
  for (const FieldOfForm& f : kFormFields)
    if (GUIGetDFTextByCode(l, f.code, text, sizeof text) == 0) form.*f.value = text;
  for (int r = 0; r < kUpdFormRows; ++r)
    for (size_t k = 0; k < std::size(kRowCodes); ++k)
      if (GUIGetDFTextByCode(l, kRowCodes[k].code + r, text, sizeof text) == 0)
        form.rows[r].*kRowValues[k] = text;
  return form;
}

int ToolSaveConfig(GUILayout* l) {
  UpdFormValues form = ToolReadForm(l);
  UpdFormFailure failure;
  if (UpdFormCheck(&form, &failure) != 0) {
    ToolSetMessage(failure.message);
    if (GUIFindByCode(l, failure.field)) GUISetFocus(l, kGUIFocusWidget, failure.field);
    ToolBell();
    return -1;
  }
  char message[kUpdFormMessageMax];
  if (UpdWriteConfig(&form, message, sizeof message) != 0) {
    ToolSetMessage(message);
    return -2;
  }
  g_state.loaded = form;
  g_state.changes = 0;
  Enable(l, TOOL_DFTEST, !g_state.running && !ToolTestRunning());
  GUIDisableByCode(l, TOOL_DFSAVECONFIG);
  ToolSetMessage("");
  GUIStatusPrintf(l, 0, "Config File Saved");
  return 0;
}

int ToolAction(GUIEvent* e, int code, void*) {
  GUILayout* l = e->layout;
  if (g_busy) {
    // Closing is always taken; anything else waits for the running action.
    if (code == TOOL_DFCANCEL || code == TOOL_KD_ESCAPE) GUIClientExitProcedure();
    else ToolBell();
    return 1;
  }
  g_busy = 1;
  ToolActionRun(l, code);
  g_busy = 0;
  return 1;
}

void ToolActionRun(GUILayout* l, int code) {
  ToolSetMessage("");
  switch (code) {
    case TOOL_DFUPDATEOPTIONS:
      ToolSetMessage(UpdSvcChangeStartType(AutoStartText(l).c_str()));
      PumpFor(1000);
      ToolRefreshStatus(l);
      break;
    case TOOL_DFINSTALL:
      ToolSetMessage(UpdSvcInstall(AutoStartText(l).c_str()));
      RefreshUntil(l, Installed);
      GUISetFocus(l, kGUIFocusWidget, TOOL_DFSTART);
      break;
    case TOOL_DFREMOVE:
      ToolSetMessage(UpdSvcRemove());
      RefreshUntil(l, NotInstalled);
      break;
    case TOOL_DFSTART:
      ToolSetMessage(UpdSvcStart());
      RefreshUntil(l, Running);
      break;
    case TOOL_DFSTOP:
      ToolSetMessage(UpdSvcStop());
      RefreshUntil(l, NotRunning);
      break;
    case TOOL_DFVIEWLOG:
      View("/TQUpdate/Log/tqupd-log.txt");
      break;
    case TOOL_DFVIEWCONFIG:
      View("/TQUpdate/Config/tqupd-cnf.txt");
      break;
    case TOOL_DFTEST:
      ToolTestConnection(l);
      break;
    case TOOL_DFSAVECONFIG:
      ToolSaveConfig(l);
      break;
    case TOOL_DFOK:
      switch (SaveIfChanged(l)) {
        case 0: break;
        case -2: ToolBell(); return;  // a failed write stays open
        default: return;              // a failed check has sounded the bell
      }
      GUIClientExitProcedure();
      break;
    case TOOL_DFCANCEL:
    case TOOL_KD_ESCAPE:
      GUIClientExitProcedure();
      break;
    default:
      RVReportInfo("Activated: %d", code);
      break;
  }
}
