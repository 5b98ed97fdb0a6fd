// The lines of the GUI trace.
#include "gui/widget_trace.h"

#include <cstdio>

#include "gui/test_trace.h"
#include "gui/window_system.h"

namespace {

// A text on one line.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    // A line feed becomes \n while a backslash followed by n becomes \\n, so the two stay apart
    // and each trace fact fits on one line.
    if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

}  // namespace

std::string GUIWindowTitle(const GUILayout* l) {
  // Title first, then Name, then the fixed caption, so a trace line never has an empty title.
  if (!l->title.empty()) return l->title;
  if (!l->name.empty()) return l->name;
  return "RVGUI Main Window";
}

void GUITraceWindow(const char* what, const GUILayout* l) {
  if (GUITraceOn()) GUITrace(std::string(what) + " " + OneLine(GUIWindowTitle(l)));
}

void GUITraceText(const GUIWidget* w, const std::string& text) {
  if (!GUITraceOn()) return;
  // A field that hides what is typed shows one '*' per byte here too.
  bool hidden = w->password || w->no_echo;
  GUITrace("text " + w->name + " " + (hidden ? std::string(text.size(), '*') : OneLine(text)));
}

void GUITraceStatus(int part, const std::string& text) {
  if (GUITraceOn()) GUITrace("status " + std::to_string(part) + " " + OneLine(text));
}

void GUITraceFlag(const char* what, const GUIWidget* w, int on) {
  if (GUITraceOn()) GUITrace(std::string(what) + " " + w->name + " " + (on ? "1" : "0"));
}

void GUITraceFocus(const GUIWidget* w) {
  if (GUITraceOn()) GUITrace("focus " + w->name);
}

void GUITraceRects(const GUILayout* l, int client_width, int client_height) {
  if (!GUITraceOn()) return;
  // Built as one string and written by a single GUITrace call, so the layout line and its rect
  // lines stay together in the file.
  std::string lines = "layout " + OneLine(GUIWindowTitle(l)) + " " + std::to_string(client_width) + "x" +
                      std::to_string(client_height) + " menu " + std::to_string(l->menu_height) + " status " +
                      std::to_string(l->status_height);
  const PlatWindowOps* ops = GUIWindowOps();
  for (const auto& w : l->widgets) {
    // Widgets without a control, such as Root, Frame and LVCol, get no rect line.
    if (!w->control) continue;
    int x = 0, y = 0, width = 0, height = 0;
    // Read back from the window system rather than from the widget's own fields, so the trace
    // shows where the controls actually are.
    ops->control_window_rect(w->control, &x, &y, &width, &height);
    char buf[64];
    std::snprintf(buf, sizeof buf, " %d %d %d %d", x, y, width, height);
    lines += "\nrect " + w->name + buf;
  }
  GUITrace(lines);
}
