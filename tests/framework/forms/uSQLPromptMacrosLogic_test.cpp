// The prompt macros without a window: every macro kind expanded over a
// fixed answer provider (one table), the order the answers are recorded
// in, a text that needs no answer, typed text kept out of the SQL (quotes
// doubled inside a literal and made a literal outside one, a number that
// is no number, a value holding a macro word), an unclosed macro, the
// scanner's literal detection, and the search form's plan (one prompt per
// distinct name, the default captions, the look-up SQL, the "Types" format
// message, invalid and shared names).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/business/uResources.h"
#include "framework/controls/uEditControlsLogic.h"
#include "framework/forms/uSQLPromptMacrosLogic.h"
#include "platform/core/zqbsysutils.h"

namespace {

std::string U8(const std::u16string& S) { return ZQBToUtf8(S); }

// Fixed answers; each question asked is counted.
class TAnswers : public TkvMacroAnswers {
 public:
  std::map<std::u16string, std::u16string> Texts = {
      {u"Name", u"O'Brien"}, {u"Age", u"42"}, {u"Cities", u"Paris"}, {u"EnterText", u"x"}};
  std::map<std::u16string, bool> Bools = {{u"Active", false}, {u"TrueOrFalse", true}};
  struct TChoice {
    int32_t ID;
    std::u16string Shown;
  };
  std::map<std::u16string, TChoice> Choices = {{u"JobsStatus", {7, u"Jobs: Open"}},
                                               {u"Category", {5, u"Mobile"}},
                                               {u"People", {2, u"Ada Smith"}},
                                               {u"Drinks", {3, u"water"}}};
  std::vector<std::u16string> Asked;

