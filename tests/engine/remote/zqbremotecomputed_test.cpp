// Computed columns and column defaults read through a real server process
// beside the same reads in this process: a remote cursor evaluates its
// computed columns on the client from the row's own values, without a
// request, and a new row gets the defaults the server's InitializeRow gives.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/remote/zqbremotecursor.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace {

using namespace zqbremotetest;

// Every computed kind: arithmetic on integers and decimals, text
// concatenation and functions, CASE, COALESCE and IF over NULLs, casts,
// date parts and comparisons.
const char16_t* const kComputedTable =
    u"CREATE TABLE \"c\" (ID INTEGER, Name VARCHAR(20), Price DECIMAL(10, 2), Day DATE, Note "
    u"VARCHAR(10), "
    u"Twice INTEGER COMPUTED ALWAYS AS ID * 2, "
    u"Total DECIMAL(12, 2) COMPUTED ALWAYS AS Price * 3 + 1, "
    u"Ratio FLOAT COMPUTED ALWAYS AS ID / 4, "
    u"Label VARCHAR(40) COMPUTED ALWAYS AS Name || '-' || CAST(ID AS VARCHAR(10)), "
    u"Upper VARCHAR(20) COMPUTED ALWAYS AS UPPER(TRIM(BOTH ' ' FROM Name)), "
    u"Part VARCHAR(5) COMPUTED ALWAYS AS SUBSTRING(Name FROM 2 FOR 3), "
    u"Size INTEGER COMPUTED ALWAYS AS CHAR_LENGTH(Name), "
    u"Kind VARCHAR(10) COMPUTED ALWAYS AS CASE WHEN ID > 2 THEN 'big' ELSE 'small' END, "
    u"Either VARCHAR(10) COMPUTED ALWAYS AS COALESCE(Note, 'none'), "
    u"Fallback VARCHAR(10) COMPUTED ALWAYS AS IFNULL(Note, 'empty', 'set'), "
    u"Year INTEGER COMPUTED ALWAYS AS EXTRACT(YEAR FROM Day), "
    u"Later DATE COMPUTED ALWAYS AS Day + INTERVAL '3' DAY, "
    u"Large BOOLEAN COMPUTED ALWAYS AS ID >= 4, "
    u"PRIMARY KEY (ID))";

const char16_t* const kComputedRows[] = {
    u"INSERT INTO \"c\" (ID, Name, Price, Day, Note) VALUES (3, ' ann ', 12.25, DATE '2024-02-27', "
    u"NULL)",
    u"INSERT INTO \"c\" (ID, Name, Price, Day, Note) VALUES (4, 'bartholomew', 0.5, DATE "
    u"'2023-12-30', 'n')",
    u"INSERT INTO \"c\" (ID) VALUES (1)",
};

const char16_t* const kComputedColumns[] = {u"Twice", u"Total", u"Ratio", u"Label",  u"Upper",
                                            u"Part",  u"Size",  u"Kind",  u"Either", u"Fallback",
                                            u"Year",  u"Later", u"Large"};

// Every default kind: literals of each type, NULL, expressions, the current
// date, time and time stamp, a GUID.
const char16_t* const kDefaultTable =
    u"CREATE TABLE \"d\" (ID INTEGER, "
    u"Text VARCHAR(10) DEFAULT 'none', Number INTEGER DEFAULT 42, Amount DECIMAL(8, 2) DEFAULT "
    u"2.50, "
    u"Flag BOOLEAN DEFAULT TRUE, Nothing VARCHAR(5) DEFAULT NULL, Sum INTEGER DEFAULT 2 + 3, "
    u"Fixed DATE DEFAULT DATE '2020-01-31', Today DATE DEFAULT CURRENT_DATE, Now TIME DEFAULT "
    u"CURRENT_TIME, "
    u"Stamp TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
    u"Guid VARCHAR(38) DEFAULT CURRENT_GUID, Plain INTEGER, PRIMARY KEY (ID))";

// Defaults whose value does not depend on when or where they are taken.
const char16_t* const kStableDefaults[] = {u"Text", u"Number", u"Amount", u"Flag", u"Nothing",
                                           u"Sum",  u"Fixed",  u"Today",  u"Plain"};

void RunSQL(TZQBDatabaseManager* Db, const std::u16string& SQL) {
  TZQBStatementManager* statement = Db->PrepareStatement(SQL);
  try {
    std::unique_ptr<TZQBCursor>(statement->Execute());
  } catch (...) {
    Db->FreeStatementManager(statement);
    throw;
  }
  Db->FreeStatementManager(statement);
}

