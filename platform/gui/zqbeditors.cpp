// The editors beside the basic edit (see zqbeditors.h).
#include "platform/gui/zqbeditors.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

#include "platform/core/zqbshell.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqbmenus.h"

namespace {

// Implements the editors built on the basic text edit, with drop-downs, buttons, links, colours
// and pictures. User actions mostly reach the owner's handlers through DispatchEvent, while values
// set by the program do not report an edit. TCalcEdit feeds its popup's keys to a TCalculator and
// writes the result back on closing, and TPopupEdit lends its popup frame to a control owned
// elsewhere. Both place their popups with the same helper, which keeps them on the screen. The
// context menu overrides share this function, which shows the assigned menu at the pointer.
void EditorsShowMenu(TPopupMenu* Menu, QContextMenuEvent* E) {
  if (Menu == nullptr) return;
  // OnPopup runs before the menu is shown, so its handler can still change the items.
  if (Menu->OnPopup) Menu->OnPopup(Menu);
  Menu->Popup(E->globalPos().x(), E->globalPos().y());
  E->accept();
}

// A frame that shows itself as a popup below Anchor, kept on its screen.
void EditorsPlaceBelow(QWidget* Popup, QWidget* Anchor, int Width, int Height) {
  // Sized first, then placed from the same Width and Height. If the screen's area ends at y 1079,
  // the anchor's top is at 900 and its height 21, a popup 200 high would reach 1121; it goes above
  // the anchor instead, to 700. The max keeps its top or left edge on the screen when there is too
  // little room.
  Popup->resize(Width, Height);
  QPoint p = Anchor->mapToGlobal(QPoint(0, Anchor->height()));
  if (QScreen* s = Anchor->screen()) {
    const QRect r = s->availableGeometry();
    if (p.y() + Height > r.bottom()) p.setY(std::max(r.top(), Anchor->mapToGlobal(QPoint(0, 0)).y() - Height));
    if (p.x() + Width > r.right()) p.setX(std::max(r.left(), r.right() - Width));
  }
  Popup->move(p);
}

}  // namespace

// ---- TCustomTextEdit ----

TCustomTextEdit::TCustomTextEdit(TComponent* AOwner) : TEdit(AOwner) {
  resize(121, 21);
  // Qt emits textEdited for changes made by the user and not for setText, so a text set by the
  // program does not raise OnEdited. Code that changes the text on the user's behalf calls
  // UserEdited itself, as TCalcEdit::CloseUp does.
  QObject::connect(this, &QLineEdit::textEdited, this, [this](const QString&) { UserEdited(); });
}

void TCustomTextEdit::UserEdited() {
  if (OnEdited) DispatchEvent(this, [this] { OnEdited(this); });
}

void TCustomTextEdit::ApplyColor() {
  QPalette p = palette();
  // clDefault is looked up in the application's palette, not the widget's own, which may still
  // hold the colour set before.
  const QColor c = Color() == clDefault ? QApplication::palette().color(QPalette::Base) : ToQColor(Color());
  p.setColor(QPalette::Base, c);
  setPalette(p);
}

void TCustomTextEdit::contextMenuEvent(QContextMenuEvent* E) {
  if (PopupMenu != nullptr)
    EditorsShowMenu(PopupMenu, E);
  else
    TEdit::contextMenuEvent(E);
}

// ---- TCalculator ----

double TCalculator::Value() const { return QString::fromStdU16String(FDisplay).toDouble(); }

// Starts a fresh calculation: no operator waits, an earlier error is gone, and FNewEntry makes the
// next digit replace the value shown.
void TCalculator::SetValue(double Value) {
  FDisplay = QString::number(Value, 'g', 15).toStdU16String();
  FAccumulator = Value;
  FPending = 0;
  FNewEntry = true;
  FError = false;
}

