// The HTML panel: the text set and read back, links reported as written,
// images asked of the callback (and nothing else loaded), the style sheet,
// the zoom.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QScrollBar>
#include <QTimer>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QAbstractTextDocumentLayout>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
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

std::string PngOf(int W, int H, QColor Colour) {
  QImage image(W, H, QImage::Format_RGB32);
  image.fill(Colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG", 9);
  return std::string(bytes.constData(), size_t(bytes.size()));
}

// A PNG whose header claims Width x Height, with a few bytes of data: its
// size reads without decoding anything.
std::string PngHeaderOnly(uint32_t Width, uint32_t Height) {
  auto crc = [](const std::string& S) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : S) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  auto be = [](uint32_t V) {
    return std::string{char(V >> 24), char(V >> 16), char(V >> 8), char(V)};
  };
  auto chunk = [&](const std::string& Type, const std::string& Data) {
    return be(uint32_t(Data.size())) + Type + Data + be(crc(Type + Data));
  };
  const std::string ihdr = be(Width) + be(Height) + std::string{8, 2, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", std::string(16, 'x')) +
         chunk("IEND", "");
}

// A page of pictures: each asked of the callback and decoded once however
// often the page is laid out, scaled for display; the large ones decoded
// off the window's thread (a timer on it keeps ticking while they are),
// one above the pixel bound never decoded.
TEST(HtmlPanel, PicturesAreDecodedOnceScaledAndOffTheWindow) {
  THtmlPanel panel(nullptr);
  panel.resize(500, 400);
  panel.show();
  std::map<std::u16string, std::string> pictures;
  std::map<std::u16string, int> asked;
  std::u16string html;
  for (int i = 0; i < 10; ++i) {
    const std::u16string large = u"ID=large" + std::u16string(1, char16_t(u'0' + i));
    pictures[large] = PngOf(2400, 1800, QColor(10 * i, 100, 200));
    const std::u16string small = u"ID=small" + std::u16string(1, char16_t(u'0' + i));
    pictures[small] = PngOf(40, 30, QColor(200, 10 * i, 100));
    html += u"<p><img src=\"" + large + u"\"> <img src=\"" + small + u"\"></p>";
  }
  pictures[u"ID=huge"] = PngHeaderOnly(20000, 20000);
  html += u"<p><img src=\"ID=huge\"></p>";
  panel.OnImageRequest = [&](const std::u16string& Source, std::string& Bytes) {
    ++asked[Source];
    const auto it = pictures.find(Source);
    if (it == pictures.end()) return false;
    Bytes = it->second;
    return true;
  };
  const int64_t decodesBefore = THtmlPictures::Decodes();
  // The window's thread: a timer's longest wait while the page comes.
  using TClock = std::chrono::steady_clock;
  auto last = TClock::now();
  TClock::duration longest{};
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const auto now = TClock::now();
    longest = std::max(longest, now - last);
    last = now;
  });
  tick.start(10);
  const auto set = TClock::now();
  panel.SetHTML(html);
  (void)panel.document()->documentLayout()->documentSize();
  const auto setTook = TClock::now() - set;
  // Laid out: the large pictures stand as blanks of their display size,
  // their decoding handed to the workers (whose results only the window's
  // thread takes in).
  EXPECT_EQ(panel.Pictures()->Pending(), 10);
  EXPECT_EQ(panel.document()->resource(QTextDocument::ImageResource, QUrl("ID=large0")).value<QImage>().size(),
            QSize(1024, 768));
  const auto deadline = TClock::now() + std::chrono::seconds(120);
  int round = 0;
  while ((panel.Pictures()->Pending() > 0 || round < 5) && TClock::now() < deadline) {
    // Laid out and painted again and again while the pictures come.
    panel.resize(480 + 20 * (round % 3), 400);
    panel.verticalScrollBar()->setValue((round * 97) % (panel.verticalScrollBar()->maximum() + 1));
    panel.viewport()->repaint();
    QTest::qWait(20);
    ++round;
  }
  tick.stop();
  ASSERT_EQ(panel.Pictures()->Pending(), 0) << "the pictures never came";
  EXPECT_LT(std::chrono::duration<double>(setTook).count(), 5.0) << "setting the page";
  EXPECT_LT(std::chrono::duration<double>(longest).count(), 2.0) << "the window's longest wait";
  // Once each, whatever the layouts; the huge one asked, never decoded.
  for (const auto& [source, bytes] : pictures) EXPECT_EQ(asked[source], 1) << QString::fromStdU16String(source).toStdString();
  EXPECT_EQ(THtmlPictures::Decodes() - decodesBefore, 20);
  const QImage large = panel.document()->resource(QTextDocument::ImageResource, QUrl("ID=large3")).value<QImage>();
  EXPECT_EQ(large.size(), QSize(1024, 768)) << "kept scaled for display";
  EXPECT_EQ(QColor(large.pixel(500, 400)), QColor(30, 100, 200));
  EXPECT_EQ(panel.document()->resource(QTextDocument::ImageResource, QUrl("ID=small3")).value<QImage>().size(),
            QSize(40, 30));
  EXPECT_EQ(panel.document()->resource(QTextDocument::ImageResource, QUrl("ID=huge")).value<QImage>().size(),
            QSize(16, 16))
      << "above the bound: the missing picture";
  // The same text zoomed or styled is the same pictures; a new text asks
  // again.
  panel.SetScale(150);
  panel.SetStyleSheet(u"p { margin: 4px; }");
  QTest::qWait(20);
  EXPECT_EQ(asked[u"ID=small3"], 1);
  EXPECT_EQ(THtmlPictures::Decodes() - decodesBefore, 20);
  panel.SetHTML(u"<p><img src=\"ID=small3\"></p>");
  QTest::qWait(20);
  EXPECT_EQ(asked[u"ID=small3"], 2);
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
  // A source the callback does not answer shows as missing: a picture of
  // the panel's own, not the file.
  const QVariant missing = panel.document()->resource(QTextDocument::ImageResource, QUrl("/etc/hostname"));
  ASSERT_TRUE(missing.isValid());
  EXPECT_EQ(missing.value<QImage>().size(), QSize(16, 16));
  EXPECT_NE(std::find(asked.begin(), asked.end(), u"ID=8"), asked.end());
  // Without a callback nothing loads and nothing fails.
  THtmlPanel bare(nullptr);
  bare.SetHTML(u"<img src=\"ID=7\">");
  EXPECT_FALSE(bare.loadResource(QTextDocument::ImageResource, QUrl("ID=7")).isValid());
  EXPECT_FALSE(bare.loadResource(QTextDocument::StyleSheetResource, QUrl("/etc/hostname")).isValid());
}

