// The layout control: a panel whose controls sit in named layout items,
// arranged in a tree of groups under one root group. An item shows an
// optional caption beside its control; a group nests items and groups
// vertically or horizontally, may show a caption and a border, may be
// tabbed (each child a page) or sizable, and may carry a button area of
// 24 x 24 buttons. A splitter item between the children of a group lets the
// user share the group's room between the runs of items on either side.
// Items align to the left, centre, right or the client width, and to the
// top, centre, bottom or the client height. The look and feel (caption and
// group fonts and colours, the group colour, offsets) is a record the
// control does not own, so many layouts share one.
//
// BeginUpdate/EndUpdate bracket bulk changes: the widgets are built once,
// at the last EndUpdate. Outside an update every change rebuilds at once.
// A held control is placed by its item alone (it leaves the control parent
// it had) and shown at the size it had when the item took it (or the
// size it asks for, when nobody sized it); sizes set on held controls
// inside an update are taken at its end. An update that changed nothing
// builds again at the sizes from before it.
//
// Customisation: SetCustomizing(True) shows a side tree of the groups and
// items; the user moves the selected entry up or down, into another group,
// hides or shows it (the check box of its entry). The arrangement text
// (ArrangementText / RestoreArrangement) is an INI text of ours: a header
// section "[<control name>.Layout]" (Version=1, Items=<count>) and one
// section "[<control name>.<item name>]" per item in tree order, the root
// group first, with the keys Kind, Parent, Index, Visible, Caption,
// ShowCaption, AlignHorz, AlignVert, Width, Height and for groups
// Direction, Tabbed, ShowBorder, Sizable. A second item of one name is
// written "<item name>#2" and so on. Restoring applies each section to the
// item of that name (parent, position, visibility, caption, sizes); items
// the text does not name keep their place, sections naming no item are
// skipped, and a text without our header changes nothing. Writing after
// restoring gives the text back unchanged.
//
// Threading: main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/zqbcontrols.h"

class QFontMetrics;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QComboBox;
class QHBoxLayout;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TImageList;
class TLayoutControl;
class TLayoutGroup;

enum TLayoutAlignHorz : int32_t { ahLeft, ahCenter, ahRight, ahClient };
enum TLayoutAlignVert : int32_t { avTop, avCenter, avBottom, avClient };
enum TLayoutDirection : int32_t { ldVertical, ldHorizontal };
enum TLayoutItemKind : int32_t { likItem, likGroup, likSplitter };

// The part of a caption's line shown in Width pixels: the whole line when
// its advance fits (Qt's elision may cut a line that fits exactly), else
// its start with an ellipsis.
QString LayoutCaptionShownLine(const QFontMetrics& Metrics, const QString& Line, int Width);

// How a layout looks; the control keeps a pointer, never a copy.
struct TLayoutLookAndFeel {
  TFont CaptionFont{u"Tahoma", 8, 0, clWindowText};
  TColor CaptionTextColor = clWindowText;
  bool CaptionUseDefaultFont = true;
  TFont GroupCaptionFont{u"Tahoma", 8, fsBold, clWindowText};
  TColor GroupTextColor = clWindowText;
  bool GroupUseDefaultFont = true;
  TColor GroupColor = clDefault;
  TColor ControlBorderColor = clDefault;
  int32_t ItemOffset = 4;
  int32_t RootItemsAreaOffsetHorz = 4;
  int32_t RootItemsAreaOffsetVert = 4;
};

class TLayoutItemBase {
 public:
  virtual ~TLayoutItemBase();
  TLayoutItemKind Kind() const { return FKind; }
  TLayoutControl* Container() const { return FContainer; }
  TLayoutGroup* Parent() const { return FParent; }
  // The position among the parent's children (-1 for the root).
  int32_t Index() const;
  // Moves the item into Group at Index (clipped; -1 appends). False, and
  // nothing moved, for a group into itself or one of its own.
  bool Move(TLayoutGroup* Group, int32_t Index);

