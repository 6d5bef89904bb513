// The image browser: the search clause, the grid's cells, export names and
// the crop's rectangle as tables; on the fixture database a record's
// pictures listed, searched, exported ("Medium" only), turned, cropped and
// deleted; the all-images grid of the tools page and its count, which
// moves nothing on the bar as its digits change; the record window's
// "Images" menu. Under Xvfb the grid's cells and the count are probed.
#include "framework/views/frmImageViewGrids.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/data/uDB.h"
#include "framework/business/uEntities.h"
#include "framework/forms/uFrameworkDialogs.h"
#include "framework/forms/uSmallForms.h"
#include "framework/forms/uTreeForms.h"
#include "framework/layouts/uBusObjForms.h"
#include "framework/views/frmImageViewGridsLogic.h"
#include "framework/views/uImageDBProcessor.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbguiservices.h"
#include "tests/framework/business/ukvbusinessworld.h"
#include "tests/support/ukvframeworkfixture.h"

namespace frmImageViewGrids_test {
namespace {

using namespace kvtest;

// A scripted reply for one modal window. The text matters for file dialogs, which hand back the
// chosen paths in it, one to a line; a plain form needs the result alone.
TModalAnswer Answer(int32_t aResult, const std::u16string& aText = u"") {
  TModalAnswer a;
  a.Result = aResult;
  a.Text = aText;
  return a;
}

TEST(ImageGridLogic, SearchClauses) {
  struct TCase {
    std::u16string Search, Table;
    int32_t ID;
    bool All;
    std::u16string Clause;
  };
  // Each row holds the inputs and the whole clause expected, blanks included. With All set, table
  // and ID no longer narrow the search, and LinkTable joins the searched columns instead. The
  // apostrophe in o'b comes out doubled, or it would end the SQL literal early; the percent sign
  // in a%b passes through and works as a wildcard.
  const TCase cases[] = {
      {u"", u"", 0, false, u""},
      {u"", u"Customers", 0, false, u" WHERE I.LinkTable = 'Customers'"},
      {u"", u"Customers", 5, false, u" WHERE I.LinkTable = 'Customers' AND I.LinkID = 5"},
      {u"o'b", u"Customers", 5, false,
       u" WHERE (UPPER(I.Name) LIKE UPPER('%o''b%') OR UPPER(I.Description) LIKE UPPER('%o''b%') OR "
       u"UPPER(I.ContributedBy) LIKE UPPER('%o''b%')) AND I.LinkTable = 'Customers' AND I.LinkID = 5"},
      {u"a%b", u"Customers", 5, true,
       u" WHERE (UPPER(I.Name) LIKE UPPER('%a%b%') OR UPPER(I.Description) LIKE UPPER('%a%b%') OR "
       u"UPPER(I.ContributedBy) LIKE UPPER('%a%b%') OR UPPER(I.LinkTable) LIKE UPPER('%a%b%'))"},
      {u"", u"Customers", 5, true, u""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(kvimagegrid::SearchClause(c.Search, c.Table, c.ID, c.All), c.Clause) << U8(c.Search) << c.ID;
}

TEST(ImageGridLogic, CellsNamesAndCrops) {
  // With cells of 200, 706 / 200 and 606 / 200 both come down to 3. A place of 100 x 100 would
  // come down to 0, yet one row is expected, so a small window still has a cell to show.
  const kvimagegrid::TGridCells cells = kvimagegrid::GridCells(706, 606);
  EXPECT_EQ(cells.Rows, 3);
  EXPECT_EQ(cells.Columns, 3);
  EXPECT_EQ(kvimagegrid::GridCells(100, 100).Rows, 1);
  // The ID keeps two pictures of one name apart on disk. Dots and slashes are dropped, so
  // "../../etc" with ID 9 becomes the plain file name "etc-9". Where nothing is left of the name,
  // the ID stands alone, without the hyphen.
  EXPECT_EQ(kvimagegrid::ExportBaseName(u"Sunset", 7), u"Sunset-7");
  EXPECT_EQ(kvimagegrid::ExportBaseName(u"", 7), u"7");
  EXPECT_EQ(kvimagegrid::ExportBaseName(u"..", 8), u"8");
  EXPECT_EQ(kvimagegrid::ExportBaseName(u"../../etc", 9), u"etc-9");
  // A 400 x 200 picture in a 200 x 200 control: f = 0.5, 50 pixels above.
  const kvimagegrid::TCropRect a = kvimagegrid::CropRect(20, 60, 120, 110, 200, 200, 400, 200);
  // The same two corners in the opposite order must yield the same rectangle. Each point loses the
  // margin and is divided by the scale: (20, 60) becomes 20 / 0.5 = 40 and (60 - 50) / 0.5 = 20,
  // and (120, 110) becomes 240 and 120.
  const kvimagegrid::TCropRect b = kvimagegrid::CropRect(120, 110, 20, 60, 200, 200, 400, 200);
  EXPECT_EQ(std::tie(a.Left, a.Top, a.Right, a.Bottom), std::tie(b.Left, b.Top, b.Right, b.Bottom));
  EXPECT_EQ(std::tie(a.Left, a.Top, a.Right, a.Bottom), std::make_tuple(40, 20, 240, 120));
  // Outside the picture is limited to it.
  const kvimagegrid::TCropRect c = kvimagegrid::CropRect(0, 0, 200, 200, 200, 200, 400, 200);
  // From top to bottom the corners come to (0 - 50) / 0.5 = -100 and (200 - 50) / 0.5 = 300, which
  // are cut to 0 and 200. Across, 0 and 400 already fit.
  EXPECT_EQ(std::tie(c.Left, c.Top, c.Right, c.Bottom), std::make_tuple(0, 0, 400, 200));
}

class ImageBrowser : public TFrameworkFixture {
 protected:
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Images (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1), "
            u"LinkTable VARCHAR(60), LinkID INTEGER, Preferred BOOLEAN, AuthorID INTEGER, ContributedBy VARCHAR(60), "
            u"Name VARCHAR(60), Description VARCHAR(250), ThumbImage BLOB, MediumImage BLOB, Image BLOB, DateTaken "
            u"DATE, DateEdited TIMESTAMP, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID))"};
  }
  void SetUp() override {
    TFrameworkFixture::SetUp();
    ASSERT_TRUE(Dir.isValid());
  }
  static QImage Picture(int W, int H, QColor aColor) {
    QImage image(W, H, QImage::Format_RGB32);
    image.fill(aColor);
    return image;
  }
  int32_t Add(const std::u16string& aTable, int32_t aID, const std::u16string& aName, int W = 400, int H = 300) {
    TkvImageDBProcessor p(nullptr);
    p.LinkTable = aTable;
    p.LinkID = aID;
    return p.InsertImage(Picture(W, H, QColor(40, 120, 200)), aName, u"", false);
  }
  // Decodes the picture kept in the named column and gives its size, so a test sees what was
  // written to the database and not what the grid displays. A failed query or a missing row gives
  // an invalid QSize, which equals no real size.
  QSize StoredSize(int32_t aID, const char16_t* aColumn) {
    TkvQuery q(nullptr);
    q.RefreshData(Format(u"SELECT %s FROM Images WHERE ID = %d", {std::u16string(aColumn), aID}));
    if (!q.Active() || q.IsEmpty()) return {};
    std::unique_ptr<TStream> blob(q.CreateBlobStream(q.Fields(0), bmRead));
    std::vector<uint8_t> bytes(size_t(blob->Size()));
    // An empty BLOB is left unread, since data() of an empty vector may be null.
    if (!bytes.empty()) blob->ReadBuffer(bytes.data(), int32_t(bytes.size()));
    return ImageFromBytes(bytes).size();
  }
  std::vector<std::u16string> Names(TkvImagesViewGrid& aGrid) {
    std::vector<std::u16string> n;
    for (int32_t i = 0; i < aGrid.RowCount(); ++i) n.push_back(aGrid.RowName(i));
    return n;
  }
  // GoogleTest makes a new fixture object for every test, so each one has a folder of its own,
  // deleted with its files when the object goes.
  QTemporaryDir Dir;
};

TEST_F(ImageBrowser, ARecordsPicturesAreListedAndSearched) {
  // Two pictures belong to record 5 of Customers; the third differs only in the ID and the fourth
  // only in the table. A filter that forgot either half would list one of them.
  Add(u"Customers", 5, u"Beach Sunset");
  Add(u"Customers", 5, u"O'Brien shop");
  Add(u"Customers", 6, u"Other record");
  Add(u"Orders", 5, u"Other table");
  TkvImagesViewGrid grid(nullptr);
  grid.Execute(5);  // hidden: only the link ID is kept
  EXPECT_EQ(grid.LinkID, 5);
  // While hidden, Execute only kept the ID; once the grid is on screen the same call has to load
  // rows and throws without a LinkTable.
  grid.Show();
  EXPECT_THROW(grid.Execute(5), Exception);  // no link table
  grid.LinkTable = u"Customers";
  grid.Execute(5);
  EXPECT_EQ(Names(grid), (std::vector<std::u16string>{u"Beach Sunset", u"O'Brien shop"}));
  EXPECT_FALSE(grid.MainToolbar->ControlVisible(grid.edtSearch));
  EXPECT_TRUE(grid.MainToolbar->ControlVisible(grid.btnHide));
  struct TCase {
    std::u16string Search;
    std::vector<std::u16string> Names;
  };
  // Matching ignores case, and the parts must come in the order typed: "set%beach" finds nothing
  // because no "beach" follows the "set" of "Beach Sunset".
  const TCase cases[] = {{u"beach%set", {u"Beach Sunset"}}, {u"set%beach", {}}, {u"o'b", {u"O'Brien shop"}}};
  for (const TCase& c : cases) {
    grid.edtSearch->SetText(c.Search);
    uint16_t enter = 0x0D;
    grid.edtSearch->OnKeyDown(grid.edtSearch, enter, {});
    EXPECT_EQ(Names(grid), c.Names) << U8(c.Search);
  }
  // The last search text is cleared, so that the empty list for record 7 comes from its ID and not
  // from "o'b".
  grid.edtSearch->SetText(u"");
  grid.Execute(7);
  EXPECT_EQ(grid.RowCount(), 0);
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"No image records yet added");
}

TEST_F(ImageBrowser, ExportingOnlyMediumWritesOneFilePerRow) {
  const int32_t a = Add(u"Customers", 5, u"Beach, Sunset!");
  const int32_t b = Add(u"Customers", 5, u"../..");
  TkvImagesViewGrid grid(nullptr);
  grid.LinkTable = u"Customers";
  grid.Show();
  grid.Execute(5);
  ASSERT_EQ(grid.RowCount(), 2);
  TScriptedAnswerer answers;
  // Question, folder window and check list all come up inside btnSaveToDiskClick, so every reply
  // is queued before the click.
  Dialogs.Questions.push_back({u"Save ALL 2 images in the Grid to Disk?", true});
  const std::u16string folder = Dir.path().toStdU16String();
  answers.Expect(TModalKind::Form, u"Please select a destination directory", [folder](TModalRequest& r) {
    // No button is pressed on the form, so the handler sets the path and OKClicked itself; the
    // returned mrOk then ends the modal run.
    if (auto* f = dynamic_cast<TkvDirectorySelector*>(r.Form)) {
      f->SetSelectedPath(folder);
      f->OKClicked = true;
    }
    return Answer(mrOk);
  });
  answers.Expect(TModalKind::Form, u"", [](TModalRequest& r) {
    auto* f = dynamic_cast<TkvCheckBoxListForm*>(r.Form);
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      // The boxes stand for Thumbnail, Medium and large in that order. Unticking 0 and 2 leaves
      // Medium, and the closing message must then count 0, 2 and 0.
      f->SetSelected(0, false);
      f->SetSelected(2, false);
      f->OKClicked = true;
    }
    return Answer(mrOk);
  });
  grid.btnSaveToDiskClick(nullptr);
  EXPECT_EQ(answers.Pending(), 0u);
  // Sorted by name, a file starting with a digit comes before "BeachSunset". The name "../.."
  // leaves nothing but the ID, while "Beach, Sunset!" loses its comma, blank and exclamation mark.
  // So files[1], decoded further down, is the Beach picture.
  const QStringList files = QDir(Dir.path()).entryList(QDir::Files, QDir::Name);
  EXPECT_EQ(files, QStringList({QString::fromStdU16String(Format(u"%d-Medium.jpg", {b})),
                                QString::fromStdU16String(Format(u"BeachSunset-%d-Medium.jpg", {a}))}));
  ASSERT_FALSE(Dialogs.Messages.empty());
  EXPECT_EQ(Dialogs.Messages.back(), u"0 Thumbnail, 2 Medium and 0 large images saved to: \r" + Dir.path().toStdU16String());
  ASSERT_EQ(files.size(), 2);
  EXPECT_EQ(ImageFromFile((Dir.path() + "/" + files[1]).toStdU16String()).size(), QSize(400, 300));
}

