// Local database manager: opening tables and routines, preparing statements,
// procedures and scripts. Prepared managers come back from the caches only
// for the same text and start position (a key collision is a miss), are
// freed once whichever way they leave, and operation texts of failures never
// show a PASSWORD operand. Tables are real tables of a database in a scratch
// folder; the statement layer and the cursors are doubles.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/local/database/zqbcachedmgrs.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/values/zqbdatatype.h"
#include "tests/engine/catalog/zqbschemaworld.h"
#include "tests/engine/local/database/zqblocaldbworld.h"

namespace zqblocaldbopen_test {

namespace {

using zqblocaldbtest::TDatabaseSession;
using zqblocaldbtest::TDatabaseWorld;
using zqblocktest::U8;

// Outcome of an action that may raise an engine error. Code stays 0 and Message stays empty when
// nothing was raised, so a test can check for "no error" by comparing Code with 0.
struct TRaised {
  int32_t Code = 0;
  std::string Message;
};

// Catches EZQBException only; an exception of another type passes through and fails the test by
// itself. The message is converted with U8 so that tests can compare it with plain std::string
// literals.
TRaised Raised(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EZQBException& e) {
    return {e.ErrorCode(), U8(e.ErrorMsg())};
  }
  return {};
}

// Managers alive, by kind: every double counts itself in and out.
int32_t GLiveManagers = 0;

// The owner holds null and has a deleter that does nothing, so letting it go releases nothing. The
// doubles take no parameters.
TZQBParamValuesOwner NoParams() {
  return TZQBParamValuesOwner(nullptr, [](TZQBParamValues*) {});
}

// Stands for a prepared statement and runs nothing. It keeps the text and start position it was
// made with, so a test can tell which prepare built the manager that the cache handed out.
class TStatementDouble : public TZQBStatementManager {
 public:
  TStatementDouble(std::u16string AText, int32_t ALine, int32_t AColumn)
      : Text(std::move(AText)), Line(ALine), Column(AColumn) {
    // Raised here and lowered in the destructor, so the count shows whether a free destroyed the
    // manager or left it in the cache. The fixture expects 0 once the session is gone.
    ++GLiveManagers;
  }
  ~TStatementDouble() override { --GLiveManagers; }
  std::u16string Text;
  int32_t Line;
  int32_t Column;
  TZQBParamValuesOwner CreateParamValues() override { return NoParams(); }
  uint32_t GetElapsedTime() override { return 0; }
  TZQBCursor* Execute() override { return nullptr; }
  bool GetLiveResult() override { return false; }
  std::u16string GetExecutionPlan() override { return {}; }
  int32_t GetAffectedRowCount() override { return 0; }
  bool GetStmtResult() override { return true; }
};

class TProcedureDouble : public TZQBProcedureManager {
 public:
  explicit TProcedureDouble(std::u16string AText) : Text(std::move(AText)) { ++GLiveManagers; }
  ~TProcedureDouble() override { --GLiveManagers; }
  std::u16string Text;
  TZQBParamValuesOwner CreateParamValues() override { return NoParams(); }
  uint32_t GetElapsedTime() override { return 0; }
  TZQBCursor* Execute() override { return nullptr; }
};

// Keeps no text, unlike the other two doubles: the script tests only compare pointers and count
// live managers.
class TScriptDouble : public TZQBScriptManager {
 public:
  TScriptDouble() { ++GLiveManagers; }
  ~TScriptDouble() override { --GLiveManagers; }
  TZQBParamValuesOwner CreateParamValues() override { return NoParams(); }
  uint32_t GetElapsedTime() override { return 0; }
  TZQBCursor* Execute() override { return nullptr; }
  bool SetBreakpoint(int32_t) override { return false; }
  bool BreakpointSet(int32_t) override { return false; }
  bool RemoveBreakpoint(int32_t) override { return false; }
  void Debug() override {}
  TZQBCursor* GetDebugCursor() override { return nullptr; }
  void Pause() override {}
  void StepOver() override {}
  void StepInto() override {}
  void Resume() override {}
  void Stop() override {}
  void GetVariableNames(TZQBStringsList&) override {}
  TZQBVariableData GetVariableData(const std::u16string&) override { return {}; }
};

// A cursor that only remembers what it was made for.
class TCursorDouble : public TZQBCursor {
 public:
  // ActiveIndexMade records the index the database manager asked for. Tests expect 0 or more from
  // OpenTable and -1 from OpenQueryTable.
  TCursorDouble(TZQBVirtualTableManager* AManager, bool AReadOnly, int32_t AActiveIndex)
      : TZQBCursor(u"C", 1, AReadOnly, false), Manager(AManager), ActiveIndexMade(AActiveIndex) {}
  ~TCursorDouble() override {
    // The cursor gives its table back as the statement layer's does.
    Manager->Close(false, true, true);
  }
  // Not owned, but the destructor calls Close on it, so the table manager has to be alive when the
  // cursor is deleted.
  TZQBVirtualTableManager* Manager;
  int32_t ActiveIndexMade;

