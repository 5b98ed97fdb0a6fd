// The tool's connection test; see test_connection.h.
//
// Threads: the window thread starts a watcher thread, which starts the
// engine's thread and waits on it one second at a time. Every second the
// watcher hands the window thread a tick through the window system's call
// queue, and once the engine has ended it hands over the completion. The
// window thread alone touches the window; a tick or completion that
// arrives after the window was closed does nothing, and the process waits
// for the watcher (and so for the engine) before it ends.
#include "tool/test_connection.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "gui/fields.h"
#include "gui/widget_tree.h"
#include "gui/window_system.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "runtime/env.h"
#include "runtime/message.h"
#include "service/command_line.h"
#include "service/identity.h"
#include "service/login_hooks.h"
#include "service/worker.h"
#include "tool/logon_dialog.h"
#include "tool/main_window.h"
#include "tool/service_modes.h"

namespace {

using Clock = std::chrono::steady_clock;

// The running test. Written by the window thread, except `engine_ended`.
struct ToolTest {
  GUILayout* layout;             // the main layout the test reports to
  PlatThread* watcher;           // the watcher thread, null when none runs
  std::atomic<int> active;       // a test runs or its completion is pending
  std::atomic<int> engine_ended; // the engine's thread has ended
  Clock::time_point start;       // when the test started
  std::string shown;             // the message-file line shown last in part 0
};
ToolTest g_test;

// The engine's thread: the worker in test mode.
uint32_t EngineProc(void*) {
  UpdWorker();
  return 0;
}

// 1 while the layout's window is open.
bool WindowOpen(GUILayout* l) {
  for (GUILayout* o = GUIOpenLayouts(); o; o = o->next_layout)
    if (o == l) return l->window != nullptr;
  return false;
}

// A tick on the window thread: the message file's line when it changed,
// and the elapsed time.
void Tick(void*) {
  GUILayout* l = g_test.layout;
  if (!g_test.active.load() || g_test.engine_ended.load() || !WindowOpen(l)) return;
  std::string line = ToolMessageFileLine();
  if (line != g_test.shown) {
    g_test.shown = line;
    GUIStatusPrintf(l, 0, "%s", line.c_str());
  }
  long seconds = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - g_test.start).count());
  GUIStatusPrintf(l, 1, "Elapsed Time: %s", ToolElapsedText(seconds).c_str());
}

// Lets the watcher thread go once it has ended.
void JoinWatcher() {
  if (!g_test.watcher) return;
  PlatThreadWait(g_test.watcher, 0xFFFFFFFFu);
  PlatThreadClose(g_test.watcher);
  g_test.watcher = nullptr;
}

// The completion on the window thread (steps 6 and 7), then the status
// refresh that decides on DFTEST again.
void Complete(void*) {
  GUILayout* l = g_test.layout;
  if (!g_test.active.load() || !WindowOpen(l)) return;
  JoinWatcher();
  g_test.active.store(0);
  GUIStatusPrintf(l, 0, "%s", "");
  GUIStatusPrintf(l, 1, "%s", "");
  ToolSetMessage("Test Complete - View Log For Results");
  GUIStatusPrintf(l, 1, "%s", "");
  ToolRefreshStatus(l);
  GUISetFocus(l, kGUIFocusWidget, TOOL_DFVIEWLOG);
}

// Hands a call to the window thread (nothing happens when none can be
// handed over: the window is gone).
void Post(void (*proc)(void*)) { GUIWindowOps()->post_call(proc, nullptr); }

// The watcher thread: starts the engine, ticks once a second until it
// ends, then hands over the completion.
uint32_t WatcherProc(void*) {
  PlatThread* engine = PlatThreadStart(EngineProc, nullptr, kUpdWorkerStack);
  if (engine) {
    for (long n = 1;; ++n) {
      Clock::time_point due = g_test.start + std::chrono::seconds(n);
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
      uint32_t wait = left > 0 ? static_cast<uint32_t>(left) : 0;
      if (PlatThreadWait(engine, wait) == WAIT_OBJECT_0) break;
      Post(Tick);
    }
    PlatThreadClose(engine);
  }
  g_test.engine_ended.store(1);
  Post(Complete);
  return 0;
}

// The login hooks of a test: the service's (credentials from the
// configuration, texts to the log and message file) with the tool's logon
// dialog, which the test thread's login shows on the window thread.
void SetTestLoginHooks() { UpdSetLoginDialog(ToolLogonDialogHook); }

}  // namespace

std::string ToolElapsedText(long seconds) {
  if (seconds < 0) seconds = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

std::string ToolMessageFileLine() {
  const char* dir = RVGetEnv("RV_COMMONAPPDATA");
  if (!dir) return "";
  std::string path = std::string(dir) + "/tqupd-msg.txt";
  FILE* f = PlatFileOpen(path.c_str(), "r");
  if (!f) return "";
  char line[kToolMessageLineMax + 1];
  std::string text;
  if (std::fgets(line, sizeof line, f)) text = line;
  std::fclose(f);
  size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

void ToolTestAttach(GUILayout* layout) { g_test.layout = layout; }

void ToolTestConnection(GUILayout* l) {
  if (g_test.active.load()) return;
  g_test.layout = l;
  // 1: the message, shown at once.
  ToolSetMessage("Testing Connection - This may take a while - Please Wait");
  // 2: test mode, for the engine inside the tool, from now on.
  g_upd_options.test_mode = 1;
  UpdMessageSetTestMode(1);
  SetTestLoginHooks();
  // 3: the status parts cleared; no second test while this one runs.
  GUIStatusPrintf(l, 0, "%s", "");
  GUIStatusPrintf(l, 1, "%s", "");
  GUIDisableByCode(l, TOOL_DFTEST);
  g_test.shown.clear();
  g_test.engine_ended.store(0);
  g_test.active.store(1);
  // 4-5: the engine, watched from a thread of its own.
  g_test.start = Clock::now();
  g_test.watcher = PlatThreadStart(WatcherProc, nullptr, 0);
  if (!g_test.watcher) {
    g_test.engine_ended.store(1);
    Complete(nullptr);
  }
}

int ToolTestRunning() { return g_test.active.load(); }

void ToolTestWaitEnd() {
  JoinWatcher();
  g_test.active.store(0);
}
