// The tool's logon dialog.
#include "tool/logon_dialog.h"

#include <vector>

#include "crypto/scramble.h"
#include "crypto/wipe.h"
#include "gui/callbacks.h"
#include "gui/fields.h"
#include "gui/gui_init.h"
#include "gui/layout_reader.h"
#include "gui/main_loop.h"
#include "gui/main_window.h"
#include "gui/widget_tree.h"
#include "runtime/report.h"

namespace {

// One run of the dialog, handed to the window thread.
struct LogonRun {
  const char* title;
  std::string* user;      // in and, on accept, out
  std::string* password;  // current scrambled form, in and out
  int result;             // -1 until accepted
};

// Wipes and frees a text.
void Wipe(std::string* s) {
  if (!s->empty()) RVCryptoWipe(s->data(), s->size());
  s->clear();
}

// The plain text of a password in the current form ("" when it is not).
std::string Unscrambled(const std::string& stored) {
  std::vector<char> plain(stored.size() / 2 + 2, '\0');
  std::string out;
  if (RVUnscrambleCurrent(stored.c_str(), plain.data()) == 0) out = plain.data();
  RVCryptoWipe(plain.data(), plain.size());
  return out;
}

// The dialog callback of OK, CANCEL and the three keys: accept reads the
// fields into the run, cancel leaves it; both close the dialog.
int DialogCallback(GUIEvent* e, int user_code, void* data) {
  LogonRun* run = static_cast<LogonRun*>(data);
  if (!run) return 0;
  if (user_code == kLogonOk || user_code == kLogonAccept) {
    char name[kLogonUserMax + 1] = "";
    if (GUIGetDFTextByCode(e->layout, kLogonUserName, name, sizeof name) != 0) name[0] = 0;
    std::string plain;
    if (GUIWidget* w = GUIFindByCode(e->layout, kLogonPassword)) plain = GUIGetDFText(w);
    std::vector<char> scrambled(2 * plain.size() + 3, '\0');
    RVScramble(plain.c_str(), scrambled.data());
    *run->user = name;
    Wipe(run->password);
    run->password->assign(scrambled.data());
    RVCryptoWipe(scrambled.data(), scrambled.size());
    Wipe(&plain);
    run->result = 0;
  } else if (user_code != kLogonCancel && user_code != kLogonEscape) {
    return 0;
  }
  GUICloseWindow(e->layout);
  return 1;
}

// Gives a widget its code and, for the buttons, the dialog callback.
void BindWidget(GUILayout* l, const char* name, int code, bool button, LogonRun* run) {
  GUIWidget* w = GUIFindWidget(l, name);
  if (!w) return;
  w->user_code = code;
  if (!button) return;
  w->user_data = run;
  GUISetCallback(l, GUI_CB_ACTIVATE, code, DialogCallback);
}

// Gives a key its code and the dialog callback.
void BindKey(GUILayout* l, const char* name, int code) {
  GUIKey* k = GUIFindKey(l, name);
  if (!k) return;
  k->user_code = code;
  k->callback = reinterpret_cast<void*>(DialogCallback);
}

// Loads the layout, binds it, fills it and runs it until it closes (the
// window thread).
void RunDialog(void* p) {
  LogonRun* run = static_cast<LogonRun*>(p);
  run->result = -1;
  if (GUIInit() != 0) return;
  GUILayoutPtr l(GUILoadLayout("logon.xml"));
  if (!l) l.reset(GUILoadLayout((GUICommonLayoutDir() + "logon.xml").c_str()));
  if (!l) {
    RVReportError("Cannot Build Logon GUI: Reason: %s", GUILayoutReason());
    return;
  }
  BindWidget(l.get(), "USERNAME", kLogonUserName, false, run);
  BindWidget(l.get(), "PASSWORD", kLogonPassword, false, run);
  BindWidget(l.get(), "OK", kLogonOk, true, run);
  BindWidget(l.get(), "CANCEL", kLogonCancel, true, run);
  BindKey(l.get(), "KD_ACCEPT", kLogonAccept);
  BindKey(l.get(), "KD_CANCEL", kLogonCancel);
  BindKey(l.get(), "KD_ESCAPE", kLogonEscape);
  if (l->root) l->root->user_data = run;  // keys fire on the root
  l->title = run->title ? run->title : "";
  GUISetDFTextByCode(l.get(), kLogonUserName, run->user->c_str());
  std::string plain = Unscrambled(*run->password);
  GUISetDFTextByCode(l.get(), kLogonPassword, plain.c_str());
  Wipe(&plain);
  if (GUIBuildWindow(l.get(), GUIMainWindow()) != 0) {
    RVReportError("Cannot Build Logon GUI: Reason: %s", "the dialog's window cannot be made");
    return;
  }
  GUIMainLoop(l.get());
}

}  // namespace

int UpdLogonDialog(const char* title, std::string* user, std::string* password) {
  if (!user || !password) return -1;
  std::string u = *user, pw = *password;
  LogonRun run = {title, &u, &pw, -1};
  if (GUIRunOnWindowThread(RunDialog, &run) != 0) run.result = -1;
  if (run.result == 0) {
    *user = u;
    Wipe(password);
    *password = pw;
  }
  Wipe(&pw);
  return run.result;
}

int ToolLogonDialogHook(void*, const char* title, std::string* user, std::string* password) {
  if (!user || !password) return -1;
  std::vector<char> stored(2 * password->size() + 3, '\0');
  RVScramble(password->c_str(), stored.data());
  std::string s = stored.data();
  RVCryptoWipe(stored.data(), stored.size());
  int rc = UpdLogonDialog(title, user, &s);
  if (rc == 0) {
    std::string plain = Unscrambled(s);
    Wipe(password);
    *password = plain;
    Wipe(&plain);
  }
  Wipe(&s);
  return rc;
}