  bool GetRangeInEffect() override { return false; }
  TZQBKeyValues* GetRangeStartValues() override { return nullptr; }
  TZQBKeyValues* GetRangeEndValues() override { return nullptr; }
  bool GetFiltersInEffect() override { return false; }
  double GetFilterExecutionTime() override { return 0; }
  int32_t GetRowNumber() override { return 0; }
  void SetRowNumber(int32_t) override {}
  int32_t GetRowCount() override { return 0; }
  int32_t GetTotalRowCount() override { return 0; }
  void ReadCurrentRow(TZQBCursorRow*) override {}
  void NextRow() override {}
  void PriorRow() override {}
  std::u16string GetCollationName(int32_t) override { return {}; }
  void First() override {}
  void Next() override {}
  void Prior() override {}
  void Last() override {}
  bool Refresh() override { return false; }
  void GetCurrentRow(TZQBCursorRow*, bool) override {}
  bool Insert(TZQBCursorRow*) override { return false; }
  bool Update(TZQBCursorRow*) override { return false; }
  bool Delete(TZQBCursorRow*) override { return false; }
  void Cancel(TZQBCursorRow*) override {}
  void Flush() override {}
  bool SetToBookmark(TZQBKeyValues*) override { return false; }
  void SetToSequenceNumber(int32_t) override {}
  void SetToRowValues(TZQBRowValues*) override {}
  bool Find(TZQBKeyValues*, bool, bool) override { return false; }
  void SetRange(TZQBKeyValues*, TZQBKeyValues*) override {}
  void CancelRange() override {}
  void SetSequenceRange(int32_t, int32_t) override {}
  void CancelSequenceRange() override {}
  void DropFilter(int32_t) override {}
  void ActivateFilter(int32_t) override {}
  void DeactivateFilter(int32_t) override {}
  void LoadFromStream(TZQBStream*, int32_t) override {}
  void SaveToStream(TZQBStream*, bool) override {}
  void Copy(TZQBCursor*) override {}
  void Empty(bool) override {}
  TZQBCursor* StartCachedUpdates() override { return nullptr; }
  void ApplyCachedUpdates(const TZQBApplyUpdatesOptions&) override {}
  void CancelCachedUpdates() override {}
  void ReadBlobStream(int32_t, int32_t, TZQBMemoryStream*, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, TZQBMemoryStream*, int32_t, int32_t&) override {}
  void EvaluateExpr(TZQBExprToken*, TZQBRowValues*, TZQBValue*) override {}
  bool Locate(TZQBMappedCursorColumns*, TZQBValues*, int32_t, bool) override { return false; }
  int32_t CreateFilter(const std::u16string&, bool, bool, bool) override { return 0; }
  void Import(const std::u16string&, const std::u16string&, const TZQBStringsArray&, int32_t,
              int32_t, char16_t, char16_t, const std::u16string&, const std::u16string&,
              const std::u16string&, const std::u16string&, char16_t, const std::u16string&,
              const std::u16string&, bool, int32_t) override {}
  void Export(const std::u16string&, const std::u16string&, const TZQBStringsArray&, int32_t,
              int32_t, char16_t, char16_t, const std::u16string&, const std::u16string&,
              const std::u16string&, const std::u16string&, char16_t, const std::u16string&,
              const std::u16string&, bool, int32_t) override {}
};

// Builds a table with one integer column, ID, directly in the open database's catalogue. Callers
// wrap the call in BeginUpdate and EndUpdate of the catalogue manager.
TZQBBaseTable* AddTable(TZQBLocalDatabaseManager& Db, const std::u16string& Name,
                        int32_t LockSlot) {
  TZQBSchema* schema = Db.Catalog()->DefaultSchema();
  // Owned by System, with the owner's privileges.
  auto* table = static_cast<TZQBBaseTable*>(schema->Tables()->GetNewObject(Db.SystemUser()));
  table->SetName(Name);
  table->GrantDefaultPrivileges();
  table->CreateSystemColumns();
  schema->Tables()->Add(table);
  zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"ID", ZQB_DT_INTEGER);
  // The OpenTable test expects an active index of 0 or more on a table made here, which it puts
  // down to the primary key, so this step has to stay after the ID column is added.
  table->CheckForPrimaryKeyConstraint();
  table->SetLockSlot(LockSlot);
  return table;
}

