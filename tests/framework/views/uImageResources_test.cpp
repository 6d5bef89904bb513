// The shared image lists: the three lists and their sizes, pictures of the
// icon theme where the table names an icon and plain neutral squares where
// it names none (and everywhere when the theme is missing), the disabled
// twins, one cached picture per key (a repeated request returns the same
// object, each a drawn picture), the JPEG images made from the bitmaps, the
// collection's bound, blank pictures for numbers outside a list, the
// utility's tree list, and the controls and layouts drawing from the lists
// once the holder is registered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/controls/uContentViews.h"
#include "framework/controls/uToolbars.h"
#include "framework/layouts/uLayoutControllers.h"
#include "framework/views/uImageResources.h"
#include "framework/views/uImageResourcesLogic.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbguiservices.h"

namespace {

// A neutral square: the light grey face in its darker frame, nothing drawn
// on the face (no number).
bool IsNeutralSquare(const QImage& aImage) {
  const QColor face(212, 212, 212), frame(154, 154, 154);
  const int w = aImage.width(), h = aImage.height();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      if (aImage.pixelColor(x, y) != (edge ? frame : face)) return false;
    }
  return true;
}

// A picture of the icon theme: clear pixels around a drawn figure of thin
// lines, enough of it to see (a 16 x 16 icon has a dozen pixels or more).
bool IsThemePicture(const QImage& aImage) {
  int clear = 0, drawn = 0;
  for (int y = 0; y < aImage.height(); ++y)
    for (int x = 0; x < aImage.width(); ++x) {
      const int alpha = aImage.pixelColor(x, y).alpha();
      if (alpha == 0) ++clear;
      if (alpha >= 96) ++drawn;
    }
  const int area = aImage.width() * aImage.height();
  return clear > area / 8 && drawn >= area / 24;
}

TEST(ImageResources, ListsHoldThemePicturesAndNeutralSquares) {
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
  // "Exit", "Refresh", "&Close" and the "[ + ]" tab: icons of the theme,
  // each its own.
  const QImage exit = *holder.ToolbarImagesBMP(10), refresh = *holder.ToolbarImagesBMP(48);
  const QImage close = *holder.ToolbarImagesBMP(0), editor = *holder.ToolbarImagesBMP(318);
  for (const QImage* i : {&exit, &refresh, &close, &editor}) {
    EXPECT_EQ(i->size(), QSize(16, 16));
    EXPECT_TRUE(IsThemePicture(*i));
    EXPECT_FALSE(IsNeutralSquare(*i));
  }
  EXPECT_NE(exit, refresh);
  EXPECT_NE(close, editor);
  // The rapid-entry grid's "&Close" of the framework list, the find
  // dialog's large picture.
  EXPECT_TRUE(IsThemePicture(*holder.FrameworkImageBMP(148)));
  const QImage* find = holder.ImageCollectionBMP(5);
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(find->size(), QSize(64, 64));
  EXPECT_TRUE(IsThemePicture(*find));
  // Positions no command names: neutral squares without a number, all alike.
  for (int32_t n : {14, 15, 100, 366}) EXPECT_TRUE(IsNeutralSquare(*holder.ToolbarImagesBMP(n))) << n;
  EXPECT_TRUE(IsNeutralSquare(*holder.FrameworkImageBMP(0)));
  EXPECT_EQ(*holder.ToolbarImagesBMP(14), *holder.ToolbarImagesBMP(366));
  const QImage* large = holder.ImageCollectionBMP(3);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(large->size(), QSize(64, 64));
  EXPECT_TRUE(IsNeutralSquare(*large));
}

