// The line style dialog (see frmLineStyleSelector.h).
#include "framework/modeller/frmLineStyleSelector.h"

#include <QImage>
#include <QPainter>
#include <QPen>

namespace {

// The five styles drawn in the order of the choices, one a row.
QImage LinesPicture(int32_t aWidth, int32_t aRowHeight) {
  // QImage leaves new pixels undefined, so the picture must be filled before anything is painted
  // on it.
  QImage image(aWidth, aRowHeight * 5, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  // This order must be that of LineStyleItems: row i pictures item i, and nothing else ties the
  // two together.
  const Qt::PenStyle styles[] = {Qt::DashLine, Qt::DashDotLine, Qt::DashDotDotLine, Qt::DotLine, Qt::SolidLine};
  for (int32_t i = 0; i < 5; ++i) {
    p.setPen(QPen(Qt::black, 2, styles[i]));
    // Each line runs through the middle of its row. With rows of 28 the lines lie at 14, 42, 70,
    // 98 and 126 in a picture 140 high.
    const int32_t y = i * aRowHeight + aRowHeight / 2;
    p.drawLine(6, y, aWidth - 6, y);
  }
  return image;
}

}  // namespace

TPenStyle PenStyleOf(kvlinestyle::TLineStyle aStyle) {
  switch (aStyle) {
    case kvlinestyle::TLineStyle::Dash:
      return TPenStyle::psDash;
    case kvlinestyle::TLineStyle::DashDot:
      return TPenStyle::psDashDot;
    case kvlinestyle::TLineStyle::DashDotDot:
      return TPenStyle::psDashDotDot;
    case kvlinestyle::TLineStyle::Dot:
      return TPenStyle::psDot;
    // Solid leaves the switch for the return below it, which also answers for a value outside the
    // enumeration.
    case kvlinestyle::TLineStyle::Solid:
      break;
  }
  return TPenStyle::psSolid;
}

TfrmLineStyle::TfrmLineStyle(TComponent* aOwner) : TForm(aOwner) {
  SetName(u"frmLineStyle");
  SetCaption(u"Line Style");
  SetBorderStyle(bsDialog);
  SetClientWidth(260);
  SetClientHeight(200);
  constexpr int32_t kRow = 28;
  imgLInes = new TImage(this);
  imgLInes->SetParent(this);
  imgLInes->SetBounds(150, 30, 100, kRow * 5);
  imgLInes->Picture().Assign(LinesPicture(100, kRow));
  btnOK = new TButton(this);
  btnOK->SetParent(this);
  btnOK->SetCaption(u"OK");
  btnOK->SetBounds(175, 170, 75, 25);
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  rgLineStyle = new TRadioGroup(this);
  rgLineStyle->SetParent(this);
  rgLineStyle->SetCaption(u"Line Style");
  rgLineStyle->SetBounds(8, 8, 136, 30 + kRow * 5);
  // The items keep the order of the list because LineStyle hands the bare item index to
  // LineStyleOfItem.
  for (const std::u16string& item : kvlinestyle::LineStyleItems()) rgLineStyle->Items().Add(item);
}

// Closing stores nothing: the choice stays in the radio group, where LineStyle reads it
// afterwards.
void TfrmLineStyle::btnOKClick(TObject*) { Close(); }

TPenStyle TfrmLineStyle::LineStyle() const {
  return PenStyleOf(kvlinestyle::LineStyleOfItem(rgLineStyle->ItemIndex()));
}
