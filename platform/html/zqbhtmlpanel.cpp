// The HTML panel (see zqbhtmlpanel.h).
#include "platform/html/zqbhtmlpanel.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

const char16_t kDefaultHtmlStyleSheet[] =
    u"body { font-family: Tahoma; color: #000000; background-color: #FFFFFF; }\n"
    u"h1 { font-size: 14pt; color: #1F3F7F; }\n"
    u"h2 { font-size: 12pt; color: #1F3F7F; }\n"
    u"h3 { font-size: 10pt; color: #1F3F7F; }\n"
    u"p { margin-top: 2px; margin-bottom: 2px; }\n"
    u"a { color: #0000FF; }\n"
    u"table { border-collapse: collapse; }\n"
    u"th { background-color: #DCE6F0; font-weight: bold; border: 1px solid #A0A0A0; padding: 2px; }\n"
    u"td { border: 1px solid #C0C0C0; padding: 2px; }\n";

namespace {

// What an image the callback does not give shows: a framed grey square.
const QImage& MissingImage() {
  static const QImage image = [] {
    QImage missing(16, 16, QImage::Format_RGB32);
    missing.fill(QColor(0xE0, 0xE0, 0xE0));
    QPainter p(&missing);
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.drawRect(0, 0, 15, 15);
    p.drawLine(3, 3, 12, 12);
    p.drawLine(12, 3, 3, 12);
    return missing;
  }();
  return image;
}

// The panel's document asks the panel for every resource. An image it
// cannot have is answered with the missing picture, never with nothing:
// the document's image handler loads a source it gets no picture for from
// disk itself (a path, a device, a FIFO that would block the window).
class TPanelDocument : public QTextDocument {
 public:
  explicit TPanelDocument(THtmlPanel* Panel) : QTextDocument(Panel), FPanel(Panel) {}

 protected:
  QVariant loadResource(int Type, const QUrl& Name) override {
    QVariant found = FPanel->loadResource(Type, Name);
    if (Type == QTextDocument::ImageResource && !found.isValid()) return MissingImage();
    return found;
  }

 private:
  THtmlPanel* FPanel;
};

std::atomic<int64_t> gDecodes{0};

// The threads that decode large pictures: two, so that a page of them
// holds at most two full-size pictures in memory at once.
QThreadPool& DecodeThreads() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(2);
    return p;
  }();
  return *pool;
}

// The size a picture of Size is kept at.
QSize DisplaySize(QSize Size) {
  const int32_t side = THtmlPictures::kMaxSide;
  if (Size.width() <= side && Size.height() <= side) return Size;
  return Size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage DecodeAt(const QByteArray& Bytes, QSize Display) {
  QByteArray copy = Bytes;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setScaledSize(Display);
  QImage image = reader.read();
  ++gDecodes;
  if (!image.isNull() && image.size() != Display)
    image = image.scaled(Display, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return image;
}

}  // namespace

THtmlPictures::THtmlPictures(QTextDocument* Document)
    : QObject(Document), FDocument(Document), FGeneration(std::make_shared<std::atomic<uint64_t>>(0)) {}

THtmlPictures::~THtmlPictures() { ++*FGeneration; }

int64_t THtmlPictures::Decodes() { return gDecodes.load(); }

void THtmlPictures::Clear() {
  FKept.clear();
  ++*FGeneration;
  FPending = 0;
}

QVariant THtmlPictures::Picture(const QUrl& Name, const std::function<bool(QByteArray& Bytes)>& Fetch) {
  const QString key = Name.toString();
  const auto kept = FKept.constFind(key);
  if (kept != FKept.constEnd()) return kept.value();
  QByteArray bytes;
  QVariant answer;
  if (Fetch(bytes)) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader header(&buffer);
    const QSize size = header.size();
    if (size.isValid() && !size.isEmpty()) {
      if (int64_t(size.width()) * size.height() > kMaxPixels) {
        answer = QVariant();  // too large to decode: the missing picture
      } else if (int64_t(size.width()) * size.height() <= kDecodeAtOncePixels) {
        const QImage image = DecodeAt(bytes, DisplaySize(size));
        if (!image.isNull()) answer = image;
      } else {
        // A blank of its display size until the worker has it.
        const QSize display = DisplaySize(size);
        QImage blank(display, QImage::Format_RGB32);
        blank.fill(QColor(0xF0, 0xF0, 0xF0));
        answer = blank;
        ++FPending;
        const uint64_t generation = FGeneration->load();
        std::shared_ptr<std::atomic<uint64_t>> current = FGeneration;
        QPointer<THtmlPictures> self(this);
        DecodeThreads().start([bytes, display, generation, current, self, key] {
          if (current->load() != generation) return;  // the text changed meanwhile
          const QImage image = DecodeAt(bytes, display);
          if (current->load() != generation) return;
          // Handed to the main thread, where the document may be gone.
          if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [self, generation, key, image] {
                  if (self) self->Decoded(generation, key, image);
                },
                Qt::QueuedConnection);
        });
      }
    } else {
      // No size in its header: decoded whole (a format without one).
      QImage image;
      if (image.loadFromData(bytes)) {
        ++gDecodes;
        if (int64_t(image.width()) * image.height() <= kMaxPixels) {
          const QSize display = DisplaySize(image.size());
          if (display != image.size()) image = image.scaled(display, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
          answer = image;
        }
      }
    }
  }
  FKept.insert(key, answer);
  return answer;
}

