// The HTML panel: the text set and read back, links reported as written,
// images asked of the callback (and nothing else loaded), the style sheet,
// the zoom.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <string>
#include <vector>

#include "platform/html/zqbhtmlpanel.h"

namespace {

// The point of the panel's viewport over the first character of Text.
QPoint PointOf(THtmlPanel& P, const QString& Text) {
  const QTextCursor found = P.document()->find(Text);
  EXPECT_FALSE(found.isNull()) << Text.toStdString();
  QTextCursor c(P.document());
  c.setPosition(found.selectionStart() + 1);
  return P.cursorRect(c).center();
}

std::string PngBytes(QColor Colour) {
  QImage image(6, 4, QImage::Format_RGB32);
  image.fill(Colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return std::string(bytes.constData(), size_t(bytes.size()));
}

TEST(HtmlPanel, LinksReportTheirHrefAsWritten) {
  THtmlPanel panel(nullptr);
  panel.resize(500, 300);
  panel.show();
  const std::vector<std::pair<QString, std::u16string>> links = {
      {"Row", u"42, Orders"},
      {"Web", u"https://x"},
      {"Doc", u"File=my%20file.txt"},
      {"Rel", u"../up/Resource=7"},
      {"Amp", u"ID=1&Name=\"a\""},
  };
  std::u16string html;
  for (const auto& [text, href] : links) {
    std::u16string escaped;
    for (char16_t c : href) escaped += c == u'&' ? std::u16string(u"&amp;") : c == u'"' ? std::u16string(u"&quot;") : std::u16string(1, c);
    html += u"<p><a href=\"" + escaped + u"\">" + FromQString(text) + u"</a></p>";
  }
  panel.SetHTML(html);
  EXPECT_EQ(panel.HTML(), html);
  std::vector<std::u16string> clicked;
  panel.OnLinkClick = [&](TObject*, const std::u16string& Href) { clicked.push_back(Href); };
  for (const auto& [text, href] : links) {
    const QPoint at = PointOf(panel, text);
    EXPECT_EQ(panel.LinkAt(at.x(), at.y()), href);
    QTest::mouseClick(panel.viewport(), Qt::LeftButton, Qt::NoModifier, at);
  }
  std::vector<std::u16string> expected;
  for (const auto& l : links) expected.push_back(l.second);
  EXPECT_EQ(clicked, expected);
  // Nothing was opened or followed: the text stays.
  EXPECT_EQ(panel.HTML(), html);
  EXPECT_EQ(panel.Text(), u"Row\nWeb\nDoc\nRel\nAmp");
}

TEST(HtmlPanel, ImagesComeFromTheCallbackOnly) {
  THtmlPanel panel(nullptr);
  std::vector<std::u16string> asked;
  panel.OnImageRequest = [&](const std::u16string& Source, std::string& Bytes) {
    asked.push_back(Source);
    if (Source != u"ID=7") return false;
    Bytes = PngBytes(Qt::red);
    return true;
  };
  panel.SetHTML(u"<p><img src=\"ID=7\"></p><p><img src=\"/etc/hostname\"></p><p><img src=\"ID=8\"></p>");
  panel.resize(300, 200);
  panel.show();
  QCoreApplication::processEvents();
  const QVariant red = panel.document()->resource(QTextDocument::ImageResource, QUrl("ID=7"));
  ASSERT_TRUE(red.isValid());
  EXPECT_EQ(red.value<QImage>().size(), QSize(6, 4));
  EXPECT_FALSE(panel.document()->resource(QTextDocument::ImageResource, QUrl("/etc/hostname")).isValid());
  EXPECT_NE(std::find(asked.begin(), asked.end(), u"ID=8"), asked.end());
  // Without a callback nothing loads and nothing fails.
  THtmlPanel bare(nullptr);
  bare.SetHTML(u"<img src=\"ID=7\">");
  EXPECT_FALSE(bare.loadResource(QTextDocument::ImageResource, QUrl("ID=7")).isValid());
  EXPECT_FALSE(bare.loadResource(QTextDocument::StyleSheetResource, QUrl("/etc/hostname")).isValid());
}

TEST(HtmlPanel, StyleSheetAndScale) {
  THtmlPanel panel(nullptr);
  EXPECT_EQ(panel.StyleSheet(), kDefaultHtmlStyleSheet);
  panel.SetHTML(u"<p>plain</p><p class=\"big\">big</p>");
  panel.SetStyleSheet(u"p { color: #FF0000; } .big { font-size: 10pt; }");
  auto format = [&](const QString& Text) {
    QTextCursor c = panel.document()->find(Text);
    QTextCursor at(panel.document());
    at.setPosition(c.selectionStart() + 1);
    return at.charFormat();
  };
  EXPECT_EQ(format("plain").foreground().color(), QColor(0xFF, 0, 0));
  EXPECT_DOUBLE_EQ(format("big").fontPointSize(), 10.0);
  const double base = panel.document()->defaultFont().pointSizeF();
  panel.SetScale(200);
  EXPECT_EQ(panel.Scale(), 200);
  EXPECT_DOUBLE_EQ(format("big").fontPointSize(), 20.0);
  EXPECT_DOUBLE_EQ(panel.document()->defaultFont().pointSizeF(), base * 2);
  // New text keeps the scale; the scale stays within 20 to 500 per cent.
  panel.SetHTML(u"<p class=\"big\">again</p>");
  EXPECT_DOUBLE_EQ(format("again").fontPointSize(), 20.0);
  const std::vector<std::pair<int32_t, int32_t>> scales = {{10, 20}, {20, 20}, {500, 500}, {900, 500}, {100, 100}};
  for (const auto& [in, out] : scales) {
    panel.SetScale(in);
    EXPECT_EQ(panel.Scale(), out) << in;
  }
  EXPECT_DOUBLE_EQ(format("again").fontPointSize(), 10.0);
  panel.SelectAll();
  EXPECT_EQ(panel.SelText(), u"again");
  panel.Clear();
  EXPECT_EQ(panel.HTML(), u"");
  EXPECT_EQ(panel.Text(), u"");
}

}  // namespace
