// The parameter layout on the shared fixture database, offscreen: its INI
// text byte for byte (without and with IniData), the values read back by
// name, the date rule, the title made once, the row written only with save
// parameters and a layout loaded from text writing nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/data/uDB.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uFrameworkForms.h"
#include "framework/layouts/uLayoutControllers.h"
#include "framework/layouts/uLayoutControllersLogic.h"
#include "platform/core/zqbprogram.h"
#include "platform/gui/zqbdateedits.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using namespace kvtest;

TEST(ParameterLayoutRules, DatesNumbersAndKeys) {
  // Day 0 is 30 December 1899; 45645 is 19 December 2024.
  EXPECT_EQ(LayoutShortDate(45645.0), u"19/12/2024");
  // The fraction is the time of day, .75 being 18:00. It is cut off and not rounded, as rounding
  // up would give 20/12/2024.
  EXPECT_EQ(LayoutShortDate(45645.75), u"19/12/2024");
  // Two days after 30 December 1899, with day and month padded to two digits.
  EXPECT_EQ(LayoutShortDate(2.0), u"01/01/1900");
  struct DateCase {
    std::u16string text;
    bool ok;
    double date;
  };
  // 29 February exists in 2024 but not in 2023, so the parser has to check the calendar and not
  // just the ranges. A missing part or one character too many refuses the whole text.
  for (const DateCase& c : std::vector<DateCase>{{u"19/12/2024", true, 45645}, {u"29/02/2024", true, 45351},
                                                 {u"29/02/2023", false, 0}, {u"12/2024", false, 0},
                                                 {u"x", false, 0}, {u"19/12/2024x", false, 0}}) {
    // Starts at a value that no case expects, so a parser that reports success without setting the
    // date is caught.
    double date = -1;
    EXPECT_EQ(LayoutParseShortDate(c.text, date), c.ok) << std::string(c.text.begin(), c.text.end());
    if (c.ok) EXPECT_EQ(date, c.date);
  }
  // The decimal sign is a point, and a whole number has neither a point nor trailing zeros.
  EXPECT_EQ(LayoutFloatText(2.5), u"2.5");
  EXPECT_EQ(LayoutFloatText(3), u"3");
  EXPECT_EQ(LayoutFloatText(-0.125), u"-0.125");
  // The key is the item's name without its "Item" prefix. A name without that prefix, such as a
  // group's, gives an empty key.
  EXPECT_EQ(LayoutItemKey(u"ItemCount"), u"Count");
  EXPECT_EQ(LayoutItemKey(u"GroupNotes"), u"");
}

class ParameterLayout : public TFrameworkFixture {
 protected:
  // Row 3 is the one the save tests load, write and read back.
  std::vector<std::u16string> MoreTables() override {
    return {u"CREATE TABLE Saved (ID INTEGER NOT NULL PRIMARY KEY, Settings CLOB)",
            u"INSERT INTO Saved (ID, Settings) VALUES (3, '')"};
  }
  // Reads the column with its own query, past the layout under test. A missing row and a NULL both
  // give an empty string. The query may still be open from earlier use, so it is closed before the
  // new SQL, and the value is copied out before it is closed again.
  std::u16string Stored(int32_t aID) {
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    q->SQL()->SetText(u"SELECT Settings FROM Saved WHERE ID = " + ZQBFromUtf8(std::to_string(aID)));
    q->Open();
    const std::u16string s = q->IsEmpty() || q->Fields(0)->IsNull() ? u"" : q->Fields(0)->AsString();
    q->CloseUnprepare();
    return s;
  }
  static std::u16string Today() { return LayoutShortDate(LocalNow()); }
};

