// Stores: defaults, record form, CREATE STORE text (full and restricted,
// passwords always masked), privileges, lock space, plain file names, the
// default-password warning and the built-in temporary files store.
#include "engine/catalog/zqbstores.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqbconv.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"
#include "tests/engine/catalog/zqbconfigtables.h"

using namespace zqbcatalogtest;

namespace {

// Makes a store the way the engine does for a new one, with defaults from GetNewObject, and puts
// it in the configuration's collection. Without an Owner it belongs to the System user. The
// returned pointer is only borrowed, as the collection keeps the store.
TZQBStore* AddStore(TZQBConfig& Config, const std::u16string& Name, int32_t Type,
                    TZQBUser* Owner = nullptr) {
  auto store = std::unique_ptr<TZQBStore>(
      static_cast<TZQBStore*>(Config.Stores()->GetNewObject(Owner ? Owner : Config.SystemUser())));
  store->SetName(Name);
  store->SetStoreType(Type);
  // The slot is asked for before Add, so the search sees just the stores already in the
  // collection. The first store added to a fresh configuration gets 1, the second 2.
  store->SetLockSlot(Config.GetNewStoreLockSlot());
  // The unique_ptr still owns the store while Add runs, so a refused store is freed when the
  // exception passes through. Releasing it before Add would leak it in that case.
  Config.Stores()->Add(store.get());
  return store.release();
}

// Joins the parts with CR LF between them and none at the end, as the CREATE text is laid out: {A,
// B} gives A, CR LF, B. The break is left out while the text is still empty, so an empty first
// part would add no line.
std::u16string Lines(std::initializer_list<std::u16string> Parts) {
  std::u16string text;
  for (const std::u16string& part : Parts) text += (text.empty() ? u"" : u"\r\n") + part;
  return text;
}

}  // namespace

// PORT 12010 comes from the defaults, since the test sets no port. Settings still at their
// default, such as compression 6 or timeout 180, get no line, which is why only six lines are
// expected.
TEST(StoreTest, NewRemoteStoreRendersSixLinesWithTheMaskedPassword) {
  TZQBConfig config;
  TZQBStore* store = AddStore(config, u"Remote", ZQBStoreTypeRemote);
  store->SetAddress(u"10.0.0.5");
  store->SetUserName(u"Ann");
  store->SetPassword(u"s3cret");
  store->SetRemoteStore(u"Backups");
  const std::u16string sql = store->GetCreateSQL(false, false, false);
  EXPECT_EQ(sql, Lines({u"CREATE STORE \"Remote\" AS", u"REMOTE ADDRESS '10.0.0.5'", u"PORT 12010",
                        u"USER \"Ann\"", u"PASSWORD '<Password>'", u"STORE \"Backups\""}));
  // Searches the whole text, so the password may not turn up in another line either.
  EXPECT_EQ(sql.find(u"s3cret"), std::u16string::npos);
  EXPECT_EQ(store->GetDropSQL(false, false), u"DROP STORE \"Remote\"");
}

