// Attention and ownership on X for the FLTK instance: which window of the
// program has the keyboard focus, the urgency hint that asks the user to
// look at a window (taken back once the program has the focus again), and
// the transient-for mark that ties a dialog or box to its owner.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <algorithm>
#include <vector>

#include "platform/fltk/fltk_local.h"

namespace {

std::vector<Window> g_urgent;  // windows whose urgency hint is set

// Sets or clears the urgency bit of a window's WM_HINTS, keeping the rest.
void SetUrgency(Window xid, bool on) {
  XWMHints* old = XGetWMHints(fl_display, xid);
  XWMHints hints = {};
  if (old) {
    hints = *old;
    XFree(old);
  }
  if (on) hints.flags |= XUrgencyHint;
  else hints.flags &= ~XUrgencyHint;
  XSetWMHints(fl_display, xid, &hints);
}

// 1 when `xid` or a window above it (up to the root) is one of FLTK's.
int OursOrBelowOurs(Window xid) {
  Window w = xid;
  for (int depth = 0; w != None && depth < 64; ++depth) {
    if (fl_find(w)) return 1;
    Window root = None, parent = None, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(fl_display, w, &root, &parent, &kids, &n)) return 0;
    if (kids) XFree(kids);
    if (parent == root || parent == None) return 0;
    w = parent;
  }
  return 0;
}

}  // namespace

// The app_has_focus slot: the X input focus is on a window of FLTK's, a
// window inside one, or (focus following the pointer) the pointer is over
// one.
int FltkAppHasFocus() {
  if (!FltkDisplayIsOpen() || !fl_display) return 0;
  Window focus = None;
  int revert = 0;
  XGetInputFocus(fl_display, &focus, &revert);
  if (focus == None) return 0;
  if (focus == PointerRoot) {
    Window root = None, child = None;
    int rx, ry, wx, wy;
    unsigned int mask;
    if (!XQueryPointer(fl_display, RootWindow(fl_display, fl_screen), &root, &child, &rx, &ry, &wx, &wy, &mask))
      return 0;
    return child != None && OursOrBelowOurs(child) ? 1 : 0;
  }
  return OursOrBelowOurs(focus);
}

// The window_flash slot: sets the urgency hint of a shown window.
void FltkWindowFlash(PlatWindow* window) {
  Fl_Window* w = FltkWindowWidget(window);
  if (!w || !w->shown() || !fl_display) return;
  Window xid = fl_xid(w);
  SetUrgency(xid, true);
  if (std::find(g_urgent.begin(), g_urgent.end(), xid) == g_urgent.end()) g_urgent.push_back(xid);
  XFlush(fl_display);
}

// A window of the program got the keyboard focus: every urgency hint set
// is taken back (windows destroyed since are forgotten).
void FltkAttentionTaken() {
  if (g_urgent.empty() || !fl_display) return;
  for (Window xid : g_urgent)
    if (fl_find(xid)) SetUrgency(xid, false);
  g_urgent.clear();
  XFlush(fl_display);
}

// Marks shown window `w` as transient for shown window `owner`.
void FltkSetTransientFor(Fl_Window* w, Fl_Window* owner) {
  if (!w || !owner || !w->shown() || !owner->shown() || !fl_display) return;
  XSetTransientForHint(fl_display, fl_xid(w), fl_xid(owner));
  XFlush(fl_display);
}
