// The headless instance's windows and controls: every window and control is
// a record in memory with the state a real one would show (text, items,
// selection, check, enabled, shown, rectangle, focus), so that the toolkit
// behaves alike without a display. The user's actions are the
// PlatHeadless* functions; they report events as the FLTK instance does.
//
// Calls handed over with post_call wait in a queue that wait_events runs,
// in order, on the thread that calls it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window.h"
#include "platform/window_headless_tree.h"

// One record per control, owned by its window's controls list. The pointer handed out stays valid
// until that window is freed, because the list holds unique pointers and growing the list moves
// only those pointers.
struct PlatControl {
  PlatHeadlessControl state; // what it shows
  PlatWindow* window;        // the window it is in
  PlatControl* parent;       // the enclosing control, null at the top
  // Set by the select-all edit operation and cleared by typing and by every other edit operation.
  // Copy, cut and delete act only while it is set, and paste then replaces the text instead of
  // appending to it.
  int all_selected;          // an edit: its whole text is selected
  // Typing stores the text before each character. An edit operation stores it only when the text
  // changed, so undo followed by undo brings the later text back.
  std::string undo_text;     // an edit: the text before its last change
};

// One record per window; deleting it also frees all its controls through the controls list.
struct PlatWindow {
  PlatHeadlessWindow state;                          // what it shows
  std::vector<std::unique_ptr<PlatControl>> controls; // every control, creation order
  PlatControl* focus;                                // the focused control, or null
  void* user;                                        // the toolkit's record
  // Set by HeadlessWindowDestroy. Send then drops every event for the window, and the record waits
  // in g_doomed until Reap deletes it.
  int doomed;                                        // destroyed while an event runs
};

namespace {

// Receives every event through Send. While it is null, no event is delivered and Send reports 0.
PlatEventHandler g_handler = nullptr;
std::vector<PlatWindow*> g_windows;  // live windows
// Raised around each handler call and each posted call, so a window destroyed inside one is
// deleted only after the outermost call has returned.
int g_dispatching = 0;               // events being handled (nesting)
std::vector<PlatWindow*> g_doomed;   // destroyed during an event
// Read by HeadlessAppHasFocus and changed by PlatHeadlessSetAppFocus.
int g_app_focus = 1;                 // a window of the program has the focus

std::mutex g_calls_mutex;
std::condition_variable g_calls_cv;
// Calls posted by HeadlessPostCall, possibly from other threads. They are guarded by
// g_calls_mutex, and g_calls_cv is woken on each post.
std::deque<std::pair<PlatCallProc, void*>> g_calls;

std::string g_clipboard;  // what cut and copy put on the headless clipboard

// Frees windows destroyed while events were handled, once none is.
void Reap() {
  // A nested event is still running and may still use a doomed window or its controls.
  if (g_dispatching > 0) return;
  for (PlatWindow* w : g_doomed) delete w;
  g_doomed.clear();
}

// Hands an event to the toolkit; 1 when it handled it.
int Send(PlatEvent e) {
  if (!g_handler) return 0;
  // A handler that destroyed the window is not called back about it.
  if (e.window && e.window->doomed) return 0;
  // The toolkit's own records are filled in here, so callers building an event give only the
  // platform pointers.
  if (e.window) e.window_user = e.window->user;
  if (e.control) e.control_user = e.control->state.user;
  ++g_dispatching;
  int handled = g_handler(&e);
  --g_dispatching;
  // Frees the windows this handler destroyed, unless an outer event is still running.
  Reap();
  return handled;
}

PlatEvent EventOf(PlatEventType type, PlatWindow* window, PlatControl* control) {
  PlatEvent e = {};
  e.type = type;
  e.window = window;
  e.control = control;
  // -1 means no index; callers that carry an index overwrite it.
  e.index = -1;
  return e;
}

// Bytes of the first `chars` UTF-8 characters of `text`.
size_t CharPrefix(const std::string& text, int chars) {
  size_t i = 0;
  int n = 0;
  while (i < text.size()) {
    // Only lead bytes (those not of the form 10xxxxxx) are counted, and the loop stops at the lead
    // byte of character `chars`. For "héllo" and 2 it stops at 'l' and returns 3, because é takes
    // two bytes. For 0 it returns 0, and for more characters than the text holds it returns the
    // whole size.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (n == chars) break;
      ++n;
    }
    ++i;
  }
  return i;
}