// Combines FAccumulator with the entry using the waiting operator, so a chain is worked out from
// left to right: 2 + 3 * 4 = gives 5 at the "*" and 20 at the "=". With no operator waiting, the
// entry becomes the accumulator.
void TCalculator::Apply() {
  const double v = Value();
  switch (FPending) {
    case u'+': FAccumulator += v; break;
    case u'-': FAccumulator -= v; break;
    case u'*': FAccumulator *= v; break;
    case u'/':
      if (v == 0) {
        // The error stays set until C or SetValue clears it. Until then Apply displays 0, and
        // TCalcEdit::CloseUp does not take the result over.
        FError = true;
        FAccumulator = 0;
      } else {
        FAccumulator /= v;
      }
      break;
    default: FAccumulator = v; break;
  }
  // Fifteen significant digits hide the binary rounding: 0.1 + 0.2 shows as 0.3, while
  // FAccumulator keeps the full value.
  FDisplay = FError ? u"0" : QString::number(FAccumulator, 'g', 15).toStdU16String();
}

void TCalculator::Key(char16_t Key) {
  if (Key >= u'0' && Key <= u'9') {
    // A lone 0 is dropped as well, so 0 followed by 7 reads 7 and not 07.
    if (FNewEntry || FDisplay == u"0") FDisplay.clear();
    FNewEntry = false;
    FDisplay += Key;
  } else if (Key == u'.' || Key == u',') {
    if (FNewEntry) FDisplay = u"0";
    FNewEntry = false;
    // Point and comma keys both store a point, and a second one in the same entry is ignored.
    if (FDisplay.find(u'.') == std::u16string::npos) FDisplay += u'.';
  } else if (Key == u'+' || Key == u'-' || Key == u'*' || Key == u'/') {
    // An operator pressed straight after another one only replaces it: 5 + * 3 = gives 15.
    // Applying there would use the 5 a second time, since the display still shows it.
    if (!FNewEntry || FPending == 0) Apply();
    FPending = Key;
    FNewEntry = true;
  } else if (Key == u'=' || Key == u'\r') {
    Apply();
    FPending = 0;
    FNewEntry = true;
  } else if (Key == u'%') {
    // With an operator waiting, the percentage is taken of the accumulator: 200 + 10 % turns the
    // entry into 20, and "=" gives 220. Without one, 50 % gives 0.5.
    const double v = Value() * (FPending != 0 ? FAccumulator : 1) / 100;
    FDisplay = QString::number(v, 'g', 15).toStdU16String();
    // The percentage counts as a typed entry, so the next operator or "=" applies it.
    FNewEntry = false;
  } else if (Key == u'<') {
    // A result, or an entry of a single character, goes back to 0 as a whole instead of losing a
    // digit.
    if (!FNewEntry && FDisplay.size() > 1)
      FDisplay.pop_back();
    else
      FDisplay = u"0";
    // Deleting the digit of "-5" would leave a bare minus sign, which is not a number.
    if (FDisplay == u"-") FDisplay = u"0";
  } else if (Key == u'C' || Key == u'c') {
    FDisplay = u"0";
    FAccumulator = 0;
    FPending = 0;
    FNewEntry = true;
    FError = false;
  }
}

// ---- TCalcEdit ----

TCalcEdit::TCalcEdit(TComponent* AOwner) : TCustomTextEdit(AOwner) {
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QAction* drop = addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
  drop->setObjectName(QStringLiteral("CalcDropDown"));
  QObject::connect(drop, &QAction::triggered, this, [this] { DispatchEvent(this, [this] { DropDown(); }); });
}

// The popup is made on first use, so the pointer may be null here, which delete accepts. Deleting
// it also takes it off the list of Qt children, so it is not freed twice.
TCalcEdit::~TCalcEdit() { delete FPopup; }

// Commas are removed as thousands separators, so "1,234.5" reads as 1234.5. Text that is not a
// number counts as 0.
double TCalcEdit::Value() const {
  QString t = text().trimmed();
  t.remove(QLatin1Char(','));
  bool ok = false;
  const double v = t.toDouble(&ok);
  return ok ? v : 0;
}

