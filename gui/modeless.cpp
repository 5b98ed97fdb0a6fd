// Modeless dialogs of the running loop.
#include "gui/modeless.h"

namespace {

// The registered dialogs, the first g_count of them in use, in the order
// they were registered.
GUILayout* g_dialogs[kGUIModelessMax] = {};
int g_count = 0;

// The dialog's place, or -1.
int Find(const GUILayout* l) {
  for (int i = 0; i < g_count; ++i)
    if (g_dialogs[i] == l) return i;
  return -1;
}

}  // namespace

int GUIAddModelessDialog(GUILayout* l) {
  if (!l || !l->window || Find(l) >= 0 || g_count >= kGUIModelessMax) return -1;
  g_dialogs[g_count++] = l;
  return 0;
}

void GUIRemoveModelessDialog(GUILayout* l) {
  int i = Find(l);
  if (i < 0) return;
  for (; i + 1 < g_count; ++i) g_dialogs[i] = g_dialogs[i + 1];
  g_dialogs[--g_count] = nullptr;
}

int GUIIsModelessDialog(const GUILayout* l) { return l && Find(l) >= 0 ? 1 : 0; }

int GUIModelessDialogCount() { return g_count; }
