// The catalogue root: its built-in schemas, its body (saved and reloaded
// byte for byte, merged by ID, checked before the live catalogue takes it,
// also through the catalogue file into a second process), lock slots, table
// lookups and its places and those of its tables in a real database lock
// file.
#include "engine/catalog/zqbcatalog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "engine/catalog/zqbcatalogobj.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/sql/zqbbuilder.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbvalidate.h"
#include "engine/values/zqbdatatype.h"
#include "engine/foundation/zqbconv.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqblockmgr.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"
#include "tests/engine/services/zqblocksupport.h"
#include "tests/engine/services/zqbsettingsobjmgr.h"
#include "tests/support/zqbforkedchild.h"
#include "tests/support/zqbreadfile.h"

namespace zqbcatalogtest {
namespace {

using zqblocktest::TScratchFolder;
using zqblocktest::TSharedOSFileManager;

// A configuration with the real parser, validater and builder, and a
// catalogue of the current version.
struct TRootWorld {
  // The configuration is fitted out before the catalogue is made from its address. The collation
  // callback ignores its argument and answers ANSI, so SQL rendered in this world does not depend
  // on the collation number.
  explicit TRootWorld(int32_t CharacterSet = 1) {
    Config.SetCharacterSet(CharacterSet);
    Config.SetParser(&Parser);
    Config.SetValidater(&Validater);
    Config.SetBuilder(&Builder);
    Config.OnGetInformationCollationName = [](int32_t) { return std::u16string(u"ANSI"); };
    Catalog = std::make_unique<TZQBCatalog>(&Config);
    Catalog->SetVersion(ZQBCurrentConfigVersion);
  }

  // A table of the Default schema with the row identifier, a INTEGER and
  // c VARCHAR(20), its hidden primary key, an index on c and, when asked,
  // an update trigger; LockSlot the next free one unless given.
  TZQBBaseTable* AddTable(const std::u16string& Name, int32_t LockSlot = -1,
                          bool WithTrigger = false) {
    // Builds the table in the order its parts need: columns first, because the index and the
    // trigger look theirs up by name. With the row identifier created first, a is column 1 and c
    // is column 2. The hidden primary key brings an index of its own, so a finished table counts
    // two.
    TZQBBaseTables* tables = Catalog->DefaultSchema()->Tables();
    std::unique_ptr<TZQBBaseTable> table(static_cast<TZQBBaseTable*>(tables->GetNewObject()));
    table->SetName(Name);
    table->CreateSystemColumns();
    AddColumn(table.get(), u"a", ZQB_DT_INTEGER, 0);
    AddColumn(table.get(), u"c", ZQB_DT_CHAR, 20);
    table->CheckForPrimaryKeyConstraint();
    auto* index = static_cast<TZQBIndex*>(table->Indexes()->GetNewObject());
    index->SetName(Name + u"_c");
    index->IndexColumns()->AddColumn(table->Columns()->FindColumn(u"c", true));
    table->Indexes()->Add(index);
    if (WithTrigger) {
      auto* trigger = static_cast<TZQBTrigger*>(table->Triggers()->GetNewObject());
      trigger->SetName(Name + u"_tr");
      trigger->SetActionTime(ZQBTriggerBefore);
      trigger->SetActionType(ZQBTriggerUpdate);
      trigger->TriggerColumns()->AddColumn(table->Columns()->FindColumn(u"a", true));
      // The condition reads NewRow.a and the body sets NewRow.c, so compiling this trigger records
      // two new-row columns. StoredSqlBindsThroughTheSchemasTables counts on exactly that.
      trigger->ConditionExpr()->SetExpression(u"NewRow.a > 1");
      trigger->Definition()->SetExpression(u"TRIGGER \"" + Name +
                                           u"_tr\"\r\nBEGIN\r\n  SET NewRow.c = 'x';\r\nEND");
      table->Triggers()->Add(trigger);
    }
    // The free slot is looked up before the table joins the list, so the table does not count
    // itself. A LockSlot of 0 is passed on as given and means no slot; only a negative value, the
    // default, asks for the next free one.
    table->SetLockSlot(LockSlot >= 0 ? LockSlot : Catalog->GetNewVirtualTableLockSlot());
    // Until Add has returned, the unique_ptr frees the table if a step throws. After that the list
    // keeps it, and release gives up the pointer without deleting the object, so callers must not
    // delete what they get back.
    tables->Add(table.get());
    return table.release();
  }

  static void AddColumn(TZQBBaseTable* Table, const std::u16string& Name, int32_t DataType,
                        int32_t Length) {
    auto* column = static_cast<TZQBColumn*>(Table->Columns()->GetNewObject());
    column->SetName(Name);
    column->SetDataType(DataType);
    // A Length of 0 stands for a type that has none, such as INTEGER, and leaves the column with
    // what SetDataType gave it.
    if (Length != 0) column->SetLength(Length);
    Table->Columns()->Add(column);
  }

  // Saving is not free of effects: it clears the catalogue's Modified flag and moves its version
  // to the current one, 20500. A test that cares about either must read it before calling this.
  TBytes Body() { return SavedBytes(*Catalog); }

