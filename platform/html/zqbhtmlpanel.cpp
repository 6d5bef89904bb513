// The HTML panel (see zqbhtmlpanel.h).
#include "platform/html/zqbhtmlpanel.h"

#include <QImage>
#include <QPainter>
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

}  // namespace

THtmlPanel::THtmlPanel(TComponent* AOwner) : TWidgetControl<QTextBrowser>(AOwner) {
  setDocument(new TPanelDocument(this));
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
  std::string bytes;
  bool found = false;
  const std::u16string source = FromQString(Name.toString());
  DispatchEvent(this, [&] { found = OnImageRequest(source, bytes); });
  if (!found) return QVariant();
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()))) return QVariant();
  return image;
}
