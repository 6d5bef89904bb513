// Database entries: record form and its version gates, CREATE and DROP
// DATABASE texts, privileges, the lock space in the database lock file, locks
// carried into the catalogue, and renames and drops of users and roles
// reaching the catalogues as one step.
#include "engine/catalog/zqbdatabases.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/services/zqblockmgr.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"
#include "tests/engine/catalog/zqbconfigtables.h"

namespace zqbdatabases_test {

using namespace zqbcatalogtest;

namespace {

// Holds a configuration built in memory, the catalogues attached to its databases and a log of
// catalogue events. Users and databases pass to the lists inside Config once added, so the
// pointers the helpers return are borrowed. Catalogues stay with the fixture, and the database
// entries merely point at them.
struct TFixture {
  TFixture() {
    Config.SetCharacterSet(1);
    // The end of RecordFormAndItsVersionGates saves an entry of this configuration and expects the
    // current layout, so the version set here has to be the current one.
    Config.SetVersion(ZQBCurrentConfigVersion);
    Config.SetName(u"ZQBConfig");
  }
  TZQBUser* NewUser(const std::u16string& Name) {
    auto* user = static_cast<TZQBUser*>(Config.Users()->GetNewObject());
    user->SetName(Name);
    user->SetLockSlot(Config.GetNewUserLockSlot());
    Config.Users()->Add(user);
    return user;
  }
  // Makes the entry through the list so that it starts with the list's defaults and with Owner as
  // its owner, then names it before adding it.
  TZQBDatabaseContainer* NewDatabase(const std::u16string& Name, TZQBUser* Owner) {
    auto* entry = static_cast<TZQBDatabaseContainer*>(Config.Databases()->GetNewObject(Owner));
    try {
      entry->SetName(Name);
      Config.Databases()->Add(entry);
    } catch (...) {
      // The list takes the entry when Add succeeds. If SetName or Add throws before that, nothing
      // else would free it.
      delete entry;
      throw;
    }
    return entry;
  }
  // A catalogue for Entry whose Default schema holds the table Name owned by
  // Owner, with Select granted to Grantee.
  TZQBCatalog* AttachCatalog(TZQBDatabaseContainer* Entry, const std::u16string& Name,
                             TZQBUser* Owner, TZQBUser* Grantee) {
    // Held by a unique_ptr until it is stored in Catalogs, so that a throw while the table is
    // being built frees the catalogue.
    auto catalog = std::make_unique<TZQBCatalog>(&Config);
    catalog->SetVersion(ZQBCurrentConfigVersion);
    TZQBSchema* schema = catalog->DefaultSchema();
    auto* table = static_cast<TZQBBaseTable*>(schema->Tables()->GetNewObject(Owner));
    table->SetName(Name);
    table->CreateSystemColumns();
    schema->Tables()->Add(table);
    // The grant gives the catalogue a second kind of reference to a user besides the owner. A
    // rename has to reach both.
    table->GrantPrivilege(Config.SystemUser(), Grantee, ZQBPrivilegeSelect);
    // The entry receives a plain pointer and the fixture keeps ownership, which is why the
    // destructor has to detach it again.
    Entry->SetCatalog(catalog.get());
    Catalogs.push_back(std::move(catalog));
    // The local pointer is empty after the move, so the result is read back from the vector.
    return Catalogs.back().get();
  }
  // Valid once AttachCatalog has run: it counts on the table added there standing at index 0 of
  // the Default schema.
  static TZQBBaseTable* FirstTable(TZQBCatalog* Catalog) {
    return static_cast<TZQBBaseTable*>(Catalog->DefaultSchema()->Tables()->Object(0));
  }
  // The catalogue events as "begin-read Db", "cancel-update Db", ...
  void RecordEvents() {
    // Two lambdas in a row: the outer one fixes the event's name, the inner one is the handler
    // that receives the entry. What is captured as a pointer, which is fine because the callers
    // pass string literals. The handler also captures the fixture's address, so the fixture has to
    // stay in place while the handlers are set.
    auto record = [this](const char* What) {
      return [this, What](TZQBDatabaseContainer* Entry) {
        Events.push_back(std::string(What) + " " + U8(Entry->Name()));
      };
    };
    Config.OnBeginReadCatalog = record("begin-read");
    Config.OnEndReadCatalog = record("end-read");
    // An update can finish in two ways, by cancel or by end, and the tests tell an abandoned
    // change from a kept one by which of the two was logged.
    Config.OnBeginUpdateCatalog = record("begin-update");
    Config.OnCancelUpdateCatalog = record("cancel-update");
    Config.OnEndUpdateCatalog = record("end-update");
  }
  // Detaches the catalogues before they go, as the database manager does.
  ~TFixture() {
    // The destructor body runs before the members are destroyed. Catalogs goes before Config, so
    // without this loop the entries would hold pointers to dead catalogues while Config tears them
    // down.
    for (int32_t i = 0; i < Config.Databases()->Count(); ++i)
      Config.Databases()->GetDatabase(i)->SetCatalog(nullptr);
  }
  // Declared first and therefore destroyed last, because the catalogues below were constructed
  // with its address.
  TZQBConfig Config;
  // The unique_ptr elements keep each catalogue at its address when the vector grows, which the
  // entries' plain pointers depend on.
  std::vector<std::unique_ptr<TZQBCatalog>> Catalogs;
  // Events in the order they were raised. Tests clear it between steps to compare one operation at
  // a time.
  std::vector<std::string> Events;
};

}  // namespace

TEST(DatabaseTest, NewAndPlainEntries) {
  TFixture f;
  TZQBUser* ann = f.NewUser(u"Ann");
  TZQBDatabaseContainer* entry = f.NewDatabase(u"Sales", ann);
  EXPECT_EQ(entry->OwnerName(), u"Ann");
  EXPECT_EQ(entry->MaxSessionCount(), 4096);
  EXPECT_EQ(entry->DefaultCollation(), 0);
  EXPECT_EQ(entry->GetTypeName(), u"database");
  // An entry reports no parent, so the error text further down stops after the database name,
  // where a job's error goes on with "in the configuration ZQBConfig".
  EXPECT_EQ(entry->GetParentName(), u"");
  EXPECT_EQ(entry->GetParentTypeName(), u"");
  // CreateObject leaves out the defaults that GetNewObject sets: the session count is 0 here and
  // 4096 above. The object is not in the list, so the test owns it.
  std::unique_ptr<TZQBConfigObject> plain(f.Config.Databases()->CreateObject());
  EXPECT_EQ(static_cast<TZQBDatabaseContainer*>(plain.get())->MaxSessionCount(), 0);
  EXPECT_EQ(f.Config.Databases()->GetMaxCount(), 4096);
  // The error of a missing catalogue names the entry and no parent.
  std::u16string message;
  // No catalogue has been attached yet, which is the state this error describes.
  EXPECT_EQ(ErrorCodeOf([&] { entry->CatalogNotReadError(); }, &message), 100);
  EXPECT_EQ(message,
            u"There is an error in the metadata for the database Sales (The catalog was not "
            u"read properly)");
  // Assign copies the settings, not the catalogue.
  TZQBCatalog catalog(&f.Config);
  // The values differ from the defaults, 12 against 4096 sessions and collation 5 against 0, so a
  // setting that Assign skipped would show in the copy.
  entry->SetPath(u"/data/sales");
  entry->SetEncryptedCatalog(true);
  entry->SetMaxSessionCount(12);
  entry->SetDefaultCollation(5);
  entry->SetCatalog(&catalog);
  TZQBDatabaseContainer copy(&f.Config, ann);
  copy.Assign(entry, true);
  EXPECT_EQ(copy.Path(), u"/data/sales");
  EXPECT_TRUE(copy.EncryptedCatalog());
  EXPECT_EQ(copy.MaxSessionCount(), 12);
  EXPECT_EQ(copy.DefaultCollation(), 5);
  EXPECT_EQ(copy.Catalog(), nullptr);
  EXPECT_GT(entry->GetMemoryCount(), copy.GetMemoryCount());
  // The catalogue is a local that dies before the fixture does. Left attached, the entry would
  // point at a destroyed object when the fixture is torn down.
  entry->SetCatalog(nullptr);
}

TEST(DatabaseTest, RecordFormAndItsVersionGates) {
  // The versions stand on both sides of each gate: EncryptedCatalog is in the record at 10700 but
  // not at 10600, DefaultCollation at 20400 but not at 20300. The 20500 case shows that later
  // versions keep both.
  struct TCase {
    int64_t Version;
    bool HasEncrypted;
    bool HasCollation;
  } cases[] = {{10600, false, false}, {10700, true, false}, {20300, true, false},
               {20400, true, true}, {20500, true, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Version);
    TZQBConfig config;
    config.SetCharacterSet(1);
    config.SetVersion(c.Version);
    TRecord record;
    // The record is written by hand, in the order in which Load reads it, so the test does not
    // depend on the saving code being right.
    record.I32(40).Str(u"Sales").Str(u"Sales data").Bool(false).Bool(false);
    if (c.Version >= ZQBAttributesVersion) record.Str(u"k=v");
    // From this version on the owner is stored by name, before it by the user's ID. Both branches
    // name the System user.
    if (c.Version >= ZQBOwnerNameVersion)
      record.Str(u"System");
    else
      record.I32(config.SystemUser()->ID());
    record.I32(0);  // privileges
    record.Str(u"/data/sales").Bool(false);
    // The gated fields stand between or after fixed ones, so a wrong gate shifts what follows:
    // without this Bool the session count would be read from the wrong bytes.
    if (c.HasEncrypted) record.Bool(true);
    record.I32(64);
    if (c.HasCollation) record.I32(7);
    TZQBDatabaseContainer entry(&config);
    TZQBMemoryStream stream(1);
    FillStream(stream, record.Bytes());
    entry.Load(stream);
    // Catches a field too many or too few even when the values happen to come out right.
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(entry.Name(), u"Sales");
    EXPECT_EQ(entry.Path(), u"/data/sales");
    EXPECT_FALSE(entry.InMemory());
    // A field that the record's version does not have must come out as its default, false here and
    // 0 for the collation.
    EXPECT_EQ(entry.EncryptedCatalog(), c.HasEncrypted);
    EXPECT_EQ(entry.MaxSessionCount(), 64);
    EXPECT_EQ(entry.DefaultCollation(), c.HasCollation ? 7 : 0);
  }
  // The current form, and its checksum form (no Attributes) ends the same.
  TFixture f;
  TZQBDatabaseContainer* entry = f.NewDatabase(u"Db", f.Config.SystemUser());
  entry->SetPath(u"p");
  entry->SetInMemory(true);
  entry->SetDefaultCollation(3);
  // The fields that belong to the database itself, at the end of the record: path, in memory,
  // encrypted, sessions and collation. Comparing from the end works for both forms, because the
  // checksum form leaves out Attributes further to the front and so has a different length.
  TRecord tail;
  tail.Str(u"p").Bool(true).Bool(false).I32(4096).I32(3);
  for (bool crc : {false, true}) {
    const TBytes bytes = SavedBytes(*entry, crc);
    // Has to stop the test on failure, since the subtraction below would otherwise step before the
    // start of the bytes.
    ASSERT_GE(bytes.size(), tail.Bytes().size());
    EXPECT_TRUE(std::equal(tail.Bytes().begin(), tail.Bytes().end(),
                           bytes.end() - std::ptrdiff_t(tail.Bytes().size())))
        << crc;
  }
}

TEST(DatabaseTest, CreateAndDropText) {
  TFixture f;
  TZQBDatabaseContainer* entry = f.NewDatabase(u"Bob Data", f.Config.SystemUser());
  // Each case sets flags and texts and gives the whole statement. Together they show that quotes
  // inside a literal are doubled, that the line break and blanks ending a description are cut off,
  // and that an empty description or attribute text gives no clause at all.
  struct TCase {
    const char* Name;
    bool InMemory;
    bool Encrypted;
    bool Restricted;
    std::u16string Description;
    std::u16string Attributes;
    std::u16string Expected;
  } cases[] = {
      {"in memory ignores the path", true, false, false, u"", u"",
       u"CREATE DATABASE \"Bob Data\"\r\nIN MEMORY\r\nUNENCRYPTED CATALOG"},
      {"folder", false, true, false, u"Bob's data\r\n  ", u"a=1",
       u"CREATE DATABASE \"Bob Data\"\r\nPATH '/data/bob''s'\r\nENCRYPTED CATALOG\r\n"
       u"DESCRIPTION 'Bob''s data'\r\nATTRIBUTES 'a=1'"},
      {"restricted folder hides the path", false, false, true, u"", u"",
       u"CREATE DATABASE \"Bob Data\"\r\nPATH ''\r\nUNENCRYPTED CATALOG"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Set again in every case, so the in-memory case proves that a path which is present is
    // ignored, and the restricted case that it is replaced by an empty literal.
    entry->SetPath(u"/data/bob's");
    entry->SetInMemory(c.InMemory);
    entry->SetEncryptedCatalog(c.Encrypted);
    entry->SetDescription(c.Description);
    entry->SetAttributes(c.Attributes);
    EXPECT_EQ(U8(entry->GetCreateSQL(false, false, c.Restricted)), U8(c.Expected));
  }
  EXPECT_EQ(entry->GetDropSQL(false, false), u"DROP DATABASE \"Bob Data\"");
}

TEST(DatabaseTest, GrantingAllTwiceLeavesSevenPrivileges) {
  TFixture f;
  TZQBUser* ann = f.NewUser(u"Ann");
  TZQBUser* bob = f.NewUser(u"Bob");
  TZQBDatabaseContainer* entry = f.NewDatabase(u"Db", f.Config.SystemUser());
  // Taken first because the comparison must not count privileges the entry already holds when it
  // is created.
  const int32_t before = entry->Privileges()->Count();
  entry->GrantAllPrivileges(f.Config.SystemUser(), ann);
  entry->GrantAllPrivileges(f.Config.SystemUser(), ann);
  EXPECT_EQ(entry->Privileges()->Count() - before, 7);
  // The seven numbers expected by the count above. Looking up each one shows that the second grant
  // neither removed nor replaced a privilege with another.
  for (int32_t number : {0, 4, 5, 6, 7, 8, 9}) EXPECT_NE(entry->FindPrivilege(ann, number), nullptr);
  // Done after the count, since Bob's privileges are added to the same list and would change it.
  entry->GrantRestrictedPrivileges(f.Config.SystemUser(), bob);
  EXPECT_NE(entry->FindPrivilege(bob, ZQBPrivilegeSelect), nullptr);
  EXPECT_EQ(entry->FindPrivilege(bob, ZQBPrivilegeCreate), nullptr);
}

TEST(DatabaseTest, LockSpaceInTheDatabaseLockFile) {
  TFixture f;
  TZQBDatabaseContainer* entry = f.NewDatabase(u"Db", f.Config.SystemUser());
  // Shared and exclusive name the same bytes, and so do read and write, because two locks can only
  // conflict over a common range. The transaction range holds one byte per table and ends where
  // the read/write range starts: 16789505 + 4096 = 16793601. With ltNone there is nothing to lock:
  // range 0 and index -1.
  struct TCase {
    TZQBLockType Type;
    int32_t Offset, Range, Index;
  } cases[] = {{ltNone, 0, 0, -1},
               {ltShared, 4096, 4096, 0},
               {ltExclusive, 4096, 4096, 0},
               {ltRead, 16793601, 16777216, 16388},
               {ltWrite, 16793601, 16777216, 16388},
               {ltTransaction, 16789505, 4096, 16387}};
  for (const TCase& c : cases) {
    EXPECT_EQ(entry->GetLockSpaceOffset(c.Type), c.Offset) << c.Type;
    EXPECT_EQ(entry->GetLockSpaceRange(c.Type), c.Range) << c.Type;
    EXPECT_EQ(entry->GetLockIndex(c.Type), c.Index) << c.Type;
  }
  // The byte ranges cover every table's transaction byte and read/write
  // region; the in-process indexes are no table's or routine's and lie in
  // the database lock file's index count.
  EXPECT_EQ(ZQBLockMap::TableTransactionOffset(1), entry->GetLockSpaceOffset(ltTransaction));
  // Slot 4096 is the highest table slot: its byte is 16789505 + 4095 = 16793600, the last one
  // before the read/write range.
  EXPECT_EQ(ZQBLockMap::TableTransactionOffset(4096),
            entry->GetLockSpaceOffset(ltTransaction) + 4096 - 1);
  EXPECT_EQ(ZQBLockMap::TableReadWriteOffset(1), entry->GetLockSpaceOffset(ltRead));
  // One region of 4096 bytes per table slot makes 4096 * 4096 = 16777216, the range in the table
  // above.
  EXPECT_EQ(ZQBLockMap::TableReadWriteOffset(4096) + 4096,
            entry->GetLockSpaceOffset(ltRead) + entry->GetLockSpaceRange(ltRead));
  // The two lowest slots and the highest one, where an index formula would first run into the
  // database's own indexes.
  for (int32_t slot : {1, 2, 4096}) {
    for (int32_t index : {ZQBLockMap::TableIndex(slot), ZQBLockMap::TableTransactionIndex(slot),
                          ZQBLockMap::TableReadWriteIndex(slot), ZQBLockMap::RoutineIndex(slot)}) {
      EXPECT_NE(entry->GetLockIndex(ltTransaction), index) << slot;
      EXPECT_NE(entry->GetLockIndex(ltWrite), index) << slot;
    }
  }
  // Indexes count from 0, so they have to be below the count and not equal to it.
  EXPECT_LT(entry->GetLockIndex(ltWrite), ZQBLockMap::DatabaseReadWriteLockCount);
  EXPECT_LT(entry->GetLockIndex(ltTransaction), ZQBLockMap::DatabaseReadWriteLockCount);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { entry->LockError(ltExclusive); }, &message), 300);
  EXPECT_EQ(message, u"Cannot lock the database Db for exclusive access");
}

