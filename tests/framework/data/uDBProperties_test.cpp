// The typed "[Properties]" view of catalogue descriptions: the keys and
// defaults of procedures and columns, value typing, lookups, the text form,
// and the write-back through ALTER ... DESCRIPTION on a real procedure,
// Booleans and line breaks included.
#include "framework/data/uDBProperties.h"

#include <gtest/gtest.h>

#include "tests/framework/data/ukvframeworkworld.h"

namespace {

// Flattens the list to "name=value|type" strings, so one vector comparison checks the order,
// values and types together. The last part is the type's enum number: in the expected lists below
// text shows as 1, an integer as 3 and a Boolean as 5.
std::vector<std::u16string> PropertyItems(const TkvDBProperties& P) {
  std::vector<std::u16string> v;
  for (int32_t i = 0; i < P.Count(); ++i)
    v.push_back(P.GetItem(i)->PropertyName + u"=" + P.GetItem(i)->AsString() + u"|" +
                kvtest::U16(std::to_string(int(P.GetItem(i)->DataType))));
  return v;
}

TEST(TDBProperties, AnEmptyProcedureDescriptionGivesTheDefaults) {
  TkvDBProperties p;
  p.EncodeProcedure(u"Twice", u"", u"PROCEDURE x");
  // Title falls back to the procedure's own name. The text form closes the last line with \r too,
  // so an exact comparison has to include it.
  EXPECT_EQ(p.AsString(), u"Type=\rTitle=Twice\rLinkTable=\rUserMessage=\rCheckFirst=True\rSecurityLevel=0\rImageIndex=-1\r");
  EXPECT_EQ(p.PropertyByName(u"SecurityLevel")->DataType, ftInteger);
  EXPECT_EQ(p.PropertyByName(u"UserMessage")->DataType, ftMemo);
  EXPECT_FALSE(p.PropertyByName(u"Type")->IsNull()) << "an empty text is a value";
  // The lookup ignores case but returns the property with its declared spelling.
  EXPECT_EQ(p.PropertyByName(u"linktable")->PropertyName, u"LinkTable");
  EXPECT_FALSE(p.PropertyExists(u"nosuch"));
  try {
    p.PropertyByName(u"nosuch");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"DB Property: \"nosuch\" not found");
  }
  // The procedure view has seven properties at indexes 0 to 6, so 7 is the first index past the
  // end.
  EXPECT_THROW(p.GetItem(7), Exception);
}

TEST(TDBProperties, BlockValuesAndMalformedDescriptions) {
  struct TCase {
    const char16_t* Description;
    const char16_t* Expected;  // Type|Title|CheckFirst|SecurityLevel
  };
  // For CheckFirst, 0 gives False and the numbers 1 and 5 give True, while an empty value or the
  // word False leaves the default True. SecurityLevel=True is no number and stays 0. Keys outside
  // a [Properties] block are ignored, so a bare Type=Entity leaves Type empty.
  const TCase cases[] = {
      {u"[Properties]\rType=Record\rTitle=T\rSecurityLevel=20", u"Record|T|True|20"},
      {u"[Properties]\rCheckFirst=0", u"|P|False|0"},
      {u"[Properties]\rCheckFirst=1", u"|P|True|0"},
      {u"[Properties]\rCheckFirst=5", u"|P|True|0"},
      {u"[Properties]\rCheckFirst=False\rSecurityLevel=True", u"|P|True|0"},
      {u"[Properties]\rCheckFirst=", u"|P|True|0"},
      {u"free text\r[Other]\rType=Entity", u"|P|True|0"},
      {u"Type=Entity", u"|P|True|0"},
      {u"no block at all", u"|P|True|0"},
  };
  for (const TCase& c : cases) {
    TkvDBProperties p;
    p.EncodeProcedure(u"P", c.Description, u"");
    EXPECT_EQ(p.Count(), 7);
    EXPECT_EQ(p.PropertyByName(u"Type")->AsString() + u"|" + p.PropertyByName(u"Title")->AsString() + u"|" +
                  p.PropertyByName(u"CheckFirst")->AsString() + u"|" + p.PropertyByName(u"SecurityLevel")->AsString(),
              c.Expected)
        << kvtest::U8(c.Description);
  }
  TkvDBProperties f;
  // A field view takes the field name first and the table name second, and has eight keys of its
  // own. The ones missing from the description keep their defaults.
  f.EncodeField(u"Name", u"People", u"[Properties]\rReadOnly=1\rLinkTable=Types");
  EXPECT_EQ(PropertyItems(f), (std::vector<std::u16string>{u"Default=|1", u"Title=Name|1", u"LinkTable=Types|1",
                                                   u"LinkField=|1", u"ReadOnly=True|5", u"SecurityLevel=0|3",
                                                   u"LookupType=|1", u"LookupResource=|1"}));
  EXPECT_EQ(f.SQLDefinition, u"TABLE \"People\" \rALTER COLUMN \"Name\" AS [Properties]\rReadOnly=1\rLinkTable=Types ");
}