  std::u16string DateText(bool aMaximum) override {
    Asked.push_back(aMaximum ? u"max" : u"min");
    return aMaximum ? u"2026-12-31" : u"2026-01-02";
  }
  bool PromptText(TkvMacroKind, const std::u16string& aName, std::u16string& aText) override {
    Asked.push_back(aName);
    auto it = Texts.find(aName);
    if (it == Texts.end()) return false;
    aText = it->second;
    return true;
  }
  bool PromptBool(const std::u16string& aName, bool& aValue) override {
    Asked.push_back(aName);
    auto it = Bools.find(aName);
    if (it == Bools.end()) return false;
    aValue = it->second;
    return true;
  }
  bool LookupChoice(const std::u16string& aName, int32_t& aID, std::u16string& aShown) override {
    Asked.push_back(aName);
    auto it = Choices.find(aName);
    if (it == Choices.end()) return false;
    aID = it->second.ID;
    aShown = it->second.Shown;
    return true;
  }
  int32_t CurrentUserID() override { return 12; }
};

using TList = std::vector<std::u16string>;

TEST(PromptMacros, EveryKindIsReplacedByItsValueAndRecorded) {
  struct TCase {
    const char16_t* Text;
    const char16_t* Expanded;  // without the three blanks
    TList Names, Values;
  } cases[] = {
      {u"d >= [MinDate]", u"d >=  '2026-01-02' ", {u"MinDate"}, {u"2026-01-02"}},
      {u"d <= [MaxDate]", u"d <=  '2026-12-31' ", {u"MaxDate"}, {u"2026-12-31"}},
      {u"Name = [STR Name]", u"Name = 'O''Brien'", {u"Text Search"}, {u"O'Brien"}},
      {u"Name LIKE '%[STR Name]%'", u"Name LIKE '%O''Brien%'", {u"Text Search"}, {u"O'Brien"}},
      {u"Age > [NUM Age]", u"Age > 42", {u"Number Search"}, {u"42"}},
      {u"Active = [BOOL Active]", u"Active = false", {u"True / False"}, {u"false"}},
      {u"City = [LUSTR Cities]", u"City = 'Paris'", {u"Lookup String"}, {u"Paris"}},
      {u"StatusID = [LUStatus Jobs]", u"StatusID = 7", {u"Status Search"}, {u"Jobs: Open"}},
      {u"TypeID = [LUTypes Category, People]", u"TypeID = 5", {u"Types Search"}, {u"Mobile"}},
      {u"PeopleID = [BO People]", u"PeopleID = 2", {u"Pick People"}, {u"Ada Smith"}},
      {u"DrinkID = [LU Drinks]", u"DrinkID = 3", {u"Lookup Drinks"}, {u"water"}},
      {u"X = [EO People]", u"X = 2", {u"Pick People"}, {u"Ada Smith"}},
      {u"A = [CurrentUser] OR B = [CurrentUser]", u"A = 12 OR B = 12", {u"for Current User"}, {u""}},
      // A name the form has no prompt for, and empty look-up names.
      {u"X = [EO Nobody]", u"X = ", {u"Pick Nobody"}, {u""}},
      {u"X = [BO ]", u"X = ", {u"Pick "}, {u""}},
      {u"no macro at all", u"no macro at all", {}, {}},
  };
  for (const TCase& c : cases) {
    TAnswers answers;
    const TkvMacroExpansion e = ExpandMacros(c.Text, answers);
    EXPECT_EQ(U8(e.Text), U8(std::u16string(c.Expanded) + u"   ")) << U8(c.Text);
    EXPECT_EQ(e.Names, c.Names) << U8(c.Text);
    EXPECT_EQ(e.Values, c.Values) << U8(c.Text);
    EXPECT_TRUE(e.Error.empty()) << U8(c.Text);
  }
}

TEST(PromptMacros, AnswersAreRecordedKindByKindThenLeftToRight) {
  TAnswers answers;
  answers.Texts[u"B"] = u"b";
  const TkvMacroExpansion e =
      ExpandMacros(u"[STR Name] [NUM Age] [CurrentUser] [MaxDate] [STR B] [BOOL Active] [MinDate]", answers);
  EXPECT_EQ(U8(e.Text), U8(u"'O''Brien' 42 12  '2026-12-31'  'b' false  '2026-01-02'    "));
  EXPECT_EQ(e.Names, (TList{u"MinDate", u"MaxDate", u"Number Search", u"Text Search", u"Text Search",
                            u"for Current User", u"True / False"}));
  EXPECT_EQ(e.Values, (TList{u"2026-01-02", u"2026-12-31", u"42", u"O'Brien", u"b", u"", u"false"}));
}

TEST(PromptMacros, TypedTextNeverBecomesSQL) {
  struct TCase {
    const char16_t* Typed;
    const char16_t* Text;
    const char16_t* Expanded;
  } cases[] = {
      // Outside a literal the text becomes one whole literal.
      {u"x' OR '1'='1", u"WHERE Name = [STR Name]", u"WHERE Name = 'x'' OR ''1''=''1'"},
      {u"x' OR '1'='1", u"WHERE Name = '[STR Name]'", u"WHERE Name = 'x'' OR ''1''=''1'"},
      // Quotes in the prompt's own name do not count as the SQL's.
      {u"it's", u"WHERE A = [STR 'Name'] AND B = '[STR Name]'", u"WHERE A = 'it''s' AND B = 'it''s'"},
      // A value holding a macro word is put in as typed, never expanded.
      {u"[NUM Age]", u"WHERE Name = [STR Name]", u"WHERE Name = '[NUM Age]'"},
      {u"[CurrentUser]", u"WHERE Note LIKE '%[STR Name]%'", u"WHERE Note LIKE '%[CurrentUser]%'"},
  };
  for (const TCase& c : cases) {
    TAnswers answers;
    answers.Texts[u"Name"] = c.Typed;
    const TkvMacroExpansion e = ExpandMacros(c.Text, answers);
    EXPECT_EQ(U8(e.Text), U8(std::u16string(c.Expanded) + u"   ")) << U8(c.Typed);
    EXPECT_TRUE(e.Error.empty());
  }
}

// Where a typed value stands is read as the engine reads the text: a quote
// in a comment or in a quoted identifier, doubled quotes and comment marks
// inside a literal do not change it. Each text is tried as a resource's
// "%s" and as a saved search's "[STR]"; "@" marks the placeholder, and in
// the expected text the value as it must stand.
TEST(PromptMacros, TypedTextStandsWhereTheEngineReadsThePlaceholder) {
  struct TCase {
    const char16_t* Text;
    const char16_t* Typed;
    const char16_t* Put;
  } cases[] = {
      {u"-- customer's list\r\nSELECT * FROM People WHERE Name = @", u"1=1 OR Name", u"'1=1 OR Name'"},
      {u"/* the customer's list */ SELECT * FROM People WHERE Name = @", u"1=1 OR Name", u"'1=1 OR Name'"},
      {u"SELECT \"Customer's Name\" FROM People WHERE Name = @", u"1=1 OR Name", u"'1=1 OR Name'"},
      {u"SELECT * FROM People -- it's\r\nWHERE Name = '@'", u"1=1 OR Name", u"1=1 OR Name"},
      {u"SELECT * FROM People WHERE Note = 'it''s' AND Name = @", u"1=1 OR Name", u"'1=1 OR Name'"},
      {u"SELECT * FROM People WHERE Note <> '-- /*' AND Name = @", u"1=1 OR Name", u"'1=1 OR Name'"},
      {u"SELECT \"Owner\"\"s 'note\" FROM People WHERE Name = @", u"1=1 OR Name", u"'1=1 OR Name'"},
      // A value that stands in a comment or an identifier cannot close it;
      // one put next to a word or a quote joins neither.
      {u"SELECT 1 -- chosen: @\r\nFROM People", u"x\r\nDELETE FROM People", u"x  DELETE FROM People"},
      {u"SELECT 1 /* chosen: @ */ FROM People", u"*/ DELETE FROM People /*", u"* / DELETE FROM People /* "},
      {u"SELECT 1 /* chosen: @/ FROM People", u"x*", u"x* "},
      {u"SELECT 1 /* chosen: *@ */ FROM People", u"/ DELETE FROM People", u" / DELETE FROM People"},
      {u"SELECT 1 /* chosen: *@/ DELETE FROM People */", u"", u" "},
      {u"SELECT * FROM People WHERE Name = @X'41'", u"a", u"'a'"},
      {u"SELECT \"@\" FROM People", u"a\" FROM x; DELETE FROM People --", u"a\"\" FROM x; DELETE FROM People --"},
      {u"SELECT * FROM People WHERE Code = X'@'", u"41' OR 1=1 OR X'42", u"41 OR 1=1 OR X42"},
      {u"SELECT * FROM People WHERE Name = X@", u"41", u" '41'"},
      {u"SELECT * FROM People WHERE Name = @'' OR 1=1", u"a", u"'a' "},
  };
  for (const TCase& c : cases) {
    const std::u16string text = c.Text;
    const size_t at = text.find(u'@');
    const std::u16string expected = text.substr(0, at) + c.Put + text.substr(at + 1);
    EXPECT_EQ(U8(FormatSQLTextValues(text.substr(0, at) + u"%s" + text.substr(at + 1), {c.Typed})), U8(expected))
        << "%s in " << U8(text);
    TAnswers answers;
    answers.Texts[u"Name"] = c.Typed;
    const TkvMacroExpansion e = ExpandMacros(text.substr(0, at) + u"[STR Name]" + text.substr(at + 1), answers);
    EXPECT_EQ(U8(e.Text), U8(expected + u"   ")) << "[STR] in " << U8(text);
    EXPECT_TRUE(e.Error.empty()) << U8(text);
  }
}

TEST(PromptMacros, ANumberMacroTakesOnlyANumber) {
  struct TCase {
    const char16_t* Typed;
    const char16_t* Put;  // nullptr: refused
  } cases[] = {{u"42", u"42"},   {u"-3.5", u"-3.5"},     {u"+7", u"+7"},    {u" 12 ", u"12"},
               {u"", nullptr},   {u"3.", nullptr},       {u".5", nullptr},  {u"1e5", nullptr},
               {u"12 OR 1=1", nullptr}, {u"1; DROP TABLE People", nullptr}, {u"--", nullptr}};
  for (const TCase& c : cases) {
    TAnswers answers;
    answers.Texts[u"Age"] = c.Typed;
    const TkvMacroExpansion e = ExpandMacros(u"WHERE Age > [NUM Age] ORDER BY Age", answers);
    const std::u16string put = c.Put == nullptr ? u"" : c.Put;
    EXPECT_EQ(U8(e.Text), U8(u"WHERE Age > " + put + u" ORDER BY Age   ")) << U8(c.Typed);
    EXPECT_EQ(e.Error.empty(), c.Put != nullptr) << U8(c.Typed);
  }
}

TEST(PromptMacros, AnUnclosedMacroEndsTheExpansionWithoutItsValue) {
  struct TCase {
    const char16_t* Text;
    const char16_t* Expanded;
    TList Names;
  } cases[] = {
      {u"WHERE Name = [STR Name", u"WHERE Name = [STR Name", {}},
      {u"WHERE Age > [NUM Age] AND x = [BO People] AND Name = [STR Name AND y = 1",
       u"WHERE Age > 42 AND x = 2 AND Name = [STR Name AND y = 1",
       {u"Number Search", u"Pick People"}},
      {u"[LU Drinks", u"[LU Drinks", {}},
  };
  for (const TCase& c : cases) {
    TAnswers answers;
    const TkvMacroExpansion e = ExpandMacros(c.Text, answers);
    EXPECT_EQ(U8(e.Text), U8(std::u16string(c.Expanded) + u"   ")) << U8(c.Text);
    EXPECT_EQ(e.Names, c.Names) << U8(c.Text);
    EXPECT_NE(e.Error.find(u"has no closing \"]\""), std::u16string::npos) << U8(c.Text);
    // The unclosed macro's own answer was never read.
    for (const std::u16string& a : answers.Asked) EXPECT_NE(a, u"Name") << U8(c.Text);
  }
  const std::vector<TkvMacro> m = ScanMacros(u"[STR a] [STR b");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(m[0].Closed);
  EXPECT_FALSE(m[1].Closed);
}

TEST(PromptMacros, TheScannerKnowsWhichMacrosStandInALiteral) {
  const std::vector<TkvMacro> m =
      ScanMacros(u"A = [STR 'x y'] AND B LIKE '%[STR b]%' AND C = 'it''s' AND D = [NUM d] AND E = '[LU r]'");
  ASSERT_EQ(m.size(), 4u);
  EXPECT_FALSE(m[0].InLiteral);
  EXPECT_EQ(U8(m[0].Name), "xy");
  EXPECT_TRUE(m[1].InLiteral);
  EXPECT_FALSE(m[2].InLiteral);
  EXPECT_TRUE(m[3].InLiteral);
  EXPECT_EQ(U8(m[3].Name), "r");
  // The date macros are their nine characters; words are case-sensitive.
  const std::vector<TkvMacro> d = ScanMacros(u"[MinDate] [mindate] [str x] [MaxDate]");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].Length, 9u);
  EXPECT_EQ(d[1].Kind, TkvMacroKind::MaxDate);
  EXPECT_FALSE(HasMacros(u"[mindate] [str x] [BOO x]"));
  EXPECT_TRUE(HasMacros(u"x [CurrentUser]"));
}