  // The order of these members matters. They are destroyed from the last to the first, so the
  // catalogue goes before the configuration it points to, and the configuration before the parser,
  // validater and builder it was given.
  TZQBExprParser Parser;
  TZQBExprValidater Validater;
  TZQBExprBuilder Builder;
  TZQBConfig Config;
  std::unique_ptr<TZQBCatalog> Catalog;
};

// The stream is made for character set 1, the same as TRootWorld's default, in which stored texts
// take two bytes a character. A body saved under character set 0 would need a stream made to
// match.
void LoadBody(TZQBCatalog& Catalog, const TBytes& Body) {
  TZQBMemoryStream stream(1);
  FillStream(stream, Body);
  Catalog.Load(stream);
}

TEST(CatalogRoot, NewCatalogueHasItsTwoSchemas) {
  TZQBConfig config;
  TZQBCatalog catalog(&config);
  EXPECT_EQ(catalog.ID(), 1);
  EXPECT_EQ(catalog.LastID(), 4);
  EXPECT_TRUE(catalog.Modified());
  EXPECT_EQ(catalog.GetTypeName(), u"catalog");
  ASSERT_EQ(catalog.Schemas()->Count(), 2);
  EXPECT_EQ(catalog.InformationSchema()->Name(), u"Information");
  EXPECT_EQ(catalog.InformationSchema()->Description(), u"Information Schema");
  EXPECT_EQ(catalog.InformationSchema()->ID(), 3);
  EXPECT_TRUE(catalog.InformationSchema()->SystemObject());
  EXPECT_EQ(catalog.DefaultSchema()->Name(), u"Default");
  EXPECT_EQ(catalog.DefaultSchema()->Description(), u"Default Schema");
  EXPECT_EQ(catalog.DefaultSchema()->ID(), 4);
  EXPECT_FALSE(catalog.DefaultSchema()->SystemObject());
  catalog.SetModified(false);
  // Setting the version it already has leaves the catalogue unmodified; only a real change, here
  // to 20400, marks it.
  catalog.SetVersion(catalog.Version());
  EXPECT_FALSE(catalog.Modified());
  catalog.SetVersion(20400);
  EXPECT_TRUE(catalog.Modified());
}

TEST(CatalogRoot, BodyIsVersionLastIDAndTheStoredSchemas) {
  TRootWorld w;
  const TBytes schema = SavedBytes(*w.Catalog->DefaultSchema());
  // The body opens with 16 bytes: the version in 8, LastID in 4 and the number of schemas in 4.
  // That number is 1 although the catalogue has two schemas, because the Information schema is
  // made by the constructor and not stored. Other tests patch the body at these offsets.
  TBytes expected = TRecord().I64(20500).I32(4).I32(1).Bytes();
  expected.insert(expected.end(), schema.begin(), schema.end());
  EXPECT_EQ(w.Body(), expected);
  EXPECT_FALSE(w.Catalog->Modified());

  // The same three items make the checksum form, which leaves the
  // Modified flag alone.
  w.Catalog->SetModified(true);
  // The schema has to be saved in checksum form too, since the catalogue passes the form on to the
  // schemas it writes. The 16 leading bytes are the same in both forms.
  const TBytes schemaCRC = SavedBytes(*w.Catalog->DefaultSchema(), true);
  TBytes expectedCRC = TRecord().I64(20500).I32(4).I32(1).Bytes();
  expectedCRC.insert(expectedCRC.end(), schemaCRC.begin(), schemaCRC.end());
  EXPECT_EQ(SavedBytes(*w.Catalog, true), expectedCRC);
  EXPECT_TRUE(w.Catalog->Modified());

  // A new catalogue saved and loaded has the same IDs and is not modified.
  TRootWorld other;
  LoadBody(*other.Catalog, expected);
  EXPECT_EQ(other.Catalog->LastID(), 4);
  EXPECT_EQ(other.Catalog->InformationSchema()->ID(), 3);
  EXPECT_EQ(other.Catalog->DefaultSchema()->ID(), 4);
  EXPECT_FALSE(other.Catalog->Modified());
}

TEST(CatalogRoot, BodyRoundTripsByteForByteAndMergeKeepsIdentity) {
  TRootWorld w;
  w.AddTable(u"first", -1, true);
  w.AddTable(u"second");
  const TBytes body = w.Body();

  TRootWorld other;
  TZQBSchema* schema = other.Catalog->DefaultSchema();
  LoadBody(*other.Catalog, body);
  // The pointer is compared, not the content: a load fills the schema object that is already
  // there, so pointers held across a load stay good as long as the body still has that ID.
  EXPECT_EQ(other.Catalog->DefaultSchema(), schema);
  ASSERT_EQ(schema->Tables()->Count(), 2);
  EXPECT_EQ(SavedBytes(*other.Catalog), body);
  // With no schema given the table is still found in Default, and FIRST finds first because names
  // are compared without regard to case. The fourth argument turns a miss into an error instead of
  // a null result.
  TZQBBaseTable* first = other.Catalog->FindTable(nullptr, u"FIRST", nullptr, true, false);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Triggers()->Count(), 1);
  EXPECT_EQ(first->Triggers()->GetBeforeUpdateTriggers()->Count(), 1);