// Each case changes a store that otherwise has its defaults and lists the lines expected after the
// header. The address, port, user, password and store lines appear even when empty, while the
// later ones appear only for a setting that differs from its default.
TEST(StoreTest, RemoteLinesFollowTheSettings) {
  struct TCase {
    const char* Name;
    void (*Change)(TZQBStore&);
    std::vector<std::u16string> Lines;  // after CREATE ... AS
  } cases[] = {
      {"host and service",
       [](TZQBStore& S) {
         // An empty address makes the text name the host instead, and port 0 makes it name the
         // service. An empty password is written as '' and not as the mask.
         S.SetAddress(u"");
         S.SetHostName(u"db.example");
         S.SetPort(0);
         S.SetService(u"zqb");
       },
       {u"REMOTE HOST 'db.example'", u"SERVICE 'zqb'", u"USER \"\"", u"PASSWORD ''",
        u"STORE \"\""}},
      {"ping off hides the interval",
       [](TZQBStore& S) {
         // The interval of 99 differs from the default 30, yet no PING line follows, because the
         // interval is written only while pinging is on.
         S.SetPing(false);
         S.SetPingInterval(99);
       },
       {u"REMOTE ADDRESS '127.0.0.1'", u"PORT 12010", u"USER \"\"", u"PASSWORD ''", u"STORE \"\""}},
      {"changed settings",
       [](TZQBStore& S) {
         S.SetSignature(u"mysig");
         S.SetEncrypted(true);
         S.SetEncryptionPassword(u"k3y");
         S.SetCompression(9);
         S.SetTimeout(60);
         S.SetPingInterval(10);
         // The line break at the end of the description is dropped in the text, which shows 'Off
         // site'.
         S.SetDescription(u"Off site\r\n");
         S.SetAttributes(u"a=1");
       },
       {u"REMOTE ADDRESS '127.0.0.1'", u"PORT 12010", u"USER \"\"", u"PASSWORD ''", u"STORE \"\"",
        u"SIGNATURE 'mysig'", u"ENCRYPTED", u"ENCRYPTION PASSWORD '<Password>'", u"COMPRESSION 9",
        u"TIMEOUT 60", u"PING 10", u"DESCRIPTION 'Off site'", u"ATTRIBUTES 'a=1'"}},
      {"quotes are doubled",
       [](TZQBStore& S) {
         // Each value is escaped for the quotes around it: O"Neil stands in double quotes, so its
         // double quote is doubled, and a'b stands in single quotes, so its apostrophe is.
         S.SetUserName(u"O\"Neil");
         S.SetAddress(u"a'b");
       },
       {u"REMOTE ADDRESS 'a''b'", u"PORT 12010", u"USER \"O\"\"Neil\"", u"PASSWORD ''",
        u"STORE \"\""}},
  };
  for (const TCase& c : cases) {
    // A new configuration for each case keeps one case's changes from reaching the next and lets
    // the name R be used again.
    TZQBConfig config;
    TZQBStore* store = AddStore(config, u"R", ZQBStoreTypeRemote);
    c.Change(*store);
    std::u16string expected = u"CREATE STORE \"R\" AS";
    for (const std::u16string& line : c.Lines) expected += u"\r\n" + line;
    EXPECT_EQ(store->GetCreateSQL(false, false, false), expected) << c.Name;
  }
}

// Restriction blanks values but keeps the lines: whether SIGNATURE or ENCRYPTION PASSWORD appears
// still depends on the real setting, while its value is shown as ''. The port becomes 0, and
// compression, which gives away no location or login, keeps its value 1.
TEST(StoreTest, RestrictedTextKeepsTheFormWithoutLocationsLoginsOrPasswords) {
  TZQBConfig config;
  TZQBStore* remote = AddStore(config, u"R", ZQBStoreTypeRemote);
  remote->SetAddress(u"10.1.2.3");
  remote->SetUserName(u"Ann");
  remote->SetPassword(u"pw");
  remote->SetRemoteStore(u"Far");
  remote->SetSignature(u"sig");
  remote->SetEncryptionPassword(u"k3y");
  remote->SetCompression(1);
  EXPECT_EQ(remote->GetCreateSQL(false, false, true),
            Lines({u"CREATE STORE \"R\" AS", u"REMOTE ADDRESS ''", u"PORT 0", u"USER \"\"",
                   u"PASSWORD ''", u"STORE \"\"", u"SIGNATURE ''", u"ENCRYPTION PASSWORD ''",
                   u"COMPRESSION 1"}));
  remote->SetPort(0);
  remote->SetService(u"svc");
  // The line breaks on both sides make this match a whole line, so the service name must be blank
  // and not merely start with nothing.
  EXPECT_NE(remote->GetCreateSQL(false, false, true).find(u"\r\nSERVICE ''\r\n"),
            std::u16string::npos);
  TZQBStore* local = AddStore(config, u"L", ZQBStoreTypeLocal);
  local->SetPath(u"/var/backups");
  EXPECT_EQ(local->GetCreateSQL(false, false, false),
            Lines({u"CREATE STORE \"L\" AS", u"LOCAL PATH '/var/backups'"}));
  EXPECT_EQ(local->GetCreateSQL(false, false, true),
            Lines({u"CREATE STORE \"L\" AS", u"LOCAL PATH ''"}));
  // A store of no known type gets no location lines.
  TZQBStore* none = AddStore(config, u"N", 0);
  EXPECT_EQ(none->GetCreateSQL(false, false, false), u"CREATE STORE \"N\" AS");
}

