// The window-system surface: everything the GUI toolkit asks of a window
// system, as one const table of functions. Two instances exist: the FLTK one
// (platform/fltk/, linked only by windowed programs) and the headless one,
// whose metrics are a documented function of the font (unit tests and
// --nogui runs, which never open a display). The toolkit calls the slots
// only on its window thread.
//
// This table covers the display, the screen measures, fonts with their
// metrics, text width, the modal message box and the bell; top-level
// windows with their status bars, the controls inside them, the events
// they report and the window thread's loop.
//
// Controls are placed by the toolkit alone: every rectangle a slot is given
// is relative to the parent control's top-left corner (the window's client
// area for a control without a parent), and no container ever moves or
// resizes its children by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A font instance made by one window-system instance; only that instance's
// slots may be given it.
struct PlatFont;

// What a font is asked for with.
struct PlatFontSpec {
  const char* face; // face name ("DejaVu Sans"); null or empty: the system font
  int pixel_height; // character (em) height in pixels, 1 or more
  int weight;       // 400 normal, 700 bold, 300 dim (light)
  int italic;       // 1 italic
  int underline;    // 1 underlined (drawn by the toolkit)
};

// A font's measures, in pixels.
struct PlatFontMetrics {
  int fixed_pitch; // 1 when every printable ASCII character has the same advance
  int avg_width;   // average character width
  int max_width;   // widest printable ASCII character
  int line_height; // ascent + descent (height plus external leading)
  int descent;     // below the base line
};

// A rectangle in screen pixels; right and bottom are exclusive.
struct PlatRect {
  int left;
  int top;
  int right;
  int bottom;
  int width;
  int height;
};

// Most monitors the screen measures describe.
constexpr int kPlatMaxMonitors = 16;

// The screen measures the geometry works with.
struct PlatScreenMeasures {
  int screen_width;       // whole screen
  int screen_height;
  int edge_width;         // 3-D edge of a control
  int edge_height;
  int border_width;       // plain border line
  int border_height;
  int vscroll_width;      // vertical scroll bar width
  int hscroll_height;     // horizontal scroll bar height
  int vscroll_arrow;      // height of a vertical scroll bar's arrow
  int menu_check_height;  // check mark of a menu item or check box
  int base_unit_x;        // dialog base units: average character width of
  int base_unit_y;        //   the system font, and its character height
  int res_x;              // pixels per inch, horizontally
  int res_y;              // and vertically
  PlatRect work_area;     // the screen less panels and task bars
  int monitor_count;      // 1 or more
  PlatRect monitors[kPlatMaxMonitors]; // each monitor's work area
  int touch_ready;        // 1 when touch input is ready
};

// Icons of a message box.
enum PlatBoxIcon {
  PLAT_BOX_ICON_ERROR = 0,   // exclamation
  PLAT_BOX_ICON_INFO = 1,    // information
  PLAT_BOX_ICON_WARNING = 2, // warning
};

// A top-level window and a control inside one, made by one instance; the
// toolkit gives back its own record pointer with every event.
struct PlatWindow;
struct PlatControl;

// What a control is (its class in the instance).
enum PlatControlClass {
  PLAT_CTL_PANEL = 0,       // a plain container (row, column, form, grid, ...)
  PLAT_CTL_TABS = 1,        // tab folder: its children are the pages, their labels the tabs
  PLAT_CTL_OVERLAY = 2,     // container showing one child at a time
  PLAT_CTL_LIST = 3,        // list panel (header and rows inside)
  PLAT_CTL_LISTVIEW = 4,    // multi-column list; items are rows, tab-separated
  PLAT_CTL_TAB_NOTIFY = 5,  // container receiving a tab folder's notifications
  PLAT_CTL_TREE_NOTIFY = 6, // container receiving a tree's notifications
  PLAT_CTL_SCROLL = 7,      // scrolled container
  PLAT_CTL_SPLITTER = 8,    // bar between split-pane children
  PLAT_CTL_SEPARATOR = 9,   // etched line
  PLAT_CTL_EDIT = 10,       // text field
  PLAT_CTL_LABEL = 11,      // static text
  PLAT_CTL_BUTTON = 12,     // push button
  PLAT_CTL_CHECK = 13,      // check box
  PLAT_CTL_RADIO = 14,      // radio group: one button per item, under a title
  PLAT_CTL_CHOICE = 15,     // option menu (a typed value too with PLAT_STYLE_INPUT)
  PLAT_CTL_ROWS = 16,       // list rows (one item a row)
  PLAT_CTL_TREE = 17,       // tree view
  PLAT_CTL_HEADER = 18,     // list header text
};

