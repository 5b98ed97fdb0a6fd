// Setting up and releasing the toolkit's window system.
#include "gui/gui_init.h"

#include <atomic>

#include "gui/client_prefs.h"
#include "gui/fonts.h"
#include "gui/widget_tree.h"
#include "gui/window_system.h"
#include "platform/system.h"
#include "runtime/report.h"

namespace {

bool g_initialised = false;
std::atomic<uint64_t> g_window_thread{0};

}  // namespace

int GUIInit() {
  // Later calls succeed without reopening the display.
  if (g_initialised) return 0;
  const PlatWindowOps* ops = GUIWindowOps();
  char reason[256] = "";
  if (ops->open_display(reason, sizeof reason) < 0) {
    RVReportError("Window System Error: %s", reason);
    // The toolkit stays uninitialised after a failure, so a later call tries again.
    return -1;
  }
  g_initialised = true;
  g_window_thread = PlatThreadId();
  GUIRefreshScreen();
  ops->set_theme(GUIPrefUseThemes());
  GUILoadFontFiles();
  return 0;
}

void GUIShutdown() {
  // Windows are closed even when GUIInit never succeeded.
  GUICloseAllWindows();
  if (!g_initialised) return;
  GUIFreeFonts();
  GUIWindowOps()->close_display();
  g_initialised = false;
  g_window_thread = 0;
}

uint64_t GUIWindowThread() { return g_window_thread; }
