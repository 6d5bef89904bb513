// The standard controls (see zqbstdctrls.h).
#include "platform/gui/zqbstdctrls.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbguiservices.h"
#include "platform/gui/zqbqtconvert.h"

// ---- geometry rules ----

TRect RadioItemRect(int32_t Index, int32_t Count, int32_t Columns, int32_t Width, int32_t Height) {
  // An empty group must stop here, since the row count would be 0 and the height is divided by it.
  if (Count <= 0 || Index < 0 || Index >= Count) return {};
  const int32_t columns = std::clamp(Columns, 1, 16);
  // Rounds up, so the last column may be partly filled: 5 items in 2 columns make (5 + 1) / 2 = 3
  // rows.
  const int32_t rows = (Count + columns - 1) / columns;
  const int32_t cellWidth = std::max(0, Width) / columns, cellHeight = std::max(0, Height) / rows;
  // Items run down a column before the next one starts. With 5 items in 2 columns on 200 x 90,
  // cells are 100 x 30, and item 4 falls in column 1, row 1, at (100, 30).
  return {(Index / rows) * cellWidth, (Index % rows) * cellHeight, cellWidth, cellHeight};
}

// Proportional counts only together with Stretch; without Stretch the image keeps its own size,
// and Center gives negative offsets to an image larger than the control, cropping it evenly on
// both sides.
TRect PictureRect(int32_t Width, int32_t Height, int32_t ImageWidth, int32_t ImageHeight, bool Stretch, bool Center,
                  bool Proportional) {
  if (ImageWidth <= 0 || ImageHeight <= 0) return {};
  int32_t w = ImageWidth, h = ImageHeight;
  if (Stretch) {
    if (!Proportional) return {0, 0, Width, Height};
    // The larger of the two scales that still fits (in 64 bits: no overflow).
    if (int64_t(Width) * ImageHeight <= int64_t(Height) * ImageWidth) {
      // The width is the tighter limit. A 100 x 50 image in 60 x 60 compares 60 * 50 with 60 *
      // 100, takes width 60 and gets height 50 * 60 / 100 = 30; centred, its top is 15.
      w = Width;
      h = int32_t(int64_t(ImageHeight) * Width / ImageWidth);
    } else {
      h = Height;
      w = int32_t(int64_t(ImageWidth) * Height / ImageHeight);
    }
  }
  if (!Center) return {0, 0, w, h};
  return {(Width - w) / 2, (Height - h) / 2, w, h};
}

// The result is in the same coordinates as the edit's position. Beside the edit the label is
// centred on its height; above or below, the left edges line up. Above is the default: an edit at
// top 40 with a label 13 high and spacing 3 puts the label at top 24.
TPoint LabelPlace(TLabelPosition Position, int32_t Spacing, int32_t EditLeft, int32_t EditTop, int32_t EditWidth,
                  int32_t EditHeight, int32_t LabelWidth, int32_t LabelHeight) {
  switch (Position) {
    case lpBelow: return {EditLeft, EditTop + EditHeight + Spacing};
    case lpLeft: return {EditLeft - LabelWidth - Spacing, EditTop + (EditHeight - LabelHeight) / 2};
    case lpRight: return {EditLeft + EditWidth + Spacing, EditTop + (EditHeight - LabelHeight) / 2};
    default: return {EditLeft, EditTop - LabelHeight - Spacing};
  }
}

// Works on a copy of the group's states and returns the new ones. With the first of three down, a
// click on the second gives up, down, up. A click on the button already down lifts it only with
// AllowAllUp. Group 0 or an index outside the list changes nothing.
std::vector<bool> SpeedButtonClick(std::vector<bool> Down, int32_t Clicked, int32_t GroupIndex, bool AllowAllUp) {
  if (GroupIndex == 0 || Clicked < 0 || size_t(Clicked) >= Down.size()) return Down;
  if (Down[size_t(Clicked)]) {
    if (AllowAllUp) Down[size_t(Clicked)] = false;
    return Down;
  }
  std::fill(Down.begin(), Down.end(), false);
  Down[size_t(Clicked)] = true;
  return Down;
}

// ---- TComboBox ----

