// The rules of the dialog base and the notice (see uFormsLogic.h).
#include "framework/forms/uFormsLogic.h"

#include <algorithm>

int32_t NoticeWidth(int32_t BaseWidth, int32_t BoldHintWidth, int32_t BorderWidth) {
  return std::max(BaseWidth + kNoticeExtraWidth, BoldHintWidth + 2 * (BorderWidth + kNoticeHintMargin));
}

TkvNoticeSize NoticeSize(size_t TextLength, int32_t Duration) {
  const int32_t lines = std::max<int32_t>(1, int32_t(std::min<size_t>(TextLength / 30, 100000)));
  int32_t wait = Duration != 0 ? Duration : lines * 500 + 800;
  wait = std::clamp(wait, 0, kNoticeMaxWait);
  return {lines, lines * 11 + 90, wait};
}
