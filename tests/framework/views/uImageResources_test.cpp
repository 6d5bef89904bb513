// The shared image lists: the three lists and their sizes, one cached
// picture per key (a repeated request returns the same object), the JPEG
// images made from the bitmaps, the collection's bound, blank pictures for
// numbers outside a list, and the controls drawing from the lists once the
// holder is registered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/controls/uContentViews.h"
#include "framework/controls/uToolbars.h"
#include "framework/views/uImageResources.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbguiservices.h"

namespace {

TEST(ImageResources, ListsHoldNumberedPictures) {
  TImageResourcesForm holder(nullptr);
  struct TCase {
    TImageList* List;
    int32_t Count, Size;
  } cases[] = {{holder.ToolbarImages, 367, 16}, {holder.FrameworkImageList, 187, 16}, {holder.ImageCollection, 38, 64}};
  for (const TCase& c : cases) {
    EXPECT_EQ(c.List->Count(), c.Count);
    EXPECT_EQ(c.List->Width(), c.Size);
    EXPECT_EQ(c.List->Height(), c.Size);
  }
  // Placeholders differ by their number.
  EXPECT_NE(*holder.ToolbarImagesBMP(1), *holder.ToolbarImagesBMP(2));
  EXPECT_EQ(holder.ImageCollectionBMP(3)->size(), QSize(64, 64));
}

TEST(ImageResources, ARepeatedRequestReturnsTheSamePicture) {
  TImageResourcesForm holder(nullptr);
  const QImage* bmp = holder.ToolbarImagesBMP(48);
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(holder.ToolbarImagesBMP(48), bmp);
  const TJPEGImage* jpg = holder.ToolbarImagesJPG(48);
  ASSERT_NE(jpg, nullptr);
  EXPECT_FALSE(jpg->Empty());
  EXPECT_EQ(holder.ToolbarImagesJPG(48), jpg);
  EXPECT_EQ(jpg->Data()[0], 0xFF);  // a JPEG start-of-image marker
  EXPECT_EQ(jpg->Data()[1], 0xD8);
  EXPECT_EQ(holder.FrameworkImageBMP(48), holder.FrameworkImageBMP(48));
  EXPECT_NE(static_cast<const void*>(holder.FrameworkImageBMP(48)), static_cast<const void*>(bmp));
  EXPECT_EQ(holder.FrameworkImageJPG(7), holder.FrameworkImageJPG(7));
  EXPECT_EQ(holder.ImageCollectionJPG(5), holder.ImageCollectionJPG(5));
}

TEST(ImageResources, CacheKeysArePrefixAndNumber) {
  TImageResourcesForm holder(nullptr);
  holder.FrameworkImageJPG(3);  // makes FB3 and FJ3
  holder.ToolbarImagesJPG(12);  // TB12 and TJ12
  holder.ImageCollectionJPG(5);  // IB5 and IJ5
  EXPECT_EQ(holder.CacheKeys(), u"FB3,FJ3,IB5,IJ5,TB12,TJ12");
  // The collection's JPEG was made from the bitmap now handed out.
  const QImage* bitmap = holder.ImageCollectionBMP(5);
  EXPECT_EQ(holder.CacheKeys(), u"FB3,FJ3,IB5,IJ5,TB12,TJ12");
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->size(), QSize(64, 64));
}

TEST(ImageResources, TheCollectionEndsAt37) {
  TImageResourcesForm holder(nullptr);
  ClearTraceLines();
  EXPECT_EQ(holder.ImageCollectionBMP(38), nullptr);
  const std::vector<std::u16string> lines = TraceLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(u"Attempted to assign ImageID out of range of Image Collection ID: 38"),
            std::u16string::npos);
  EXPECT_NE(holder.ImageCollectionBMP(37), nullptr);
  EXPECT_EQ(holder.CacheKeys(), u"IB37");
  // Outside a list: a blank picture of the list's size.
  const QImage* none = holder.ToolbarImagesBMP(-1);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->size(), QSize(16, 16));
  EXPECT_EQ(none->pixelColor(8, 8).alpha(), 0);
  EXPECT_EQ(holder.FrameworkImageBMP(500)->pixelColor(8, 8).alpha(), 0);
}

TEST(ImageResources, ControlsDrawFromTheRegisteredLists) {
  SetImageResources(nullptr);
  TkvPopupMenu before(nullptr);
  EXPECT_EQ(before.Images, nullptr);
  InstallImageResources();
  TkvPopupMenu menu(nullptr);
  EXPECT_EQ(menu.Images, ImageResources()->ToolbarImages);
  EXPECT_EQ(SharedFrameworkImages(), ImageResources()->FrameworkImageList);
  EXPECT_EQ(ImageResources(), ImageResources());
  EXPECT_EQ(ImageResources()->Owner(), Application());
}

}  // namespace
