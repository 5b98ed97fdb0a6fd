// The tool's message boxes.
#include "gui/message_box.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "gui/main_loop.h"
#include "gui/main_window.h"
#include "gui/test_trace.h"
#include "gui/window_system.h"
#include "runtime/print.h"
#include "runtime/report.h"

namespace {

// Writes a text that no box could show to the console.
void ToConsole(const char* text, PlatBoxIcon icon) {
  FILE* out = icon == PLAT_BOX_ICON_INFO ? stdout : stderr;
  std::fputs(text, out);
  size_t len = std::strlen(text);
  if (len == 0 || text[len - 1] != '\n') std::fputc('\n', out);
  std::fflush(out);
}

// One box to show, handed to the window thread.
struct BoxRequest {
  const char* caption;
  const char* text;
  PlatBoxIcon icon;
  int bell;      // 1: the bell first
  int tool;      // 1: a tool box (attention and owner), 0: a print box
  int result;    // 0 shown, -1 not
};

// Shows a box on the window thread: for a tool box the main window asks
// for attention when the program has no focus, and the owner is chosen;
// then the bell and the box, opening the display on first use. Traced
// once closed.
void ShowBox(void* p) {
  BoxRequest* r = static_cast<BoxRequest*>(p);
  const PlatWindowOps* ops = GUIWindowOps();
  PlatWindow* owner = nullptr;
  if (r->tool) {
    GUILayout* main = GUIMainWindow();
    if (main && !ops->app_has_focus() && ops->window_flash) ops->window_flash(main->window);
    GUILayout* o = GUIBoxOwner();
    owner = o ? o->window : nullptr;
  }
  if (r->bell) ops->bell();
  char reason[256];
  r->result = -1;
  if (ops->open_display(reason, sizeof reason) != 0) return;
  if (ops->message_box(r->caption, r->text, r->icon, owner) != 0) return;
  GUITestTrace(std::string("box ") + r->caption + ": " + r->text);
  r->result = 0;
}

// Shows the box on the window thread; -1 when it was not shown.
int Show(BoxRequest* r) {
  if (GUIRunOnWindowThread(ShowBox, r) != 0) return -1;
  return r->result;
}

}  // namespace

int GUIShowBox(const char* caption, const char* text, PlatBoxIcon icon, int bell) {
  if (!text || !*text) return 0;
  std::string shown(text, strnlen(text, kGUIBoxTextMax));
  BoxRequest r = {caption, shown.c_str(), icon, bell, 1, -1};
  if (Show(&r) != 0) {
    ToConsole(shown.c_str(), icon);
    return -1;
  }
  return 0;
}

void GUIReportErrorBox(const char* text) { GUIShowBox("TQ Error", text, PLAT_BOX_ICON_ERROR, 1); }

void GUIReportInfoBox(const char* text) { GUIShowBox("TQ Info", text, PLAT_BOX_ICON_INFO, 1); }

void GUIReportWarningBox(const char* text) { GUIShowBox("TQ Info", text, PLAT_BOX_ICON_WARNING, 1); }

int GUIPrintBox(const char* caption, const char* text) {
  int bell = caption && std::strcmp(caption, "Error") == 0 ? 1 : 0;
  BoxRequest r = {caption, text ? text : "", PLAT_BOX_ICON_WARNING, bell, 0, -1};
  return Show(&r);
}

void GUIInstallMessageBoxes() {
  static const RVReportHooks hooks = {GUIReportInfoBox, GUIReportWarningBox, GUIReportErrorBox};
  RVSetReportHooks(&hooks);
  RVSetMessageBoxHook(GUIPrintBox);
}
