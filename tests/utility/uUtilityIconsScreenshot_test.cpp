// The utility's main window under Xvfb, connected, with a table page open:
// its pictures are the icon theme's, not numbered or neutral squares. Each
// probe finds the list's picture drawn inside its control (the drop
// buttons "Files", "Actions" and "Help", the "Connect" and settings
// buttons, the page tabs "System Information", "[ + ]" and the table's, the
// grid's "Re&fresh", the tree's nodes): the figure's pixels over the
// control's own ground, the ground all round it. The picture is
// build/screenshots/utility-icons.png. Offscreen the suite skips (label
// screenshot).
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QDir>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uSysRegSettings.h"
#include "framework/layouts/uGrids.h"
#include "framework/layouts/uSyntaxGrids.h"
#include "framework/views/uImageResources.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbnodetree.h"
#include "platform/gui/zqbpagecontrol.h"
#include "platform/gui/zqbstdctrls.h"
#include "tests/support/ukvframeworkfixture.h"
#include "tests/utility/ukvutilitysessions.h"
#include "utility/uDBManagementUtility.h"

namespace {

using namespace kvtest;

// Where a picture is drawn in a screenshot: the offset inside the searched
// area at which the shot shows the picture laid over one ground colour.
struct TFoundPicture {
  bool Found = false;
  QPoint At;
  QColor Ground;
};

// Whether two colours agree within the rounding of blending.
bool Near(const QColor& a, const QColor& b, int aTolerance = 14) {
  return std::abs(a.red() - b.red()) <= aTolerance && std::abs(a.green() - b.green()) <= aTolerance &&
         std::abs(a.blue() - b.blue()) <= aTolerance;
}

// The picture over the ground colour at one point of the picture.
QColor Blend(const QColor& aPicture, const QColor& aGround) {
  const int a = aPicture.alpha();
  auto mix = [a](int p, int g) { return (p * a + g * (255 - a) + 127) / 255; };
  return QColor(mix(aPicture.red(), aGround.red()), mix(aPicture.green(), aGround.green()),
                mix(aPicture.blue(), aGround.blue()));
}

// Looks for aPicture inside aArea of aShot: at some offset the clear pixels
// of each row of the picture show one ground colour (a button's ground
// changes from row to row) and nine in ten of its figure's pixels show the
// figure laid over its row's ground.
TFoundPicture FindPicture(const QImage& aShot, const QRect& aArea, const QImage& aPicture) {
  const QImage picture = aPicture.convertToFormat(QImage::Format_ARGB32);
  const int w = picture.width(), h = picture.height();
  const QRect area = aArea.intersected(aShot.rect());
  std::vector<QColor> grounds(static_cast<size_t>(h));
  for (int top = area.top(); top + h - 1 <= area.bottom(); ++top)
    for (int left = area.left(); left + w - 1 <= area.right(); ++left) {
      bool agree = true, any = false;
      QColor last;
      for (int y = 0; y < h && agree; ++y) {
        bool haveRow = false;
        for (int x = 0; x < w && agree; ++x) {
          if (picture.pixelColor(x, y).alpha() != 0) continue;
          const QColor shot = aShot.pixelColor(left + x, top + y);
          if (!haveRow) {
            grounds[size_t(y)] = shot;
            haveRow = true;
          } else if (!Near(shot, grounds[size_t(y)], 6)) {
            agree = false;
          }
        }
        if (haveRow) {
          last = grounds[size_t(y)];
          any = true;
        } else {
          grounds[size_t(y)] = last;  // a row without clear pixels: the row above's ground
        }
      }
      if (!agree || !any) continue;
      int figure = 0, matched = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const QColor p = picture.pixelColor(x, y);
          if (p.alpha() < 64) continue;
          ++figure;
          if (Near(aShot.pixelColor(left + x, top + y), Blend(p, grounds[size_t(y)]))) ++matched;
        }
      if (figure >= 8 && matched * 10 >= figure * 9) return {true, QPoint(left, top), grounds[size_t(h / 2)]};
    }
  return {};
}