// The secret marks the parser would give: the literal after PASSWORD.
std::vector<TZQBTextRange> PasswordOperands(const std::u16string& Text) {
  // For "ALTER USER u PASSWORD 'hunter2'" the word PASSWORD is found at 13, so start is 22, the
  // opening quote, and end is 30, the closing one. The range returned is {23, 9}: a position
  // counted from 1, and a length that includes both quotes.
  std::vector<TZQBTextRange> ranges;
  const size_t at = Text.find(u"PASSWORD '");
  if (at == std::u16string::npos) return ranges;
  // "PASSWORD " is 9 characters long, so this is the position of the opening quote and not of the
  // first character after it.
  const size_t start = at + 9;
  const size_t end = Text.find(u'\'', start + 1);
  // A literal without a closing quote is marked up to the end of the text, so an unfinished
  // password is covered as well.
  ranges.push_back({int32_t(start + 1), int32_t((end == std::u16string::npos ? Text.size() : end + 1) - start)});
  return ranges;
}

// Each test starts with a closed database whose statement and procedure caches hold 4 managers
// each, and opens it itself. Tests that need other sizes call Make again before they open.
class LocalDatabaseOpen : public ::testing::Test {
 protected:
  LocalDatabaseOpen() {
    // The counter is shared by the whole program. Resetting it here keeps a count left wrong by
    // one test from failing the next.
    GLiveManagers = 0;
    Make(4, 4);
  }
  ~LocalDatabaseOpen() override {
    // The session goes first because destroying it has to free the managers still registered, such
    // as those the procedure and script test leaves behind. Checked before this, the count would
    // include them.
    Session.reset();
    EXPECT_EQ(GLiveManagers, 0) << "a prepared manager was lost or freed twice";
  }

  // A session whose database has caches of the given sizes.
  void Make(int32_t StatementCache, int32_t ProcedureCache) {
    // The old session is destroyed before the new one is made over the same World, so two sessions
    // never exist side by side here.
    Session.reset();
    Session = std::make_unique<TDatabaseSession>(World);
    auto& s = Session->Session;
    s.StatementCache = StatementCache;
    s.ProcedureCache = ProcedureCache;
    // The caches are read when the manager is made.
    Session->Manager = std::make_unique<TZQBLocalDatabaseManager>(&Session->Entry, &World.Files,
                                                                  &s, true);
    // The hooks may be set after the manager is made: they belong to the session, which the
    // manager was given by pointer, and are called only when something is prepared or opened.
    s.OnPrepareStatement = [this](const std::u16string& Text, int32_t Line, int32_t Column)
        -> std::unique_ptr<TZQBStatementManager> {
      // Counted before the text is looked at, so failed attempts count too. A cache hit does not
      // come here, which is how tests tell a reused manager from a new one.
      ++Prepared;
      // Throws before a double exists, so a failed prepare must leave GLiveManagers unchanged.
      if (Text.find(u"BAD") != std::u16string::npos)
        throw EZQBException(700, u"Syntax error near BAD");
      return std::make_unique<TStatementDouble>(Text, Line, Column);
    };
    s.OnPrepareProcedure = [this](const std::u16string& Text) -> std::unique_ptr<TZQBProcedureManager> {
      ++Prepared;
      if (Text.find(u"BAD") != std::u16string::npos) throw EZQBException(700, u"Syntax error");
      return std::make_unique<TProcedureDouble>(Text);
    };
    s.OnPrepareScript = [this](const std::u16string& Text) -> std::unique_ptr<TZQBScriptManager> {
      ++Prepared;
      if (Text.find(u"BAD") != std::u16string::npos) throw EZQBException(700, u"Syntax error");
      return std::make_unique<TScriptDouble>();
    };
    s.OnSecretRanges = PasswordOperands;
    s.OnCreateCursor = [this](TZQBVirtualTableManager* Manager, bool ReadOnly,
                              int32_t ActiveIndex) -> std::unique_ptr<TZQBCursor> {
      // Read at each call, so a test can switch it on after the database is open. No cursor exists
      // yet at this point, so no cursor destructor will give the table back; OpenTable has to do
      // that itself.
      if (FailCursor) throw EZQBException(1000, u"no cursor");
      return std::make_unique<TCursorDouble>(Manager, ReadOnly, ActiveIndex);
    };
  }