// Characters of a UTF-8 text.
int CharCount(const std::string& text) {
  int n = 0;
  // Continuation bytes are skipped, so "é" counts once although it is two bytes.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool IsContainer(PlatControlClass cls) {
  // Relies on the class enumeration listing the container classes first, up to PLAT_CTL_SCROLL.
  // Only those classes may be parents in HeadlessControlCreate.
  return cls <= PLAT_CTL_SCROLL;
}

}  // namespace

void HeadlessSetEventHandler(PlatEventHandler handler) { g_handler = handler; }

PlatWindow* HeadlessWindowCreate(const PlatWindowSpec* spec) {
  if (!spec) return nullptr;
  PlatWindow* w = new PlatWindow{};
  w->state.title = spec->title ? spec->title : "";
  w->state.x = spec->x;
  w->state.y = spec->y;
  w->state.width = spec->width;
  w->state.height = spec->height;
  // Stays -1 until HeadlessWindowShow stores a show mode.
  w->state.shown = -1;
  w->state.enabled = 1;
  w->user = spec->user;
  // The window counts as live from here until HeadlessWindowDestroy. An empty g_windows together
  // with an empty call queue makes HeadlessWaitEvents return -1.
  g_windows.push_back(w);
  return w;
}

void HeadlessWindowDestroy(PlatWindow* window) {
  // A window already destroyed, or one not in the live list, is left alone, so a second destroy
  // does nothing.
  if (!window || window->doomed) return;
  auto it = std::find(g_windows.begin(), g_windows.end(), window);
  if (it == g_windows.end()) return;
  g_windows.erase(it);
  window->doomed = 1;
  g_doomed.push_back(window);
  // Deletes the window at once when no event is running, else when the outermost event ends.
  Reap();
}

void HeadlessWindowShow(PlatWindow* window, PlatShowMode mode) {
  if (!window) return;
  window->state.shown = mode;
  // Every mode but hidden reports the window as drawn; hiding sends no event.
  if (mode != PLAT_SHOW_HIDDEN) Send(EventOf(PLAT_EV_DRAWN, window, nullptr));
}

void HeadlessWindowSetTitle(PlatWindow* window, const char* title) {
  if (window) window->state.title = title ? title : "";
}

void HeadlessWindowSetRect(PlatWindow* window, int x, int y, int width, int height) {
  if (!window) return;
  window->state.x = x;
  window->state.y = y;
  window->state.width = width;
  window->state.height = height;
}

int HeadlessWindowClientSize(PlatWindow* window, int* width, int* height) {
  if (!window) return -1;
  *width = window->state.width;
  *height = window->state.height;
  return 0;
}

void HeadlessWindowSetLimits(PlatWindow* window, int min_w, int min_h, int max_w, int max_h) {
  if (!window) return;
  window->state.min_w = min_w;
  window->state.min_h = min_h;
  window->state.max_w = max_w;
  window->state.max_h = max_h;
}

void HeadlessWindowEnable(PlatWindow* window, int enabled) {
  if (window) window->state.enabled = enabled ? 1 : 0;
}

void HeadlessWindowRaise(PlatWindow* window) {
  if (!window) return;
  // The count grows on every raise, even for a window that is no longer live.
  window->state.raises++;
  auto it = std::find(g_windows.begin(), g_windows.end(), window);
  if (it == g_windows.end()) return;
  g_windows.erase(it);
  // The list is kept in raise order, with the last raised at the end. PlatHeadlessScreenChanged
  // visits windows in this order.
  g_windows.push_back(window);
}

int HeadlessStatusBarHeight() { return 22; }

void HeadlessStatusSetParts(PlatWindow* window, int, const int* rights, int count) {
  if (!window) return;
  // A negative count is taken as no parts; the height argument is not stored.
  window->state.status_rights.assign(rights, rights + std::max(0, count));
  // Parts that remain keep their text, new parts start empty, and extra parts are dropped.
  window->state.status.resize(window->state.status_rights.size());
}

void HeadlessStatusSetText(PlatWindow* window, int part, const char* text) {
  if (!window || part < 0 || part >= static_cast<int>(window->state.status.size())) return;
  window->state.status[static_cast<size_t>(part)] = text ? text : "";
}

