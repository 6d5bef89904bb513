// The ID-list viewer over 1,000 record IDs (the list text taken apart, the
// content query of the table's list script run, its rows turned into the
// line of links, the page set under the ID-list style sheet and painted)
// beside a bare QTextBrowser given the same page under the same style
// sheet and painted. Offscreen, on a database of the tests' world with a
// Staff table of 1,000 rows.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextBrowser>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/zqbbenchframework.h"
#include "bench/zqbbenchgui.h"
#include "bench/zqbbenchpeers.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/views/uIDListViewers.h"
#include "framework/views/uIDListViewersLogic.h"
#include "platform/gui/zqbguiapp.h"
#include "tests/framework/data/ukvdataworld.h"

namespace {

constexpr int32_t kIDs = 1000;

std::u16string Number(int32_t N) { return ZQBFromUtf8(std::to_string(N)); }

// The Staff table's list script, as the business objects would give it.
class TStaffHooks : public TkvBusinessObjectHooks {
 public:
  bool Exists(const std::u16string& TableName) override { return TableName == u"Staff"; }
  int32_t ImageIndex(const std::u16string&) override { return 0; }
  bool IsExtension(const std::u16string&) override { return false; }
  void PostIfCurrent(const std::u16string&, int32_t) override {}
  void CheckPostEverything() override {}
  std::u16string ObjectText(const std::u16string& TableName, const std::u16string& Which) override {
    return TableName == u"Staff" && Which == u"ListScript" ? u"SELECT Name, ID FROM Staff ORDER BY Name" : u"";
  }
};

// The connected database with the Staff rows, and the ID list of all of them.
const std::u16string& World() {
  static const std::u16string ids = [] {
    zqbbench::EnsureGuiApplication();
    zqbbench::ConnectFrameworkBench("views");
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    q->SQL()->SetText(u"CREATE TABLE Staff (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(40))");
    q->ExecSQL();
    std::u16string list;
    for (int32_t i = 1; i <= kIDs; ++i) {
      q->CloseUnprepare();
      q->SQL()->SetText(u"INSERT INTO Staff (ID, Name) VALUES (" + Number(i) + u", 'Person " + Number(i) + u"')");
      q->ExecSQL();
      list += (i > 1 ? u", " : u"") + Number(i);
    }
    q->CloseUnprepare();
    static TStaffHooks hooks;
    SetBusinessObjectHooks(&hooks);
    return list;
  }();
  return ids;
}

// The page the viewer shows for every ID (made once by a viewer).
const std::u16string& Page() {
  static const std::u16string page = [] {
    TkvIDListViewerNODB viewer(nullptr);
    viewer.SetTableName(u"Staff");
    viewer.SetIDs(World());
    return viewer.HTML();
  }();
  return page;
}

void BM_IDListViewer_1000IDs(benchmark::State& State) {
  const std::u16string& ids = World();
  TkvIDListViewerNODB viewer(nullptr);
  viewer.resize(800, 600);
  viewer.show();
  viewer.SetTableName(u"Staff");
  for (auto _ : State) {
    viewer.SetIDs(ids);
    viewer.viewport()->repaint();
  }
  if (viewer.HTML().find(u"Person 1000,") == std::u16string::npos) State.SkipWithError("records missing");
  State.SetItemsProcessed(State.iterations() * kIDs);
}
BENCHMARK(BM_IDListViewer_1000IDs)->Unit(benchmark::kMillisecond);

void BM_QTextBrowser_SetHtml1000Links(benchmark::State& State) {
  World();
  QTextBrowser browser;
  browser.document()->setDefaultStyleSheet(QString::fromStdU16String(IDListStyleSheet()));
  browser.resize(800, 600);
  browser.show();
  const QString html = QString::fromStdU16String(Page());
  for (auto _ : State) {
    browser.setHtml(html);
    browser.viewport()->repaint();
  }
  if (browser.document()->isEmpty()) State.SkipWithError("nothing loaded");
  State.SetItemsProcessed(State.iterations() * kIDs);
}
BENCHMARK(BM_QTextBrowser_SetHtml1000Links)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_IDListViewer_1000IDs", "BM_QTextBrowser_SetHtml1000Links");

}  // namespace
