// The visual stand-ins on Qt widgets. TWidgetControl<W> joins a Qt widget W
// and TControl (zqbcontrol.h) and routes W's events to the control's
// events through DispatchEvent. TAlignLayout is the layout every container
// gets when its first child is placed: it lays the children out by the
// align rule whenever the container's size changes. TSplitter resizes the
// neighbour on its aligned side. The basic controls: TPanel (QFrame, the
// caption drawn centred), TLabel, TEdit, TMemo, TButton, TCheckBox; TTimer;
// TForm, a plain QWidget that is a top-level window until it gets a parent.
//
// Forms: BorderStyle and FormStyle become window flags, Position places the
// window when it is first shown, AlphaBlend/AlphaBlendValue its opacity,
// OnShow/OnActivate/OnCloseQuery/OnClose behave as in the class library
// (caHide hides, caFree frees later), KeyPreview gives the form the key
// events of its controls first. The dialog keys: Enter that no control
// took presses the focused button, else the form's default button (the one
// marked Default, else its one button with the modal result mrOk); Escape
// that no control took presses the cancel button (marked Cancel, else the
// one with mrCancel), else closes a modal form with mrCancel. ShowModal asks the installed modal answerer
// (zqbdialogs.h) first; without one it raises on the offscreen platform,
// and otherwise runs an application-modal loop until ModalResult is set.
//
// Threading: main thread only.
#pragma once

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/zqbcontrol.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqbqtconvert.h"

class QEventLoop;
class TMainMenu;
class TMenuBar;

// The class library's modal results.
enum TModalResult : int32_t {
  mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7,
  mrClose = 8, mrAll = 12, mrNoToAll = 13, mrYesToAll = 14
};

// The shift state of Qt's modifiers and buttons.
TShiftState ShiftStateOf(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons = Qt::NoButton);
// The files of a drop (local paths only) at its point.
TFileDrop FileDropOf(const QDropEvent& Event);

// The key event that a previewing form saw first (it propagates to the form
// again when its control ignores it).
extern const QKeyEvent* gPreviewedKeyEvent;

// Lays out the children of its widget's control by the align rule.
class TAlignLayout : public QLayout {
 public:
  explicit TAlignLayout(TControl* Control);
  void addItem(QLayoutItem*) override {}
  QLayoutItem* itemAt(int) const override { return nullptr; }
  QLayoutItem* takeAt(int) override { return nullptr; }
  int count() const override { return 0; }
  QSize sizeHint() const override { return QSize(0, 0); }
  QSize minimumSize() const override { return QSize(0, 0); }
  void setGeometry(const QRect& Rect) override;
  // The rule itself (also for a control whose widget was not resized).
  static void AlignControls(TControl* Control, TControl* Trigger = nullptr);

 private:
  TControl* FControl;
};

template <class W>
class TWidgetControl : public W, public TControl {
 public:
  explicit TWidgetControl(TComponent* AOwner) : W(nullptr), TControl(AOwner) {}
  QWidget* Widget() override { return this; }

