// Import and export through a remote cursor (245, 246) against a real server
// process: a table written to a file of a store of the server and read back,
// and file names with path parts refused by the store, so that a client
// never makes the server open a path of its disk outside its stores.
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/remote/zqbremotecursor.h"
#include "engine/services/zqbstmtmgr.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace {

using namespace zqbremotetest;

class RemoteTransfer : public TRemoteTest {
 protected:
  void SetUp() override {
    TRemoteTest::SetUp();
    StartServer();
    Session = &LoggedIn();
    Db = Session->OpenDatabase(u"db", ltShared);
    Cursor.reset(Db->OpenTable(u"", u"t", false, false));
    for (int32_t id : {1, 2, 3}) {
      std::unique_ptr<TZQBCursorRow> row(Cursor->CreateRow(true));
      Cursor->InitializeRow(row.get());
      row->Values()->Items(Cursor->Columns()->FindColumn(u"ID", true)->Position())->SetAsInteger(id);
      ASSERT_TRUE(Cursor->Insert(row.get()));
    }
  }
  void TearDown() override {
    Cursor.reset();
    if (HasFailure() && Server) std::fprintf(stderr, "server:\n%s\n", Server->Lines().c_str());
    TRemoteTest::TearDown();
  }
  void Export(const std::u16string& File, const std::u16string& Store = u"files") {
    Cursor->Export(File, Store, {}, 0, 0, u',', u'"', u"yyyy-mm-dd", u"hh:mm:ss", u"AM", u"PM", u'.', u"True", u"False", false, -1);
  }
  void Import(const std::u16string& File, const std::u16string& Store = u"files") {
    Cursor->Import(File, Store, {}, 0, 0, u',', u'"', u"yyyy-mm-dd", u"hh:mm:ss", u"AM", u"PM", u'.', u"True", u"False", false, -1);
  }
  int32_t Count() {
    int32_t n = 0;
    for (Cursor->First(); !Cursor->EoF() && n < 100; Cursor->Next()) ++n;
    return n;
  }
  TZQBRemoteSessionManager* Session = nullptr;
  TZQBDatabaseManager* Db = nullptr;
  std::unique_ptr<TZQBCursor> Cursor;
};

TEST_F(RemoteTransfer, ATableGoesToAStoreFileAndComesBack) {
  Export(u"t.csv");
  EXPECT_TRUE(std::filesystem::exists(ConfigFolder() + "/files/t.csv"));
  Cursor->Empty(false);
  EXPECT_EQ(Count(), 0);
  Import(u"t.csv");
  EXPECT_EQ(Count(), 3);
}

TEST_F(RemoteTransfer, FileNamesWithPathPartsAreRefused) {
  const std::vector<std::u16string> names = {u"../outside.csv", u"/tmp/outside.csv", u"sub/x.csv",
                                             u"..\\outside.csv", u"..", u"c:outside.csv"};
  for (const auto& name : names) {
    SCOPED_TRACE(U8(name));
    // The store's error for a name that is not a plain name.
    EXPECT_EQ(ErrorOf([&] { Export(name); }), 1306);
    EXPECT_EQ(ErrorOf([&] { Import(name); }), 1306);
  }
  // Nothing was written beside the store, and the configuration file was
  // not read into the table.
  EXPECT_FALSE(std::filesystem::exists(ConfigFolder() + "/outside.csv"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/outside.csv"));
  EXPECT_EQ(ErrorOf([&] { Import(u"../ZQBConfig.ZQBCfg"); }), 1306);
  EXPECT_EQ(Count(), 3);
  // The session goes on.
  Export(u"ok.csv");
  EXPECT_TRUE(std::filesystem::exists(ConfigFolder() + "/files/ok.csv"));
}

}  // namespace