// A picture of a list at 16 x 16, as the controls draw it.
QImage PictureOf(TImageList* aList, int32_t aIndex) {
  return aList->Icons(aIndex).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Whether the picture is a plain square of one face colour in a frame (the
// neutral square) rather than a figure on clear pixels.
bool IsSquare(const QImage& aPicture) {
  int clear = 0;
  for (int y = 0; y < aPicture.height(); ++y)
    for (int x = 0; x < aPicture.width(); ++x)
      if (aPicture.pixelColor(x, y).alpha() == 0) ++clear;
  return clear == 0;
}

class ScreenshotUtilityIcons : public TFrameworkFixture {
 protected:
  std::vector<std::u16string> MoreTables() override {
    return {
        u"CREATE TABLE Customers (" + FirstIDOne() + u", Name VARCHAR(60), PRIMARY KEY (ID))",
        u"INSERT INTO Customers (Name) VALUES ('Ann Lee')",
        u"INSERT INTO BusinessObjects (Name) VALUES ('Customers')",
    };
  }
  void SetUp() override {
    TFrameworkFixture::SetUp();
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
    InstallImageResources();
    InstallDockedDataGrid();
    WriteRegistrySession(u"Alpha", U16(Path("config")), u"app", u"", 12010, kAdmin);
  }
  void TearDown() override {
    SetMainForm(nullptr);
    Window.reset();
    TFrameworkFixture::TearDown();
  }

  // The model index of the tree's node of that caption.
  QModelIndex NodeIndex(const QString& aCaption, const QModelIndex& aParent = QModelIndex()) {
    QAbstractItemModel* model = Window->DBTree->model();
    for (int row = 0; row < model->rowCount(aParent); ++row) {
      const QModelIndex i = model->index(row, 0, aParent);
      if (i.data().toString() == aCaption) return i;
      const QModelIndex inner = NodeIndex(aCaption, i);
      if (inner.isValid()) return inner;
    }
    return QModelIndex();
  }

  // Expects aPicture (a figure, not a square) drawn inside aArea of aShot.
  void ExpectPictureIn(const QImage& aShot, const QRect& aArea, const QImage& aPicture, const char* aWhat) {
    EXPECT_FALSE(IsSquare(aPicture)) << aWhat << ": a square, not an icon";
    const TFoundPicture found = FindPicture(aShot, aArea, aPicture);
    EXPECT_TRUE(found.Found) << aWhat << ": its icon is not drawn in " << aArea.x() << "," << aArea.y() << " "
                             << aArea.width() << "x" << aArea.height();
  }

  QRect RectOf(QWidget* aWidget) { return QRect(aWidget->mapTo(Window.get(), QPoint(0, 0)), aWidget->size()); }

  std::unique_ptr<TfrmDBManagementUtility> Window;
};

TEST_F(ScreenshotUtilityIcons, ToolbarTabsButtonsAndTreeShowThemeIcons) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  Window = std::make_unique<TfrmDBManagementUtility>(nullptr);
  SetMainForm(Window.get());
  Window->SetWindowState(wsMaximized);
  Window->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  Window->cmbSessionsList->SetText(u"Alpha");
  Window->cmbSessionsListChange();
  QTest::qWait(100);
  // Before connecting, a session picked: "Connect" can be pressed.
  const QImage start = Window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  start.save(QString(ZQB_SCREENSHOT_DIR) + "/utility-icons-start.png");
  ASSERT_TRUE(Window->btnConnect->Enabled());
  ExpectPictureIn(start, RectOf(Window->btnConnect), PictureOf(Window->TreeImages, 13), "Connect");
  ExpectPictureIn(start, RectOf(Window->sbRegistrySettings), PictureOf(Window->TreeImages, 12), "settings");
  TImageList* toolbarImages = ImageResources()->ToolbarImages;
  // The drop buttons over the tree, each its own picture.
  const std::map<std::u16string, int32_t> dropButtons = {{u"Files", 58}, {u"Actions", 32}, {u"Help", 46}};
  int32_t buttons = 0;
  for (int32_t i = 0; i < Window->Toolbar->ToolbarControlCount(); ++i) {
    auto* button = dynamic_cast<TToolButton*>(Window->Toolbar->ToolbarControls(i));
    if (button == nullptr) continue;
    const auto it = dropButtons.find(button->Caption());
    if (it == dropButtons.end()) continue;
    ++buttons;
    ExpectPictureIn(start, RectOf(button), PictureOf(toolbarImages, it->second), ZQBToUtf8(it->first).c_str());
    // The probe tells the pictures apart: "Help"'s is not on "Files", nor
    // "Files"' on the others.
    const int32_t other = it->second == 46 ? 58 : 46;
    EXPECT_FALSE(FindPicture(start, RectOf(button), PictureOf(toolbarImages, other)).Found)
        << ZQBToUtf8(it->first);
  }
  EXPECT_EQ(buttons, 3);

  // Connected, "Customers" of "Business Objects" opened as a table page.
  Dialogs.LogOns.push_back({u"Ada Smith", u"ada pw"});
  Window->btnConnectClick();
  ASSERT_TRUE(DBConnected);
  TTreeNode* business = Window->DBTree->FindNode(u"Business Objects");
  ASSERT_NE(business, nullptr);
  Window->DBTree->SetSelected(business);
  Window->DBTreeChange();
  bool picked = false;
  for (int32_t i = 0; i < Window->lbDBItems->Count(); ++i)
    if (Window->lbDBItems->Strings(i) == u"Customers") {
      Window->lbDBItems->SetItemIndex(i);
      Window->lbDBItemsClick();
      picked = true;
    }
  ASSERT_TRUE(picked);
  Window->OpenTableViewClick();
  QTest::qWait(150);
  const QImage shot = Window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  shot.save(QString(ZQB_SCREENSHOT_DIR) + "/utility-icons.png");

  // The page tabs: "System Information", "[ + ]" and the table's page.
  QTabBar* tabs = Window->PageControl->findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  const std::map<QString, int32_t> pages = {
      {"System Information", 319}, {"[ + ]", 318}, {"\"app\" Table: \"Customers\"", 36}};
  int32_t tabsSeen = 0;
  for (int i = 0; i < tabs->count(); ++i) {
    const auto it = pages.find(tabs->tabText(i));
    if (it == pages.end() || !tabs->isTabVisible(i)) continue;
    ++tabsSeen;
    const QRect tab(tabs->mapTo(Window.get(), tabs->tabRect(i).topLeft()), tabs->tabRect(i).size());
    ExpectPictureIn(shot, tab, PictureOf(toolbarImages, it->second), it->first.toUtf8().constData());
  }
  EXPECT_EQ(tabsSeen, 3);

  // The table page's grid: "Re&fresh" on its toolbar.
  TkvDataGrid* grid = TfrmDBManagementUtility::GridOfPage(Window->PageControl->ActivePage());
  ASSERT_NE(grid, nullptr);
  QToolButton* refresh = nullptr;
  for (QToolButton* b : grid->Toolbar->findChildren<QToolButton*>())
    if (b->text() == "Re&fresh") refresh = b;
  ASSERT_NE(refresh, nullptr);
  ExpectPictureIn(shot, RectOf(refresh), PictureOf(toolbarImages, 48), "Re&fresh");

  // The tree's nodes: the root, databases, tables, routines and views; the
  // selected "Business Objects" is drawn in the selection's colours, so it
  // is looked at once "Views" is selected.
  const std::map<QString, int32_t> nodes = {{"Ulmex Database Treeview", 14}, {"Data", 1}, {"Framework Tables", 4},
                                            {"Functions/Procedures", 3},     {"Views", 6}};
  auto nodeArea = [this](const QString& aCaption) {
    const QModelIndex index = NodeIndex(aCaption);
    EXPECT_TRUE(index.isValid()) << aCaption.toStdString();
    QTreeView* tree = Window->DBTree;
    const QRect row = tree->visualRect(index);
    return QRect(tree->viewport()->mapTo(Window.get(), row.topLeft()) - QPoint(24, 0), QSize(64, row.height()));
  };
  for (const auto& [caption, image] : nodes)
    ExpectPictureIn(shot, nodeArea(caption), PictureOf(Window->TreeImages, image), caption.toUtf8().constData());
  Window->DBTree->SetSelected(Window->DBTree->FindNode(u"Views"));
  QTest::qWait(50);
  const QImage after = Window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  ExpectPictureIn(after, nodeArea("Business Objects"), PictureOf(Window->TreeImages, 11), "Business Objects");
}

}  // namespace
