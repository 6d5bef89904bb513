// The toolbar and its buttons on QToolBar and QToolButton. TToolBar keeps
// an ordered list of its controls, which decides their placement (MoveControl
// reorders it); TextOptions sets how buttons show their captions. When the
// bar is narrower than its controls want (each button with its caption, each
// other control at its wanted width), the buttons that have an image show it
// alone, their captions staying as their tool tips, until the bar is wide
// enough again. A control freed while on the bar leaves the list. TToolButton is a tool button with
// a caption ("&" marks the hot key), an image of the bar's image list, a
// disabled image, and, in drop-down style, a menu that opens from its arrow.
// Customize shows the customisation window (each control shown or hidden),
// modally through the answerer; SaveLayout writes the arrangement to an INI
// file of ours:
//
//   [<toolbar name>]
//   TextOptions=<TToolbarTextOptions as a number>
//   Count=<number of controls>
//   Item0=<control name>       ("##" in front of a hidden one)
//   ...
//
// Threading: main thread only.
#pragma once

#include <QToolBar>
#include <QToolButton>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui/zqbcontrols.h"

class QAction;
class TImageList;
class TPopupMenu;

enum TToolbarTextOptions : int32_t {
  ttoNoTextLabels,
  ttoShowTextLabels,
  ttoTextOnBottom,
  ttoTextOnRight,
  ttoSelectiveTextOnRight
};

class TToolBar;

class TToolButton : public TWidgetControl<QToolButton> {
  ZQB_CLASS(TToolButton, TControl)
 public:
  explicit TToolButton(TComponent* AOwner);
  ~TToolButton() override;
  void SetCaption(const std::u16string& Value) override;
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t Value);
  int32_t DisabledIndex() const { return FDisabledIndex; }
  void SetDisabledIndex(int32_t Value);
  // Drop-down style: the arrow opens DropDownMenu.
  bool DropDown() const { return FDropDown; }
  void SetDropDown(bool Value);
  TPopupMenu* DropDownMenu() const { return FDropDownMenu; }
  void SetDropDownMenu(TPopupMenu* Value);
  // The control's context menu.
  TPopupMenu* PopupMenu = nullptr;
  // Redraws the icon from the bar's image list.
  void UpdateImage();
  void Notification(TComponent* AComponent, TOperation Operation) override;

 protected:
  bool ClicksOnRelease() const override { return false; }
  void contextMenuEvent(QContextMenuEvent* E) override;

 private:
  void OpenMenu();
  int32_t FImageIndex = -1;
  int32_t FDisabledIndex = -1;
  bool FDropDown = false;
  TPopupMenu* FDropDownMenu = nullptr;
};

class TToolBar : public TWidgetControl<QToolBar> {
  ZQB_CLASS(TToolBar, TControl)
 public:
  explicit TToolBar(TComponent* AOwner);
  ~TToolBar() override;

  TImageList* Images() const { return FImages; }
  void SetImages(TImageList* Value);
  TToolbarTextOptions TextOptions() const { return FTextOptions; }
  void SetTextOptions(TToolbarTextOptions Value);
  // Whether controls wrap onto further rows (kept; the bar shows an
  // extension arrow for what does not fit).
  bool WrapControls = true;
  // The bar's context menu.
  TPopupMenu* PopupMenu = nullptr;
  // The bar takes the height its controls need (AdjustHeight), whenever
  // they change.
  bool AutoSize = true;
  void AdjustHeight();

  // The control list, in placement order.
  int32_t ToolbarControlCount() const { return int32_t(FItems.size()); }
  TControl* ToolbarControls(int32_t Index) const { return FItems.at(size_t(Index)).Control; }
  int32_t IndexOfControl(const TControl* Control) const;
  // Puts Control on the bar at the end of the list (its parent becomes the bar).
  void AddToolbarControl(TControl* Control);
  // Moves the control at From to position To (bounded to the list).
  void MoveControl(int32_t From, int32_t To);
  // Shows or hides a control on the bar.
  void SetControlVisible(TControl* Control, bool Visible);
  bool ControlVisible(const TControl* Control) const;
  // The width a control other than a button wants on the bar before its
  // buttons give up their captions (its size hint when not given).
  void SetWantedWidth(TControl* Control, int32_t Width);
  // Whether the buttons show their images alone for want of room.
  bool Compact() const { return FCompact; }

  // The customisation window, modal: True when confirmed.
  bool Customize();
  // Writes the arrangement (see above) to FileName under the bar's name.
  void SaveLayout(const std::u16string& FileName) const;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 protected:
  void contextMenuEvent(QContextMenuEvent* E) override;
  void resizeEvent(QResizeEvent* E) override;

 private:
  struct TItem {
    TControl* Control;
    QWidget* Widget;  // the control's widget (still known while it is destroyed)
    QAction* Action;
    int32_t WantedWidth = -1;  // a button: its width with its caption
  };
  void Forget(QObject* Widget);
  void ApplyTextOptions(TToolButton* Button);
  // Compact on or off by the room the controls want.
  void UpdateCompact();
  static void TipCaption(TToolButton* Button);
  TItem* ItemOf(const TControl* Control);
  friend class TToolButton;
  std::vector<TItem> FItems;
  TImageList* FImages = nullptr;
  TToolbarTextOptions FTextOptions = ttoSelectiveTextOnRight;
  bool FCompact = false;
};