TEST(StoreTest, SettersCompareWithOrWithoutCase) {
  TZQBConfig config;
  TZQBStore* store = AddStore(config, u"S", ZQBStoreTypeRemote);
  store->SetPassword(u"abc");
  store->SetUserName(u"ann");
  config.SetVersion(ZQBCurrentConfigVersion);
  SavedBytes(config);  // clears Modified
  // User names are compared without case, so ANN counts as no change: the old spelling stays and
  // the configuration is not marked as modified.
  store->SetUserName(u"ANN");
  EXPECT_FALSE(config.GetModified());
  EXPECT_EQ(store->UserName(), u"ann");
  // Passwords are compared exactly, so a change of case alone is stored and marks the
  // configuration as modified.
  store->SetPassword(u"ABC");
  EXPECT_TRUE(config.GetModified());
  EXPECT_EQ(store->Password(), u"ABC");
}

// A store from GetNewObject starts with working defaults, while one from CreateObject starts with
// zeros and empty strings, to be filled from a record.
TEST(StoreTest, DefaultsOfANewStoreAndOfALoadedRecord) {
  TZQBConfig config;
  TZQBStore* store = AddStore(config, u"S", ZQBStoreTypeRemote);
  EXPECT_EQ(store->Address(), u"127.0.0.1");
  EXPECT_EQ(store->Port(), 12010);
  EXPECT_EQ(store->Compression(), 6);
  EXPECT_EQ(store->Timeout(), 180);
  EXPECT_TRUE(store->Ping());
  EXPECT_EQ(store->PingInterval(), 30);
  EXPECT_EQ(store->Signature(), DefaultEngineSignature());
  EXPECT_EQ(store->EncryptionPassword(), DefaultCommsEncryptionPassword());
  EXPECT_FALSE(store->Signature().empty());
  // The built-in temporary store is already in the collection, yet the first slot handed out is 1.
  EXPECT_EQ(store->LockSlot(), 1);
  // The plain form a collection loads records into is empty.
  std::unique_ptr<TZQBConfigObject> plain(config.Stores()->CreateObject());
  auto* empty = static_cast<TZQBStore*>(plain.get());
  EXPECT_EQ(empty->Port(), 0);
  EXPECT_TRUE(empty->Address().empty());
  EXPECT_FALSE(empty->Ping());
  EXPECT_EQ(empty->OwnerName(), u"System");
}

