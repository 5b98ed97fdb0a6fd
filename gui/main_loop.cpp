// The window thread.
#include "gui/main_loop.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "gui/callbacks.h"
#include "gui/fields.h"
#include "gui/gui_init.h"
#include "gui/widget_trace.h"
#include "gui/widget_tree.h"
#include "gui/window_system.h"
#include "platform/system.h"

namespace {

// A request of another thread and its completion.
struct Request {
  // Set under the mutex by RunRequest once proc has returned; the waiting thread's predicate reads
  // it, so a spurious wake-up does not end the wait early.
  void (*proc)(void*);
  void* arg;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done;
};

void RunRequest(void* p) {
  Request* r = static_cast<Request*>(p);
  r->proc(r->arg);
  // The Request lives on the waiting thread's stack, so notifying while still holding the lock
  // keeps it alive until RunRequest has finished touching it.
  std::lock_guard<std::mutex> lock(r->mutex);
  r->done = true;
  r->done_cv.notify_all();
}

// An application message on its way.
struct AppMessage {
  GUILayout* layout;
  int msg;
  long wparam;
  long lparam;
};

void DeliverAppMessage(void* p) {
  // The message was allocated by GUIPostAppMessage; owning it here frees it on every return path.
  std::unique_ptr<AppMessage> m(static_cast<AppMessage*>(p));
  bool open = false;
  // The layout may have been closed since the message was posted; only a layout still in the
  // window list is looked into.
  for (GUILayout* l = GUIOpenLayouts(); l; l = l->next_layout)
    if (l == m->layout) open = true;
  if (!open || !m->layout->window) return;
  GUIEvent e = GUINewEvent(m->layout, m->layout->root, GUI_REASON_ROOT);
  e.msg = m->msg;
  e.wparam = m->wparam;
  e.lparam = m->lparam;
  GUIFire(11, &e);
}

}  // namespace

int GUIMainLoop(GUILayout* l) {
  if (!l || !l->window) return -1;
  const PlatWindowOps* ops = GUIWindowOps();
  // Hidden wins over Minimized when both are set.
  PlatShowMode mode = l->hidden ? PLAT_SHOW_HIDDEN : l->minimized ? PLAT_SHOW_MINIMIZED : PLAT_SHOW_NORMAL;
  ops->window_show(l->window, mode);
  if (mode != PLAT_SHOW_HIDDEN) GUITraceWindow("mapped", l);
  l->running = 1;
  if (l->first_input) GUIFocusWidget(l, l->first_input);
  // Runs until GUICloseWindow clears l->window or the window system reports an error with a
  // negative return.
  while (l->window)
    if (ops->wait_events(-1) < 0) break;
  ops->wait_events(0);  // what the closed window leaves is released
  l->running = 0;
  return 0;
}

int GUIOnWindowThread() {
  uint64_t t = GUIWindowThread();
  // A zero window thread means none has been recorded yet, so every thread counts as the window
  // thread.
  return t == 0 || t == PlatThreadId() ? 1 : 0;
}

int GUIRunOnWindowThread(void (*proc)(void*), void* arg) {
  if (!proc) return -1;
  if (GUIOnWindowThread()) {
    proc(arg);
    return 0;
  }
  // The request can live on this stack because this thread waits below until RunRequest has set
  // done.
  Request r{proc, arg, {}, {}, false};
  if (GUIWindowOps()->post_call(RunRequest, &r) != 0) return -1;
  std::unique_lock<std::mutex> lock(r.mutex);
  r.done_cv.wait(lock, [&] { return r.done; });
  return 0;
}

int GUIPostAppMessage(GUILayout* l, int msg, long wparam, long lparam) {
  if (!l || msg < kGUIAppMessageFirst || msg > kGUIAppMessageLast) return -1;
  // Allocated on the heap because the poster returns at once; DeliverAppMessage takes ownership,
  // so it is freed here only when posting fails.
  auto* m = new AppMessage{l, msg, wparam, lparam};
  if (GUIWindowOps()->post_call(DeliverAppMessage, m) != 0) {
    delete m;
    return -1;
  }
  return 0;
}

void GUIRunPending(double seconds) { GUIWindowOps()->wait_events(seconds); }
