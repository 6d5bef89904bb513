// Cached updates of local cursors over a real session: the cache session and
// its cursor cache database, starting, applying, cancelling and restarting,
// caches of two cursors and of two sessions kept apart, applies that fail
// (a key violation, a failed write) leaving the table as it was and the
// change log in place, and what is refused (no usable primary key, a
// read-only cursor, a caller's request to switch triggers off).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogtriggers.h"
#include "engine/foundation/zqbstream.h"
#include "engine/local/cursors/zqbcursorcache.h"
#include "engine/local/cursors/zqbindexedcursor.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/session/zqbcachedupdatesmgr.h"
#include "engine/services/zqblogmgr.h"
#include "engine/services/zqbmemfilemgr.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"
#include "tests/support/zqbfaultfilemgr.h"
#include "tests/support/zqbraises.h"

namespace {

using namespace zqbsessiondbtest;
using zqbtest::RaisedError;
using zqbtest::RaisesError;

// Drives a writable cursor on People through starting, changing, applying, cancelling and loading
// cached updates, and after the steps compares two sides as text: the cache cursor's rows and the
// rows a fresh cursor reads from the table. The byte count of the change log tells whether changes
// still wait to be applied. Most tests share the session world and its open cursor Source, which
// has to point to an open cursor when the test ends. The write-fault tests build their own engine
// and session, so that the files of "db" lie on a disk that can be told to fail.
const char kPeople[] =
    "CREATE TABLE \"People\" (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID), UNIQUE (Name))";

// Serves both for the table's cursor and for a cache cursor. The assertions end only this helper:
// after a refused insert the test runs on with the rows entered so far.
void AddPeople(TZQBCursor* Cursor, const std::vector<std::pair<int32_t, std::u16string>>& Rows) {
  for (const auto& [id, name] : Rows) {
    TCursorRow row(Cursor);
    Cursor->InitializeRow(row.get());
    row[u"ID"]->SetAsInteger(id);
    row[u"Name"]->SetAsString(name);
    ASSERT_TRUE(Cursor->Insert(row.get()));
  }
}

// "1 Ann, 2 Bob" in the cursor's order.
std::string ReadPeople(TZQBCursor* Cursor) {
  std::string out;
  TCursorRow row(Cursor);
  for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
    // False where the row is only read; Rename passes true because it goes on to change the row.
    Cursor->GetCurrentRow(row.get(), false);
    if (!out.empty()) out += ", ";
    out += std::to_string(row[u"ID"]->AsInteger()) + " " + U8(row[u"Name"]->AsString());
  }
  return out;
}

// The table's rows as a fresh cursor reads them.
std::string ReadPeople(TZQBLocalDatabaseManager& Db, const std::u16string& Table = u"People") {
  // A read-only cursor of its own, closed before returning, so the result does not depend on where
  // the test's cursors stand.
  TZQBCursor* cursor = Db.OpenTable(u"", Table, true, false);
  std::string out = ReadPeople(cursor);
  CloseCursor(Db, cursor);
  return out;
}

// Puts the cursor on the row with the ID; false when there is none.
bool GoTo(TZQBCursor* Cursor, int32_t ID) {
  // Scans from the first row. On true the cursor stays on the row found, which Rename and Remove
  // rely on; on false it is left at the end.
  TCursorRow row(Cursor);
  for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) {
    Cursor->GetCurrentRow(row.get(), false);
    if (row[u"ID"]->AsInteger() == ID) return true;
  }
  return false;
}

// Works on whatever row GoTo left the cursor on. A missing ID ends the helper before anything is
// read or written.
void Rename(TZQBCursor* Cursor, int32_t ID, const std::u16string& Name) {
  ASSERT_TRUE(GoTo(Cursor, ID));
  TCursorRow row(Cursor);
  Cursor->GetCurrentRow(row.get(), true);
  row[u"Name"]->SetAsString(Name);
  ASSERT_TRUE(Cursor->Update(row.get()));
}

void Remove(TZQBCursor* Cursor, int32_t ID) {
  ASSERT_TRUE(GoTo(Cursor, ID));
  TCursorRow row(Cursor);
  Cursor->GetCurrentRow(row.get(), false);
  ASSERT_TRUE(Cursor->Delete(row.get()));
}

// The bytes of the change records the cache of Cursor holds.
int64_t RecordedBytes(TZQBLocalSessionManager& Session, TZQBLocalCursor* Cursor) {
  // Asks the manager to write the records into a stream and measures it. Measuring does not use
  // the log up: tests apply the same changes after calling this.
  TZQBMemoryStream stream(Session.GetCharacterSet());
  Session.GetCachedUpdatesManager()->GetUpdatesForCursor(Cursor->CachedUpdatesCursor(), &stream,
                                                         false);
  return stream.Size();
}