std::u16string TCalcEdit::FormatValue(double Value) const {
  // The precision counts significant digits, not decimals: 1234.56 with a precision of 5 gives
  // 1234.6.
  QString s = QString::number(Value, 'g', std::clamp(FPrecision, 1, 17));
  // Exponent notation is returned without grouping.
  if (s.contains(QLatin1Char('e'))) return s.toStdU16String();
  if (FThousands) {
    const bool negative = s.startsWith(QLatin1Char('-'));
    // The sign is set aside while grouping; with it, "-123456" would become "-,123,456".
    if (negative) s.remove(0, 1);
    const qsizetype dot = s.indexOf(QLatin1Char('.'));
    QString whole = dot < 0 ? s : s.left(dot);
    const QString rest = dot < 0 ? QString() : s.mid(dot);
    // Works from the right, so an inserted comma does not shift the positions still to come:
    // 1234567 gets one at 4, then one at 1, and reads 1,234,567.
    for (qsizetype i = whole.size() - 3; i > 0; i -= 3) whole.insert(i, QLatin1Char(','));
    s = (negative ? QStringLiteral("-") : QString()) + whole + rest;
  }
  return s.toStdU16String();
}

void TCalcEdit::SetValue(double Value) { SetText(FormatValue(Value)); }

// Affects later formatting only; the text already shown stays as it is until the next SetValue.
void TCalcEdit::SetPrecision(int32_t Value) { FPrecision = std::clamp(Value, 1, 17); }

void TCalcEdit::SetUseThousandSeparator(bool Value) { FThousands = Value; }

void TCalcEdit::MakePopup() {
  // Built once and then reused; DropDown reloads the calculator on each opening.
  if (FPopup != nullptr) return;
  FPopup = new QFrame(this, Qt::Popup);
  FPopup->setFrameShape(QFrame::StyledPanel);
  FPopup->setObjectName(QStringLiteral("CalculatorPopup"));
  auto* box = new QVBoxLayout(FPopup);
  box->setContentsMargins(4, 4, 4, 4);
  FCalcDisplay = new QLabel(FPopup);
  FCalcDisplay->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FCalcDisplay->setFrameShape(QFrame::Panel);
  FCalcDisplay->setFrameShadow(QFrame::Sunken);
  box->addWidget(FCalcDisplay);
  auto* grid = new QGridLayout;
  grid->setSpacing(2);
  box->addLayout(grid);
  // A row of the grid per string, with the character serving as caption, object name and
  // calculator key. The last row has "=" twice to fill four columns; the second is skipped below
  // and the first spans both cells.
  static const char16_t* const kRows[] = {u"C<%/", u"789*", u"456-", u"123+", u"0.=="};
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 4; ++c) {
      const char16_t k = kRows[r][c];
      if (r == 4 && c == 3) continue;  // "=" spans two cells
      auto* b = new QToolButton(FPopup);
      b->setText(QString(QChar(k)));
      b->setObjectName(QStringLiteral("CalcKey_") + QString(QChar(k)));
      // The keys take no focus, so a click does not move it to a button.
      b->setFocusPolicy(Qt::NoFocus);
      b->setMinimumSize(26, 22);
      grid->addWidget(b, r, c, 1, r == 4 && c == 2 ? 2 : 1);
      QObject::connect(b, &QToolButton::clicked, FPopup, [this, k] {
        DispatchEvent(this, [&] {
          if (k == u'=') {
            // The calculation must be finished before closing, because CloseUp takes over the
            // calculator's value.
            CalcKey(u'=');
            CloseUp(true);
          } else {
            CalcKey(k);
          }
        });
      });
    }
  }
}

void TCalcEdit::CalcKey(char16_t Key) {
  FCalculator.Key(Key);
  // The display exists only once the popup was made, but keys can be sent to the calculator
  // without it.
  if (FCalcDisplay != nullptr) FCalcDisplay->setText(QString::fromStdU16String(FCalculator.Display()));
}

void TCalcEdit::DropDown() {
  if (isReadOnly() || DroppedDown()) return;
  MakePopup();
  // The calculation starts from the number in the edit, so the first operator works on it and the
  // first digit replaces it.
  FCalculator.SetValue(Value());
  FCalcDisplay->setText(QString::fromStdU16String(FCalculator.Display()));
  EditorsPlaceBelow(FPopup, this, std::max(width(), 130), 150);
  FPopup->show();
}

