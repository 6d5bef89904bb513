// The editors of a record window beside the basic edit: TCustomTextEdit
// (the one-line base: read-only flag, its background on the text area, the
// user's typing as OnEdited, a popup menu), TCalcEdit (a number with a
// calculator drop-down), TPopupEdit (an edit whose drop-down holds any
// control), TButtonEdit (an edit with buttons at its right end),
// THyperlinkEdit (a web address opened by a double click), TColorEdit (a
// colour picked from a palette) and TImageEdit (a picture, stretched).
//
// As everywhere in this layer, values set in code send no event; the
// user's changes send OnEdited / OnChange.
//
// Threading: main thread only.
#pragma once

#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QToolButton>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/zqbgraphics.h"
#include "platform/gui/zqbcontrols.h"

class TImageList;
class TPopupMenu;
class TLabel;

// ---- TCustomTextEdit ----

class TCustomTextEdit : public TEdit {
  ZQB_CLASS(TCustomTextEdit, TEdit)
 public:
  explicit TCustomTextEdit(TComponent* AOwner);
  bool ReadOnly() const { return isReadOnly(); }
  virtual void SetReadOnly(bool Value) { setReadOnly(Value); }
  // Shown by a right click (not owned).
  TPopupMenu* PopupMenu = nullptr;
  // The user's typing (SetText sends nothing).
  TNotifyEvent OnEdited;

 protected:
  // The colour is the text area's (the Base role) and the frame's.
  void ApplyColor() override;
  void contextMenuEvent(QContextMenuEvent* E) override;
  // The user changed the text (typing or a pick of the editor's own).
  void UserEdited();
};

// ---- TCalcEdit ----

// The calculator's arithmetic, free of widgets: digits, a decimal point,
// the four operators, "=", "C" (all clear), "<" (back space) and "%".
class TCalculator {
 public:
  // One key; unknown keys are ignored.
  void Key(char16_t Key);
  // The number shown.
  const std::u16string& Display() const { return FDisplay; }
  double Value() const;
  void SetValue(double Value);
  bool Error() const { return FError; }

 private:
  void Apply();
  std::u16string FDisplay = u"0";
  double FAccumulator = 0;
  char16_t FPending = 0;
  bool FNewEntry = true;
  bool FError = false;
};

class TCalcEdit : public TCustomTextEdit {
  ZQB_CLASS(TCalcEdit, TCustomTextEdit)
 public:
  explicit TCalcEdit(TComponent* AOwner);
  ~TCalcEdit() override;
  // The number in the text (0 when it is empty or not a number).
  double Value() const;
  // Shown with Precision significant digits (thousands separated when
  // UseThousandSeparator).
  void SetValue(double Value);
  bool IsEmpty() const { return text().trimmed().isEmpty(); }
  int32_t Precision() const { return FPrecision; }
  void SetPrecision(int32_t Value);
  bool UseThousandSeparator() const { return FThousands; }
  void SetUseThousandSeparator(bool Value);
  // The number's text as this editor shows it.
  std::u16string FormatValue(double Value) const;
  // The calculator drop-down.
  void DropDown();
  void CloseUp(bool Accept);
  bool DroppedDown() const;
  TCalculator& Calculator() { return FCalculator; }
  // The drop-down's frame (nullptr until first shown).
  QWidget* PopupWindow() const { return FPopup; }

 protected:
  void keyPressEvent(QKeyEvent* E) override;

 private:
  void MakePopup();
  void CalcKey(char16_t Key);
  TCalculator FCalculator;
  int32_t FPrecision = 15;
  bool FThousands = false;
  QFrame* FPopup = nullptr;
  QLabel* FCalcDisplay = nullptr;
};

// ---- TPopupEdit ----

// The drop-down button shows PopupControl in a popup frame below the edit
// (Alt+Down and F4 too). OnInitPopup runs before it is shown, OnPopup after,
// OnCloseUp when it closes (by CloseUp, a click outside or Escape).
class TPopupEdit : public TCustomTextEdit {
  ZQB_CLASS(TPopupEdit, TCustomTextEdit)
 public:
  explicit TPopupEdit(TComponent* AOwner);
  ~TPopupEdit() override;
  // The control shown in the drop-down (owned by whoever made it; the
  // drop-down becomes its parent while it is shown).
  TControl* PopupControl() const { return FPopupControl; }
  void SetPopupControl(TControl* Value);
  // The drop-down's size; 0: the edit's width / 200 pixels.
  int32_t PopupWidth = 0;
  int32_t PopupHeight = 0;
  void DropDown();
  void CloseUp();
  bool DroppedDown() const;
  // The frame the control is shown in (a TPanel, made on first use).
  TPanel* PopupWindow();
  TNotifyEvent OnInitPopup;
  TNotifyEvent OnPopup;
  TNotifyEvent OnCloseUp;