TEST(ImageResources, EveryNamedPositionShowsItsThemeIcon) {
  TImageResourcesForm holder(nullptr);
  for (const TImagePicture& p : ImagePictureTable()) {
    EXPECT_TRUE(TImageList::HasThemeIcon(p.IconName)) << "no theme icon " << ZQBToUtf8(p.IconName);
    const QImage* image = p.List == TImageListKind::Toolbar     ? holder.ToolbarImagesBMP(p.Index)
                          : p.List == TImageListKind::Framework ? holder.FrameworkImageBMP(p.Index)
                          : p.List == TImageListKind::Collection ? holder.ImageCollectionBMP(p.Index)
                                                                 : nullptr;
    if (p.List == TImageListKind::Tree) continue;  // the utility's own list, below
    ASSERT_NE(image, nullptr) << p.Index;
    EXPECT_FALSE(image->isNull()) << p.Index;
    EXPECT_FALSE(IsNeutralSquare(*image)) << ZQBToUtf8(p.IconName) << " at " << p.Index;
    EXPECT_TRUE(IsThemePicture(*image)) << ZQBToUtf8(p.IconName) << " at " << p.Index;
  }
}

TEST(ImageResources, ADisabledTwinIsTheSameIconGreyed) {
  TImageResourcesForm holder(nullptr);
  // "E&xit" is 10 and, disabled, 11; "Re&fresh" 48 and 49.
  for (int32_t n : {10, 48}) {
    const QImage normal = *holder.ToolbarImagesBMP(n), disabled = *holder.ToolbarImagesBMP(n + 1);
    EXPECT_NE(normal, disabled) << n;
    // The same figure (the same clear pixels), drawn without its colours.
    int sameShape = 0, shape = 0, coloured = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const QColor a = normal.pixelColor(x, y), b = disabled.pixelColor(x, y);
        if (a.alpha() > 0) ++shape;
        if (a.alpha() > 0 && b.alpha() > 0) ++sameShape;
        if (b.alpha() > 200 && b.hsvSaturation() > 60) ++coloured;
      }
    EXPECT_GT(shape, 20) << n;
    EXPECT_GE(sameShape, shape * 9 / 10) << n;
    EXPECT_EQ(coloured, 0) << n;
  }
}

TEST(ImageResources, WithoutTheThemeEveryPictureIsANeutralSquare) {
  {
    TImageResourcesForm holder(nullptr, u"no-such-icon-theme");
    for (int32_t n : {0, 10, 11, 48, 318, 14}) EXPECT_TRUE(IsNeutralSquare(*holder.ToolbarImagesBMP(n))) << n;
    EXPECT_TRUE(IsNeutralSquare(*holder.FrameworkImageBMP(148)));
    const QImage* large = holder.ImageCollectionBMP(5);
    ASSERT_NE(large, nullptr);
    EXPECT_TRUE(IsNeutralSquare(*large));
    TImageList tree(nullptr);
    FillImageList(&tree, TImageListKind::Tree, u"no-such-icon-theme");
    ASSERT_EQ(tree.Count(), 16);
    EXPECT_TRUE(IsNeutralSquare(tree.Icons(13).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32)));
  }
  // The theme comes back with the next holder.
  TImageResourcesForm holder(nullptr);
  EXPECT_TRUE(IsThemePicture(*holder.ToolbarImagesBMP(10)));
}

TEST(ImageResources, TheTreeListOfTheUtility) {
  TImageList tree(nullptr);
  FillImageList(&tree, TImageListKind::Tree);
  ASSERT_EQ(tree.Count(), 16);
  auto picture = [&tree](int32_t n) { return tree.Icons(n).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32); };
  // "Connect", the settings button, tables, views and databases.
  for (int32_t n : {13, 12, 4, 6, 1, 14}) {
    EXPECT_FALSE(tree.Icons(n).isNull()) << n;
    EXPECT_TRUE(IsThemePicture(picture(n))) << n;
  }
  EXPECT_NE(picture(4), picture(6));
  EXPECT_TRUE(IsNeutralSquare(picture(0)));
  EXPECT_TRUE(tree.Icons(16).isNull());
}

