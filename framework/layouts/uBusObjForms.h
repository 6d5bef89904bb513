// The record windows of the business objects (framework/business's
// TkvBusinessObject): TkvBusObjForm, the generic window with the record
// buttons (Delete, Cancel, Post, New), "&Audit Trail", the object's drop
// menus and its pages (table + " data" first, "Details", the child grids
// table + " linked to this record", "Images"); TkvBusObjDBLayoutForm, which
// fills the first page with the table's editable layout, adds a page and a
// layout per extension of a master, a read-only summary panel, the "Links"
// menu (Links rows written once: the duplicate-link query is asked first),
// the shortcut links bar and the size and place kept for the floating
// state (FormSettings: UnparentedHeight, UnparentedTop, UnparentedLeft,
// UnparentedWidth); TkvFrameworkForm, which adds the per-table actions (the
// own parameterless operations with "_" of the per-table classes found in
// the method registry, uBusObjFormsLogic.h) to the Actions menu; and
// TkvLinkTableForm, the window of a table whose rows point at a record of
// another table (LinkTable, LinkID), named after that record.
//
// The business layer knows its windows as TkvHolderWindow made through the
// class registry: InstallBusObjForms registers "uFrameworkForms.
// TkvFrameworkForm" and "uFrameworkForms.TkvLinkTableForm" (holders that
// make the window on first use) and the data layer's BusinessObjects and
// Searches queries as "uDB.TBusinessObjectsQ" and "uDB.TSearchesQ" with
// their operations, and puts the record-opening hooks (OpenRecord,
// InsertRecord) in front of the business objects' hooks.
// RegisterTableWindow registers an application's window class for a table
// ("uFrameworkForms.T<table>FF").
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/business/uEntities.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uForms.h"
#include "framework/layouts/uBusObjFormsLogic.h"
#include "platform/gui/zqbtoolbars.h"

class IkvDataviewer;
class TkvHelpContext;
class TkvChildDataGrid;
class TkvDBLayout;
class TkvLinkTableCombo;
class TkvReadOnlyDBLayout;
class TkvBusObjDBLayoutForm;

// ---- The shortcut links bar

class TkvShortcutLinksBar;

class TkvShortcutLinksBarButton : public TToolButton {
  ZQB_CLASS(TkvShortcutLinksBarButton, TToolButton)
 public:
  // Caption: the linked table (or "Images"); Tag: the linked record's ID.
  TkvShortcutLinksBarButton(TkvShortcutLinksBar* aOwner, int32_t aID, int32_t aImageIndex,
                            const std::u16string& aCaption, TNotifyEvent aClick);
  int32_t LinkID() const { return int32_t(Tag); }
};

class TkvShortcutLinksBar : public TToolBar {
  ZQB_CLASS(TkvShortcutLinksBar, TToolBar)
 public:
  explicit TkvShortcutLinksBar(TControl* aOwner);
  // Bottom-aligned, no text labels, wrapping, at least 10 high and 30 wide.
  virtual void SetUpToolbar();
  TkvShortcutLinksBarButton* AddLink(int32_t aID, int32_t aImageIndex, const std::u16string& aLinkTable);
  // Frees every button, last first.
  void Clear();
  int32_t LinkCount() const { return int32_t(FButtons.size()); }
  TkvShortcutLinksBarButton* Link(int32_t aIndex) const { return FButtons.at(size_t(aIndex)); }
  // A second click on a shown record closes its window; an image link
  // opens the image viewer (ImageViewer).
  void ShortcutLinkClick(TObject* Sender);
  // The image viewer of "Images" links (table, field, ID); none: nothing.
  static std::function<void(const std::u16string&, const std::u16string&, int32_t)>& ImageViewer();

 private:
  std::vector<TkvShortcutLinksBarButton*> FButtons;
};

// ---- The business-object window

class TkvBusObjForm;
// The "Images" menu's items, which the image browser's unit runs.
enum class TkvRecordImagesAction { ImportFromDisk, ShowImagesGrid, PasteFromClipboard };
using TkvRecordImagesRunner = std::function<void(TkvBusObjForm& aForm, TkvRecordImagesAction aAction)>;
void SetRecordImagesRunner(TkvRecordImagesRunner aRunner);

class TkvBusObjForm : public TkvForm, public TkvDataButtonsForm, public IkvHelpContext {
  ZQB_CLASS(TkvBusObjForm, TkvForm)
 public:
  // Settings name: the table + "EF".
  TkvBusObjForm(TComponent* aOwner, TkvBusinessObject* aBusinessObject);
  ~TkvBusObjForm() override;