  // Reloading merges into the same objects; a table no longer stored goes.
  TRootWorld shorter;
  shorter.AddTable(u"first", -1, true);
  // The same IDs as in the full catalogue: first took them first.
  const TBytes shortBody = shorter.Body();
  LoadBody(*other.Catalog, body);
  EXPECT_EQ(other.Catalog->FindTable(nullptr, u"first", nullptr, true, false), first);
  LoadBody(*other.Catalog, shortBody);
  EXPECT_EQ(other.Catalog->FindTable(nullptr, u"first", nullptr, true, false), first);
  EXPECT_EQ(other.Catalog->FindTable(nullptr, u"second", nullptr, false, false), nullptr);
  // Equal bytes also mean an equal LastID. It is taken from the body even when that lowers it, as
  // here, where the shorter catalogue had handed out fewer IDs than the full one.
  EXPECT_EQ(SavedBytes(*other.Catalog), shortBody);
}

TEST(CatalogRoot, BodiesOfEveryVersionGateReloadUnchanged) {
  // Whatever version a catalogue was read at, it is written in the current
  // form and says so, and that body reloads to the same bytes and objects.
  for (int64_t version : {10000, 10200, 10300, 10500, 10700, 20000, 20300, 20400, 20500}) {
    SCOPED_TRACE(version);
    TRootWorld w;
    w.AddTable(u"t", -1, true);
    // The version is only set on the object, so this shows that saving ignores it: a catalogue
    // marked 10000 still writes 20500 into the first 8 bytes and holds 20500 afterwards.
    w.Catalog->SetVersion(version);
    const TBytes body = w.Body();
    EXPECT_EQ(w.Catalog->Version(), 20500);
    EXPECT_EQ(TBytes(body.begin(), body.begin() + 8), TRecord().I64(20500).Bytes());
    TRootWorld other;
    LoadBody(*other.Catalog, body);
    EXPECT_EQ(SavedBytes(*other.Catalog), body);
    TZQBBaseTable* t = other.Catalog->FindTable(nullptr, u"t", nullptr, true, false);
    ASSERT_NE(t, nullptr);
    // The three columns are the row identifier, a and c; the two indexes are that of the hidden
    // primary key and t_c.
    EXPECT_EQ(t->Columns()->Count(), 3);
    EXPECT_EQ(t->Triggers()->Count(), 1);
    EXPECT_EQ(t->Indexes()->Count(), 2);
  }
  // A body written by a 2.03 engine: its schema record has no Attributes.
  TRootWorld current;
  const TBytes body = current.Body();
  const TBytes schema = SavedBytes(*current.Catalog->DefaultSchema());
  // ID, "Default", "Default Schema", Hidden, ReadOnly, then the empty
  // Attributes text.
  const size_t attributes = 4 + (4 + 14) + (4 + 28) + 2;
  // The offset comes to 4 + 18 + 32 + 2 = 56. Each text has a 4-byte length before it and two
  // bytes a character, so the 7 letters of Default take 4 + 14. Checking that an empty text lies
  // there keeps the cut below from removing some other field if the record changes.
  ASSERT_EQ(TBytes(schema.begin() + long(attributes), schema.begin() + long(attributes) + 4),
            TRecord().I32(0).Bytes());
  // The old body is the current schema record without the 4 bytes of the empty Attributes text,
  // behind a header that says 20300. The version in the header is what tells the reader not to
  // expect the field.
  TBytes old = TRecord().I64(20300).I32(4).I32(1).Bytes();
  old.insert(old.end(), schema.begin(), schema.begin() + long(attributes));
  old.insert(old.end(), schema.begin() + long(attributes) + 4, schema.end());
  TRootWorld reader;
  LoadBody(*reader.Catalog, old);
  // Loading keeps the version of the body; only the save in the next check brings it up to date,
  // and then the result equals the body a current catalogue writes.
  EXPECT_EQ(reader.Catalog->Version(), 20300);
  EXPECT_EQ(SavedBytes(*reader.Catalog), body);
}

TEST(CatalogRoot, NewerOrDamagedBodiesLeaveTheCatalogueAsItWas) {
  TRootWorld w;
  w.AddTable(u"t");
  const TBytes good = w.Body();

  struct TCase {
    const char* Name;
    TBytes Body;
    const char* Message;
  };
  TBytes newer = good;
  newer[0] = 0x84;  // 2.06: 20600 = 0x5078
  newer[1] = 0x50;
  TBytes cut(good.begin(), good.end() - 3);
  TBytes noSchemas = TRecord().I64(20500).I32(4).I32(0).Bytes();
  TBytes badCount = TRecord().I64(20500).I32(4).I32(-1).Bytes();
  const TCase cases[] = {
      {"newer", newer, "The object has been updated by a newer version of the engine"},
      {"cut short", cut, "ends inside a stored record"},
      {"no Default schema", noSchemas, "no Default schema"},
      {"negative count", badCount, "The stored member count is not valid"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRootWorld other;
    // A sound body is loaded first so that the bad one meets a catalogue in use. The bad body must
    // then fail as a whole: same schema object, same version and same bytes as before, with
    // nothing merged halfway.
    LoadBody(*other.Catalog, good);
    TZQBSchema* schema = other.Catalog->DefaultSchema();
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { LoadBody(*other.Catalog, c.Body); }, &message), 100);
    EXPECT_NE(U8(message).find(c.Message), std::string::npos) << U8(message);
    EXPECT_EQ(other.Catalog->DefaultSchema(), schema);
    EXPECT_EQ(other.Catalog->Version(), 20500);
    EXPECT_EQ(SavedBytes(*other.Catalog), good);
  }
}

