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
// Threading: main thread only.
#pragma once

#include <QTextBrowser>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/gui/zqbcontrols.h"

// The style sheet a panel starts with.
extern const char16_t kDefaultHtmlStyleSheet[];

using THtmlLinkEvent = std::function<void(TObject* Sender, const std::u16string& Href)>;
// True with the picture's bytes (PNG, JPEG ...) for Source as written.
using THtmlImageRequest = std::function<bool(const std::u16string& Source, std::string& Bytes)>;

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
};
