// Index B+-tree of a local table against std::map in memory and against
// SQLite (a WITHOUT ROWID table keyed like the index: key -> row number, one
// B-tree, in-process through libsqlite3, journal and sync off as our index
// file has neither, its lock held for the whole run as our table's is). Two
// key sets of one million keys each, in one random order for every peer:
// 8-byte integers (BigInt column, unique index) and
// 20-character texts compared ignoring case (VarChar(20) under the en-US
// collation with the ignore-case flag; SQLite COLLATE NOCASE; std::map with
// an ASCII case-folding comparison). The table is ANSI (one byte per
// character, as SQLite's UTF-8 holds these keys), page size 4096, and every
// peer gets a cache that holds the whole tree.
//
// Runs: *_Insert builds the whole index once (items = keys; the counter
// "bytes/key" is the file's size over the keys after the final flush);
// *_Lookup finds one key in random order per item; *_Scan walks every entry
// in key order per iteration (items = keys). The ratios to SQLite and to
// std::map follow the table.
//
// Every build starts from a new file that the engine creates under a name
// of its own (dropped through the engine when the next build replaces it),
// in a folder of this process under TMPDIR. Every side checks its result:
// a build holds every key (our external key count, SQLite's count), every
// look-up finds the row number its key was inserted with, and every scan
// sees each row number once (their count and sum).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/zqbbenchpeers.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/files/zqbindexfile.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbindexnav.h"
#include "engine/local/files/zqbindexpage.h"
#include "engine/local/files/zqbtablefile.h"
#include "engine/services/zqbcompress.h"
#include "engine/services/zqbenginesettings.h"
#include "engine/services/zqbosfilemgr.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbvalue.h"
#include "platform/zqbpltext.h"
#include "tests/engine/local/files/zqblocaldoubles.h"
#include "tests/engine/values/zqbtestcolumns.h"

