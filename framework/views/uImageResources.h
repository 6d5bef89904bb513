// The shared image lists: one hidden holder, TImageResourcesForm, reached
// through ImageResources, with the toolbar and menu pictures (367 of
// 16 x 16), the framework icons (187 of 16 x 16) and the large dialog
// pictures (38 of 64 x 64). The pictures are icons of the desktop's icon
// theme, each position named after what its captions and commands mean
// (the table of uImageResourcesLogic.h); a position without a fitting icon,
// and every position when the theme is not installed, is a plain neutral
// square. The numbers the framework quotes are positions in these lists. Single pictures are handed out as bitmaps (QImage) or JPEG
// images, made on the first request and kept in a cache for the life of the
// holder under a key of a prefix and the picture's number in decimal:
//
//   "FB" / "FJ"   bitmap / JPEG of a FrameworkImageList picture
//   "TB" / "TJ"   bitmap / JPEG of a ToolbarImages picture
//   "IB" / "IJ"   bitmap / JPEG of an ImageCollection picture
//
// A later request for a key returns the same object; callers copy what they
// get and never free it. A number outside a list gives a blank bitmap of
// the list's size, except for ImageCollectionBMP, which gives nullptr and a
// trace line for a number at or beyond the collection's count.
//
// InstallImageResources registers the holder with the controls
// (framework/controls/uContentViews.h), so menus and toolbars draw from it,
// and gives its toolbar list to the layouts' buttons and menus.
//
// Threading: main thread only.
#pragma once

#include <QImage>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "framework/views/uImageResourcesLogic.h"
#include "platform/core/zqbclasses.h"
#include "platform/core/zqbgraphics.h"

class TImageList;

class TImageResourcesForm : public TComponent {
  ZQB_CLASS(TImageResourcesForm, TComponent)
 public:
  static constexpr int32_t kToolbarImageCount = 367;
  static constexpr int32_t kFrameworkImageCount = 187;
  static constexpr int32_t kImageCollectionCount = 38;

  explicit TImageResourcesForm(TComponent* aOwner);
  // The lists drawn from the icon theme aIconTheme (one that is not
  // installed gives neutral squares only).
  TImageResourcesForm(TComponent* aOwner, const std::u16string& aIconTheme);
  ~TImageResourcesForm() override;

  TImageList* ToolbarImages;
  TImageList* FrameworkImageList;
  TImageList* ImageCollection;

  const QImage* FrameworkImageBMP(int32_t aImageID);
  const TJPEGImage* FrameworkImageJPG(int32_t aImageID);
  const QImage* ToolbarImagesBMP(int32_t aImageID);
  const TJPEGImage* ToolbarImagesJPG(int32_t aImageID);
  const QImage* ImageCollectionBMP(int32_t aImageID);
  const TJPEGImage* ImageCollectionJPG(int32_t aImageID);

  // The cache's keys, in key order.
  std::u16string CacheKeys() const;

 private:
  const QImage* Bitmap(const std::u16string& aPrefix, TImageList* aList, int32_t aImageID);
  const TJPEGImage* JPEG(const std::u16string& aPrefix, const QImage* aBitmap, int32_t aImageID);
  std::map<std::u16string, std::unique_ptr<QImage>> FBitmaps;
  std::map<std::u16string, std::unique_ptr<TJPEGImage>> FJPEGs;
};

// Fills aList with the pictures of aKind from the icon theme aIconTheme:
// positions 0 to the kind's count - 1 after what aList already holds.
void FillImageList(TImageList* aList, TImageListKind aKind, const std::u16string& aIconTheme = kImageIconTheme);

// The process-wide holder, made on first use and owned by the application.
TImageResourcesForm* ImageResources();
// Registers the holder with the controls; idempotent.
void InstallImageResources();