TEST(CatalogRoot, DamagedBodiesLeaveANewCatalogueAsItWas) {
  // A catalogue never loaded reads its first body in place: a damaged one
  // takes back what it held, and a sound body loads after it.
  TRootWorld w;
  w.AddTable(u"t", -1, true);
  w.AddTable(u"u");
  const TBytes good = w.Body();
  TBytes cut(good.begin(), good.end() - 3);
  TBytes noSchemas = TRecord().I64(20500).I32(4).I32(0).Bytes();
  TBytes badCount = TRecord().I64(20500).I32(4).I32(-1).Bytes();
  struct TCase {
    const char* Name;
    TBytes Body;
    const char* Message;
  };
  const TCase cases[] = {
      // Table t is built whole before the cut in u is met.
      {"cut short", cut, "ends inside a stored record"},
      {"no Default schema", noSchemas, "no Default schema"},
      {"negative count", badCount, "The stored member count is not valid"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRootWorld other;
    // The state of a catalogue that has never loaded anything is kept as bytes, because after the
    // failure it must be back to exactly this, including LastID and an empty list of tables.
    const TBytes fresh = SavedBytes(*other.Catalog);
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { LoadBody(*other.Catalog, c.Body); }, &message), 100);
    EXPECT_NE(U8(message).find(c.Message), std::string::npos) << U8(message);
    ASSERT_NE(other.Catalog->DefaultSchema(), nullptr);
    EXPECT_EQ(other.Catalog->DefaultSchema()->Tables()->Count(), 0);
    EXPECT_EQ(other.Catalog->FindTable(nullptr, u"t", nullptr, false, false), nullptr);
    EXPECT_EQ(SavedBytes(*other.Catalog), fresh);
    // The failed attempt must not leave the catalogue unable to load, nor IDs behind that would
    // clash with those in the sound body.
    LoadBody(*other.Catalog, good);
    EXPECT_EQ(SavedBytes(*other.Catalog), good);
  }
}

TEST(CatalogRoot, LockSlotsAreTheLowestFree) {
  TRootWorld w;
  EXPECT_EQ(w.Catalog->GetNewVirtualTableLockSlot(), 1);
  w.AddTable(u"one", 1);
  w.AddTable(u"three", 3);
  w.AddTable(u"none", 0);
  // Slots 1 and 3 are taken and the table with slot 0 counts for nothing, so the gap at 2 is
  // filled before 4 is tried. Routines are numbered on their own, which is why their first free
  // slot is still 1.
  EXPECT_EQ(w.Catalog->GetNewVirtualTableLockSlot(), 2);
  EXPECT_EQ(w.Catalog->GetNewRoutineLockSlot(), 1);
}

TEST(CatalogRoot, AllLockSlotsTakenGiveZero) {
  TRootWorld w;
  TZQBBaseTables* tables = w.Catalog->DefaultSchema()->Tables();
  for (int32_t slot = 1; slot <= ZQBMaxLockSlots; ++slot) {
    auto* table = static_cast<TZQBBaseTable*>(tables->GetNewObject());
    table->SetName(u"t" + IntToString(slot));
    table->SetLockSlot(slot);
    tables->Add(table);
  }
  // Zero is the answer when every slot from 1 to ZQBMaxLockSlots is in use. It is no slot number,
  // so a caller has to test for it before taking a lock by it.
  EXPECT_EQ(w.Catalog->GetNewVirtualTableLockSlot(), 0);
}

TEST(CatalogRoot, FindTableAnswersTablesAndTemporaryTablesOnly) {
  TRootWorld w;
  w.AddTable(u"t");
  TZQBSchema* schema = w.Catalog->DefaultSchema();
  auto* temporary = static_cast<TZQBBaseTable*>(schema->TemporaryTables()->GetNewObject());
  temporary->SetName(u"tmp");
  temporary->SetTemporary(true);
  schema->TemporaryTables()->Add(temporary);

  // Temporary tables are kept in a list of their own and are looked at only when the last argument
  // is true. Without it the same name in the same schema is not found.
  EXPECT_EQ(w.Catalog->FindTable(schema, u"tmp", nullptr, false, true), temporary);
  EXPECT_EQ(w.Catalog->FindTable(schema, u"tmp", nullptr, false, false), nullptr);
  EXPECT_EQ(w.Catalog->FindVirtualTable(schema, u"tmp", nullptr, false, true), temporary);
  EXPECT_NE(w.Catalog->FindVirtualTable(nullptr, u"T", nullptr, false, false), nullptr);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { w.Catalog->FindTable(schema, u"nope", nullptr, true, true); },
                        &message),
            401);
  EXPECT_EQ(w.Catalog->FindTable(schema, u"nope", nullptr, false, true), nullptr);
}

