// THtmlPanel: the read-only HTML view on QTextBrowser. It shows the HTML
// text set (HTML() gives back exactly that text) under a style sheet (a
// default one until the caller sets its own); a click on a link reports the
// link's href as written in the text (never resolved against a base, never
// normalised as a URL); an image whose source the image callback answers
// ("ID=42") is drawn from the bytes it returns, and the panel itself loads
// no other resource: no file, no network. Scale zooms the text from 20 to
// 500 per cent by scaling the fonts.
//
// QTextBrowser knows a subset of CSS only (no :hover, transitions, rounded
// corners or display:none).
//
// Pictures (the panel's and the HTML editor's, THtmlPictures): each source
// of a text is asked for and decoded once, however often the text is laid
// out or painted, and kept scaled for display (its longer side at most
// kMaxSide pixels). A picture whose header gives more than kMaxPixels is
// never decoded and shows as the missing picture. A small one is decoded
// as it is first needed; a larger one on a worker thread, a blank of its
// display size standing in until it is ready, so a page of large pictures
// lays out at once and the window keeps answering input.
//
// Threading: main thread only (the decoding threads touch no widget).
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QTextBrowser>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/gui/zqbcontrols.h"

// The style sheet a panel starts with.
extern const char16_t kDefaultHtmlStyleSheet[];

using THtmlLinkEvent = std::function<void(TObject* Sender, const std::u16string& Href)>;
// True with the picture's bytes (PNG, JPEG ...) for Source as written.
using THtmlImageRequest = std::function<bool(const std::u16string& Source, std::string& Bytes)>;

// The pictures of one document (see above).
class THtmlPictures : public QObject {
 public:
  // Pictures above this many pixels (by their header) are not decoded.
  static constexpr int64_t kMaxPixels = int64_t(8192) * 8192;
  // A picture is kept with its longer side at most this long (pixels).
  static constexpr int32_t kMaxSide = 1024;
  // Pictures of at most this many pixels are decoded as they are needed;
  // larger ones on a worker thread.
  static constexpr int64_t kDecodeAtOncePixels = int64_t(256) * 256;

  explicit THtmlPictures(QTextDocument* Document);
  ~THtmlPictures() override;
  // The picture of Name: the one kept, else Fetch asked for its bytes
  // (false: none) and those decoded. An invalid answer: no picture.
  QVariant Picture(const QUrl& Name, const std::function<bool(QByteArray& Bytes)>& Fetch);
  // A new text: every picture forgotten, decodes under way dropped.
  void Clear();
  // Pictures still decoding on a worker thread.
  int32_t Pending() const { return FPending; }
  // The pictures decoded so far by every document (a measure for tests).
  static int64_t Decodes();

 private:
  void Decoded(uint64_t Generation, const QString& Name, const QImage& Image);
  QTextDocument* FDocument;
  QHash<QString, QVariant> FKept;
  std::shared_ptr<std::atomic<uint64_t>> FGeneration;
  int32_t FPending = 0;
};

class THtmlPanel : public TWidgetControl<QTextBrowser> {
  ZQB_CLASS(THtmlPanel, TControl)
 public:
  explicit THtmlPanel(TComponent* AOwner);

  const std::u16string& HTML() const { return FHTML; }
  void SetHTML(const std::u16string& Value);
  const std::u16string& StyleSheet() const { return FStyleSheet; }
  void SetStyleSheet(const std::u16string& Value);
  void Clear();
  // The text shown, without markup.
  std::u16string Text() const;
  std::u16string SelText() const;
  void SelectAll() { selectAll(); }
  void CopyToClipboard() { copy(); }

  // Per cent, kept within 20 to 500.
  int32_t Scale() const { return FScale; }
  void SetScale(int32_t Value);

  // The href of the link at a point of the panel (empty: none).
  std::u16string LinkAt(int32_t X, int32_t Y) const;

  THtmlLinkEvent OnLinkClick;
  THtmlImageRequest OnImageRequest;
  THtmlPictures* Pictures() const { return FPictures; }

  QVariant loadResource(int Type, const QUrl& Name) override;

 protected:
  void mousePressEvent(QMouseEvent* E) override;
  void ApplyFont() override;
  void ApplyColor() override;

 private:
  void Reload();
  void ApplyScale();
  std::u16string FHTML;
  std::u16string FStyleSheet = kDefaultHtmlStyleSheet;
  int32_t FScale = 100;
  std::u16string FPressedHref;
  THtmlPictures* FPictures;
};
