// The image store on the fixture database: the versions' sizes as one
// table; a picture from a file and from the clipboard stored in three
// versions, turned and replaced; the logged-on person as the default link;
// names with quotes as typed; an empty clipboard and an unreadable file
// leave the table as it was.
#include "framework/views/uImageDBProcessor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QTemporaryDir>

#include "framework/data/uDB.h"
#include "framework/views/uImageDBProcessorLogic.h"
#include "platform/gui/zqbguiservices.h"
#include "tests/support/ukvframeworkfixture.h"

namespace uImageDBProcessor_test {
namespace {

using namespace kvtest;

TEST(ImageVersions, OnlyTheWidthIsLimitedAndNothingIsEnlarged) {
  struct TCase {
    int32_t W, H;
    // Expected sizes of the three versions. Scaled is a flag of its own and does not mean that the
    // size changed.
    kvimages::TVersionSize Large, Medium, Thumb;
  };
  // The limits are 1800, 600 and 200 pixels of width, and the height follows in proportion: 4000 x
  // 3000 gives 3000 * 1800 / 4000 = 1350. At 1000 x 3000 the large version keeps its size although
  // Scaled is true, because a height of 3000 is not limited.
  const TCase cases[] = {
      {4000, 3000, {true, 1800, 1350}, {true, 600, 450}, {true, 200, 150}},
      {150, 100, {false, 150, 100}, {false, 150, 100}, {true, 150, 100}},
      {1000, 3000, {true, 1000, 3000}, {true, 600, 1800}, {true, 200, 600}},
      {0, 0, {false, 0, 0}, {false, 0, 0}, {true, 0, 0}},
  };
  for (const TCase& c : cases) {
    const auto l = kvimages::LargeVersion(c.W, c.H), m = kvimages::MediumVersion(c.W, c.H),
               t = kvimages::ThumbVersion(c.W, c.H);
    EXPECT_EQ(std::tie(l.Scaled, l.Width, l.Height), std::tie(c.Large.Scaled, c.Large.Width, c.Large.Height)) << c.W;
    EXPECT_EQ(std::tie(m.Scaled, m.Width, m.Height), std::tie(c.Medium.Scaled, c.Medium.Width, c.Medium.Height)) << c.W;
    // The thumbnail is compared by its size alone.
    EXPECT_EQ(std::tie(t.Width, t.Height), std::tie(c.Thumb.Width, c.Thumb.Height)) << c.W;
  }
  // A width limit of 0 falls back to 200, the thumbnail's width.
  EXPECT_EQ(kvimages::ScaledToWidth(400, 300, 0).Width, 200);
}

class ImageStore : public TFrameworkFixture {
 protected:
  // The identity column numbers rows from 1, which is why the tests accept an ID only when it is 1
  // or more.
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Images (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1), "
            u"LinkTable VARCHAR(60), LinkID INTEGER, Preferred BOOLEAN, AuthorID INTEGER, ContributedBy VARCHAR(60), "
            u"Name VARCHAR(60), Description VARCHAR(250), ThumbImage BLOB, MediumImage BLOB, Image BLOB, DateTaken "
            u"DATE, DateEdited TIMESTAMP, PRIMARY KEY (ID))"};
  }
  // The fixture comes up before the processor is made. A failed ASSERT returns from here, so P
  // then stays null.
  void SetUp() override {
    TFrameworkFixture::SetUp();
    ASSERT_TRUE(Dir.isValid());
    P = std::make_unique<TkvImageDBProcessor>(nullptr);
  }
  // Tears down in reverse order, the processor before the fixture. The clipboard belongs to the
  // whole application, so a picture left there would reach the next test.
  void TearDown() override {
    P.reset();
    QApplication::clipboard()->clear();
    TFrameworkFixture::TearDown();
  }
  // The red block covers a quarter of each side, 500 x 375 pixels of a 2000 x 1500 picture. Being
  // in one corner only, it shows which way a picture was turned.
  static QImage Picture(int W, int H) {
    QImage image(W, H, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so the ground has to be painted first.
    image.fill(Qt::white);
    for (int y = 0; y < H / 4; ++y)
      for (int x = 0; x < W / 4; ++x) image.setPixel(x, y, qRgb(200, 0, 0));  // red top left
    return image;
  }
  // The three stored versions of row ID: large, medium, thumbnail.
  std::vector<QImage> Stored(int32_t ID) {
    TkvQuery q(nullptr);
    // The column order here fixes the result's order: 0 large, 1 medium, 2 thumbnail.
    q.RefreshData(Format(u"SELECT Image, MediumImage, ThumbImage FROM Images WHERE ID = %d", {ID}));
    std::vector<QImage> out;
    // A missing row gives an empty vector, which a comparison with three sizes reports as a
    // failure.
    if (!q.Active() || q.IsEmpty()) return out;
    for (int i = 0; i < 3; ++i) {
      std::unique_ptr<TStream> blob(q.CreateBlobStream(q.Fields(i), bmRead));
      std::vector<uint8_t> bytes(size_t(blob->Size()));
      if (!bytes.empty()) blob->ReadBuffer(bytes.data(), int32_t(bytes.size()));
      // The length is tested first, so an empty blob fails the check without its bytes being read.
      EXPECT_TRUE(bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) << "JPEG data in column " << i;
      out.push_back(ImageFromBytes(bytes));
    }
    return out;
  }
  static std::vector<QSize> Sizes(const std::vector<QImage>& V) {
    std::vector<QSize> s;
    for (const QImage& i : V) s.push_back(i.size());
    return s;
  }

  QTemporaryDir Dir;
  std::unique_ptr<TkvImageDBProcessor> P;
};

TEST_F(ImageStore, AFileGetsThreeVersionsTurnsAndIsReplaced) {
  const QString file = Dir.filePath("big.png");
  ASSERT_TRUE(Picture(2000, 1500).save(file));
  const int32_t id = P->InsertImage(file.toStdU16String(), u"O'Brien's \"pic\"", u"it's here", false);
  ASSERT_GE(id, 1);
  EXPECT_EQ(Sizes(Stored(id)), (std::vector<QSize>{{1800, 1350}, {600, 450}, {200, 150}}));
  const int32_t ada = DBObject()->AuthorID();
  // Rows gives one string per row with the columns joined by "|". No LinkTable or LinkID was set
  // on P, so the link asked for here is the default one.
  EXPECT_EQ(Rows(Format(u"SELECT LinkTable, LinkID, Name, Description FROM Images WHERE ID = %d", {id})),
            (std::vector<std::u16string>{u"People|" + U16(std::to_string(ada)) + u"|O'Brien's \"pic\"|it's here"}));
  // A quarter turn swaps the sides of every version, so 1800 x 1350 becomes 1350 x 1800.
  P->RotateImagesInTable(id, 90);
  const std::vector<QImage> turned = Stored(id);
  EXPECT_EQ(Sizes(turned), (std::vector<QSize>{{1350, 1800}, {450, 600}, {150, 200}}));
  // Turned clockwise, the red corner is now at the top right.
  EXPECT_GT(qRed(turned[2].pixel(140, 10)), 150);
  // In the 150 x 200 thumbnail this pixel is at the bottom left, where a turn the other way would
  // have put the red. White has nearly equal red and green, while the block differs by about 200;
  // the limit of 60 leaves room for JPEG loss.
  EXPECT_LT(qRed(turned[2].pixel(10, 190)) - qGreen(turned[2].pixel(10, 190)), 60);
  P->UpdateImage(id, Picture(150, 100));
  // 150 x 100 is below all three limits, so each column holds the same size and nothing of the big
  // picture remains.
  EXPECT_EQ(Sizes(Stored(id)), (std::vector<QSize>{{150, 100}, {150, 100}, {150, 100}}));
  P->RotateImagesInTable(4242, 90);  // no such row: nothing happens
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Images"), (std::vector<std::u16string>{u"1"}));
}

TEST_F(ImageStore, TheClipboardGivesAPreferredPictureAndAnEmptyOneNothing) {
  QApplication::clipboard()->clear();
  // The call answers 1 here although no row is written, so the message and the row count are what
  // show that nothing was stored.
  EXPECT_EQ(P->PasteImageFromClipboard(), 1);
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"No image data in the clipboard, cannot continue");
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Images"), (std::vector<std::u16string>{u"0"}));
  SetClipboardImage(Picture(1000, 3000));
  // Link values set on the processor before the paste take the place of the default link.
  P->LinkTable = u"Orders";
  P->LinkID = 12;
  const int32_t id = P->PasteImageFromClipboard();
  ASSERT_GT(id, 0);
  EXPECT_EQ(Sizes(Stored(id)), (std::vector<QSize>{{1000, 3000}, {600, 1800}, {200, 600}}));
  EXPECT_EQ(Rows(Format(u"SELECT LinkTable, LinkID, Preferred, Name FROM Images WHERE ID = %d", {id})),
            (std::vector<std::u16string>{u"Orders|12|True|Clipboard Image"}));
}

TEST_F(ImageStore, AnUnreadableFileLeavesTheTableAsItWas) {
  const QString file = Dir.filePath("broken.jpg");
  {
    // The inner block closes the file, so its bytes are on disk before InsertImage reads it.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The first two bytes are the JPEG start marker, so the file looks like a JPEG at its head and
    // fails only when it is decoded.
    f.write("\xFF\xD8 not really a picture");
  }
  EXPECT_THROW(P->InsertImage(file.toStdU16String(), u"x", u"", false), Exception);
  EXPECT_THROW(P->InsertImage(Dir.filePath("missing.png").toStdU16String(), u"x", u"", false), Exception);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Images"), (std::vector<std::u16string>{u"0"}));
}

}  // namespace
}  // namespace uImageDBProcessor_test
