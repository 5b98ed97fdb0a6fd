// List views as live controls: their columns (titles and the widths the
// geometry gave the LVCol children) and the sorting of their rows by a
// column: at start by the column with InitialSort, and by a click on the
// title of a column with AllowSort.
#pragma once

#include "gui/layout.h"

// The i-th cell of a tab-separated row ("" when the row has fewer cells).
std::string GUIListViewCell(const std::string& row, int column);

// Sorts a list view's rows by a column, stably: by number for a column of
// data type Integer or Decimal (a cell that is no number before every
// number), else by text, byte by byte or, with IgnoreCase, without ASCII
// case. Remembers the column and direction. Nothing for a column the list
// view does not have.
void GUISortListView(GUIWidget* list_view, int column, int descending);

// Sorts the rows as the first column with InitialSort asks (descending
// when its value begins with D or d), before the control is made.
void GUIListViewInitialSort(GUIWidget* list_view);

// Gives a list view's control its columns (titles, widths, sort mark).
void GUIListViewShowColumns(GUIWidget* list_view);

// A click on a column's title: a column with AllowSort sorts the rows,
// ascending, or the other way when they are sorted by it already; the
// control shows them again with the selected row still selected, and when
// that row's index changed the selection callback fires with the new one.
// Other columns: nothing.
void GUIListViewColumnClicked(GUILayout* layout, GUIWidget* list_view, int column);