 protected:
  void mousePressEvent(QMouseEvent* E) override {
    if (OnMouseDown) {
      const TMouseButton b = E->button() == Qt::RightButton ? mbRight : E->button() == Qt::MiddleButton ? mbMiddle : mbLeft;
      DispatchEvent(this, [&] { OnMouseDown(this, b, ShiftStateOf(E->modifiers(), E->buttons()), E->position().x(), E->position().y()); });
    }
    W::mousePressEvent(E);
  }
  void mouseReleaseEvent(QMouseEvent* E) override {
    if (OnMouseUp) {
      const TMouseButton b = E->button() == Qt::RightButton ? mbRight : E->button() == Qt::MiddleButton ? mbMiddle : mbLeft;
      DispatchEvent(this, [&] { OnMouseUp(this, b, ShiftStateOf(E->modifiers(), E->buttons()), E->position().x(), E->position().y()); });
    }
    const bool click = ClicksOnRelease() && E->button() == Qt::LeftButton && W::rect().contains(E->position().toPoint());
    W::mouseReleaseEvent(E);
    if (click) DispatchEvent(this, [&] { Click(); });
  }
  void mouseDoubleClickEvent(QMouseEvent* E) override {
    if (OnDblClick) DispatchEvent(this, [&] { OnDblClick(this); });
    W::mouseDoubleClickEvent(E);
  }
  void keyPressEvent(QKeyEvent* E) override {
    if (HandleKeyDown(E))
      E->accept();
    else
      W::keyPressEvent(E);
    // The preview mark ends where the event ends.
    if ((E->isAccepted() || PreviewsKeys()) && gPreviewedKeyEvent == E) gPreviewedKeyEvent = nullptr;
  }
  void keyReleaseEvent(QKeyEvent* E) override {
    uint16_t key = QtKeyToVirtualKeyOf(E);
    if (OnKeyUp && key != 0) DispatchEvent(this, [&] { OnKeyUp(this, key, ShiftStateOf(E->modifiers())); });
    W::keyReleaseEvent(E);
  }
  void resizeEvent(QResizeEvent* E) override {
    W::resizeEvent(E);
    if (OnResize) DispatchEvent(this, [&] { OnResize(this); });
  }
  void focusInEvent(QFocusEvent* E) override {
    W::focusInEvent(E);
    if (OnEnter) DispatchEvent(this, [&] { OnEnter(this); });
  }
  void focusOutEvent(QFocusEvent* E) override {
    W::focusOutEvent(E);
    if (OnExit) DispatchEvent(this, [&] { OnExit(this); });
  }
  void dragEnterEvent(QDragEnterEvent* E) override;
  void dropEvent(QDropEvent* E) override;
  // Whether a left-button release inside the control is its click (buttons
  // click through their own signal instead).
  virtual bool ClicksOnRelease() const { return true; }

 public:
  // The key-down path (OnKeyDown, then OnKeyPress): True when a handler
  // took the key (set it to 0).
  bool HandleKeyDown(QKeyEvent* E);

 private:
  static uint16_t QtKeyToVirtualKeyOf(QKeyEvent* E);
};

template <class W>
uint16_t TWidgetControl<W>::QtKeyToVirtualKeyOf(QKeyEvent* E) {
  return QtKeyToVirtualKey(E->key());
}

template <class W>
bool TWidgetControl<W>::HandleKeyDown(QKeyEvent* E) {
  uint16_t key = QtKeyToVirtualKeyOf(E);
  const TShiftState shift = ShiftStateOf(E->modifiers());
  if (key != 0 && gPreviewedKeyEvent != E) {
    for (TControl* p = Parent(); p != nullptr; p = p->Parent()) {
      bool taken = false;
      DispatchEvent(p, [&] { taken = p->PreviewKey(key, shift); });
      if (taken) {
        gPreviewedKeyEvent = E;
        if (key == 0) return true;
        break;
      }
    }
  }
  if (gPreviewedKeyEvent == E && PreviewsKeys()) return false;
  if (OnKeyDown && key != 0) {
    DispatchEvent(this, [&] { OnKeyDown(this, key, shift); });
    if (key == 0) return true;
  }
  if (OnKeyPress && !E->text().isEmpty()) {
    char16_t c = char16_t(E->text().at(0).unicode());
    DispatchEvent(this, [&] { OnKeyPress(this, c); });
    if (c == 0) return true;
  }
  return false;
}

template <class W>
void TWidgetControl<W>::dragEnterEvent(QDragEnterEvent* E) {
  if (OnDropFiles && E->mimeData()->hasUrls())
    E->acceptProposedAction();
  else
    W::dragEnterEvent(E);
}

template <class W>
void TWidgetControl<W>::dropEvent(QDropEvent* E) {
  if (!OnDropFiles) {
    W::dropEvent(E);
    return;
  }
  const TFileDrop drop = FileDropOf(*E);
  E->acceptProposedAction();
  DispatchEvent(this, [&] { OnDropFiles(this, drop); });
}

class TPanel : public TWidgetControl<QFrame> {
  ZQB_CLASS(TPanel, TControl)
 public:
  enum TBevelCut { bvNone, bvLowered, bvRaised };
  explicit TPanel(TComponent* AOwner);
  void SetCaption(const std::u16string& Value) override;
  TBevelCut BevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TBevelCut Value);
  TAlignment Alignment = taCenter;

 protected:
  void paintEvent(QPaintEvent* E) override;
  void ApplyColor() override;

 private:
  TBevelCut FBevelOuter = bvRaised;
};

