// The arithmetic of tabs laid out in rows, without a window: which row each
// tab goes on and where along it.
//
// Tabs fill a row from the left in page order; a tab that no longer fits
// starts the next row, and a tab wider than the whole row has a row of its
// own. Rows keep their tabs at their natural widths (ragged right). The row
// holding the current tab is shown last, next to the page, and the others
// keep their order around it (the rows turn like a wheel), so the current
// tab always touches its page.
//
// Threading: re-entrant.
#pragma once

#include <cstdint>
#include <vector>

struct TTabPlace {
  int32_t Row = -1;  // the row shown, 0 at the top; -1: a hidden tab
  int32_t Left = 0;  // from the row's left edge
  int32_t Width = 0;
};

struct TTabRows {
  int32_t RowCount = 0;
  std::vector<TTabPlace> Places;  // one per tab, in page order
};

// Widths: each tab's width in page order, a negative width for a hidden
// tab; RowWidth: the room of a row (below 1 counts as 1); Current: the
// current tab (-1 or a hidden tab: the rows keep page order).
TTabRows LayTabRows(const std::vector<int32_t>& Widths, int32_t RowWidth, int32_t Current);
