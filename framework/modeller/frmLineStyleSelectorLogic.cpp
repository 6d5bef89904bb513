// The line style dialog's choices (see frmLineStyleSelectorLogic.h).
#include "framework/modeller/frmLineStyleSelectorLogic.h"

namespace kvlinestyle {

const std::vector<std::u16string>& LineStyleItems() {
  // The position is the meaning: item n here is case n in LineStyleOfItem and row n of the
  // dialog's picture, so a style added or moved must change in all three.
  static const std::vector<std::u16string> items = {u"Dash", u"Dash Dot", u"Dash Dot Dot", u"Dot", u"Solid"};
  return items;
}

TLineStyle LineStyleOfItem(int32_t aItemIndex) {
  switch (aItemIndex) {
    case 0:
      return TLineStyle::Dash;
    case 1:
      return TLineStyle::DashDot;
    case 2:
      return TLineStyle::DashDotDot;
    case 3:
      return TLineStyle::Dot;
    default:
      return TLineStyle::Solid;
  }
}

}  // namespace kvlinestyle