// Sources that name files and devices: a relative path, an absolute one (a
// real picture), a FIFO, standard input (here a file of the scratch folder)
// and a file URL. The panel asks its callback for each and opens none of
// them. Opens in the folder are seen through inotify; the FIFO is watched
// by a writer that keeps trying to open it without blocking, which
// succeeds only while a reader has it open and then lets that reader end,
// so a panel that opened it would be caught and could never hang the test.
TEST(HtmlPanel, SourcesNamingFilesAndDevicesAreNeverOpened) {
  char pattern[] = "/tmp/zqbhtml-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::ofstream(dir + "/bait-private.txt") << "secret";
  {
    std::ofstream(dir + "/stdin-bait.txt") << "typed";
    const std::string png = PngBytes(Qt::red);
    std::ofstream(dir + "/bait-picture.png", std::ios::binary).write(png.data(), std::streamsize(png.size()));
  }
  const std::string fifo = dir + "/bait.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_OPEN | IN_ACCESS), 0);
  const int savedStdin = ::dup(0);
  ASSERT_GE(savedStdin, 0);
  const int bait = ::open((dir + "/stdin-bait.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(bait, 0);
  ASSERT_EQ(::dup2(bait, 0), 0);
  ::close(bait);
  // The open above came before the watch saw anything of interest: drop it.
  {
    char drain[4096];
    while (::read(watch, drain, sizeof drain) > 0) {
    }
  }
  std::atomic<bool> stop{false};
  std::atomic<bool> fifoOpened{false};
  std::thread writer([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop && std::chrono::steady_clock::now() < until) {
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (w >= 0) {
        fifoOpened = true;
        ::close(w);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);

  const std::vector<std::u16string> sources = {
      u"bait-private.txt",
      FromQString(QString::fromStdString(dir + "/bait-picture.png")),
      FromQString(QString::fromStdString(fifo)),
      u"/dev/stdin",
      FromQString(QString::fromStdString("file://" + dir + "/bait-private.txt")),
  };
  std::set<std::u16string> asked;
  {
    THtmlPanel panel(nullptr);
    panel.OnImageRequest = [&](const std::u16string& Source, std::string&) {
      asked.insert(Source);
      return false;
    };
    // Style sheets that name the files are asked of nobody and read from nowhere.
    std::u16string html = u"<html><head><link rel=\"stylesheet\" href=\"bait-private.txt\"><style>@import url(" +
                          FromQString(QString::fromStdString(fifo)) + u");</style></head><body><p>before</p>";
    for (const std::u16string& source : sources) html += u"<p><img src=\"" + source + u"\"></p>";
    html += u"<p style=\"background-image: url(bait-private.txt)\">after</p></body></html>";
    panel.SetHTML(html);
    panel.resize(300, 400);
    panel.show();
    QCoreApplication::processEvents();
    // Laid out and painted: every image is measured and drawn.
    const QImage shot = panel.viewport()->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    EXPECT_EQ(panel.Text().substr(0, 6), u"before");
    const QVariant shown =
        panel.document()->resource(QTextDocument::ImageResource, QUrl(QString::fromStdString(dir + "/bait-picture.png")));
    EXPECT_EQ(shown.value<QImage>().size(), QSize(16, 16));
  }

  std::filesystem::current_path(before);
  ::dup2(savedStdin, 0);
  ::close(savedStdin);
  stop = true;
  writer.join();
  std::vector<std::string> opened;
  char events[8192];
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      if (e->len > 0) opened.emplace_back(e->name);
      at += ssize_t(sizeof(inotify_event) + e->len);
    }
  }
  ::close(watch);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  EXPECT_TRUE(opened.empty()) << "opened " << opened.size() << ", first: " << (opened.empty() ? "" : opened.front());
  EXPECT_FALSE(fifoOpened);
  for (const std::u16string& source : sources)
    EXPECT_EQ(asked.count(source), 1u) << QString::fromStdU16String(source).toStdString();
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