// Style bits of a control.
enum PlatControlStyle {
  PLAT_STYLE_PASSWORD = 1,   // edit: shows no typed character
  PLAT_STYLE_MULTILINE = 2,  // edit: several lines
  PLAT_STYLE_READONLY = 4,   // edit, check, radio, choice: refuses input (DisplayOnly)
  PLAT_STYLE_INPUT = 8,      // choice: a typed value too
  PLAT_STYLE_RIGHT = 16,     // text right-aligned (label, edit)
  PLAT_STYLE_CENTER = 32,    // text centred (label)
  PLAT_STYLE_VSCROLL = 64,   // edit, scroll: vertical scroll bar
  PLAT_STYLE_HSCROLL = 128,  // scroll: horizontal scroll bar
  PLAT_STYLE_MULTISEL = 256, // rows, list view: several rows may be selected
  PLAT_STYLE_FRAMED = 512,   // panel: an etched frame
  PLAT_STYLE_RAISED = 1024,  // panel: a raised frame
  PLAT_STYLE_SIMPLE = 2048,  // panel: a plain line frame
  PLAT_STYLE_VERTICAL = 4096, // splitter, separator: vertical
  PLAT_STYLE_CLOSE_ALL = 8192,      // tabs: a close button on every tab
  PLAT_STYLE_CLOSE_CURRENT = 16384, // tabs: a close button on the current tab
};

// What a control is made with.
struct PlatControlSpec {
  PlatControlClass cls; // its class
  int style;            // PlatControlStyle bits
  int x, y;             // parent-relative position
  int width, height;    // size
  const char* text;     // initial text, caption or title (null: none)
  const char* label;    // a tab folder's page: its tab's text (null: none)
  PlatFont* font;       // its font (null: the instance's default)
  PlatFont* title_font; // the font of a panel's or radio group's title (null: font)
  int max_length;       // edit: most characters (0: no limit)
  int title_height;     // radio: height of the title line; panel: of the title
  int row_height;       // radio: distance between buttons
  void* user;           // the toolkit's record, given back with every event
};

// What a top-level window is made with.
struct PlatWindowSpec {
  const char* title;   // caption
  int x, y;            // screen position of the client area's top-left corner
  int width, height;   // client size (status bar included)
  int dialog;          // 1: caption only, not resizable by the user
  PlatWindow* owner;   // the owner window (null: none)
  void* user;          // the toolkit's layout record, given back with every event
};

// How a window is shown.
enum PlatShowMode {
  PLAT_SHOW_HIDDEN = 0,    // made but not mapped
  PLAT_SHOW_MINIMIZED = 1, // mapped iconic
  PLAT_SHOW_NORMAL = 2,    // mapped and raised
};

// What happened (the type of an event).
enum PlatEventType {
  PLAT_EV_ACTIVATE = 1,  // button clicked
  PLAT_EV_CHANGED = 2,   // value changed by the user: text edited, box or radio clicked, typed choice
  PLAT_EV_SELECT = 3,    // choice selection made, tab folder's page, list row or tree item chosen (index)
  PLAT_EV_FOCUS = 4,     // the control took the keyboard focus
  PLAT_EV_KEY = 5,       // a key press in the window, before any control sees it (key, modifiers)
  PLAT_EV_CLOSE = 6,     // the window manager asks the window to close
  PLAT_EV_RESIZE = 7,    // the client area has a new size (width, height)
  PLAT_EV_MODIFIERS = 8, // Ctrl or Shift went down or up (modifiers)
  PLAT_EV_CALL = 9,      // a call posted with post_call runs (internal to the instance)
  PLAT_EV_MENU_OPEN = 10, // a menu of the menu bar is about to open (index: the menu); the
                          // handler gives its items with menu_set_items
  PLAT_EV_MENU_PICK = 11, // a menu item was chosen (index: its command)
  PLAT_EV_SCREEN = 12,    // the screen's configuration changed (sent to every window)
  PLAT_EV_DRAWN = 13,     // the window finished its first complete drawing
  PLAT_EV_CONTEXT = 14,   // the user asks for a context menu on a control (null: the window)
                          // by the right mouse button (x, y) or the keyboard (-1, -1)
  PLAT_EV_TAB_CLOSE = 15, // a tab's close button was clicked (index: the tab)
  PLAT_EV_COLUMN = 16,    // a list view's column header was clicked (index: the column)
  PLAT_EV_SPLIT = 17,     // a splitter is dragged (index: 0 the drag begins, 1 it moves, 2 it
                          // ends; x, y: the distance from where it began)
};