  void CreateGUI() override;
  void tbCloseClick(TObject* Sender) override;
  virtual bool PostBeforeClose();
  // False refuses the change to the visible page at aNewIndex.
  virtual void PageControlChanging(TObject* Sender, int32_t aNewIndex, bool& aAllowChange);
  virtual void ShowMapClick(TObject* Sender);
  virtual void tbCancelClick(TObject* Sender);
  virtual void tbDeleteClick(TObject* Sender);
  virtual void tbNewClick(TObject* Sender);
  virtual void tbPostClick(TObject* Sender);
  virtual void pmActionsPopup(TObject* Sender);
  virtual void pmDashboardsPopup(TObject* Sender);
  virtual void pmGridItemsPopup(TObject* Sender);
  virtual void pmLinkTableItemsPopup(TObject* Sender);
  virtual void pmNewItemsPopup(TObject* Sender);
  virtual void pmRecentPopup(TObject* Sender);
  virtual void pmPrintReportsPopup(TObject* Sender);
  virtual void LoadItems();
  void SetDataButtons(bool aEnabled) override;
  // Made on first use, owned by the window.
  TkvHelpContext* GetHelpContext() override;

  void AuditTrailClick(TObject* Sender);
  void ShowChildGrid(const std::u16string& aSendingTableName, const std::u16string& aChildTableName,
                     const std::u16string& aSQLStr);
  void ShowLinkTableChildRecordsDetails(const std::u16string& aTableName, const std::u16string& aTitle,
                                        const std::u16string& aSQLStr);
  void ShowCommentsFileNotes(const std::u16string& aTitle);
  void ShowLinks(const std::u16string& aTitle, const std::u16string& aSQLStr);
  void FocusOnFirstPage();
  void AddImagesViewerButton();

  // The record's ID (-1 without an object or a record).
  int32_t RecordID();
  TkvChildDataGrid* ChildGrid(const std::u16string& aChildTableName) const;
  // What the "Details" page shows last: its title, table and SQL text (the
  // viewer runs the text; without a viewer maker only these are kept).
  std::u16string DetailsTitle, DetailsTableName, DetailsSQL, DetailsLinkTable;
  int32_t DetailsLinkID = -1;

  std::unique_ptr<IkvDataviewer> Dataviewer;
  TNotifyEvent OnLoadItems;
  TkvPopupMenu* pmImages = nullptr;
  // The grid of the record's pictures on the "Images" page, made on first
  // use by the image browser's unit.
  TForm* ImagesViewGrid = nullptr;
  TkvBusinessObject* BusinessObject = nullptr;
  TkvPageControl* PageControl = nullptr;
  TToolButton *tbCancel = nullptr, *tbDelete = nullptr, *tbNew = nullptr, *tbPost = nullptr, *tbAuditTrail = nullptr;
  // The application hint the record buttons set last.
  std::u16string LastHint;

 protected:
  void DoShow() override;
  TTabSheet* FirstPage() const;
  TTabSheet* DetailsPage();

 private:
  void SetHint(const std::u16string& aText);
  void AddDetailsPage(int32_t aImageIndex);
  // The help item of the object's table at the end of the window's menu.
  void AddHelpItems();
  std::map<std::u16string, TkvChildDataGrid*> FChildGrids;
  TkvHelpContext* FHelpContext = nullptr;
  int32_t FPriorPage = 0;
  bool FChanging = false;
  bool FGUIBuilt = false;
};

// ---- The layout window

class TkvBusObjDBLayoutForm : public TkvBusObjForm {
  ZQB_CLASS(TkvBusObjDBLayoutForm, TkvBusObjForm)
 public:
  // The business object owns the window.
  explicit TkvBusObjDBLayoutForm(TkvBusinessObject* aBusinessObject);
  ~TkvBusObjDBLayoutForm() override;

  virtual void CreateLinksMenu();
  virtual void AfterCreate() {}
  virtual void LoadCustomControlsAndRTTIMethods();
  void CreateGUI() override;
  void LoadSettings() override;
  void SaveSettings() override;
  void tbCloseClick(TObject* Sender) override;
  void tbDeleteClick(TObject* Sender) override;
  void tbNewClick(TObject* Sender) override;
  void tbPostClick(TObject* Sender) override;
  virtual void JustBeforeShow() {}
  void AddNewMenuItem(const std::u16string& aChildTableName, TNotifyEvent aOnClick);
  void PopOutRequest(TObject* Sender);

  TColor WindowColor() const { return Color(); }
  void SetWindowColor(TColor Value);
  // Made (hidden) on first use.
  TkvShortcutLinksBar* ShortcutLinksBar();
  TkvShortcutLinksBar* ExistingShortcutLinksBar() const { return FShortcutLinksBar; }
  // Clears the bar and fills it from the object's all-links SQL for the
  // record (no rows: hidden). aAllLinksSQL holds "%0:d" for the ID.
  void RefreshShortcutLinks(const std::u16string& aAllLinksSQL);
  TkvDBLayout* DetailsLayout(int32_t aIndex) const;
  int32_t DetailsLayoutCount() const { return int32_t(FDetailsLayouts.size()); }

  // The links menu's handlers (the item is the sender).
  void AddNewLinkedRecordClick(TObject* Sender);
  void AddLinkToOpenRecordClick(TObject* Sender);
  void ViewLinkedRecordsClick(TObject* Sender);
  void LinksPopup(TObject* Sender);
  // The Links row StartTable/StartID (this record) to EndTable/EndID.
  void AddLinkRow(const std::u16string& aEndTable, int32_t aEndID);