TZQBValue* Column(TZQBCursor* Cursor, TZQBCursorRow* Row, const std::u16string& Name) {
  return Row->Values()->Items(Cursor->Columns()->FindColumn(Name, true)->Position());
}

// Each row of the table (by ID) as column name -> text ("<null>" for NULL).
using TRows = std::map<int32_t, std::map<std::u16string, std::u16string>>;

std::u16string Shown(TZQBValue* Value) { return Value->GetNull() ? u"<null>" : Value->AsString(); }

TRows ReadAll(TZQBDatabaseManager* Db, const std::u16string& Table) {
  TRows rows;
  TOpenTable cursor(Db, Db->OpenTable(u"", Table, true, false));
  std::unique_ptr<TZQBCursorRow> row(cursor->CreateRow(true));
  cursor->First();
  for (int guard = 0; !cursor->EoF() && guard < 100; ++guard) {
    cursor->GetCurrentRow(row.get(), false);
    auto& shown = rows[Column(cursor.get(), row.get(), u"ID")->AsInteger()];
    for (const char16_t* name : kComputedColumns)
      shown[name] = Shown(Column(cursor.get(), row.get(), name));
    cursor->Next();
  }
  return rows;
}

// A new row's defaults as text.
std::map<std::u16string, std::u16string> NewRow(TZQBDatabaseManager* Db,
                                                const std::u16string& Table,
                                                std::map<std::u16string, bool>* Nulls = nullptr) {
  TOpenTable cursor(Db, Db->OpenTable(u"", Table, false, false));
  std::unique_ptr<TZQBCursorRow> row(cursor->CreateRow(true));
  cursor->InitializeRow(row.get());
  std::map<std::u16string, std::u16string> shown;
  for (const char16_t* name : {u"Text", u"Number", u"Amount", u"Flag", u"Nothing", u"Sum", u"Fixed",
                               u"Today", u"Now", u"Stamp", u"Guid", u"Plain"}) {
    TZQBValue* value = Column(cursor.get(), row.get(), name);
    shown[name] = Shown(value);
    if (Nulls != nullptr) (*Nulls)[name] = value->GetNull();
  }
  return shown;
}

class RemoteComputed : public TRemoteTest {
 protected:
  void SetUp() override {
    TRemoteTest::SetUp();
    StartServer();
    Session = &LoggedIn();
    Db = Session->OpenDatabase(u"db", ltShared);
  }
  // The same reads in a local session of this process over the server's
  // configuration (the engine is shared through its files).
  template <typename TRead>
  auto Locally(TRead Read) {
    TZQBEngineManager engine;
    engine.Settings().SetConfigPath(U16(ConfigFolder()));
    engine.Open();
    decltype(Read(static_cast<TZQBDatabaseManager*>(nullptr))) result;
    {
      TZQBLocalSessionManager session(&engine, false, true);
      session.SetManagerFactory(nullptr);
      session.Open(u"host:1", u"local", u"local");
      session.Login(u"Administrator", kAdminPassword);
      TZQBDatabaseManager* db = session.OpenDatabase(u"db", ltShared);
      result = Read(db);
      session.CloseDatabase(db);
      session.Close();
    }
    engine.Close();
    return result;
  }

  TZQBRemoteSessionManager* Session = nullptr;
  TZQBDatabaseManager* Db = nullptr;
};

TEST_F(RemoteComputed, EveryComputedKindReadsThroughTheServerAsInTheProcess) {
  RunSQL(Db, kComputedTable);
  for (const char16_t* insert : kComputedRows) RunSQL(Db, insert);
  const TRows remote = ReadAll(Db, u"c");
  const TRows local = Locally([](TZQBDatabaseManager* D) { return ReadAll(D, u"c"); });
  ASSERT_EQ(local.size(), 3u);
  ASSERT_EQ(remote.size(), 3u);
  for (const auto& [id, columns] : local)
    for (const auto& [name, text] : columns)
      EXPECT_EQ(U8(remote.at(id).at(name)), U8(text)) << "ID " << id << ", column " << U8(name);
  // The issue's own case, and a few values spelled out.
  EXPECT_EQ(U8(remote.at(3).at(u"Twice")), "6");
  EXPECT_EQ(U8(remote.at(3).at(u"Either")), "none");
  EXPECT_EQ(U8(remote.at(4).at(u"Kind")), "big");
  EXPECT_EQ(U8(remote.at(1).at(u"Label")), "<null>");
}

