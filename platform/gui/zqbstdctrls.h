// The standard controls beside the basic ones of zqbcontrols.h: TComboBox
// (QComboBox), TRadioGroup (a QGroupBox of radio buttons in columns),
// TImage (a picture painted plain, centred or stretched), TProgressBar
// (QProgressBar), TBevel (a frame line or box), TLabeledEdit (an edit with
// its own label beside it), TBitBtn (a push button with a glyph and a
// kind) and TSpeedButton (a flat tool button that may stay down, alone or in
// a group).
//
// Items of the combo box and the radio group are a TStringList; changing
// it rebuilds the widget's entries. OnChange of the combo box and OnClick
// of the radio group come from the user only (typing, picking), as in the
// class library: setting ItemIndex or Text in code sends nothing.
//
// The geometry rules (radio cells, the picture's rectangle, the label's
// place, the speed buttons' group rule) are plain functions without Qt
// types, tested as tables.
//
// Threading: main thread only.
#pragma once

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QProgressBar>
#include <QRadioButton>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/zqbgraphics.h"
#include "platform/core/zqbstrings.h"
#include "platform/gui/zqbcontrols.h"

// The cell of radio item Index among Count items in Columns columns (items
// run down the first column, then the next), within a client Width x
// Height: each column Width / Columns wide, each row Height / Rows high.
TRect RadioItemRect(int32_t Index, int32_t Count, int32_t Columns, int32_t Width, int32_t Height);

// Where a picture of ImageWidth x ImageHeight is drawn in a client of Width
// x Height: at the top left, centred, or stretched over the client (keeping
// its proportions when Proportional, then also centred when Center).
TRect PictureRect(int32_t Width, int32_t Height, int32_t ImageWidth, int32_t ImageHeight, bool Stretch, bool Center,
                  bool Proportional);

enum TLabelPosition : int32_t { lpAbove, lpBelow, lpLeft, lpRight };
// The label's top-left corner for an edit at EditLeft, EditTop of EditWidth
// x EditHeight and a label of LabelWidth x LabelHeight, Spacing apart.
TPoint LabelPlace(TLabelPosition Position, int32_t Spacing, int32_t EditLeft, int32_t EditTop, int32_t EditWidth,
                  int32_t EditHeight, int32_t LabelWidth, int32_t LabelHeight);

// ---- TComboBox ----

enum TComboBoxStyle : int32_t { csDropDown, csSimple, csDropDownList };

class TComboBox : public TWidgetControl<QComboBox> {
  ZQB_CLASS(TComboBox, TControl)
 public:
  explicit TComboBox(TComponent* AOwner);
  ~TComboBox() override;
  // The entries; a change rebuilds the list (the text of an editable box
  // stays, the index follows it when the text is still an entry).
  TStringList& Items() { return FItems; }
  const TStringList& Items() const { return FItems; }
  int32_t ItemIndex() const { return currentIndex(); }
  // -1, or an index out of range, selects nothing (and empties the text).
  void SetItemIndex(int32_t Value);
  TComboBoxStyle Style() const { return FStyle; }
  // csDropDown and csSimple are editable; csDropDownList picks only.
  void SetStyle(TComboBoxStyle Value);
  std::u16string Text() const;
  // An editable box takes any text; a pick list selects the entry with
  // that text (without regard to case) or nothing.
  void SetText(const std::u16string& Value);
  int32_t DropDownCount() const { return maxVisibleItems(); }
  void SetDropDownCount(int32_t Value) { setMaxVisibleItems(std::max(1, Value)); }
  TNotifyEvent OnChange;

 private:
  void ItemsChanged();
  void UserChanged();
  TStringList FItems;
  TComboBoxStyle FStyle = csDropDown;
  bool FFilling = false;
};

// ---- TRadioGroup ----

class TRadioGroup : public TWidgetControl<QGroupBox> {
  ZQB_CLASS(TRadioGroup, TControl)
 public:
  explicit TRadioGroup(TComponent* AOwner);
  ~TRadioGroup() override;
  void SetCaption(const std::u16string& Value) override;
  TStringList& Items() { return FItems; }
  const TStringList& Items() const { return FItems; }
  // -1: no item chosen.
  int32_t ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int32_t Value);
  int32_t Columns() const { return FColumns; }
  // 1 to 16 (values outside are taken as the nearest).
  void SetColumns(int32_t Value);
  // The button of item Index (for tests and the script bindings).
  QRadioButton* Button(int32_t Index) const { return FButtons.at(size_t(Index)); }

 protected:
  void resizeEvent(QResizeEvent* E) override;
  bool ClicksOnRelease() const override { return false; }

 private:
  void ItemsChanged();
  void ArrangeButtons();
  void Picked(int32_t Index);
  TStringList FItems;
  std::vector<QRadioButton*> FButtons;
  int32_t FItemIndex = -1;
  int32_t FColumns = 1;
};

// ---- TImage ----

// The picture of a TImage: a QImage, assigned, loaded or cleared.
class TPicture {
 public:
  const QImage& Image() const { return FImage; }
  bool Empty() const { return FImage.isNull(); }
  int32_t Width() const { return FImage.width(); }
  int32_t Height() const { return FImage.height(); }
  void Assign(const QImage& Image);
  // Raises EConvertError when the bytes are not a picture Qt reads (the
  // picture stays as it was).
  void Assign(const TJPEGImage& Image);
  // Raises Exception when the file is missing, EConvertError when it is not
  // a picture.
  void LoadFromFile(const std::u16string& FileName);
  void Clear() { Assign(QImage()); }
  TNotifyEvent OnChange;

 private:
  QImage FImage;
};