  TZQBLocalDatabaseManager& Db() { return *Session->Manager; }
  // Holds function codes (123 for opening a table, 250, 260 and 360 for the three kinds of
  // prepare), not the codes of the errors raised.
  std::vector<int32_t>& Logged() { return Session->Session.LoggedExceptions; }

  TDatabaseWorld World;
  std::unique_ptr<TDatabaseSession> Session;
  int32_t Prepared = 0;
  bool FailCursor = false;
};

// ---- Statement cache ----------------------------------------------------------------------

TEST_F(LocalDatabaseOpen, AFreedStatementIsReturnedForTheSameTextAndCountsOneMissAndOneHit) {
  Db().Open(ltShared);
  TZQBStatementManager* first = Db().PrepareStatement(u"SELECT * FROM A");
  // Kept for the later comparison, because FreeStatementManager takes the pointer by reference and
  // sets it to null.
  TZQBStatementManager* held = first;
  Db().FreeStatementManager(first);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(GLiveManagers, 1) << "a cached statement is not destroyed when freed";
  TZQBStatementManager* again = Db().PrepareStatement(u"SELECT * FROM A");
  // The same object comes back, and Prepared is still 1: the statement layer was not asked again.
  EXPECT_EQ(again, held);
  EXPECT_EQ(Prepared, 1);
  EXPECT_EQ(Db().CachedStatementMisses(), 1);
  EXPECT_EQ(Db().CachedStatementHits(), 1);

  // The same text again while the first is in use: a second cached manager.
  TZQBStatementManager* second = Db().PrepareStatement(u"SELECT * FROM A");
  EXPECT_NE(second, again);
  EXPECT_EQ(Db().CachedStatementMisses(), 2);
  // Two entries with the same text stand side by side, since a manager in use is not handed out a
  // second time.
  EXPECT_EQ(Db().CachedStatementManagers()->Count(), 2);
  Db().FreeStatementManager(again);
  Db().FreeStatementManager(second);
  EXPECT_EQ(GLiveManagers, 2);
  // Close forgets the entries and frees every registered manager once.
  Db().Close(false);
  // Both managers were already idle, yet they lived on in the cache until Close.
  EXPECT_EQ(GLiveManagers, 0);
  EXPECT_EQ(Db().CachedStatementManagers()->Count(), 0);
}

// A statement or procedure prepared while another user's rights were in
// force (a routine body runs as its owner) is never handed to this user.
TEST_F(LocalDatabaseOpen, ACachedManagerIsOnlyReturnedToTheUserItWasPreparedFor) {
  Db().Open(ltShared);
  auto& session = Session->Session;
  TZQBUser owner(&session.ConfigObject);
  owner.SetName(u"owner");
  TZQBStatementManager* first = Db().PrepareStatement(u"SELECT * FROM A");
  TZQBProcedureManager* procedure = Db().PrepareProcedure(u"P");
  Db().FreeStatementManager(first);
  Db().FreeProcedureManager(procedure);
  // Push remembers the first user, Set puts the owner in force for the two prepares, and Pop
  // brings the first user back.
  session.PushCurrentUser();
  session.SetCurrentUser(&owner);
  TZQBStatementManager* asOwner = Db().PrepareStatement(u"SELECT * FROM A");
  TZQBProcedureManager* procedureAsOwner = Db().PrepareProcedure(u"P");
  session.PopCurrentUser();
  // The first managers were idle and their texts were the same, so only the user can have made
  // these misses.
  EXPECT_EQ(Db().CachedStatementHits(), 0);
  EXPECT_EQ(Db().CachedProcedureHits(), 0);
  // Two statements and two procedures were prepared.
  EXPECT_EQ(Prepared, 4);
  // Given back after the first user is in force again: the current user need not be the one the
  // manager was prepared for.
  Db().FreeStatementManager(asOwner);
  Db().FreeProcedureManager(procedureAsOwner);
  // Back as the first user: the first managers again.
  TZQBStatementManager* again = Db().PrepareStatement(u"SELECT * FROM A");
  // With room for 4, the owner's entry did not push out the first user's, so this is the first hit
  // of the test.
  EXPECT_EQ(Db().CachedStatementHits(), 1);
  Db().FreeStatementManager(again);
  Db().Close(false);
}