// Gives each test the table People with the rows 1 Ann, 2 Bob and 3 Cy, entered through Source,
// which stays open beside the cache.
class CachedUpdates : public TSessionDbWorld {
 protected:
  void SetUp() override {
    TSessionDbWorld::SetUp();
    CreateTable(kPeople);
    // The concrete type is needed for CachedUpdatesCursor. The cast gives null for any other kind
    // of cursor, and the assertion below then ends the setup before rows are added.
    Source = dynamic_cast<TZQBLocalCursor*>(Db().OpenTable(u"", u"People", false, false));
    ASSERT_NE(Source, nullptr);
    AddPeople(Source, {{1, u"Ann"}, {2, u"Bob"}, {3, u"Cy"}});
  }
  void TearDown() override {
    // The cursor goes before the base class takes down the session and database it was opened in.
    TZQBCursor* cursor = Source;
    CloseCursor(cursor);
    TSessionDbWorld::TearDown();
  }
  TZQBCachedUpdatesManager& Manager() { return *Session().GetCachedUpdatesManager(); }
  // The temporary tables of the cache session's cursor cache database.
  int32_t CacheTables() {
    // One such table stands behind each caching cursor, so the count shows whether a refused start
    // left one behind and whether closing a cursor gave its table back.
    return Manager()
        .CacheSessionManager()
        ->CacheDatabaseManager()
        ->Catalog()
        ->DefaultSchema()
        ->TemporaryTables()
        ->Count();
  }

  // Some tests close it or let a session take it away. They set it to null meanwhile and open a
  // new one before the end, because TearDown closes whatever it points to.
  TZQBLocalCursor* Source = nullptr;
};

// Follows two renames from the cache into the table, then checks that a second apply writes
// nothing again.
TEST_F(CachedUpdates, TwoRowsChangedInTheCacheReachTheTableOnlyWhenApplied) {
  TZQBCursor* cache = Source->StartCachedUpdates();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache, Source->CachedUpdatesCursor());
  // The cache is a cursor of the cache session on a copy of the rows.
  EXPECT_EQ(ReadPeople(cache), "1 Ann, 2 Bob, 3 Cy");
  // Copying the three rows into the cache is not recorded. If it were, an apply would replay them
  // as inserts.
  EXPECT_EQ(RecordedBytes(Session(), Source), 0);
  Rename(cache, 1, u"Anna");
  Rename(cache, 3, u"Cyd");
  EXPECT_EQ(ReadPeople(cache), "1 Anna, 2 Bob, 3 Cyd");
  EXPECT_GT(RecordedBytes(Session(), Source), 0);
  // The renames exist only in the cache and its log so far.
  EXPECT_EQ(ReadPeople(Db()), "1 Ann, 2 Bob, 3 Cy");

  // Empty options are the strict form: a recorded change whose row is missing fails the apply, and
  // an insert whose primary key is already taken is dropped.
  Source->ApplyCachedUpdates({});
  EXPECT_EQ(ReadPeople(Db()), "1 Anna, 2 Bob, 3 Cyd");
  // Source was open during the apply and has to show the new values too, not just a cursor opened
  // afterwards.
  EXPECT_EQ(ReadPeople(Source), "1 Anna, 2 Bob, 3 Cyd");
  // The change log is empty, the cache rows stay.
  EXPECT_EQ(RecordedBytes(Session(), Source), 0);
  EXPECT_EQ(ReadPeople(cache), "1 Anna, 2 Bob, 3 Cyd");

  // A second apply finds nothing to do: another session's change stays.
  {
    // The scope destroys the other session before the second apply.
    TSessionDb other(*Engine, u"Other");
    TZQBCursor* cursor = other.Database->OpenTable(u"", u"People", false, false);
    Rename(cursor, 2, u"Bo");
    // Qualified because the fixture's own one-argument CloseCursor hides the function of the
    // namespace.
    zqbsessiondbtest::CloseCursor(*other.Database, cursor);
  }
  Source->ApplyCachedUpdates({});
  // The cache still holds 2 Bob. An apply that wrote the cache's rows instead of the logged
  // changes would turn Bo back into Bob.
  EXPECT_EQ(ReadPeople(Db()), "1 Anna, 2 Bo, 3 Cyd");
}

