// The framework's navigation tree (TkvVirtualTree) with 50,000 nodes read
// from three SQL sources (500 top nodes, 19,500 under them, 30,000 under
// those), filled and then filtered by "inv" (every tenth title holds it),
// beside Qt's own way of doing the same: the same three queries read
// through a query component into a QStandardItemModel (parents found by a
// hash of the position keys) under a QTreeView, filtered by a recursive
// QSortFilterProxyModel, every node expanded as the tree's filter does.
// Offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHash>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTreeView>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/zqbbenchframework.h"
#include "bench/zqbbenchgui.h"
#include "bench/zqbbenchpeers.h"
#include "framework/controls/uTrees.h"
#include "framework/data/uDB.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"
#include "tests/framework/data/ukvdataworld.h"

namespace {

// Both runs must end with the sum, 50,000. Parents are dealt out by remainder, so each top node
// gets 39 middle nodes, while the first 10,500 middle nodes get two leaves and the other 9,000 get
// one.
constexpr int32_t kTop = 500;
constexpr int32_t kMiddle = 19500;
constexpr int32_t kLeaves = 30000;

std::u16string Number(int32_t N) { return ZQBFromUtf8(std::to_string(N)); }

// Parents must come in an earlier source than their children: the Qt side looks each parent up
// among the items already made.
const char16_t* const kSources[] = {
    u"SELECT PositionID, ParentID, Title FROM BenchNodes WHERE Src = 1 ORDER BY N",
    u"SELECT PositionID, ParentID, Title FROM BenchNodes WHERE Src = 2 ORDER BY N",
    u"SELECT PositionID, ParentID, Title FROM BenchNodes WHERE Src = 3 ORDER BY N"};

// The connected database object over a configuration whose application
// database holds the 50,000 node rows; the window the trees sit in.
TForm* World() {
  // Built on the first call and shared by both benchmarks, so the table is created and filled once
  // per process, outside the timed loops.
  static TForm* form = [] {
    zqbbench::EnsureGuiApplication();
    zqbbench::ConnectFrameworkBench("virtualtree");
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    q->SQL()->SetText(
        u"CREATE TABLE BenchNodes (Src INTEGER, N INTEGER, PositionID VARCHAR(20), ParentID VARCHAR(20), Title "
        u"VARCHAR(60), PRIMARY KEY (Src, N))");
    q->ExecSQL();
    q->CloseUnprepare();
    q->SQL()->SetText(u"INSERT INTO BenchNodes VALUES (:Src, :N, :PositionID, :ParentID, :Title)");
    q->Prepare();
    int32_t n = 0;
    auto row = [&](int32_t aSrc, const std::u16string& aPos, const std::u16string& aParent) {
      // n runs on across the three sources and is raised only when N is set below, so title and N
      // agree: 13 gives "Invoice 13", 14 gives "Order 14". All three level sizes are multiples of
      // ten, so an Invoice node's ancestors and descendants are Invoice nodes too.
      const std::u16string title = (n % 10 == 3 ? u"Invoice " : u"Order ") + Number(n);
      q->ParamByName(u"Src")->SetValue(Variant(aSrc));
      q->ParamByName(u"N")->SetValue(Variant(n++));
      q->ParamByName(u"PositionID")->SetValue(Variant(aPos));
      q->ParamByName(u"ParentID")->SetValue(Variant(aParent));
      q->ParamByName(u"Title")->SetValue(Variant(title));
      q->ExecSQL();
    };
    for (int32_t i = 0; i < kTop; ++i) row(1, u"t" + Number(i), u"");
    // Row m500 goes under t0 again, as 500 % 500 is 0.
    for (int32_t i = 0; i < kMiddle; ++i) row(2, u"m" + Number(i), u"t" + Number(i % kTop));
    for (int32_t i = 0; i < kLeaves; ++i) row(3, u"l" + Number(i), u"m" + Number(i % kMiddle));
    q->CloseUnprepare();
    auto* f = new TForm(nullptr);
    f->SetBounds(0, 0, 600, 800);
    f->Show();
    return f;
  }();
  return form;
}

void BM_VirtualTree_FillAndFilter(benchmark::State& State) {
  TForm* form = World();
  TkvVirtualTree* tree = new TkvVirtualTree(form, u"Bench Tree", nullptr);
  tree->AddFiltering();
  for (int32_t i = 0; i < 3; ++i) tree->AddSQLStr(u"Source " + Number(i), kSources[i]);
  size_t nodes = 0;
  for (auto _ : State) {
    tree->Refresh();
    tree->FilterTree(u"inv");
    // Taken after filtering, yet checked against the full 50,000, so the count has to include the
    // nodes the filter hides.
    nodes = tree->AllNodes().size();
  }
  if (nodes != size_t(kTop + kMiddle + kLeaves)) State.SkipWithError("nodes missing from the tree");
  State.SetItemsProcessed(State.iterations() * int64_t(nodes));
  // The tool bar is reached through the tree, so it has to go first. Both would otherwise stay on
  // the form the next benchmark uses.
  delete tree->ToolBar;
  delete tree;
}
BENCHMARK(BM_VirtualTree_FillAndFilter)->Unit(benchmark::kMillisecond);

void BM_VirtualTree_QtModelAndProxy(benchmark::State& State) {
  TForm* form = World();
  QTreeView view(form);
  view.resize(form->width(), form->height());
  view.show();
  TZQBQuery q(nullptr);
  q.SetSessionName(DBObject()->SessionName());
  q.SetDatabaseName(DBObject()->DatabaseName());
  int64_t nodes = 0;
  for (auto _ : State) {
    // Declared before the proxy, so it is destroyed after it. The model owns the appended items;
    // byKey only points at them.
    auto model = std::make_unique<QStandardItemModel>();
    QSortFilterProxyModel proxy;
    QHash<QString, QStandardItem*> byKey;
    nodes = 0;
    for (const char16_t* sql : kSources) {
      q.Close();
      q.UnPrepare();
      q.SQL()->SetText(sql);
      q.Open();
      TField* pos = q.FieldByName(u"PositionID");
      TField* parent = q.FieldByName(u"ParentID");
      TField* title = q.FieldByName(u"Title");
      for (q.First(); !q.Eof(); q.Next()) {
        auto* item = new QStandardItem(ToQString(title->AsString()));
        const QString parentKey = ToQString(parent->AsString());
        // An empty or unknown parent key gives null, and the item then becomes a top node instead
        // of being lost.
        QStandardItem* up = parentKey.isEmpty() ? nullptr : byKey.value(parentKey, nullptr);
        (up != nullptr ? up : model->invisibleRootItem())->appendRow(item);
        byKey.insert(ToQString(pos->AsString()), item);
        ++nodes;
      }
    }
    q.Close();
    proxy.setSourceModel(model.get());
    // A row stays if it or a descendant matches. Here that leaves 5,000 nodes: 50 top, 1,950
    // middle and 3,000 leaves.
    proxy.setRecursiveFilteringEnabled(true);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    view.setModel(&proxy);
    proxy.setFilterFixedString(QStringLiteral("inv"));
    view.expandAll();
    // Without a parent index this counts top rows only, 50 here.
    benchmark::DoNotOptimize(proxy.rowCount());
    // The view outlives the round's proxy and model, so it lets go of them before they are
    // destroyed.
    view.setModel(nullptr);
  }
  // Counts rows read from the queries, not rows left by the filter.
  if (nodes != kTop + kMiddle + kLeaves) State.SkipWithError("nodes missing from the model");
  State.SetItemsProcessed(State.iterations() * nodes);
}
BENCHMARK(BM_VirtualTree_QtModelAndProxy)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_VirtualTree_FillAndFilter", "BM_VirtualTree_QtModelAndProxy");

}  // namespace
