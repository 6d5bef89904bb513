// The rules of the base layout that need no window: its settings name and
// the names of its parts, where its settings text lives, the look of its
// captions, groups and titles, and the heights its font sizes give.
//
// Threading: re-entrant.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/zqbgraphics.h"

// Item captions and titles, group caption text, group background.
constexpr TColor kLayoutCaptionColor = 0x225173;    // red 115, green 81, blue 34
constexpr TColor kLayoutGroupTextColor = 0x17374F;  // red 79, green 55, blue 23
constexpr TColor kLayoutGroupColor = 0xE0E0E0;
constexpr int32_t kLayoutCaptionFontSize = 7;
constexpr int32_t kLayoutGroupFontSize = 10;
constexpr int32_t kLayoutItemOffset = 4;
constexpr int32_t kLayoutRootOffsetHorz = 3;
constexpr int32_t kLayoutRootOffsetVert = 2;
constexpr int32_t kLayoutTitlePadding = 4;
constexpr int32_t kLayoutLargeFontSize = 12;
// Settings reach the children only below this many root items.
constexpr int32_t kLayoutMaxChildSettingsItems = 1000;

inline constexpr char16_t kLayoutSettingsKey[] = u"LayoutSettings";
inline constexpr char16_t kLayoutLookAndFeelKey[] = u"LookAndFeel";
inline constexpr char16_t kLayoutFrozenNotice[] = u"Unable to save, this layout has been frozen.";
inline constexpr char16_t kLayoutNoDatabaseNotice[] = u"No database, layout saved to \"ini\" file on-disk";
inline constexpr char16_t kLayoutLoadFailedTrace[] = u"Layout load-settings failed in interface for %s uLayoutControllers ln944";
inline constexpr char16_t kLayoutSavedNotice[] = u"Done";
inline constexpr char16_t kLayoutNotSavedMessage[] = u"The layout \"%s\" was not saved: %s";
inline constexpr char16_t kLayoutFontNotice[] =
    u"Sorry but this is not fully operational yet, font resize doesn't necessarily fit field perfectly.";

// A name without blanks, line breaks and punctuation.
std::u16string LayoutCleanName(const std::u16string& aName);
// "DataLayout" + the settings name: the control's name and the section of
// its stored text and look and feel.
std::u16string LayoutSectionName(const std::u16string& aIniName);
// The file of the arrangement while no database is connected.
std::u16string LayoutFileName(const std::u16string& aIniName);
// "Item" + a field or control name.
std::u16string LayoutItemName(const std::u16string& aName);

// A title's height for its font size: fs * 3 - fs div 4.
constexpr int32_t LayoutTitleHeight(int32_t aFontSize) { return aFontSize * 3 - aFontSize / 4; }
// An editor's height for its font size: 2 * fs + 4 (a file list five rows).
constexpr int32_t LayoutEditorHeight(int32_t aFontSize) { return 2 * aFontSize + 4; }

// ---- The parameter layout's INI text

inline constexpr char16_t kParamLayoutDataSection[] = u"Data";
inline constexpr char16_t kParamLayoutNotSavedTrace[] = u"Unable to save layout \"%s\", save-parameters have not been set";
// The short date text of the parameter layout's INI text (dd/mm/yyyy) and
// back (False for a text that is no such date).
std::u16string LayoutShortDate(double aDate);
bool LayoutParseShortDate(const std::u16string& aText, double& aDate);
// A number's shortest text that reads back as the same number ("2.5", "3").
std::u16string LayoutFloatText(double aValue);
// The key of an item: its name without the leading "Item" ("" when it
// does not start with it).
std::u16string LayoutItemKey(const std::u16string& aItemName);