TEST_F(CachedUpdates, InsertsAndDeletesAreAppliedAndAStartWithoutChangesAppliesNothing) {
  TZQBCursor* cache = Source->StartCachedUpdates();
  // With an empty log the apply must raise nothing and leave the three rows alone.
  Source->ApplyCachedUpdates({});
  EXPECT_EQ(ReadPeople(Db()), "1 Ann, 2 Bob, 3 Cy");
  AddPeople(cache, {{4, u"Di"}});
  Remove(cache, 2);
  // Replays one insert and one delete: 1, 2, 3 gains 4 and loses 2.
  Source->ApplyCachedUpdates({});
  EXPECT_EQ(ReadPeople(Db()), "1 Ann, 3 Cy, 4 Di");
  // The next start reloads the cache from the table.
  EXPECT_EQ(Source->StartCachedUpdates(), cache);
  EXPECT_EQ(ReadPeople(cache), "1 Ann, 3 Cy, 4 Di");
}

// Cancelling empties the log but does not undo the edits in the cache's rows, so between a cancel
// and the next start the cache and the table differ.
TEST_F(CachedUpdates, CancelledChangesAreGoneAndTheNextStartShowsTheTablesRows) {
  TZQBCursor* cache = Source->StartCachedUpdates();
  Rename(cache, 1, u"Anna");
  AddPeople(cache, {{4, u"Di"}});
  Remove(cache, 2);
  Source->CancelCachedUpdates();
  EXPECT_EQ(RecordedBytes(Session(), Source), 0);
  // The cache keeps its rows until the next start; applying now does nothing.
  EXPECT_EQ(ReadPeople(cache), "1 Anna, 3 Cy, 4 Di");
  Source->ApplyCachedUpdates({});
  EXPECT_EQ(ReadPeople(Db()), "1 Ann, 2 Bob, 3 Cy");

  // The table changed meanwhile; the next start shows its current rows.
  AddPeople(Source, {{5, u"Ed"}});
  EXPECT_EQ(Source->StartCachedUpdates(), cache);
  // Ed went into the table after the cancel. His row here proves that the start read the table
  // anew and did not bring back the first copy.
  EXPECT_EQ(ReadPeople(cache), "1 Ann, 2 Bob, 3 Cy, 5 Ed");
  EXPECT_EQ(RecordedBytes(Session(), Source), 0);
}

// Rows and log have to be reset together. Were only the rows reloaded, the rename to Anna would
// still wait in the log and reach the table with the next apply.
TEST_F(CachedUpdates, ARestartDropsWhatAnEarlierStartRecorded) {
  TZQBCursor* cache = Source->StartCachedUpdates();
  Rename(cache, 1, u"Anna");
  // Started again without applying: the cache shows the table's rows, and
  // applying must not bring back the change it no longer shows.
  Source->StartCachedUpdates();
  EXPECT_EQ(ReadPeople(cache), "1 Ann, 2 Bob, 3 Cy");
  EXPECT_EQ(RecordedBytes(Session(), Source), 0);
  Source->ApplyCachedUpdates({});
  EXPECT_EQ(ReadPeople(Db()), "1 Ann, 2 Bob, 3 Cy");
}

TEST_F(CachedUpdates, TwoCursorsOfOneNameGetTwoCacheTablesFreedWithTheirCursors) {
  auto* second = dynamic_cast<TZQBLocalCursor*>(Db().OpenTable(u"", u"People", false, false));
  // Equal cursor names are the point of the test: the name alone cannot tell the two cache tables
  // apart.
  ASSERT_EQ(second->Name(), Source->Name());
  TZQBCursor* first = Source->StartCachedUpdates();
  TZQBCursor* other = second->StartCachedUpdates();
  ASSERT_NE(first, other);
  EXPECT_EQ(CacheTables(), 2);
  EXPECT_NE(static_cast<TZQBLocalCursor*>(first)->Table()->Name(),
            static_cast<TZQBLocalCursor*>(other)->Table()->Name());
  Rename(first, 1, u"Anna");
  // The rename went into the first cache only.
  EXPECT_EQ(ReadPeople(other), "1 Ann, 2 Bob, 3 Cy");
  Rename(other, 2, u"Bo");
  second->ApplyCachedUpdates({});
  // Only the second cursor's log is replayed, so row 1 is still Ann.
  EXPECT_EQ(ReadPeople(Db()), "1 Ann, 2 Bo, 3 Cy");
  Source->ApplyCachedUpdates({});
  // Source's cache still has 2 Bob, yet row 2 stays Bo, since Source recorded no change of it.
  EXPECT_EQ(ReadPeople(Db()), "1 Anna, 2 Bo, 3 Cy");

  // Freeing a cursor gives its cache cursor and cache table back.
  TZQBCursor* closing = second;
  CloseCursor(closing);
  // Source's cache cursor is the one that remains.
  EXPECT_EQ(Manager().NumCacheCursors(), 1);
  EXPECT_EQ(CacheTables(), 1);
}