TEST(DatabaseTest, LocksAndTransactionsReachTheDefaultSchema) {
  TFixture f;
  TZQBDatabaseContainer* entry = f.NewDatabase(u"Db", f.Config.SystemUser());
  // Without a catalogue only the entry carries them.
  entry->Lock(ltShared);
  entry->StartTransaction();
  entry->EndTransaction();
  entry->Unlock(ltShared);
  // Attached after the entry has been unlocked and has left its transaction, so that entry and
  // schema start from the same state.
  TZQBCatalog* catalog = f.AttachCatalog(entry, u"T", f.Config.SystemUser(), f.Config.SystemUser());
  TZQBSchema* schema = catalog->DefaultSchema();
  entry->Lock(ltShared);
  EXPECT_TRUE(entry->LockState().Contains(lsSharedLocked));
  EXPECT_TRUE(schema->LockState().Contains(lsSharedLocked));
  entry->Unlock(ltShared);
  EXPECT_FALSE(entry->LockState().Contains(lsSharedLocked));
  EXPECT_FALSE(schema->LockState().Contains(lsSharedLocked));
  // Checked as numbers on both objects: a step down that missed the schema would leave 1 there and
  // look like an open transaction.
  entry->IncTransactionLockCount();
  EXPECT_EQ(entry->TransactionLockCount(), 1);
  EXPECT_EQ(schema->TransactionLockCount(), 1);
  entry->DecTransactionLockCount();
  EXPECT_EQ(schema->TransactionLockCount(), 0);
  entry->StartTransaction();
  EXPECT_TRUE(entry->ObjectState().Contains(osInTransaction));
  EXPECT_TRUE(schema->ObjectState().Contains(osInTransaction));
  entry->EndTransaction();
  EXPECT_FALSE(entry->ObjectState().Contains(osInTransaction));
  EXPECT_FALSE(schema->ObjectState().Contains(osInTransaction));
}

