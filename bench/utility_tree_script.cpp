// The SQL script tree of a 5,000-statement script (cut, classified, its
// nodes built by kind, added to the tree and the window drawn) beside a
// QTreeWidget given the same nodes and drawn the same way. Offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/zqbbenchgui.h"
#include "bench/zqbbenchpeers.h"
#include "framework/business/uSQLStatements.h"
#include "framework/controls/uVirtualSQLTree.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbguiapp.h"

namespace {

constexpr int32_t kStatements = 5000;

// Five statement kinds on a few objects each, as a generated script has.
std::u16string Script() {
  static const std::u16string script = [] {
    std::u16string s;
    for (int32_t i = 0; i < kStatements; ++i) {
      const std::u16string n = ZQBFromUtf8(std::to_string(i));
      switch (i % 5) {
        case 0: s += u"CREATE TABLE T" + n + u" (ID INTEGER, Name VARCHAR(40))!\r"; break;
        case 1: s += u"CREATE INDEX I" + n + u" ON T" + n + u" (Name)!\r"; break;
        case 2: s += u"INSERT INTO T" + n + u" (ID, Name) VALUES (1, 'x')!\r"; break;
        case 3: s += u"UPDATE T" + n + u" SET Name = 'y' WHERE ID = 1!\r"; break;
        default: s += u"DROP VIEW V" + n + u"!\r"; break;
      }
    }
    return s;
  }();
  return script;
}

void EnsureApplication() { zqbbench::EnsureGuiApplication(); }

void BM_ScriptTree_Build(benchmark::State& State) {
  EnsureApplication();
  TForm form(nullptr);
  form.SetBounds(0, 0, 900, 600);
  auto* tree = new TkvVirtualSQLTree(&form, alClient);
  form.Show();
  const std::u16string script = Script();
  for (auto _ : State) {
    tree->SetSQLScript(script);
    tree->FullExpand();
    form.repaint();
    QApplication::processEvents();
  }
  if (tree->SQLStatementCount() < kStatements) State.SkipWithError("statements missing");
  State.SetItemsProcessed(State.iterations() * kStatements);
}
BENCHMARK(BM_ScriptTree_Build)->Unit(benchmark::kMillisecond);

void BM_ScriptTree_QTreeWidget(benchmark::State& State) {
  EnsureApplication();
  // The same nodes, made once: the widget is only given them.
  TkvSQLStatementList list;
  list.SetSQLScript(Script());
  const std::vector<TkvSQLTreeNode> nodes = SQLTreeNodes(list, stoSQLKind);
  QWidget window;
  window.resize(900, 600);
  auto* widget = new QTreeWidget(&window);
  widget->setGeometry(0, 0, 300, 600);
  widget->setHeaderHidden(true);
  window.show();
  for (auto _ : State) {
    widget->clear();
    std::vector<QTreeWidgetItem*> made(nodes.size(), nullptr);
    for (size_t i = 0; i < nodes.size(); ++i) {
      const TkvSQLTreeNode& n = nodes[i];
      QTreeWidgetItem* item = n.Parent < 0 ? new QTreeWidgetItem(widget) : new QTreeWidgetItem(made[size_t(n.Parent)]);
      item->setText(0, QString::fromStdU16String(n.NodeLabel));
      made[i] = item;
    }
    widget->expandAll();
    window.repaint();
    QApplication::processEvents();
  }
  State.SetItemsProcessed(State.iterations() * kStatements);
}
BENCHMARK(BM_ScriptTree_QTreeWidget)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_ScriptTree_Build", "BM_ScriptTree_QTreeWidget");

}  // namespace