TEST_F(ParameterLayout, IniTextWithoutAndWithIniData) {
  TForm host(nullptr);
  TkvLayout layout(&host, u"Options");
  layout.AddBoolean(u"Active", true);
  layout.AddInteger(u"Count", 3);
  // The section takes the layout's name, the keys follow the order in which the controls were
  // added, and a checked box is written as -1.
  EXPECT_EQ(layout.AsIniString(), u"[Options]\r\nActive=-1\r\nCount=3\r\n");
  layout.AddEdit(u"Name", u"a=b");
  layout.AddFloat(u"Rate", 2.5);
  layout.AddDate(u"From", 45645);
  layout.AddMemo(u"Notes", u"one line", lmtsText);
  EXPECT_EQ(layout.AsIniString(),
            u"[Options]\r\nActive=-1\r\nCount=3\r\nName=a=b\r\nRate=2.5\r\nFrom=19/12/2024\r\nNotes=one line\r\n");

  // Written into IniData: section Options Title and IniData, section Data
  // the values (check boxes 1 or 0).
  layout.SetTitle(u"Run options");
  // From here on AsIniString gives the sections of IniData instead of the single list above: the
  // same six values, but with Active as 1 and no longer -1.
  layout.WriteIniData();
  ASSERT_NE(layout.IniData, nullptr);
  // "?" is the default for a missing key, so a key that is absent can be told from one that is
  // present but empty.
  EXPECT_EQ(layout.IniData->ReadString(u"Options", u"Title", u"?"), u"Run options");
  EXPECT_EQ(layout.IniData->ReadString(u"Options", u"IniData", u"?"), u"TkvLayout " + Today());
  EXPECT_EQ(layout.IniData->ReadString(u"Data", u"Active", u"?"), u"1");
  EXPECT_EQ(layout.IniData->ReadString(u"Data", u"Count", u"?"), u"3");
  EXPECT_EQ(layout.IniData->ReadString(u"Data", u"From", u"?"), u"19/12/2024");
  // The title has a layout item of its own, yet it belongs to the Options section and must not
  // turn up among the values.
  EXPECT_EQ(layout.IniData->ReadString(u"Data", u"Title", u"?"), u"?");
  EXPECT_EQ(layout.AsIniString(), u"[Options]\r\nTitle=Run options\r\nIniData=TkvLayout " + Today() +
                                      u"\r\n\r\n[Data]\r\nActive=1\r\nCount=3\r\nName=a=b\r\nRate=2.5\r\nFrom=19/12/"
                                      u"2024\r\nNotes=one line\r\n\r\n");
}

TEST_F(ParameterLayout, ValuesByNameAndTheTitleOnce) {
  TForm host(nullptr);
  TkvLayout layout(&host, u"Values");
  layout.AddBoolean(u"Active", true);
  layout.AddEdit(u"Name", u"x");
  layout.AddMemo(u"Page", u"<p>hi</p>", lmtsHTML);
  layout.AddMemo(u"Query", u"SELECT 1", lmtsSQL);
  TkvDataField* f = layout.ControlByName(u"Active");
  EXPECT_TRUE(f->AsBoolean());
  // ControlByName hands out one shared field object and points it at the control last asked for.
  // After this call f reads Name and no longer Active, so a result must be used before the next
  // lookup.
  EXPECT_EQ(layout.ControlByName(u"Name"), f);
  EXPECT_EQ(f->AsString(), u"x");
  EXPECT_EQ(layout.ControlByName(u"Page")->AsString(), u"<p>hi</p>");
  EXPECT_EQ(layout.ControlByName(u"Query")->AsString(), u"SELECT 1");
  // An unknown name gives a field that reads as empty or False, not a null pointer, so callers can
  // chain on it.
  EXPECT_EQ(layout.ControlByName(u"Unknown")->AsString(), u"");
  EXPECT_FALSE(layout.ControlByName(u"Unknown")->AsBoolean());
  // The text "false" is converted to the check box's Boolean, as happens with values that come
  // from INI text.
  layout.UpdateControl(u"Active", Variant(std::u16string(u"false")));
  EXPECT_FALSE(layout.ControlByName(u"Active")->AsBoolean());
  layout.UpdateControl(u"Name", Variant(std::u16string(u"y")));
  EXPECT_EQ(layout.ControlByName(u"Name")->AsString(), u"y");
  // The memo sits in its own group.
  EXPECT_NE(layout.FindItem(u"GroupPage"), nullptr);

  layout.SetTitle(u"T");
  TLabel* label = layout.FTitleLabel;
  ASSERT_NE(label, nullptr);
  // Setting the same title again and then another one must reuse the label; only its caption may
  // change.
  layout.SetTitle(u"T");
  layout.SetTitle(u"U");
  EXPECT_EQ(layout.FTitleLabel, label);
  EXPECT_EQ(label->Caption(), u"U");
  int titles = 0;
  for (TLayoutItemBase* item : layout.AbsoluteItems()) titles += item->Name() == u"ItemTitle";
  EXPECT_EQ(titles, 1);
}

