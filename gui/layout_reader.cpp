// The layout reader: expat handlers for the elements of a layout file.
#include "gui/layout_reader.h"

#include <expat.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gui/layout_attrs.h"
#include "gui/layout_finish.h"
#include "platform/file.h"
#include "runtime/env.h"
#include "runtime/report.h"

namespace {

// Relative layout names are joined to this by GUILayoutPath; GUISetLayoutDir puts back "." when
// given null or an empty string.
std::string g_layout_dir = ".";
std::string g_common_dir;  // set by the client; empty: the default
// Written only on the failure paths of Parse and GUILoadLayout, so a successful load leaves the
// previous reason in place.
std::string g_reason;

// What an open element is.
enum ElemType {
  E_NONE,     // refused or without effect
  E_LAYOUT,
  E_PANEL,
  E_DFIELD,
  E_DFIELD_SKIPPED, // an LVCol outside a list view: not created
  E_ITEM,
  E_MENUBAR,
  E_STATUSBAR,
  E_MENU,
  E_MENUITEM,
  E_TVITEM,
  // An attribute written as an element; its frame keeps the target and the collected text so OnEnd
  // can apply them.
  E_ATTR,
  E_KEYTABLE,
  E_KEYDEF,
};

// Where an attribute element's value goes.
enum TargetType { T_LAYOUT, T_WIDGET, T_ITEM, T_MENU, T_MENUITEM, T_TVITEM, T_KEY };

// Fixed when an attribute element starts, so the text applied at its end goes to that object even
// if other elements opened inside it have changed the Reader's state.
struct Target {
  TargetType type;
  GUIWidget* widget;    // T_WIDGET, or the owner of T_ITEM
  int item_rows;        // T_ITEM: 1 in the owner's rows, 0 in its items
  // An index, resolved again through ItemOf at each use, stays valid when later push_back calls
  // move the item vector's storage.
  size_t item_index;    // T_ITEM
  GUIMenu* menu;        // T_MENU
  GUIMenuItem* menu_item; // T_MENUITEM
  GUITreeItem* tv_item; // T_TVITEM
  GUIKey* key;          // T_KEY
};

// One open element.
struct Frame {
  // Stays E_NONE for a refused or ignored element, so OnEnd pops its frame without undoing
  // anything.
  ElemType type;
  // Restored into Reader::panel by OnEnd, which makes nested panels behave as a stack.
  GUIWidget* saved_panel;  // E_PANEL: the panel current before it
  GUIWidget* widget;       // E_PANEL, E_DFIELD: the widget made
  GUIMenu* saved_menu;     // E_MENU: the menu open before it
  GUIMenuItem* saved_item; // E_MENU: the item open before it
  Target target;           // E_ATTR
  std::string attr;        // E_ATTR: the attribute's name
  std::string data;        // E_ATTR: character data collected
};

// The open item of a field or list.
struct OpenItem {
  // A null owner means no item is open; rows picks the owner's rows (1) or items (0), and index is
  // the position in that vector.
  GUIWidget* owner;
  int rows;
  size_t index;
};

// The state of one parse, given to the expat handlers as user data; each pointer field names the
// innermost open object of its kind and is restored from the popped Frame in OnEnd.
struct Reader {
  std::string path;
  std::unique_ptr<GUILayout> layout;
  XML_Parser parser = nullptr;
  // Set by the first <Layout>; a second one is refused, and panels need it.
  bool layout_seen = false;
  // Once set, Parse feeds no further line, and the kept message becomes the reason.
  bool problem = false;
  bool stop = false;        // a refusal that ends the parse at once
  std::string message;      // the last message
  int message_line = 0;     // the line of the element that raised it
  std::vector<Frame> stack; // open elements
  GUIWidget* panel = nullptr;   // current panel (the root at the layout's level)
  GUIWidget* dfield = nullptr;  // open data field
  // Nonzero while inside an LVCol that was skipped; Item and attribute elements there are dropped
  // without a message.
  int skipped_dfields = 0;      // open data fields that were not created
  OpenItem item = {nullptr, 0, 0};
  GUIMenu* menu = nullptr;
  GUIMenuItem* menu_item = nullptr;
  GUITreeItem* tv_item = nullptr;
  // True between the start and end of <KeyTable>; StartKeyDef requires it.
  bool key_table = false;
  GUIKey* key = nullptr;
};

// Tag and attribute names match in any case, e.g. "panel" matches "Panel".
bool Is(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Keeps a message that fails the load.
void Problem(Reader* r, const std::string& text) {
  // Each call overwrites the earlier message, so only the last problem raised before Parse checks
  // the flag is reported.
  r->problem = true;
  r->message = text;
  // Expat's current line during a start handler is the line of the element being handled.
  r->message_line = static_cast<int>(XML_GetCurrentLineNumber(r->parser));
}

// The value of attribute `name` (any case) in expat's list, or null.
const char* FindAttr(const XML_Char** attrs, const char* name) {
  // Expat gives a null-terminated array of name/value pairs, hence the step of 2 and the value at
  // i + 1.
  for (int i = 0; attrs[i]; i += 2)
    if (Is(attrs[i], name)) return attrs[i + 1];
  return nullptr;
}

// Null when no item is open or the index is past the end of the chosen vector.
GUIItem* ItemOf(const OpenItem& it) {
  if (!it.owner) return nullptr;
  std::vector<GUIItem>& v = it.rows ? it.owner->rows : it.owner->items;
  return it.index < v.size() ? &v[it.index] : nullptr;
}

// Applies one attribute to a target.
void Apply(Reader* r, const Target& t, const char* name, const char* value) {
  // Only the layout and widget setters report a problem; the other setters have no way to fail the
  // load.
  std::string problem;
  switch (t.type) {
    case T_LAYOUT: GUISetLayoutAttr(r->layout.get(), name, value, &problem); break;
    case T_WIDGET: GUISetWidgetAttr(r->layout.get(), t.widget, name, value, &problem); break;
    case T_ITEM: {
      OpenItem it = {t.widget, t.item_rows, t.item_index};
      // A missing item drops the attribute silently.
      if (GUIItem* item = ItemOf(it)) GUISetItemAttr(item, name, value);
      break;
    }
    case T_MENU: GUISetMenuAttr(t.menu, name, value); break;
    case T_MENUITEM: GUISetMenuItemAttr(t.menu_item, name, value); break;
    case T_TVITEM: GUISetTreeItemAttr(t.tv_item, name, value); break;
    case T_KEY: GUISetKeyAttr(t.key, name, value); break;
  }
  // A problem reported by a setter fails the whole load through Problem.
  if (!problem.empty()) Problem(r, problem);
}

// Applies every attribute of an element (Type excepted) to a target.
void ApplyAll(Reader* r, const Target& t, const XML_Char** attrs) {
  for (int i = 0; attrs[i]; i += 2) {
    // The widget's Type has already chosen its kind in StartPanel or StartDField, so it is not
    // passed to the widget setter.
    if (t.type == T_WIDGET && Is(attrs[i], "Type")) continue;
    Apply(r, t, attrs[i], attrs[i + 1]);
  }
}

Target WidgetTarget(GUIWidget* w) {
  Target t = {};
  t.type = T_WIDGET;
  t.widget = w;
  return t;
}

// The innermost open object that an attribute element sets.
Target InnermostTarget(Reader* r) {
  // Precedence is menu item, menu, list item, data field, tree item, non-root panel, key, then the
  // layout; e.g. an attribute element inside a MenuItem of a Menu sets the item, not the menu.
  Target t = {};
  if (r->menu_item) {
    t.type = T_MENUITEM;
    t.menu_item = r->menu_item;
  } else if (r->menu) {
    t.type = T_MENU;
    t.menu = r->menu;
  } else if (r->item.owner) {
    t.type = T_ITEM;
    t.widget = r->item.owner;
    t.item_rows = r->item.rows;
    t.item_index = r->item.index;
  } else if (r->dfield) {
    t = WidgetTarget(r->dfield);
  } else if (r->tv_item && r->panel && r->panel->kind == GUI_TREEVIEW) {
    t.type = T_TVITEM;
    t.tv_item = r->tv_item;
  } else if (r->panel && r->panel != r->layout->root) {
    t = WidgetTarget(r->panel);
  } else if (r->key) {
    t.type = T_KEY;
    t.key = r->key;
  } else {
    t.type = T_LAYOUT;
  }
  return t;
}

// Case-insensitive lookup of a panel type; -1 for an unknown one.
int PanelKind(const char* type) {
  static const struct {
    const char* name;
    int kind;
  } kTypes[] = {
      {"HRowCol", GUI_HROWCOL},   {"VRowCol", GUI_VROWCOL},       {"TabFolder", GUI_TABFOLDER},
      {"Form", GUI_FORM},         {"Grid", GUI_GRID},             {"Single", GUI_SINGLE},
      {"Ovly", GUI_OVLY},         {"List", GUI_LIST},             {"ListView", GUI_LISTVIEW},
      {"HSplitPane", GUI_HSPLITPANE}, {"VSplitPane", GUI_VSPLITPANE}, {"TreeView", GUI_TREEVIEW},
      {"ScrollWin", GUI_SCROLLWIN},
  };
  for (const auto& t : kTypes)
    if (Is(type, t.name)) return t.kind;
  return -1;
}

// Case-insensitive lookup of a data field type; -1 for an unknown one.
int FieldKind(const char* type) {
  static const struct {
    const char* name;
    int kind;
  } kTypes[] = {
      {"Text", GUI_TEXT},         {"Label", GUI_LABEL},     {"PushB", GUI_PUSHB},
      {"CheckBox", GUI_CHECKBOX}, {"RBGroup", GUI_RBGROUP}, {"OptMenu", GUI_OPTMENU},
      {"HSep", GUI_HSEP},         {"VSep", GUI_VSEP},       {"LVCol", GUI_LVCOL},
  };
  for (const auto& t : kTypes)
    if (Is(type, t.name)) return t.kind;
  return -1;
}

// "prefix" followed by the argument (messages of one %s at their end).
std::string Msg(const char* prefix, const std::string& arg) { return prefix + arg; }

void StartPanel(Reader* r, Frame* f, const XML_Char** attrs) {
  // Problem returns void, so each refusal records its message and leaves, with the frame still
  // E_NONE.
  if (!r->layout_seen) return Problem(r, "<Layout> must be defined before first <Panel>");
  if (r->dfield || r->skipped_dfields) return Problem(r, "<Panel> tags cannot be embedded in <DField> tags");
  const char* type = FindAttr(attrs, "Type");
  int kind = type && *type ? PanelKind(type) : -1;
  if (kind < 0) {
    if (type && *type) Problem(r, Msg("Invalid Panel Type: ", type));
    return Problem(r, "Invalid or missing type for <Panel>");
  }
  // Falls back to the root widget when no panel is current.
  GUIWidget* parent = r->panel ? r->panel : r->layout->root;
  // The root may have only one child, the main panel; any later panel must be nested inside it.
  if (parent == r->layout->root && parent->child) return Problem(r, "Only One Main Panel Allowed");
  GUIWidget* w = GUIAllocWidget(r->layout.get(), parent, kind);
  // A failed allocation ignores the element without a problem, so its children see the enclosing
  // panel.
  if (!w) return;
  // Set before ApplyAll so that margin attributes on the element override them.
  w->margin_width = w->margin_height = -1;
  ApplyAll(r, WidgetTarget(w), attrs);
  f->type = E_PANEL;
  // The previous panel is saved in the frame, and the new panel becomes current until its end tag.
  f->saved_panel = r->panel;
  f->widget = w;
  r->panel = w;
}

void StartDField(Reader* r, Frame* f, const XML_Char** attrs) {
  // Fields need a non-root panel, i.e. an open <Panel>.
  if (!r->panel || r->panel == r->layout->root)
    return Problem(r, "<DField> tags must be embedded in <Panel> tags");
  if (r->dfield || r->skipped_dfields)
    return Problem(r, "<DField> tags cannot be embedded in other <DField> tags");
  const char* type = FindAttr(attrs, "Type");
  int kind = type && *type ? FieldKind(type) : -1;
  if (kind < 0) return Problem(r, "Invalid or missing type for <DField>");
  // An LVCol outside a ListView is reported at once and the load goes on; marking the frame
  // skipped makes its children be dropped until it ends.
  if (kind == GUI_LVCOL && r->panel->kind != GUI_LISTVIEW) {
    RVReportError("LVCol without a ListView Parent");
    f->type = E_DFIELD_SKIPPED;
    r->skipped_dfields++;
    return;
  }
  GUIWidget* w = GUIAllocWidget(r->layout.get(), r->panel, kind);
  if (!w) return;
  ApplyAll(r, WidgetTarget(w), attrs);
  f->type = E_DFIELD;
  f->widget = w;
  // Only one field can be open at a time; OnEnd clears this.
  r->dfield = w;
}

void StartItem(Reader* r, Frame* f, const XML_Char** attrs) {
  if (r->item.owner) return Problem(r, "<List> tags cannot be nested");
  OpenItem it = {nullptr, 0, 0};
  if (r->dfield) {
    // A field's item goes into its items vector (rows 0); the index is the new element's position,
    // e.g. 2 for a field that already had two items.
    it = {r->dfield, 0, r->dfield->items.size()};
    r->dfield->items.push_back(GUIItem{});
  } else if (!r->skipped_dfields && r->panel && (r->panel->kind == GUI_LIST || r->panel->kind == GUI_LISTVIEW)) {
    it = {r->panel, 1, r->panel->rows.size()};
    r->panel->rows.push_back(GUIItem{});
  } else if (r->skipped_dfields) {
    // The frame stays E_NONE, so the end tag undoes nothing.
    return;  // inside a field that was not created
  } else {
    return Problem(r, "<Item> tags must be embedded in <DField>, <List>, or <ListView> tags");
  }
  r->item = it;
  f->type = E_ITEM;
  // Item attributes go straight to GUISetItemAttr, which reports no problems.
  if (GUIItem* item = ItemOf(it))
    for (int i = 0; attrs[i]; i += 2) GUISetItemAttr(item, attrs[i], attrs[i + 1]);
}

void StartMenu(Reader* r, Frame* f, const XML_Char** attrs) {
  // With no menu open this is a top-level menu; inside a menu it needs an open menu item, which
  // becomes the submenu's parent.
  GUIMenuItem* parent_item = nullptr;
  if (r->menu) {
    if (!r->menu_item) return Problem(r, "No Current Menu Item For SubMenu");
    parent_item = r->menu_item;
  }
  auto m = std::make_unique<GUIMenu>();
  m->user_code = -1;
  m->parent_item = parent_item;
  GUIMenu* menu = m.get();
  // The layout owns the menu; the raw pointer kept in menu stays valid because moving the
  // unique_ptr within the vector does not move the object.
  r->layout->menus.push_back(std::move(m));
  if (parent_item) {
    parent_item->submenu = menu;
    // The parent item is turned from a command into a submenu entry.
    parent_item->type = GUI_MI_SUBMENU;
  }
  for (int i = 0; attrs[i]; i += 2) GUISetMenuAttr(menu, attrs[i], attrs[i + 1]);
  f->type = E_MENU;
  // Saved so OnEnd can restore the enclosing menu and item; clearing menu_item makes a nested Menu
  // require a fresh MenuItem inside this one.
  f->saved_menu = r->menu;
  f->saved_item = r->menu_item;
  r->menu = menu;
  r->menu_item = nullptr;
}

void StartMenuItem(Reader* r, Frame* f, const XML_Char** attrs) {
  if (!r->menu) return Problem(r, "No Current Menu For MenuItem");
  if (r->menu_item) return Problem(r, "Can't nest menu items");
  auto mi = std::make_unique<GUIMenuItem>();
  mi->menu = r->menu;
  mi->user_code = -1;
  mi->type = GUI_MI_COMMAND;
  GUIMenuItem* item = mi.get();
  // The layout owns the item, and the menu lists it by raw pointer in order.
  r->layout->menu_items_owned.push_back(std::move(mi));
  r->menu->items.push_back(item);
  for (int i = 0; attrs[i]; i += 2) GUISetMenuItemAttr(item, attrs[i], attrs[i + 1]);
  f->type = E_MENUITEM;
  // OnEnd clears this to null rather than restoring a saved value, since menu items cannot nest.
  r->menu_item = item;
}

void StartTVItem(Reader* r, Frame* f, const XML_Char** attrs) {
  // Tree items are only accepted while the current panel is a TreeView.
  if (!r->panel || r->panel->kind != GUI_TREEVIEW) return Problem(r, "No Current TreeView For TVItem");
  auto t = std::make_unique<GUITreeItem>();
  t->user_code = -1;
  GUITreeItem* item = t.get();
  r->layout->tree_items.push_back(std::move(t));
  item->parent = r->tv_item;
  // The new item is appended at the end of a sibling chain: the open tree item's children, or the
  // panel's top-level items; the loop walks to the null next link.
  GUITreeItem** slot = r->tv_item ? &r->tv_item->first_child : &r->panel->tree_items;
  while (*slot) slot = &(*slot)->next;
  *slot = item;
  for (int i = 0; attrs[i]; i += 2) GUISetTreeItemAttr(item, attrs[i], attrs[i + 1]);
  f->type = E_TVITEM;
  // The new item becomes current, and OnEnd moves back to its parent.
  r->tv_item = item;
}

void StartKeyDef(Reader* r, Frame* f, const XML_Char** attrs) {
  if (!r->key_table) return Problem(r, "KeyDef must be a subtag of <KeyTable>");
  if (r->key) return Problem(r, "Nested KeyDef");
  auto k = std::make_unique<GUIKey>();
  k->user_code = -1;
  GUIKey* key = k.get();
  // The layout owns the key; r->key points at it until </KeyDef>.
  r->layout->keys_owned.push_back(std::move(k));
  for (int i = 0; attrs[i]; i += 2) GUISetKeyAttr(key, attrs[i], attrs[i + 1]);
  f->type = E_KEYDEF;
  r->key = key;
}

// A frame is pushed for every element, even a refused one, so each OnEnd pops exactly the frame
// its start pushed.
void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attrs) {
  Reader* r = static_cast<Reader*>(data);
  if (r->stop) return;
  int depth = static_cast<int>(r->stack.size());
  r->stack.push_back(Frame{});
  Frame* f = &r->stack.back();
  f->type = E_NONE;
  // The depth limit sets stop, which silences all handlers; XML_StopParser makes XML_Parse return
  // an error, and Parse keeps this message instead of the parse error because stop is set.
  if (depth >= kGUILayoutDepthMax) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "Layout nested deeper than %d levels", kGUILayoutDepthMax);
    Problem(r, msg);
    r->stop = true;
    XML_StopParser(r->parser, XML_FALSE);
    return;
  }
  if (Is(name, "Layout")) {
    if (r->layout_seen) return Problem(r, "Only One <Layout> tag allowed");
    r->layout_seen = true;
    // Positions start at -1 before the attributes are applied, so only attributes that are given
    // replace them.
    r->layout->pct_x = r->layout->pct_y = -1;
    r->layout->x = r->layout->y = -1;
    Target t = {};
    t.type = T_LAYOUT;
    ApplyAll(r, t, attrs);
    // Makes the root the current panel, which is the parent of the main panel.
    r->panel = r->layout->root;
    f->type = E_LAYOUT;
  } else if (Is(name, "Panel")) {
    StartPanel(r, f, attrs);
  } else if (Is(name, "DField")) {
    StartDField(r, f, attrs);
  } else if (Is(name, "Item")) {
    StartItem(r, f, attrs);
  } else if (Is(name, "MenuBar")) {
    // Depth 1 means exactly one element is open around this one.
    if (depth != 1) return Problem(r, "MenuBar must be a subtag of <Layout>");
    r->layout->has_menu_bar = 1;
    f->type = E_MENUBAR;
  } else if (Is(name, "StatusBar")) {
    r->layout->has_status_bar = 1;
    const char* parts = FindAttr(attrs, "Parts");
    // An empty Parts value counts as absent.
    if (parts && *parts) r->layout->parts = parts;
    f->type = E_STATUSBAR;
  } else if (Is(name, "Menu")) {
    StartMenu(r, f, attrs);
  } else if (Is(name, "MenuItem")) {
    StartMenuItem(r, f, attrs);
  } else if (Is(name, "TVItem")) {
    StartTVItem(r, f, attrs);
  } else if (GUIIsAttributeName(name)) {
    // Attribute elements inside a skipped LVCol are dropped; the frame stays E_NONE, so their text
    // is not collected.
    if (r->skipped_dfields && !r->dfield) return;  // belongs to a field that was not created
    f->type = E_ATTR;
    f->attr = name;
    f->target = InnermostTarget(r);
    const char* value = FindAttr(attrs, "Value");
    // A non-empty Value is applied now; any character data is applied again at the end tag, so the
    // later value wins.
    if (value && *value) Apply(r, f->target, name, value);
  } else if (Is(name, "KeyTable")) {
    if (depth != 1) return Problem(r, "KeyTable must be a subtag of <Layout>");
    r->key_table = true;
    f->type = E_KEYTABLE;
  } else if (Is(name, "KeyDef")) {
    StartKeyDef(r, f, attrs);
  } else {
    // An unknown tag fails the load, but parsing runs to the end of the current line first.
    Problem(r, Msg("Unknown tag: ", name));
  }
}