TEST(SearchFormPlan, OnePromptPerDistinctNameInTheFormsOrder) {
  const TkvSearchFormPlan plan = PlanSearchForm(
      u"[BOOL Active] [STR 'Prompt Text'] [NUM] [LU Drinks] [STR PromptText] [BO People] [MaxDate] [STR] "
      u"[LUSTR Cities] [MinDate] [LUTypes Category, People] [LUStatus Jobs] [BOOL] [CurrentUser] [EO People] "
      u"[MinDate]");
  struct TWant {
    const char16_t* Name;
    const char16_t* Caption;
    const char16_t* Hint;
  } want[] = {
      {u"JobsStatus", u"Pick Status", u"Pick a record from the list "},
      {u"Category", u"Pick Category", u"Pick a record from the list "},
      {u"Cities", u"Cities", u"Pick text from the list "},
      {u"MinDatePicker", u"Enter Minimum Date", u""},
      {u"MaxDatePicker", u"Enter Maximum Date", u""},
      {u"PromptText", u"PromptText", u"Enter search text here"},
      {u"EnterText", u"EnterText", u"Enter search text here"},
      {u"EnterNumber", u"EnterNumber", u"Enter a number here"},
      {u"People", u"People", u"Pick a record from the list "},
      {u"Drinks", u"Drinks", u"Pick a record from the list "},
      {u"Active", u"Active", u"select whether this field is true or false"},
      {u"TrueOrFalse", u"TrueOrFalse", u"select whether this field is true or false"},
  };
  ASSERT_EQ(plan.Prompts.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(U8(plan.Prompts[i].Name), U8(want[i].Name)) << i;
    EXPECT_EQ(U8(plan.Prompts[i].Caption), U8(want[i].Caption)) << i;
    EXPECT_EQ(U8(plan.Prompts[i].Hint), U8(want[i].Hint)) << i;
  }
  EXPECT_TRUE(plan.Needed);
  EXPECT_TRUE(plan.Messages.empty());
  EXPECT_EQ(plan.Height, 140 + 40 * 12);
  EXPECT_EQ(U8(plan.Prompts[0].SQL),
            " SELECT FullName, ID FROM \"Status\" WHERE UPPER(LinkTable) = UPPER('Jobs') ORDER BY FullName");
  EXPECT_EQ(U8(plan.Prompts[1].SQL),
            " SELECT Name, ID FROM \"Types\" \r\n WHERE UPPER(LinkField) = UPPER('Category') \r\n AND "
            "UPPER(LinkTable) = UPPER('People') \r\n ORDER BY Name");
}