  const std::u16string& Name() const { return FName; }
  void SetName(const std::u16string& Value);
  const std::u16string& Caption() const { return FCaption; }
  void SetCaption(const std::u16string& Value);
  bool ShowCaption() const { return FShowCaption; }
  void SetShowCaption(bool Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  // Visible and every group above it too.
  bool ActuallyVisible() const;
  TLayoutAlignHorz AlignHorz() const { return FAlignHorz; }
  void SetAlignHorz(TLayoutAlignHorz Value);
  TLayoutAlignVert AlignVert() const { return FAlignVert; }
  void SetAlignVert(TLayoutAlignVert Value);
  // The user's size of a sizable item (0: as its content asks).
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  void SetSize(int32_t AWidth, int32_t AHeight);
  int64_t Tag = 0;

  // The widget shown for the item (nullptr until built or while hidden).
  QWidget* Widget() const { return FWidget; }
  // The caption's label (nullptr when no caption is shown).
  QLabel* CaptionLabel() const { return FCaptionLabel; }

 protected:
  TLayoutItemBase(TLayoutControl* AContainer, TLayoutItemKind AKind);
  void Changed();

 private:
  friend class TLayoutControl;
  friend class TLayoutGroup;
  TLayoutControl* FContainer;
  TLayoutItemKind FKind;
  TLayoutGroup* FParent = nullptr;
  std::u16string FName;
  std::u16string FCaption;
  bool FShowCaption = true;
  bool FVisible = true;
  TLayoutAlignHorz FAlignHorz = ahLeft;
  TLayoutAlignVert FAlignVert = avTop;
  int32_t FWidth = 0, FHeight = 0;
  QPointer<QWidget> FWidget;
  QPointer<QLabel> FCaptionLabel;
};

// An item that holds one control.
class TLayoutItem : public TLayoutItemBase {
 public:
  explicit TLayoutItem(TLayoutControl* AContainer) : TLayoutItemBase(AContainer, likItem) {}
  // The control held (nullptr when none, or when it was freed).
  TControl* Control() const { return FControlWidget.isNull() ? nullptr : FControl; }
  // Holds Value (nullptr: none); the control held so far is let go, not
  // freed, and stays hidden on the layout control.
  void SetControl(TControl* Value);
  // The held control shown AHeight high from now on (its width kept),
  // without building the layout again: the widgets already built take the
  // new height at once, a later build keeps it.
  void SetControlHeight(int32_t AHeight);

 private:
  friend class TLayoutControl;
  TControl* FControl = nullptr;
  QPointer<QWidget> FControlWidget;
  // The size the control is shown at (its own size when it was given one,
  // else the size it asks for).
  int32_t FControlWidth = 0, FControlHeight = 0;
};

class TLayoutSplitterItem : public TLayoutItemBase {
 public:
  explicit TLayoutSplitterItem(TLayoutControl* AContainer) : TLayoutItemBase(AContainer, likSplitter) {}
};

class TLayoutGroup : public TLayoutItemBase {
 public:
  explicit TLayoutGroup(TLayoutControl* AContainer);
  ~TLayoutGroup() override;
  int32_t Count() const { return int32_t(FItems.size()); }
  TLayoutItemBase* Items(int32_t Index) const { return FItems.at(size_t(Index)); }

  // New children at the end (an empty name gets "Item<n>", "Group<n>" or
  // "Splitter<n>").
  TLayoutItem* CreateItem(const std::u16string& AName, TControl* AControl = nullptr);
  TLayoutGroup* CreateGroup(const std::u16string& AName);
  TLayoutSplitterItem* CreateSplitter(const std::u16string& AName);

  TLayoutDirection Direction() const { return FDirection; }
  void SetDirection(TLayoutDirection Value);
  bool Tabbed() const { return FTabbed; }
  void SetTabbed(bool Value);
  bool ShowBorder() const { return FShowBorder; }
  void SetShowBorder(bool Value);
  // A sizable group gets a corner grip: the size the user drags it to is
  // its size (at least), kept in the arrangement. Alone in a run beside a
  // splitter and a filling run, that size is its share of the splitter
  // instead: kept while the filling run has a third of the room, shrunk
  // below that.
  bool Sizable() const { return FSizable; }
  void SetSizable(bool Value);

  // The button area: buttons of ButtonSize x ButtonSize, each with an image
  // of the control's Images, a hint and a click handler.
  static constexpr int32_t ButtonSize = 24;
  int32_t AddButton(int32_t ImageIndex, TNotifyEvent OnClick, const std::u16string& Hint);
  int32_t ButtonCount() const { return int32_t(FButtons.size()); }
  QToolButton* Button(int32_t Index) const;
  int32_t ButtonImageIndex(int32_t Index) const { return FButtons.at(size_t(Index)).ImageIndex; }