TEST_F(ParameterLayout, RowsAreWrittenOnlyWithSaveParameters) {
  TForm host(nullptr);
  TkvLayout loaded(&host, u"Loaded");
  loaded.AddBoolean(u"Active", false);
  // Preset to 19/12/2024 and left out of the text below, so the check for today's date shows that
  // loading replaced it.
  loaded.AddDate(u"From", 45645);
  loaded.AddInteger(u"Count", 0);
  // The title is read from the section with the layout's name, the values from Data.
  loaded.LoadFromIniStr(u"[Loaded]\r\nTitle=From text\r\n[Data]\r\nActive=1\r\nCount=9\r\n");
  EXPECT_EQ(loaded.Title(), u"From text");
  EXPECT_TRUE(loaded.ControlByName(u"Active")->AsBoolean());
  EXPECT_EQ(loaded.ControlByName(u"Count")->AsInteger(), 9);
  // A date missing from Data is today.
  EXPECT_EQ(LayoutShortDate(dynamic_cast<TDateEdit*>(loaded.FindControlByFieldName(u"From"))->Date()), Today());
  // Reading the text writes no row; SaveToTable without parameters only
  // traces.
  const std::u16string text = loaded.AsIniString();
  EXPECT_NE(text.find(u"Count=9"), std::u16string::npos);
  // No LoadFromTable came before, so this layout has no row, field or table to save to.
  loaded.SaveToTable();
  EXPECT_EQ(Stored(3), u"");

  TkvLayout saved(&host, u"Saved");
  saved.AddInteger(u"Count", 0);
  // Besides loading, this call gives the layout its save parameters: row 3, field Settings, table
  // Saved. SaveToTable below relies on them.
  saved.LoadFromTable(3, u"Settings", u"Saved");
  EXPECT_EQ(saved.ControlByName(u"Count")->AsInteger(), 0);
  saved.UpdateControl(u"Count", Variant(int32_t(42)));
  saved.SaveToTable();
  // Searched for and not compared as a whole, because the stored text also carries other lines,
  // such as the one with today's date.
  EXPECT_NE(Stored(3).find(u"Count=42"), std::u16string::npos) << ZQBToUtf8(Stored(3));
  // A fresh layout whose Count starts at 0, so 42 can come only from the stored row.
  TkvLayout again(&host, u"Saved");
  again.AddInteger(u"Count", 0);
  again.LoadFromTable(3, u"Settings", u"Saved");
  EXPECT_EQ(again.ControlByName(u"Count")->AsInteger(), 42);
}

// The INI settings window's pages are parameter layouts; the text comes back
// as the pages had it.
TEST_F(ParameterLayout, IniSettingsPagesAreParameterLayouts) {
  // Called before the form is built, so that its pages hold the parameter layouts looked for
  // below.
  InstallLayoutForms();
  const std::u16string ini = u"[Server]\r\nHost=127.0.0.1\r\nPort=12010\r\n[Look]\r\nBack Colour=Blue\r\n";
  TkvIniSettingsForm form(nullptr, u"Server Settings");
  form.SetIniString(ini);
  ASSERT_NE(form.Layout(u"Server"), nullptr);
  ASSERT_NE(form.Layout(u"Server")->Content, nullptr);
  TkvLayout* server = nullptr;
  // form.Layout gives the page, not the parameter layout; that one is a child control of the page
  // and is found by its type.
  for (int32_t i = 0; i < form.Layout(u"Server")->ControlCount() && server == nullptr; ++i)
    server = dynamic_cast<TkvLayout*>(form.Layout(u"Server")->Controls(i));
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->ControlByName(u"Port")->AsString(), u"12010");
  ASSERT_EQ(form.Layout(u"Server")->Edits.size(), 2u);
  // The control's name drops the space of the key "Back Colour"; the key itself keeps it in the
  // saved text.
  EXPECT_EQ(form.Layout(u"Look")->Edits[0]->Name(), u"BackColour");
  // Unchanged: the text as set; saved: each page's text, keys as written.
  EXPECT_EQ(form.IniString(), ini);
  EXPECT_EQ(form.Layout(u"Server")->AsIniString(), u"[Server]\r\nHost=127.0.0.1\r\nPort=12010\r\n");
  // Edits follow the order of the keys, so index 1 is Port.
  form.Layout(u"Server")->Edits[1]->SetText(u"12011");
  form.Layout(u"Look")->Edits[0]->SetText(u"Red");
  form.SaveClick(nullptr);
  // After saving, each page's text is followed by a lone CR, so the result is not the original
  // text with two values exchanged.
  EXPECT_EQ(form.IniString(), u"[Server]\r\nHost=127.0.0.1\r\nPort=12011\r\n\r[Look]\r\nBack Colour=Red\r\n\r");
  // Put back as the program has it.
  InstallLayoutForms();
}

}  // namespace