TEST(CatalogRoot, FindVirtualTableAnswersViewsAndTemporaryViewsFirst) {
  TRootWorld w;
  w.AddTable(u"t");
  TZQBSchema* schema = w.Catalog->DefaultSchema();
  auto* view = static_cast<TZQBView*>(schema->ViewList()->GetNewObject());
  view->SetName(u"v");
  schema->ViewList()->Add(view);
  auto* derived = static_cast<TZQBView*>(schema->TemporaryViewList()->GetNewObject());
  derived->SetName(u"d");
  derived->SetTemporary(true);
  schema->TemporaryViewList()->Add(derived);

  EXPECT_EQ(w.Catalog->FindVirtualTable(schema, u"V", nullptr, false, false), view);
  // FindTable does not answer views: the name is a miss even though FindVirtualTable finds it, and
  // with the fourth argument true it is the same error 401 as for a name that does not exist.
  EXPECT_EQ(w.Catalog->FindTable(schema, u"v", nullptr, false, true), nullptr);
  EXPECT_EQ(ErrorCodeOf([&] { w.Catalog->FindTable(schema, u"v", nullptr, true, true); }), 401);
  EXPECT_EQ(w.Catalog->FindVirtualTable(schema, u"d", nullptr, false, true), derived);
  EXPECT_EQ(w.Catalog->FindVirtualTable(schema, u"d", nullptr, false, false), nullptr);
  // The temporary views come and go through the session's handlers.
  TZQBView* added = nullptr;
  TZQBView* removed = nullptr;
  w.Catalog->OnAddTemporaryView = [&](TZQBView* View) { added = View; };
  // The handler gets the caller's pointer by reference and may clear it, so a caller must not use
  // the pointer after the call. The test passes a copy, handed, and keeps derived for the
  // comparisons.
  w.Catalog->OnRemoveTemporaryView = [&](TZQBView*& View) {
    removed = View;
    View = nullptr;
  };
  w.Catalog->DoAddTemporaryView(derived);
  TZQBView* handed = derived;
  w.Catalog->DoRemoveTemporaryView(handed);
  EXPECT_EQ(added, derived);
  EXPECT_EQ(removed, derived);
  EXPECT_EQ(handed, nullptr);
}

TEST(CatalogRoot, StoredSqlBindsThroughTheSchemasTables) {
  TRootWorld w;
  TZQBBaseTable* t = w.AddTable(u"t", -1, true);
  // A trigger's rows bind to its own table's columns.
  TZQBTrigger* trigger = t->Triggers()->GetTrigger(0);
  trigger->Compile();
  EXPECT_EQ(trigger->ReferencedNewRowColumns()->Count(), 2);

  // A view's query binds to the table, and names a missing column at its
  // token.
  TZQBSchema* schema = w.Catalog->DefaultSchema();
  auto* view = static_cast<TZQBView*>(schema->ViewList()->GetNewObject());
  view->SetName(u"v");
  view->Definition()->SetExpression(u"SELECT a, c FROM t");
  schema->ViewList()->Add(view);
  view->Compile();
  // The query selects two columns but the view has three, with c at index 2, the same place it has
  // in the table.
  ASSERT_EQ(view->Columns()->Count(), 3);
  EXPECT_EQ(view->Columns()->GetColumn(2)->DataType(), ZQB_DT_CHAR);

  TZQBCatalogStatement statement(nullptr);
  statement.SetCatalog(w.Catalog.get());
  statement.SetExpression(u"SELECT zz FROM t");
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { statement.Compile(); }, &message), 700);
  EXPECT_NE(U8(message).find("zz"), std::string::npos) << U8(message);
  statement.SetExpression(u"SELECT a FROM nope");
  // A missing table inside a statement is reported as a compile error, 700, and not as the 401
  // that FindTable raises when called directly.
  EXPECT_EQ(ErrorCodeOf([&] { statement.Compile(); }, &message), 700);

  // A derived table lives as a temporary view while its query is compiled.
  TZQBView* announced = nullptr;
  w.Catalog->OnAddTemporaryView = [&](TZQBView* View) { announced = View; };
  statement.SetExpression(u"SELECT x.a FROM (SELECT a FROM t) x WHERE x.a > 1");
  statement.Compile();
  ASSERT_EQ(schema->TemporaryViewList()->Count(), 1);
  EXPECT_EQ(announced, schema->TemporaryViewList()->Object(0));
  EXPECT_TRUE(announced->Temporary());
  EXPECT_EQ(announced->InternalName(), u"x");
  statement.Unlock();
  statement.Decompile();
  EXPECT_EQ(schema->TemporaryViewList()->Count(), 0);
}

