// The line style dialog's choices without a window: its five items and the
// pen style each gives, solid when none is chosen. No Qt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvlinestyle {

enum class TLineStyle : int32_t { Dash, DashDot, DashDotDot, Dot, Solid };

// "Dash", "Dash Dot", "Dash Dot Dot", "Dot", "Solid".
const std::vector<std::u16string>& LineStyleItems();
// The style of item aItemIndex; any index outside the items (-1: none
// chosen) gives Solid.
TLineStyle LineStyleOfItem(int32_t aItemIndex);

}  // namespace kvlinestyle
