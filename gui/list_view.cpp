// List views as live controls: columns and sorting.
#include "gui/list_view.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/callbacks.h"
#include "gui/window_system.h"

namespace {

// The LVCol children of a list view, in order.
std::vector<GUIWidget*> Columns(GUIWidget* lv) {
  // Only LVCol children count, in sibling order, so a column's number is its position in this
  // list, not among all children.
  std::vector<GUIWidget*> cols;
  for (GUIWidget* c = lv->child; c; c = c->next)
    if (c->kind == GUI_LVCOL) cols.push_back(c);
  return cols;
}

// A cell's number: 1 with the value when it is one (grouping commas and
// blanks allowed, a trailing minus sign as the numeric pictures write it).
int CellNumber(const std::string& cell, double* out) {
  // Commas and blanks are removed, and a trailing minus negates, e.g. "1,234.5-" gives -1234.5.
  std::string t;
  bool minus = false;
  for (char ch : cell) {
    if (ch == ',' || ch == ' ') continue;
    t += ch;
  }
  if (!t.empty() && t.back() == '-') {
    minus = true;
    t.pop_back();
  }
  if (t.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &end);
  // Rejects text with nothing parsed, trailing characters, or an infinite or NaN value, so such
  // cells compare as text.
  if (end == t.c_str() || *end != '\0' || !std::isfinite(v)) return 0;
  *out = minus ? -v : v;
  return 1;
}

// Compares two texts byte by byte, or without ASCII case.
int CompareText(const std::string& a, const std::string& b, int ignore_case) {
  // Equal prefixes put the shorter text first, e.g. "ab" before "abc".
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (ignore_case) {
      if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Compares two cells of a column: <0, 0 or >0.
int CompareCells(const GUIWidget* col, const std::string& a, const std::string& b) {
  // In numeric columns a cell that is not a number sorts before one that is; two such cells fall
  // through to the text comparison.
  if (col->data_type == GUI_DT_INTEGER || col->data_type == GUI_DT_DECIMAL) {
    double x = 0, y = 0;
    int nx = CellNumber(a, &x), ny = CellNumber(b, &y);
    if (nx != ny) return nx < ny ? -1 : 1;
    if (nx) return x < y ? -1 : (x > y ? 1 : 0);
  }
  return CompareText(a, b, col->ignore_case);
}

// The rows as the control is given them.
void ShowRows(GUIWidget* lv) {
  std::vector<const char*> rows;
  for (const GUIItem& r : lv->rows) rows.push_back(r.text.c_str());
  // The pointers point into the rows' text and hold only until the rows change.
  GUIWindowOps()->control_set_items(lv->control, rows.data(), static_cast<int>(rows.size()));
}

// Sorts the rows (see GUISortListView); for each new place the row's old
// index (empty for a column the list view does not have).
std::vector<size_t> SortRows(GUIWidget* lv, int column, int descending) {
  std::vector<GUIWidget*> cols = Columns(lv);
  // An out-of-range column leaves the rows and sort state untouched.
  if (column < 0 || column >= static_cast<int>(cols.size())) return {};
  const GUIWidget* col = cols[static_cast<size_t>(column)];
  std::vector<std::string> cells;
  for (const GUIItem& r : lv->rows) cells.push_back(GUIListViewCell(r.text, column));
  std::vector<size_t> order(lv->rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // A stable sort keeps rows with equal cells in their old order, in both directions.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    int r = CompareCells(col, cells[a], cells[b]);
    return descending ? r > 0 : r < 0;
  });
  std::vector<GUIItem> sorted;
  for (size_t i : order) sorted.push_back(lv->rows[i]);
  lv->rows = std::move(sorted);
  lv->sort_column = column;
  lv->sort_descending = descending ? 1 : 0;
  // order[i] is the old index of the row now at i.
  return order;
}

}  // namespace

// Cells are separated by tabs, e.g. column 1 of "a\tb\tc" is "b"; a row with too few tabs gives
// "".
std::string GUIListViewCell(const std::string& row, int column) {
  size_t start = 0;
  for (int i = 0; i < column; ++i) {
    size_t tab = row.find('\t', start);
    if (tab == std::string::npos) return "";
    start = tab + 1;
  }
  size_t tab = row.find('\t', start);
  return row.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
}

void GUISortListView(GUIWidget* lv, int column, int descending) { SortRows(lv, column, descending); }

void GUIListViewInitialSort(GUIWidget* lv) {
  std::vector<GUIWidget*> cols = Columns(lv);
  for (size_t i = 0; i < cols.size(); ++i) {
    const std::string& v = cols[i]->initial_sort;
    if (v.empty()) continue;
    // Only the first column with an initial sort is used; a value starting with D or d sorts
    // descending.
    GUISortListView(lv, static_cast<int>(i), v[0] == 'D' || v[0] == 'd');
    return;
  }
}

void GUIListViewShowColumns(GUIWidget* lv) {
  if (!lv->control) return;
  std::vector<GUIWidget*> cols = Columns(lv);
  std::vector<std::string> titles;
  for (GUIWidget* c : cols) titles.push_back(c->text.empty() ? c->name : c->text);
  std::vector<PlatColumn> pc;
  for (size_t i = 0; i < cols.size(); ++i) {
    // The sort mark is 1 for ascending, -1 for descending, and 0 for columns not sorted.
    int sort = static_cast<int>(i) == lv->sort_column ? (lv->sort_descending ? -1 : 1) : 0;
    // A width of 0 or less falls back to the preferred width.
    int width = cols[i]->width > 0 ? cols[i]->width : cols[i]->pref_width;
    pc.push_back(PlatColumn{titles[i].c_str(), width, sort});
  }
  GUIWindowOps()->control_set_columns(lv->control, pc.data(), static_cast<int>(pc.size()));
}

void GUIListViewColumnClicked(GUILayout* l, GUIWidget* lv, int column) {
  std::vector<GUIWidget*> cols = Columns(lv);
  if (!lv->control || column < 0 || column >= static_cast<int>(cols.size())) return;
  if (!cols[static_cast<size_t>(column)]->allow_sort) return;
  // Clicking the sorted column toggles its direction; another column starts ascending.
  int descending = lv->sort_column == column ? !lv->sort_descending : 0;
  const PlatWindowOps* ops = GUIWindowOps();
  // The selected row's index before sorting, used to find where that row moves to.
  int before = ops->control_get_index(lv->control);
  std::vector<size_t> order = SortRows(lv, column, descending);
  int after = -1;  // the selected row's new place
  for (size_t i = 0; i < order.size(); ++i)
    if (static_cast<int>(order[i]) == before) after = static_cast<int>(i);
  ShowRows(lv);
  ops->control_set_index(lv->control, after);
  GUIListViewShowColumns(lv);
  lv->cur_index = after;
  // A selection event fires only if the selected row moved, e.g. from 0 to 3; with nothing
  // selected none fires.
  if (after != before && before >= 0) {
    GUIEvent e = GUINewEvent(l, lv, GUI_REASON_SELECTION);
    e.index = after;
    e.valid = after >= 0 ? 1 : 0;
    GUIFire(6, &e);
  }
}