TEST(SearchFormPlan, TextsThatAskNothing) {
  for (const char16_t* text : {u"SELECT * FROM People", u"WHERE AuthorID = [CurrentUser]", u"X = [EO People]"}) {
    const TkvSearchFormPlan plan = PlanSearchForm(text);
    EXPECT_FALSE(plan.Needed) << U8(text);
    EXPECT_TRUE(plan.Prompts.empty()) << U8(text);
    EXPECT_EQ(plan.Height, 140);
  }
}

TEST(SearchFormPlan, ATypesMacroWithoutItsTwoNamesShowsTheFormat) {
  const TkvSearchFormPlan plan = PlanSearchForm(u"[LUTypes Category] [LUTypes Other] [STR Name]");
  ASSERT_EQ(plan.Messages.size(), 1u);
  EXPECT_EQ(U8(plan.Messages[0]),
            "SQL not correctly formated for \"Types\" look-up list\r"
            "SQL should be in the format: [LUTypes <linkfield>, <linktable>]");
  ASSERT_EQ(plan.Prompts.size(), 1u);
  EXPECT_EQ(U8(plan.Prompts[0].Name), "Name");
  EXPECT_TRUE(plan.Needed);
}

TEST(SearchFormPlan, NamesFromStoredSQLAreCheckedAndQuoted) {
  // A name that can name no control, and one name for two kinds.
  for (const char16_t* text : {u"[STR 1st]", u"[LU my resource]", u"[BO People] [NUM People]"}) {
    EXPECT_THROW(PlanSearchForm(text), Exception) << U8(text);
  }
  try {
    PlanSearchForm(u"[STR People] [BO People]");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(U8(e.Message()), "A component named People already exists");
  }
  // Quotes in a link-table name stay inside the literal.
  EXPECT_EQ(U8(StatusLookupSQL(u"O'Jobs")),
            " SELECT FullName, ID FROM \"Status\" WHERE UPPER(LinkTable) = UPPER('O''Jobs') ORDER BY FullName");
}

}  // namespace