TEST_F(CachedUpdates, CursorsOfOneNameInTwoSessionsKeepTheirCachesApart) {
  // Another session of the same engine, with its own manager and its own cursor on the same table.
  TSessionDb other(*Engine, u"Other");
  auto* theirs =
      dynamic_cast<TZQBLocalCursor*>(other.Database->OpenTable(u"", u"People", false, false));
  ASSERT_EQ(theirs->Name(), Source->Name());
  TZQBCursor* mine = Source->StartCachedUpdates();
  TZQBCursor* their = theirs->StartCachedUpdates();
  // Each session has a cache session and cache database of its own.
  TZQBCachedUpdatesManager* otherManager = other.Session->GetCachedUpdatesManager();
  ASSERT_NE(otherManager, &Manager());
  EXPECT_NE(otherManager->CacheSessionManager()->CacheDatabaseManager(),
            Manager().CacheSessionManager()->CacheDatabaseManager());
  // Both sessions belong to one engine, so it is the differing paths that keep the files of their
  // cache databases apart.
  EXPECT_NE(U8(otherManager->CacheSessionManager()->Config()->CacheDatabase()->Path()),
            U8(Manager().CacheSessionManager()->Config()->CacheDatabase()->Path()));
  Rename(mine, 1, u"Anna");
  AddPeople(their, {{4, u"Di"}});
  EXPECT_EQ(ReadPeople(mine), "1 Anna, 2 Bob, 3 Cy");
  EXPECT_EQ(ReadPeople(their), "1 Ann, 2 Bob, 3 Cy, 4 Di");
  theirs->ApplyCachedUpdates({});
  Source->ApplyCachedUpdates({});
  // The two logs touch different rows, 4 and 1, so both applies succeed and their changes add up
  // in the shared table.
  EXPECT_EQ(ReadPeople(Db()), "1 Anna, 2 Bob, 3 Cy, 4 Di");
  TZQBCursor* closing = theirs;
  zqbsessiondbtest::CloseCursor(*other.Database, closing);
}

// An apply is all or nothing. The rename of row 1 comes first and would succeed alone, then the
// insert of 4 Dan meets the unique name of row 5 and takes the rename back with it.
TEST_F(CachedUpdates, AKeyViolationLeavesTheTableAsItWasAndTheChangesToApplyAgain) {
  TZQBCursor* cache = Source->StartCachedUpdates();
  Rename(cache, 1, u"Anna");
  AddPeople(cache, {{4, u"Dan"}});
  // Meanwhile the table gets another row of the same unique name.
  AddPeople(Source, {{5, u"Dan"}});
  // Taken before the failing apply; an equal count afterwards shows that the log lost no record.
  const int64_t recorded = RecordedBytes(Session(), Source);
  ASSERT_GT(recorded, 0);
  // The exception is kept and not only noticed, because its code is looked up in the log below.
  const std::optional<EZQBException> raised =
      RaisedError([&] { Source->ApplyCachedUpdates({}); });
  ASSERT_TRUE(raised.has_value());
  // The update before the failing insert is rolled back with it.
  EXPECT_EQ(ReadPeople(Db()), "1 Ann, 2 Bob, 3 Cy, 5 Dan");
  EXPECT_EQ(ReadPeople(Source), "1 Ann, 2 Bob, 3 Cy, 5 Dan");
  EXPECT_EQ(RecordedBytes(Session(), Source), recorded);
  EXPECT_EQ(ReadPeople(cache), "1 Anna, 2 Bob, 3 Cy, 4 Dan");
  // The failure is logged as an apply.
  bool logged = false;
  TZQBLogManager& log = *Session().LogManager();
  TZQBLogEvent event(&log);
  // The log is walked between BeginRead and EndRead, and the one event object is filled again by
  // each step.
  log.BeginRead();
  for (bool more = log.First(event); more; more = log.Next(event))
    if (event.FunctionCode == ZQBFuncApplyCachedUpdates && event.ErrorCode == raised->ErrorCode())
      logged = true;
  log.EndRead();
  EXPECT_TRUE(logged);

  // Once the conflict is gone the same changes go in.
  Remove(Source, 5);
  Source->ApplyCachedUpdates({});
  EXPECT_EQ(ReadPeople(Db()), "1 Anna, 2 Bob, 3 Cy, 4 Dan");
  EXPECT_EQ(RecordedBytes(Session(), Source), 0);
}