namespace {

constexpr int32_t KeyCount = 1000000;
constexpr int32_t TextLength = 20;
constexpr int32_t PageSize = 4096;
constexpr int32_t TextCollation = 1033 | int32_t(CollationIgnoreCase);

// ---- Keys ------------------------------------------------------------------------------

const std::vector<int64_t>& IntKeys() {
  static const std::vector<int64_t> keys = [] {
    std::mt19937_64 random(42);
    std::vector<int64_t> k(KeyCount);
    for (int32_t i = 0; i < KeyCount; ++i) k[size_t(i)] = int64_t(random() >> 1) * (i % 2 ? 1 : -1);
    std::sort(k.begin(), k.end());
    k.erase(std::unique(k.begin(), k.end()), k.end());
    while (int32_t(k.size()) < KeyCount) k.push_back(k.back() + 1);
    std::shuffle(k.begin(), k.end(), random);
    return k;
  }();
  return keys;
}

// Mixed-case letters and digits, unique ignoring case.
const std::vector<std::string>& TextKeys() {
  static const std::vector<std::string> keys = [] {
    std::mt19937_64 random(43);
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<std::string> k;
    k.reserve(KeyCount);
    std::map<std::string, int> seen;
    while (int32_t(k.size()) < KeyCount) {
      std::string s(TextLength, ' ');
      for (char& c : s) c = alphabet[random() % 62];
      std::string folded = s;
      for (char& c : folded) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (seen.emplace(folded, 0).second) k.push_back(s);
    }
    return k;
  }();
  return keys;
}

// The positions of the keys in another random order for the look-ups: key
// Keys[p] was inserted with row number p + 1.
std::vector<int32_t> LookupOrder(size_t Count) {
  std::vector<int32_t> order(Count);
  for (size_t i = 0; i < Count; ++i) order[i] = int32_t(i);
  std::mt19937_64 random(44);
  std::shuffle(order.begin(), order.end(), random);
  return order;
}

// The sum of the row numbers 1 .. Count, what every scan must see.
int64_t RowNumberSum(size_t Count) { return int64_t(Count) * (int64_t(Count) + 1) / 2; }

std::string Folder() {
  static const std::string folder = [] {
    auto path = std::filesystem::temp_directory_path() /
                ("zqbbench-index-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    return path.string();
  }();
  // Removed at exit, after the indexes and databases built later.
  static const struct TRemover {
    ~TRemover() {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  } remover;
  return folder;
}

// ---- Our index: a table double with one key column -------------------------------------

class TBenchIndexColumn : public TZQBIndexColumnDefinition {
 public:
  explicit TBenchIndexColumn(TZQBRowColumn* Column) : FColumn(Column) {}
  TZQBRowColumn* SourceColumn() const override { return FColumn; }
  int32_t Collation() const override { return FColumn->Collation(); }
  bool Descending() const override { return false; }
  TZQBRowColumn* FColumn;
};

class TBenchIndex : public TZQBIndexDefinition {
 public:
  std::u16string Name() const override { return u"PK"; }
  int32_t IndexType() const override { return ZQBIndexTypePrimaryKey; }
  bool UniqueKeys() const override { return true; }
  int32_t IndexColumnCount() const override { return 1; }
  TZQBIndexColumnDefinition* GetIndexColumn(int32_t) const override { return FColumn.get(); }
  int32_t TextWordLength() const override { return 0; }
  int32_t KeySize() const override { return FKeySize; }
  bool RequiresRebuild() const override { return false; }
  void SetRequiresRebuild(bool) override {}
  std::unique_ptr<TBenchIndexColumn> FColumn;
  int32_t FKeySize = 0;
};

// The files and settings of one bench table, made before the table double
// that refers to them.
struct TBenchEnvironment {
  TBenchEnvironment() {
    OSFiles.Initialize();
    BenchSettings.SetCharacterSet(0);
  }
  TZQBOSFileManager OSFiles;
  TZQBEngineManagerSettings BenchSettings;
};

class TBenchTable : private TBenchEnvironment,
                    public zqblocaltest::TTableDouble,
                    public TZQBIndexFileOwner {
 public:
  TBenchTable(bool Text, const std::u16string& TableName)
      : TTableDouble(OSFiles, BenchSettings) {
    if (Text)
      FColumns.Add(u"K", ZQB_DT_CHAR, 0, TextLength).FCollation = TextCollation;
    else
      FColumns.Add(u"K", ZQB_DT_BIGINT);
    FColumns.Layout();
    FIndex.FColumn = std::make_unique<TBenchIndexColumn>(&FColumns.Column(0));
    FIndex.FKeySize = CalculateIndexKeySize(FIndex, FSettings.CharacterSet());
    Name = TableName;
    CheckSum = 1;
    SuppressWarning = true;
    IdentityColumn = -1;
    ProcessName = Session = Database = u"Bench";
    Handle = 1;
    Path = zqbpl::Utf8ToUtf16(Folder() + "/");
    // The session holds the table: no other session changes its files, so
    // none is registered for the change check.
  }

  int32_t RowsetRowSize() override { return 64; }

  int32_t IndexPageSize() override { return PageSize; }
  int32_t MaxIndexBufferSize() override { return 1 << 30; }
  int32_t IndexCount() override { return 1; }
  TZQBIndexDefinition* GetIndex(int32_t) override { return &FIndex; }
  int32_t RowFileLastNumber() override { return KeyCount; }

  TBenchIndex FIndex;
};

// A built index with its navigator and a key to search with. Each one has
// a file of its own, made by the engine and dropped by it.
struct TOurIndex {
  explicit TOurIndex(bool Text, const std::u16string& Name) : Table(Text, Name) {
    if (std::filesystem::exists(FileName()))
      throw std::runtime_error("the new index file was there before");
    File = std::make_unique<TZQBIndexManager>(&Table, &Table);
    File->CreateAndOpen();
    File->SetWriteBehavior(wbWhenFull);
    Nav = std::make_unique<TZQBIndexNavigator>(File.get(), 0);
    Key = std::make_unique<TZQBContainedIndexKeyValues>(Table.FSettings.CharacterSet(),
                                                        &Table.FIndex);
  }
  ~TOurIndex() {
    Nav.reset();
    File->Close();
    File->Drop();
  }
  std::string FileName() const {
    return Folder() + "/" + zqbpl::Utf16ToUtf8(Table.Name) + ".ZQBIdx";
  }
  int64_t FileSize() {
    File->FlushFile(true);
    return int64_t(std::filesystem::file_size(FileName()));
  }
  TBenchTable Table;
  std::unique_ptr<TZQBIndexManager> File;
  std::unique_ptr<TZQBIndexNavigator> Nav;
  std::unique_ptr<TZQBContainedIndexKeyValues> Key;
};

void SetKey(TZQBValue* Value, int64_t Key) { Value->SetAsLargeInt(Key); }
void SetKey(TZQBValue* Value, const std::string& Key) { Value->SetAsAnsiString(Key); }

// A new name for every build.
std::u16string NewIndexName(bool Text) {
  static int32_t builds = 0;
  return (Text ? u"TextKeys" : u"IntKeys") + zqbpl::Utf8ToUtf16(std::to_string(++builds));
}

template <class T>
std::unique_ptr<TOurIndex> BuildOurs(bool Text, const std::vector<T>& Keys) {
  auto index = std::make_unique<TOurIndex>(Text, NewIndexName(Text));
  TZQBValue* value = index->Key->Items(0);
  for (size_t i = 0; i < Keys.size(); ++i) {
    SetKey(value, Keys[i]);
    index->Nav->Insert(index->Key.get(), int32_t(i + 1));
  }
  return index;
}

std::unique_ptr<TOurIndex>& OursInt() {
  static std::unique_ptr<TOurIndex> index;
  return index;
}
std::unique_ptr<TOurIndex>& OursText() {
  static std::unique_ptr<TOurIndex> index;
  return index;
}

template <class T>
void OurInsert(benchmark::State& State, bool Text, const std::vector<T>& Keys,
               std::unique_ptr<TOurIndex>& Slot) {
  int64_t size = 0;
  for (auto _ : State) {
    State.PauseTiming();
    Slot.reset();
    State.ResumeTiming();
    Slot = BuildOurs(Text, Keys);
    size = Slot->FileSize();
    State.PauseTiming();
    if (Slot->File->ExternalKeys() != int32_t(Keys.size()))
      State.SkipWithError("the index does not hold every key");
    State.ResumeTiming();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(Keys.size()));
  State.counters["bytes/key"] = double(size) / double(Keys.size());
  State.counters["depth"] = Slot->Nav->NumLevels();
}

template <class T>
void OurLookup(benchmark::State& State, const std::vector<T>& Keys,
               std::unique_ptr<TOurIndex>& Slot, bool Text) {
  if (!Slot) Slot = BuildOurs(Text, Keys);
  const std::vector<int32_t> order = LookupOrder(Keys.size());
  TZQBValue* value = Slot->Key->Items(0);
  size_t i = 0;
  int64_t found = 0;
  bool changes = false;
  for (auto _ : State) {
    const int32_t position = order[i];
    SetKey(value, Keys[size_t(position)]);
    found += Slot->Nav->Search(Slot->Key.get(), 0, false, changes) == 0 &&
             Slot->Nav->GetRowNumber() == position + 1;
    if (++i == order.size()) i = 0;
  }
  if (found != int64_t(State.iterations())) State.SkipWithError("a key was not found");
  State.SetItemsProcessed(int64_t(State.iterations()));
}

template <class T>
void OurScan(benchmark::State& State, const std::vector<T>& Keys,
             std::unique_ptr<TOurIndex>& Slot, bool Text) {
  if (!Slot) Slot = BuildOurs(Text, Keys);
  int64_t total = 0;
  bool changes = false;
  for (auto _ : State) {
    int64_t n = 0;
    int64_t sum = 0;
    for (bool ok = Slot->Nav->First(changes); ok; ok = Slot->Nav->Next(changes)) {
      sum += Slot->Nav->GetRowNumber();
      ++n;
    }
    if (n != int64_t(Keys.size()) || sum != RowNumberSum(Keys.size()))
      State.SkipWithError("the scan missed entries");
    total += n;
  }
  State.SetItemsProcessed(total);
}

void BM_Index_Int_Insert(benchmark::State& S) { OurInsert(S, false, IntKeys(), OursInt()); }
void BM_Index_Int_Lookup(benchmark::State& S) { OurLookup(S, IntKeys(), OursInt(), false); }
void BM_Index_Int_Scan(benchmark::State& S) { OurScan(S, IntKeys(), OursInt(), false); }
void BM_Index_Text_Insert(benchmark::State& S) { OurInsert(S, true, TextKeys(), OursText()); }
void BM_Index_Text_Lookup(benchmark::State& S) { OurLookup(S, TextKeys(), OursText(), true); }
void BM_Index_Text_Scan(benchmark::State& S) { OurScan(S, TextKeys(), OursText(), true); }

// ---- std::map --------------------------------------------------------------------------

struct TNoCaseLess {
  bool operator()(const std::string& A, const std::string& B) const {
    return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(), [](char X, char Y) {
      return std::tolower(static_cast<unsigned char>(X)) < std::tolower(static_cast<unsigned char>(Y));
    });
  }
};

template <class TMap, class T>
void MapRun(benchmark::State& State, const std::vector<T>& Keys, int Mode) {
  static std::unique_ptr<TMap> built;
  if (Mode == 0) {
    for (auto _ : State) {
      built = std::make_unique<TMap>();
      for (size_t i = 0; i < Keys.size(); ++i) built->emplace(Keys[i], int32_t(i + 1));
    }
    State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(Keys.size()));
    return;
  }
  if (!built) {
    built = std::make_unique<TMap>();
    for (size_t i = 0; i < Keys.size(); ++i) built->emplace(Keys[i], int32_t(i + 1));
  }
  if (built->size() != Keys.size()) State.SkipWithError("the map does not hold every key");
  if (Mode == 1) {
    const std::vector<int32_t> order = LookupOrder(Keys.size());
    size_t i = 0;
    int64_t found = 0;
    for (auto _ : State) {
      const int32_t position = order[i];
      auto it = built->find(Keys[size_t(position)]);
      found += it != built->end() && it->second == position + 1;
      if (++i == order.size()) i = 0;
    }
    if (found != int64_t(State.iterations())) State.SkipWithError("a key was not found");
    State.SetItemsProcessed(int64_t(State.iterations()));
  } else {
    for (auto _ : State) {
      int64_t sum = 0;
      for (const auto& entry : *built) sum += entry.second;
      if (sum != RowNumberSum(Keys.size())) State.SkipWithError("the scan missed entries");
    }
    State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(Keys.size()));
  }
}