// One column of a list view, as control_set_columns is given them.
struct PlatColumn {
  const char* title; // its header text
  int width;         // in pixels
  int sort;          // the rows are sorted by it: 1 ascending, -1 descending, 0 not
};

// One item of a tree, as control_set_tree is given them: depth first, each
// item after its parent. The label is shown as it is ("/" and repeated
// labels included).
struct PlatTreeItem {
  const char* label; // its text
  int depth;         // 0 at the top level; at most one more than the item before
  int open;          // 1: its children show from the start
};

// Flags of a menu item.
enum PlatMenuFlag {
  PLAT_MI_DISABLED = 1,   // greyed, cannot be chosen
  PLAT_MI_CHECKBOX = 2,   // carries a check mark place
  PLAT_MI_CHECKED = 4,    // the check mark shows
  PLAT_MI_SEPARATOR = 8,  // a line, not an item
  PLAT_MI_SUBMENU = 16,   // opens a submenu: the items that follow, up to PLAT_MI_END
  PLAT_MI_END = 32,       // ends the submenu begun last (text and command unused)
};

// One menu item as the menu shows it.
struct PlatMenuItem {
  const char* text;     // "&" before the mnemonic character
  const char* key_text; // the accelerator's text shown after it (null: none)
  int command;          // reported with PLAT_EV_MENU_PICK
  int flags;            // PlatMenuFlag bits
};

// Modifier bits of a key event.
enum PlatModifier {
  PLAT_MOD_SHIFT = 1,
  PLAT_MOD_CTRL = 2,
  PLAT_MOD_ALT = 4,
};

// Key codes of key events beyond printable characters (which are their
// lower-case character codes).
enum PlatKey {
  PLAT_KEY_TAB = 0x09,
  PLAT_KEY_ENTER = 0x0D,
  PLAT_KEY_ESCAPE = 0x1B,
  PLAT_KEY_BACKSPACE = 0x08,
  PLAT_KEY_DELETE = 0x7F,
  PLAT_KEY_INSERT = 0x100,
  PLAT_KEY_HOME = 0x101,
  PLAT_KEY_END = 0x102,
  PLAT_KEY_PAGE_UP = 0x103,
  PLAT_KEY_PAGE_DOWN = 0x104,
  PLAT_KEY_LEFT = 0x105,
  PLAT_KEY_UP = 0x106,
  PLAT_KEY_RIGHT = 0x107,
  PLAT_KEY_DOWN = 0x108,
  PLAT_KEY_PRINT = 0x109,
  PLAT_KEY_HELP = 0x10A,
  PLAT_KEY_F1 = 0x110, // F1 ... F24 are 0x110 ... 0x127
};

// One event, as the instance reports it to the toolkit's handler.
struct PlatEvent {
  PlatEventType type;
  PlatWindow* window;   // the window it happened in
  void* window_user;    // the window's user record
  PlatControl* control; // the control (null for window events)
  void* control_user;   // the control's user record (null for window events)
  int index;            // SELECT: the item or page; CHANGED of a radio group: the button
  int key;              // KEY: a PlatKey or character code
  int modifiers;        // KEY, MODIFIERS: PlatModifier bits held
  int width, height;    // RESIZE: the new client size
  int x, y;             // CONTEXT: the point in the window's coordinates; SPLIT: the distance
};

// The toolkit's event handler: 1 when it handled the event (the instance
// then does nothing more with it: a key goes no further, a close request
// leaves the window open, a tab change is undone), else 0.
typedef int (*PlatEventHandler)(const PlatEvent* event);

// A call handed to the window thread.
typedef void (*PlatCallProc)(void* arg);

// What an edit operation does to a text field (control_edit).
enum PlatEditOp {
  PLAT_EDIT_CUT = 0,        // the selection to the clipboard, then removed
  PLAT_EDIT_COPY = 1,       // the selection to the clipboard
  PLAT_EDIT_PASTE = 2,      // the clipboard's text in place of the selection
  PLAT_EDIT_SELECT_ALL = 3, // the whole text selected
  PLAT_EDIT_UNDO = 4,       // the last change undone
  PLAT_EDIT_DELETE = 5,     // the selection removed, else the character after the cursor
};