// Both halves give row 4 a different name in the cache and in the table. With empty options the
// table's Dan stays; with merging chosen the cache's Di wins.
TEST_F(CachedUpdates, ADuplicateInsertIsDroppedOrMergedAsTheOptionsSay) {
  TZQBCursor* cache = Source->StartCachedUpdates();
  AddPeople(cache, {{4, u"Di"}});
  AddPeople(Source, {{4, u"Dan"}});
  Source->ApplyCachedUpdates({});
  EXPECT_EQ(ReadPeople(Db()), "1 Ann, 2 Bob, 3 Cy, 4 Dan");
  // Loads the table's 4 Dan into the cache, which the next lines delete and insert again as Di.
  Source->StartCachedUpdates();
  Remove(cache, 4);
  AddPeople(cache, {{4, u"Di"}});
  // The table's row 4 is replaced too, so the recorded delete and insert meet a row put there
  // after the cache was loaded.
  Remove(Source, 4);
  AddPeople(Source, {{4, u"Dan"}});
  Source->ApplyCachedUpdates({aoMergeDuplicateInserts, aoIgnoreMissingUpdates});
  EXPECT_EQ(ReadPeople(Db()), "1 Ann, 2 Bob, 3 Cy, 4 Di");
}

// The same log is applied twice. The first try fails because row 2 is gone and leaves the log in
// place; the second may insert the missing row and brings 2 Bo into the table.
TEST_F(CachedUpdates, AMissingRowFailsUnlessTheOptionsSayOtherwise) {
  TZQBCursor* cache = Source->StartCachedUpdates();
  Rename(cache, 2, u"Bo");
  Remove(Source, 2);
  EXPECT_TRUE(RaisedError([&] { Source->ApplyCachedUpdates({}); }).has_value());
  EXPECT_EQ(ReadPeople(Db()), "1 Ann, 3 Cy");
  Source->ApplyCachedUpdates({aoInsertMissingUpdates});
  EXPECT_EQ(ReadPeople(Db()), "1 Ann, 2 Bo, 3 Cy");
}

TEST_F(CachedUpdates, ATableWithoutAPrimaryKeyIsRefusedAndNothingIsCached) {
  CreateTable("CREATE TABLE \"Loose\" (ID INTEGER, Name VARCHAR(20))");
  TZQBCursor* loose = Db().OpenTable(u"", u"Loose", false, false);
  EXPECT_TRUE(RaisesError([&] { loose->StartCachedUpdates(); }, 1307,
                          u"Error caching updates for the cursor Loose (Cursor does not have "
                          u"access to a primary key for the underlying table, view, or query)"));
  // A refused start leaves no trace: neither a cache cursor on the cursor nor, as checked next, a
  // table in the cache database.
  EXPECT_EQ(static_cast<TZQBLocalCursor*>(loose)->CachedUpdatesCursor(), nullptr);
  EXPECT_EQ(CacheTables(), 0);
  // Without a cache an apply is an error, while the cancel below is simply without effect; an
  // exception from it would fail the test.
  EXPECT_TRUE(RaisedError([&] { loose->ApplyCachedUpdates({}); }).has_value());
  loose->CancelCachedUpdates();
  CloseCursor(loose);
}

// Usability depends on the key's columns: the row ID alone is refused, while ID alone or the row
// ID together with ID is accepted.
TEST_F(CachedUpdates, OnlyAPrimaryKeyBeyondTheRowIDAloneIsUsable) {
  struct TCase {
    const char* Table;
    const char* Text;
    bool Usable;
  };
  const TCase cases[] = {
      // Without a declared key the table's key is the hidden one over "__RowID".
      {"Hidden", "CREATE TABLE \"Hidden\" (ID INTEGER)", false},
      {"Single", "CREATE TABLE \"Single\" (ID INTEGER, PRIMARY KEY (ID))", true},
      {"Pair", "CREATE TABLE \"Pair\" (ID INTEGER, PRIMARY KEY (\"__RowID\", ID))", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Table);
    CreateTable(c.Text);
    TZQBCursor* cursor = Db().OpenTable(u"", U16(c.Table), false, false);
    // Each of the tables has a primary key index, so the refusal of "Hidden" cannot come from a
    // missing one.
    ASSERT_NE(cursor->Indexes()->GetIndexNumberForType(1), -1);
    const std::optional<EZQBException> raised = RaisedError([&] { cursor->StartCachedUpdates(); });
    EXPECT_EQ(raised.has_value(), !c.Usable);
    if (raised) {
      EXPECT_EQ(raised->ErrorCode(), ZQB_CACHED_UPDATES_ERROR);
    }
    CloseCursor(cursor);
  }
  // Two of the cases did start a cache; closing their cursors gave the tables back.
  EXPECT_EQ(CacheTables(), 0);
}