using TIntMap = std::map<int64_t, int32_t>;
using TTextMap = std::map<std::string, int32_t, TNoCaseLess>;
void BM_Map_Int_Insert(benchmark::State& S) { MapRun<TIntMap>(S, IntKeys(), 0); }
void BM_Map_Int_Lookup(benchmark::State& S) { MapRun<TIntMap>(S, IntKeys(), 1); }
void BM_Map_Int_Scan(benchmark::State& S) { MapRun<TIntMap>(S, IntKeys(), 2); }
void BM_Map_Text_Insert(benchmark::State& S) { MapRun<TTextMap>(S, TextKeys(), 0); }
void BM_Map_Text_Lookup(benchmark::State& S) { MapRun<TTextMap>(S, TextKeys(), 1); }
void BM_Map_Text_Scan(benchmark::State& S) { MapRun<TTextMap>(S, TextKeys(), 2); }

// ---- SQLite ----------------------------------------------------------------------------

struct TSqlite {
  explicit TSqlite(bool Text) {
    static int32_t builds = 0;
    FPath = Folder() + (Text ? "/text" : "/int") + std::to_string(++builds) + ".sqlite";
    if (std::filesystem::exists(FPath))
      throw std::runtime_error("the new database was there before");
    sqlite3_open(FPath.c_str(), &FDb);
    Exec("PRAGMA page_size=4096");
    Exec("PRAGMA journal_mode=OFF");
    Exec("PRAGMA synchronous=OFF");
    // Our index runs under the table's exclusive lock; SQLite keeps its lock
    // too, instead of taking and checking it for every statement.
    Exec("PRAGMA locking_mode=EXCLUSIVE");
    Exec("PRAGMA cache_size=-1048576");
    Exec(Text ? "CREATE TABLE t(k TEXT COLLATE NOCASE PRIMARY KEY, r INTEGER) WITHOUT ROWID"
              : "CREATE TABLE t(k INTEGER PRIMARY KEY, r INTEGER) WITHOUT ROWID");
  }
  ~TSqlite() {
    sqlite3_close(FDb);
    std::error_code ec;
    std::filesystem::remove(FPath, ec);
  }
  int64_t Count() {
    sqlite3_stmt* count = Prepare("SELECT count(*) FROM t");
    const int64_t n = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    sqlite3_finalize(count);
    return n;
  }
  void Exec(const char* Sql) { sqlite3_exec(FDb, Sql, nullptr, nullptr, nullptr); }
  sqlite3_stmt* Prepare(const char* Sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(FDb, Sql, -1, &statement, nullptr);
    return statement;
  }
  static void Bind(sqlite3_stmt* S, int64_t Key) { sqlite3_bind_int64(S, 1, Key); }
  static void Bind(sqlite3_stmt* S, const std::string& Key) {
    sqlite3_bind_text(S, 1, Key.data(), int(Key.size()), SQLITE_STATIC);
  }
  int64_t FileSize() { return int64_t(std::filesystem::file_size(FPath)); }
  std::string FPath;
  sqlite3* FDb = nullptr;
};