void XMLCALL OnText(void* data, const XML_Char* s, int len) {
  Reader* r = static_cast<Reader*>(data);
  if (r->stop || r->stack.empty()) return;
  Frame& f = r->stack.back();
  // Expat may split character data over several calls, so it is appended; text outside attribute
  // elements is ignored.
  if (f.type == E_ATTR) f.data.append(s, static_cast<size_t>(len));
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void XMLCALL OnEnd(void* data, const XML_Char*) {
  Reader* r = static_cast<Reader*>(data);
  if (r->stop || r->stack.empty()) return;
  // The frame is moved out before it is popped, so it can be read after pop_back.
  Frame f = std::move(r->stack.back());
  r->stack.pop_back();
  switch (f.type) {
    case E_NONE: case E_LAYOUT: case E_MENUBAR: case E_STATUSBAR:
      break;
    case E_PANEL: {
      std::string message;
      // The message returned by GUIEndPanel is not used.
      GUIEndPanel(r->layout.get(), f.widget, &message);
      r->panel = f.saved_panel;
      break;
    }
    case E_DFIELD:
      GUIEndField(r->layout.get(), f.widget);
      r->dfield = nullptr;
      break;
    case E_DFIELD_SKIPPED:
      r->skipped_dfields--;
      break;
    case E_ITEM:
      r->item = {nullptr, 0, 0};
      break;
    case E_MENU:
      // An empty menu text falls back to the menu's name, then to "Menu".
      if (r->menu->text.empty()) r->menu->text = r->menu->name.empty() ? "Menu" : r->menu->name;
      r->menu = f.saved_menu;
      r->menu_item = f.saved_item;
      break;
    case E_MENUITEM: {
      GUIMenuItem* mi = r->menu_item;
      if (mi->text.empty())
        mi->text = !mi->name.empty() ? mi->name : (mi->submenu ? mi->submenu->text : std::string("MenuItem"));
      r->menu_item = nullptr;
      break;
    }
    case E_TVITEM:
      // Moves back up one level; after the outermost tree item ends this is null.
      r->tv_item = r->tv_item ? r->tv_item->parent : nullptr;
      break;
    case E_ATTR: {
      // Trims spaces, tabs and line ends at both ends, e.g. "  Bold\n" gives "Bold"; white space
      // alone applies nothing.
      size_t b = 0, e = f.data.size();
      while (b < e && IsSpace(f.data[b])) ++b;
      while (e > b && IsSpace(f.data[e - 1])) --e;
      if (e > b) Apply(r, f.target, f.attr.c_str(), f.data.substr(b, e - b).c_str());
      break;
    }
    case E_KEYTABLE:
      r->key_table = false;
      break;
    case E_KEYDEF:
      // The key is finished before r->key is cleared, so a following KeyDef starts fresh.
      GUIEndKey(r->layout.get(), r->key);
      r->key = nullptr;
      break;
  }
}

// Appends the line suffix to the kept message.
void Suffix(Reader* r) {
  // E.g. ", Line: 12, in file: a.xml".
  r->message += ", Line: " + std::to_string(r->message_line) + ", in file: " + r->path;
}

// Never loads an external entity.
int XMLCALL RefuseExternal(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
  // Returning an error makes expat fail the parse at any external entity reference.
  return XML_STATUS_ERROR;
}

// Parses the bytes line by line. 0 when the layout is complete.
int Parse(Reader* r, const char* text, size_t length) {
  r->parser = XML_ParserCreate(nullptr);
  if (!r->parser) {
    g_reason = "Cannot Create XML_Parser";
    return -1;
  }
  XML_SetUserData(r->parser, r);
  XML_SetElementHandler(r->parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(r->parser, OnText);
  XML_SetExternalEntityRefHandler(r->parser, RefuseExternal);
  XML_SetParamEntityParsing(r->parser, XML_PARAM_ENTITY_PARSING_NEVER);
  size_t pos = 0;
  bool failed = false;
  do {
    // Checked before each piece, so a problem raised while parsing the previous piece stops the
    // parse there.
    if (r->problem) {
      Suffix(r);
      failed = true;
      break;
    }
    size_t end = pos;
    while (end < length && end - pos < kGUILayoutLineMax && text[end] != '\n') ++end;
    // The newline is included only if there is room for it; otherwise it starts the next piece.
    if (end < length && text[end] == '\n' && end - pos < kGUILayoutLineMax) ++end;
    // The last piece carries the final flag; empty text makes one empty final call.
    bool last = end >= length;
    // When stop is set, the error comes from XML_StopParser, and the depth message already kept is
    // reported instead.
    if (XML_Parse(r->parser, text + pos, static_cast<int>(end - pos), last ? 1 : 0) == XML_STATUS_ERROR &&
        !r->stop) {
      r->message = "ParseError at line: " + std::to_string(XML_GetCurrentLineNumber(r->parser)) +
                   ", in file: " + r->path + "\n\tXMLError: " + XML_ErrorString(XML_GetErrorCode(r->parser)) +
                   "\n";
      r->problem = true;
      failed = true;
      break;
    }
    pos = end;
    if (last) {
      // A problem raised in the final piece is not caught by the check at the top of the loop.
      if (r->problem) {
        Suffix(r);
        failed = true;
      }
      break;
    }
  } while (true);
  // The parser is freed on every path once it has been created.
  XML_ParserFree(r->parser);
  r->parser = nullptr;
  if (failed) {
    g_reason = r->message;
    return -1;
  }
  if (!r->layout_seen) {
    g_reason = Msg("No <Layout> tag in ", r->path);
    return -1;
  }
  // A layout with no main panel is refused even when it parsed cleanly.
  if (!r->layout->root->child) {
    g_reason = "No Panels Defined";
    return -1;
  }
  return 0;
}

}  // namespace

void GUISetLayoutDir(const char* dir) { g_layout_dir = dir && *dir ? dir : "."; }

const char* GUILayoutDir() { return g_layout_dir.c_str(); }

void GUISetCommonLayoutDir(const char* dir) { g_common_dir = dir ? dir : ""; }

// An empty setting uses HOME_TQ, or "/tq" without one, followed by "/xml/common/".
std::string GUICommonLayoutDir() {
  std::string dir = g_common_dir;
  if (dir.empty()) {
    const char* home = RVGetEnv("HOME_TQ");
    dir = std::string(home && *home ? home : "/tq") + "/xml/common/";
  }
  // dir is never empty here, so back() is valid; a missing trailing slash is added.
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string GUILayoutPath(const char* name) {
  std::string n = name ? name : "";
  // A name starting with "/" or "\" is used as it is.
  if (!n.empty() && (n[0] == '/' || n[0] == '\\')) return n;
  // More than two characters with ":" second, e.g. "C:\a.xml", is used as it is; "C:" alone is
  // not.
  if (n.size() > 2 && n[1] == ':') return n;
  return g_layout_dir + "/" + n;
}

GUILayout* GUILoadLayoutText(const char* text, size_t length, const char* path) {
  Reader r;
  r.path = path ? path : "";
  r.layout = GUINewLayout();
  // Null text is parsed as empty, which fails with "No <Layout> tag".
  if (Parse(&r, text ? text : "", text ? length : 0) != 0) return nullptr;
  // The layout is only finished after a successful parse; on failure it is destroyed with the
  // Reader.
  GUIFinishLayout(r.layout.get());
  // Ownership passes to the caller.
  return r.layout.release();
}

GUILayout* GUILoadLayout(const char* name) {
  std::string path = GUILayoutPath(name);
  std::string bytes;
  PlatFileInfo info;
  // Stat failures, directories and read failures all give the same reason.
  if (PlatFileStat(path.c_str(), &info) != 0 || info.is_dir || PlatReadFile(path.c_str(), &bytes) != 0) {
    g_reason = Msg("Cannot open file: ", path);
    return nullptr;
  }
  return GUILoadLayoutText(bytes.data(), bytes.size(), path.c_str());
}

const char* GUILayoutReason() { return g_reason.c_str(); }