// One window-system instance.
struct PlatWindowOps {
  // The instance's name: "fltk" or "headless".
  const char* name;

  // Opens the display (once; later calls return the first result). 0, or -1
  // with the reason in `reason` (at most size - 1 bytes). Never ends the
  // process.
  int (*open_display)(char* reason, size_t size);

  // Closes the display and releases what the instance holds; fonts made
  // before are invalid afterwards.
  void (*close_display)();

  // Reads the screen measures now (they change with the display). 0, or -1
  // when no display is open.
  int (*screen_measures)(PlatScreenMeasures* out);

  // Makes a font; null when the face cannot be had. The result is freed with
  // font_free.
  PlatFont* (*font_create)(const PlatFontSpec* spec);

  // The system fixed font (never null once the display is open); owned by
  // the instance, never freed by callers.
  PlatFont* (*font_system_fixed)();

  // Frees a font made by font_create (null: nothing).
  void (*font_free)(PlatFont* font);

  // The font's measures. 0, or -1 for a null font.
  int (*font_metrics)(PlatFont* font, PlatFontMetrics* out);

  // The width in pixels of `length` bytes of UTF-8 `text` in the font.
  int (*text_width)(PlatFont* font, const char* text, size_t length);

  // Selects the look of controls: 1 a themed scheme, 0 the plain one.
  void (*set_theme)(int themed);

  // Shows a modal box with `caption`, `text`, the icon and an OK button;
  // returns when it is closed. `owner` is the window that owns it (null:
  // none): the box is centred on it and marked as its transient window.
  // -1 when no box can be shown (the caller then writes the text to the
  // console), else 0.
  int (*message_box)(const char* caption, const char* text, PlatBoxIcon icon, PlatWindow* owner);

  // Sounds the default bell.
  void (*bell)();

  // --- Windows, controls and events (on the window thread only, except
  // post_call). ---

  // Installs the handler that every event goes to (null: none).
  void (*set_event_handler)(PlatEventHandler handler);

  // Makes a top-level window (not shown yet). Null when it cannot be made.
  PlatWindow* (*window_create)(const PlatWindowSpec* spec);

  // Destroys a window with its controls and status bar. Safe from inside
  // an event of that window: the instance lets go of it once the event has
  // been handled. Null: nothing.
  void (*window_destroy)(PlatWindow* window);

  // Shows (maps) a window as asked.
  void (*window_show)(PlatWindow* window, PlatShowMode mode);

  // Sets a window's caption.
  void (*window_set_title)(PlatWindow* window, const char* title);

  // Moves and sizes a window: screen position and client size.
  void (*window_set_rect)(PlatWindow* window, int x, int y, int width, int height);

  // The window's client size; 0, or -1 for a null window.
  int (*window_client_size)(PlatWindow* window, int* width, int* height);

  // The minimum and maximum client sizes the window manager may give it.
  void (*window_set_limits)(PlatWindow* window, int min_w, int min_h, int max_w, int max_h);

  // 1 enables a window for input, 0 makes it inert (a modal child is open).
  void (*window_enable)(PlatWindow* window, int enabled);

  // Raises a window and gives it the focus.
  void (*window_raise)(PlatWindow* window);

  // The height of a status bar in this instance (its font's line plus frame).
  int (*status_bar_height)();

  // Gives the window a status bar along the bottom of its client area, of
  // `height` pixels, with parts ending at the right edges `rights` (count
  // parts); called again it moves the parts (after a resize). count 0
  // removes it.
  void (*status_set_parts)(PlatWindow* window, int height, const int* rights, int count);

  // Shows a text in a status-bar part (outside the parts: nothing).
  void (*status_set_text)(PlatWindow* window, int part, const char* text);

  // Makes a control inside `parent` (null: the window's client area).
  // Null when it cannot be made.
  PlatControl* (*control_create)(PlatWindow* window, PlatControl* parent, const PlatControlSpec* spec);

  // Moves and sizes a control inside its parent.
  void (*control_set_rect)(PlatControl* control, int x, int y, int width, int height);

  // Where the control is now, relative to the window's client area
  // (what the window system shows, read back for tests).
  void (*control_window_rect)(PlatControl* control, int* x, int* y, int* width, int* height);

  // Sets the text (edit, label, button caption, header, panel title);
  // an edit keeps at most its maximum length.
  void (*control_set_text)(PlatControl* control, const char* text);