TEST(DatabaseTest, UserRenameAndDropReachTheCatalogues) {
  TFixture f;
  TZQBUser* ann = f.NewUser(u"Ann");
  TZQBUser* bob = f.NewUser(u"Bob");
  TZQBDatabaseContainer* sales = f.NewDatabase(u"Sales", ann);
  // Bob now appears in two places, in the configuration through this grant and in the catalogue
  // through the grant on the table.
  sales->GrantPrivilege(f.Config.SystemUser(), bob, ZQBPrivilegeSelect);
  TZQBCatalog* catalog = f.AttachCatalog(sales, u"Orders", ann, bob);
  TZQBBaseTable* orders = TFixture::FirstTable(catalog);
  f.RecordEvents();

  // A dependency search looks into the catalogue between read brackets.
  ann->UpdateDependencies();
  EXPECT_TRUE(ann->DependencyExists(orders, false));
  EXPECT_TRUE(ann->DependencyExists(sales, false));
  // Configuration and __Cursor__Cache are entries that the configuration has without the test
  // adding them. They come before Sales in the list, hence the order of the events.
  EXPECT_EQ(f.Events, (std::vector<std::string>{"begin-read Configuration", "end-read Configuration",
                                               "begin-read __Cursor__Cache",
                                               "end-read __Cursor__Cache", "begin-read Sales",
                                               "end-read Sales"}));
  f.Events.clear();

  // The dependants take the new name while the user still has the old one. SetName then changes
  // the user itself.
  bob->AlterDependencies(u"Robert");
  bob->SetName(u"Robert");
  EXPECT_NE(orders->FindPrivilege(bob, ZQBPrivilegeSelect), nullptr);
  // FindPrivilege above searches by user, so the name shown by the privilege in the catalogue is
  // checked separately here.
  bool renamedInCatalog = false;
  for (int32_t i = 0; i < orders->Privileges()->Count(); ++i)
    renamedInCatalog = renamedInCatalog ||
                       orders->Privileges()->GetPrivilege(i)->GrantedToName() == u"Robert";
  EXPECT_TRUE(renamedInCatalog);
  EXPECT_NE(sales->FindPrivilege(bob, ZQBPrivilegeSelect), nullptr);
  // All updates are opened before the first is ended. That leaves room to cancel every one of them
  // if a later catalogue cannot be opened.
  EXPECT_EQ(f.Events,
            (std::vector<std::string>{"begin-update Configuration", "begin-update __Cursor__Cache",
                                      "begin-update Sales", "end-update Configuration",
                                      "end-update __Cursor__Cache", "end-update Sales"}));

  ann->AlterDependencies(u"Anna");
  ann->SetName(u"Anna");
  EXPECT_EQ(orders->OwnerName(), u"Anna");
  EXPECT_EQ(sales->OwnerName(), u"Anna");
  // Dropping gives what the user owned to the System user, in the catalogue as well as in the
  // configuration, so nothing is left without an owner.
  ann->DropDependencies();
  EXPECT_EQ(orders->OwnerName(), u"System");
  EXPECT_EQ(sales->OwnerName(), u"System");
}

