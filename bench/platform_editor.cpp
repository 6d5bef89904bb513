// The syntax editor beside a bare QPlainTextEdit on a 20,000-line SQL
// script, offscreen: loading the file (read, decode, set; the editor
// colours every line as it takes the text), painting the first screen,
// then selecting all and cutting it to the clipboard.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>

#include <cstdlib>
#include <string>

#include "bench/zqbbenchapp.h"
#include "bench/zqbbenchpeers.h"
#include "platform/editor/zqbsyntaxeditor.h"

namespace {

// Writes one SQL script to disk and takes both editors through the same cycle: load, repaint,
// count the lines, select all, cut. The cut empties the editor, so each iteration starts alike and
// the count has to come before it. Making the script is not timed; reading it is.
constexpr int32_t kLines = 20000;

// The script's file: statements, strings, numbers, line and block comments.
const std::string& ScriptFile() {
  // Runs on the first call only, so whichever benchmark comes first writes the file and the other
  // reuses it.
  static const std::string path = [] {
    std::string text;
    // Each pass adds four lines, so kLines has to be a multiple of 4: 20,000 lines take 5,000
    // passes.
    for (int32_t i = 0; i < kLines; i += 4) {
      const std::string n = std::to_string(i);
      text += "SELECT o.ID, o.Title, COUNT(*) AS N FROM Orders o WHERE o.Title LIKE 'A%" + n + "' -- line " + n + "\r\n";
      text += "  AND o.CustomerID IN (SELECT ID FROM Customers WHERE Name <> 'x''y') /* block " + n + " */\r\n";
      text += "INSERT INTO Items (ID, Name, Price) VALUES (" + n + ", 'item " + n + "', 12.50)!\r\n";
      text += "UPDATE \"Customers\" SET Name = 'name', Balance = Balance + 1.5e3 WHERE ID = :ID!\r\n";
    }
    const std::string file = (zqbbench::BenchFolder("platform") / "script.sql").string();
    QFile f(QString::fromStdString(file));
    // Opened without text mode, so the line ends reach the disk unchanged. A failed or short write
    // ends the process, as timings on a partial script would mean nothing.
    if (!f.open(QIODevice::WriteOnly) || f.write(text.data(), qint64(text.size())) != qint64(text.size())) std::abort();
    return file;
  }();
  return path;
}

void BM_SyntaxEditor_LoadHighlightCut(benchmark::State& State) {
  zqbbench::EnsureBenchApplication();
  const std::u16string file = QString::fromStdString(ScriptFile()).toStdU16String();
  TSyntaxEditor editor(nullptr);
  TSyntaxHighlighter sql(hkSQL);
  sql.SetTableNames({u"Orders", u"Customers", u"Items"});
  // Attached before the first load, so the colouring falls inside the measured time.
  editor.SetHighlighter(&sql);
  editor.resize(800, 600);
  editor.show();
  for (auto _ : State) {
    editor.LoadFromFile(file);
    editor.viewport()->repaint();
    // The last line also ends with a break, so an empty one follows it: 20,001 in all.
    if (editor.LineCount() != kLines + 1) State.SkipWithError("lines lost");
    editor.SelectAll();
    editor.CutToClipboard();
    QCoreApplication::processEvents();
  }
  State.SetItemsProcessed(State.iterations() * kLines);
}
BENCHMARK(BM_SyntaxEditor_LoadHighlightCut)->Unit(benchmark::kMillisecond);

// No highlighter is attached here, so the gap to the syntax editor includes the cost of colouring.
void BM_PlainTextEdit_LoadCut(benchmark::State& State) {
  zqbbench::EnsureBenchApplication();
  const QString file = QString::fromStdString(ScriptFile());
  QPlainTextEdit editor;
  editor.resize(800, 600);
  editor.show();
  for (auto _ : State) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) State.SkipWithError("no file");
    editor.setPlainText(QString::fromUtf8(f.readAll()));
    editor.viewport()->repaint();
    if (editor.blockCount() != kLines + 1) State.SkipWithError("lines lost");
    editor.selectAll();
    editor.cut();
    // Handles events left by the cut within this iteration, so they do not burden the next.
    QCoreApplication::processEvents();
  }
  State.SetItemsProcessed(State.iterations() * kLines);
}
BENCHMARK(BM_PlainTextEdit_LoadCut)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_SyntaxEditor_LoadHighlightCut", "BM_PlainTextEdit_LoadCut");

}  // namespace