PlatControl* HeadlessControlCreate(PlatWindow* window, PlatControl* parent, const PlatControlSpec* spec) {
  if (!window || !spec) return nullptr;
  // Only a container class may enclose controls; any other parent makes creation return null.
  if (parent && !IsContainer(parent->state.cls)) return nullptr;
  auto c = std::make_unique<PlatControl>();
  PlatHeadlessControl& s = c->state;
  s.cls = spec->cls;
  s.style = spec->style;
  s.x = spec->x;
  s.y = spec->y;
  s.width = spec->width;
  s.height = spec->height;
  s.max_length = spec->max_length;
  s.text = spec->text ? spec->text : "";
  // An edit's initial text is cut to max_length characters, not bytes. A value of 0 or less means
  // no limit.
  if (s.cls == PLAT_CTL_EDIT && s.max_length > 0) s.text.resize(CharPrefix(s.text, s.max_length));
  s.index = -1;
  s.enabled = 1;
  s.shown = 1;
  s.user = spec->user;
  c->window = window;
  c->parent = parent;
  window->controls.push_back(std::move(c));
  // The record stays in the window's list until the window is freed; controls are never removed
  // one by one.
  return window->controls.back().get();
}

void HeadlessControlSetRect(PlatControl* control, int x, int y, int width, int height) {
  if (!control) return;
  control->state.x = x;
  control->state.y = y;
  control->state.width = width;
  control->state.height = height;
}

void HeadlessControlWindowRect(PlatControl* control, int* x, int* y, int* width, int* height) {
  int ax = 0, ay = 0;
  // Each control's x and y are relative to its parent, so the offsets are added up the chain. A
  // child at (5, 5) in a container at (10, 20) gives (15, 25). The size returned is the control's
  // own.
  for (PlatControl* c = control; c; c = c->parent) {
    ax += c->state.x;
    ay += c->state.y;
  }
  *x = ax;
  *y = ay;
  *width = control ? control->state.width : 0;
  *height = control ? control->state.height : 0;
}

void HeadlessControlSetText(PlatControl* control, const char* text) {
  if (!control) return;
  PlatHeadlessControl& s = control->state;
  s.text = text ? text : "";
  if (s.cls == PLAT_CTL_EDIT && s.max_length > 0) s.text.resize(CharPrefix(s.text, s.max_length));
}