TEST(DatabaseTest, ACatalogueThatCannotChangeCancelsTheRenameEverywhere) {
  // A user's rename or drop must reach every catalogue or none: a database
  // whose catalogue cannot be read stops it with 100, every opened update is
  // cancelled, and neither the other catalogues nor the configuration keep
  // a half-made change.
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "drop" : "rename");
    TFixture f;
    TZQBUser* ann = f.NewUser(u"Ann");
    // Added before Archive, so its update is already open when Archive fails and has to be undone.
    TZQBDatabaseContainer* sales = f.NewDatabase(u"Sales", ann);
    TZQBCatalog* catalog = f.AttachCatalog(sales, u"Orders", ann, ann);
    TZQBDatabaseContainer* archive = f.NewDatabase(u"Archive", ann);  // no catalogue
    f.RecordEvents();
    std::u16string message;
    const int32_t code = ErrorCodeOf(
        [&] {
          if (drop)
            ann->DropDependencies();
          else
            ann->AlterDependencies(u"Anna");
        },
        &message);
    EXPECT_EQ(code, 100);
    EXPECT_EQ(message,
              u"There is an error in the metadata for the database Archive (The catalog was not "
              u"read properly)");
    EXPECT_EQ(TFixture::FirstTable(catalog)->OwnerName(), u"Ann");
    EXPECT_EQ(sales->OwnerName(), u"Ann");
    EXPECT_EQ(archive->OwnerName(), u"Ann");
    // The updates are cancelled in the reverse of the order in which they were opened. Archive is
    // among them, since its begin event is raised before the missing catalogue is noticed.
    EXPECT_EQ(f.Events,
              (std::vector<std::string>{
                  "begin-update Configuration", "begin-update __Cursor__Cache",
                  "begin-update Sales", "begin-update Archive", "cancel-update Archive",
                  "cancel-update Sales", "cancel-update __Cursor__Cache",
                  "cancel-update Configuration"}));
    // An entry's own rename step cancels its update and raises as well.
    f.Events.clear();
    // Called on one entry directly, so no other database opens an update.
    EXPECT_EQ(ErrorCodeOf([&] { archive->ReferenceRenamed(ann, u"Anna"); }), 100);
    EXPECT_EQ(archive->OwnerName(), u"Ann");
    EXPECT_EQ(f.Events,
              (std::vector<std::string>{"begin-update Archive", "cancel-update Archive"}));
    // Once the catalogue is there the change goes through.
    f.AttachCatalog(archive, u"Old", ann, ann);
    // Run in both passes on the same objects: success here shows that the failed attempt left no
    // update open and no name changed.
    EXPECT_EQ(ErrorCodeOf([&] { ann->AlterDependencies(u"Anna"); }), 0);
    EXPECT_EQ(sales->OwnerName(), u"Anna");
    EXPECT_EQ(TFixture::FirstTable(catalog)->OwnerName(), u"Anna");
  }
}