// Hides the popup in every case, but writes the result back only when it is accepted and the
// calculator has no error; otherwise the text stays untouched.
void TCalcEdit::CloseUp(bool Accept) {
  if (FPopup != nullptr) FPopup->hide();
  if (!Accept || FCalculator.Error()) return;
  const std::u16string before = FromQString(text());
  SetValue(FCalculator.Value());
  // The formatted texts are compared, so accepting a result that leaves the text the same reports
  // no edit.
  if (FromQString(text()) != before) UserEdited();
}

bool TCalcEdit::DroppedDown() const { return FPopup != nullptr && FPopup->isVisible(); }

void TCalcEdit::keyPressEvent(QKeyEvent* E) {
  // F4 and Alt+Down open the popup; Down without Alt goes on to the edit like other keys.
  if (E->key() == Qt::Key_F4 || (E->key() == Qt::Key_Down && (E->modifiers() & Qt::AltModifier))) {
    DispatchEvent(this, [this] { DropDown(); });
    E->accept();
    return;
  }
  TCustomTextEdit::keyPressEvent(E);
}

// ---- TPopupEdit ----

namespace {
// The drop-down frame tells its edit when it hides.
class TPopupEditFrame : public TPanel {
 public:
  TPopupEditFrame(TComponent* AOwner, std::function<void()> Hidden) : TPanel(AOwner), FHidden(std::move(Hidden)) {}
  std::function<void()> FHidden;

 protected:
  void hideEvent(QHideEvent* E) override {
    TPanel::hideEvent(E);
    // Qt closes a popup by itself when the user clicks outside it. The hide event catches that as
    // well as CloseUp, so both ways of closing end in PopupHidden.
    if (FHidden) FHidden();
  }
};
}  // namespace

TPopupEdit::TPopupEdit(TComponent* AOwner) : TCustomTextEdit(AOwner) {
  QAction* drop = addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
  drop->setObjectName(QStringLiteral("PopupDropDown"));
  QObject::connect(drop, &QAction::triggered, this, [this] {
    DispatchEvent(this, [this] {
      if (DroppedDown())
        CloseUp();
      else
        DropDown();
    });
  });
}

TPopupEdit::~TPopupEdit() {
  if (FPopupWindow != nullptr) {
    auto* frame = static_cast<TPopupEditFrame*>(FPopupWindow);
    // Deleting a visible frame hides it first, and the callback would then reach an edit that is
    // being destroyed.
    frame->FHidden = nullptr;
    // The control shown stays its maker's.
    if (FPopupControl != nullptr && FPopupControl->Parent() == FPopupWindow) FPopupControl->SetParent(nullptr);
    delete FPopupWindow;
    FPopupWindow = nullptr;
  }
}

void TPopupEdit::SetPopupControl(TControl* Value) {
  if (Value == FPopupControl) return;
  // The old control is taken out of the frame before it is forgotten; left inside, it would still
  // show there and be deleted with the frame. The new one moves in at the next DropDown.
  if (FPopupControl != nullptr && FPopupWindow != nullptr && FPopupControl->Parent() == FPopupWindow)
    FPopupControl->SetParent(nullptr);
  FPopupControl = Value;
}

TPanel* TPopupEdit::PopupWindow() {
  if (FPopupWindow == nullptr) {
    auto* frame = new TPopupEditFrame(nullptr, [this] { PopupHidden(); });
    // Made without an owner and then given this edit as parent with the Popup flag, which makes it
    // a window of its own that still belongs to the edit.
    frame->setParent(this, Qt::Popup);
    frame->SetBevelOuter(TPanel::bvNone);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setObjectName(QStringLiteral("PopupEditWindow"));
    FPopupWindow = frame;
  }
  return FPopupWindow;
}

void TPopupEdit::DropDown() {
  if (DroppedDown()) return;
  // Runs before the control and the popup's size are read, so a handler can still choose or change
  // them.
  if (OnInitPopup) OnInitPopup(this);
  TPanel* frame = PopupWindow();
  if (FPopupControl != nullptr) {
    if (FPopupControl->Parent() != frame) FPopupControl->SetParent(frame);
    FPopupControl->SetAlign(alClient);
    FPopupControl->SetVisible(true);
  }
  EditorsPlaceBelow(frame, this, PopupWidth > 0 ? PopupWidth : std::max(width(), 100), PopupHeight > 0 ? PopupHeight : 200);
  // Marks an opening that still owes an OnCloseUp; PopupHidden clears it.
  FShown = true;
  frame->show();
  frame->Realign();
  if (FPopupControl != nullptr) FPopupControl->Widget()->setFocus();
  // Raised last, when the control is already laid out, visible and focused.
  if (OnPopup) OnPopup(this);
}

