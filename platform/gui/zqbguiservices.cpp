// The desktop services of the GUI (see zqbguiservices.h).
#include "platform/gui/zqbguiservices.h"

#include <QBuffer>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QTransform>
#include <QUrl>

#include "platform/gui/zqbqtconvert.h"

// Connects the GUI to the desktop through Qt: the clipboard, opening and printing files, icon
// lists and picture conversion. The clipboard and picture functions keep no state of their own.
// TQtShellOpener reports failure by returning false with Error filled in. In TImageList every way
// of adding a picture appends to FIcons, so an index, once given, keeps naming the same picture.
// Theme icons are drawn into a pixmap of the list's size, with a plain framed box standing in for
// one the theme lacks.
void SetClipboardText(const std::u16string& Text) { QGuiApplication::clipboard()->setText(ToQString(Text)); }
std::u16string ClipboardText() { return FromQString(QGuiApplication::clipboard()->text()); }
void SetClipboardImage(const QImage& Image) { QGuiApplication::clipboard()->setImage(Image); }
QImage ClipboardImage() { return QGuiApplication::clipboard()->image(); }

bool TQtShellOpener::DoOpen(const std::u16string& Target, TShellTarget Kind, std::u16string& Error) {
  // Strict parsing rejects a malformed web address instead of repairing it; an empty file name
  // gives an invalid URL too, so both end in the error below.
  const QUrl url = Kind == TShellTarget::WebAddress ? QUrl(ToQString(Target), QUrl::StrictMode)
                                                    : QUrl::fromLocalFile(ToQString(Target));
  if (!url.isValid()) {
    Error = u"\"" + Target + u"\" is not a valid address";
    return false;
  }
  if (!QDesktopServices::openUrl(url)) {
    Error = u"The desktop could not open \"" + Target + u"\"";
    return false;
  }
  return true;
}

// True means only that lp was started. It runs detached, so a failure of lp itself is not reported
// here.
bool TQtShellOpener::DoPrint(const std::u16string& FileName, std::u16string& Error) {
  // The file name is one argument of lp, after "--": no shell reads it.
  if (!QProcess::startDetached(QStringLiteral("lp"), {QStringLiteral("--"), ToQString(FileName)})) {
    Error = u"Could not start the print command for \"" + FileName + u"\"";
    return false;
  }
  return true;
}

TImageList::TImageList(TComponent* AOwner, int32_t AWidth, int32_t AHeight)
    : TComponent(AOwner), FWidth(AWidth), FHeight(AHeight) {}

int32_t TImageList::Add(const QIcon& Icon) {
  FIcons.push_back(Icon);
  return int32_t(FIcons.size()) - 1;
}