TEST_F(LocalDatabaseOpen, WithoutACacheEveryPrepareIsNewAndFreeDestroysIt) {
  // A size of 0 means that no cache object is made at all, which is why CachedStatementManagers is
  // null below.
  Make(0, 0);
  Db().Open(ltShared);
  EXPECT_EQ(Db().CachedStatementManagers(), nullptr);
  TZQBStatementManager* a = Db().PrepareStatement(u"SELECT 1");
  TZQBStatementManager* b = Db().PrepareStatement(u"SELECT 1");
  EXPECT_NE(a, b);
  EXPECT_EQ(GLiveManagers, 2);
  Db().FreeStatementManager(a);
  EXPECT_EQ(GLiveManagers, 1);
  Db().FreeStatementManager(b);
  EXPECT_EQ(GLiveManagers, 0);
  // Misses are counted only where there is a cache to miss, so two prepares leave the count at 0.
  EXPECT_EQ(Db().CachedStatementMisses(), 0);
}

TEST_F(LocalDatabaseOpen, ASystemDatabaseNeverCaches) {
  // Set before the manager is made, since the constructor decides on the caches. The session still
  // asks for 4 entries of each kind, so the sizes do not explain the null caches below.
  Session->Entry.SetSystemObject(true);
  Session->Manager = std::make_unique<TZQBLocalDatabaseManager>(
      &Session->Entry, &World.Files, &Session->Session, false);
  EXPECT_EQ(Db().CachedStatementManagers(), nullptr);
  EXPECT_EQ(Db().CachedProcedureManagers(), nullptr);
}

// Two different texts whose StringCRC32 is the same.
std::pair<std::u16string, std::u16string> CollidingTexts() {
  // Random characters in every position (a CRC over equal lengths never
  // collides within its last 32 bits alone).
  std::unordered_map<uint32_t, std::u16string> seen;
  // A fixed non-zero start makes the same texts come out on each run. Zero would not do: the
  // shifts and exclusive ors below would give zero for ever.
  uint64_t state = 88172645463325252ull;
  // Among 32-bit keys two texts are expected to share one after roughly 80,000 tries, so the loop
  // ends quickly. The map keeps each text tried so far.
  for (;;) {
    std::u16string text = u"SELECT ";
    for (int c = 0; c < 4; ++c) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      // The characters run from 0x4E00 to 0x9DFF, below the surrogates at 0xD800, so each one is a
      // complete UTF-16 character.
      text += char16_t(0x4E00 + state % 0x5000);
    }
    auto [it, added] = seen.emplace(StringCRC32(text), text);
    // A key already present may come from the same text drawn twice. Only a different text under
    // that key is a collision.
    if (!added && it->second != text) return {it->second, text};
  }
}

TEST_F(LocalDatabaseOpen, ATextWithTheSameKeyOrAnotherStartIsAMiss) {
  const auto [one, other] = CollidingTexts();
  // Without equal keys the misses below would prove nothing about the comparison of texts.
  ASSERT_EQ(StringCRC32(one), StringCRC32(other));
  Db().Open(ltShared);
  TZQBStatementManager* a = Db().PrepareStatement(one);
  Db().FreeStatementManager(a);
  TZQBStatementManager* b = Db().PrepareStatement(other);
  // The first manager is idle and has the same key, so a lookup by key alone would have returned
  // it here.
  EXPECT_EQ(static_cast<TStatementDouble*>(b)->Text, other) << "the other text's statement ran";
  EXPECT_EQ(Db().CachedStatementHits(), 0);
  EXPECT_EQ(Db().CachedStatementMisses(), 2);
  Db().FreeStatementManager(b);

  // The same text prepared for another place of a script: a miss, and the
  // new manager reports positions for that place.
  TZQBStatementManager* c = Db().PrepareStatement(one, 7, 3);
  // The text is cached and idle, but for the default start. Handing that one out would make errors
  // point to the wrong place in the script.
  EXPECT_EQ(static_cast<TStatementDouble*>(c)->Line, 7);
  EXPECT_EQ(Db().CachedStatementMisses(), 3);
  Db().FreeStatementManager(c);
  // And the first is still found for its own place.
  TZQBStatementManager* d = Db().PrepareStatement(one);
  EXPECT_EQ(static_cast<TStatementDouble*>(d)->Text, one);
  EXPECT_EQ(static_cast<TStatementDouble*>(d)->Line, 0);
  // Three entries are cached by now: the text at two places, and the colliding text. That fits in
  // the 4 slots, so the first was not pushed out and gives the only hit.
  EXPECT_EQ(Db().CachedStatementHits(), 1);
  Db().FreeStatementManager(d);
}