TEST(CatalogRoot, IDsAfterTheWrapSkipEveryLiveObject) {
  TRootWorld w;
  w.AddTable(u"t", -1, true);
  const int32_t highest = w.Catalog->LastID();
  // This is the largest 32-bit signed number, so the next ID has to start again from the bottom.
  // It passes over 1, which the catalogue has, and gives 2; the call after that runs past 3, 4 and
  // the table's parts to the first number above them.
  w.Catalog->SetLastID(2147483647);
  // 1 is the catalogue, 3 and 4 the schemas, then the table and its parts
  // (columns, index, constraint, trigger and their columns) up to the
  // highest ID handed out.
  EXPECT_EQ(w.Catalog->GetNextID(), 2);
  EXPECT_EQ(w.Catalog->GetNextID(), highest + 1);

  // A loaded body whose objects run past its LastID skips them at once.
  TBytes body = w.Body();
  // LastID follows the 8-byte version, lowest byte first, so it occupies bytes 8 to 11. With 2
  // there the plain next number would be 3, which the Information schema has; the new ID must
  // instead clear the loaded objects.
  body[8] = 2;  // LastID := 2
  for (int i = 9; i < 12; ++i) body[size_t(i)] = 0;
  TRootWorld other;
  LoadBody(*other.Catalog, body);
  EXPECT_EQ(other.Catalog->LastID(), 2);
  EXPECT_EQ(other.Catalog->GetNextID(), highest + 1);
}

// ---- Lock file -------------------------------------------------------------------------------

// The lock manager of one session of a database lock file.
class TDatabaseLockManager : public zqblocktest::TTestLockManager {
 public:
  using TTestLockManager::TTestLockManager;
  int32_t GetReadWriteLockCount() override { return ZQBLockMap::DatabaseReadWriteLockCount; }
};

// Whether another open file description sees a lock on the byte at Offset.
bool ByteLocked(const std::string& Path, int64_t Offset) {
  // The file is opened afresh so that the probe asks for an open file description that holds
  // nothing, which lets it see locks taken elsewhere in this same process. Asking for a write lock
  // conflicts with read and write locks alike. The structure is zeroed because F_OFD_GETLK
  // requires l_pid to be 0. A file that cannot be opened reads as not locked.
  const int fd = open(Path.c_str(), O_RDWR);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = Offset;
  probe.l_len = 1;
  const bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return held;
}

TEST(CatalogRoot, LockPlacesOfTheCatalogueAndItsTables) {
  TRootWorld w;
  TZQBCatalog& c = *w.Catalog;
  // The places follow one another without gaps: byte 8192 for the catalogue's transaction lock,
  // 8193 to 12288 for its read and write locks, and the tables from 12289 on. Lock types the
  // catalogue does not use answer offset 0, range 0 and index -1.
  EXPECT_EQ(c.GetLockSpaceOffset(ltTransaction), 8192);
  EXPECT_EQ(c.GetLockSpaceRange(ltTransaction), 1);
  EXPECT_EQ(c.GetLockIndex(ltTransaction), 1);
  for (TZQBLockType type : {ltRead, ltWrite}) {
    EXPECT_EQ(c.GetLockSpaceOffset(type), 8193);
    EXPECT_EQ(c.GetLockSpaceRange(type), 4096);
    EXPECT_EQ(c.GetLockIndex(type), 2);
    EXPECT_EQ(c.GetLockTimeout(type), 90000);
  }
  for (TZQBLockType type : {ltNone, ltShared, ltExclusive}) {
    EXPECT_EQ(c.GetLockSpaceOffset(type), 0);
    EXPECT_EQ(c.GetLockSpaceRange(type), 0);
    EXPECT_EQ(c.GetLockIndex(type), -1);
  }
  for (int32_t slot : {1, 2, 4096}) {
    SCOPED_TRACE(slot);
    TZQBBaseTable* t = w.AddTable(u"t" + IntToString(slot), slot);
    for (TZQBLockType type : {ltShared, ltExclusive}) {
      // Slot 1 starts at 12289, slot 2 at 16385, and slot 4096 ends at 16789504. The one-byte
      // transaction places follow at 16789505 to 16793600, then the read and write ranges from
      // 16793601. The indexes run on in the same way, 3 to 4098, 4099 to 8194 and from 8195, so no
      // two places share one.
      EXPECT_EQ(t->GetLockSpaceOffset(type), 12289 + (slot - 1) * 4096);
      EXPECT_EQ(t->GetLockSpaceRange(type), 4096);
      EXPECT_EQ(t->GetLockIndex(type), slot + 2);
    }
    EXPECT_EQ(t->GetLockSpaceOffset(ltTransaction), 16789504 + slot);
    EXPECT_EQ(t->GetLockSpaceRange(ltTransaction), 1);
    EXPECT_EQ(t->GetLockIndex(ltTransaction), slot + 4098);
    for (TZQBLockType type : {ltRead, ltWrite}) {
      EXPECT_EQ(t->GetLockSpaceOffset(type), 16793601 + (slot - 1) * 4096);
      EXPECT_EQ(t->GetLockSpaceRange(type), 4096);
      EXPECT_EQ(t->GetLockIndex(type), slot + 8194);
    }
  }
}