class TImage : public TWidgetControl<QWidget> {
  ZQB_CLASS(TImage, TControl)
 public:
  explicit TImage(TComponent* AOwner);
  TPicture& Picture() { return FPicture; }
  const TPicture& Picture() const { return FPicture; }
  bool Stretch() const { return FStretch; }
  void SetStretch(bool Value);
  bool Center() const { return FCenter; }
  void SetCenter(bool Value);
  bool Proportional() const { return FProportional; }
  void SetProportional(bool Value);
  // The rectangle the picture is drawn in now.
  TRect DrawRect() const;

 protected:
  void paintEvent(QPaintEvent* E) override;

 private:
  TPicture FPicture;
  bool FStretch = false;
  bool FCenter = false;
  bool FProportional = false;
};

// ---- TProgressBar ----

class TProgressBar : public TWidgetControl<QProgressBar> {
  ZQB_CLASS(TProgressBar, TControl)
 public:
  explicit TProgressBar(TComponent* AOwner);
  int32_t Min() const { return minimum(); }
  int32_t Max() const { return maximum(); }
  // Min above Max is taken as an empty range at the new value.
  void SetMin(int32_t Value);
  void SetMax(int32_t Value);
  int32_t Position() const { return value(); }
  // Kept within Min..Max.
  void SetPosition(int32_t Value);
  int32_t Step = 10;
  // Position += Step; past Max it starts again at Min.
  void StepIt();
  void StepBy(int32_t Delta);
  // Drawn without chunks (the style draws every bar so).
  bool Smooth = false;
};

// ---- TBevel ----

enum TBevelShape : int32_t { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle : int32_t { bsLowered, bsRaised };

class TBevel : public TWidgetControl<QWidget> {
  ZQB_CLASS(TBevel, TControl)
 public:
  explicit TBevel(TComponent* AOwner);
  TBevelShape Shape() const { return FShape; }
  void SetShape(TBevelShape Value);
  TBevelStyle Style() const { return FStyle; }
  void SetStyle(TBevelStyle Value);

 protected:
  void paintEvent(QPaintEvent* E) override;

 private:
  TBevelShape FShape = bsBox;
  TBevelStyle FStyle = bsLowered;
};

// ---- TLabeledEdit ----

class TLabeledEdit : public TEdit {
  ZQB_CLASS(TLabeledEdit, TEdit)
 public:
  explicit TLabeledEdit(TComponent* AOwner);
  ~TLabeledEdit() override;
  // The label; it shares the edit's parent and follows it. Its Caption is
  // the edit's label text.
  TLabel* EditLabel() const { return FLabel; }
  TLabelPosition LabelPosition() const { return FLabelPosition; }
  void SetLabelPosition(TLabelPosition Value);
  int32_t LabelSpacing() const { return FLabelSpacing; }
  void SetLabelSpacing(int32_t Value);
  void SetVisible(bool Value) override;
  void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // Places the label again (after its caption changed).
  void PlaceLabel();

 protected:
  void moveEvent(QMoveEvent* E) override;
  void resizeEvent(QResizeEvent* E) override;
  void changeEvent(QEvent* E) override;

 private:
  TLabel* FLabel;
  TLabelPosition FLabelPosition = lpAbove;
  int32_t FLabelSpacing = 3;
};

// ---- TBitBtn ----

enum TBitBtnKind : int32_t { bkCustom, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose, bkAbort, bkRetry, bkIgnore, bkAll };
// The caption and modal result a kind gives its button (bkCustom: none).
std::u16string BitBtnKindCaption(TBitBtnKind Kind);
TModalResult BitBtnKindModalResult(TBitBtnKind Kind);

class TBitBtn : public TButton {
  ZQB_CLASS(TBitBtn, TButton)
 public:
  explicit TBitBtn(TComponent* AOwner);
  const QImage& Glyph() const { return FGlyph; }
  void SetGlyph(const QImage& Value);
  TBitBtnKind Kind() const { return FKind; }
  // A kind sets the caption, the modal result and a standard glyph (unless
  // a glyph is set); bkClose closes the form on a click.
  void SetKind(TBitBtnKind Value);
  void Click() override;

 private:
  QImage FGlyph;
  TBitBtnKind FKind = bkCustom;
};

// ---- TSpeedButton ----

// The Down states of a group after button Clicked (0-based) was clicked,
// under the speed buttons' rule: in group 0 a button does not stay down; in
// a group the clicked button goes down and the others up, and clicking the
// down one again lifts it only when AllowAllUp.
std::vector<bool> SpeedButtonClick(std::vector<bool> Down, int32_t Clicked, int32_t GroupIndex, bool AllowAllUp);

class TSpeedButton : public TWidgetControl<QAbstractButton> {
  ZQB_CLASS(TSpeedButton, TControl)
 public:
  explicit TSpeedButton(TComponent* AOwner);
  void SetCaption(const std::u16string& Value) override;
  const QImage& Glyph() const { return FGlyph; }
  void SetGlyph(const QImage& Value);
  bool Flat() const { return FFlat; }
  void SetFlat(bool Value);
  bool Down() const { return FDown; }
  // Setting a grouped button down lifts the others of its group.
  void SetDown(bool Value);
  int32_t GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int32_t Value);
  bool AllowAllUp() const { return FAllowAllUp; }
  void SetAllowAllUp(bool Value);
  void Click() override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* E) override;
  void enterEvent(QEnterEvent* E) override;
  void leaveEvent(QEvent* E) override;
  bool ClicksOnRelease() const override { return false; }

 private:
  // The speed buttons of this one's group under the same parent (itself
  // included), in the parent's order.
  std::vector<TSpeedButton*> Group() const;
  QImage FGlyph;
  bool FFlat = false;
  bool FDown = false;
  bool FHot = false;
  int32_t FGroupIndex = 0;
  bool FAllowAllUp = false;
};