TEST(StoreTest, RecordFormAndReload) {
  TZQBConfig config;
  config.SetCharacterSet(1);
  config.SetVersion(ZQBCurrentConfigVersion);
  TZQBStore* store = AddStore(config, u"R", ZQBStoreTypeRemote);
  store->SetPassword(u"pw");
  store->SetUserName(u"U");
  store->SetRemoteStore(u"X");
  store->SetEncrypted(true);
  store->SetEncryptionPassword(u"k");
  store->SetInMemory(true);
  // The path means nothing to the text of a remote store, but the record holds it all the same, as
  // the expected bytes below show.
  store->SetPath(u"p");
  // The record after the privileged part: fields 2 to 19.
  TRecord tail;
  tail.I32(2).Str(u"p").Bool(true).Str(u"127.0.0.1").Str(u"").I32(12010).Str(u"");
  tail.Str(DefaultEngineSignature()).Bool(true).Str(u"k").I32(6).I32(180).Bool(true).I32(30);
  tail.Str(u"U").Str(u"pw").Str(u"X").I32(1);
  const TBytes record = SavedBytes(*store);
  // The comparison steps back from the end by the tail's size, so a shorter record must stop the
  // test here, before the iterator leaves the buffer.
  ASSERT_GE(record.size(), tail.Bytes().size());
  EXPECT_EQ(TBytes(record.end() - tail.Bytes().size(), record.end()), tail.Bytes());
  // The checksum form ends the same way.
  const TBytes crc = SavedBytes(*store, true);
  EXPECT_EQ(TBytes(crc.end() - tail.Bytes().size(), crc.end()), tail.Bytes());

  const TBytes body = SavedBytes(config);
  TZQBConfig other;
  other.SetCharacterSet(1);
  TZQBMemoryStream stream(1);
  FillStream(stream, body);
  other.Load(stream);
  // Ending exactly at the end of the stream shows that loading reads every field that saving
  // wrote.
  EXPECT_EQ(stream.Position(), stream.Size());
  ASSERT_EQ(other.Stores()->Count(), 2);
  // Loading keeps the configuration's own temporary store at index 0 and adds the saved store
  // after it, hence the count of 2.
  EXPECT_EQ(other.Stores()->GetStore(0), other.TemporaryStore());
  TZQBStore* copy = other.Stores()->GetStore(1);
  EXPECT_EQ(copy->Name(), u"R");
  EXPECT_EQ(copy->Password(), u"pw");
  EXPECT_EQ(copy->EncryptionPassword(), u"k");
  EXPECT_EQ(copy->LockSlot(), 1);
  EXPECT_EQ(copy->OwnerName(), u"System");
  // Saving the loaded configuration again must give the same bytes, which also covers fields not
  // compared one by one above.
  EXPECT_EQ(SavedBytes(other), body);
  // Assign copies the settings, not the lock slot.
  TZQBStore assigned(&other, other.SystemUser());
  assigned.Assign(copy, false);
  EXPECT_EQ(assigned.UserName(), u"U");
  EXPECT_EQ(assigned.LockSlot(), 0);
  // A body older than 2.00 has no stores section.
  TRecord old;
  old.I64(19900).I32(9);
  for (int i = 0; i < 7; ++i) old.I32(0);
  TZQBMemoryStream oldStream(1);
  FillStream(oldStream, old.Bytes());
  other.Load(oldStream);
  // Looking for a stores section here would run past the end of the body. The two stores from the
  // earlier load stay as they are.
  EXPECT_EQ(oldStream.Position(), oldStream.Size());
  EXPECT_EQ(other.Stores()->Count(), 2);
}

TEST(StoreTest, PrivilegesOfStores) {
  TZQBConfig config;
  auto* ann = static_cast<TZQBUser*>(config.Users()->GetNewObject());
  ann->SetName(u"Ann");
  ann->SetLockSlot(config.GetNewUserLockSlot());
  config.Users()->Add(ann);
  TZQBStore* store = AddStore(config, u"S", ZQBStoreTypeLocal, ann);
  store->GrantAllPrivileges(config.SystemUser(), ann);
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < store->Privileges()->Count(); ++i)
    numbers.push_back(store->Privileges()->GetPrivilege(i)->Number());
  EXPECT_EQ(numbers, (std::vector<int32_t>{0, 4, 5, 6}));
  // This adds a single entry, for Public, to Ann's four, which makes five.
  store->GrantRestrictedPrivileges(config.SystemUser(), config.PublicRole());
  EXPECT_EQ(store->Privileges()->Count(), 5);
  EXPECT_TRUE(store->ObjectVisible(ann));
  // Restricted privileges on a system store grant nothing.
  TZQBStore* temp = config.TemporaryStore();
  const int32_t before = temp->Privileges()->Count();
  temp->GrantRestrictedPrivileges(config.SystemUser(), config.PublicRole());
  EXPECT_EQ(temp->Privileges()->Count(), before);
  // Renaming and dropping the owner reach the store.
  config.Users()->CheckRename(ann, u"Anna");
  // The dependencies are altered while the user still has her old name, and the store's owner name
  // already reads Anna before SetName runs.
  ann->AlterDependencies(u"Anna");
  EXPECT_EQ(store->OwnerName(), u"Anna");
  ann->SetName(u"Anna");
  // Dropping the owner hands the store to the System user and removes her four privileges, so 5 -
  // 4 = 1 is left.
  ann->DropDependencies();
  EXPECT_EQ(store->OwnerName(), u"System");
  EXPECT_EQ(store->Privileges()->Count(), 1);  // only Public's Select is left
}