TEST_F(LocalDatabaseOpen, AFullCacheFreesItsLeastRecentlyUsedIdleManager) {
  // One slot for each kind, so the second statement text already needs the place of the first.
  Make(1, 1);
  Db().Open(ltShared);
  TZQBStatementManager* a = Db().PrepareStatement(u"SELECT 1");
  Db().FreeStatementManager(a);
  TZQBStatementManager* b = Db().PrepareStatement(u"SELECT 2");
  EXPECT_EQ(GLiveManagers, 1) << "the idle first manager is freed";
  EXPECT_EQ(Db().CachedStatementManagers()->Count(), 1);
  // Its registry slot went with it: Close frees only what is left.
  Db().FreeStatementManager(b);
  Db().Close(true);
  EXPECT_EQ(GLiveManagers, 0);
}

TEST_F(LocalDatabaseOpen, AnExclusiveOpenTableEmptiesTheCachesAndManagersInUseStayWithTheirHolders) {
  Db().Open(ltShared);
  Db().CatalogManager()->BeginUpdate();
  AddTable(Db(), u"A", 1);
  Db().CatalogManager()->EndUpdate();
  TZQBStatementManager* idle = Db().PrepareStatement(u"SELECT 1");
  Db().FreeStatementManager(idle);
  TZQBStatementManager* inUse = Db().PrepareStatement(u"SELECT 2");
  TZQBProcedureManager* procedure = Db().PrepareProcedure(u"P()");
  // One idle statement, one statement in use and one procedure in use.
  EXPECT_EQ(GLiveManagers, 3);

  // The exclusive open empties both caches. An entry in use only loses its place there; the object
  // stays valid for its holder.
  TZQBCursor* cursor = Db().OpenTable(u"", u"A", false, true);
  EXPECT_EQ(Db().CachedStatementManagers()->Count(), 0);
  EXPECT_EQ(Db().CachedProcedureManagers()->Count(), 0);
  EXPECT_EQ(GLiveManagers, 2) << "the idle one is freed, the ones in use stay";
  // No longer cached: freeing them destroys them.
  Db().FreeStatementManager(inUse);
  Db().FreeProcedureManager(procedure);
  EXPECT_EQ(GLiveManagers, 0);
  EXPECT_EQ(Prepared, 3);
  // Taken out of the database's list without being freed, then deleted here. Left in the list, it
  // would be freed again on closing. The delete also gives the table back while its manager is
  // still alive.
  Db().Cursors().RemoveObject(cursor, false);
  delete cursor;
}

// ---- Procedures and scripts -----------------------------------------------------------------

TEST_F(LocalDatabaseOpen, ProceduresAreCachedAndScriptsNever) {
  Db().Open(ltShared);
  TZQBProcedureManager* p = Db().PrepareProcedure(u"CALL P()");
  TZQBProcedureManager* held = p;
  Db().FreeProcedureManager(p);
  // The returned manager is not freed here on purpose: it stays registered and is counted below.
  EXPECT_EQ(Db().PrepareProcedure(u"CALL P()"), held);
  EXPECT_EQ(Db().CachedProcedureHits(), 1);
  EXPECT_EQ(Db().CachedProcedureMisses(), 1);
  TZQBScriptManager* s1 = Db().PrepareScript(u"SCRIPT BEGIN END");
  TZQBScriptManager* s2 = Db().PrepareScript(u"SCRIPT BEGIN END");
  EXPECT_NE(s1, s2);
  Db().FreeScriptManager(s1);
  EXPECT_EQ(s1, nullptr);
  // The procedure and s2 are left; s1 was destroyed at once because scripts have no cache.
  EXPECT_EQ(GLiveManagers, 2);
  TZQBScriptManager* none = nullptr;
  // Freeing a null pointer is allowed and does nothing.
  Db().FreeScriptManager(none);
  TZQBStatementManager* noStatement = nullptr;
  Db().FreeStatementManager(noStatement);
  // s2 and the procedure stay registered: Close frees them.
}

