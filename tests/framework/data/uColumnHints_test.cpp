// The hints of catalogue descriptions: keywords as case-sensitive
// substrings, the list forms, the "[Properties]" block with its whole-number
// Booleans; and the two readers of the data layer that share the reader,
// the catalogue description properties and the record rules of the live
// query.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/data/uColumnHints.h"
#include "framework/data/uDBProperties.h"
#include "tests/framework/data/ukvframeworkworld.h"

namespace {

using Items = std::vector<std::u16string>;

TEST(ColumnHints, KeywordsAreCaseSensitiveSubstrings) {
  struct TCase {
    const char16_t* Description;
    const char16_t* Keyword;
    bool Found;
  } cases[] = {
      {u"Types, Orders, OrderTypeID", u"Types, ", true},
      {u"types, Orders", u"Types, ", false},
      {u"Types,Orders", u"Types, ", false},
      {u"the OurURLs column", u"URL", true},
      {u"a url", u"URL", false},
      {u"Content=Html", u"Content=Html", true},
      {u"Content=HTML", u"Content=Html", false},
      {u"TagSearching=1", u"TagSearching=1", true},
      {u"TagSearching=10", u"TagSearching=1", true},
      {u"TagSearching = 1", u"TagSearching=1", false},
      {u"", u"IDList", false},
  };
  for (const TCase& c : cases) {
    TkvColumnHints h(c.Description);
    EXPECT_EQ(h.Has(c.Keyword), c.Found) << kvtest::U8(c.Description) << " / " << kvtest::U8(c.Keyword);
  }
}

TEST(ColumnHints, ListFormsDropTheFirstKeywordAndSplitAtCommasAndBlanks) {
  struct TCase {
    const char16_t* Description;
    const char16_t* Keyword;
    Items Expected;
  } cases[] = {
      {u"Types, Orders, OrderTypeID", u"Types, ", {u"Orders", u"OrderTypeID"}},
      {u"IDList, Staff", u"IDList, ", {u"Staff"}},
      {u"Dependent, RegionsLU, CountryID, Regions", u"Dependent, ", {u"RegionsLU", u"CountryID", u"Regions"}},
      // a quoted item keeps its blanks
      {u"Custom, \"Sales Orders\", OrdersLU", u"Custom, ", {u"Sales Orders", u"OrdersLU"}},
      // only the first occurrence goes
      {u"Types, Types, X", u"Types, ", {u"Types", u"X"}},
      // text before the keyword stays in the list
      {u"see Types, Orders", u"Types, ", {u"see", u"Orders"}},
      // a keyword that is not there leaves the description whole
      {u"Orders OrderTypeID", u"Types, ", {u"Orders", u"OrderTypeID"}},
  };
  for (const TCase& c : cases) {
    TkvColumnHints h(c.Description);
    EXPECT_EQ(h.ListItems(c.Keyword), c.Expected) << kvtest::U8(c.Description);
  }
  TkvColumnHints h(u"Types, Orders");
  EXPECT_EQ(h.ListItem(u"Types, ", 1), u"Orders");
  EXPECT_EQ(h.ListItem(u"Types, ", 2), u"") << "a missing item is empty";
  EXPECT_EQ(h.ListItem(u"Types, ", 0), u"");
}

TEST(ColumnHints, ThePropertiesBlockAndItsWholeNumberBooleans) {
  struct TCase {
    const char16_t* Value;
    bool Default, Expected;
  } cases[] = {
      {u"1", false, true},   {u"0", true, false},     {u"200", false, true}, {u"$10", false, true},
      {u"0x0", true, false}, {u"-1", false, true},    {u"True", false, false}, {u"True", true, true},
      {u"yes", true, true},  {u"", false, false},     {u" 1 ", false, true},
  };
  for (const TCase& c : cases) {
    TkvColumnHints h(std::u16string(u"[Properties]\rDependent=") + c.Value);
    EXPECT_EQ(h.ReadBool(u"Dependent", c.Default), c.Expected)
        << kvtest::U8(c.Value) << " default " << c.Default;
  }
  // Sections and keys without regard to case; lines ended by CR alone;
  // other sections and unknown keys are ignored key by key.
  TkvColumnHints h(u"[other]\rSecurityLevelVisible=5\r[PROPERTIES]\rsecuritylevelvisible=200\rNoSuchKey=x\r"
                   u"IDListTableName=Staff");
  EXPECT_TRUE(h.HasBlock());
  EXPECT_EQ(h.ReadInteger(u"SecurityLevelVisible", 0), 200);
  EXPECT_EQ(h.ReadInteger(u"SecurityLevelEdit", 7), 7);
  EXPECT_EQ(h.ReadString(u"IDListTableName", u"Types"), u"Staff");
  EXPECT_EQ(h.ReadString(u"IDListLinkField", u"none"), u"none");
  EXPECT_TRUE(h.KeyExists(u"NoSuchKey"));
  EXPECT_EQ(h.ReadInteger(u"$20", 3), 3);
  // Hexadecimal whole numbers.
  EXPECT_EQ(TkvColumnHints(u"[Properties]\rSecurityLevelEdit=$64").ReadInteger(u"SecurityLevelEdit", 0), 100);
  // Without "[" nothing is read as a block, even "key=value" lines.
  TkvColumnHints plain(u"Properties\rSecurityLevelVisible=200");
  EXPECT_FALSE(plain.HasBlock());
  EXPECT_EQ(plain.ReadInteger(u"SecurityLevelVisible", 0), 0);
  EXPECT_TRUE(plain.Has(u"SecurityLevel"));
}

TEST(ColumnHints, TheCatalogueDescriptionPropertiesReadTheSameBooleans) {
  struct TCase {
    const char16_t* Value;
    bool ReadOnly;
  } cases[] = {{u"1", true}, {u"$1", true}, {u"0", false}, {u"True", false}};
  for (const TCase& c : cases) {
    TkvDBProperties p;
    p.EncodeField(u"Amount", u"Ledger", std::u16string(u"[Properties]\rReadOnly=") + c.Value + u"\rSecurityLevel=$20");
    EXPECT_EQ(p.PropertyByName(u"ReadOnly")->AsBoolean(), c.ReadOnly) << kvtest::U8(c.Value);
    EXPECT_EQ(p.PropertyByName(u"SecurityLevel")->AsInteger(), 32);
  }
}

// The record rules read their column keys through the same reader: a
// level given in hexadecimal locks the column for a user below it.
class ColumnHintsRules : public kvtest::TFrameworkWorldTest {
 protected:
  std::vector<std::u16string> Extra() override {
    return {u"CREATE TABLE HintNotes (" + kvtest::FirstIDOne() +
                u", Name VARCHAR(40) DESCRIPTION '[properties]\rsecuritylevelEdit=$10', Memo VARCHAR(40) DESCRIPTION "
                u"'[Properties]\rSecurityLevelEdit=True', PRIMARY KEY (ID))",
            u"INSERT INTO HintNotes (Name, Memo) VALUES ('a', 'b')"};
  }
};

TEST_F(ColumnHintsRules, TheLiveQueryLocksAColumnByItsHexadecimalLevel) {
  TkvLiveQuery q(nullptr, u"HintNotes");
  q.SetID(1);
  ASSERT_TRUE(q.Active());
  // Ada (level 3) is below $10; "True" is no whole number: no rule.
  EXPECT_TRUE(q.FieldByName(u"Name")->ReadOnly());
  EXPECT_FALSE(q.FieldByName(u"Memo")->ReadOnly());
}

TEST_F(ColumnHintsRules, AFieldsListWithoutTheLockedColumnStillOpens) {
  TkvLiveQuery q(nullptr, u"HintNotes");
  q.SetFieldsList(u"ID, Memo");
  q.SetID(1);
  ASSERT_TRUE(q.Active());
  EXPECT_EQ(q.FindField(u"Name"), nullptr);
  EXPECT_EQ(q.FieldByName(u"Memo")->AsString(), u"b");
}

}  // namespace
