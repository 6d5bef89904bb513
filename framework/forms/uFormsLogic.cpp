// The rules of the dialog base and the notice (see uFormsLogic.h).
#include "framework/forms/uFormsLogic.h"

#include <algorithm>

// Computes the sizes, screen position, waiting time and label text that the dialog base and notice
// use, as plain functions without shared state.
int32_t NoticeWidth(int32_t BaseWidth, int32_t BoldHintWidth, int32_t BorderWidth) {
  return std::max(BaseWidth + kNoticeExtraWidth, BoldHintWidth + 2 * (BorderWidth + kNoticeHintMargin));
}

TkvWindowPlace FitInArea(TkvWindowPlace aWindow, const TkvWindowPlace& aArea) {
  if (aArea.Width <= 0 || aArea.Height <= 0) return aWindow;
  // Cutting the size first keeps each clamp's lower bound at or below its upper one, as std::clamp
  // requires.
  aWindow.Width = std::min(aWindow.Width, aArea.Width);
  aWindow.Height = std::min(aWindow.Height, aArea.Height);
  aWindow.Left = std::clamp(aWindow.Left, aArea.Left, aArea.Left + aArea.Width - aWindow.Width);
  aWindow.Top = std::clamp(aWindow.Top, aArea.Top, aArea.Top + aArea.Height - aWindow.Height);
  return aWindow;
}

TkvNoticeSize NoticeSize(size_t TextLength, int32_t Duration) {
  // A text of 95 characters gives 3 lines, a height of 123 and a wait of 2300 ms.
  const int32_t lines = std::max<int32_t>(1, int32_t(std::min<size_t>(TextLength / 30, 100000)));
  int32_t wait = Duration != 0 ? Duration : lines * 500 + 800;
  wait = std::clamp(wait, 0, kNoticeMaxWait);
  return {lines, lines * 11 + 90, wait};
}

std::u16string LabelLineBreaks(const std::u16string& aText) {
  std::u16string out;
  out.reserve(aText.size());
  for (size_t i = 0; i < aText.size(); ++i) {
    const char16_t c = aText[i];
    if (c != u'\r' && c != u'\n') {
      out += c;
      continue;
    }
    // Skips the LF of a CR LF pair, so the pair yields one break.
    if (c == u'\r' && i + 1 < aText.size() && aText[i + 1] == u'\n') ++i;
    while (!out.empty() && out.back() == u' ') out.pop_back();
    out += u'\n';
  }
  return out;
}