TComboBox::TComboBox(TComponent* AOwner) : TWidgetControl<QComboBox>(AOwner) {
  resize(145, 21);
  // Qt must not add typed text to its own list, which has to match FItems entry for entry.
  setInsertPolicy(QComboBox::NoInsert);
  SetStyle(csDropDown);
  FItems.OnChange = [this](TObject*) { ItemsChanged(); };
  // A pick by the user (keyboard or list); code that sets the index sends
  // nothing.
  QObject::connect(this, &QComboBox::activated, this, [this](int) { UserChanged(); });
}

// The handler captures this, so it is taken off before the members and the base widget are
// destroyed.
TComboBox::~TComboBox() { FItems.OnChange = nullptr; }

void TComboBox::UserChanged() {
  if (FFilling || !OnChange) return;
  DispatchEvent(this, [this] { OnChange(this); });
}

void TComboBox::SetStyle(TComboBoxStyle Value) {
  FStyle = Value;
  const bool editable = Value != csDropDownList;
  if (editable == isEditable()) return;
  // Text() reads from a different place in each mode, so the text is taken before the switch.
  const std::u16string text = Text();
  setEditable(editable);
  if (editable) {
    lineEdit()->setText(ToQString(text));
    // Turning editing on creates a new line edit, so the signal has to be connected again each
    // time. textEdited reports typing only, not setText.
    QObject::connect(lineEdit(), &QLineEdit::textEdited, this, [this](const QString&) { UserChanged(); });
  }
}