  // Copies the text (edit, label, button; a choice's typed or selected
  // text; a tree's selected item's label, a list view's selected row)
  // into `out` (at most size - 1 bytes, always ended). Its full
  // length in bytes.
  size_t (*control_get_text)(PlatControl* control, char* out, size_t size);

  // Replaces the items (choice entries, radio buttons, rows, list-view
  // rows with tab-separated cells). A tree takes its items from
  // control_set_tree.
  void (*control_set_items)(PlatControl* control, const char* const* items, int count);

  // Selects an item, radio button or page (-1: none; for a choice with
  // input it leaves the typed text as it is only when -1).
  void (*control_set_index)(PlatControl* control, int index);

  // The selected item, radio button or page, -1 none.
  int (*control_get_index)(PlatControl* control);

  // Checks (1) or unchecks (0) a check box.
  void (*control_set_checked)(PlatControl* control, int checked);

  // 1 when a check box is checked.
  int (*control_get_checked)(PlatControl* control);

  // Enables (1) or disables (0) a control for input.
  void (*control_enable)(PlatControl* control, int enabled);

  // Shows (1) or hides (0) a control.
  void (*control_show)(PlatControl* control, int shown);

  // Gives a control the keyboard focus (a radio group: its checked
  // button); `select_all` 1 selects an edit's text.
  void (*control_focus)(PlatControl* control, int select_all);

  // The control that has the focus in the window, or null.
  PlatControl* (*focused_control)(PlatWindow* window);

  // Takes the focus from every control of the window.
  void (*clear_focus)(PlatWindow* window);

  // Waits for events up to `seconds` (negative: until one arrives) and
  // handles them. 0, or -1 when no window is left to wait for.
  int (*wait_events)(double seconds);

  // The height of a menu bar in this instance.
  int (*menu_bar_height)();

  // Gives the window a menu bar along the top of its client area with
  // these menu titles ("&" before a mnemonic); the controls' client area
  // then begins below it.
  void (*menu_bar_set)(PlatWindow* window, const char* const* titles, int count);

  // Sets the items of menu `menu` of the bar (while PLAT_EV_MENU_OPEN is
  // handled).
  void (*menu_set_items)(PlatWindow* window, int menu, const PlatMenuItem* items, int count);

  // Opens menu `menu` of the bar as a click on its title does.
  void (*menu_open)(PlatWindow* window, int menu);

  // Replaces the items of a tree (other classes: nothing). An item whose
  // depth is more than one below the item before is taken one below it.
  void (*control_set_tree)(PlatControl* control, const PlatTreeItem* items, int count);

  // Gives a list view its columns: a header with each title (and the sort
  // mark of the column the rows are sorted by) over the rows, whose
  // tab-separated cells stand in these widths. A click on a title reports
  // COLUMN. Other classes: nothing.
  void (*control_set_columns)(PlatControl* control, const PlatColumn* columns, int count);

  // Hands `proc(arg)` to the window thread, which runs it from
  // wait_events; callable from any thread. 0, or -1 when it cannot be
  // handed over.
  int (*post_call)(PlatCallProc proc, void* arg);

  // 1 when a window of this program (a box included) has the keyboard
  // focus, else 0.
  int (*app_has_focus)();

  // Asks for the user's attention on a window once (the window system's
  // urgency hint); it is taken back when a window of this program gets the
  // keyboard focus. Null: nothing.
  void (*window_flash)(PlatWindow* window);

  // Applies an edit operation (PlatEditOp) to a text field, as its own
  // keys would; a change reports CHANGED as typing does (a paste may
  // arrive later, when the clipboard's owner answers). 0, or -1 when the
  // control is not an edit, is read-only or disabled, or the operation is
  // unknown.
  int (*control_edit)(PlatControl* control, int op);
};

// The headless instance (always available).
const PlatWindowOps* PlatWindowHeadless();

// The FLTK instance; defined by the FLTK library (tq_window_fltk), which
// only windowed programs link.
const PlatWindowOps* PlatWindowFltk();

// Sets the headless screen (tests): width and height in pixels and dots per
// inch; the work area becomes the whole screen. Defaults 1280 x 1024, 96.
void PlatHeadlessSetScreen(int width, int height, int dpi);

// What the headless message box was last given, and how many it was asked
// for (tests read these). The headless box shows nothing: it records the
// box and returns -1, so the caller writes the text to the console.
struct PlatHeadlessBoxRecord {
  int count;
  char caption[128];
  char text[4096];
  PlatBoxIcon icon;
  PlatWindow* owner;   // the owner it was given
  uint64_t thread;     // the thread that asked for it (PlatThreadId)
};
const PlatHeadlessBoxRecord* PlatHeadlessLastBox();

