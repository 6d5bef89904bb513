// TControl: what every visual stand-in carries beside its Qt widget, in the
// class library's terms (no Qt type in this header): the parent control,
// Align and Anchors, Constraints, bounds and client size, Caption, Hint
// (the text before "|" is the tooltip, the rest the hint line), Tag,
// Enabled, Visible, Color, Font and the click, key, mouse and file-drop
// events. Each control is also a Qt widget (TWidgetControl<W>, which derives
// from W first), so two owners may free it: its Owner (TComponent) and its
// Qt parent; whichever runs first leaves the other consistent, because the
// component leaves its owner's list and the widget its parent's children.
//
// Align follows the class library's rule (TAlignLayout, zqbcontrols.h):
// alTop, alBottom, alLeft, alRight, then alClient take the parent's client
// area in turn, each kind ordered by its edge coordinate (Top, -Bottom,
// Left, -Right) and then by the order the controls were placed; alNone
// controls keep their bounds and follow their Anchors.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/zqbclasses.h"
#include "platform/core/zqbgraphics.h"

class QWidget;
class TAlignLayout;

enum TAlign : int32_t { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TAnchorKind : uint32_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = uint32_t;
enum TShiftStateFlag : uint32_t { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32 };
using TShiftState = uint32_t;
enum TMouseButton : int32_t { mbLeft, mbRight, mbMiddle };
enum TFontStyle : uint32_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
enum TAlignment : int32_t { taLeftJustify, taRightJustify, taCenter };

struct TFont {
  std::u16string Name = u"Tahoma";
  int32_t Size = 8;  // points
  uint32_t Style = 0;
  TColor Color = clWindowText;
  bool operator==(const TFont&) const = default;
};

struct TSizeConstraints {
  int32_t MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;  // 0: no bound
};

struct TPoint {
  int32_t X = 0, Y = 0;
};

// A rectangle by its top-left corner and size.
struct TRect {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TRect&) const = default;
};

// The files of one drop: local paths in the order given, and the point in
// the receiving control's client coordinates.
struct TFileDrop {
  std::vector<std::u16string> Files;
  TPoint Point;
};

class TControl;
using TKeyEvent = std::function<void(TObject* Sender, uint16_t& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char16_t& Key)>;
using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y)>;
using TDropFilesEvent = std::function<void(TObject* Sender, const TFileDrop& Drop)>;

class TControl : public TComponent {
  ZQB_CLASS(TControl, TComponent)
 public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  // The widget of this control (the object itself).
  virtual QWidget* Widget() = 0;
  const QWidget* Widget() const { return const_cast<TControl*>(this)->Widget(); }

  TControl* Parent() const { return FParent; }
  // Places the control in AParent's client area (nullptr: none) and aligns.
  void SetParent(TControl* AParent);
  int32_t ControlCount() const { return int32_t(FControls.size()); }
  TControl* Controls(int32_t Index) const { return FControls.at(size_t(Index)); }

  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign Value);
  TAnchors Anchors() const { return FAnchors; }
  void SetAnchors(TAnchors Value);
  const TSizeConstraints& Constraints() const { return FConstraints; }
  void SetConstraints(const TSizeConstraints& Value);
  // Blank kept around the control when it is aligned.
  bool AlignWithMargins = false;
  int32_t MarginLeft = 3, MarginTop = 3, MarginRight = 3, MarginBottom = 3;

  int32_t Left() const;
  int32_t Top() const;
  int32_t Width() const;
  int32_t Height() const;
  void SetLeft(int32_t Value) { SetBounds(Value, Top(), Width(), Height()); }
  void SetTop(int32_t Value) { SetBounds(Left(), Value, Width(), Height()); }
  void SetWidth(int32_t Value) { SetBounds(Left(), Top(), Value, Height()); }
  void SetHeight(int32_t Value) { SetBounds(Left(), Top(), Width(), Value); }
  virtual void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);
  // The client area is the widget's own area (a window's frame belongs to
  // the window manager); BorderWidth is blank inside it that aligned
  // children keep clear of.
  int32_t ClientWidth() const { return Width(); }
  int32_t ClientHeight() const { return Height(); }
  void SetClientWidth(int32_t Value) { SetWidth(Value); }
  void SetClientHeight(int32_t Value) { SetHeight(Value); }
  int32_t BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int32_t Value);

  virtual std::u16string Caption() const { return FCaption; }
  virtual void SetCaption(const std::u16string& Value);
  const std::u16string& Hint() const { return FHint; }
  void SetHint(const std::u16string& Value);
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool Value) { FShowHint = Value; }
  int64_t Tag = 0;
  bool Enabled() const;
  void SetEnabled(bool Value);
  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool Value);
  TColor Color() const { return FColor; }
  virtual void SetColor(TColor Value);
  const TFont& Font() const { return FFont; }
  virtual void SetFont(const TFont& Value);
  // Files dropped from outside reach OnDropFiles.
  void SetAcceptFiles(bool Value);

  // Lays the children out again by the align rule; Trigger is the child
  // whose placing, align or bounds changed: among controls of its kind at the
  // same edge coordinate it comes first (so a new alTop control at Top 0
  // goes above the others).
  void Realign(TControl* Trigger = nullptr);

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TNotifyEvent OnResize;
  TDropFilesEvent OnDropFiles;

  // The Qt side calls these (through DispatchEvent).
  virtual void Click();
  // A form that previews its controls' keys (KeyPreview) gets them first:
  // True when it did (Key 0: taken).
  virtual bool PreviewKey(uint16_t& /*Key*/, TShiftState /*Shift*/) { return false; }
  // Whether the control takes its aligned edge before every other control
  // of its kind (a form's menu bar).
  virtual bool AlignsFirst() const { return false; }
  // Whether this control is one that previews keys (the event then reached
  // it once already).
  virtual bool PreviewsKeys() const { return false; }
  void ParentResized();
  // The bounds an alNone control keeps relative to its parent's edges.
  void RememberAnchors();

 protected:
  // Applies the colour and font to the widget (each control knows where).
  virtual void ApplyColor();
  virtual void ApplyFont();

 private:
  friend class TAlignLayout;
  void RemoveChild(TControl* Child);

  TControl* FParent = nullptr;
  std::vector<TControl*> FControls;  // in the order they were placed
  TAlign FAlign = alNone;
  TAnchors FAnchors = akLeft | akTop;
  TSizeConstraints FConstraints;
  int32_t FBorderWidth = 0;
  std::u16string FCaption;
  std::u16string FHint;
  bool FShowHint = false;
  bool FVisible = true;
  TColor FColor = clDefault;
  TFont FFont;
  // Distances kept by the anchors: right and bottom edge to the parent's.
  int32_t FAnchorRight = 0, FAnchorBottom = 0;
  bool FAligning = false;
};