TEST(CatalogRoot, LocksHeldInOneProcessEndTheOthersIn300) {
  TScratchFolder folder;
  TRootWorld w;
  TZQBBaseTable* t = w.AddTable(u"t", 2);
  const TBytes body = w.Body();
  TSharedOSFileManager files;
  TDatabaseLockManager locks(w.Catalog.get(), &files, folder.Path());
  locks.SetFileName(u"ZQBDatabase.ZQBLck");
  locks.Open();
  const std::string path = folder.NativePath("ZQBDatabase.ZQBLck");

  // This session writes the catalogue (a write lock inside its transaction
  // lock) and holds a table exclusively.
  ASSERT_TRUE(locks.LockObject(w.Catalog.get(), ltTransaction));
  ASSERT_TRUE(locks.LockObject(w.Catalog.get(), ltWrite));
  ASSERT_TRUE(locks.LockObject(t, ltExclusive));
  // These are the transaction byte and the first and last bytes of the two ranges held: 8193 and
  // 12288 for the catalogue, 16385 and 20480 for the table in slot 2.
  for (int64_t offset : {int64_t(8192), int64_t(8193), int64_t(8193 + 4095), int64_t(12289 + 4096),
                         int64_t(12289 + 4096 + 4095)})
    EXPECT_TRUE(ByteLocked(path, offset)) << offset;
  // The bytes just outside must be free: 12289 and 16384 bound slot 1, and 20481 begins slot 3.
  // The last two are slot 2's own transaction and read places, which an exclusive lock does not
  // touch.
  for (int64_t offset : {int64_t(8193 + 4096), int64_t(12289 + 4095), int64_t(12289 + 8192),
                         int64_t(16789504 + 2), int64_t(16793601 + 4096)})
    EXPECT_FALSE(ByteLocked(path, offset)) << offset;

  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&] {
    // Descriptors inherited through fork share the parent's open file descriptions. The child
    // drops them and opens the lock file itself, so that it meets the parent's locks as a separate
    // holder.
    child.CloseInheritedFiles();
    // The other process has the catalogue it read from the body.
    TRootWorld own;
    LoadBody(*own.Catalog, body);
    TZQBBaseTable* table = own.Catalog->FindTable(nullptr, u"t", nullptr, true, false);
    TSharedOSFileManager otherFiles;
    TDatabaseLockManager other(own.Catalog.get(), &otherFiles, folder.Path());
    other.SetFileName(u"ZQBDatabase.ZQBLck");
    other.Open();
    auto code = [](const std::function<void()>& Action, std::u16string& Message) {
      return ErrorCodeOf(Action, &Message);
    };
    std::u16string read, shared, transaction;
    const auto start = std::chrono::steady_clock::now();
    const int32_t readCode =
        code([&] { other.LockObject(own.Catalog.get(), ltRead, 200); }, read);
    const int32_t sharedCode = code([&] { other.LockObject(table, ltShared); }, shared);
    const int32_t transactionCode =
        code([&] { other.LockObject(own.Catalog.get(), ltTransaction, 200); }, transaction);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The two time-outs given add up to 400 ms, so a total of 1300 ms means the shared lock waited
    // some 900 ms by its own default. Staying under 20 seconds shows that 200 ms replaced the
    // catalogue's usual 90000. The failed tries must also leave no lock state or transaction count
    // behind.
    const bool ok = readCode == 300 &&
                    sharedCode == 300 &&
                    shared == u"Cannot lock the table t in the schema Default for shared access" &&
                    transactionCode == 300 && waited >= std::chrono::milliseconds(1300) &&
                    waited < std::chrono::seconds(20) && table->LockState().Empty() &&
                    own.Catalog->LockState().Empty() && own.Catalog->TransactionLockCount() == 0;
    child.Report(ok ? 'k' : 'x');
    if (!ok) {
      child.Report(char('0' + readCode / 100));
      child.Report(char('0' + sharedCode / 100));
      child.Report(char('0' + transactionCode / 100));
    }
    // Once the first session lets go, the locks are had.
    if (child.Listen() != 'g') return 3;
    const bool later = other.LockObject(own.Catalog.get(), ltRead, 1000) &&
                       other.LockObject(table, ltShared);
    return later ? 0 : 4;
  }));
  const char answer = child.Answer();
  EXPECT_EQ(answer, 'k');
  if (answer == 'x') {
    // The three initialisers are evaluated from left to right, so the digits are read in the order
    // the child sent them. They are sent only after an x; reading them after a k would wait for
    // answers that do not come.
    const char a = child.Answer(), b = child.Answer(), c = child.Answer();
    ADD_FAILURE() << "read, shared, transaction: " << a << b << c;
  }
  // The locks are given back in the reverse of the order they were taken, and before the child is
  // told to go on, so its second attempt finds them free.
  locks.UnlockObject(t, ltExclusive);
  locks.UnlockObject(w.Catalog.get(), ltWrite);
  locks.UnlockObject(w.Catalog.get(), ltTransaction);
  ASSERT_TRUE(child.Tell('g'));
  EXPECT_EQ(child.Wait(), 0);
}