TEST_F(CachedUpdates, AReadOnlyCursorRefusesToApplyOrLoadChanges) {
  auto* reader = dynamic_cast<TZQBLocalCursor*>(Db().OpenTable(u"", u"People", true, false));
  // A read-only cursor may start a cache and its rows may be changed. The refusal comes only when
  // the changes are to reach the table.
  TZQBCursor* cache = reader->StartCachedUpdates();
  Rename(cache, 1, u"Anna");
  const std::optional<EZQBException> raised =
      RaisedError([&] { reader->ApplyCachedUpdates({}); });
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->ErrorCode(), ZQB_CURSOR_ERROR);
  TZQBMemoryStream stream(Session().GetCharacterSet());
  Manager().GetUpdatesForCursor(reader->CachedUpdatesCursor(), &stream, false);
  // Reading has to begin at the first record, so the stream is rewound after it was filled.
  stream.SetPosition(0);
  const std::optional<EZQBException> loaded =
      RaisedError([&] { reader->LoadCachedUpdates(&stream, int32_t(stream.Size()), 0); });
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->ErrorCode(), ZQB_CURSOR_ERROR);
  EXPECT_EQ(ReadPeople(Db()), "1 Ann, 2 Bob, 3 Cy");
  // The same records through a writable cursor go in.
  stream.SetPosition(0);
  // Source never started a cache here. Records can be loaded through a cursor other than the one
  // they were made for.
  Source->LoadCachedUpdates(&stream, int32_t(stream.Size()), 0);
  EXPECT_EQ(ReadPeople(Db()), "1 Anna, 2 Bob, 3 Cy");
  TZQBCursor* closing = reader;
  CloseCursor(closing);
}

// Loading checks lengths against the data and rolls back as a whole, so the table still has its
// three old names after each case.
TEST_F(CachedUpdates, ADamagedStreamOfChangesIsRefusedAndChangesNothing) {
  TZQBCursor* cache = Source->StartCachedUpdates();
  Rename(cache, 1, u"Anna");
  Rename(cache, 2, u"Bo");
  TZQBMemoryStream records(Session().GetCharacterSet());
  Manager().GetUpdatesForCursor(Source->CachedUpdatesCursor(), &records, false);
  const int32_t size = int32_t(records.Size());
  // Leaves room for the length that some cases overwrite and for the cuts made at the end.
  ASSERT_GT(size, 8);
  struct TCase {
    const char* Name;
    std::function<void(TZQBMemoryStream&)> Damage;
    // The size told to the loader, which need not match the stream: one case claims 100 bytes more
    // than there are.
    int32_t Size;
  };
  const TCase cases[] = {
      // The second record ends early: the first is rolled back with it.
      {"truncated", [&](TZQBMemoryStream& S) { S.SetSize(size - 3); }, size - 3},
      {"longer than the stream", [](TZQBMemoryStream&) {}, size + 100},
      {"huge record length",
       [](TZQBMemoryStream& S) {
         S.SetPosition(0);
         // The stream starts with the first record's length. This value is 15 below the largest
         // 32-bit integer, so adding an offset of 16 or more to it would overflow.
         S.WriteInteger(0x7FFFFFF0);
       },
       size},
      {"negative record length",
       [](TZQBMemoryStream& S) {
         S.SetPosition(0);
         // A negative length would slip through a check that tests only the upper bound.
         S.WriteInteger(-5);
       },
       size},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZQBMemoryStream stream(Session().GetCharacterSet());
    // Each case damages its own copy, so the intact records serve the next one too.
    stream.Write(records.Memory(), size);
    c.Damage(stream);
    stream.SetPosition(0);
    EXPECT_TRUE(RaisedError([&] { Source->LoadCachedUpdates(&stream, c.Size, 0); }).has_value());
    EXPECT_EQ(ReadPeople(Db()), "1 Ann, 2 Bob, 3 Cy");
  }
}