void TPopupEdit::CloseUp() {
  if (FPopupWindow != nullptr && FPopupWindow->isVisible())
    FPopupWindow->hide();
  else
    PopupHidden();
}

void TPopupEdit::PopupHidden() {
  if (!FShown) return;
  // Cleared before the handler runs, so an opening reports its closing once even if OnCloseUp
  // calls CloseUp again.
  FShown = false;
  if (OnCloseUp) DispatchEvent(this, [this] { OnCloseUp(this); });
}

bool TPopupEdit::DroppedDown() const { return FPopupWindow != nullptr && FPopupWindow->isVisible(); }

void TPopupEdit::keyPressEvent(QKeyEvent* E) {
  if (E->key() == Qt::Key_F4 || (E->key() == Qt::Key_Down && (E->modifiers() & Qt::AltModifier))) {
    DispatchEvent(this, [this] { DropDown(); });
    E->accept();
    return;
  }
  TCustomTextEdit::keyPressEvent(E);
}

// ---- TButtonEdit ----

TButtonEdit::TButtonEdit(TComponent* AOwner) : TCustomTextEdit(AOwner) {}

// Returns the index by which the other methods address the button. FButtons and FImageIndexes grow
// together and must stay the same length, because SetImages reads both with one index.
int32_t TButtonEdit::AddButton(const std::u16string& Caption, int32_t ImageIndex, int32_t Width) {
  auto* b = new QToolButton(this);
  const int32_t index = int32_t(FButtons.size());
  b->setObjectName(QStringLiteral("EditButton%1").arg(index));
  b->setText(ToQString(Caption));
  b->setCursor(Qt::ArrowCursor);
  b->setFocusPolicy(Qt::NoFocus);
  b->setAutoRaise(true);
  b->setFixedWidth(std::max(8, Width));
  FButtons.push_back(b);
  FImageIndexes.push_back(ImageIndex);
  if (FImages != nullptr && ImageIndex >= 0) {
    b->setIcon(FImages->Icons(ImageIndex));
    b->setToolButtonStyle(Caption.empty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
  }
  QObject::connect(b, &QToolButton::clicked, this, [this, index] { ClickButton(index); });
  // A new child widget counts as hidden until show is called, and PlaceButtons skips hidden
  // buttons, so the order of these two calls matters.
  b->show();
  PlaceButtons();
  return index;
}

void TButtonEdit::SetButtonHint(int32_t Index, const std::u16string& Hint) {
  Button(Index)->setToolTip(ToQString(Hint));
}

void TButtonEdit::SetButtonEnabled(int32_t Index, bool Value) { Button(Index)->setEnabled(Value); }

void TButtonEdit::SetButtonVisible(int32_t Index, bool Value) {
  Button(Index)->setVisible(Value);
  // The others close the gap or make room, and the text margin follows.
  PlaceButtons();
}

void TButtonEdit::SetImages(TImageList* Value) {
  FImages = Value;
  for (size_t i = 0; i < FButtons.size(); ++i)
    FButtons[i]->setIcon(FImages != nullptr && FImageIndexes[i] >= 0 ? FImages->Icons(FImageIndexes[i]) : QIcon());
}

void TButtonEdit::ClickButton(int32_t Index) {
  // Mouse clicks and calls from code both come through here. A bad index or a disabled button is
  // ignored silently.
  if (Index < 0 || Index >= ButtonCount() || !Button(Index)->isEnabled()) return;
  if (OnButtonClick) DispatchEvent(this, [&] { OnButtonClick(this, Index); });
}

void TButtonEdit::resizeEvent(QResizeEvent* E) {
  TCustomTextEdit::resizeEvent(E);
  PlaceButtons();
}

void TButtonEdit::PlaceButtons() {
  int right = width() - 1;
  // Goes from the last button to the first, so the last added stands at the right edge. In an edit
  // 121 wide, two buttons of 20 go to x 100 and 80, and the text margin becomes 40.
  for (auto it = FButtons.rbegin(); it != FButtons.rend(); ++it) {
    QToolButton* b = *it;
    // isHidden asks whether the button itself was hidden. isVisible would also be false while the
    // form is not shown yet, and the buttons would get no place.
    if (b->isHidden()) continue;
    right -= b->width();
    b->setGeometry(right, 1, b->width(), std::max(1, height() - 2));
  }
  // Keeps the text and the cursor from running under the buttons.
  setTextMargins(0, 0, width() - 1 - right, 0);
}

// ---- THyperlinkEdit ----

THyperlinkEdit::THyperlinkEdit(TComponent* AOwner) : TCustomTextEdit(AOwner) {
  QPalette p = palette();
  p.setColor(QPalette::Text, QColor(0, 0, 255));
  setPalette(p);
  QFont f = font();
  f.setUnderline(true);
  setFont(f);
}

// A text that already names a scheme is kept apart from trimming; a bare host name gets the http
// scheme in front. Blank text gives an empty link, which OpenLink reports as an error.
std::u16string THyperlinkEdit::LinkOf(const std::u16string& Text) {
  const QString t = ToQString(Text).trimmed();
  if (t.isEmpty()) return {};
  if (t.contains(QStringLiteral("://"))) return t.toStdU16String();
  return (QStringLiteral("http://") + t).toStdU16String();
}

bool THyperlinkEdit::OpenLink(std::u16string& Error) {
  // An assigned handler takes over completely: neither the check of the address nor ShellOpen
  // runs, and the result is true.
  if (OnStartClick) {
    OnStartClick(this);
    return true;
  }
  const std::u16string link = LinkOf(Text());
  if (link.empty()) {
    Error = u"No web address to open";
    return false;
  }
  // A text may name some other scheme, which LinkOf passes on unchanged; it is turned down here
  // with a message instead of reaching ShellOpen.
  if (ClassifyShellTarget(link) != TShellTarget::WebAddress) {
    Error = u"Only http and https addresses are opened: " + link;
    return false;
  }
  return ShellOpen(link, Error);
}

void THyperlinkEdit::mouseDoubleClickEvent(QMouseEvent* E) {
  TCustomTextEdit::mouseDoubleClickEvent(E);
  DispatchEvent(this, [this] {
    std::u16string error;
    OpenLink(error);
  });
}

// ---- TColorEdit ----

const std::vector<TColor>& TColorEdit::Palette() {
  // Six rows of the office colours, from black and white to the tints.
  static const std::vector<TColor> kPalette = [] {
    const uint32_t rgb[] = {0x000000, 0xFFFFFF, 0x808080, 0xC0C0C0, 0x800000, 0xFF0000, 0xFFC000, 0xFFFF00,
                            0x92D050, 0x00B050, 0x00B0F0, 0x0070C0, 0x002060, 0x7030A0, 0xFFAACC, 0x99CC77,
                            0xFCFBBE, 0xF5EED6, 0xDDDDDD, 0xEEECE1, 0x1F497D, 0x4F81BD, 0xC0504D, 0x9BBB59,
                            0x8064A2, 0x4BACC6, 0xF79646};
    std::vector<TColor> v;
    // The casts keep the low byte of each shift: 0xFFC000 splits into 0xFF, 0xC0 and 0x00.
    for (uint32_t c : rgb) v.push_back(RGBToColor(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)));
    return v;
  }();
  return kPalette;
}

