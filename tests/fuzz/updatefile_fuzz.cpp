// libFuzzer target over the update file reader: arbitrary bytes become an
// update file in a store folder, which the store's file list reads (its
// header details) and LOAD UPDATES applies to a database with a published
// table "Parent" (ID INTEGER primary key, Name VARCHAR(20)) and a table
// "Child" (ID, ParentID, Qty), through the header check, each table's
// section record by record (lengths, zlib records, routes, key and column
// lists) and the row operations.
//
// Input: byte 0
//   bit 0     the rest is the whole file exactly as stored; else it is the
//             records of the section of one table behind a valid header
//             (this engine's signature), so the fuzzer gets past it
//   bit 1     that table is Child (else Parent)
//   bits 2-5  the load options (merge duplicates, ignore missing, insert
//             missing, no triggers)
// byte 1: the compression level written in the made header (modulo 10).
// A load may fail only with 1305 (a damaged record or a refused change, also
// a constraint that the change breaks) and 1306 (the store); the list never
// fails. Anything else (a crash, a sanitizer report, another error) is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbstores.h"
#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqbstream.h"
#include "engine/local/database/zqbstoremgr.h"
#include "engine/local/database/zqbupdatefile.h"
#include "tests/engine/catalog/zqbtableworld.h"
#include "tests/engine/local/database/zqblocaldbtxworld.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

using namespace zqblocaldbtest;
using zqbcatalogtest::TSchemaCatalog;

class TStoreSession : public TZQBLocalStoreSession {
 public:
  explicit TStoreSession(TSessionDouble& Session) : FSession(Session) {}
  TZQBLockManager& ConfigLockManager() override { return FSession.ConfigLocks; }
  TZQBEngineManagerSettings& EngineSettings() override { return FSession.Settings; }
  void LogException(const std::exception&, int32_t) override {}
  void StartProgress() override {}
  void EndProgress() override {}
  bool SetProgress(int32_t) override { return true; }
  void ReportCopyFileStatus(int32_t, TZQBConfigObject*, const std::u16string&) override {}
  [[noreturn]] void RaiseStoreFileReadError(TZQBStore*, const std::u16string& Name) override {
    throw EZQBException(1306, u"Error reading from the file " + Name);
  }
  [[noreturn]] void RaiseStoreFileWriteError(TZQBStore*, const std::u16string& Name) override {
    throw EZQBException(1306, u"Error writing to the file " + Name);
  }

 private:
  TSessionDouble& FSession;
};

TZQBBaseTable* NewTable(TZQBLocalDatabaseManager& Db, const std::u16string& Name,
                        const std::vector<std::u16string>& Columns, int32_t LockSlot) {
  TZQBSchema* schema = Db.Catalog()->DefaultSchema();
  auto* table = static_cast<TZQBBaseTable*>(
      schema->Tables()->GetNewObject(Db.SessionManager()->CurrentUser()));
  table->SetName(Name);
  table->SetInternalName(Name);
  table->CreateSystemColumns();
  schema->Tables()->Add(table);
  for (const std::u16string& column : Columns) {
    if (column == u"Name")
      TSchemaCatalog::AddColumn(table, column, ZQB_DT_CHAR, 20);
    else
      TSchemaCatalog::AddColumn(table, column, ZQB_DT_INTEGER);
  }
  table->SetRowsetRowSize(table->Columns()->RowsetRowSize());
  auto* key = static_cast<TZQBConstraint*>(table->Constraints()->GetNewObject());
  key->SetName(u"pk_" + Name);
  key->SetConstraintType(ZQBConstraintPrimaryKey);
  key->ConstraintColumns()->AddColumn(table->Columns()->FindColumn(u"ID", true));
  table->Constraints()->Add(key);
  zqbtabletest::TTableWorld::AddEnforcingIndex(table, key);
  table->CheckForPrimaryKeyConstraint();
  table->SetLockSlot(LockSlot);
  table->GrantDefaultPrivileges();
  return table;
}

// The database and its store, made once for the run.
struct TWorld {
  TWorld()
      : Session(World, World.Files, World.Folder.Path() + u"DB"),
        Stores(Session.Session),
        Manager(&Store, &World.Files, &Stores) {
    Store.SetName(u"Updates");
    Store.SetPath(World.Folder.Path() + u"store");
    Session.Session.OnOpenLocalStore = [this](const std::u16string&, TZQBLockType Lock) {
      Manager.Open(Lock);
      return &Manager;
    };
    TZQBLocalDatabaseManager& db = *Session.Manager;
    db.Open(ltShared);
    db.CatalogManager()->BeginUpdate();
    NewTable(db, u"Parent", {u"ID", u"Name"}, 1);
    NewTable(db, u"Child", {u"ID", u"ParentID", u"Qty"}, 2);
    db.CatalogManager()->EndUpdate();
    db.Publish({}, 1);
    Manager.Open(ltShared);
    Manager.Close(false);
    StoreFolder = zqbpl::Utf16ToUtf8(Store.Path());
  }
  TDatabaseWorld World;
  TDatabaseSession Session;
  TStoreSession Stores;
  TZQBStore Store;
  TZQBLocalStoreManager Manager;
  std::string StoreFolder;
};

TWorld& World() {
  static TWorld* world = new TWorld();
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2 || Size > 65536) return 0;
  TWorld& world = World();
  const uint8_t mode = Data[0];
  const bool asStored = (mode & 1) != 0;
  const std::u16string table = (mode & 2) != 0 ? u"Child" : u"Parent";
  const int32_t options = (mode >> 2) & 15;
  std::vector<char> file;
  if (asStored) {
    file.assign(reinterpret_cast<const char*>(Data + 2), reinterpret_cast<const char*>(Data + Size));
  } else {
    TZQBUpdateFileHeader header;
    header.DatabaseName = u"DB";
    header.Compression = Data[1] % 10;
    header.Tables.push_back({table, 0, int64_t(Size - 2)});
    TZQBMemoryStream bytes(1);
    WriteUpdateFileHeader(bytes, world.Session.Session.Settings.SignatureDigest(), header);
    header.Tables[0].Offset = 4 + bytes.Size();
    bytes.Truncate();
    WriteUpdateFileHeader(bytes, world.Session.Session.Settings.SignatureDigest(), header);
    TZQBMemoryStream whole(1);
    whole.WriteInteger(bytes.Size());
    whole.Write(bytes.Memory(), bytes.Size());
    whole.Write(Data + 2, int32_t(Size - 2));
    file.assign(reinterpret_cast<const char*>(whole.Memory()),
                reinterpret_cast<const char*>(whole.Memory()) + whole.Size());
  }
  {
    std::ofstream out(world.StoreFolder + "/f.ZQBUpd", std::ios::binary | std::ios::trunc);
    out.write(file.data(), std::streamsize(file.size()));
  }
  zqbfuzz::Step({}, false, [&] {
    world.Manager.Open(ltShared);
    try {
      world.Manager.RefreshFiles(u"*.ZQBUpd");
    } catch (...) {
      world.Manager.Close(false);
      throw;
    }
    world.Manager.Close(false);
  });
  zqbfuzz::Step({1305, 1306}, false,
                [&] { world.Session.Manager->LoadUpdates(u"f", u"Updates", {}, options); });
  return 0;
}
