// The HTML editor beside a bare QTextEdit on a 1 MB HTML document,
// offscreen: the document set as HTML under the editor's default style
// sheet (the QTextEdit's document gets the same one) and its first screen
// painted.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextEdit>

#include <cstdlib>
#include <string>

#include "bench/zqbbenchapp.h"
#include "bench/zqbbenchpeers.h"
#include "platform/html/zqbhtmleditor.h"

namespace {

// About 1 MB of headings, paragraphs with inline markup, lists and tables.
const std::u16string& Document() {
  static const std::u16string text = [] {
    std::u16string s = u"<html><body>";
    for (int32_t i = 0; s.size() < 1000000; ++i) {
      const std::string n = std::to_string(i);
      const std::u16string k(n.begin(), n.end());
      s += u"<h2>Section " + k + u"</h2><p>Paragraph " + k +
           u" with <b>bold</b>, <i>italic</i> and a <a href=\"ID=" + k +
           u"\">link</a> &amp; an entity.</p><ul><li>one</li><li>two</li></ul>"
           u"<table border=\"1\"><tr><td>A" + k + u"</td><td>B</td></tr><tr><td>C</td><td>D</td></tr></table>";
    }
    return s + u"</body></html>";
  }();
  return text;
}

void BM_HtmlEditor_Load1MB(benchmark::State& State) {
  zqbbench::EnsureBenchApplication();
  THtmlEditor editor(nullptr);
  editor.SetReadOnly(false);
  editor.resize(800, 600);
  editor.show();
  const std::u16string& html = Document();
  for (auto _ : State) {
    editor.SetHTML(html);
    editor.viewport()->repaint();
    if (editor.document()->isEmpty()) State.SkipWithError("nothing loaded");
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(html.size()) * 2);
}
BENCHMARK(BM_HtmlEditor_Load1MB)->Unit(benchmark::kMillisecond);

void BM_QTextEdit_SetHtml1MB(benchmark::State& State) {
  zqbbench::EnsureBenchApplication();
  QTextEdit editor;
  // The same text under the same style sheet: reading the text under a
  // style sheet is most of the work (the editor without one loads faster
  // than this peer).
  editor.document()->setDefaultStyleSheet(QString::fromStdU16String(kDefaultHtmlStyleSheet));
  editor.resize(800, 600);
  editor.show();
  const QString html = QString::fromStdU16String(Document());
  for (auto _ : State) {
    editor.setHtml(html);
    editor.viewport()->repaint();
    if (editor.document()->isEmpty()) State.SkipWithError("nothing loaded");
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(html.size()) * 2);
}
BENCHMARK(BM_QTextEdit_SetHtml1MB)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_HtmlEditor_Load1MB", "BM_QTextEdit_SetHtml1MB");

}  // namespace