TEST(ImageResources, ARepeatedRequestReturnsTheSamePicture) {
  TImageResourcesForm holder(nullptr);
  const QImage* bmp = holder.ToolbarImagesBMP(48);
  ASSERT_NE(bmp, nullptr);
  EXPECT_TRUE(IsThemePicture(*bmp));
  EXPECT_EQ(holder.ToolbarImagesBMP(48), bmp);
  const TJPEGImage* jpg = holder.ToolbarImagesJPG(48);
  ASSERT_NE(jpg, nullptr);
  ASSERT_FALSE(jpg->Empty());
  EXPECT_EQ(holder.ToolbarImagesJPG(48), jpg);
  EXPECT_EQ(jpg->Data()[0], 0xFF);  // a JPEG start-of-image marker
  EXPECT_EQ(jpg->Data()[1], 0xD8);
  // The JPEG reads back as the 16 x 16 picture: a dark figure on a light
  // ground (JPEG has no transparency; the clear pixels come out white).
  const QImage back = ImageFromJPEG(*jpg);
  ASSERT_EQ(back.size(), QSize(16, 16));
  int dark = 0, light = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) (back.pixelColor(x, y).lightness() < 128 ? dark : light)++;
  EXPECT_GT(dark, 10);
  EXPECT_GT(light, 64);
  // The framework list's own picture of the same number is another object
  // and another picture ("Treeview" there, "Refresh" here).
  const QImage* framework = holder.FrameworkImageBMP(48);
  ASSERT_NE(framework, nullptr);
  EXPECT_EQ(holder.FrameworkImageBMP(48), framework);
  EXPECT_NE(static_cast<const void*>(framework), static_cast<const void*>(bmp));
  EXPECT_NE(*framework, *bmp);
  EXPECT_TRUE(IsThemePicture(*framework));
  const TJPEGImage* frameworkJpg = holder.FrameworkImageJPG(7);
  ASSERT_NE(frameworkJpg, nullptr);
  EXPECT_FALSE(frameworkJpg->Empty());
  EXPECT_EQ(holder.FrameworkImageJPG(7), frameworkJpg);
  const TJPEGImage* collectionJpg = holder.ImageCollectionJPG(5);
  ASSERT_NE(collectionJpg, nullptr);
  EXPECT_FALSE(collectionJpg->Empty());
  EXPECT_EQ(holder.ImageCollectionJPG(5), collectionJpg);
  EXPECT_EQ(ImageFromJPEG(*collectionJpg).size(), QSize(64, 64));
}

TEST(ImageResources, CacheKeysArePrefixAndNumber) {
  TImageResourcesForm holder(nullptr);
  ASSERT_NE(holder.FrameworkImageJPG(3), nullptr);  // makes FB3 and FJ3
  ASSERT_NE(holder.ToolbarImagesJPG(12), nullptr);  // TB12 and TJ12
  ASSERT_NE(holder.ImageCollectionJPG(5), nullptr);  // IB5 and IJ5
  EXPECT_EQ(holder.CacheKeys(), u"FB3,FJ3,IB5,IJ5,TB12,TJ12");
  // The collection's JPEG was made from the bitmap now handed out.
  const QImage* bitmap = holder.ImageCollectionBMP(5);
  EXPECT_EQ(holder.CacheKeys(), u"FB3,FJ3,IB5,IJ5,TB12,TJ12");
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->size(), QSize(64, 64));
  EXPECT_TRUE(IsThemePicture(*bitmap));
}

TEST(ImageResources, TheCollectionEndsAt37) {
  TImageResourcesForm holder(nullptr);
  ClearTraceLines();
  EXPECT_EQ(holder.ImageCollectionBMP(38), nullptr);
  const std::vector<std::u16string> lines = TraceLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(u"Attempted to assign ImageID out of range of Image Collection ID: 38"),
            std::u16string::npos);
  const QImage* last = holder.ImageCollectionBMP(37);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->size(), QSize(64, 64));
  EXPECT_TRUE(IsNeutralSquare(*last));  // no command names it
  EXPECT_EQ(holder.CacheKeys(), u"IB37");
  // Outside a list: a blank picture of the list's size.
  const QImage* none = holder.ToolbarImagesBMP(-1);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->size(), QSize(16, 16));
  EXPECT_EQ(none->pixelColor(8, 8).alpha(), 0);
  const QImage* beyond = holder.FrameworkImageBMP(500);
  ASSERT_NE(beyond, nullptr);
  EXPECT_EQ(beyond->size(), QSize(16, 16));
  EXPECT_EQ(beyond->pixelColor(8, 8).alpha(), 0);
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
  // The layouts' buttons and menus draw from the toolbar list.
  EXPECT_EQ(LayoutButtonImages(), ImageResources()->ToolbarImages);
}

}  // namespace