// ---- Failures ----------------------------------------------------------------------------------

struct TFailureCase {
  const char* Name;
  std::function<void(TZQBLocalDatabaseManager&)> Action;
  // The code written to the session's log, which differs by kind of call, while the error raised
  // is 402 in each case.
  int32_t FunctionCode;
  const char* Operation;  // of a closed database
};

TEST_F(LocalDatabaseOpen, ClosedDatabaseFailuresCarryTheirOperationTextsWithoutSecrets) {
  const TFailureCase cases[] = {
      {"statement", [](TZQBLocalDatabaseManager& D) {
         // Text follows the password here, so the case also shows that the replacement ends at the
         // closing quote and leaves the other literal alone.
         D.PrepareStatement(u"CREATE USER u PASSWORD 'hunter2' DESCRIPTION 'x'");
       }, 250, "PREPARE STATEMENT CREATE USER u PASSWORD '<Password>' DESCRIPTION 'x'"},
      {"procedure", [](TZQBLocalDatabaseManager& D) { D.PrepareProcedure(u"CALL P('a')"); }, 260,
       "PREPARE PROCEDURE CALL P('a')"},
      {"script", [](TZQBLocalDatabaseManager& D) {
         D.PrepareScript(u"ALTER USER u PASSWORD 'hunter2'");
       }, 360, "PREPARE SCRIPT ALTER USER u PASSWORD '<Password>'"},
      {"table", [](TZQBLocalDatabaseManager& D) { D.OpenTable(u"", u"T", false, false); }, 123,
       "OPEN TABLE T"},
      {"query table", [](TZQBLocalDatabaseManager& D) { D.OpenQueryTable(u"", u"T", true); }, 123,
       "OPEN TABLE T"},
  };
  for (const TFailureCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // All cases share one session, so an earlier case's entry would otherwise spoil the comparison
    // below.
    Logged().clear();
    const TRaised raised = Raised([&] { c.Action(Db()); });
    EXPECT_EQ(raised.Code, 402);
    EXPECT_EQ(raised.Message, std::string("The database DB must be open in order to perform this "
                                          "operation (") + c.Operation + ")");
    EXPECT_EQ(raised.Message.find("hunter2"), std::string::npos);
    EXPECT_EQ(Logged(), std::vector<int32_t>{c.FunctionCode});
  }
  // The check for an open database comes before the statement layer is called.
  EXPECT_EQ(Prepared, 0);
}

TEST_F(LocalDatabaseOpen, APrepareThatFailsLeavesNothingBehindAndIsLogged) {
  Db().Open(ltShared);
  const std::function<void()> failures[] = {
      [&] { Db().PrepareStatement(u"SELECT BAD"); },
      [&] { Db().PrepareProcedure(u"CALL BAD()"); },
      [&] { Db().PrepareScript(u"BAD"); },
  };
  for (const auto& failure : failures) EXPECT_EQ(Raised(failure).Code, 700);
  // One entry for each failure, in the order they ran: the error is logged once and still reaches
  // the caller.
  EXPECT_EQ(Logged(), (std::vector<int32_t>{250, 260, 360}));
  EXPECT_EQ(GLiveManagers, 0);
  EXPECT_EQ(Db().CachedStatementManagers()->Count(), 0);
  // A miss is counted only when the prepare succeeds.
  EXPECT_EQ(Db().CachedStatementMisses(), 0);
  // A later good prepare of the same key is a plain miss.
  TZQBStatementManager* good = Db().PrepareStatement(u"SELECT 1");
  Db().FreeStatementManager(good);
}

// ---- Opening tables, views and routines ------------------------------------------------------

