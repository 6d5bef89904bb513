// TPageControl and TTabSheet: tabbed pages on QTabWidget. A sheet is a
// container control; its Caption is the tab's text, its Color the tab's
// and the page's colour, TabVisible whether its tab shows, Closeable a flag
// its owner reads, ImageIndex its icon in the page control's Images. A
// sheet joins a page control with SetPageControl (at the end) and leaves it
// with SetPageControl(nullptr), which keeps the sheet and its controls
// alive and unparented; PageIndex moves a sheet among the pages, so a sheet
// taken out can be put back where it was. The user can drag tabs to
// reorder them. The active tab's caption is drawn bold.
//
// Tabs that do not fit the width scroll on one row, or, with MultiLine,
// wrap onto several rows (zqbtabrowslogic.h): the row of the active tab
// sits next to the page, and a tab dragged and let go over another takes
// its place.
//
// The tab-list button (off at first) sits at the right of the tabs: its menu
// lists the caption of every page whose tab shows, in page order, and a
// choice makes that page the active one, so a page whose tab lies beyond
// the width is reached in two clicks.
//
// Threading: main thread only.
#pragma once

#include <QTabBar>
#include <QTabWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gui/zqbcontrols.h"

class QToolButton;
class TImageList;
class TPageControl;

class TTabSheet : public TWidgetControl<QWidget> {
  ZQB_CLASS(TTabSheet, TControl)
 public:
  explicit TTabSheet(TComponent* AOwner);
  ~TTabSheet() override;

  // The page control holding the sheet (nullptr: none).
  TPageControl* PageControl() const;
  void SetPageControl(TPageControl* Value);
  // The sheet's place among the pages (-1 outside a page control).
  int32_t PageIndex() const;
  void SetPageIndex(int32_t Value);
  void SetCaption(const std::u16string& Value) override;
  bool TabVisible() const { return FTabVisible; }
  void SetTabVisible(bool Value);
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t Value);
  bool Closeable = false;

 protected:
  void ApplyColor() override;

 private:
  friend class TPageControl;
  void ApplyTab();
  bool FTabVisible = true;
  int32_t FImageIndex = -1;
};

class TPageControl : public TWidgetControl<QTabWidget> {
  ZQB_CLASS(TPageControl, TControl)
 public:
  explicit TPageControl(TComponent* AOwner);
  ~TPageControl() override;

  int32_t PageCount() const { return count(); }
  TTabSheet* Pages(int32_t Index) const;
  // The first page with exactly this caption ("&" included; nullptr: none).
  TTabSheet* PageByCaption(const std::u16string& Caption) const;
  // The page shown (nullptr: none).
  TTabSheet* ActivePage() const;
  void SetActivePage(TTabSheet* Value);
  int32_t ActivePageIndex() const { return currentIndex(); }
  void SetActivePageIndex(int32_t Value);
  // The tab under a point of the control (-1: none).
  int32_t TabIndexAt(int32_t X, int32_t Y) const;
  // Where a tab is drawn, in the control's coordinates (all 0: hidden).
  TRect TabRect(int32_t Index) const;
  // Whether tabs wrap onto several rows (off at first: they scroll).
  bool MultiLine() const;
  void SetMultiLine(bool Value);
  // The rows of tabs shown (0 without a visible tab).
  int32_t RowCount() const;
  // Whether tabs can be dragged to reorder them (on at first).
  bool TabsMovable() const { return isMovable(); }
  void SetTabsMovable(bool Value) { setMovable(Value); }
  TImageList* Images() const { return FImages; }
  void SetImages(TImageList* Value);
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // The tab-list button (see above).
  bool TabListButton() const { return FTabListButton != nullptr; }
  void SetTabListButton(bool Value);
  QToolButton* TabListButtonWidget() const { return FTabListButton; }
  // What its menu lists now: the captions of the pages whose tab shows.
  std::vector<std::u16string> TabListCaptions() const;
  // The menu's entry Index (from 0) chosen: that page becomes active.
  void ChooseFromTabList(int32_t Index);

  // The active page changed (by the user or in code).
  TNotifyEvent OnChange;

 private:
  friend class TTabSheet;
  // The pages whose tab shows, in page order.
  std::vector<int32_t> ListedPages() const;
  void FillTabListMenu();
  TImageList* FImages = nullptr;
  QToolButton* FTabListButton = nullptr;
};