class TLabel : public TWidgetControl<QLabel> {
  ZQB_CLASS(TLabel, TControl)
 public:
  explicit TLabel(TComponent* AOwner);
  void SetCaption(const std::u16string& Value) override;
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value);
  bool WordWrap() const { return wordWrap(); }
  void SetWordWrap(bool Value) { setWordWrap(Value); }

 private:
  void FitToText();
  bool FAutoSize = true;
};

class TEdit : public TWidgetControl<QLineEdit> {
  ZQB_CLASS(TEdit, TControl)
 public:
  explicit TEdit(TComponent* AOwner);
  std::u16string Text() const;
  void SetText(const std::u16string& Value);
  TNotifyEvent OnChange;
};

class TMemo : public TWidgetControl<QPlainTextEdit> {
  ZQB_CLASS(TMemo, TControl)
 public:
  explicit TMemo(TComponent* AOwner);
  std::u16string Text() const;
  void SetText(const std::u16string& Value);
  void Clear();
  void AddLine(const std::u16string& Line);
  int32_t LineCount() const;
  std::u16string Line(int32_t Index) const;
  bool ReadOnly() const { return isReadOnly(); }
  void SetReadOnly(bool Value) { setReadOnly(Value); }
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);

 protected:
  void ApplyColor() override;

 private:
  TAlignment FAlignment = taLeftJustify;
};

class TButton : public TWidgetControl<QPushButton> {
  ZQB_CLASS(TButton, TControl)
 public:
  explicit TButton(TComponent* AOwner);
  void SetCaption(const std::u16string& Value) override;
  // A button with a modal result closes its modal form with it.
  TModalResult ModalResult = mrNone;
  void Click() override;
  // Enter in its form presses the default button (drawn as such), Escape
  // the cancel button (see TForm's dialog keys).
  bool Default() const { return isDefault(); }
  void SetDefault(bool Value) { setDefault(Value); }
  bool Cancel = false;

 protected:
  bool ClicksOnRelease() const override { return false; }
};

class TCheckBox : public TWidgetControl<QCheckBox> {
  ZQB_CLASS(TCheckBox, TControl)
 public:
  explicit TCheckBox(TComponent* AOwner);
  void SetCaption(const std::u16string& Value) override;
  bool Checked() const { return isChecked(); }
  void SetChecked(bool Value) { setChecked(Value); }

 protected:
  bool ClicksOnRelease() const override { return false; }
};

// Resizes the control next to it on its aligned side (alLeft: the control
// to its left ...), never below MinSize.
class TSplitter : public TWidgetControl<QWidget> {
  ZQB_CLASS(TSplitter, TControl)
 public:
  explicit TSplitter(TComponent* AOwner);
  int32_t MinSize = 30;
  // The neighbour it resizes (nullptr when none touches it).
  TControl* FindNeighbour() const;
  // Moves the splitter by Delta pixels (right or down positive).
  void MoveBy(int32_t Delta);
  TNotifyEvent OnMoved;

 protected:
  void mousePressEvent(QMouseEvent* E) override;
  void mouseMoveEvent(QMouseEvent* E) override;
  void mouseReleaseEvent(QMouseEvent* E) override;

 private:
  bool FDragging = false;
  int32_t FLast = 0;
};