template <class T>
std::unique_ptr<TSqlite> BuildSqlite(bool Text, const std::vector<T>& Keys) {
  auto db = std::make_unique<TSqlite>(Text);
  db->Exec("BEGIN");
  sqlite3_stmt* insert = db->Prepare("INSERT INTO t(k, r) VALUES(?1, ?2)");
  for (size_t i = 0; i < Keys.size(); ++i) {
    TSqlite::Bind(insert, Keys[i]);
    sqlite3_bind_int(insert, 2, int(i + 1));
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  db->Exec("COMMIT");
  return db;
}

template <class T>
void SqliteRun(benchmark::State& State, bool Text, const std::vector<T>& Keys, int Mode) {
  static std::unique_ptr<TSqlite> built[2];
  std::unique_ptr<TSqlite>& slot = built[Text ? 1 : 0];
  if (Mode == 0) {
    int64_t size = 0;
    for (auto _ : State) {
      State.PauseTiming();
      slot.reset();
      State.ResumeTiming();
      slot = BuildSqlite(Text, Keys);
      size = slot->FileSize();
      State.PauseTiming();
      if (slot->Count() != int64_t(Keys.size())) State.SkipWithError("SQLite misses keys");
      State.ResumeTiming();
    }
    State.SetItemsProcessed(int64_t(State.iterations()) * int64_t(Keys.size()));
    State.counters["bytes/key"] = double(size) / double(Keys.size());
    return;
  }
  if (!slot) slot = BuildSqlite(Text, Keys);
  if (Mode == 1) {
    const std::vector<int32_t> order = LookupOrder(Keys.size());
    sqlite3_stmt* find = slot->Prepare("SELECT r FROM t WHERE k = ?1");
    size_t i = 0;
    int64_t found = 0;
    for (auto _ : State) {
      const int32_t position = order[i];
      TSqlite::Bind(find, Keys[size_t(position)]);
      found += sqlite3_step(find) == SQLITE_ROW && sqlite3_column_int(find, 0) == position + 1;
      sqlite3_reset(find);
      if (++i == order.size()) i = 0;
    }
    sqlite3_finalize(find);
    if (found != int64_t(State.iterations())) State.SkipWithError("a key was not found");
    State.SetItemsProcessed(int64_t(State.iterations()));
  } else {
    sqlite3_stmt* scan = slot->Prepare("SELECT r FROM t ORDER BY k");
    int64_t total = 0;
    for (auto _ : State) {
      int64_t n = 0;
      int64_t sum = 0;
      while (sqlite3_step(scan) == SQLITE_ROW) {
        sum += sqlite3_column_int(scan, 0);
        ++n;
      }
      sqlite3_reset(scan);
      if (n != int64_t(Keys.size()) || sum != RowNumberSum(Keys.size()))
        State.SkipWithError("the scan missed entries");
      total += n;
    }
    sqlite3_finalize(scan);
    State.SetItemsProcessed(total);
  }
}

void BM_Sqlite_Int_Insert(benchmark::State& S) { SqliteRun(S, false, IntKeys(), 0); }
void BM_Sqlite_Int_Lookup(benchmark::State& S) { SqliteRun(S, false, IntKeys(), 1); }
void BM_Sqlite_Int_Scan(benchmark::State& S) { SqliteRun(S, false, IntKeys(), 2); }
void BM_Sqlite_Text_Insert(benchmark::State& S) { SqliteRun(S, true, TextKeys(), 0); }
void BM_Sqlite_Text_Lookup(benchmark::State& S) { SqliteRun(S, true, TextKeys(), 1); }
void BM_Sqlite_Text_Scan(benchmark::State& S) { SqliteRun(S, true, TextKeys(), 2); }

}  // namespace