TEST_F(ImageBrowser, TurnCropAndDeleteChangeTheRows) {
  const int32_t a = Add(u"Customers", 5, u"A wide one", 400, 200);
  const int32_t b = Add(u"Customers", 5, u"B second");
  TkvImagesViewGrid grid(nullptr);
  grid.LinkTable = u"Customers";
  grid.resize(200, 200 + grid.MainToolbar->height());
  grid.Show();
  grid.Execute(5);
  ASSERT_EQ(grid.CurrentID(), a);
  // A quarter turn is written to the database at once, changing 400 x 200 to 200 x 400, and the
  // current row stays on the same record. The three turns after it complete the circle and restore
  // the first size.
  grid.RotateImageClick(nullptr);
  EXPECT_EQ(StoredSize(a, u"Image"), QSize(200, 400));
  EXPECT_EQ(grid.CurrentID(), a);
  grid.RotateImageClick(nullptr);
  grid.RotateImageClick(nullptr);
  grid.RotateImageClick(nullptr);
  EXPECT_EQ(StoredSize(a, u"Image"), QSize(400, 200));
  // The crop, dragged backwards on the fitted picture, saved.
  grid.CropImageClick(nullptr);
  EXPECT_FALSE(grid.GridShown());
  ASSERT_EQ(grid.LargeImagePicture().size(), QSize(400, 200));
  const int32_t w = grid.LargeImage->Width(), h = grid.LargeImage->Height();
  // The expected rectangle is computed from the control's real size, with the corners in the order
  // of the drag. With a control of exactly 200 x 200 the scale is 0.5: across, 10 and 190 become
  // 20 and 380; from top to bottom, -80 and 280 are cut to 0 and 200.
  const kvimagegrid::TCropRect r = kvimagegrid::CropRect(w - 10, h - 10, 10, 10, w, h, 400, 200);
  Dialogs.Questions.push_back({u"Save Cropped Image?", true});
  grid.LargeImageMouseDown(w - 10, h - 10);
  // The move to (50, 50) is only a stage of the drag; the corner that counts is where the button
  // is released, (10, 10).
  grid.LargeImageMouseMove(50, 50);
  grid.LargeImageMouseUp(10, 10);
  EXPECT_EQ(StoredSize(a, u"Image"), QSize(r.Width(), r.Height()));
  // Without this, a crop of the whole picture would pass the size check as well.
  EXPECT_LT(r.Width(), 400);
  // The large picture steps through the rows with the arrows.
  grid.LargeImageKeyUp(0x27);
  EXPECT_EQ(grid.CurrentID(), b);
  grid.LargeImageKeyUp(0x27);
  EXPECT_EQ(grid.CurrentID(), b);
  // Deleting both leaves an empty grid.
  for (int32_t id : {b, a}) {
    // The arrow left b current, so b goes first and a must become current by itself for the second
    // round; the ID in the message shows which record went.
    Dialogs.Questions.push_back({u"Delete selected image from the database, permanently!", true});
    grid.DeleteClick(nullptr);
    const std::u16string done = Format(u"Done: Image ID:%d deleted", {id});
    // The message is looked for anywhere in the list, since emptying the grid may add one of its
    // own after it.
    EXPECT_NE(std::find(Dialogs.TimedMessages.begin(), Dialogs.TimedMessages.end(), done), Dialogs.TimedMessages.end());
  }
  EXPECT_EQ(grid.RowCount(), 0);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Images"), (std::vector<std::u16string>{u"0"}));
}

