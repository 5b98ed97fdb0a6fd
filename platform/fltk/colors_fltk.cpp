// The desktop's colours on the FLTK instance.
//
// The colours come from the X resources of the root window's
// RESOURCE_MANAGER property (what xrdb sets), looked up as FLTK looks them
// up for a program of class RVGUIRoot: "RVGUIRoot.background" (the 3-D
// face of windows and controls), "RVGUIRoot.foreground" (text),
// "Text.background" (inside text fields and lists) and
// "Text.selectBackground" (selected text and rows); a "*background"
// resource sets the first and the third. A colour the resources do not
// give is FLTK's own (light grey, black, white, dark blue).
//
// They are read when the display opens and again whenever the property
// changes, that is when the desktop's colours change: every window is then
// drawn again in the new colours (its status bar included).
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <string>

#include "platform/fltk/fltk_local.h"

namespace {

Atom g_resource_manager = None;

// Looks up a colour resource. 1 with the colour, else 0.
int LookUp(XrmDatabase db, const char* name, const char* cls, XColor* out) {
  char* type = nullptr;
  XrmValue value = {};
  if (!db || !XrmGetResource(db, name, cls, &type, &value) || !value.addr) return 0;
  return XParseColor(fl_display, DefaultColormap(fl_display, fl_screen), value.addr, out) ? 1 : 0;
}

// The resources of the root window as a database, or null without any.
XrmDatabase ReadResources() {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XrmDatabase db = nullptr;
  // At most 4 MiB of resources (the length counts 32-bit units).
  if (XGetWindowProperty(fl_display, RootWindow(fl_display, fl_screen), g_resource_manager, 0, 1L << 20, False,
                         XA_STRING, &type, &format, &count, &after, &data) == Success &&
      data && format == 8) {
    std::string text(reinterpret_cast<const char*>(data), count);
    db = XrmGetStringDatabase(text.c_str());
  }
  if (data) XFree(data);
  return db;
}

// Sets FLTK's colours from the resources and draws every window again.
void ApplyDesktopColors() {
  XrmDatabase db = ReadResources();
  XColor c = {};
  auto rgb = [](unsigned short v) { return static_cast<uchar>(v >> 8); };
  if (LookUp(db, "RVGUIRoot.background", "RVGUIRoot.Background", &c))
    Fl::background(rgb(c.red), rgb(c.green), rgb(c.blue));
  else
    Fl::background(0xc0, 0xc0, 0xc0);
  if (LookUp(db, "RVGUIRoot.foreground", "RVGUIRoot.Foreground", &c))
    Fl::foreground(rgb(c.red), rgb(c.green), rgb(c.blue));
  else
    Fl::foreground(0, 0, 0);
  if (LookUp(db, "Text.background", "Text.Background", &c))
    Fl::background2(rgb(c.red), rgb(c.green), rgb(c.blue));
  else
    Fl::background2(0xff, 0xff, 0xff);
  if (LookUp(db, "Text.selectBackground", "Text.SelectBackground", &c))
    Fl::set_color(FL_SELECTION_COLOR, rgb(c.red), rgb(c.green), rgb(c.blue));
  else
    Fl::set_color(FL_SELECTION_COLOR, 0, 0, 0x80);
  if (db) XrmDestroyDatabase(db);
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) w->redraw();
}

// Sees every X event before FLTK: a change of the root's resources.
int OnXEvent(void* event, void*) {
  const XEvent* e = static_cast<const XEvent*>(event);
  if (e->type == PropertyNotify && e->xproperty.atom == g_resource_manager &&
      e->xproperty.window == RootWindow(fl_display, fl_screen))
    ApplyDesktopColors();
  return 0;  // FLTK handles it as well
}

}  // namespace

void FltkWatchDesktopColors() {
  XrmInitialize();
  g_resource_manager = XInternAtom(fl_display, "RESOURCE_MANAGER", False);
  Window root = RootWindow(fl_display, fl_screen);
  XWindowAttributes a = {};
  long mask = XGetWindowAttributes(fl_display, root, &a) ? a.your_event_mask : 0;
  XSelectInput(fl_display, root, mask | PropertyChangeMask);
  Fl::add_system_handler(OnXEvent, nullptr);
  ApplyDesktopColors();
}