// Rebuilds Qt's list from FItems. The text is saved first because clear() removes it, and the
// choice follows the text rather than the position: with "b" chosen, inserting an entry before it
// moves the index along. Among equal entries the first one is taken.
void TComboBox::ItemsChanged() {
  const std::u16string text = Text();
  const int32_t old = currentIndex();
  FFilling = true;
  clear();
  for (int32_t i = 0; i < FItems.Count(); ++i) addItem(ToQString(FItems.Get(i)));
  // The same entry stays chosen when it is still there.
  int32_t index = -1;
  // Text typed without choosing an entry does not become a choice merely because a new entry
  // matches it.
  if (old >= 0) index = findText(ToQString(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
  setCurrentIndex(index);
  // Setting the index overwrites the edit's text, so what the user had typed is put back last.
  if (isEditable()) lineEdit()->setText(ToQString(text));
  FFilling = false;
}

void TComboBox::SetItemIndex(int32_t Value) {
  // An index outside the list means no choice; it is not moved to the nearest entry.
  if (Value < 0 || Value >= count()) Value = -1;
  FFilling = true;
  setCurrentIndex(Value);
  if (Value < 0 && isEditable()) lineEdit()->clear();
  FFilling = false;
}

std::u16string TComboBox::Text() const { return FromQString(isEditable() ? lineEdit()->text() : currentText()); }

// An editable box takes any text and looks for an entry equal to it, case included. A list-only
// box can show nothing but its entries: it matches without regard to case, and an unknown text
// leaves no choice. The index is set before the edit's text, since setting it overwrites that
// text.
void TComboBox::SetText(const std::u16string& Value) {
  FFilling = true;
  if (isEditable()) {
    setCurrentIndex(findText(ToQString(Value), Qt::MatchExactly | Qt::MatchCaseSensitive));
    lineEdit()->setText(ToQString(Value));
  } else {
    setCurrentIndex(findText(ToQString(Value), Qt::MatchFixedString));
  }
  FFilling = false;
}

// ---- TRadioGroup ----

TRadioGroup::TRadioGroup(TComponent* AOwner) : TWidgetControl<QGroupBox>(AOwner) {
  resize(185, 105);
  FItems.OnChange = [this](TObject*) { ItemsChanged(); };
}

TRadioGroup::~TRadioGroup() { FItems.OnChange = nullptr; }

void TRadioGroup::SetCaption(const std::u16string& Value) {
  TControl::SetCaption(Value);
  setTitle(ToQString(Value));
  // The title takes room from the area inside the frame, so the buttons are laid out again.
  ArrangeButtons();
}

// Builds all buttons anew, because each one's click handler carries its fixed index. The choice is
// kept by position, not by text.
void TRadioGroup::ItemsChanged() {
  for (QRadioButton* b : FButtons) delete b;
  FButtons.clear();
  for (int32_t i = 0; i < FItems.Count(); ++i) {
    // Exclusive among their siblings, so the arrow keys move the choice.
    auto* b = new QRadioButton(ToQString(FItems.Get(i)), this);
    QObject::connect(b, &QAbstractButton::clicked, this, [this, i] { Picked(i); });
    // A child created after its parent is already on screen stays hidden until it is shown.
    b->show();
    FButtons.push_back(b);
  }
  SetItemIndex(FItemIndex);
  ArrangeButtons();
}

void TRadioGroup::SetItemIndex(int32_t Value) {
  // An index beyond the end picks the last button, so removing the last of three items while it is
  // chosen moves the choice from 2 to 1. Emptying the list leaves -1, and filling it again does
  // not bring the old choice back.
  FItemIndex = std::clamp(Value, -1, int32_t(FButtons.size()) - 1);
  if (FItemIndex >= 0) {
    FButtons[size_t(FItemIndex)]->setChecked(true);
    return;
  }
  // No choice: an exclusive button cannot be unchecked while it is one.
  for (QRadioButton* b : FButtons) {
    b->setAutoExclusive(false);
    b->setChecked(false);
    b->setAutoExclusive(true);
  }
}

void TRadioGroup::Picked(int32_t Index) {
  // A click on the chosen button leaves it chosen.
  const bool changed = Index != FItemIndex;
  // This overwrites FItemIndex, which is why the comparison comes first. Checking a button here
  // does not emit clicked, so Picked is not entered again.
  SetItemIndex(Index);
  if (changed) DispatchEvent(this, [this] { Click(); });
}

void TRadioGroup::SetColumns(int32_t Value) {
  FColumns = std::clamp(Value, 1, 16);
  ArrangeButtons();
}

void TRadioGroup::resizeEvent(QResizeEvent* E) {
  TWidgetControl<QGroupBox>::resizeEvent(E);
  ArrangeButtons();
}

void TRadioGroup::ArrangeButtons() {
  // The buttons share the area inside the frame, 8 pixels in from its left.
  const QRect area = contentsRect().adjusted(8, 0, -2, -2);
  const int32_t n = int32_t(FButtons.size());
  for (int32_t i = 0; i < n; ++i) {
    const TRect cell = RadioItemRect(i, n, FColumns, area.width(), area.height());
    // A button is no taller than it needs and sits in the middle of its cell: a hint of 20 in a
    // cell 30 high leaves 5 pixels above.
    const int32_t h = std::min(cell.Height, FButtons[size_t(i)]->sizeHint().height());
    FButtons[size_t(i)]->setGeometry(area.left() + cell.Left, area.top() + cell.Top + (cell.Height - h) / 2,
                                     std::max(0, cell.Width - 2), h);
  }
}

// ---- TImage ----

void TPicture::Assign(const QImage& Image) {
  // Every new picture passes through here, so the OnChange call below is what makes a TImage
  // repaint.
  FImage = Image;
  if (OnChange) OnChange(nullptr);
}

void TPicture::Assign(const TJPEGImage& Image) {
  if (Image.Empty()) {
    Clear();
    return;
  }
  // Decoding comes before assigning, so a picture that fails to decode raises the error and leaves
  // the old one in place.
  const QImage image = ImageFromJPEG(Image);
  if (image.isNull()) throw EConvertError(u"The picture cannot be read");
  Assign(image);
}

void TPicture::LoadFromFile(const std::u16string& FileName) {
  // Tested apart from decoding so that a missing file and an unreadable picture give different
  // messages. A folder fails here too.
  if (!QFileInfo(ToQString(FileName)).isFile()) throw Exception(u"Cannot open file \"" + FileName + u"\"");
  const QImage image = ImageFromFile(FileName);
  if (image.isNull()) throw EConvertError(u"The file \"" + FileName + u"\" is not a picture");
  Assign(image);
}

TImage::TImage(TComponent* AOwner) : TWidgetControl<QWidget>(AOwner) {
  resize(105, 105);
  FPicture.OnChange = [this](TObject*) { update(); };
}

void TImage::SetStretch(bool Value) {
  FStretch = Value;
  update();
}

void TImage::SetCenter(bool Value) {
  FCenter = Value;
  update();
}

void TImage::SetProportional(bool Value) {
  FProportional = Value;
  update();
}

// Computed anew at each call from the present sizes and flags, so there is no stored rectangle to
// keep up to date.
TRect TImage::DrawRect() const {
  return PictureRect(width(), height(), FPicture.Width(), FPicture.Height(), FStretch, FCenter, FProportional);
}

void TImage::paintEvent(QPaintEvent*) {
  if (FPicture.Empty()) return;
  const TRect r = DrawRect();
  QPainter painter(this);
  // Smoothing matters only when the image is scaled; otherwise it is drawn pixel for pixel.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, FStretch);
  painter.drawImage(QRect(r.Left, r.Top, r.Width, r.Height), FPicture.Image());
}

// ---- TProgressBar ----

TProgressBar::TProgressBar(TComponent* AOwner) : TWidgetControl<QProgressBar>(AOwner) {
  resize(150, 17);
  setRange(0, 100);
  setValue(0);
  setTextVisible(false);
}

// Qt resets a value that falls outside the new range: it is kept within it.
void TProgressBar::SetMin(int32_t Value) {
  // The position is read before the range changes and then clamped into the new range: position 10
  // with a new minimum of 20 ends at 20. A minimum above the maximum pulls the maximum up with it.
  const int32_t position = value();
  setRange(Value, std::max(Value, maximum()));
  SetPosition(position);
}

void TProgressBar::SetMax(int32_t Value) {
  const int32_t position = value();
  setRange(std::min(Value, minimum()), Value);
  SetPosition(position);
}

// QProgressBar ignores a value outside its range, so the clamp is what makes it stop at the nearer
// end.
void TProgressBar::SetPosition(int32_t Value) { setValue(std::clamp(Value, minimum(), maximum())); }

// The sum is made in 64 bits, so a large Delta stops at an end instead of overflowing.
void TProgressBar::StepBy(int32_t Delta) { SetPosition(int32_t(std::clamp<int64_t>(int64_t(value()) + Delta, minimum(), maximum()))); }

void TProgressBar::StepIt() {
  const int64_t next = int64_t(value()) + Step;
  // Past the maximum the excess carries over from the minimum: on 0 to 100, position 95 with Step
  // 10 goes to 5. Landing exactly on the maximum stays there, and a negative Step stops at the
  // minimum.
  SetPosition(next > maximum() ? minimum() + int32_t(next - maximum()) : int32_t(next));
}

// ---- TBevel ----

TBevel::TBevel(TComponent* AOwner) : TWidgetControl<QWidget>(AOwner) {
  resize(50, 50);
  // A bevel is drawn only: the clicks go to what is under it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TBevel::SetShape(TBevelShape Value) {
  FShape = Value;
  update();
}

void TBevel::SetStyle(TBevelStyle Value) {
  FStyle = Value;
  update();
}

void TBevel::paintEvent(QPaintEvent*) {
  if (FShape == bsSpacer) return;
  QPainter painter(this);
  // Lowered: the dark line first (top, left), the light one inside it;
  // raised the other way round.
  const QColor dark = palette().color(QPalette::Dark), light = palette().color(QPalette::Light);
  const QColor first = FStyle == bsLowered ? dark : light, second = FStyle == bsLowered ? light : dark;
  const int w = width(), h = height();
  // Each line is two pixels thick, y and y + 1, so the bottom line starts at h - 2 to end on the
  // last row; vline does the same across.
  auto hline = [&](int y, const QColor& a, const QColor& b) {
    painter.setPen(a);
    painter.drawLine(0, y, w - 1, y);
    painter.setPen(b);
    painter.drawLine(0, y + 1, w - 1, y + 1);
  };
  auto vline = [&](int x, const QColor& a, const QColor& b) {
    painter.setPen(a);
    painter.drawLine(x, 0, x, h - 1);
    painter.setPen(b);
    painter.drawLine(x + 1, 0, x + 1, h - 1);
  };
  switch (FShape) {
    case bsTopLine: hline(0, first, second); break;
    case bsBottomLine: hline(h - 2, first, second); break;
    case bsLeftLine: vline(0, first, second); break;
    case bsRightLine: vline(w - 2, first, second); break;
    case bsFrame:
      painter.setPen(first);
      // A one-pixel pen draws a rectangle one pixel wider and higher than its size. At width 50
      // this one spans 0 to 48 and the next 1 to 49, so both stay inside the control.
      painter.drawRect(0, 0, w - 2, h - 2);
      painter.setPen(second);
      painter.drawRect(1, 1, w - 2, h - 2);
      break;
    default:  // bsBox: top-left edges in the first colour, bottom-right in the second
      painter.setPen(first);
      painter.drawLine(0, 0, w - 1, 0);
      painter.drawLine(0, 0, 0, h - 1);
      painter.setPen(second);
      painter.drawLine(0, h - 1, w - 1, h - 1);
      painter.drawLine(w - 1, 0, w - 1, h - 1);
      break;
  }
}

// ---- TLabeledEdit ----

TLabeledEdit::TLabeledEdit(TComponent* AOwner) : TEdit(AOwner), FLabel(new TLabel(this)) {
  resize(121, 21);
  FLabel->SetName(u"SubLabel");
}

TLabeledEdit::~TLabeledEdit() {
  // The label lives beside the edit, so it goes with it.
  delete FLabel;
}

void TLabeledEdit::Notification(TComponent* AComponent, TOperation Operation) {
  TEdit::Notification(AComponent, Operation);
  // A label destroyed on its own is forgotten here, so the destructor does not delete it again;
  // the methods that use FLabel test it for nullptr for the same reason.
  if (Operation == opRemove && AComponent == FLabel) FLabel = nullptr;
}

void TLabeledEdit::SetLabelPosition(TLabelPosition Value) {
  FLabelPosition = Value;
  PlaceLabel();
}

void TLabeledEdit::SetLabelSpacing(int32_t Value) {
  FLabelSpacing = Value;
  PlaceLabel();
}

void TLabeledEdit::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  // A hidden widget hears of its move only when shown: the label follows here.
  TEdit::SetBounds(ALeft, ATop, AWidth, AHeight);
  PlaceLabel();
}

void TLabeledEdit::SetVisible(bool Value) {
  TEdit::SetVisible(Value);
  // The label is a sibling of the edit, not its child, so Qt does not hide or show it along with
  // the edit.
  if (FLabel != nullptr) FLabel->SetVisible(Value);
}

// Every change of position, size, parent or label setting ends here. The label must share the
// edit's parent before it is placed, because the place is in that parent's coordinates. Its own
// size is kept.
void TLabeledEdit::PlaceLabel() {
  if (FLabel == nullptr) return;
  if (FLabel->Parent() != Parent()) FLabel->SetParent(Parent());
  const TPoint p = LabelPlace(FLabelPosition, FLabelSpacing, Left(), Top(), Width(), Height(), FLabel->Width(),
                              FLabel->Height());
  FLabel->SetBounds(p.X, p.Y, FLabel->Width(), FLabel->Height());
}

void TLabeledEdit::moveEvent(QMoveEvent* E) {
  TEdit::moveEvent(E);
  PlaceLabel();
}

void TLabeledEdit::resizeEvent(QResizeEvent* E) {
  TEdit::resizeEvent(E);
  PlaceLabel();
}

void TLabeledEdit::changeEvent(QEvent* E) {
  TEdit::changeEvent(E);
  if (FLabel == nullptr) return;
  // Moving the edit to another parent takes the label along, since PlaceLabel gives it the same
  // parent.
  if (E->type() == QEvent::ParentChange) PlaceLabel();
  // This event also comes when a parent is disabled, so the label takes the effective state from
  // isEnabled().
  if (E->type() == QEvent::EnabledChange) FLabel->SetEnabled(isEnabled());
}

// ---- TBitBtn ----

std::u16string BitBtnKindCaption(TBitBtnKind Kind) {
  switch (Kind) {
    case bkOK: return u"OK";
    case bkCancel: return u"Cancel";
    case bkHelp: return u"&Help";
    case bkYes: return u"&Yes";
    case bkNo: return u"&No";
    case bkClose: return u"&Close";
    case bkAbort: return u"Abort";
    case bkRetry: return u"&Retry";
    case bkIgnore: return u"&Ignore";
    case bkAll: return u"&All";
    default: return u"";
  }
}

// Help, Close and the custom kind give mrNone; a Close button ends its form through TBitBtn::Click
// instead.
TModalResult BitBtnKindModalResult(TBitBtnKind Kind) {
  switch (Kind) {
    case bkOK: return mrOk;
    case bkCancel: return mrCancel;
    case bkYes: return mrYes;
    case bkNo: return mrNo;
    case bkAbort: return mrAbort;
    case bkRetry: return mrRetry;
    case bkIgnore: return mrIgnore;
    case bkAll: return mrAll;
    default: return mrNone;
  }
}

TBitBtn::TBitBtn(TComponent* AOwner) : TButton(AOwner) { resize(75, 25); }

void TBitBtn::SetGlyph(const QImage& Value) {
  FGlyph = Value;
  setIcon(Value.isNull() ? QIcon() : QIcon(QPixmap::fromImage(Value)));
  // The icon takes the image's own size, since Qt would otherwise shrink a larger one to the
  // style's icon size.
  if (!Value.isNull()) setIconSize(Value.size());
}

// Any kind but bkCustom overwrites the caption, the modal result and the default and cancel flags,
// so a caption of one's own has to be set afterwards. bkCustom leaves everything as it is.
void TBitBtn::SetKind(TBitBtnKind Value) {
  FKind = Value;
  if (Value == bkCustom) return;
  SetCaption(BitBtnKindCaption(Value));
  ModalResult = BitBtnKindModalResult(Value);
  setDefault(Value == bkOK || Value == bkYes);
  Cancel = Value == bkCancel;
  // A glyph set by the owner takes precedence over the kind's standard icon.
  if (!FGlyph.isNull()) return;
  QStyle::StandardPixmap pixmap = QStyle::SP_DialogOkButton;
  switch (Value) {
    case bkCancel: pixmap = QStyle::SP_DialogCancelButton; break;
    case bkHelp: pixmap = QStyle::SP_DialogHelpButton; break;
    case bkYes: pixmap = QStyle::SP_DialogYesButton; break;
    case bkNo: pixmap = QStyle::SP_DialogNoButton; break;
    case bkClose: pixmap = QStyle::SP_DialogCloseButton; break;
    case bkAbort: pixmap = QStyle::SP_DialogAbortButton; break;
    case bkRetry: pixmap = QStyle::SP_DialogRetryButton; break;
    case bkIgnore: pixmap = QStyle::SP_DialogIgnoreButton; break;
    case bkAll: pixmap = QStyle::SP_DialogYesToAllButton; break;
    default: break;
  }
  setIcon(style()->standardIcon(pixmap, nullptr, this));
}

// The click's normal handling runs first; a bkClose button then closes the nearest form above it,
// found by walking up the parents.
void TBitBtn::Click() {
  TButton::Click();
  if (FKind != bkClose) return;
  for (TControl* p = Parent(); p != nullptr; p = p->Parent())
    if (auto* form = dynamic_cast<TForm*>(p)) {
      form->Close();
      break;
    }
}

// ---- TSpeedButton ----

TSpeedButton::TSpeedButton(TComponent* AOwner) : TWidgetControl<QAbstractButton>(AOwner) {
  resize(23, 22);
  // A click leaves the keyboard focus where it was, for instance in the edit a tool button acts
  // on.
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  QObject::connect(this, &QAbstractButton::clicked, this, [this] { DispatchEvent(this, [this] { Click(); }); });
}

void TSpeedButton::SetCaption(const std::u16string& Value) {
  TControl::SetCaption(Value);
  setText(ToQString(Value));
}

void TSpeedButton::SetGlyph(const QImage& Value) {
  FGlyph = Value;
  update();
}

void TSpeedButton::SetFlat(bool Value) {
  FFlat = Value;
  update();
}

// The group is not stored: it is gathered at each call from the parent's controls with the same
// non-zero index, this button included. Without a parent or an index the button stands alone.
std::vector<TSpeedButton*> TSpeedButton::Group() const {
  std::vector<TSpeedButton*> group;
  if (Parent() == nullptr || FGroupIndex == 0) {
    group.push_back(const_cast<TSpeedButton*>(this));
    return group;
  }
  for (int32_t i = 0; i < Parent()->ControlCount(); ++i)
    if (auto* b = dynamic_cast<TSpeedButton*>(Parent()->Controls(i)); b != nullptr && b->FGroupIndex == FGroupIndex)
      group.push_back(b);
  return group;
}

// Code can lift the last button that is down even when AllowAllUp is off; that rule binds clicks
// only. The others in the group are lifted through their fields, so no click event follows.
void TSpeedButton::SetDown(bool Value) {
  // Only a grouped button stays down.
  if (FGroupIndex == 0) Value = false;
  if (Value == FDown) return;
  if (Value)
    for (TSpeedButton* b : Group())
      if (b != this && b->FDown) {
        b->FDown = false;
        b->update();
      }
  FDown = Value;
  update();
}

void TSpeedButton::SetGroupIndex(int32_t Value) {
  FGroupIndex = Value;
  // A button that leaves its group cannot stay down.
  if (Value == 0) SetDown(false);
}

void TSpeedButton::SetAllowAllUp(bool Value) {
  // The whole group shares the rule.
  FAllowAllUp = Value;
  for (TSpeedButton* b : Group()) b->FAllowAllUp = Value;
}

void TSpeedButton::Click() {
  const std::vector<TSpeedButton*> group = Group();
  std::vector<bool> down;
  int32_t self = 0;
  for (size_t i = 0; i < group.size(); ++i) {
    down.push_back(group[i]->FDown);
    if (group[i] == this) self = int32_t(i);
  }
  // The rule sees only a list of states, so this button's place in the group is passed as the
  // clicked index. Outside a group the states come back unchanged and only the event follows.
  const std::vector<bool> after = SpeedButtonClick(down, self, FGroupIndex, FAllowAllUp);
  for (size_t i = 0; i < group.size(); ++i)
    if (group[i]->FDown != after[i]) {
      group[i]->FDown = after[i];
      group[i]->update();
    }
  // Runs after the whole group is updated, so a handler reads the new Down states.
  TControl::Click();
}

QSize TSpeedButton::sizeHint() const { return QSize(23, 22); }

void TSpeedButton::enterEvent(QEnterEvent* E) {
  FHot = true;
  update();
  TWidgetControl<QAbstractButton>::enterEvent(E);
}

void TSpeedButton::leaveEvent(QEvent* E) {
  FHot = false;
  update();
  TWidgetControl<QAbstractButton>::leaveEvent(E);
}

void TSpeedButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Looks pressed both while the mouse holds it and while it stays down in its group.
  const bool sunken = FDown || isDown();
  // A flat button shows its frame only under the mouse or when down.
  if (!FFlat || FHot || sunken) {
    QStyleOptionButton option;
    option.initFrom(this);
    option.state |= sunken ? QStyle::State_Sunken : QStyle::State_Raised;
    if (sunken) option.state |= QStyle::State_On;
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
  }
  const int shift = sunken ? 1 : 0;
  // All four edges move by the same shift, so a pressed button's content slides one pixel right
  // and down without changing size.
  QRect area = rect().adjusted(2 + shift, 2 + shift, -2 + shift, -2 + shift);
  if (!FGlyph.isNull()) {
    const QImage glyph = isEnabled() ? FGlyph : FGlyph.convertToFormat(QImage::Format_Grayscale8);
    if (text().isEmpty()) {
      painter.drawImage(area.left() + (area.width() - glyph.width()) / 2, area.top() + (area.height() - glyph.height()) / 2,
                        glyph);
      return;
    }
    painter.drawImage(area.left(), area.top() + (area.height() - glyph.height()) / 2, glyph);
    // The glyph stands at the left and the text is centred in what remains, after a gap of 4
    // pixels.
    area.setLeft(area.left() + glyph.width() + 4);
  }
  if (!text().isEmpty()) {
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(area, int(Qt::AlignCenter | Qt::TextShowMnemonic), text());
  }
}
