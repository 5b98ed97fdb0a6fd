// The tqlayout command.
#include "tool/layout_command.h"

#include <cstring>

#include "gui/callbacks.h"
#include "gui/client_prefs.h"
#include "gui/fields.h"
#include "gui/geometry.h"
#include "gui/gui_init.h"
#include "gui/layout_reader.h"
#include "gui/main_loop.h"
#include "gui/widget_tree.h"
#include "gui/window_system.h"
#include "runtime/env.h"
#include "runtime/report.h"

namespace {

// Stream the report hooks write to; LayoutCommandMain points it at the caller's `err` before
// installing them.
FILE* g_err = stderr;

// Report hook used for all three report slots: the text plus a newline to g_err.
void ToErr(const char* text) {
  std::fputs(text, g_err);
  std::fputc('\n', g_err);
}

// Prints the usage to `err` and gives 2, the exit code of every usage error.
int Usage(FILE* err) {
  std::fputs("usage: tqlayout check FILE...\n"
             "       tqlayout geometry FILE [--size WxH] [--headless]\n"
             "       tqlayout show FILE\n",
             err);
  return 2;
}

// Loads every file from argv[2] on, and goes on after a failure so that each bad file is listed
// with the reader's reason. Each layout is freed when its GUILayoutPtr leaves the loop body; the
// result is 1 when any file failed.
int Check(int argc, char** argv, FILE* out) {
  int failed = 0;
  for (int i = 2; i < argc; ++i) {
    GUILayoutPtr l(GUILoadLayout(argv[i]));
    if (!l) {
      std::fprintf(out, "%s: %s\n", argv[i], GUILayoutReason());
      failed = 1;
    }
  }
  return failed;
}

// Appends one line per widget, indented two spaces per depth. Offsets add up from the root, so the
// printed rectangle is window-relative: a child at 5,3 inside a parent at 10,20 prints 15,23.
void Lines(const GUIWidget* w, int depth, int ox, int oy, std::string* text) {
  int x = ox + w->x, y = oy + w->y;
  char buf[512];
  std::snprintf(buf, sizeof buf, "%*s%s %s min %dx%d pref %dx%d rect %d,%d %dx%d\n", depth * 2, "",
                GUIKindName(w->kind), w->name.c_str(), w->min_width, w->min_height, w->pref_width, w->pref_height,
                x, y, w->width, w->height);
  *text += buf;
  // Children deeper than twice kGUILayoutDepthMax are not listed, which bounds the recursion.
  if (depth < kGUILayoutDepthMax * 2)
    for (const GUIWidget* c = w->child; c; c = c->next) Lines(c, depth + 1, x, y, text);
}

// Without --size, width and height stay 0 when passed to GUIComputeLayout.
int Geometry(int argc, char** argv, const PlatWindowOps* windowed, FILE* out, FILE* err) {
  const char* file = nullptr;
  int width = 0, height = 0;
  bool headless = false;
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--headless")) {
      headless = true;
    } else if (!std::strcmp(argv[i], "--size") && i + 1 < argc) {
      // A trailing "--size" with no value reaches the last branch and prints the usage.
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 1 || height < 1) return Usage(err);
    } else if (!file && argv[i][0] != '-') {
      file = argv[i];
    } else {
      return Usage(err);
    }
  }
  if (!file) return Usage(err);
  // The headless instance is used when --headless is given or no windowed instance was passed.
  GUISetWindowOps(headless || !windowed ? PlatWindowHeadless() : windowed);
  char reason[256];
  // When no display opens, it falls back to headless measures; the "measures" line later names the
  // instance actually used.
  if (GUIWindowOps()->open_display(reason, sizeof reason) != 0) {
    std::fprintf(err, "tqlayout: no display (%s): headless measures\n", reason);
    GUISetWindowOps(PlatWindowHeadless());
  }
  GUILoadClientPrefs();
  if (GUIInit() != 0) return 1;
  GUILayoutPtr l(GUILoadLayout(file));
  if (!l) {
    std::fprintf(out, "%s: %s\n", file, GUILayoutReason());
    GUIShutdown();
    return 1;
  }
  // The window title is printed, or the layout name when the title is empty.
  GUIComputeLayout(l.get(), width, height, GUIScreen());
  std::fprintf(out, "window %s measures %s\n", l->title.empty() ? l->name.c_str() : l->title.c_str(),
               GUIWindowOps()->name);
  std::fputs(LayoutGeometryText(l.get()).c_str(), out);
  // The layout is freed before GUIShutdown.
  l.reset();
  GUIShutdown();
  return 0;
}