TEST_F(ImageBrowser, ATallPicturesNameStaysInsideItsCell) {
  Add(u"Customers", 5, u"Tall", 130, 200);
  Add(u"Customers", 5, u"Wide", 300, 200);
  TkvImagesViewGrid grid(nullptr);
  grid.LinkTable = u"Customers";
  grid.Show();
  grid.Execute(5);
  ASSERT_EQ(Names(grid), (std::vector<std::u16string>{u"Tall", u"Wide"}));
  QListWidget* list = grid.ImageGrid;
  const int text = list->fontMetrics().height();
  // The tall picture fills the icon's height; its name is drawn below it,
  // inside the item, whatever the other pictures' shapes.
  EXPECT_GE(list->visualItemRect(list->item(0)).height(), list->iconSize().height() + text);
  EXPECT_GE(list->visualItemRect(list->item(1)).height(), text);
}

TEST_F(ImageBrowser, ImportedFilesAreNamedByTheirFileAndAnUnreadableOneAddsNothing) {
  Picture(300, 200, Qt::red).save(Dir.filePath("red car.png"));
  Picture(300, 200, Qt::green).save(Dir.filePath("green.jpg"));
  TkvImagesViewGrid grid(nullptr);
  grid.LinkTable = u"Customers";
  // Placed away from the screen's corner, or a details window left there might pass the centring
  // check by chance.
  grid.SetBounds(300, 200, 700, 500);
  grid.Show();
  grid.Execute(5);
  TScriptedAnswerer answers;
  answers.Expect(TModalKind::OpenFile, u"",
                 Answer(mrOk, (Dir.filePath("red car.png") + "\n" + Dir.filePath("green.jpg")).toStdU16String()));
  // One details window serves the whole choice: the description set here is expected on both new
  // rows.
  answers.Expect(TModalKind::Form, u"", [&grid](TModalRequest& r) {
    auto* f = dynamic_cast<TImageDetailsForm*>(r.Form);
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      // The tags window stands centred over the window that asked, not at
      // the screen's corner.
      EXPECT_LE((f->frameGeometry().center() - grid.frameGeometry().center()).manhattanLength(), 4);
      EXPECT_EQ(f->LinkTable(), u"Customers");
      f->SetDescription(u"from the shop");
    }
    return Answer(mrOk);
  });
  grid.btnLoadFromDiskClick(nullptr);
  // The rows stand by name, not in the order chosen, and "red car.png" has lost its extension and
  // its blank.
  EXPECT_EQ(Names(grid), (std::vector<std::u16string>{u"green", u"redcar"}));
  EXPECT_EQ(Rows(u"SELECT LinkTable, LinkID, Description FROM Images ORDER BY ID"),
            (std::vector<std::u16string>{u"Customers|5|from the shop", u"Customers|5|from the shop"}));
  // The extension promises a JPEG, but the content cannot be decoded. The file is closed before
  // the click so that its bytes are on disk when the import reads it.
  QFile bad(Dir.filePath("bad.jpg"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("not a picture");
  bad.close();
  answers.Expect(TModalKind::OpenFile, u"", Answer(mrOk, Dir.filePath("bad.jpg").toStdU16String()));
  answers.Expect(TModalKind::Form, u"", mrOk);
  EXPECT_THROW(grid.btnLoadFromDiskClick(nullptr), Exception);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Images"), (std::vector<std::u16string>{u"2"}));
}

TEST_F(ImageBrowser, TheToolsPageSearchesAllPictures) {
  Add(u"Customers", 5, u"Shop front");
  Add(u"Orders", 3, u"Parcel");
  InstallImageBrowser();
  DBObject()->TestingUnderway = true;
  TkvMainAppToolsForm tools(nullptr);
  tools.ShowImagesGrid();
  auto* grid = dynamic_cast<TkvAllImagesViewGrid*>(tools.ImagesGridForm);
  ASSERT_NE(grid, nullptr);
  // Testing searches for "s": the name "Shop front", the link table "Customers" and "Orders".
  EXPECT_EQ(Names(*grid), (std::vector<std::u16string>{u"Parcel", u"Shop front"}));
  EXPECT_EQ(grid->lblRecordCount->Caption(), u"2 records returned");
  EXPECT_FALSE(grid->MainToolbar->ControlVisible(grid->btnHide));
  grid->SetSearchStr(u"parc");
  grid->btnRefresh->OnClick(nullptr);
  EXPECT_EQ(Names(*grid), (std::vector<std::u16string>{u"Parcel"}));
  // Close hides the page but keeps the grid, which is why the pointer may be compared after the
  // second ShowImagesGrid.
  grid->btnClose->OnClick(nullptr);
  EXPECT_FALSE(tools.PageControl->PageByCaption(u"Images Grid")->TabVisible());
  tools.ShowImagesGrid();  // shown again, without a new search
  EXPECT_EQ(tools.ImagesGridForm, grid);
  EXPECT_TRUE(tools.PageControl->PageByCaption(u"Images Grid")->TabVisible());
  // The flag belongs to the database object, not to the form, so the test sets it back itself.
  DBObject()->TestingUnderway = false;
}

// The count's label keeps its place and size on the bar while the count
// takes more digits, and so do the search box and the buttons around it.
TEST_F(ImageBrowser, TheRecordCountStaysPutAsItsDigitsChange) {
  TkvAllImagesViewGrid grid(nullptr);
  grid.resize(900, 500);
  grid.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  int32_t stored = 0;
  struct TPlaces {
    QRect Label, Search, Refresh, Close;
  };
  // Brings the table to exactly aCount rows, refreshes through the button and gives the places on
  // the bar. The names count from 0000, so going from 1000 to 9 deletes 'Picture 0009' and above
  // and leaves 0000 to 0008. The four digits are needed: without the leading zeros 'Picture 10'
  // would sort before 'Picture 9'.
  auto placesWith = [&](int32_t aCount) {
    for (; stored < aCount; ++stored)
      Exec(Format(u"INSERT INTO Images (LinkTable, LinkID, Name) VALUES ('Customers', 5, 'Picture %04d')", {stored}));
    if (stored > aCount) Exec(Format(u"DELETE FROM Images WHERE Name >= 'Picture %04d'", {aCount}));
    stored = aCount;
    grid.btnRefresh->OnClick(nullptr);
    QTest::qWait(20);  // the bar's layout request handled
    EXPECT_EQ(grid.lblRecordCount->Caption(), Format(u"%d records returned", {aCount}));
    return TPlaces{grid.lblRecordCount->Widget()->geometry(), grid.edtSearch->Widget()->geometry(),
                   grid.btnRefresh->Widget()->geometry(), grid.btnClose->Widget()->geometry()};
  };
  const TPlaces nine = placesWith(9);
  // A label without a size would pass the comparisons below trivially, so the first measurement
  // must be a real one.
  EXPECT_TRUE(nine.Label.isValid() && nine.Label.left() > nine.Refresh.right());
  EXPECT_GT(nine.Close.left(), nine.Label.right()) << "the label before the last button";
  // Two digits, four digits, then one again: the last round would show a label that grew and never
  // shrank back.
  for (const int32_t count : {10, 1000, 9}) {
    const TPlaces now = placesWith(count);
    EXPECT_EQ(now.Label, nine.Label) << count;
    EXPECT_EQ(now.Search, nine.Search) << count;
    EXPECT_EQ(now.Refresh, nine.Refresh) << count;
    EXPECT_EQ(now.Close, nine.Close) << count;
  }
}

// The record window's "Images" menu: the record's grid on its page, the
// clipboard pasted into a new picture of the record, files imported.
class RecordImages : public TBusinessWorld {
 protected:
  // The UPDATE marks Orders as linked to pictures, and it must be stored before BuildObjects makes
  // the objects from the tables.
  std::vector<std::u16string> MoreResources() override {
    return {u"CREATE TABLE Images (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1), "
            u"LinkTable VARCHAR(60), LinkID INTEGER, Preferred BOOLEAN, AuthorID INTEGER, ContributedBy VARCHAR(60), "
            u"Name VARCHAR(60), Description VARCHAR(250), ThumbImage BLOB, MediumImage BLOB, Image BLOB, DateTaken "
            u"DATE, DateEdited TIMESTAMP, DateCreated TIMESTAMP, PRIMARY KEY (ID))",
            u"UPDATE BusinessObjects SET LinkToImages = TRUE WHERE Name = 'Orders'"};
  }
  void SetUp() override {
    TBusinessWorld::SetUp();
    BuildObjects();
    InstallBusObjForms();
    InstallImageBrowser();
  }
  void TearDown() override {
    // The windows go before the world they show. The clipboard belongs to the whole application,
    // so it is emptied, or the picture would still lie there for the next test.
    ReleaseBusObjForms();
    SetClipboardImage(QImage());
    TBusinessWorld::TearDown();
  }
  static TMenuItem* Item(TkvBusObjForm* aForm, const std::u16string& aCaption) {
    for (int32_t i = 0; i < aForm->pmImages->Items()->Count(); ++i)
      if (aForm->pmImages->Items()->Items(i)->Caption() == aCaption) return aForm->pmImages->Items()->Items(i);
    return nullptr;
  }
};

TEST_F(RecordImages, TheImagesMenuShowsPastesAndImports) {
  TkvBusinessObject* bo = BO(u"Orders");
  ASSERT_NE(bo, nullptr);
  bo->SetID(1);
  bo->Show();
  TkvBusObjDBLayoutForm* w = BusObjFormOf(bo);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->pmImages, nullptr);
  TMenuItem* show = Item(w, u"Show Images Grid");
  TMenuItem* paste = Item(w, u"Paste Current Clipboard-content into a New Image");
  TMenuItem* import = Item(w, u"Add One or More Images from disk");
  ASSERT_TRUE(show != nullptr && paste != nullptr && import != nullptr);
  show->Click();
  auto* grid = dynamic_cast<TkvImagesViewGrid*>(w->ImagesViewGrid);
  ASSERT_NE(grid, nullptr);
  EXPECT_TRUE(w->PageControl->PageExists(u"Images"));
  EXPECT_EQ(grid->LinkTable, u"Orders");
  EXPECT_EQ(grid->LinkID, 1);
  EXPECT_EQ(grid->RowCount(), 0);
  QImage picture(300, 200, QImage::Format_RGB32);
  picture.fill(Qt::yellow);
  SetClipboardImage(picture);
  paste->Click();
  EXPECT_EQ(Rows(u"SELECT LinkTable, LinkID, Name FROM Images"),
            (std::vector<std::u16string>{u"Orders|1|Clipboard Image"}));
  // The grid on the page shows the new row without a call from the test, so pasting has to refresh
  // it.
  EXPECT_EQ(grid->RowCount(), 1);
  QTemporaryDir dir;
  ASSERT_TRUE(picture.save(dir.filePath("one.png")) && picture.save(dir.filePath("two.jpg")));
  TScriptedAnswerer answers;
  TModalAnswer files;
  files.Result = mrOk;
  files.Text = (dir.filePath("one.png") + "\n" + dir.filePath("two.jpg")).toStdU16String();
  answers.Expect(TModalKind::OpenFile, u"", files);
  // An answer without a handler accepts the details window as it stands. One pasted and two
  // imported pictures make the 3 rows expected.
  answers.Expect(TModalKind::Form, u"", mrOk);
  import->Click();
  EXPECT_EQ(answers.Pending(), 0u);
  EXPECT_EQ(grid->RowCount(), 3);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Images WHERE LinkTable = 'Orders' AND LinkID = 1"),
            (std::vector<std::u16string>{u"3"}));
  // Its Close hides the page and closes the data.
  grid->btnHide->OnClick(nullptr);
  EXPECT_EQ(grid->RowCount(), 0);
}