// The load option is passed in on purpose, and the trigger's state is looked at during the write
// itself, since afterwards it could already have been switched back.
TEST_F(CachedUpdates, LoadedChangesNeverSwitchTheTablesTriggersOff) {
  TZQBCursor* old = Source;
  CloseCursor(old);
  Source = nullptr;
  TZQBBaseTable* table = nullptr;
  // Also sets table, which the write hook below reads.
  TZQBTrigger* trigger = Db().BeginCreateTrigger(u"People", table, u"gone");
  trigger->SetActionTime(ZQBTriggerBefore);
  // The load makes an update only, so this delete trigger does not fire. Only its enabled flag
  // matters.
  trigger->SetActionType(ZQBTriggerDelete);
  trigger->Definition()->SetExpression(u"TRIGGER \"gone\"\r\nBEGIN\r\nEND");
  Db().EndCreateTrigger(table, trigger);
  Source = dynamic_cast<TZQBLocalCursor*>(Db().OpenTable(u"", u"People", false, false));
  TZQBCursor* cache = Source->StartCachedUpdates();
  Rename(cache, 1, u"Anna");
  TZQBMemoryStream stream(Session().GetCharacterSet());
  Manager().GetUpdatesForCursor(Source->CachedUpdatesCursor(), &stream, false);
  stream.SetPosition(0);
  std::vector<bool> enabled;
  auto* manager = dynamic_cast<TZQBTableManager*>(Source->TableManager());
  ASSERT_NE(manager, nullptr);
  // Called with the name of each write step; the trigger's flag is recorded at the step named
  // "write" alone.
  manager->SetWriteStepHook([&](const std::u16string& Step) {
    if (Step == u"write") enabled.push_back(table->Triggers()->GetTrigger(0)->Enabled());
  });
  // Bit 8 asks for the triggers to be off: a cursor never passes it on.
  Source->LoadCachedUpdates(&stream, int32_t(stream.Size()), 1 << loDisableTriggers);
  // The hook refers to local variables of this test and must not outlive them.
  manager->SetWriteStepHook(nullptr);
  // One entry, and it is true. An empty list would fail as well, so the test cannot pass without
  // the hook having run.
  EXPECT_EQ(enabled, std::vector<bool>{true});
  EXPECT_EQ(ReadPeople(Db()), "1 Anna, 2 Bob, 3 Cy");
}

TEST_F(CachedUpdates, ClosingTheSessionDropsTheCacheAndANewSessionStartsEmpty) {
  Source->StartCachedUpdates();
  Rename(Source->CachedUpdatesCursor(), 1, u"Anna");
  TZQBCachedUpdatesSessionManager* cacheSession = Manager().CacheSessionManager();
  // Counted while one cursor is caching, and compared at the end with a new session in the same
  // state.
  const int32_t files = Engine->MemoryFileManager().NumFiles();
  // The cache session works as System in memory, and never caches itself.
  EXPECT_TRUE(cacheSession->IsSystemUser());
  EXPECT_TRUE(cacheSession->Settings().ConfigMemory());
  // Null here keeps the cache session from starting a cache session of its own.
  EXPECT_EQ(cacheSession->GetCachedUpdatesManager(), nullptr);
  // The session closes with the cursor still caching and its database open:
  // the cache session closes first, then the cursor goes, with its cache
  // cursor already freed by the cache database.
  Session().OpenDatabase(u"db", ltShared);
  // Closing the session takes the cursor with it, so the pointer must not be used again.
  Source = nullptr;
  Reopen();
  EXPECT_EQ(Session().CachedUpdatesManager(), nullptr);
  // The rename was never applied and is lost with the session.
  EXPECT_EQ(ReadPeople(Db()), "1 Ann, 2 Bob, 3 Cy");
  Source = dynamic_cast<TZQBLocalCursor*>(Db().OpenTable(u"", u"People", false, false));
  Source->StartCachedUpdates();
  Rename(Source->CachedUpdatesCursor(), 1, u"Anna");
  EXPECT_EQ(CacheTables(), 1);
  // Nothing of the first session's cache stays in memory.
  EXPECT_EQ(Engine->MemoryFileManager().NumFiles(), files);
}

// ---- failed writes --------------------------------------------------------------------------

// The session's local databases, with "db" on a fault-injecting disk.
class TFaultFactory : public TZQBLocalSessionManagerFactory {
 public:
  // Tests read the bytes of the table files here and tell it when to fail.
  zqbtestsupport::TZQBFaultFileManager Disk;
  TZQBDatabaseManager* CreateDatabaseManager(TZQBDatabaseContainer* Container,
                                             TZQBFileManager& FileManagerToUse,
                                             TZQBLocalSessionManager& Session,
                                             bool CreateSchemaInformation) override {
    // Only "db" is redirected. Databases of other names keep the file manager they were given, so
    // a fault strikes the table's files and not the cache.
    return TZQBLocalSessionManagerFactory::CreateDatabaseManager(
        Container, Container->Name() == u"db" ? Disk : FileManagerToUse, Session,
        CreateSchemaInformation);
  }
};