// Names the callback that fired in status-bar part 0 ("slot S reason R
// code C"), except the raw-event slot.
void NameCallback(const GUIEvent* e, int slot, int code) {
  // Slot 0 is skipped, and so is any event whose layout has no window yet.
  if (slot == 0 || !e->layout || !e->layout->window) return;
  GUIStatusPrintf(e->layout, 0, "slot %d reason %d code %d", slot, e->reason, code);
}

// Exactly one FILE argument is taken, and it must not start with '-'.
int Show(int argc, char** argv, const PlatWindowOps* windowed, FILE* out, FILE* err) {
  if (argc != 3 || argv[2][0] == '-') return Usage(err);
  if (!windowed) {
    std::fprintf(err, "tqlayout: this build has no window system\n");
    return 1;
  }
  GUISetWindowOps(windowed);
  GUILoadClientPrefs();
  if (GUIInit() != 0) return 1;
  GUILayoutPtr l(GUILoadLayout(argv[2]));
  if (!l) {
    std::fprintf(out, "%s: %s\n", argv[2], GUILayoutReason());
    GUIShutdown();
    return 1;
  }
  // Every widget, key and menu item gets a code: its sequence number plus 1.
  for (auto& w : l->widgets)
    if (w->kind != GUI_ROOT) w->user_code = w->seq + 1;
  // Keys and menu items get their own bases, 20000 and 25000.
  for (GUIKey* k : l->keys) k->user_code = 20000 + k->index;
  for (GUIMenuItem* mi : l->menu_items) mi->user_code = 25000 + mi->index;
  l->has_status_bar = 1;
  // A layout without status-bar parts gets two equal parts.
  if (l->parts.empty()) l->parts = "50:50";
  GUIWatchCallbacks(NameCallback);
  // The result is the main loop's, or 1 when the window cannot be built; the watcher is cleared
  // before the layout is freed.
  int rc = GUIBuildWindow(l.get(), nullptr) == 0 ? GUIMainLoop(l.get()) : 1;
  GUIWatchCallbacks(nullptr);
  l.reset();
  GUIShutdown();
  return rc;
}

}  // namespace

// Gives an empty string for a null layout or one without a root.
std::string LayoutGeometryText(const GUILayout* layout) {
  std::string text;
  if (layout && layout->root) Lines(layout->root, 0, 0, 0, &text);
  return text;
}

// The report hooks are installed first, so that reports from RVInit and the subcommands reach
// `err`.
int LayoutCommandMain(int argc, char** argv, const PlatWindowOps* windowed, FILE* out, FILE* err) {
  g_err = err;
  RVReportHooks hooks = {ToErr, ToErr, ToErr};
  RVSetReportHooks(&hooks);
  if (argc < 3) return Usage(err);
  RVSetProgramKind(RV_PROGRAM_TOOL);
  RVInit(argv[0]);
  if (!std::strcmp(argv[1], "check")) return Check(argc, argv, out);
  if (!std::strcmp(argv[1], "geometry")) return Geometry(argc, argv, windowed, out, err);
  if (!std::strcmp(argv[1], "show")) return Show(argc, argv, windowed, out, err);
  return Usage(err);
}
