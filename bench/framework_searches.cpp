// A business object's text search beside its statement: the People object's
// text search over 100,000 People rows (every tenth name holds the searched
// text, so 10,000 rows are found), its rows filled into the search form's
// list, against the same SELECT, its value bound, through a TZQBQuery alone,
// every row's fields read.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/zqbbenchdialogs.h"
#include "bench/zqbbenchframework.h"
#include "bench/zqbbenchpeers.h"
#include "framework/business/uEntities.h"
#include "framework/data/uDB.h"
#include "tests/framework/data/ukvdataworld.h"

namespace {

// Times ExecuteTextSearch on a People business object against the object's own SQL run through a
// plain query component. World() fills the table once, and registers a maker whose forms merely
// store the rows handed to them. That maker also records its latest form in gForm, which is how
// the benchmark counts what the search delivered. Both sides must find kFound rows.
constexpr int32_t kRows = 100000;
constexpr int32_t kFound = kRows / 10;
constexpr char16_t kListScript[] = u"SELECT FullName, ID FROM People ORDER BY FullName";
// Lower case on purpose of the match: the stored names hold "O'Brien" and the peer binds
// "%O'BRIEN%", so the search has to ignore case to find them.
constexpr char16_t kSearched[] = u"o'brien";

using zqbbench::TBenchDialogs;

// The search form's list: the rows it is given.
class TListForm : public TkvBOSearchForm {
 public:
  void SetCaption(const std::u16string&) override {}
  void SetSQLStr(const std::u16string&) override {}
  // Copies the whole list, so the form does not depend on the caller's vector; FirstID and Count
  // read this copy.
  void SetRows(const std::vector<std::pair<int32_t, std::u16string>>& aRows) override { Rows = aRows; }
  void SetSearchText(const std::u16string&) override {}
  int32_t Count() override { return int32_t(Rows.size()); }
  int32_t FirstID() override { return Rows.empty() ? -1 : Rows[0].first; }
  void Show() override {}
  void Close() override {}
  int32_t PickModal() override { return -1; }
  std::vector<std::pair<int32_t, std::u16string>> Rows;
};

// Does not own the form: the maker hands ownership to its caller, so this is valid only while that
// owner keeps the form. It stays null until a form is made.
TListForm* gForm = nullptr;

// The database with 100,000 more People rows and the People object.
TkvBusinessObject* World() {
  static TkvBusinessObject* people = [] {
    static TBenchDialogs dialogs;
    SetDialogService(&dialogs);
    TkvDBObject* o = DBConnected ? DBObject() : zqbbench::ConnectFrameworkBench("framework");
    o->LogOn();
    o->Database()->StartTransaction(TZQBStringsArray{}, -1);
    TZQBQuery fill(nullptr);
    fill.SetDatabaseName(o->DatabaseName());
    fill.SetSessionName(o->SessionName());
    fill.SQL()->SetText(u"INSERT INTO People (FullName, Password, SecurityLevelID) VALUES (:N, 'x', 1)");
    fill.Prepare();
    for (int32_t i = 1; i <= kRows; ++i) {
      const std::string n = std::to_string(i);
      // Row 10 becomes "Pat O'Brien 10" and row 11 "Person number 11", giving 10,000 matches. The
      // name is bound as a parameter, so its apostrophe needs no doubling.
      fill.Params()->Items(0)->SetValue(
          Variant(ZQBFromUtf8(i % 10 == 0 ? "Pat O'Brien " + n : "Person number " + n)));
      fill.ExecSQL();
    }
    fill.UnPrepare();
    o->Database()->Commit(true);
    // The maker is set before any search runs, so the forms made are the row-storing ones above.
    SetSearchFormMaker([](TkvBusinessObject*) {
      auto f = std::make_unique<TListForm>();
      gForm = f.get();
      return std::unique_ptr<TkvBOSearchForm>(std::move(f));
    });
    InstallBusinessObjects();
    // Kept for the whole run through the static pointer, so both benchmarks use one object with
    // the same list script.
    auto* bo = new TkvBusinessObject(u"People", nullptr);
    bo->SetListScript(kListScript);
    return bo;
  }();
  return people;
}

void BM_TextSearch_Objects(benchmark::State& State) {
  TkvBusinessObject* people = World();
  for (auto _ : State) people->ExecuteTextSearch(kSearched);
  // A null gForm means that no form was ever made; it is tested first so that Count() is not
  // called on it.
  if (gForm == nullptr || gForm->Count() != kFound) State.SkipWithError("wrong row count");
  State.SetItemsProcessed(State.iterations() * kFound);
}
BENCHMARK(BM_TextSearch_Objects)->Unit(benchmark::kMillisecond);

void BM_TextSearch_Query(benchmark::State& State) {
  TkvBusinessObject* people = World();
  TkvDBObject* db = DBObject();
  TZQBQuery q(nullptr);
  q.SetDatabaseName(db->DatabaseName());
  q.SetSessionName(db->SessionName());
  // Taken from the object itself, so both sides run the same statement even if the list script
  // changes.
  const std::u16string sql = people->TextSearchSQL();
  int64_t rows = 0;
  for (auto _ : State) {
    q.Close();
    q.UnPrepare();
    q.SQL()->SetText(sql);
    // Bound after SetText on each pass, because the parameter comes from the text just set.
    q.ParamByName(u"SearchText")->SetValue(Variant(u"%O'BRIEN%"));
    q.Open();
    // Reset on each pass; otherwise the count would add up over the passes and fail the check
    // below.
    rows = 0;
    for (q.First(); !q.Eof(); q.Next()) {
      for (int32_t f = 0; f < q.FieldCount(); ++f) benchmark::DoNotOptimize(q.Fields(f)->AsString());
      ++rows;
    }
    q.Close();
  }
  if (rows != kFound) State.SkipWithError("wrong row count");
  State.SetItemsProcessed(State.iterations() * kFound);
}
BENCHMARK(BM_TextSearch_Query)->Unit(benchmark::kMillisecond);

ZQB_BENCH_PEER("BM_TextSearch_Objects", "BM_TextSearch_Query");

}  // namespace