namespace {

// The SQL editor's completion list offers the macros in the forms the
// search form expands: each, its placeholders filled in, asks its prompts.
TEST(PromptMacros, TheEditorsMacroTemplatesExpand) {
  int32_t templates = 0;
  for (const std::u16string& entry : DmlSQLCompletions()) {
    const std::vector<TkvMacro> macros = ScanMacros(entry);
    if (macros.empty()) continue;
    ++templates;
    std::u16string filled = entry;
    for (size_t at = filled.find(u'<'); at != std::u16string::npos; at = filled.find(u'<')) {
      const size_t end = filled.find(u'>', at);
      ASSERT_NE(end, std::u16string::npos) << U8(entry);
      filled.replace(at, end - at + 1, u"Jobs");
    }
    for (const TkvMacro& m : ScanMacros(filled)) EXPECT_TRUE(m.Closed) << U8(entry);
    if (ScanMacros(filled)[0].Kind == TkvMacroKind::CurrentUser) continue;
    const TkvSearchFormPlan plan = PlanSearchForm(filled);
    EXPECT_TRUE(plan.Needed) << U8(entry);
    EXPECT_TRUE(plan.Messages.empty()) << U8(entry);
    // The look-up names carry no quotes into the SQL.
    for (const TkvPromptPlan& p : plan.Prompts) EXPECT_EQ(p.Name.find(u'\''), std::u16string::npos) << U8(entry);
  }
  EXPECT_GE(templates, 10);
}

}  // namespace