 protected:
  void keyPressEvent(QKeyEvent* E) override;

 private:
  void PopupHidden();
  TControl* FPopupControl = nullptr;
  TPanel* FPopupWindow = nullptr;
  bool FShown = false;
};

// ---- TButtonEdit ----

// Buttons at the right end of the edit, in the order added; each has a
// caption or an image of Images, a width and a hint. A click sends
// OnButtonClick with the button's index.
class TButtonEdit : public TCustomTextEdit {
  ZQB_CLASS(TButtonEdit, TCustomTextEdit)
 public:
  explicit TButtonEdit(TComponent* AOwner);
  // The new button's index.
  int32_t AddButton(const std::u16string& Caption, int32_t ImageIndex = -1, int32_t Width = 20);
  int32_t ButtonCount() const { return int32_t(FButtons.size()); }
  QToolButton* Button(int32_t Index) const { return FButtons.at(size_t(Index)); }
  void SetButtonHint(int32_t Index, const std::u16string& Hint);
  void SetButtonEnabled(int32_t Index, bool Value);
  void SetButtonVisible(int32_t Index, bool Value);
  TImageList* Images() const { return FImages; }
  void SetImages(TImageList* Value);
  // As the user's click on button Index.
  void ClickButton(int32_t Index);
  std::function<void(TObject* Sender, int32_t Index)> OnButtonClick;

 protected:
  void resizeEvent(QResizeEvent* E) override;

 private:
  void PlaceButtons();
  std::vector<QToolButton*> FButtons;
  std::vector<int32_t> FImageIndexes;
  TImageList* FImages = nullptr;
};

// ---- THyperlinkEdit ----

// A web address: drawn as a link; a double click (or OpenLink) hands the
// text to OnStartClick when set, else to the shell opener, which opens
// http and https addresses only. A text without a scheme gets "http://".
class THyperlinkEdit : public TCustomTextEdit {
  ZQB_CLASS(THyperlinkEdit, TCustomTextEdit)
 public:
  explicit THyperlinkEdit(TComponent* AOwner);
  // The address opened for the text ("" when the text is blank).
  static std::u16string LinkOf(const std::u16string& Text);
  // False with Error set when nothing was opened.
  bool OpenLink(std::u16string& Error);
  TNotifyEvent OnStartClick;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* E) override;
};

// ---- TColorEdit ----

// A colour picked from a palette drop-down; a colour outside the palette
// is shown as an entry of its own at the end.
class TColorEdit : public TWidgetControl<QComboBox> {
  ZQB_CLASS(TColorEdit, TControl)
 public:
  explicit TColorEdit(TComponent* AOwner);
  TColor ColorValue() const { return FValue; }
  void SetColorValue(TColor Value);
  // The palette's colours in entry order.
  static const std::vector<TColor>& Palette();
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  TPopupMenu* PopupMenu = nullptr;
  // The user's pick (SetColorValue sends nothing).
  TNotifyEvent OnChange;

 protected:
  void contextMenuEvent(QContextMenuEvent* E) override;
  void showPopup() override;

 private:
  int32_t IndexOfColor(TColor Value) const;
  TColor FValue = clBlack;
  bool FReadOnly = false;
  bool FSetting = false;
};

// ---- TImageEdit ----

// A picture (any format Qt reads: JPEG, PNG, BMP ...) stretched over the
// control, or "no image" while it is empty.
class TImageEdit : public TWidgetControl<QWidget> {
  ZQB_CLASS(TImageEdit, TControl)
 public:
  explicit TImageEdit(TComponent* AOwner);
  // False (the picture emptied) when the bytes are no picture.
  bool LoadFromBytes(const std::string& Bytes);
  void SetImage(const QImage& Value);
  void ClearImage();
  const QImage& Image() const { return FImage; }
  bool Empty() const { return FImage.isNull(); }
  bool Stretch = true;
  TPopupMenu* PopupMenu = nullptr;

 protected:
  void paintEvent(QPaintEvent* E) override;
  void contextMenuEvent(QContextMenuEvent* E) override;

 private:
  QImage FImage;
};