// Adds exactly one entry whatever the theme holds, so the indexes of later icons do not shift.
int32_t TImageList::AddThemeIcon(const std::u16string& Name, bool Disabled) {
  const QIcon themed = QIcon::fromTheme(ToQString(Name));
  if (themed.isNull()) return AddNeutral();
  const QIcon::Mode mode = Disabled ? QIcon::Disabled : QIcon::Normal;
  const QSize size(FWidth, FHeight);
  QImage picture = themed.pixmap(size, 1.0, mode).toImage();
  // A theme whose largest size of the icon is smaller than the list's (a
  // large dialog picture) draws it from its high-density sizes, then scaled
  // to fit.
  for (const qreal ratio : {3.0, 2.0}) {
    // One side reaching the list's size is enough, since a picture that is not square fills only
    // one.
    if (picture.width() >= FWidth || picture.height() >= FHeight) break;
    // Rounded up so that part times ratio is never below the list's size: for 64 pixels, ratio 3
    // asks for 22 (66 real pixels) and ratio 2 for 32.
    const QSize part((FWidth + int(ratio) - 1) / int(ratio), (FHeight + int(ratio) - 1) / int(ratio));
    const QImage dense = themed.pixmap(part, ratio, mode).toImage();
    if (dense.width() > picture.width()) picture = dense;
  }
  if (picture.isNull()) return AddNeutral();
  // A dense picture still carries its ratio, and the painter would draw 66 pixels at 3.0 only 22
  // wide.
  picture.setDevicePixelRatio(1.0);
  if (picture.size() != size) picture = picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QImage image(FWidth, FHeight, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // Centres what the kept proportions leave free: 64 x 48 in a 64 x 64 list is drawn at (0, 8).
  painter.drawImage((FWidth - picture.width()) / 2, (FHeight - picture.height()) / 2, picture);
  painter.end();
  return Add(QIcon(QPixmap::fromImage(image)));
}

int32_t TImageList::AddNeutral() {
  QImage image(FWidth, FHeight, QImage::Format_ARGB32);
  image.fill(QColor::fromRgba(kNeutralFace));
  QPainter painter(&image);
  painter.setPen(QColor::fromRgba(kNeutralFrame));
  // The outline is one pixel larger than the given size, hence the -1 to keep the right and bottom
  // edges inside.
  painter.drawRect(0, 0, FWidth - 1, FHeight - 1);
  painter.end();
  return Add(QIcon(QPixmap::fromImage(image)));
}

// Changes the theme for the whole process. Call it before AddThemeIcon, whose finished pixmaps do
// not follow a later change.
void TImageList::UseIconTheme(const std::u16string& Name, const std::u16string& Folder) {
  QStringList paths = QIcon::themeSearchPaths();
  const QString folder = ToQString(Folder);
  if (!folder.isEmpty() && !paths.contains(folder)) {
    paths.append(folder);
    QIcon::setThemeSearchPaths(paths);
  }
  QIcon::setThemeName(ToQString(Name));
}

bool TImageList::HasThemeIcon(const std::u16string& Name) { return QIcon::hasThemeIcon(ToQString(Name)); }

// Count is the total wanted, not the number to add: with 3 icons, a Count of 5 adds indexes 3 and
// 4, and a Count of 2 adds nothing.
void TImageList::AddPlaceholders(int32_t Count) {
  while (int32_t(FIcons.size()) < Count) {
    const int32_t index = int32_t(FIcons.size());
    QImage image(FWidth, FHeight, QImage::Format_ARGB32);
    // Steps of 37 degrees keep neighbours apart in hue; index 10 wraps from 370 to 10.
    image.fill(QColor::fromHsv((index * 37) % 360, 60, 230));
    QPainter painter(&image);
    painter.setPen(Qt::black);
    QFont font = painter.font();
    font.setPixelSize(std::max(6, FHeight * 2 / 3));
    painter.setFont(font);
    painter.drawRect(0, 0, FWidth - 1, FHeight - 1);
    painter.drawText(QRect(0, 0, FWidth, FHeight), Qt::AlignCenter, QString::number(index));
    painter.end();
    FIcons.emplace_back(QPixmap::fromImage(image));
  }
}

// An index out of range, such as -1 for no image, gives a null icon.
QIcon TImageList::Icons(int32_t Index) const {
  return Index >= 0 && Index < int32_t(FIcons.size()) ? FIcons[size_t(Index)] : QIcon();
}

// The format is recognised from the data; bytes that cannot be read give a null image.
QImage ImageFromBytes(const std::vector<uint8_t>& Bytes) {
  QImage image;
  image.loadFromData(Bytes.data(), int(Bytes.size()));
  return image;
}

QImage ImageFromFile(const std::u16string& FileName) { return QImage(ToQString(FileName)); }

QImage ImageFromJPEG(const TJPEGImage& Image) { return ImageFromBytes(Image.Data()); }

// A null image cannot be saved and gives an empty vector.
std::vector<uint8_t> ImageToJPEGBytes(const QImage& Image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  Image.save(&buffer, "JPEG");
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

QImage ResizeImage(const QImage& Image, int32_t Width, int32_t Height) {
  return Image.scaled(Width, Height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// A quarter turn swaps the sides: 40 x 30 becomes 30 x 40.
QImage RotateImage90(const QImage& Image, bool Clockwise) {
  return Image.transformed(QTransform().rotate(Clockwise ? 90 : -90));
}

QImage CopyImageRect(const QImage& Image, int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
  return Image.copy(Left, Top, Width, Height);
}
