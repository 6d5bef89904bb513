// The rules of the dialog base and the self-closing notice that need no
// window: the notice's lines, height and wait for a text, the fixed
// settings of the dialog base, and the line breaks of a label's text.
//
// Threading: re-entrant.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/zqbgraphics.h"

// A window's outer rectangle (frame included) and the screen's available
// area, in screen pixels.
struct TkvWindowPlace {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TkvWindowPlace&) const = default;
};

// The window's rectangle moved (and, wider or taller than the area, cut to
// it) so that it lies inside the area: a window inside stays as it is, one
// past the right or bottom edge moves left or up, one past the left or top
// edge moves right or down.
TkvWindowPlace FitInArea(TkvWindowPlace aWindow, const TkvWindowPlace& aArea);

// The dialog base's look.
constexpr TColor kDialogFormColor = 0xE7E0D3;  // red 211, green 224, blue 231
constexpr int32_t kDialogBorderWidth = 4;
constexpr int32_t kDialogClientWidth = 420;
constexpr int32_t kDialogClientHeight = 335;
constexpr int32_t kDialogMinSize = 30;

// The notice's look: passing (translucent) and held (opaque).
constexpr int32_t kNoticeExtraWidth = 20;
constexpr int32_t kNoticeBottomHeight = 19;
constexpr int32_t kNoticeHintMargin = 6;  // each side of the bottom hint line
constexpr int32_t kNoticePassingAlpha = 220;
constexpr TColor kNoticePassingColor = clSkyBlue;  // red 166, green 202, blue 240
constexpr TColor kNoticeHeldColor = 0xFFA042;      // red 66, green 160, blue 255
constexpr TColor kNoticeGrey = 0x808080;
constexpr int32_t kNoticeMaxWait = 4000;
inline constexpr char16_t kNoticeHint[] = u"  Click with mouse to keep message visible, [ESC] or click again to close ... ";

struct TkvNoticeSize {
  int32_t Lines;
  int32_t Height;  // pixels
  int32_t Wait;    // milliseconds
};

// Lines: the text's length divided by 30, at least 1; height lines x 11 +
// 90; wait Duration, or lines x 500 + 800 when Duration is 0, never above
// 4,000 ms and never below 0 (a negative duration waits nothing).
TkvNoticeSize NoticeSize(size_t TextLength, int32_t Duration);

// The text a label shows for a caption written with the class library's
// line breaks: each CR LF, CR or LF becomes one line feed, and the blanks
// just before a break go (a hint's " \r" is a break, not a blank).
std::u16string LabelLineBreaks(const std::u16string& aText);

// The notice's width: the dialog base's width plus 20, or wider when the
// bottom hint line, measured bold as a held notice shows it, needs more
// room between the borders and its margins.
int32_t NoticeWidth(int32_t BaseWidth, int32_t BoldHintWidth, int32_t BorderWidth);