TEST(StoreTest, TemporaryFilesStore) {
  TZQBConfig config;
  TZQBStore* temp = config.TemporaryStore();
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(temp->Name(), u"__Temp_Files");
  EXPECT_EQ(temp->Description(), u"Temporary Files Store");
  EXPECT_TRUE(temp->SystemObject());
  EXPECT_TRUE(temp->Temporary());
  EXPECT_EQ(config.LastID(), 34);  // a local ID: the built-ins before it took 3 to 34
  // Creating the built-in objects must not make a fresh configuration look changed.
  EXPECT_FALSE(config.GetModified());
  // All four store privileges for the System user, none for anyone else.
  ASSERT_EQ(temp->Privileges()->Count(), 4);
  for (int32_t i = 0; i < 4; ++i)
    EXPECT_EQ(temp->Privileges()->GetPrivilege(i)->GrantedToName(), u"System");
  EXPECT_TRUE(temp->ObjectVisible(config.SystemUser()));
}

TEST(StoreTest, LockSpaceAndSlots) {
  TZQBConfig config;
  TZQBStore* a = AddStore(config, u"A", ZQBStoreTypeLocal);
  TZQBStore* b = AddStore(config, u"B", ZQBStoreTypeLocal);
  EXPECT_EQ(b->LockSlot(), 2);
  // Moving A from slot 1 to 3 leaves 2 and 3 in use. The next slot is then 1, so gaps are filled
  // before the numbering goes on to 4.
  a->SetLockSlot(3);
  EXPECT_EQ(config.GetNewStoreLockSlot(), 1);
  // Each slot has a range of 4096 positions of its own, so two stores with different slots do not
  // overlap. For slot 2 the offset is 33562626 + 8192 = 33570818.
  EXPECT_EQ(b->GetLockSpaceOffset(ltExclusive), 33562626 + 4096 * 2);
  EXPECT_EQ(b->GetLockSpaceRange(ltShared), 4096);
  EXPECT_EQ(b->GetLockIndex(ltShared), 2 + 8195);
  // Stores have no lock space for read, write or transaction locks, and the answers for these are
  // 0 for an offset or range and -1 for an index.
  EXPECT_EQ(b->GetLockSpaceOffset(ltRead), 0);
  EXPECT_EQ(b->GetLockSpaceRange(ltWrite), 0);
  EXPECT_EQ(b->GetLockIndex(ltTransaction), -1);
  std::u16string message;
  config.SetName(u"ZQBConfig");
  EXPECT_EQ(ErrorCodeOf([&] { b->LockError(ltExclusive); }, &message), 300);
  EXPECT_EQ(message,
            u"Cannot lock the store B in the configuration ZQBConfig for exclusive access");
}

// Separators, a colon, an embedded NUL, the empty name and exactly "." or ".." are refused.
// Wildcards, spaces and a name that merely begins with dots pass. The NUL case gives its length of
// 3, since the literal alone would end at the NUL and become a plain "a".
TEST(StoreTest, FileNamesArePlainNames) {
  struct TCase {
    std::u16string Name;
    bool Plain;
  } cases[] = {
      {u"Backup1.ZQBBkp", true},
      {u"*.ZQBUpd", true},
      {u"a b", true},
      {u"", false},
      {u".", false},
      {u"..", false},
      {u"../x", false},
      {u"a/b", false},
      {u"a\\b", false},
      {u"C:x", false},
      {std::u16string(u"a\0b", 3), false},
      {u"..x", true},
  };
  TZQBConfig config;
  TZQBStore* store = AddStore(config, u"S", ZQBStoreTypeLocal);
  for (const TCase& c : cases) {
    EXPECT_EQ(IsPlainStoreFileName(c.Name), c.Plain) << U8(c.Name);
    std::u16string message;
    // The raising check must agree with the predicate for each name: 0 stands for no error, 1306
    // for a refused name.
    EXPECT_EQ(ErrorCodeOf([&] { store->CheckFileName(c.Name); }, &message), c.Plain ? 0 : 1306)
        << U8(c.Name);
    if (!c.Plain) {
      EXPECT_EQ(message.rfind(u"Error with the store S (The file name '", 0), 0u) << U8(message);
    }
  }
}