// How many times the headless bell sounded.
int PlatHeadlessBellCount();

// The headless instance keeps every window and control in memory. Tests
// read their state and act as the user would through these.
struct PlatHeadlessControl {
  PlatControlClass cls;
  int style;
  int x, y, width, height; // parent-relative
  std::string text;
  std::vector<std::string> items;
  std::vector<int> depths; // a tree: each item's depth (items are its labels)
  std::vector<int> opened; // a tree: 1 for each item whose children show
  std::vector<std::string> columns; // a list view's column titles,
  std::vector<int> column_widths;    // their widths
  std::vector<int> column_sort;      // and sort marks (1, -1, 0)
  int index;               // selected item, button or page; -1 none
  int checked;
  int enabled;
  int shown;
  int max_length;
  void* user;
};

// The headless state of a control (null for null).
const PlatHeadlessControl* PlatHeadlessControlState(const PlatControl* control);

// What the user does to a control on the headless instance: types text at
// the end of an edit (one CHANGED event per character; characters beyond
// the maximum length are refused), clicks a button, check box or radio
// button (`index`), chooses a choice entry (SELECT then CHANGED), page
// (SELECT, undone when the handler answers 1) or a row of a list, list view
// or tree (SELECT when it changes; -1 none), focuses it (FOCUS), or
// presses a key with modifiers (KEY, given to the focused control's window).
// A disabled or display-only control refuses typing, clicks and choices.
void PlatHeadlessType(PlatControl* control, const char* text);
void PlatHeadlessClick(PlatControl* control, int index);
void PlatHeadlessChoose(PlatControl* control, int index);
void PlatHeadlessFocus(PlatControl* control);
// The headless clipboard (control_edit's cut, copy and paste use it).
const std::string& PlatHeadlessClipboard();
// A context menu asked for on a control (null: on the window itself) at a
// point of the window (CONTEXT).
void PlatHeadlessContext(PlatWindow* window, PlatControl* control, int x, int y);
// A click on the close button of tab `index` (TAB_CLOSE), where the tab
// folder's style gives that tab one.
void PlatHeadlessCloseTab(PlatControl* control, int index);
int PlatHeadlessKey(PlatWindow* window, int key, int modifiers);
// A splitter dragged by dx, dy with the mouse (SPLIT: begins, moves, ends).
void PlatHeadlessDragSplitter(PlatControl* control, int dx, int dy);
// A click on a list view's column header (COLUMN).
void PlatHeadlessColumnClick(PlatControl* control, int column);

// A screen change on the headless instance (after PlatHeadlessSetScreen):
// every window is told.
void PlatHeadlessScreenChanged();

// The window manager's close request and resize on the headless instance.
void PlatHeadlessCloseRequest(PlatWindow* window);
void PlatHeadlessResize(PlatWindow* window, int width, int height);

// Opens a headless menu as the user would (MENU_OPEN), and chooses a
// command of it (MENU_PICK).
void PlatHeadlessOpenMenu(PlatWindow* window, int menu);
void PlatHeadlessPickMenu(PlatWindow* window, int command);

// A menu item as the headless menu holds it.
struct PlatHeadlessMenuItem {
  std::string text;
  std::string key_text;
  int command;
  int flags;
};

// The headless state of a window.
struct PlatHeadlessWindow {
  std::vector<std::string> menus;                            // menu-bar titles
  std::vector<std::vector<PlatHeadlessMenuItem>> menu_items; // each menu's items as last opened
  std::string title;
  int x, y, width, height;
  int shown;       // PlatShowMode last asked, -1 never
  int enabled;
  int min_w, min_h, max_w, max_h;
  std::vector<std::string> status;  // part texts
  std::vector<int> status_rights;   // part right edges
  int flashes;     // window_flash calls
  int urgent;      // 1 while the attention asked for is not taken back
  int raises;      // window_raise calls
};
const PlatHeadlessWindow* PlatHeadlessWindowState(const PlatWindow* window);

// How many headless windows exist.
int PlatHeadlessWindowCount();

// Whether a window of the program has the keyboard focus on the headless
// instance (app_has_focus; 1 at first). Taking it (1) takes back every
// window's urgency.
void PlatHeadlessSetAppFocus(int focused);