// Under Xvfb: a 706 x 606 grid of thumbnails in cells of 200.
class ScreenshotImageBrowser : public ImageBrowser {
 protected:
  // The skip returns before the base SetUp, so offscreen no database is made. The folder is
  // created first because QImage::save does not create one.
  void SetUp() override {
    if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
    ImageBrowser::SetUp();
  }
};

TEST_F(ScreenshotImageBrowser, TheGridShowsThumbnailsInCells) {
  // Five hues 60 degrees apart, with saturation 200 and value 220. The names sort in the order of
  // i, so item 0 has hue 0: red stays 220, and green and blue are 220 x (255 - 200) / 255, about
  // 47.
  for (int i = 0; i < 5; ++i) {
    TkvImageDBProcessor p(nullptr);
    p.LinkTable = u"Customers";
    p.LinkID = 5;
    p.InsertImage(Picture(400, 300, QColor::fromHsv(i * 60, 200, 220)), Format(u"Picture %d", {i}), u"", false);
  }
  TkvImagesViewGrid grid(nullptr);
  grid.LinkTable = u"Customers";
  grid.resize(706, 606);
  grid.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  grid.Execute(5);
  QTest::qWait(100);
  EXPECT_EQ(grid.GridCells().Rows, 3);
  EXPECT_EQ(grid.GridCells().Columns, 3);
  const QImage shot = grid.grab().toImage();
  shot.save(QString(ZQB_SCREENSHOT_DIR) + "/image-browser.png");
  QListWidget* list = grid.ImageGrid;
  const QRect first = list->visualItemRect(list->item(0)), second = list->visualItemRect(list->item(1));
  EXPECT_LE(first.width(), 200);
  EXPECT_EQ(second.left() - first.left(), 200);
  // The first thumbnail's own colour in its cell (220, 47, 47), though it
  // is the selected one: no highlight tint over it.
  ASSERT_TRUE(list->item(0)->isSelected());
  // The shot is of the whole grid, so the item's point is mapped out of the viewport. Twenty
  // pixels above the centre lies in the thumbnail and not in the name below it.
  const QPoint at = list->viewport()->mapTo(&grid, first.center() - QPoint(0, 20));
  const QColor c = shot.pixelColor(at);
  EXPECT_NEAR(c.red(), 220, 16);
  EXPECT_NEAR(c.green(), 47, 16);
  EXPECT_NEAR(c.blue(), 47, 16);
  grid.ShowImageClick(nullptr);
  QTest::qWait(50);
  const QImage large = grid.grab().toImage();
  large.save(QString(ZQB_SCREENSHOT_DIR) + "/image-browser-large.png");
  // The large picture fills the place below the toolbar, fitted.
  const QColor mid = large.pixelColor(353, grid.MainToolbar->height() + (606 - grid.MainToolbar->height()) / 2);
  // The point is the middle of the place, 353 being half of 706. The bounds are loose, as only the
  // red of the first picture has to be told from an empty background.
  EXPECT_GT(mid.red(), 150);
  EXPECT_LT(mid.blue(), 120);
  // The tags asked for imported pictures.
  TImageDetailsForm details(nullptr);
  details.SetLinkTable(u"Customers");
  details.SetContributedBy(u"Ada Smith");
  details.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&details));
  QTest::qWait(50);
  const QImage form = details.grab().toImage();
  form.save(QString(ZQB_SCREENSHOT_DIR) + "/image-details.png");
  EXPECT_EQ(details.ClientWidth(), 470);
  EXPECT_EQ(details.ClientHeight(), 227);
  EXPECT_EQ(form.pixelColor(460, 220), QColor(0xEB, 0xED, 0xF3));
}