TEST(StoreTest, EncryptionWithTheDefaultPasswordWarnsWithoutShowingIt) {
  TZQBConfig config;
  std::vector<std::u16string> warnings;
  // The handler is set before the store is made, so a warning during creation would be caught too.
  // None comes, because the new store has the default password but is not encrypted.
  config.OnWarning = [&](TZQBConfigObject*, const std::u16string& Message) {
    warnings.push_back(Message);
  };
  TZQBStore* store = AddStore(config, u"R", ZQBStoreTypeRemote);
  EXPECT_TRUE(warnings.empty());
  store->SetEncrypted(true);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            u"The store R is encrypted with the engine's default communications encryption "
            u"password");
  EXPECT_EQ(warnings[0].find(DefaultCommsEncryptionPassword()), std::u16string::npos);
  EXPECT_TRUE(store->UsesDefaultEncryptionPassword());
  // Neither the text nor the restricted text shows the default password.
  EXPECT_EQ(store->GetCreateSQL(false, false, false).find(DefaultCommsEncryptionPassword()),
            std::u16string::npos);
  store->SetEncryptionPassword(u"own");
  EXPECT_FALSE(store->UsesDefaultEncryptionPassword());
  // Going back to the default password while encryption is on warns a second time. The own
  // password set before it added no warning.
  store->SetEncryptionPassword(DefaultCommsEncryptionPassword());
  EXPECT_EQ(warnings.size(), 2u);
  // With encryption off, a change of the password warns no more, so the count stays at 2.
  store->SetEncrypted(false);
  store->SetEncryptionPassword(u"x");
  EXPECT_EQ(warnings.size(), 2u);
}

TEST(StoreTest, MaximumNumberOfStores) {
  TZQBConfig config;
  // The temporary store is a member too, so 4095 more fit.
  for (int32_t i = 1; i < ZQBMaxStoreCount; ++i)
    AddStore(config, u"S" + std::u16string(IntToString(i)), ZQBStoreTypeLocal);
  // Slots 1 to 4095 are taken, and the search still answers with 4096 instead of raising. The
  // limit is therefore enforced later in AddStore, which frees the refused store.
  EXPECT_EQ(config.GetNewStoreLockSlot(), 4096);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { AddStore(config, u"Extra", ZQBStoreTypeLocal); }, &message), 405);
}

// Each layout is compared as one string, so adding, moving or resizing a column shows up here. The
// table objects are built without a configuration.
TEST(StoreTest, SystemTables) {
  TZQBStores stores;
  EXPECT_EQ(zqbconfigtabletest::TableLayout(stores),
            "Name:1(40)i Description:3 Attributes:3 Type:1(15)i Path:1(255)i Address:1(16)i "
            "Host:1(60)i Port:6 Service:1(60)i UserName:1(40)i Password:1(60) "
            "RemoteStore:1(40)i Signature:1(60) Encrypted:4 EncryptionPassword:1(60) "
            "Compression:6 Timeout:6 Ping:4 PingInterval:6 CreateSQL:3i DropSQL:3i | Name");
  TZQBStorePrivileges privileges;
  EXPECT_EQ(zqbconfigtabletest::TableLayout(privileges),
            "Name:1(40)i Privilege:1(15)i GrantedTo:1(40)i GrantedBy:1(40)i | Name GrantedTo");
  TZQBStoreFiles files;
  EXPECT_EQ(zqbconfigtabletest::TableLayout(files),
            "Name:1(255)i CreatedOn:12 ModifiedOn:12 Size:7 | Name CreatedOn ModifiedOn");
  EXPECT_EQ(stores.GetTableName(), u"Stores");
  EXPECT_EQ(privileges.GetTableName(), u"StorePrivileges");
  EXPECT_EQ(files.GetTableName(), u"Files");
}