namespace {
QIcon ColorEditSwatch(TColor Value) {
  QPixmap pm(16, 12);
  pm.fill(ToQColor(Value));
  QPainter p(&pm);
  p.setPen(Qt::gray);
  // An outline drawn with a one-pixel pen is one pixel larger than the size given, so 15 by 11
  // fills the 16 by 12 swatch to its edge.
  p.drawRect(0, 0, 15, 11);
  // Painting has to end before the pixmap is handed to the icon.
  p.end();
  // A box that is disabled still shows its colour (the style would grey it).
  QIcon icon(pm);
  icon.addPixmap(pm, QIcon::Disabled);
  return icon;
}
QString ColorEditText(TColor Value) {
  const QColor c = ToQColor(Value);
  // Two digits per channel, padded with a zero: red 0, green 176 and blue 80 give #00B050.
  return QStringLiteral("#%1%2%3")
      .arg(c.red(), 2, 16, QLatin1Char('0'))
      .arg(c.green(), 2, 16, QLatin1Char('0'))
      .arg(c.blue(), 2, 16, QLatin1Char('0'))
      .toUpper();
}
}  // namespace

TColorEdit::TColorEdit(TComponent* AOwner) : TWidgetControl<QComboBox>(AOwner) {
  resize(121, 21);
  for (TColor c : Palette()) addItem(ColorEditSwatch(c), ColorEditText(c), QVariant(int(c)));
  SetColorValue(clBlack);
  // Qt emits activated for a choice by the user, even of the entry already current, and not for
  // setCurrentIndex. OnChange can therefore follow without a new colour, and SetColorValue does
  // not raise it.
  QObject::connect(this, &QComboBox::activated, this, [this](int Index) {
    if (FSetting || Index < 0) return;
    FValue = TColor(itemData(Index).toInt());
    if (OnChange) DispatchEvent(this, [this] { OnChange(this); });
  });
}

