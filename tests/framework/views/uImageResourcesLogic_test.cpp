// The table of the shared image lists' pictures, without Qt: the icon names
// of the positions the windows use most (the utility's "Connect", "Exit",
// "Refresh", the table and view tree nodes, the "[ + ]" editor tab), the
// positions that stay neutral squares, the disabled twins of the buttons'
// pictures, the table's bounds, and every named icon present in the
// installed theme's folder (a theme package that lacks one fails here).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "framework/views/uImageResourcesLogic.h"
#include "platform/core/zqbsysutils.h"

namespace {

// Turns names into UTF-8 so that failures print readable text and names can be compared with plain
// string literals.
std::string NameUtf8(const std::u16string& aText) { return ZQBToUtf8(aText); }

TEST(ImagePictureTable, NamesThePicturesByWhatTheirCommandsMean) {
  // Meaning takes no part in the checks. It is printed when a case fails and tells which button or
  // node has lost its picture.
  struct TCase {
    TImageListKind List;
    int32_t Index;
    const char16_t* Name;
    const char* Meaning;
  } cases[] = {
      {TImageListKind::Tree, 13, u"network-connect", "the \"Connect\" button"},
      {TImageListKind::Tree, 12, u"settings-configure", "the session settings button"},
      {TImageListKind::Tree, 4, u"table", "the \"Tables\" nodes"},
      {TImageListKind::Tree, 6, u"visibility", "the \"Views\" nodes"},
      {TImageListKind::Tree, 1, u"server-database", "a database node"},
      {TImageListKind::Tree, 3, u"code-function", "the \"Functions/Procedures\" nodes"},
      {TImageListKind::Toolbar, 10, u"application-exit", "\"Exit\""},
      {TImageListKind::Toolbar, 48, u"view-refresh", "\"Refresh Tree\", \"Re&fresh\""},
      {TImageListKind::Toolbar, 0, u"window-close", "\"&Close\""},
      {TImageListKind::Toolbar, 318, u"text-x-sql", "the \"[ + ]\" tab, a new SQL editor"},
      {TImageListKind::Toolbar, 36, u"table", "a table page, \"Show raw data in Grid\""},
      {TImageListKind::Toolbar, 319, u"documentinfo", "the \"System Information\" page"},
      {TImageListKind::Toolbar, 58, u"document-open", "\"Files\", \"Load SQL File From Disk\""},
      {TImageListKind::Toolbar, 46, u"help-contents", "\"Help\""},
      {TImageListKind::Toolbar, 223, u"tab-close", "\"Close tab\""},
      {TImageListKind::Toolbar, 101, u"expand-all", "a tree's \"Exp&and\""},
      {TImageListKind::Toolbar, 102, u"collapse-all", "a tree's \"Coll&apse\""},
      {TImageListKind::Toolbar, 292, u"office-chart-bar", "the cube's \"&Toggle Cube/Chart\""},
      {TImageListKind::Toolbar, 289, u"format-border-set-all", "the cube's \"Format Cells\""},
      {TImageListKind::Toolbar, 284, u"office-chart-area", "the chart's \"Chart Type\""},
      {TImageListKind::Toolbar, 285, u"office-chart-bar-stacked", "the chart's \"Stack Type\""},
      {TImageListKind::Toolbar, 133, u"draw-brush", "the chart's \"&Design\""},
      {TImageListKind::Framework, 148, u"window-close", "the rapid-entry grid's \"&Close\""},
      {TImageListKind::Framework, 164, u"view-refresh", "\"Fetch\""},
      {TImageListKind::Collection, 5, u"edit-find", "the find dialog's picture"},
  };
  for (const TCase& c : cases) {
    // The table is asked in two ways, by name and by row, and both must know the position.
    EXPECT_EQ(NameUtf8(ImageIconName(c.List, c.Index)), NameUtf8(c.Name)) << c.Meaning;
    const TImagePicture* p = ImagePictureOf(c.List, c.Index);
    // An ASSERT, because the next check reads through the pointer.
    ASSERT_NE(p, nullptr) << c.Meaning;
    EXPECT_EQ(p->Drawn, TPictureForm::Normal) << c.Meaning;
  }
}

TEST(ImagePictureTable, UnnamedPositionsAndPositionsOutsideAListHaveNoIcon) {
  // Two kinds of positions are mixed here. Toolbar 14 and 366, Framework 0, Collection 37 and Tree
  // 0 and 15 lie inside their lists but have no row. Toolbar -1 and the indexes equal to a list's
  // count (367, 187, 38 and 16) lie outside.
  const std::pair<TImageListKind, int32_t> none[] = {
      {TImageListKind::Toolbar, 14},    {TImageListKind::Toolbar, 366},  {TImageListKind::Toolbar, -1},
      {TImageListKind::Toolbar, 367},   {TImageListKind::Framework, 0},  {TImageListKind::Framework, 187},
      {TImageListKind::Collection, 37}, {TImageListKind::Collection, 38}, {TImageListKind::Tree, 0},
      {TImageListKind::Tree, 15},       {TImageListKind::Tree, 16}};
  for (const auto& [list, index] : none) {
    // For a position without an icon the row lookup gives null and the name lookup an empty
    // string. The list is cast to int because a scoped enum cannot be streamed as it is.
    EXPECT_EQ(ImagePictureOf(list, index), nullptr) << int(list) << " " << index;
    EXPECT_TRUE(ImageIconName(list, index).empty()) << int(list) << " " << index;
  }
}

TEST(ImagePictureTable, AButtonsDisabledPictureIsItsOwnIconGreyed) {
  // "E&xit" shows 10 and, disabled, 11; "Re&fresh" 48 and 49.
  for (int32_t index : {11, 49, 7, 3}) {
    // A twin has its own row in the table, marked Disabled, and carries the same icon name as the
    // normal picture.
    const TImagePicture* twin = ImagePictureOf(TImageListKind::Toolbar, index);
    ASSERT_NE(twin, nullptr) << index;
    EXPECT_EQ(twin->Drawn, TPictureForm::Disabled) << index;
  }
  EXPECT_EQ(NameUtf8(ImageIconName(TImageListKind::Toolbar, 11)), "application-exit");
  EXPECT_EQ(NameUtf8(ImageIconName(TImageListKind::Toolbar, 49)), "view-refresh");
  // Every disabled picture follows the normal one of the same icon.
  for (const TImagePicture& p : ImagePictureTable()) {
    if (p.Drawn != TPictureForm::Disabled) continue;
    // The pair is bound by position: the disabled picture's index is the normal one's plus 1, as
    // with 48 and 49. A disabled row without a row directly before it stops the test at the
    // ASSERT.
    const TImagePicture* before = ImagePictureOf(p.List, p.Index - 1);
    ASSERT_NE(before, nullptr) << p.Index;
    // The row before must be a normal one, so two disabled rows cannot follow each other.
    EXPECT_EQ(before->Drawn, TPictureForm::Normal) << p.Index;
    EXPECT_EQ(NameUtf8(before->IconName), NameUtf8(p.IconName)) << p.Index;
  }
}

// The counts bound the valid indexes, 0 to count - 1, and the sizes are the side of a square
// picture in pixels. Adding a position to a list means changing its count here too.
TEST(ImagePictureTable, ListsHaveTheirCountsAndSizesAndEveryRowLiesInsideItsList) {
  EXPECT_EQ(ImageListCount(TImageListKind::Toolbar), 367);
  EXPECT_EQ(ImageListCount(TImageListKind::Framework), 187);
  EXPECT_EQ(ImageListCount(TImageListKind::Collection), 38);
  EXPECT_EQ(ImageListCount(TImageListKind::Tree), 16);
  EXPECT_EQ(ImageListSize(TImageListKind::Toolbar), 16);
  EXPECT_EQ(ImageListSize(TImageListKind::Framework), 16);
  EXPECT_EQ(ImageListSize(TImageListKind::Collection), 64);
  EXPECT_EQ(ImageListSize(TImageListKind::Tree), 16);
  // Keyed by list and index together, since the same number may occur in several lists: 4 and 36
  // both mean "table", but in different lists.
  std::set<std::pair<int, int32_t>> seen;
  for (const TImagePicture& p : ImagePictureTable()) {
    EXPECT_GE(p.Index, 0);
    EXPECT_LT(p.Index, ImageListCount(p.List));
    // Checked before the name is used, because building a string from a null pointer is undefined.
    ASSERT_NE(p.IconName, nullptr);
    EXPECT_FALSE(std::u16string(p.IconName).empty());
    // insert reports false in second when the key is already there, which catches two rows for one
    // position.
    EXPECT_TRUE(seen.insert({int(p.List), p.Index}).second) << "twice: " << p.Index;
    // Addresses are compared, not contents: the lookup must return the table's own row and not a
    // copy or an earlier row for the same position.
    EXPECT_EQ(ImagePictureOf(p.List, p.Index), &p);
  }
  // The checks in the loop would all pass on an empty table. This lower bound makes sure that
  // there were rows to check.
  EXPECT_GT(seen.size(), 150u);
}

TEST(ImagePictureTable, EveryNamedIconIsInTheInstalledTheme) {
  namespace fs = std::filesystem;
  const fs::path theme = fs::path(NameUtf8(kImageIconThemeFolder)) / NameUtf8(kImageIconTheme);
  // Stops here when the theme is missing, because the directory iterator below would throw on a
  // folder that does not exist.
  ASSERT_TRUE(fs::exists(theme / "index.theme")) << "the icon theme is not installed at " << theme;
  // A set, so an icon present in several sizes counts once.
  std::set<std::string> present;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(theme)) {
    const fs::path& p = e.path();
    // Only the file name without its extension is kept, so "view-refresh.svg" in any subfolder,
    // whatever its size or category, satisfies the name "view-refresh".
    if (p.extension() == ".svg" || p.extension() == ".png") present.insert(p.stem().string());
  }
  for (const TImagePicture& p : ImagePictureTable())
    EXPECT_TRUE(present.count(NameUtf8(p.IconName)) == 1) << "the theme has no icon " << NameUtf8(p.IconName);
}

}  // namespace
