// Tree windows and the tool pages of an application's main window.
// - TkvTreeForm: a window that is a tree (uTrees.h) with the tree's own
//   toolbar, "C&ancel" (modal result Cancel) and "&Close" (modal result OK,
//   then the window's close).
// - TkvResourcesTreeForm ("PrintTreeForm", the tree "ReportTreeview"): every
//   resource grouped by location, linked table and kind, with the
//   description panel under it (its height kept as "PanelHeight" of section
//   "PrintTreeDescriptionPanel", 250 at first) and the "&Activate" menu
//   (printer, edit record, show report). A resource whose SQL lacks
//   "SELECT" cannot be shown from it.
// - TkvPhotoDescriptionPanel: a picture and an HTML text of one record,
//   read by its SQL text for the ID given; the same ID again reads nothing.
// - TkvMainAppToolsForm: a main application window of the smallest kind (a
//   page control of tool pages) with the tool openers of TkvMainAppForm. A
//   host application sets it with SetMainApp; the utility sets none. The
//   images grid and the UID dashboard come with their own windows; until
//   then their openers do nothing.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uTrees.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uForms.h"
#include "framework/forms/uFrameworkForms.h"

class IkvHtmlPanel;
class TkvDBImageWithSplitter;
class TkvHelpContext;
class TkvSplitter;

// The content views' HTML panel (read-only), or the platform's HTML view
// where they gave none.
std::unique_ptr<IkvHtmlPanel> MakeReadOnlyHtmlPanel(TComponent* aOwner, const std::u16string& aIniName);

class TkvTreeForm : public TkvForm {
  ZQB_CLASS(TkvTreeForm, TkvForm)
 public:
  TkvTreeForm(TComponent* aOwner, const std::u16string& aIniName) : TkvForm(aOwner, aIniName) {}
  void CreateGUI() override;
  void tbCloseClick(TObject* Sender) override;
  TToolButton* tbCancel = nullptr;
  TkvVirtualTree* Tree = nullptr;
};

class TkvPhotoDescriptionPanel : public TPanel {
  ZQB_CLASS(TkvPhotoDescriptionPanel, TPanel)
 public:
  TkvPhotoDescriptionPanel(TControl* aOwner, const std::u16string& aDataField, const std::u16string& aMemoFieldName,
                           TAlign aAlign, int32_t aSize);
  ~TkvPhotoDescriptionPanel() override;
  const std::u16string& SQLStr() const { return FSQLStr; }
  // Stores the SQL; one without "%" runs at once (Execute(0)).
  void SetSQLStr(const std::u16string& Value);
  // Shows record aID (nothing for the ID shown last).
  void Execute(int32_t aID);
  void Clear();
  void ShowHide();
  // The HTML shown last.
  const std::u16string& ShownHTML() const { return FShownHTML; }
  int32_t QueriesRun = 0;

  TkvDBImageWithSplitter* DBImage = nullptr;
  TkvSplitter* Splitter = nullptr;
  std::unique_ptr<IkvHtmlPanel> Viewer;
  std::u16string MemoFieldName;

 private:
  std::u16string FSQLStr;
  std::u16string FShownHTML;
  int32_t FID = 0;
};

// What "Printer &Setting" runs: the reports list's printer set-up, which
// the views layer installs (empty: the bare print dialog).
std::function<void()>& PrinterSettingRunner();

class TkvResourcesTreeForm : public TkvTreeForm, public IkvHelpContext {
  ZQB_CLASS(TkvResourcesTreeForm, TkvTreeForm)
 public:
  explicit TkvResourcesTreeForm(TComponent* aOwner);
  void CreateGUI() override;
  void LoadSettings() override;
  void SaveSettings() override;
  void tbCloseClick(TObject* Sender) override;
  TkvHelpContext* GetHelpContext() override;

  // The menu's enabling for the focused node (what opening it does).
  void OutputMenuPopup(TObject* Sender);
  void ShowReportClick(TObject* Sender);
  void EditRecordClick(TObject* Sender);
  void PrinterSettingClick(TObject* Sender);
  // The focused node changed.
  void TreeChange(TObject* Sender);

  // The tree's rows for an application of that title.
  static std::u16string ResourceTreeSQL(const std::u16string& aApplicationTitle);
  // The description of one resource (its ID as the argument "%d").
  static std::u16string DescriptionSQL();

  bool Scroll = false;
  TToolButton* tbOutput = nullptr;
  TMenuItem* miEditRecord = nullptr;
  TMenuItem* miShowReport = nullptr;
  // Prepared, placed in no menu.
  TMenuItem* miShowGrid = nullptr;
  TkvPopupMenu* pmOutput = nullptr;
  TkvPhotoDescriptionPanel* PhotoDescriptionPanel = nullptr;

 private:
  TkvHelpContext* FHelpContext = nullptr;
};

// The grid of all images of the "Images Grid" page, which the views
// install: made on aOwner, given the search text and run; its Close button
// calls aOnClose. nullptr: none made.
using TkvImagesGridMaker =
    std::function<TForm*(TComponent* aOwner, const std::u16string& aSearch, std::function<void()> aOnClose)>;
void SetImagesGridMaker(TkvImagesGridMaker aMaker);

class TkvMainAppToolsForm : public TForm, public TkvMainAppForm {
  ZQB_CLASS(TkvMainAppToolsForm, TForm)
 public:
  explicit TkvMainAppToolsForm(TComponent* aOwner);
  ~TkvMainAppToolsForm() override;
  void ShowImagesGrid() override;
  void ShowUIDManagement() override;
  void ShowCSVImportUtility() override;
  void ShowDBUtility(bool aValue) override;
  void ShowDBModeller() override;
  void ShowResourcesTree() override;
  void ShowDataUpdateSystem() override;
  void ShowToolsPage(int32_t aPageIndex) override;

  TkvPageControl* PageControl = nullptr;
  IkvDBModeller* DBModeller = nullptr;
  TForm* DBUtilityForm = nullptr;
  TForm* CSVImportForm = nullptr;
  TForm* DataUpdateForm = nullptr;
  TForm* ImagesGridForm = nullptr;
  TkvResourcesTreeForm* ResourcesTree = nullptr;

 private:
  // Puts aForm borderless on a new closeable page.
  void AddFormPage(const std::u16string& aCaption, TForm* aForm, int32_t aImageIndex, TColor aColor, TAlign aAlign);
};