// ---- Catalogue file --------------------------------------------------------------------------

class TCatalogFileManager : public zqblocktest::TSettingsObjectManager {
 public:
  TCatalogFileManager(TZQBLockableConfigObject* Object, TZQBLockManager* Locks,
                      TZQBFileManager* Files, const std::u16string& Folder,
                      const TZQBEngineManagerSettings& Settings)
      : TSettingsObjectManager(Object, Locks, Files, false, Settings), FFolder(Folder) {
    SetFileName(u"ZQBDatabase.ZQBCat");
    SetBackupCopyFileName(u"ZQBDatabase.ZQBCat.Old");
  }
  // Closing here, and not leaving it to the base class, keeps this class's file name overrides in
  // force while it runs. An exception must not leave a destructor, as that would end the process,
  // so a failed close is swallowed.
  ~TCatalogFileManager() override {
    try {
      Close();
    } catch (...) {
    }
  }
  // The folder and the name are joined as they are, so FFolder has to end with its separator.
  std::u16string GetFullFileName() override { return FFolder + FileName(); }
  std::u16string GetFullBackupCopyFileName() override { return FFolder + BackupCopyFileName(); }

 private:
  std::u16string FFolder;
};

// One session's catalogue with its lock file and catalogue file.
struct TCatalogSession {
  TCatalogSession(TRootWorld& World, const std::u16string& Folder,
                  const TZQBEngineManagerSettings& Settings)
      : Locks(World.Catalog.get(), &Files, Folder),
        CatalogFile(World.Catalog.get(), &Locks, &Files, Folder, Settings) {
    Locks.SetFileName(u"ZQBDatabase.ZQBLck");
    Locks.Open();
    CatalogFile.Initialize();
  }
  // Each member is handed pointers to those before it. They must be built in this order, and on
  // the way out the catalogue file closes first, while its lock manager and file manager still
  // exist. The world passed in has to outlive the session.
  TSharedOSFileManager Files;
  TDatabaseLockManager Locks;
  TCatalogFileManager CatalogFile;
};

TEST(CatalogRoot, CatalogueFileCarriesTheBodyIntoASecondProcess) {
  TScratchFolder folder;
  TZQBEngineManagerSettings settings;
  TRootWorld w;
  w.AddTable(u"t", -1, true);
  TCatalogSession session(w, folder.Path(), settings);
  session.CatalogFile.Open();  // a new file: the catalogue is written
  const TBytes first = SavedBytes(*w.Catalog);

  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&] {
    child.CloseInheritedFiles();
    TRootWorld own;
    TCatalogSession other(own, folder.Path(), settings);
    other.CatalogFile.Open();
    TZQBSchema* schema = own.Catalog->DefaultSchema();
    const bool sameFirst = SavedBytes(*own.Catalog) == first;
    TZQBBaseTable* t = own.Catalog->FindTable(nullptr, u"t", nullptr, false, false);
    // The child reports only after its first read and then waits, so the parent's update cannot
    // slip in before the child has the first version to merge into.
    if (!child.Report(sameFirst && t != nullptr ? 'r' : 'x') || child.Listen() != 'g') return 3;
    // The update comes in through the file's counter and merges by ID.
    other.CatalogFile.BeginRead();
    other.CatalogFile.EndRead();
    const bool merged = own.Catalog->DefaultSchema() == schema &&
                        own.Catalog->FindTable(nullptr, u"t", nullptr, false, false) == t &&
                        own.Catalog->FindTable(nullptr, u"u", nullptr, false, false) != nullptr;
    // What it holds now saves to the body in the file, behind its header.
    const TBytes mine = SavedBytes(*own.Catalog);
    const TBytes stored = zqbtest::ReadFileBytes<TBytes::value_type>(folder.NativePath("ZQBDatabase.ZQBCat"));
    // The body begins 56 bytes into the file. The size is tested first so that the iterators stay
    // inside what was read; the file may be longer than header and body together.
    const bool sameBody = stored.size() >= 56 + mine.size() &&
                          TBytes(stored.begin() + 56, stored.begin() + 56 + long(mine.size())) == mine;
    return merged && sameBody ? 0 : 4;
  }));
  ASSERT_EQ(child.Answer(), 'r');
  // The change is made between BeginUpdate and EndUpdate, and the child is released only after
  // EndUpdate, when the new body can be read from the file.
  session.CatalogFile.BeginUpdate();
  w.AddTable(u"u");
  session.CatalogFile.EndUpdate();
  ASSERT_TRUE(child.Tell('g'));
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace zqbcatalogtest