 private:
  friend class TLayoutControl;
  friend class TLayoutItemBase;
  std::vector<TLayoutItemBase*> FItems;  // the container owns them
  TLayoutDirection FDirection = ldVertical;
  bool FTabbed = false;
  bool FShowBorder = true;
  bool FSizable = false;
  struct TButtonEntry {
    int32_t ImageIndex;
    TNotifyEvent OnClick;
    std::u16string Hint;
    QPointer<QToolButton> Widget;
  };
  std::vector<TButtonEntry> FButtons;
};

class TLayoutControl : public TWidgetControl<QWidget> {
  ZQB_CLASS(TLayoutControl, TControl)
 public:
  explicit TLayoutControl(TComponent* AOwner);
  ~TLayoutControl() override;

  TLayoutGroup* Root() const { return FRoot; }
  // Every item and group below the root, in tree order.
  std::vector<TLayoutItemBase*> AbsoluteItems() const;
  // The first item of that name in tree order (the root included).
  TLayoutItemBase* FindItem(const std::u16string& AName) const;
  // Frees the item (and a group's children); the controls held are let go.
  void DeleteItem(TLayoutItemBase* Item);

  void BeginUpdate();
  void EndUpdate();
  bool Updating() const { return FUpdateCount > 0; }
  // Builds the widgets now (also while the update count is up).
  void Rebuild();
  int32_t BuildCount() const { return FBuildCount; }

  // The look and feel (nullptr: the built-in one); not owned.
  const TLayoutLookAndFeel* LookAndFeel() const { return FLookAndFeel; }
  void SetLookAndFeel(const TLayoutLookAndFeel* Value);
  // Call after changing the record the control points to.
  void LookAndFeelChanged() { Changed(); }
  // The images of the button areas (not owned).
  TImageList* Images() const { return FImages; }
  void SetImages(TImageList* Value);

  // With automatic sizing on, an unaligned control takes its content's size.
  bool AutoSizeHorz = false;
  bool AutoSizeVert = false;
  // The content's size, never past the screen's available room.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Customisation through the side tree.
  bool Customizing() const { return FCustomizing; }
  void SetCustomizing(bool Value);
  QTreeWidget* CustomizeTree() const { return FTree; }
  // What the side tree's commands do to the entry selected there.
  void CustomizeMoveSelected(int32_t Delta);
  void CustomizeMoveSelectedInto(const std::u16string& GroupName);
  TLayoutItemBase* CustomizeSelected() const;
  void CustomizeSelect(TLayoutItemBase* Item);
  TNotifyEvent OnCustomizeChanged;

  // The arrangement text (see the top of this header).
  std::u16string ArrangementText() const;
  // False, with nothing changed, for a text without our header or of
  // another version.
  bool RestoreArrangement(const std::u16string& Text);
  void SaveArrangementToFile(const std::string& FileName) const;
  // False when the file cannot be read or holds no arrangement of ours.
  bool RestoreArrangementFromFile(const std::string& FileName);

  // A new unique name for a child of that kind.
  std::u16string UniqueItemName(TLayoutItemKind Kind) const;
  // Called by the items.
  void Changed();
  void ItemFreed(TLayoutItemBase* Item);

 protected:
  void ApplyColor() override;

 private:
  friend class TLayoutItemBase;
  friend class TLayoutGroup;
  const TLayoutLookAndFeel& Look() const;
  void CollectItems(const TLayoutGroup* Group, std::vector<TLayoutItemBase*>& Out) const;
  QWidget* BuildItem(TLayoutItemBase* Item, bool AsPage);
  QWidget* BuildGroupContent(TLayoutGroup* Group, QWidget* Parent);
  void ParkControls(TLayoutGroup* Group);
  void FillTree();
  void FillTreeBranch(TLayoutGroup* Group, QTreeWidgetItem* Parent);
  TLayoutItemBase* ItemOfTreeEntry(QTreeWidgetItem* Entry) const;
  void TreeEntryChanged(QTreeWidgetItem* Entry);

  TLayoutGroup* FRoot;
  std::vector<std::unique_ptr<TLayoutItemBase>> FOwned;
  QHBoxLayout* FBox;
  QWidget* FContent = nullptr;
  QWidget* FSide = nullptr;
  QTreeWidget* FTree = nullptr;
  QComboBox* FGroupPick = nullptr;
  const TLayoutLookAndFeel* FLookAndFeel = nullptr;
  TImageList* FImages = nullptr;
  int32_t FUpdateCount = 0;
  int32_t FBuildCount = 0;
  bool FPending = false;
  bool FCustomizing = false;
  bool FFillingTree = false;
  bool FDestroying = false;
  bool FReleased = false;
};
