// Tabs in rows (see zqbtabrowslogic.h).
#include "platform/gui/zqbtabrowslogic.h"

#include <algorithm>

TTabRows LayTabRows(const std::vector<int32_t>& Widths, int32_t RowWidth, int32_t Current) {
  TTabRows rows;
  rows.Places.resize(Widths.size());
  RowWidth = std::max(RowWidth, 1);
  int32_t row = -1;
  int32_t x = 0;
  for (size_t i = 0; i < Widths.size(); ++i) {
    if (Widths[i] < 0) continue;
    if (row < 0 || (x > 0 && x + Widths[i] > RowWidth)) {
      ++row;
      x = 0;
    }
    rows.Places[i] = {row, x, Widths[i]};
    x += Widths[i];
  }
  rows.RowCount = row + 1;
  // The current tab's row goes last; the rows after it come first.
  if (Current >= 0 && size_t(Current) < Widths.size() && rows.Places[size_t(Current)].Row >= 0) {
    const int32_t shift = rows.RowCount - 1 - rows.Places[size_t(Current)].Row;
    for (TTabPlace& p : rows.Places)
      if (p.Row >= 0) p.Row = (p.Row + shift) % rows.RowCount;
  }
  return rows;
}