class CachedUpdatesWriteFaults : public TScratchFolderTest {
 protected:
  CachedUpdatesWriteFaults() : TScratchFolderTest("zqbcache") {}
  void SetUp() override {
    TScratchFolderTest::SetUp();
    Engine = zqbsessiontest::OpenEngine(Path(""));
    Session = std::make_unique<TZQBLocalSessionManager>(Engine.get(), false, true);
    // Set before the session opens any database, because the factory decides which disk "db" is
    // on.
    Session->SetManagerFactory(&Factory);
    Session->Settings().SetAdministratorPassword(kAdminPassword);
    Session->Open(u"host:1", u"S", u"test session");
    Session->Login(u"Administrator", kAdminPassword);
    TZQBDatabaseContainer* database = Session->BeginCreateDatabase(u"db");
    database->SetPath(u"db");
    Session->EndCreateDatabase(database);
    Db = static_cast<TZQBLocalDatabaseManager*>(Session->OpenDatabase(u"db", ltShared));
    CreateTable(*Db, kPeople);
  }
  void TearDown() override {
    // The session was built on the engine and has to go first.
    Session.reset();
    Engine.reset();
    TScratchFolderTest::TearDown();
  }
  std::unique_ptr<TZQBEngineManager> Engine;
  // Declared before Session, so it is destroyed after the session that holds its address.
  TFaultFactory Factory;
  std::unique_ptr<TZQBLocalSessionManager> Session;
  TZQBLocalDatabaseManager* Db = nullptr;
};

// The fault is armed only around the apply, so neither the preparation nor the checks run into it.
TEST_F(CachedUpdatesWriteFaults, AFailedWriteOfTheApplyLeavesTheFilesAndTheChangeLog) {
  auto* source = dynamic_cast<TZQBLocalCursor*>(Db->OpenTable(u"", u"People", false, false));
  AddPeople(source, {{1, u"Ann"}, {2, u"Bob"}});
  TZQBCursor* cache = source->StartCachedUpdates();
  Rename(cache, 1, u"Anna");
  AddPeople(cache, {{3, u"Cy"}});
  const std::u16string rows = Db->GetDatabasePath() + u"/People.ZQBTbl";
  const std::vector<uint8_t> before = Factory.Disk.Bytes(rows);
  ASSERT_FALSE(before.empty());
  const int64_t recorded = RecordedBytes(*Session, source);

  Factory.Disk.FailAt(zqbtestsupport::fkWrite, 1);
  EXPECT_TRUE(RaisedError([&] { source->ApplyCachedUpdates({}); }).has_value());
  // Turns the fault off again before the table is read.
  Factory.Disk.FailAt(zqbtestsupport::fkWrite, 0);
  // Comparing the raw bytes is stricter than comparing rows: it would also show a leftover that no
  // cursor displays.
  EXPECT_EQ(Factory.Disk.Bytes(rows), before);
  EXPECT_EQ(ReadPeople(*Db), "1 Ann, 2 Bob");
  EXPECT_EQ(RecordedBytes(*Session, source), recorded);

  // With the disk working again the same changes go through.
  source->ApplyCachedUpdates({});
  EXPECT_EQ(ReadPeople(*Db), "1 Anna, 2 Bob, 3 Cy");
  TZQBCursor* closing = source;
  CloseCursor(*Db, closing);
}

// Each option stands for one bit of its own, so the three together give 1 + 2 + 4 = 7.
TEST(ApplyUpdatesOptions, KeepTheBitsOfTheLoadOptions) {
  EXPECT_EQ(TZQBApplyUpdatesOptions{}.LoadOptions(), 0);
  EXPECT_EQ((TZQBApplyUpdatesOptions{aoMergeDuplicateInserts}.LoadOptions()),
            1 << loMergeDuplicateInserts);
  EXPECT_EQ((TZQBApplyUpdatesOptions{aoIgnoreMissingUpdates}.LoadOptions()),
            1 << loIgnoreMissingUpdates);
  EXPECT_EQ((TZQBApplyUpdatesOptions{aoInsertMissingUpdates}.LoadOptions()),
            1 << loInsertMissingUpdates);
  TZQBApplyUpdatesOptions all{aoMergeDuplicateInserts, aoIgnoreMissingUpdates,
                              aoInsertMissingUpdates};
  // Puts a foreign bit straight into the field. LoadOptions still returns 7, so a caller cannot
  // pass the trigger bit on this way.
  all.Bits |= 1 << loDisableTriggers;
  EXPECT_EQ(all.LoadOptions(), 7);
  EXPECT_TRUE(all.Contains(aoIgnoreMissingUpdates));
}

}  // namespace