size_t HeadlessControlGetText(PlatControl* control, char* out, size_t size) {
  std::string text;
  if (control) {
    const PlatHeadlessControl& s = control->state;
    text = s.text;
    // An option menu (a choice without input), a tree or a list view shows its selected item. It
    // yields an empty text when nothing is selected.
    if ((s.cls == PLAT_CTL_CHOICE && !(s.style & PLAT_STYLE_INPUT)) || s.cls == PLAT_CTL_TREE ||
        s.cls == PLAT_CTL_LISTVIEW)
      text = s.index >= 0 && s.index < static_cast<int>(s.items.size()) ? s.items[static_cast<size_t>(s.index)] : "";
  }
  if (out && size > 0) {
    // Copies at most size - 1 bytes and always terminates the result. With 4 bytes for "hello",
    // out gets "hel" and 5 is returned, so a caller can compare the result with its buffer size to
    // detect a cut.
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return text.size();
}

void HeadlessControlSetItems(PlatControl* control, const char* const* items, int count) {
  if (!control) return;
  control->state.items.clear();
  for (int i = 0; i < count; ++i) control->state.items.push_back(items[i] ? items[i] : "");
  // The selection survives when it still names an item; otherwise it is cleared.
  if (control->state.index >= count) control->state.index = -1;
}

void HeadlessControlSetTree(PlatControl* control, const PlatTreeItem* items, int count) {
  if (!control || control->state.cls != PLAT_CTL_TREE) return;
  PlatHeadlessControl& s = control->state;
  s.items.clear();
  s.depths.clear();
  s.opened.clear();
  int last = -1;
  for (int i = 0; i < count; ++i) {
    // Each depth is kept between 0 and one deeper than the item before, so the first item is
    // always at depth 0. Requested depths 0, 3, 1 are stored as 0, 1, 1.
    int depth = std::clamp(items[i].depth, 0, last + 1);
    s.items.push_back(items[i].label ? items[i].label : "");
    s.depths.push_back(depth);
    s.opened.push_back(items[i].open ? 1 : 0);
    last = depth;
  }
  // As in HeadlessControlSetItems, a selection past the new items is cleared.
  if (s.index >= count) s.index = -1;
}

void HeadlessControlSetColumns(PlatControl* control, const PlatColumn* columns, int count) {
  if (!control || control->state.cls != PLAT_CTL_LISTVIEW) return;
  PlatHeadlessControl& s = control->state;
  s.columns.clear();
  s.column_widths.clear();
  s.column_sort.clear();
  for (int i = 0; i < count; ++i) {
    s.columns.push_back(columns[i].title ? columns[i].title : "");
    s.column_widths.push_back(columns[i].width);
    s.column_sort.push_back(columns[i].sort);
  }
}

void PlatHeadlessDragSplitter(PlatControl* control, int dx, int dy) {
  if (!control || !control->state.enabled || control->state.cls != PLAT_CTL_SPLITTER) return;
  PlatWindow* window = control->window;
  // Sends three SPLIT events with index 0, 1 and 2. The first carries the offset (0, 0); the other
  // two carry the full (dx, dy).
  for (int step = 0; step < 3; ++step) {
    // Stops once a handler has destroyed the window.
    if (window->doomed) return;
    PlatEvent e = EventOf(PLAT_EV_SPLIT, window, control);
    e.index = step;
    e.x = step == 0 ? 0 : dx;
    e.y = step == 0 ? 0 : dy;
    Send(e);
  }
}

void PlatHeadlessColumnClick(PlatControl* control, int column) {
  if (!control || !control->state.enabled || control->state.cls != PLAT_CTL_LISTVIEW) return;
  // Only an existing column of an enabled list view produces an event.
  if (column < 0 || column >= static_cast<int>(control->state.columns.size())) return;
  PlatEvent e = EventOf(PLAT_EV_COLUMN, control->window, control);
  e.index = column;
  Send(e);
}

void HeadlessControlSetIndex(PlatControl* control, int index) {
  if (!control) return;
  PlatHeadlessControl& s = control->state;
  // Tabs and overlays are checked against a large bound instead of their items, since their pages
  // are not items. Any non-negative index below that bound is kept.
  int count = s.cls == PLAT_CTL_TABS || s.cls == PLAT_CTL_OVERLAY ? 1 << 30 : static_cast<int>(s.items.size());
  // For other classes, an index out of range, including any negative one, clears the selection to
  // -1.
  s.index = index >= 0 && index < count ? index : -1;
  // A choice with input shows the chosen item's text, as when the user picks it, but no event is
  // sent.
  if (s.cls == PLAT_CTL_CHOICE && (s.style & PLAT_STYLE_INPUT) && s.index >= 0)
    s.text = s.items[static_cast<size_t>(s.index)];
}

int HeadlessControlGetIndex(PlatControl* control) { return control ? control->state.index : -1; }

void HeadlessControlSetChecked(PlatControl* control, int checked) {
  if (control) control->state.checked = checked ? 1 : 0;
}

int HeadlessControlGetChecked(PlatControl* control) { return control ? control->state.checked : 0; }

void HeadlessControlEnable(PlatControl* control, int enabled) {
  if (control) control->state.enabled = enabled ? 1 : 0;
}

void HeadlessControlShow(PlatControl* control, int shown) {
  if (control) control->state.shown = shown ? 1 : 0;
}

void HeadlessControlFocus(PlatControl* control, int) {
  // Only the record changes; no FOCUS event is sent, and the second argument is not used.
  if (control) control->window->focus = control;
}

PlatControl* HeadlessFocusedControl(PlatWindow* window) { return window ? window->focus : nullptr; }

void HeadlessClearFocus(PlatWindow* window) {
  if (window) window->focus = nullptr;
}

int HeadlessWaitEvents(double seconds) {
  std::deque<std::pair<PlatCallProc, void*>> calls;
  {
    std::unique_lock<std::mutex> lock(g_calls_mutex);
    // With no queued call and no live window nothing could ever arrive, so the caller is told to
    // end its loop.
    if (g_calls.empty() && g_windows.empty()) return -1;
    auto ready = [] { return !g_calls.empty(); };
    // A negative time waits until a call is posted. Otherwise the wait ends at the timeout,
    // possibly with the queue still empty.
    if (seconds < 0) g_calls_cv.wait(lock, ready);
    else g_calls_cv.wait_for(lock, std::chrono::duration<double>(seconds), ready);
    // The whole queue is taken under the lock and run after the lock is released, so a call may
    // post again without blocking. Whatever it posts runs on the next wait.
    calls.swap(g_calls);
  }
  for (auto& [proc, arg] : calls) {
    // Raised as for an event, so windows destroyed by the call are freed only after it returns.
    ++g_dispatching;
    proc(arg);
    --g_dispatching;
    Reap();
  }
  return 0;
}

int HeadlessPostCall(PlatCallProc proc, void* arg) {
  if (!proc) return -1;
  {
    std::lock_guard<std::mutex> lock(g_calls_mutex);
    g_calls.emplace_back(proc, arg);
  }
  // Notified after the lock is released. The waiter checks the queue itself, so a post made before
  // the wait is not lost.
  g_calls_cv.notify_all();
  return 0;
}

const PlatHeadlessControl* PlatHeadlessControlState(const PlatControl* control) {
  return control ? &control->state : nullptr;
}

const PlatHeadlessWindow* PlatHeadlessWindowState(const PlatWindow* window) {
  return window ? &window->state : nullptr;
}

int PlatHeadlessWindowCount() { return static_cast<int>(g_windows.size()); }

void PlatHeadlessType(PlatControl* control, const char* text) {
  if (!control || !text) return;
  PlatHeadlessControl& s = control->state;
  // Only edits and choices with input accept typing; read-only or disabled ones ignore it.
  bool typed = s.cls == PLAT_CTL_EDIT || (s.cls == PLAT_CTL_CHOICE && (s.style & PLAT_STYLE_INPUT));
  if (!typed || (s.style & PLAT_STYLE_READONLY) || !s.enabled) return;
  std::string t = text;
  size_t i = 0;
  while (i < t.size()) {
    // n covers the lead byte and its continuation bytes, so a multi-byte character is appended
    // whole.
    size_t n = 1;
    while (i + n < t.size() && (static_cast<unsigned char>(t[i + n]) & 0xC0) == 0x80) ++n;
    // The limit is checked before each character. With max_length 3 and text "ab", typing "cd"
    // appends "c" and stops.
    if (s.max_length > 0 && CharCount(s.text) >= s.max_length) return;
    // Each character is its own change: the undo text is stored, the character is appended at the
    // end, and an event is sent. Typing "xy" into "a" reports "ax" and then "axy", and undo then
    // gives "ax".
    control->undo_text = s.text;
    control->all_selected = 0;
    s.text += t.substr(i, n);
    i += n;
    // Typed text no longer names an item of the list.
    if (s.cls == PLAT_CTL_CHOICE) s.index = -1;
    Send(EventOf(PLAT_EV_CHANGED, control->window, control));
  }
}

void PlatHeadlessClick(PlatControl* control, int index) {
  if (!control || !control->state.enabled) return;
  PlatHeadlessControl& s = control->state;
  // Read-only controls take no click, even when enabled.
  if (s.style & PLAT_STYLE_READONLY) return;  // a display-only check box or radio group
  PlatEvent e = EventOf(PLAT_EV_CHANGED, control->window, control);
  switch (s.cls) {
    case PLAT_CTL_BUTTON:
      e.type = PLAT_EV_ACTIVATE;
      break;
    case PLAT_CTL_CHECK:
      // The check is flipped before the CHANGED event, so the handler reads the new state.
      s.checked = !s.checked;
      break;
    case PLAT_CTL_RADIO:
      // A radio click outside its items does nothing.
      if (index < 0 || index >= static_cast<int>(s.items.size())) return;
      s.index = index;
      e.index = index;
      break;
    // Other classes ignore clicks.
    default:
      return;
  }
  Send(e);
}

void PlatHeadlessChoose(PlatControl* control, int index) {
  if (!control || !control->state.enabled) return;
  PlatHeadlessControl& s = control->state;
  PlatEvent e = EventOf(PLAT_EV_SELECT, control->window, control);
  e.index = index;
  // Tabs take the new index before the event. A handler that returns 1 (handled) vetoes the
  // switch, and the old index is restored.
  if (s.cls == PLAT_CTL_TABS) {
    int before = s.index;
    s.index = index;
    if (Send(e)) s.index = before;
    return;
  }
  // Rows, list views and trees accept -1 to clear the selection. An index out of range, or one
  // equal to the current index, sends nothing.
  if (s.cls == PLAT_CTL_ROWS || s.cls == PLAT_CTL_LISTVIEW || s.cls == PLAT_CTL_TREE) {
    // A row or tree item selected (-1: none): told when it changes.
    if (index < -1 || index >= static_cast<int>(s.items.size()) || index == s.index) return;
    s.index = index;
    Send(e);
    return;
  }
  // A choice needs an index within its items.
  if (s.cls != PLAT_CTL_CHOICE || index < 0 || index >= static_cast<int>(s.items.size())) return;
  if (s.style & PLAT_STYLE_READONLY) return;  // a display-only option menu
  s.index = index;
  if (s.style & PLAT_STYLE_INPUT) s.text = s.items[static_cast<size_t>(index)];
  PlatWindow* w = control->window;
  // A choice reports SELECT and then CHANGED. CHANGED is skipped when the window has been marked
  // destroyed.
  Send(e);
  if (!w->doomed) Send(EventOf(PLAT_EV_CHANGED, w, control));
}

void PlatHeadlessFocus(PlatControl* control) {
  if (!control) return;
  // Focus moves before the event, so the handler finds the control already focused.
  control->window->focus = control;
  Send(EventOf(PLAT_EV_FOCUS, control->window, control));
}

void PlatHeadlessContext(PlatWindow* window, PlatControl* control, int x, int y) {
  if (!window) return;
  PlatEvent e = EventOf(PLAT_EV_CONTEXT, window, control);
  e.x = x;
  e.y = y;
  Send(e);
}

void PlatHeadlessCloseTab(PlatControl* control, int index) {
  if (!control || !control->state.enabled) return;
  const PlatHeadlessControl& s = control->state;
  // With CLOSE_ALL every tab has a close button; with CLOSE_CURRENT only the selected tab has one.
  // A tab without a button cannot be closed.
  bool shown = (s.style & PLAT_STYLE_CLOSE_ALL) || ((s.style & PLAT_STYLE_CLOSE_CURRENT) && index == s.index);
  int pages = 0;
  // The pages are the controls whose parent is this tab control; controls nested deeper are not
  // counted.
  for (const auto& c : control->window->controls)
    if (c->parent == control) ++pages;
  if (s.cls != PLAT_CTL_TABS || !shown || index < 0 || index >= pages) return;
  PlatEvent e = EventOf(PLAT_EV_TAB_CLOSE, control->window, control);
  e.index = index;
  Send(e);
}

int PlatHeadlessKey(PlatWindow* window, int key, int modifiers) {
  if (!window) return 0;
  PlatEvent e = EventOf(PLAT_EV_KEY, window, nullptr);
  e.key = key;
  e.modifiers = modifiers;
  // Returns 1 when the toolkit handled the key, so the caller can act on keys left unhandled.
  return Send(e);
}

void PlatHeadlessCloseRequest(PlatWindow* window) {
  if (window) Send(EventOf(PLAT_EV_CLOSE, window, nullptr));
}

void PlatHeadlessResize(PlatWindow* window, int width, int height) {
  if (!window) return;
  // The size is stored before the event, so the handler reads the new size; the limits are not
  // applied.
  window->state.width = width;
  window->state.height = height;
  PlatEvent e = EventOf(PLAT_EV_RESIZE, window, nullptr);
  e.width = width;
  e.height = height;
  Send(e);
}

int HeadlessMenuBarHeight() { return 20; }

void HeadlessMenuBarSet(PlatWindow* window, const char* const* titles, int count) {
  if (!window) return;
  window->state.menus.clear();
  for (int i = 0; i < count; ++i) window->state.menus.push_back(titles[i] ? titles[i] : "");
  // Every menu starts with no items, one list per title, replacing all earlier lists.
  window->state.menu_items.assign(window->state.menus.size(), {});
}

void HeadlessMenuSetItems(PlatWindow* window, int menu, const PlatMenuItem* items, int count) {
  // Menus exist only after HeadlessMenuBarSet; other indexes are ignored.
  if (!window || menu < 0 || menu >= static_cast<int>(window->state.menu_items.size())) return;
  auto& list = window->state.menu_items[static_cast<size_t>(menu)];
  list.clear();
  for (int i = 0; i < count; ++i)
    list.push_back({items[i].text ? items[i].text : "", items[i].key_text ? items[i].key_text : "", items[i].command,
                    items[i].flags});
}

void HeadlessMenuOpen(PlatWindow* window, int menu) {
  if (!window) return;
  PlatEvent e = EventOf(PLAT_EV_MENU_OPEN, window, nullptr);
  e.index = menu;
  Send(e);
}

void PlatHeadlessOpenMenu(PlatWindow* window, int menu) { HeadlessMenuOpen(window, menu); }

void PlatHeadlessPickMenu(PlatWindow* window, int command) {
  if (!window) return;
  PlatEvent e = EventOf(PLAT_EV_MENU_PICK, window, nullptr);
  e.index = command;
  Send(e);
}

void PlatHeadlessScreenChanged() {
  // A copy is walked because handlers may create or destroy windows, which changes g_windows.
  std::vector<PlatWindow*> windows = g_windows;
  for (PlatWindow* w : windows)
    if (!w->doomed) Send(EventOf(PLAT_EV_SCREEN, w, nullptr));
}

int HeadlessAppHasFocus() { return g_app_focus; }

void HeadlessWindowFlash(PlatWindow* window) {
  if (!window) return;
  window->state.flashes++;
  // urgent stays set until PlatHeadlessSetAppFocus gives the program the focus.
  window->state.urgent = 1;
}

void PlatHeadlessSetAppFocus(int focused) {
  g_app_focus = focused ? 1 : 0;
  // Regaining focus clears urgent on every live window; losing focus changes no window.
  if (g_app_focus)
    for (PlatWindow* w : g_windows) w->state.urgent = 0;
}

const std::string& PlatHeadlessClipboard() { return g_clipboard; }

// The edit model of the headless field: the selection is the whole text or
// nothing, the cursor stands at the end.
int HeadlessControlEdit(PlatControl* control, int op) {
  if (!control) return -1;
  PlatHeadlessControl& s = control->state;
  // A control that is not an edit, or is read-only or disabled, gets -1, as an unknown operation
  // does.
  if (s.cls != PLAT_CTL_EDIT || (s.style & PLAT_STYLE_READONLY) || !s.enabled) return -1;
  std::string before = s.text;
  switch (op) {
    case PLAT_EDIT_SELECT_ALL:
      control->all_selected = 1;
      return 0;
    case PLAT_EDIT_COPY:
      // A password field's text never reaches the clipboard. Copy changes no text and keeps the
      // selection.
      if (control->all_selected && !(s.style & PLAT_STYLE_PASSWORD)) g_clipboard = s.text;
      return 0;
    case PLAT_EDIT_CUT:
      // Cut and delete do nothing without a whole-text selection; there is no partial selection.
      if (!control->all_selected) return 0;
      if (!(s.style & PLAT_STYLE_PASSWORD)) g_clipboard = s.text;
      s.text.clear();
      break;
    case PLAT_EDIT_DELETE:
      if (!control->all_selected) return 0;
      s.text.clear();
      break;
    case PLAT_EDIT_PASTE: {
      // Paste replaces the whole text when it is selected, else appends at the cursor at the end.
      // The result is cut to max_length characters, so pasting "cdef" into "ab" with max_length 4
      // gives "abcd".
      std::string t = control->all_selected ? g_clipboard : s.text + g_clipboard;
      if (s.max_length > 0) t = t.substr(0, CharPrefix(t, s.max_length));
      s.text = t;
      break;
    }
    case PLAT_EDIT_UNDO:
      // Undo swaps the texts: the current text becomes the undo text below, so a second undo
      // restores it.
      s.text = control->undo_text;
      break;
    default:
      return -1;
  }
  // Every operation that reaches here ends the selection, whether or not the text changed.
  control->all_selected = 0;
  // An unchanged text sends no event and keeps the undo text as it was.
  if (s.text == before) return 0;
  control->undo_text = before;
  Send(EventOf(PLAT_EV_CHANGED, control->window, control));
  return 0;
}