TEST(TDBProperties, ValueTyping) {
  TkvDBProperties p;
  p.EncodeProcedure(u"P", u"", u"");
  // The new item lands at index 7, behind the seven standard ones, which is where SetItem
  // addresses it at the end.
  TkvDBProperty* item = static_cast<TkvDBProperty*>(p.Add());
  item->SetValue(Variant(int64_t(5)));
  EXPECT_EQ(item->DataType, ftLargeint);
  item->DataType = ftInteger;
  item->SetValue(Variant(int64_t(6)));
  EXPECT_EQ(item->DataType, ftInteger);
  // Assigning text to an integer property keeps the type and does not check the text. The
  // conversion fails later, when AsInteger reads it.
  item->SetText(u"abc");
  EXPECT_EQ(item->DataType, ftInteger);
  EXPECT_THROW(item->AsInteger(), Exception);
  item->DataType = ftFixedWideChar;
  item->SetAsString(u"x");
  EXPECT_EQ(item->DataType, ftFixedWideChar);
  // With ftUnknown the next value chooses the type again, whereas ftFixedWideChar above survived a
  // text assignment.
  item->DataType = ftUnknown;
  item->SetText(u"text");
  EXPECT_EQ(item->DataType, ftWideString);
  item->SetAsBoolean(false);
  EXPECT_EQ(item->AsString(), u"False");
  // Clear drops the value but keeps the type, so a null Boolean reads as an empty text and as 0.
  item->Clear();
  EXPECT_TRUE(item->IsNull());
  EXPECT_EQ(item->AsString(), u"");
  EXPECT_EQ(item->AsInteger(), 0);
  EXPECT_EQ(item->DataType, ftBoolean);
  p.SetItem(7, p.GetItem(1));
  EXPECT_EQ(p.GetItem(7)->PropertyName, u"Title");
}

TEST(TDBProperties, TheStatementQuotesAndKeepsValuesReadable) {
  TkvDBProperties p;
  p.EncodeProcedure(u"P", u"", u"PROCEDURE \"P\" () BEGIN END");
  p.PropertyByName(u"Title")->SetAsString(u"Bob's");
  p.PropertyByName(u"CheckFirst")->SetAsBoolean(false);
  p.PropertyByName(u"UserMessage")->SetAsString(u"one\rtwo\\three");
  const std::u16string s = p.ALTERStatement();
  // Inside the SQL literal a quote is doubled, a line break becomes the two characters \r and a
  // backslash is doubled, so a value cannot break the line-based block. CheckFirst is written as
  // 0, the form the parser accepts, although AsString shows False.
  EXPECT_EQ(s, u"ALTER PROCEDURE \"P\" () BEGIN END\rDESCRIPTION '[Properties] \rType=\rTitle=Bob''s\rLinkTable=\r"
               u"UserMessage=one\\rtwo\\\\three\rCheckFirst=0\rSecurityLevel=0\rImageIndex=-1\r'");
}

class TDBPropertiesRoundTripTest : public kvtest::TFrameworkWorldTest {};

TEST_F(TDBPropertiesRoundTripTest, AlterDescriptionWritesBackWhatReadsBack) {
  // The lambda returns void because ASSERT_EQ needs that. A failed assertion leaves the lambda but
  // not the test body.
  auto read = [&](TkvDBProperties& p) {
    const auto rows = Rows(u"SELECT Name, Description FROM Information.Procedures WHERE Name = 'Twice'");
    ASSERT_EQ(rows.size(), 1u);
    // A row joins its columns with "|", so the description is what follows the first one. Later
    // bars stay part of it.
    const std::u16string description = rows[0].substr(rows[0].find(u'|') + 1);
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    q->SQL()->SetText(u"SELECT Definition FROM Information.Procedures WHERE Name = 'Twice'");
    q->Open();
    const std::u16string definition = q->Fields(0)->AsString();
    q->CloseUnprepare();
    p.EncodeProcedure(u"Twice", description == u"NULL" ? u"" : description, definition);
  };
  TkvDBProperties p;
  read(p);
  p.PropertyByName(u"CheckFirst")->SetAsBoolean(false);
  p.PropertyByName(u"Title")->SetAsString(u"Double it's \"value\"");
  p.PropertyByName(u"UserMessage")->SetAsString(u"first line\rsecond line");
  p.PropertyByName(u"SecurityLevel")->SetAsInteger(20);
  const std::u16string outcome = DBObject()->ExecData(p.ALTERStatement());
  // A fresh object makes sure the values come from the database and not from the edited
  // properties.
  TkvDBProperties back;
  read(back);
  EXPECT_EQ(back.AsString(), u"Type=\rTitle=Double it's \"value\"\rLinkTable=\rUserMessage=first line\rsecond line\r"
                             u"CheckFirst=False\rSecurityLevel=20\rImageIndex=-1\r")
      << kvtest::U8(outcome) << "\n" << kvtest::U8(p.ALTERStatement());
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM Information.Procedures WHERE Name = 'Twice' AND Description LIKE '%CheckFirst=0%'"),
            (std::vector<std::u16string>{u"1"}));
}

}  // namespace
