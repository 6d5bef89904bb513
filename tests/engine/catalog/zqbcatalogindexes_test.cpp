// Index definitions: key and page sizes, validation at its limits, the
// record at its version gate, SQL texts, the choice of an index for a search
// term and the alter state.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstream.h"
#include "tests/engine/catalog/zqbcatalogdouble.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"

namespace zqbcatalogtest {
namespace {

// Exercises index definitions on the table t of a TCatalogWorld, whose columns are numbered a = 0,
// c = 1, d = 2. TTableDouble::AddIndex creates an index, looks up its columns by name and only
// then adds it to the table's list, so a refusal at any of these steps comes out as an exception,
// which ErrorCodeOf turns into a code and a message. Index numbers are positions in the order of
// adding, from 0. Where two states of a definition are compared, Assign takes the copy before
// either side is changed.
TEST(Index, KeyAndPageSizesFollowTheColumnsOrTheWordLength) {
  TCatalogWorld w;  // Unicode
  TZQBIndex* plain = w.T->AddIndex(u"ix", ZQBIndexPlain, {u"a", u"c"});
  // The INTEGER takes 5 bytes. The character column takes two bytes for each of its 20 characters
  // plus 3, which makes 43.
  EXPECT_EQ(plain->IndexColumns()->KeySize(), 5 + 43);
  EXPECT_EQ(plain->IndexColumns()->RequiredPageSize(), 248);  // 4 x 58 + 11 = 243
  TZQBIndex* text = w.T->AddIndex(u"tx", ZQBIndexText, {u"c"});
  EXPECT_EQ(text->IndexColumns()->KeySize(), 63);
  // The default word length of 30 gives the key of 30 x 2 + 3 = 63, whatever the length of the
  // column. The page is 4 x (63 + 10) + 11 = 303, rounded up to a multiple of 8.
  EXPECT_EQ(text->IndexColumns()->RequiredPageSize(), 304);
  text->IndexColumns()->SetKeySize(244);
  // A key size set by hand replaces the derived one: 4 x 254 + 11 = 1027 rounds up to 1032.
  EXPECT_EQ(text->IndexColumns()->RequiredPageSize(), 1032);
  // The overhead remains without any key: 4 x 10 + 11 = 51, rounded up to 56.
  EXPECT_EQ(RequiredIndexPageSize(0), 56);
}

// The size limits are tried from both sides: word lengths 1 and 1024 pass while 0 and 1025 fail.
// The setters run outside ErrorCodeOf and must take the bad values without throwing, so the
// refusal has to come from Validate.
TEST(Index, ValidationRefusesJustPastEachLimit) {
  struct TCase {
    const char* Name;
    int32_t Type;
    const char16_t* Column;
    // Gets the world as well as the index, because the page size belongs to the table's index list
    // and the filter column to its column list.
    std::function<void(TCatalogWorld&, TZQBIndex&)> Set;
    const char* Message;  // '' = valid
  };
  const std::vector<TCase> cases = {
      {"word 1", ZQBIndexText, u"c", [](TCatalogWorld&, TZQBIndex& i) { i.SetTextWordLength(1); },
       ""},
      {"word 1024", ZQBIndexText, u"c",
       [](TCatalogWorld&, TZQBIndex& i) { i.SetTextWordLength(1024); }, ""},
      {"word 0", ZQBIndexText, u"c", [](TCatalogWorld&, TZQBIndex& i) { i.SetTextWordLength(0); },
       "The word size is below the minimum of 1"},
      {"word 1025", ZQBIndexText, u"c",
       [](TCatalogWorld&, TZQBIndex& i) { i.SetTextWordLength(1025); },
       "The word size is above the maximum of 1024"},
      {"filter column", ZQBIndexText, u"c",
       [](TCatalogWorld& W, TZQBIndex& i) { i.SetTextFilterTypeColumn(W.T->Columns.GetColumn(0)); },
       "The text filter type column must be a CHAR column"},
      {"page 1032", ZQBIndexPlain, u"vb",
       [](TCatalogWorld& W, TZQBIndex&) { W.T->Indexes.PageSize = 1032; }, ""},
      {"page 1024", ZQBIndexPlain, u"vb",
       [](TCatalogWorld& W, TZQBIndex&) { W.T->Indexes.PageSize = 1024; },
       "The index page size is below the required of 1032"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCatalogWorld w;
    // The key is 241 bytes plus 3, and its page of 1027 rounds up to 1032, the boundary of the two
    // page cases. The other cases leave PageSize at 0, which sets no page limit: word length 1024
    // passes there in spite of its long key.
    w.T->Add(u"vb", ZQB_DT_BYTES, 0, 241);  // key 244
    TZQBIndex* index = w.T->AddIndex(u"ix", c.Type, {c.Column});
    c.Set(w, *index);
    std::u16string message;
    const int32_t code = ErrorCodeOf([&] { index->Validate(); }, &message);
    if (*c.Message == 0) {
      EXPECT_EQ(code, 0) << U8(message);
    } else {
      EXPECT_EQ(code, 100);
      EXPECT_EQ(U8(message), std::string("There is an error in the metadata for the index ix in the "
                                         "table t (") + c.Message + ")");
    }
  }
}

// The same CLOB column is refused by a plain index and accepted by a text index, so the refusal
// depends on the pairing of column and index type, not on the column alone.
TEST(Index, ColumnsOfTheWrongKindAreRefusedBeforeTheyJoin) {
  TCatalogWorld w;
  w.T->Add(u"cl", ZQB_DT_BLOB, ZQB_ST_CLOB);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { w.T->AddIndex(u"ix", ZQBIndexPlain, {u"cl"}); }, &message), 100);
  EXPECT_NE(U8(message).find("(BLOB columns cannot be included in a non-text index)"),
            std::string::npos)
      << U8(message);
  EXPECT_EQ(ErrorCodeOf([&] { w.T->AddIndex(u"tx", ZQBIndexText, {u"a"}); }, &message), 100);
  EXPECT_NE(U8(message).find("(Columns that are not CHAR, VARCHAR, or CLOB columns cannot be "
                             "included in a text index)"),
            std::string::npos)
      << U8(message);
  // Both failed calls must leave the list untouched; AddIndex deletes the index it could not
  // complete.
  EXPECT_EQ(w.T->Indexes.Count(), 0);
  EXPECT_NO_THROW(w.T->AddIndex(u"tc", ZQBIndexText, {u"cl"}));
}

// The versions lie below, at and above the gate of 20300. The expected record is written out by
// hand, so a change in field order or width fails here even if Save and Load still agree with each
// other.
TEST(Index, RecordSavesAndLoadsByteForByteAroundTheWordGeneratorGate) {
  for (int64_t version : {20200, 20300, 20500}) {
    SCOPED_TRACE(version);
    TCatalogWorld w;
    w.Catalog.SetVersion(version);
    TZQBIndex* text = w.T->AddIndex(u"tx", ZQBIndexText, {u"c"});
    text->SetTextWordLength(12);
    // A catalogue keeps the generator by name from 2.03 on, by ID before.
    if (version >= 20300)
      text->SetWordGeneratorName(u"Words");
    else
      text->SetWordGeneratorID(9);
    text->IndexColumns()->GetIndexColumn(0)->SetDescending(true);
    const int32_t columnID = w.T->Columns.GetColumn(1)->ID();

    TRecord r;
    r.I32(text->ID()).Str(u"tx").Str(u"").Bool(false).Bool(false).I32(ZQBIndexText);
    r.I32(1).I32(text->IndexColumns()->GetIndexColumn(0)->ID()).Bool(false).Bool(false);
    // 1 << 20 is the collation a text index column gets by default: the column's own collation,
    // here 0, with the ignore-case bit added.
    r.I32(columnID).I32(1 << 20).Bool(true).Bool(true);
    r.I32(12).I32(0);
    if (version >= 20300)
      r.Str(u"Words");
    else
      r.I32(9);
    const TBytes saved = SavedBytes(*text);
    EXPECT_EQ(saved, r.Bytes());

    // The loaded index takes its type from the list but is never added to it, so the test has to
    // delete it itself.
    auto* loaded = static_cast<TZQBIndex*>(w.T->Indexes.GetNewObject());
    TZQBMemoryStream in(1);
    FillStream(in, saved);
    loaded->Load(in);
    EXPECT_EQ(SavedBytes(*loaded), saved);
    EXPECT_TRUE(loaded->Compare(text, true));
    // The key size follows the loaded word length of 12, not the default of 30.
    EXPECT_EQ(loaded->IndexColumns()->KeySize(), 12 * 2 + 3);
    delete loaded;
  }
}

// Two definitions that differ only in direction have equal checksum bytes, so a checksum alone
// cannot show that the index needs a rebuild. Compare and GetAlterState have to find that
// difference.
TEST(Index, ChecksumLeavesOutDescendingButCompareSeesIt) {
  TCatalogWorld w;
  TZQBIndex* index = w.T->AddIndex(u"ix", ZQBIndexPlain, {u"a"});
  TZQBIndex old(&w.Config, &w.Catalog);
  // The copy must be taken before SetDescending, otherwise both sides would carry the new
  // direction and no alteration would be found.
  old.Assign(index, false);
  const TBytes before = SavedBytes(*index, true);
  index->IndexColumns()->GetIndexColumn(0)->SetDescending(true);
  EXPECT_EQ(SavedBytes(*index, true), before);
  EXPECT_FALSE(index->Compare(&old, true));
  EXPECT_EQ(index->GetAlterState(&old), (TZQBAlterStates{asIndexAltered, asRebuildIndex}));
  EXPECT_TRUE(index->Altered());
}

TEST(Index, RendersItsSql) {
  TCatalogWorld w;
  w.T->Add(u"q t", ZQB_DT_CHAR, 0, 4);
  TZQBIndex* plain = w.T->AddIndex(u"ix", ZQBIndexPlain, {u"a", u"q t"});
  plain->IndexColumns()->GetIndexColumn(1)->SetDescending(true);
  // Names are always quoted, inner quotes doubled (a name set past validation).
  plain->SetName(u"i\"x");
  EXPECT_EQ(U8(plain->GetCreateSQL(false, false, false)),
            "CREATE INDEX \"i\"\"x\" ON \"t\" (\"a\", \"q t\" COLLATE \"ANSI\" DESC)");
  EXPECT_EQ(U8(plain->GetDropSQL(false, false)), "DROP INDEX \"i\"\"x\" FROM \"t\"");

  TZQBIndex* text = w.T->AddIndex(u"tx", ZQBIndexText, {u"c"});
  // The trailing line break is dropped from the rendered description.
  text->SetDescription(u"Words of c\r\n");
  EXPECT_EQ(U8(text->GetCreateSQL(false, false, false)),
            "CREATE TEXT INDEX \"tx\" ON \"t\" (\"c\" COLLATE \"ANSI\")\r\n"
            "DESCRIPTION 'Words of c'\r\n"
            "INDEXED WORD LENGTH 30\r\n"
            "WORD GENERATOR \"Default\"");

  // The target is a loose copy that never joins the list, so its parent is set by hand. Only the
  // word length differs, and only that clause follows the repeated column list in the ALTER text.
  TZQBIndex target(&w.Config, &w.Catalog);
  target.Assign(text, false);
  target.SetParent(&w.T->Indexes);
  target.SetTextWordLength(40);
  text->BuildAlterSQL(ZQBDifferenceAltered, &target, u';');
  EXPECT_EQ(U8(text->GetAlterSQL()),
            "ALTER TEXT INDEX \"tx\" ON \"t\" (\"c\" COLLATE \"ANSI\")\r\nINDEXED WORD LENGTH 40");
  target.SetParent(nullptr);
  text->BuildAlterSQL(ZQBDifferenceDropped, nullptr, u';');
  EXPECT_EQ(U8(text->GetAlterSQL()), "DROP INDEX \"tx\" FROM \"t\"");

  // A constraint's index is written with its constraint and is a system object.
  TZQBIndex* key = w.T->AddIndex(u"pk", ZQBIndexPrimaryKey, {u"a"});
  key->SetOwnerConstraintID(77);
  EXPECT_EQ(key->GetCreateSQL(false, false, false), u"");
  EXPECT_EQ(ErrorCodeOf([&] { key->CheckSystemObject(); }), 200);
  // Being a system object does not stop the index from validating; a throw here would fail the
  // test.
  key->Validate();
  EXPECT_TRUE(key->UniqueKeys());
}

// Makes an unbound column reference. The caller owns it, and passes it on either to a TZQBTokenPtr
// or to a parent token through AddArgument.
TZQBExprToken* Ref(const char16_t* Name, int32_t Collation = 0) {
  auto* token = new TZQBExprToken();
  token->TokenType = ttCOLUMNREF;
  token->Name = Name;
  token->Collation = Collation;
  return token;
}

// The numbers expected below follow from the order of adding: ac = 0, a1 = 1, a2 = 2, cd = 3, cda
// = 4, tx = 5. Inserting an index in between shifts them.
TEST(Indexes, TheSmallestQualifyingKeyServesASearchTerm) {
  TCatalogWorld w;
  w.T->AddIndex(u"ac", ZQBIndexPlain, {u"a", u"c"});
  w.T->AddIndex(u"a1", ZQBIndexPlain, {u"a"});
  w.T->AddIndex(u"a2", ZQBIndexPlain, {u"a"});
  TZQBIndex* desc = w.T->AddIndex(u"cd", ZQBIndexPlain, {u"c", u"d"});
  desc->IndexColumns()->GetIndexColumn(0)->SetDescending(true);
  w.T->AddIndex(u"cda", ZQBIndexPlain, {u"c", u"d", u"a"});
  w.T->AddIndex(u"tx", ZQBIndexText, {u"c"});

  TZQBTokenPtr a(Ref(u"a"));
  EXPECT_EQ(w.T->Indexes.GetIndexNumberForToken(a.get()), 1);  // a1 before a2, smaller than ac
  TZQBTokenPtr d(Ref(u"d"));
  // Column d occurs in cd and cda but leads neither, so no index can serve a search on d alone.
  EXPECT_EQ(w.T->Indexes.GetIndexNumberForToken(d.get()), -1);

  TZQBTokenPtr row(new TZQBExprToken());
  row->TokenType = ttROWVALUE;
  row->AddArgument(Ref(u"c"));
  row->AddArgument(Ref(u"d"));
  // Index 3 has the smaller key but runs c and d in opposite directions. Index 4 has both
  // ascending as its leading columns, and its extra column a does no harm.
  EXPECT_EQ(w.T->Indexes.GetIndexNumberForToken(row.get()), 4);  // not (c DESC, d)

  // A text index ignores case by default and still serves the column's own collation.
  TZQBTokenPtr c(Ref(u"c"));
  EXPECT_EQ(w.T->Indexes.GetTextIndexNumberForToken(c.get()), 5);
  TZQBIndexColumn* textColumn = w.T->Indexes.GetIndex(5)->IndexColumns()->GetIndexColumn(0);
  EXPECT_EQ(textColumn->Collation(), 1 << 20);
  textColumn->SetCollation(1 << 20);  // unchanged: still the default
  // An explicit collation ends the default. From here the token must carry exactly this collation,
  // so the plain reference to c finds nothing and c5 finds index 5.
  textColumn->SetCollation(5 | (1 << 20));
  EXPECT_FALSE(textColumn->DefaultCollation());
  EXPECT_EQ(w.T->Indexes.GetTextIndexNumberForToken(c.get()), -1);
  TZQBTokenPtr c5(Ref(u"c", 5 | (1 << 20)));
  EXPECT_EQ(w.T->Indexes.GetTextIndexNumberForToken(c5.get()), 5);
}

// Index columns with a default collation follow their table column: after the change to 5 the
// plain index has 5, and the text index has 5 with its ignore-case bit kept. The index on a must
// stay unaltered.
TEST(Indexes, AColumnChangeRebuildsThePlainAndTextIndexesOnIt) {
  TCatalogWorld w;
  TZQBColumn* c = w.T->Columns.GetColumn(1);  // VARCHAR(20)
  TZQBIndex* plain = w.T->AddIndex(u"ic", ZQBIndexPlain, {u"c"});
  TZQBIndex* text = w.T->AddIndex(u"tx", ZQBIndexText, {u"c"});
  TZQBIndex* other = w.T->AddIndex(u"ia", ZQBIndexPlain, {u"a"});
  TZQBColumn old(&w.Config, &w.Catalog);
  old.Assign(c, false);
  c->SetLength(30);
  c->SetCollation(5);
  EXPECT_EQ(c->GetAlterState(&old),
            (TZQBAlterStates{asColumnsAltered, asColumnAltered, asRebuild, asRebuildRows,
                             asRebuildIndexes, asIndexesAltered}));
  EXPECT_TRUE(plain->Altered());
  EXPECT_TRUE(text->Altered());
  EXPECT_FALSE(other->Altered());
  EXPECT_EQ(plain->IndexColumns()->GetIndexColumn(0)->Collation(), 5);
  EXPECT_EQ(text->IndexColumns()->GetIndexColumn(0)->Collation(), 5 | (1 << 20));
}

TEST(Indexes, AtMostFiveHundredAndTwelve) {
  TCatalogWorld w;
  for (int32_t i = 0; i < ZQBMaxIndexCount; ++i)
    w.T->AddIndex(u"i" + IntToString(i), ZQBIndexPlain, {u"a"});
  EXPECT_EQ(ErrorCodeOf([&] { w.T->AddIndex(u"one more", ZQBIndexPlain, {u"a"}); }), 405);
  // The name also clashes with i0, yet the code is still 405: the count is checked before the
  // name.
  EXPECT_EQ(ErrorCodeOf([&] { w.T->AddIndex(u"I0", ZQBIndexPlain, {u"a"}); }), 405);
  // Freeing the object and removing its slot are separate steps. The object goes first, while
  // GetIndex(0) can still reach it.
  delete w.T->Indexes.GetIndex(0);
  w.T->Indexes.Delete(0);
  // With one place free the name check is reached, and I1 clashes with i1 because names are
  // compared without regard to case.
  EXPECT_EQ(ErrorCodeOf([&] { w.T->AddIndex(u"I1", ZQBIndexPlain, {u"a"}); }), 400);
}

}  // namespace
}  // namespace zqbcatalogtest