BENCHMARK(BM_Index_Int_Insert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Map_Int_Insert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Int_Insert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Index_Int_Lookup);
BENCHMARK(BM_Map_Int_Lookup);
BENCHMARK(BM_Sqlite_Int_Lookup);
BENCHMARK(BM_Index_Int_Scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Map_Int_Scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Int_Scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Index_Text_Insert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Map_Text_Insert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Text_Insert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Index_Text_Lookup);
BENCHMARK(BM_Map_Text_Lookup);
BENCHMARK(BM_Sqlite_Text_Lookup);
BENCHMARK(BM_Index_Text_Scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Map_Text_Scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Text_Scan)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_Index_Int_Insert", "BM_Sqlite_Int_Insert");
ZQB_BENCH_PEER("BM_Index_Int_Lookup", "BM_Sqlite_Int_Lookup");
ZQB_BENCH_PEER("BM_Index_Int_Scan", "BM_Sqlite_Int_Scan");
ZQB_BENCH_PEER("BM_Index_Text_Insert", "BM_Sqlite_Text_Insert");
ZQB_BENCH_PEER("BM_Index_Text_Lookup", "BM_Sqlite_Text_Lookup");
ZQB_BENCH_PEER("BM_Index_Text_Scan", "BM_Sqlite_Text_Scan");
ZQB_BENCH_PEER("BM_Index_Int_Insert", "BM_Map_Int_Insert");
ZQB_BENCH_PEER("BM_Index_Int_Lookup", "BM_Map_Int_Lookup");
ZQB_BENCH_PEER("BM_Index_Text_Insert", "BM_Map_Text_Insert");
ZQB_BENCH_PEER("BM_Index_Text_Lookup", "BM_Map_Text_Lookup");