void THtmlPictures::Decoded(uint64_t Generation, const QString& Name, const QImage& Image) {
  if (Generation != FGeneration->load()) return;
  --FPending;
  FKept.insert(Name, Image.isNull() ? QVariant() : QVariant(Image));
  // Its place was laid out at its display size already: it is painted.
  if (QAbstractTextDocumentLayout* layout = FDocument->documentLayout()) emit layout->update();
}

THtmlPanel::THtmlPanel(TComponent* AOwner) : TWidgetControl<QTextBrowser>(AOwner) {
  setDocument(new TPanelDocument(this));
  FPictures = new THtmlPictures(document());
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setReadOnly(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  document()->setDefaultStyleSheet(ToQString(FStyleSheet));
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& Url) {
    // The href as the text has it; the URL Qt hands over is normalised.
    const std::u16string href = !FPressedHref.empty() ? FPressedHref : FromQString(Url.toString());
    FPressedHref.clear();
    if (OnLinkClick) DispatchEvent(this, [&] { OnLinkClick(this, href); });
  });
}

void THtmlPanel::SetHTML(const std::u16string& Value) {
  if (Value != FHTML) FPictures->Clear();
  FHTML = Value;
  Reload();
}

void THtmlPanel::SetStyleSheet(const std::u16string& Value) {
  FStyleSheet = Value;
  document()->setDefaultStyleSheet(ToQString(Value));
  // A style sheet applies as the text is read.
  Reload();
}

void THtmlPanel::Clear() {
  FHTML.clear();
  FPictures->Clear();
  clear();
}

void THtmlPanel::Reload() {
  setHtml(ToQString(FHTML));
  ApplyScale();
}

std::u16string THtmlPanel::Text() const { return FromQString(toPlainText()); }

std::u16string THtmlPanel::SelText() const {
  QString s = textCursor().selectedText();
  s.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
  return FromQString(s);
}

void THtmlPanel::SetScale(int32_t Value) {
  const int32_t scale = std::clamp(Value, 20, 500);
  if (scale == FScale) return;
  FScale = scale;
  Reload();
}

void THtmlPanel::ApplyScale() {
  // Runs on a text just read: the default font and every size the text or
  // the style sheet fixes are scaled from what they were.
  QFont f = font();
  const double base = f.pointSizeF() > 0 ? f.pointSizeF() : 9.0;
  f.setPointSizeF(base * FScale / 100.0);
  document()->setDefaultFont(f);
  if (FScale == 100) return;
  const double factor = FScale / 100.0;
  QTextCursor edit(document());
  edit.beginEditBlock();
  for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat format = fragment.charFormat();
      QTextCharFormat scaled;
      if (format.hasProperty(QTextFormat::FontPointSize))
        scaled.setFontPointSize(std::max(1.0, format.fontPointSize() * factor));
      else if (format.hasProperty(QTextFormat::FontPixelSize))
        scaled.setProperty(QTextFormat::FontPixelSize, std::max(1, int(format.intProperty(QTextFormat::FontPixelSize) * factor)));
      else
        continue;
      QTextCursor c(document());
      c.setPosition(fragment.position());
      c.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      c.mergeCharFormat(scaled);
    }
  }
  edit.endEditBlock();
}

void THtmlPanel::ApplyFont() {
  TWidgetControl<QTextBrowser>::ApplyFont();
  Reload();
}

void THtmlPanel::ApplyColor() {
  if (Color() == clDefault) return;
  QPalette p = palette();
  p.setColor(QPalette::Base, ToQColor(Color()));
  setPalette(p);
}

std::u16string THtmlPanel::LinkAt(int32_t X, int32_t Y) const {
  return FromQString(anchorAt(QPoint(X, Y)));
}

void THtmlPanel::mousePressEvent(QMouseEvent* E) {
  FPressedHref = FromQString(anchorAt(E->position().toPoint()));
  TWidgetControl<QTextBrowser>::mousePressEvent(E);
}

QVariant THtmlPanel::loadResource(int Type, const QUrl& Name) {
  if (Type != QTextDocument::ImageResource || !OnImageRequest) return QVariant();
  return FPictures->Picture(Name, [&](QByteArray& Bytes) {
    std::string bytes;
    bool found = false;
    const std::u16string source = FromQString(Name.toString());
    DispatchEvent(this, [&] { found = OnImageRequest(source, bytes); });
    if (found) Bytes = QByteArray(bytes.data(), qsizetype(bytes.size()));
    return found;
  });
}
