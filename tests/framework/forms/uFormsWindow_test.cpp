// The framework's base window on the shared fixture database, offscreen:
// the settings name, the order of the first show, the settings row a shown,
// moved and closed window stores and a new window of that name reopening
// there, the placement at the show, and a window first shown while the
// database is disconnected, which never loads nor stores.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <string>
#include <vector>

#include "framework/controls/uToolbars.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uForms.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using namespace kvtest;

// Records the calls a derived window relies on.
class TRecordingForm : public TkvForm {
  ZQB_CLASS(TRecordingForm, TkvForm)
 public:
  TRecordingForm(const std::u16string& aName, std::vector<std::u16string>& aCalls)
      : TkvForm(nullptr, aName), Calls(aCalls) {
    OnShow = [this](TObject*) { Calls.push_back(u"OnShow"); };
    OnJustBeforeShow = [this](TObject*) { Calls.push_back(u"JustBeforeShow"); };
  }
  void CreateGUI() override {
    TkvForm::CreateGUI();
    Calls.push_back(u"CreateGUI");
  }
  void LoadSettings() override {
    TkvForm::LoadSettings();
    Calls.push_back(u"LoadSettings");
  }
  void SaveSettings() override {
    Calls.push_back(u"SaveSettings");
    TkvForm::SaveSettings();
  }
  std::vector<std::u16string>& Calls;
};

class BaseWindow : public TFrameworkFixture {
 protected:
  // "SectionName|ElementName|StaffID|Value" of the stored FormSettings rows of a section.
  std::vector<std::u16string> Stored(const std::u16string& Section) {
    TZQBQuery q(nullptr);
    q.SetDatabaseName(SystemDatabase()->DatabaseName());
    q.SetSessionName(DBObject()->SessionName());
    q.SQL()->SetText(u"SELECT SectionName || '|' || ElementName || '|' || CAST(StaffID AS VARCHAR(9)) || '|' || Value "
                     u"FROM ConfigurationSettings WHERE SectionName = :S ORDER BY ID");
    q.ParamByName(u"S")->SetValue(Variant(Section));
    q.Open();
    std::vector<std::u16string> rows;
    for (q.First(); !q.Eof(); q.Next()) rows.push_back(q.Fields(0)->AsString());
    return rows;
  }
  static void Settle() { QCoreApplication::processEvents(); }
};

std::u16string Num(int32_t V) { return ZQBFromUtf8(std::to_string(V)); }

TEST_F(BaseWindow, ShownMovedAndClosedItStoresItsPlaceAndANewOneReopensThere) {
  int32_t color = 0;
  {
    TkvForm form(nullptr, u"People EF.");
    EXPECT_EQ(form.IniName, u"PeopleEF");
    EXPECT_EQ(form.Name(), u"PeopleEF");
    ASSERT_NE(form.MainToolbar, nullptr);
    EXPECT_EQ(form.MainToolbar->IndexByCaption(u"Close"), 0);
    EXPECT_FALSE(form.SettingsLoaded);
    form.Show();
    Settle();
    EXPECT_TRUE(form.SettingsLoaded);
    ASSERT_NE(form.PopupMenu, nullptr);
    form.SetBounds(120, 140, 500, 300);
    color = int32_t(form.Color());
    // The toolbar's Close button closes the window, which saves.
    form.MainToolbar->tbClose->Click();
    EXPECT_FALSE(form.isVisible());
  }
  const std::u16string ini = u"[PeopleEF]\r\nColor=" + Num(color) +
                             u"\r\nTop=140\r\nLeft=120\r\nHeight=300\r\nWidth=500\r\n\r\n";
  EXPECT_EQ(Stored(u"PeopleEF"), std::vector<std::u16string>{u"PeopleEF|FormSettings|0|" + ini});
  TkvForm again(nullptr, u"People, E.F.");
  again.Show();
  Settle();
  EXPECT_EQ(again.Left(), 120);
  EXPECT_EQ(again.Top(), 140);
  EXPECT_EQ(again.Width(), 500);
  EXPECT_EQ(again.Height(), 300);
  again.SetBounds(130, 150, 520, 310);
  again.Close();
  ASSERT_EQ(Stored(u"PeopleEF").size(), 1u);  // one row per name, rewritten
  EXPECT_NE(Stored(u"PeopleEF")[0].find(u"Top=150"), std::u16string::npos);
}

TEST_F(BaseWindow, TheFirstShowBuildsThenLoadsAndLaterShowsOnlyPlace) {
  std::vector<std::u16string> calls;
  TRecordingForm form(u"Order Test", calls);
  form.Show();
  Settle();
  EXPECT_EQ(calls, (std::vector<std::u16string>{u"OnShow", u"CreateGUI", u"LoadSettings", u"JustBeforeShow"}));
  calls.clear();
  form.Close();
  EXPECT_EQ(calls, std::vector<std::u16string>{u"SaveSettings"});
  calls.clear();
  form.SetBounds(form.Left(), -40, form.Width(), form.Height());
  form.Show();
  Settle();
  EXPECT_EQ(calls, (std::vector<std::u16string>{u"OnShow", u"JustBeforeShow"}));
  EXPECT_EQ(form.Top(), 100);
}

