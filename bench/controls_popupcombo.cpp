// The searchable popup combo beside Qt's own completer, offscreen: 20,000
// distinct values, the drop-down open, a user typing five letters; per key
// the list narrows to the values holding the letters typed so far. Ours:
// the key reaches the combo's type-to-filter list and its refill runs (what
// the pause after a key starts). The peer: a QCompleter over a
// QStringListModel of the same values, matching anywhere in the text
// (Qt::MatchContains, without case), its prefix set and its popup shown
// for each key. Held to at most 1.5x the peer's time per key.
#include <benchmark/benchmark.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QLineEdit>
#include <QStringListModel>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "bench/zqbbenchapp.h"
#include "bench/zqbbenchpeers.h"
#include "framework/controls/uFrameworkCombos.h"
#include "framework/data/uSystemDB.h"

namespace {

constexpr int32_t kValues = 20000;
// Five letters typed, one at a time.
constexpr char16_t kTyped[] = u"korav";

// 20,000 distinct values made of syllables (about a third of them hold "k",
// a handful "korav").
const std::vector<std::u16string>& Values() {
  static const std::vector<std::u16string> values = [] {
    static const char16_t* syllables[] = {u"ka", u"ko", u"ra", u"vo", u"li", u"me", u"su", u"ta", u"ne", u"po",
                                          u"di", u"gu", u"fa", u"bi", u"ze", u"lo", u"mi", u"ru", u"av", u"ek"};
    std::set<std::u16string> seen;
    std::vector<std::u16string> v;
    uint32_t seed = 12345;
    while (int32_t(v.size()) < kValues) {
      std::u16string s;
      for (int32_t n = 0; n < 4; ++n) {
        seed = seed * 1103515245u + 12345u;
        s += syllables[(seed >> 16) % 20];
      }
      s[0] = char16_t(s[0] - u'a' + u'A');
      if (seen.insert(s).second) v.push_back(s);
    }
    return v;
  }();
  return values;
}

void BM_PopupCombo_FilterPerKey(benchmark::State& State) {
  zqbbench::EnsureBenchApplication();
  TForm form(nullptr);
  form.SetBounds(0, 0, 400, 300);
  auto* combo = new TkvSearchableTextCombo(&form, u"SELECT Name FROM Bench", true);
  combo->SetBounds(10, 10, 300, 24);
  form.Show();
  // The list's rows as the list store holds them.
  TkvIDStore store(u"");
  for (const std::u16string& v : Values()) store.Add(v);
  TkvSearchableList* list = combo->SearchableList;
  list->IDStore = &store;
  list->Filled = true;
  list->FillItems();
  combo->DropDown();
  int64_t keys = 0;
  for (auto _ : State) {
    list->SearchText.clear();
    for (const char16_t* k = kTyped; *k != 0; ++k) {
      char16_t key = *k;
      list->ListBoxKeyPress(list, key);
      list->FillItems();
      ++keys;
    }
    benchmark::DoNotOptimize(list->Count());
  }
  State.counters["per-key-us"] = benchmark::Counter(double(keys), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  State.counters["shown"] = double(list->Count());
  combo->CloseUp();
}

void BM_QtCompleter_FilterPerKey(benchmark::State& State) {
  zqbbench::EnsureBenchApplication();
  QWidget window;
  window.resize(400, 300);
  auto* edit = new QLineEdit(&window);
  edit->setGeometry(10, 10, 300, 24);
  window.show();
  QStringList strings;
  for (const std::u16string& v : Values()) strings << QString::fromStdU16String(v);
  QStringListModel model(strings);
  QCompleter completer(&model);
  completer.setFilterMode(Qt::MatchContains);
  completer.setCaseSensitivity(Qt::CaseInsensitive);
  completer.setWidget(edit);
  int64_t keys = 0;
  for (auto _ : State) {
    // The completer keeps what it matched per prefix: a user's first
    // search finds no such memory.
    State.PauseTiming();
    completer.setModel(nullptr);
    completer.setModel(&model);
    State.ResumeTiming();
    QString prefix;
    for (const char16_t* k = kTyped; *k != 0; ++k) {
      prefix += QChar(*k);
      completer.setCompletionPrefix(prefix);
      completer.complete();
      benchmark::DoNotOptimize(completer.completionCount());
      ++keys;
    }
  }
  State.counters["per-key-us"] = benchmark::Counter(double(keys), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  State.counters["shown"] = double(completer.completionCount());
  completer.popup()->hide();
}

}  // namespace

BENCHMARK(BM_PopupCombo_FilterPerKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtCompleter_FilterPerKey)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_PopupCombo_FilterPerKey", "BM_QtCompleter_FilterPerKey");
