// The main window of a GUI client.
#include "gui/main_window.h"

#include <atomic>

#include "gui/widget_tree.h"

namespace {

std::atomic<GUILayout*> g_main{nullptr};

}  // namespace

void GUISetMainWindow(GUILayout* layout) { g_main = layout; }

GUILayout* GUIMainWindow() {
  GUILayout* main = g_main;
  if (!main) return nullptr;
  // Compared by address only: a registered layout freed since is never
  // looked into, as it is no longer in the window list.
  for (GUILayout* l = GUIOpenLayouts(); l; l = l->next_layout)
    if (l == main) return l->window ? l : nullptr;
  return nullptr;
}

GUILayout* GUIBoxOwner() {
  GUILayout* main = GUIMainWindow();
  if (!main) return nullptr;
  for (GUILayout* l = GUIOpenLayouts(); l; l = l->next_layout)
    if (l != main && l->owner == main && l->window) return l;
  return main;
}
