// Menus of a live layout.
#include "gui/menus.h"

#include <cctype>
#include <string>
#include <vector>

#include "gui/window_system.h"

namespace {

// An item being collected for the window system.
struct Collected {
  std::string text;
  std::string key_text;
  int command;
  int flags;
};

// The items of the menu being rebuilt (the popup callback appends to it).
std::vector<Collected>* g_collecting = nullptr;
// The event of the popup callback now running; GUIAppendMenuItem accepts only this event, so an
// event kept from an earlier callback is refused.
const GUIEvent* g_popup = nullptr;

// The top-level menus, in file order.
std::vector<GUIMenu*> TopMenus(const GUILayout* l) {
  std::vector<GUIMenu*> top;
  for (const auto& m : l->menus)
    if (!m->parent_item) top.push_back(m.get());
  return top;
}

// Collects the items of `menu` (depth: submenus opened so far).
void Collect(GUILayout* l, GUIMenu* menu, std::vector<Collected>* out, int depth) {
  GUIEvent e = GUINewEvent(l, l->root, GUI_REASON_POPUP);
  e.menu = menu;
  // Saved and restored rather than cleared, so a collection started while another is running
  // leaves the outer one usable; once restored, appends outside any callback are refused again.
  std::vector<Collected>* outer = g_collecting;
  const GUIEvent* outer_popup = g_popup;
  g_collecting = out;
  g_popup = &e;
  // The popup callback runs before the declared items are read, so items it appends come first and
  // any change it makes to the declared items is seen below.
  GUICallFunction(menu->popup_callback, 9, &e, menu->user_code);
  g_collecting = outer;
  g_popup = outer_popup;
  for (GUIMenuItem* mi : menu->items) {
    if (mi->hidden) continue;
    Collected c = {GUIMnemonicText(mi->text, mi->mnemonic), mi->key ? mi->key->text : "", mi->command, 0};
    if (mi->disabled) c.flags |= PLAT_MI_DISABLED;
    switch (mi->type) {
      // Label items are greyed through the disabled flag.
      case GUI_MI_LABEL: c.flags |= PLAT_MI_DISABLED; break;
      case GUI_MI_SEPARATOR:
        // A separator drops text, key and any disabled flag set above.
        c = {"", "", mi->command, PLAT_MI_SEPARATOR};
        break;
      case GUI_MI_CHECKBOX: c.flags |= PLAT_MI_CHECKBOX | (mi->checked ? PLAT_MI_CHECKED : 0); break;
      default: break;
    }
    // Beyond kGUILayoutDepthMax levels a submenu is listed as a plain item, which keeps a menu
    // that contains itself from recursing without end.
    if (mi->submenu && depth < kGUILayoutDepthMax) {
      c.flags |= PLAT_MI_SUBMENU;
      out->push_back(c);
      Collect(l, mi->submenu, out, depth + 1);
      // The submenu's items sit between their parent item, flagged SUBMENU, and an END marker, so
      // the flat list carries the nesting: File, Recent (SUBMENU), a, b, END, Exit.
      out->push_back({"", "", 0, PLAT_MI_END});
      continue;
    }
    out->push_back(c);
  }
}

}  // namespace

std::string GUIMnemonicText(const std::string& text, int mnemonic) {
  if (mnemonic <= 0) return text;
  // An exact byte match is tried first, and the case-blind scan only without one. For example,
  // "Save" with mnemonic 'A' has no exact 'A', so the scan finds 'a' at 1 and gives "S&ave".
  size_t p = text.find(static_cast<char>(mnemonic));
  if (p == std::string::npos) {
    for (size_t i = 0; i < text.size() && p == std::string::npos; ++i)
      if (std::tolower(static_cast<unsigned char>(text[i])) == std::tolower(mnemonic)) p = i;
  }
  if (p == std::string::npos) return text;
  return text.substr(0, p) + "&" + text.substr(p);
}

void GUIBuildMenuBar(GUILayout* l) {
  if (!l->has_menu_bar || !l->window) return;
  std::vector<std::string> titles;
  for (GUIMenu* m : TopMenus(l)) titles.push_back(GUIMnemonicText(m->text, m->mnemonic));
  std::vector<const char*> p;
  for (const auto& t : titles) p.push_back(t.c_str());
  GUIWindowOps()->menu_bar_set(l->window, p.data(), static_cast<int>(p.size()));
}

void GUIMenuOpening(GUILayout* l, int index) {
  std::vector<GUIMenu*> top = TopMenus(l);
  if (index < 0 || index >= static_cast<int>(top.size())) return;
  std::vector<Collected> items;
  Collect(l, top[static_cast<size_t>(index)], &items, 0);
  // Checked after collecting because the popup callback may have closed the window.
  if (!l->window) return;
  std::vector<PlatMenuItem> plat;
  for (const Collected& c : items)
    plat.push_back({c.text.c_str(), c.key_text.empty() ? nullptr : c.key_text.c_str(), c.command, c.flags});
  GUIWindowOps()->menu_set_items(l->window, index, plat.data(), static_cast<int>(plat.size()));
}

void GUIMenuChosen(GUILayout* l, int command) {
  // Commands from kGUICommandBase on index menu_items, so kGUICommandBase + 3 picks menu_items[3];
  // an index past the list is dropped.
  if (command >= kGUICommandBase) {
    size_t i = static_cast<size_t>(command - kGUICommandBase);
    if (i >= l->menu_items.size()) return;
    GUIMenuItem* mi = l->menu_items[i];
    // A checkbox item only flips its state and fires no callback; the new mark appears when the
    // menu is next rebuilt.
    if (mi->type == GUI_MI_CHECKBOX) {
      mi->checked = !mi->checked;
      return;
    }
    if (mi->type != GUI_MI_COMMAND || mi->disabled) return;
    GUIEvent e = GUINewEvent(l, l->root, GUI_REASON_ACTIVATE);
    e.command = command;
    GUICallFunction(mi->callback, 2, &e, mi->user_code);
    return;
  }
  // Commands below the base, such as ones appended by a popup callback, go to the root with the
  // command as code.
  GUIEvent e = GUINewEvent(l, l->root, GUI_REASON_ROOT);
  e.command = command;
  GUICallFunction(l->root->callbacks[10], 10, &e, command);
}

int GUIAppendMenuItem(GUIEvent* popup, const char* text, int command, const char* key_text) {
  if (!g_collecting || popup != g_popup) return -1;
  g_collecting->push_back({text ? text : "", key_text ? key_text : "", command, 0});
  return 0;
}

int GUIMenuOfMnemonic(const GUILayout* l, int letter) {
  std::vector<GUIMenu*> top = TopMenus(l);
  for (size_t i = 0; i < top.size(); ++i)
    if (top[i]->mnemonic > 0 && std::tolower(top[i]->mnemonic) == std::tolower(letter)) return static_cast<int>(i);
  return -1;
}