int32_t TColorEdit::IndexOfColor(TColor Value) const {
  for (int i = 0; i < count(); ++i)
    if (TColor(itemData(i).toInt()) == Value) return i;
  return -1;
}

void TColorEdit::SetColorValue(TColor Value) {
  FSetting = true;
  FValue = Value;
  int i = IndexOfColor(Value);
  if (i < 0) {
    // One entry of its own for a colour outside the palette.
    if (count() > int(Palette().size())) removeItem(count() - 1);
    addItem(ColorEditSwatch(Value), ColorEditText(Value), QVariant(int(Value)));
    i = count() - 1;
  }
  setCurrentIndex(i);
  FSetting = false;
}

void TColorEdit::SetReadOnly(bool Value) { FReadOnly = Value; }

void TColorEdit::showPopup() {
  if (!FReadOnly) QComboBox::showPopup();
}

void TColorEdit::contextMenuEvent(QContextMenuEvent* E) {
  if (PopupMenu != nullptr)
    EditorsShowMenu(PopupMenu, E);
  else
    QComboBox::contextMenuEvent(E);
}

// ---- TImageEdit ----

TImageEdit::TImageEdit(TComponent* AOwner) : TWidgetControl<QWidget>(AOwner) { resize(140, 140); }

// Empty input means no picture: the image is cleared and the result is true. Bytes that cannot be
// decoded clear it too, but return false, so an old picture does not stay on view after a failed
// load.
bool TImageEdit::LoadFromBytes(const std::string& Bytes) {
  QImage image;
  if (Bytes.empty() || !image.loadFromData(reinterpret_cast<const uchar*>(Bytes.data()), int(Bytes.size()))) {
    ClearImage();
    return Bytes.empty();
  }
  SetImage(image);
  return true;
}

void TImageEdit::SetImage(const QImage& Value) {
  FImage = Value;
  update();
}

void TImageEdit::ClearImage() { SetImage(QImage()); }

void TImageEdit::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Color() == clDefault ? palette().color(QPalette::Base) : ToQColor(Color()));
  if (FImage.isNull()) {
    p.setPen(QColor(0x80, 0x80, 0x80));
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("no image"));
  } else if (Stretch) {
    // Stretching fills the whole widget and does not keep the picture's proportions. Otherwise it
    // is drawn in its own size from the top left corner and cut off at the edges.
    p.drawImage(rect(), FImage);
  } else {
    p.drawImage(QPoint(0, 0), FImage);
  }
  p.setPen(palette().color(QPalette::Mid));
  // The frame comes last so that the picture does not cover it, and is one pixel smaller each way
  // because the pen would otherwise fall outside the right and bottom edges.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TImageEdit::contextMenuEvent(QContextMenuEvent* E) {
  if (PopupMenu != nullptr)
    EditorsShowMenu(PopupMenu, E);
  else
    QWidget::contextMenuEvent(E);
}