TEST(DatabaseTest, DependencySearchWithoutCatalogueRaisesAfterItsBrackets) {
  TFixture f;
  TZQBUser* ann = f.NewUser(u"Ann");
  f.NewDatabase(u"Sales", ann);
  f.RecordEvents();
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { ann->CheckDependencies(u"dropped"); }, &message), 100);
  // Has to stop the test, because size() - 2 is unsigned and would wrap around to a huge index.
  ASSERT_GE(f.Events.size(), 2u);
  EXPECT_EQ(f.Events[f.Events.size() - 2], "begin-read Sales");
  // The read is closed before the exception leaves, so a handler that opened something at
  // begin-read can let go of it.
  EXPECT_EQ(f.Events.back(), "end-read Sales");
}

TEST(DatabaseTest, SystemTableLayouts) {
  // Built without a configuration: the table's name and layout do not depend on one.
  TZQBDatabaseContainers databases;
  EXPECT_EQ(databases.GetTableName(), u"Databases");
  EXPECT_EQ(zqbconfigtabletest::TableLayout(databases),
            "Name:1(40)i Description:3 Attributes:3 Path:1(255)i InMemory:4 "
            "EncryptedCatalog:4 DefaultCollation:1(40)i CatalogCharacterSet:1(30)i "
            "CatalogVersion:9,2 CreateSQL:3i DropSQL:3i | Name");
  TZQBDatabasePrivileges privileges;
  EXPECT_EQ(privileges.GetTableName(), u"DatabasePrivileges");
  EXPECT_EQ(zqbconfigtabletest::TableLayout(privileges),
            "Name:1(40)i Privilege:1(15)i GrantedTo:1(40)i GrantedBy:1(40)i | Name GrantedTo");
}

}  // namespace zqbdatabases_test