TEST_F(RemoteComputed, AComputedColumnIsEvaluatedFromTheRowWithoutARequest) {
  RunSQL(Db, kComputedTable);
  RunSQL(Db, kComputedRows[0]);
  TOpenTable cursor(Db, Db->OpenTable(u"", u"c", false, false));
  std::unique_ptr<TZQBCursorRow> row(cursor->CreateRow(true));
  cursor->First();
  cursor->GetCurrentRow(row.get(), false);
  std::u16string twice;
  std::u16string label;
  const std::vector<int32_t> sent = RepliedRequests(*Session, [&] {
    twice = Column(cursor.get(), row.get(), u"Twice")->AsString();
    label = Column(cursor.get(), row.get(), u"Label")->AsString();
  });
  EXPECT_EQ(U8(twice), "6");
  EXPECT_EQ(U8(label), " ann -3");
  EXPECT_TRUE(sent.empty());
  // A value changed in the row is what its computed columns see.
  cursor->InitializeRow(row.get());
  Column(cursor.get(), row.get(), u"ID")->SetAsInteger(21);
  Column(cursor.get(), row.get(), u"Name")->SetAsString(u"zed");
  EXPECT_EQ(U8(Column(cursor.get(), row.get(), u"Twice")->AsString()), "42");
  EXPECT_EQ(U8(Column(cursor.get(), row.get(), u"Label")->AsString()), "zed-21");
  EXPECT_TRUE(Column(cursor.get(), row.get(), u"Large")->AsBoolean());
}

TEST_F(RemoteComputed, EveryDefaultKindReachesANewRowThroughTheServerAsInTheProcess) {
  RunSQL(Db, kDefaultTable);
  std::map<std::u16string, bool> remoteNulls;
  const auto remote = NewRow(Db, u"d", &remoteNulls);
  std::map<std::u16string, bool> localNulls;
  const auto local = Locally([&](TZQBDatabaseManager* D) { return NewRow(D, u"d", &localNulls); });
  for (const char16_t* name : kStableDefaults)
    EXPECT_EQ(U8(remote.at(name)), U8(local.at(name))) << "column " << U8(name);
  // The ones of the moment have a value in both, of the same shape (a
  // time on a whole second is written without its milliseconds).
  auto shape = [](std::u16string Text) {
    const size_t dot = Text.rfind(u'.');
    if (dot != std::u16string::npos && Text.size() - dot == 4) Text.erase(dot);
    return Text.size();
  };
  for (const char16_t* name : {u"Now", u"Stamp", u"Guid"}) {
    EXPECT_FALSE(remoteNulls.at(name)) << U8(name);
    EXPECT_FALSE(localNulls.at(name)) << U8(name);
    EXPECT_EQ(shape(remote.at(name)), shape(local.at(name))) << U8(name);
  }
  EXPECT_NE(remote.at(u"Guid"), local.at(u"Guid"));
  EXPECT_EQ(U8(remote.at(u"Sum")), "5");
  EXPECT_TRUE(remoteNulls.at(u"Nothing"));
  EXPECT_TRUE(remoteNulls.at(u"Plain"));
}

// The defaults of the session: the user's name and the current database,
// taken by the server for its own session, as in the process.
TEST_F(RemoteComputed, SessionDefaultsReachANewRowThroughTheServer) {
  RunSQL(Db, u"CREATE TABLE \"u\" (ID INTEGER, Who VARCHAR(40) DEFAULT CURRENT_USER, "
             u"Base VARCHAR(40) DEFAULT CURRENT_DATABASE, PRIMARY KEY (ID))");
  auto read = [](TZQBDatabaseManager* D) {
    TOpenTable cursor(D, D->OpenTable(u"", u"u", false, false));
    std::unique_ptr<TZQBCursorRow> row(cursor->CreateRow(true));
    cursor->InitializeRow(row.get());
    return std::pair(Shown(Column(cursor.get(), row.get(), u"Who")),
                     Shown(Column(cursor.get(), row.get(), u"Base")));
  };
  const auto local = Locally(read);
  const auto remote = read(Db);
  EXPECT_EQ(U8(remote.first), "Administrator");
  EXPECT_EQ(U8(remote.first), U8(local.first));
  EXPECT_EQ(U8(remote.second), U8(local.second));
}

}  // namespace
