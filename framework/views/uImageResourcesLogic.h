// What each picture of the shared image lists shows: one table that maps a
// list and a position to the name of an icon of the desktop's icon theme
// (the freely licensed Breeze theme, looked up by name through the GUI's
// theme lookup; no icon file is copied into the sources). A position is
// named after what the captions and commands that use it mean; a position
// no command names, or one with no fitting icon, has no entry and shows a
// plain neutral square.
//
// A tool button shows the picture after its own one when it is disabled,
// so the positions right after the buttons' pictures hold the same icon in
// its disabled form (Drawn == TPictureForm::Disabled).
//
// The lists:
//   Toolbar     367 pictures of 16 x 16: menus, toolbars, tabs
//   Framework   187 pictures of 16 x 16: business objects, resources and
//               the menus and buttons of business-object windows
//   Collection   38 pictures of 64 x 64: the large pictures of dialogs
//   Tree         16 pictures of 16 x 16: the utility's database tree and
//               the buttons beside its session picker
//
// No Qt here; threading: none (constant data).
#pragma once

#include <cstdint>
#include <span>
#include <string>

enum class TImageListKind { Toolbar, Framework, Collection, Tree };

enum class TPictureForm { Normal, Disabled };

struct TImagePicture {
  TImageListKind List;
  int32_t Index;
  const char16_t* IconName;
  TPictureForm Drawn;
};

// The icon theme the pictures come from and the folder it is installed in.
inline constexpr const char16_t* kImageIconTheme = u"breeze";
inline constexpr const char16_t* kImageIconThemeFolder = u"/usr/share/icons";

// The number of pictures of a list.
int32_t ImageListCount(TImageListKind aList);
// The picture side of a list, in pixels (its pictures are square).
int32_t ImageListSize(TImageListKind aList);

// Every entry of the table, by list and then by position.
std::span<const TImagePicture> ImagePictureTable();

// The entry of a position; nullptr when the position has none (a neutral
// square) or lies outside the list.
const TImagePicture* ImagePictureOf(TImageListKind aList, int32_t aIndex);
// The icon name of a position, empty when it has none.
std::u16string ImageIconName(TImageListKind aList, int32_t aIndex);