  TNotifyEvent OnLoadCustomControlsAndRTTIMethods;
  TkvPopupMenu *pmDelete = nullptr, *pmDetailLayouts = nullptr, *pmLinks = nullptr;
  TToolButton* tbLinks = nullptr;
  TToolButton* tbDetailData = nullptr;
  bool SizeSetUp = false;
  int32_t UnparentedHeight = 0, UnparentedLeft = 0, UnparentedTop = 0, UnparentedWidth = 0;
  // Whether the settings held a floating size (else the first show widens
  // the window to its toolbar, FitToToolbar).
  bool UnparentedSizeSaved = false;
  void FitToToolbar();
  // A first show without a saved size: as tall as the record's fields
  // ask (every field at its own height, none squeezed to a bar), within
  // the screen's available area.
  void FitToDataLayout();
  TkvDBLayout* DataLayout = nullptr;
  TkvReadOnlyDBLayout* SummaryLayout = nullptr;
  bool LUsLoaded = false;
  QObject* FToolbarFit = nullptr;
  int32_t FFittedWidth = 0;
  bool ShowShortcutLinksBar = false;

 protected:
  void DoShow() override;

 private:
  void CreateSummaryPanel(const std::u16string& aTableName, const std::u16string& aSummaryScript,
                          TControl* aPage, TDataSet* aMaster);
  void CreateExtensionPages();
  bool Floating() const;
  std::vector<std::pair<std::u16string, TkvDBLayout*>> FDetailsLayouts;
  TkvShortcutLinksBar* FShortcutLinksBar = nullptr;
};

class TkvFrameworkForm : public TkvBusObjDBLayoutForm {
  ZQB_CLASS(TkvFrameworkForm, TkvBusObjDBLayoutForm)
 public:
  explicit TkvFrameworkForm(TkvBusinessObject* aBusinessObject) : TkvBusObjDBLayoutForm(aBusinessObject) {}
  void LoadCustomControlsAndRTTIMethods() override;
  // Runs the action's operation (the action is the sender).
  void InvokeRTTIAction(TObject* Sender);

 private:
  void AddTableActions(const std::u16string& aTableName, int32_t aTag);
};

class TkvLinkTableForm : public TkvFrameworkForm {
  ZQB_CLASS(TkvLinkTableForm, TkvFrameworkForm)
 public:
  explicit TkvLinkTableForm(TkvBusinessObject* aBusinessObject) : TkvFrameworkForm(aBusinessObject) {}
  void LoadItems() override;
  // The framework window's, then the link-table combo in place of the
  // LinkTable and LinkID editors.
  void LoadCustomControlsAndRTTIMethods() override;
  void AddLinkTableCombo();
  void LoadSettings() override;
  TkvLinkTableCombo* LinkTableCombo = nullptr;
};

// ---- What the business layer holds

using TkvBusObjFormMaker = std::function<TkvBusObjDBLayoutForm*(TkvBusinessObject* aBusinessObject)>;

// The record window as the business object drives it: the window itself is
// made on first use.
class TkvBusObjWindowHolder : public TkvHolderWindow {
  ZQB_CLASS(TkvBusObjWindowHolder, TkvHolderWindow)
 public:
  TkvBusObjWindowHolder(TComponent* aOwner, TkvBusObjFormMaker aMaker);
  ~TkvBusObjWindowHolder() override;
  // The window (made when needed).
  TkvBusObjDBLayoutForm* Form();
  TkvBusObjDBLayoutForm* ExistingForm() const { return FForm; }
  void Show() override;
  bool Visible() const override;
  void SetVisible(bool Value) override;
  bool CanFocus() const override;
  void Close() override;
  void LoadItems() override;
  void SetParentControl(TObject* Parent) override;
  bool ShowLinkTableChildRecordsDetails(const std::u16string& aLinkTable, const std::u16string& aTitle,
                                        const std::u16string& aSQL) override;
  bool ShowChildGrid(const std::u16string& aTable, const std::u16string& aLinkTable,
                     const std::u16string& aSQL) override;
  bool ShowCommentsFileNotes(const std::u16string& aTitle) override;
  void SetDataButtons(bool aEnabled) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TkvBusObjFormMaker FMaker;
  TkvBusObjDBLayoutForm* FForm = nullptr;
};

// The window of a business object's holder (nullptr: none made yet, or
// the holder is not of this layer).
TkvBusObjDBLayoutForm* BusObjFormOf(TkvBusinessObject* aBusinessObject);

// The SQL of an object's links list ("%0:d" for the record's ID) that
// "View Linked Records" shows; unset: the list shows nothing.
std::function<std::u16string(TkvBusinessObject*)>& LinksListSQLSource();

// The record search the recent menu's " Search: <table>" item runs;
// unset: the item does nothing.
std::function<void(TkvBusinessObject*)>& RecordSearchRunner();

// Registers an application's window class for a table:
// "uFrameworkForms.T<table>FF".
void RegisterTableWindow(const std::u16string& aTableName, TkvBusObjFormMaker aMaker);

// Registers the windows, the data layer's per-table queries with their
// operations and the record-opening hooks (after InstallBusinessObjects);
// ReleaseBusObjForms takes them back.
void InstallBusObjForms();
void ReleaseBusObjForms();