TEST_F(BaseWindow, StoredPlacesOffTheScreenComeBackOnIt) {
  const int32_t h = Screen()->Height(), w = Screen()->Width();
  struct TCase {
    int32_t Top, Left, ShownTop, ShownLeft;
  } cases[] = {
      {h + 1, 10, 100, 10},  // below the screen
      {-5, 10, 100, 10},     // above it
      {20, w + 1, 20, 100},  // beyond its right edge
      {20, -7, 20, 0},       // beyond its left edge
      {h, w, h, w},          // on the edges: unchanged
  };
  // Docked into a host larger than the screen, so that no window manager
  // moves what the rule placed.
  TPanel host(nullptr);
  host.SetBounds(0, 0, w + 200, h + 200);
  host.show();
  for (const TCase& c : cases) {
    SystemIniFile()->WriteString(u"Placed", u"FormSettings",
                                 u"[Placed]\r\nTop=" + Num(c.Top) + u"\r\nLeft=" + Num(c.Left) + u"\r\n\r\n", false);
    TkvForm form(nullptr, u"Placed");
    form.SetParent(&host);
    form.Show();
    Settle();
    EXPECT_EQ(form.Top(), c.ShownTop) << c.Top << "," << c.Left;
    EXPECT_EQ(form.Left(), c.ShownLeft) << c.Top << "," << c.Left;
    form.Hide();
  }
  // The rule alone.
  int32_t top = h, left = -1;
  PlaceOnScreen(top, left, w, h);
  EXPECT_EQ(top, h);
  EXPECT_EQ(left, 0);
}

// A top-level window (the help window's design: 1,070 px wide at x = 629,
// or a stored place above the screen) opens inside the screen's available
// area; the docked windows above keep the stored-place rule alone.
TEST_F(BaseWindow, TopLevelWindowsOpenInsideTheAvailableArea) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();
  struct TCase {
    int32_t Left, Top, Width, Height;
    bool Inside;  // stays where it was put
  } cases[] = {
      {629, 101, 1070, 700, false},
      {area.right() - 50, area.bottom() - 50, 300, 200, false},
      {20, 30, 200, 150, true},
  };
  for (const TCase& c : cases) {
    TkvForm form(nullptr, u"");
    form.SetBounds(c.Left, c.Top, c.Width, c.Height);
    const QRect put = form.geometry();
    form.Show();
    Settle();
    const QRect shown = form.frameGeometry();
    EXPECT_TRUE(area.contains(shown)) << c.Left << "," << c.Top << ": " << shown.x() << "," << shown.y() << " "
                                      << shown.width() << "x" << shown.height();
    if (c.Inside) EXPECT_EQ(form.geometry(), put);
    form.Hide();
  }
}

TEST_F(BaseWindow, FirstShownWhileDisconnectedItNeverLoadsNorStores) {
  SystemIniFile()->WriteString(u"Offline", u"FormSettings", u"[Offline]\r\nTop=300\r\n\r\n", false);
  DBObject()->Disconnect();
  ASSERT_FALSE(DBConnected);
  std::vector<std::u16string> calls;
  TRecordingForm form(u"Offline", calls);
  const int32_t top = form.Top();
  form.Show();
  Settle();
  EXPECT_EQ(calls, (std::vector<std::u16string>{u"OnShow", u"CreateGUI", u"JustBeforeShow"}));
  EXPECT_EQ(form.Top(), top);
  // Asked to load while disconnected, it traces and changes nothing.
  ClearTraceLines();
  form.SettingsLoaded = false;
  form.LoadSettings();
  EXPECT_FALSE(form.SettingsLoaded);
  bool traced = false;
  for (const std::u16string& line : TraceLines())
    traced = traced ||
             line.find(u"System attempted to load settings for TkvForm, database not connected. uForms line 656.") !=
                 std::u16string::npos;
  EXPECT_TRUE(traced);
  form.SettingsLoaded = true;
  // Connected again, neither a later show nor the close stores anything:
  // its settings text has no row to go to.
  ConnectLocal();
  form.Hide();
  form.Show();
  Settle();
  EXPECT_EQ(form.Top(), top);
  form.SetBounds(10, 20, 300, 200);
  form.Close();
  EXPECT_EQ(Stored(u"Offline").size(), 1u);
  EXPECT_EQ(Stored(u"Offline")[0], u"Offline|FormSettings|0|[Offline]\r\nTop=300\r\n\r\n");
}

TEST_F(BaseWindow, EmptyNamesReadAndWriteNothing) {
  TkvForm form(nullptr, u" ,. ");
  EXPECT_EQ(form.IniName, u"");
  form.Show();
  Settle();
  EXPECT_TRUE(form.SettingsLoaded);
  form.Close();
  EXPECT_TRUE(Stored(u"").empty());
}

}  // namespace