class TTimer : public TComponent {
  ZQB_CLASS(TTimer, TComponent)
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;
  int32_t Interval() const { return FInterval; }
  void SetInterval(int32_t Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  TNotifyEvent OnTimer;

 private:
  void Restart();
  void Tick();
  std::unique_ptr<QTimer> FTimer;
  int32_t FInterval = 1000;
  bool FEnabled = true;
};

enum TFormBorderStyle : int32_t { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TFormStyle : int32_t { fsNormal, fsStayOnTop };
enum TPosition : int32_t { poDesigned, poDefault, poScreenCenter, poMainFormCenter, poOwnerFormCenter };
enum TWindowState : int32_t { wsNormal, wsMinimized, wsMaximized };
enum TCloseAction : int32_t { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

class TForm : public TWidgetControl<QWidget> {
  ZQB_CLASS(TForm, TControl)
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  void SetCaption(const std::u16string& Value) override;
  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle Value);
  TFormStyle FormStyle() const { return FFormStyle; }
  void SetFormStyle(TFormStyle Value);
  // The title-bar buttons (system menu, minimize, maximize) shown.
  bool BorderIcons() const { return FBorderIcons; }
  void SetBorderIcons(bool Value);
  TPosition Position = poDesigned;
  TWindowState WindowState() const { return FWindowState; }
  void SetWindowState(TWindowState Value);
  // The menu shown on the form's bar (nullptr: no bar).
  TMainMenu* Menu() const;
  void SetMenu(TMainMenu* Value);
  TMenuBar* MenuBar() const { return FMenuBar; }
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // The window this one stays above (nullptr: the main form when shown).
  TForm* PopupParent = nullptr;
  bool KeyPreview() const { return FKeyPreview; }
  void SetKeyPreview(bool Value);
  bool AlphaBlend() const { return FAlphaBlend; }
  void SetAlphaBlend(bool Value);
  int32_t AlphaBlendValue() const { return FAlphaBlendValue; }
  void SetAlphaBlendValue(int32_t Value);
  // The opacity the window carries (1 unless blended).
  double WindowOpacity() const { return windowOpacity(); }

  void Show();
  void Hide() { hide(); }
  // OnCloseQuery, then OnClose; the action hides or frees the form.
  void Close();
  int32_t ShowModal();
  bool Modal() const { return FModal; }
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value);
  // Runs Call after the events now pending (the form's own message).
  void PostToSelf(std::function<void()> Call);

  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TNotifyEvent OnActivate;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

 protected:
  void showEvent(QShowEvent* E) override;
  void hideEvent(QHideEvent* E) override;
  void keyPressEvent(QKeyEvent* E) override;
  void closeEvent(QCloseEvent* E) override;
  bool event(QEvent* E) override;
  void ApplyColor() override;

 public:
  bool PreviewKey(uint16_t& Key, TShiftState Shift) override;
  bool PreviewsKeys() const override { return FKeyPreview; }
  void SetVisible(bool Value) override;
  // The buttons Enter and Escape press (nullptr: none; see the dialog keys).
  TButton* DefaultButton() const;
  TButton* CancelButton() const;

 private:
  void ApplyWindowFlags();
  void PlaceOnShow();
  bool CloseQuery();
  TFormBorderStyle FBorderStyle = bsSizeable;
  TFormStyle FFormStyle = fsNormal;
  bool FBorderIcons = true;
  TWindowState FWindowState = wsNormal;
  bool FKeyPreview = false;
  bool FAlphaBlend = false;
  int32_t FAlphaBlendValue = 255;
  bool FModal = false;
  bool FPlaced = false;
  bool FClosing = false;
  TModalResult FModalResult = mrNone;
  QEventLoop* FModalLoop = nullptr;
  TMenuBar* FMenuBar = nullptr;
};

// Painting of a widget held off while the lock lives (also when leaving by
// an exception), as a window does while it is filled. A modal window that
// closes over a top-level window held so (ShowModal, the message and file
// dialogs) has it paint where the modal covered it before the modal's
// caller goes on: no picture of the closed window stays on it.
class TPaintLock {
 public:
  explicit TPaintLock(QWidget* aWidget);
  ~TPaintLock();
  TPaintLock(const TPaintLock&) = delete;
  TPaintLock& operator=(const TPaintLock&) = delete;

 private:
  QWidget* FWidget;
  bool FWas;
};

// aWindow painted again where the modal window aModal, just closed, covered
// it, before the work that follows blocks this thread: the window manager
// takes the closed window's frame down in its own time, and the exposure
// that brings is waited for (up to a second) with painting and timers
// running, input left queued. Nothing on the offscreen platform.
void PaintWhereModalWas(QWidget* aWindow, const QWidget* aModal);
// The same for every top-level window a TPaintLock holds.
void PaintHeldWindowsWhereModalWas(const QWidget* aModal);