TEST_F(ScreenshotImageBrowser, TheAllImagesBarShowsItsCount) {
  for (int i = 0; i < 12; ++i)
    Exec(Format(u"INSERT INTO Images (LinkTable, LinkID, Name) VALUES ('Orders', 3, 'Parcel %d')", {i}));
  TkvAllImagesViewGrid grid(nullptr);
  grid.resize(900, 300);
  grid.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  // ID 0 picks no record: these rows carry LinkID 3, and all 12 are still returned.
  grid.Execute(0);
  QTest::qWait(50);
  const QImage shot = grid.grab().toImage();
  shot.save(QString(ZQB_SCREENSHOT_DIR) + "/all-images-grid.png");
  EXPECT_EQ(grid.lblRecordCount->Caption(), u"12 records returned");
  // The search box at its 160, the count after the buttons, then Close.
  const QRect box = grid.edtSearch->Widget()->geometry(), count = grid.lblRecordCount->Widget()->geometry();
  EXPECT_EQ(box.width(), 160);
  EXPECT_GT(count.left(), grid.btnExport->Widget()->geometry().right());
  EXPECT_GT(grid.btnClose->Widget()->geometry().left(), count.right());
  // The count's text is drawn at the label's left, its spare room blank.
  const QPoint origin = grid.MainToolbar->Widget()->mapTo(&grid, count.topLeft());
  // A pixel two from the label's right edge gives the background. The scan then goes through the
  // first 20 columns and stops at the first pixel that differs, so a count drawn further to the
  // right would not pass.
  const QColor blank = shot.pixelColor(origin + QPoint(count.width() - 2, count.height() / 2));
  bool drawn = false;
  for (int x = 0; x < 20 && !drawn; ++x)
    for (int y = 0; y < count.height() && !drawn; ++y) drawn = shot.pixelColor(origin + QPoint(x, y)) != blank;
  EXPECT_TRUE(drawn);
}

}  // namespace
}  // namespace frmImageViewGrids_test