TEST_F(LocalDatabaseOpen, OpenTableGivesAnIndexedCursorAndOpenQueryTableAPlainOne) {
  Db().Open(ltShared);
  Db().CatalogManager()->BeginUpdate();
  TZQBBaseTable* table = AddTable(Db(), u"A", 1);
  Db().CatalogManager()->EndUpdate();
  auto* indexed = static_cast<TCursorDouble*>(Db().OpenTable(u"", u"A", false, false));
  ASSERT_NE(indexed, nullptr);
  EXPECT_GE(indexed->ActiveIndexMade, 0) << "positioned by the primary key";
  EXPECT_TRUE(table->LockState().Contains(lsSharedLocked));
  auto* plain = static_cast<TCursorDouble*>(Db().OpenQueryTable(u"Default", u"A", true));
  // "Default" names the same schema as the empty name used above, so both calls reach the same
  // table.
  EXPECT_EQ(plain->ActiveIndexMade, -1);
  EXPECT_TRUE(plain->ReadOnly());
  EXPECT_EQ(indexed->Manager, plain->Manager) << "one manager of the table";
  // Each open adds one use to the shared table manager, and each cursor's destructor takes one
  // away.
  EXPECT_EQ(indexed->Manager->UseCount(), 2);
  // Close frees the registered cursors, which give the table back.
  Db().Close(false);
  // The shared lock goes only when both cursors have given the table back.
  EXPECT_FALSE(table->LockState().Contains(lsSharedLocked));
}

TEST_F(LocalDatabaseOpen, AFailingCursorLeavesNoTableManagerOpen) {
  Db().Open(ltShared);
  Db().CatalogManager()->BeginUpdate();
  TZQBBaseTable* table = AddTable(Db(), u"A", 1);
  Db().CatalogManager()->EndUpdate();
  FailCursor = true;
  EXPECT_EQ(Raised([&] { Db().OpenTable(u"", u"A", false, false); }).Code, 1000);
  EXPECT_EQ(Logged(), std::vector<int32_t>{123});
  // The manager object stays in the list after the failure; what has to be undone is its use count
  // and the table's lock.
  auto* manager = static_cast<TZQBTableManager*>(Db().TableManagers()->Get(table, false));
  EXPECT_EQ(manager->UseCount(), 0);
  EXPECT_FALSE(table->LockState().Contains(lsSharedLocked));
}

TEST_F(LocalDatabaseOpen, UnknownTablesAndRoutinesAreTheCatalogsNotFoundErrors) {
  Db().Open(ltShared);
  const TRaised table = Raised([&] { Db().OpenTable(u"", u"Nope", false, false); });
  EXPECT_NE(table.Code, 0);
  EXPECT_NE(table.Message.find("Nope"), std::string::npos);
  EXPECT_EQ(Logged(), std::vector<int32_t>{123});
  const TRaised routine = Raised([&] { Db().OpenRoutine(u"", u"NoRoutine"); });
  EXPECT_NE(routine.Code, 0);
  EXPECT_NE(routine.Message.find("NoRoutine"), std::string::npos);
  // OpenRoutine logs nothing; its callers do.
  EXPECT_EQ(Logged(), std::vector<int32_t>{123});
  // The schema name is checked too: table A does not exist here either, but the error is for the
  // unknown schema.
  EXPECT_EQ(Raised([&] { Db().OpenTable(u"Elsewhere", u"A", false, false); }).Code, 401);
}

TEST_F(LocalDatabaseOpen, AnExclusiveTableOfAnotherSessionIs300) {
  Db().Open(ltShared);
  Db().CatalogManager()->BeginUpdate();
  AddTable(Db(), u"A", 1);
  Db().CatalogManager()->EndUpdate();
  TZQBCursor* mine = Db().OpenTable(u"", u"A", false, true);
  TDatabaseSession other(World);
  // The copied hook still refers to this fixture, so FailCursor would apply to the other session
  // as well.
  other.Session.OnCreateCursor = Session->Session.OnCreateCursor;
  other.Manager->Open(ltShared);
  EXPECT_EQ(Raised([&] { other.Manager->OpenTable(u"", u"A", false, false); }).Code, 300);
  // The failure is logged in the session that made the call, not in the one holding the table.
  EXPECT_EQ(other.Session.LoggedExceptions, std::vector<int32_t>{123});
  Db().Cursors().RemoveObject(mine, false);
  delete mine;
}

}  // namespace

}  // namespace zqblocaldbopen_test
