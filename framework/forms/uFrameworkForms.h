// The framework's small code-built windows on TkvForm:
// - TkvHolderForm holds one control taken out of its place (PopOut) and,
//   when it closes, gives it back its alignment, width, height and parent;
// - TkvTabSheetHolderForm holds the sheets popped out of a page control and
//   gives each back to its page control, at the index it had, when it
//   closes; its caption is the held sheets' captions, each followed by a
//   blank;
// - TkvDataviewerForm shows a text as HTML, or, when it holds "SELECT" and
//   "FROM" (case-sensitive), the HTML rendering of the query's rows (the
//   viewer comes from the content views' maker, uContentViews.h);
// - TkvIniSettingsForm edits an INI text, one page per section and one box
//   per key; "&Save" keeps the edits, any other close leaves the text as it
//   was set;
// - TkvAboutForm, TkvDiagramNavigatorForm (the overview window of a
//   diagram view, platform/diagram) and TkvCompareDatabasesForm (picks the source and target
//   databases of an ALTER script, the caller's OnCreateScript makes it).
// InstallFrameworkForms makes these windows the page control's pop-out
// window and the data layer's INI settings editor
// (TkvWindowService::EditIniSettings; the service's other windows stay with
// the service installed before).
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uEditControls.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uLongTextEdits.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uForms.h"
#include "platform/core/zqbvariant.h"
#include "platform/data/zqbdataset.h"
#include "platform/data/zqbmemdataset.h"
#include "platform/diagram/zqbdiagram.h"
#include "platform/gui/zqbstdctrls.h"

class IkvDataviewer;
class TkvHintManager;

class TkvHolderForm : public TkvForm {
  ZQB_CLASS(TkvHolderForm, TkvForm)
 public:
  TkvHolderForm(TComponent* AOwner, const std::u16string& aInputString) : TkvForm(AOwner, aInputString) {}
  // Holds aControl and shows the window (not modally).
  void PopOut(TControl* aControl);
  TControl* Control() const { return FControl; }
  // Remembers the control's height, width, parent and alignment, then
  // holds it filling the window.
  void SetControl(TControl* Value);
  void DoCloseQuery(TObject* Sender, bool& CanClose) override;

  TAlign OriginalAlign = alNone;
  int32_t OriginalHeight = 0;
  int32_t OriginalWidth = 0;
  TControl* OriginalParent = nullptr;

 private:
  TControl* FControl = nullptr;
};

class TkvTabSheetHolderForm : public TkvForm, public IkvTabSheetHolder {
  ZQB_CLASS(TkvTabSheetHolderForm, TkvForm)
 public:
  TkvTabSheetHolderForm(TComponent* AOwner, const std::u16string& aInputString);
  void Add(TkvTabSheet* aTabSheet, int32_t aPageIndex) override;
  void ShowHolder() override { Show(); }
  void SetHolderBounds(int32_t aWidth, int32_t aHeight) override;
  void DoCloseQuery(TObject* Sender, bool& CanClose) override;

  TkvPageControl* PageControl;
  // The sheets held (not owned).
  std::vector<TkvTabSheet*> TabsList;
};

class TkvDataviewerForm : public TkvForm {
  ZQB_CLASS(TkvDataviewerForm, TkvForm)
 public:
  explicit TkvDataviewerForm(TComponent* AOwner);
  ~TkvDataviewerForm() override;
  // A query's rows or the text as HTML; shown without waiting.
  void Execute(const std::u16string& aSQLOrContentStr);
  // The content under that caption, shown modally.
  void Execute(const std::u16string& aTitle, const std::u16string& aContent);
  // The text formatted with Args first; a text the arguments do not fit
  // gives a message and shows nothing.
  void ExecuteFmt(const std::u16string& aSQLOrContentStr, std::initializer_list<Variant> Args);
  std::u16string Title() const { return Caption(); }
  void SetTitle(const std::u16string& Value) { SetCaption(Value); }
  std::u16string TableName() const;
  void SetTableName(const std::u16string& Value);
  // Whether Execute runs the text as a query.
  static bool IsQueryText(const std::u16string& aText);

  // The viewer (nullptr while the content views installed no maker).
  std::unique_ptr<IkvDataviewer> Dataviewer;
};

// The page of one INI section: a caption and a text box per key, the
// section back as INI text ("[Section]", then "Key=Value", each line ended
// by CR LF).
// The content of a section page when the layouts give one (their parameter
// layout, one edit box per key): the page's boxes and text come from it.
class IkvIniSectionContent {
 public:
  virtual ~IkvIniSectionContent();
  // The box of a key (named after it, the key in its hint), holding aValue.
  virtual TEdit* AddEdit(const std::u16string& aKey, const std::u16string& aValue, int32_t aWidth) = 0;
  virtual std::u16string AsIniString() = 0;
};
class TkvIniSectionLayout;
using TkvIniSectionContentMaker =
    std::function<std::unique_ptr<IkvIniSectionContent>(TkvIniSectionLayout* aPage, const std::u16string& aIniName)>;
// The maker (nullptr: the page's own boxes).
void SetIniSectionContentMaker(TkvIniSectionContentMaker Maker);

class TkvIniSectionLayout : public TPanel {
  ZQB_CLASS(TkvIniSectionLayout, TPanel)
 public:
  TkvIniSectionLayout(TComponent* aOwner, const std::u16string& aIniName);
  ~TkvIniSectionLayout() override;
  // A box named aName under the caption aName, holding aValue.
  TEdit* AddEdit(const std::u16string& aName, const std::u16string& aValue, int32_t aWidth);
  std::u16string AsIniString() const;
  std::u16string IniName;
  std::vector<TEdit*> Edits;
  // The layouts' content, when they give one.
  std::unique_ptr<IkvIniSectionContent> Content;
};

class TkvIniSettingsForm : public TkvForm {
  ZQB_CLASS(TkvIniSettingsForm, TkvForm)
 public:
  TkvIniSettingsForm(TComponent* AOwner, const std::u16string& aInputString);
  ~TkvIniSettingsForm() override;
  std::u16string IniString() const;
  void SetIniString(const std::u16string& Value);
  void SaveClick(TObject* Sender);
  // The page of a section (nullptr: none).
  TkvIniSectionLayout* Layout(const std::u16string& aSection) const;

  std::unique_ptr<TkvMemIni> FIni;
  bool ChangesMade = false;
  TkvPageControl* PageControl;

 private:
  std::u16string FIniText;
};

class TkvAboutForm : public TkvForm {
  ZQB_CLASS(TkvAboutForm, TkvForm)
 public:
  explicit TkvAboutForm(TComponent* AOwner);
  // Makes the box, shows it modally and frees it.
  static void ShowAbout(const std::u16string& aComments);
  void Fill(const std::u16string& aComments);
  // The stored placement; the box keeps its button-face colour.
  void LoadSettings() override;

  TPanel* MainPanel;
  TImage* ProgramIcon;
  TLabel* ProductName;
  TLabel* Copyright;
  TLabel* Comments;
  TButton* OKButton;
};

// The product text of the about box (the application's version text; the
// dialog service replaces the default, which is the application title).
void SetAboutProductText(std::function<std::u16string()> Provider);

class TkvDiagramNavigatorForm : public TkvForm {
  ZQB_CLASS(TkvDiagramNavigatorForm, TkvForm)
 public:
  explicit TkvDiagramNavigatorForm(TComponent* AOwner);
  // Shows aDiagram in the one navigator window, without waiting.
  static void Execute(TControl* aDiagram);
  // The one window (nullptr before the first Execute).
  static TkvDiagramNavigatorForm* Instance();
  void RefreshClick(TObject* Sender);

  // The overview of the diagram shown, with a frame over the part its view
  // shows, following the view.
  TDiagramNavigator* DiagramNavigator;
  TkvPopupMenu* pMenu;
  TControl* Diagram = nullptr;
};

class TkvCompareDatabasesForm : public TkvForm {
  ZQB_CLASS(TkvCompareDatabasesForm, TkvForm)
 public:
  TkvCompareDatabasesForm(TComponent* AOwner, const std::u16string& aInputString);
  ~TkvCompareDatabasesForm() override;
  void SetDatabaseNamesCommaText(const std::u16string& Value);
  const std::u16string& DatabaseNamesCommaText() const { return FDatabaseNamesCommaText; }
  std::u16string SourceDBName() const { return cbSourceDatabase->Text(); }
  std::u16string TargetDBName() const { return cbTargetDatabase->Text(); }
  void btnCreateScriptClick(TObject* Sender);
  void DoCloseQuery(TObject* Sender, bool& CanClose) override;

  TNotifyEvent OnCreateScript;
  TkvHintManager* HintManager;
  TLabel *lblSourceDB, *lblTargetDB, *lblHint;
  TComboBox *cbSourceDatabase, *cbTargetDatabase;
  TButton *btnCancel, *btnCreateScript;
  TPanel* Panel1;

 protected:
  void DoShow() override;

 private:
  std::u16string FDatabaseNamesCommaText;
};

// The window around a syntax editor for a text bound to no field (the
// settings name "SyntaxEditingForm" of every such window): 900 wide, three
// quarters of the screen high at an eighth of the screen from the top
// until a size is stored; the text shows in the read-only colour until its
// first change. For SQL an "SQL" button opens the editor's menu; the font
// buttons make the text a point larger or smaller; "Find/Replace" opens the
// search commands.
class TkvSyntaxMemoForm : public TkvForm {
  ZQB_CLASS(TkvSyntaxMemoForm, TkvForm)
 public:
  TkvSyntaxMemoForm(TComponent* AOwner, TkvSyntaxType aSyntaxType);
  ~TkvSyntaxMemoForm() override;
  void CreateGUI() override;
  TkvPopupMenu* SearchMenu = nullptr;
  TkvSyntaxEdit* SyntaxMemo;

 private:
  TkvSyntaxType FSyntaxType;
};

// The window around a syntax editor bound to a text field, with Post and
// Cancel (enabled by the first change) and OnAfterPost (the field's name
// and the editor's text after a post); closing with unposted edits asks
// "Data has been edited, post changes to the database?" (Yes posts). The
// same settings name and sizes as TkvSyntaxMemoForm.
class TkvDBSyntaxMemoForm : public TkvForm {
  ZQB_CLASS(TkvDBSyntaxMemoForm, TkvForm)
 public:
  TkvDBSyntaxMemoForm(TComponent* AOwner, TkvSyntaxType aSyntaxType);
  ~TkvDBSyntaxMemoForm() override;
  void CreateGUI() override;
  void tbCloseClick(TObject* Sender) override;
  void SetDataButtons(bool aEnabled);
  void PostClick(TObject* Sender);
  void CancelClick(TObject* Sender);
  std::function<void(const std::u16string& aFieldName, const std::u16string& aFieldContents)> OnAfterPost;
  TToolButton* tbCancel = nullptr;
  TToolButton* tbPost = nullptr;
  TkvPopupMenu* SearchMenu = nullptr;
  TkvDBSyntaxEdit* SyntaxMemo;
};

// The one memo window ("MemoFormSingleton"): a memo field of an open
// dataset (ShowMemo with the dataset, shown without waiting; Post and
// Cancel only for a writable memo, enabled while the dataset edits), or a
// plain text shown modally and returned. Closing detaches the dataset.
//
// The memo is the long-text editor (TkvDBCLOBEditor) with the toolbar's
// text controls; the editor's own data link is the only binding of the
// field: the user's change puts the record into edit, Post writes the
// editor's text. A plain text is held by a one-row dataset of the window,
// so it is edited the same way.
class TkvMemoForm : public TkvForm {
  ZQB_CLASS(TkvMemoForm, TkvForm)
 public:
  explicit TkvMemoForm(TComponent* AOwner);
  ~TkvMemoForm() override;
  // The one window (made on first use; ReleaseMemoForm frees it).
  static TkvMemoForm* Global();
  static void ReleaseMemoForm();
  void ShowMemo(TDataSet* aDataset, const std::u16string& aDataField, bool aReadOnly);
  std::u16string ShowMemo(const std::u16string& aContent, const std::u16string& aCaption);
  void AddContent(const std::u16string& aContentString);
  std::u16string MemoContent() const;
  void AddTextFromCommentsClick(TObject* Sender);
  void CreateGUI() override;
  void tbCloseClick(TObject* Sender) override;
  void PostClick(TObject* Sender);
  void CancelClick(TObject* Sender);
  // The field bound (nullptr: a plain text, or no dataset).
  TField* Field() const;

  bool fMemoChanged = false;
  TToolButton* tbCancel = nullptr;
  TToolButton* tbPost = nullptr;
  TkvDBCLOBEditor* Memo = nullptr;
  std::u16string TableName;

 protected:
  void DoShow() override;

 private:
  void SetButtons(bool aEnabled);
  // The editor on that dataset's field (nullptr: none).
  void Bind(TDataSet* aDataset, const std::u16string& aDataField);
  // The dataset shown, unless it is the window's own plain text.
  TDataSet* BoundDataSet() const;
  std::unique_ptr<TMemDataSet> FPlainText;
};

// The filter dialog FilterDataset shows, which the views layer installs
// (empty: the service before this one is asked).
std::function<void(TDataSet*)>& DatasetFilterer();

// The data layer's INI settings window and its comment and Types pickers
// (uTextLists.h); the filter window goes to the service installed before
// (answered as cancelled without one).
class TkvFormsWindowService : public TkvWindowService {
 public:
  explicit TkvFormsWindowService(TkvWindowService* aPrevious) : FPrevious(aPrevious) {}
  std::u16string PickComments(const std::u16string& Caption, const std::u16string& aLinkTable) override;
  int32_t PickTypeID(const std::u16string& Caption, const std::u16string& aLinkTable,
                     const std::u16string& aLinkField) override;
  void FilterDataset(TDataSet* aDataset) override;
  bool EditIniSettings(const std::u16string& Name, std::u16string& IniText) override;

 private:
  TkvWindowService* FPrevious;
};

// The database modeller, the work surfaces and the utility's windows as the
// framework's windows reach them: the folders above install the makers
// (NeighbourWindows()); without one the Make call gives nullptr and
// nothing opens. Every window made is owned by aOwner.
class IkvDBModeller {
 public:
  virtual ~IkvDBModeller();
  virtual TForm* Form() = 0;
  // Fills the modeller from the database of that name.
  virtual void SetDatabase(const std::u16string& aDatabase) = 0;
};

class IkvWorkSurfaceForm {
 public:
  virtual ~IkvWorkSurfaceForm();
  virtual TForm* Form() = 0;
  // Registers its block kinds.
  virtual void AddAllObjects() = 0;
  // Loads the work-surface resource, its settings and diagram.
  virtual void SetResourceID(int32_t Value) = 0;
  // Fills the diagram with item blocks from its SQL entries.
  virtual void LoadDiagramItems() = 0;
  // Reloads the items for that record.
  virtual void SetSelectedID(int32_t Value) = 0;
  // The calendar surface: moves its date navigator and reloads the items
  // (a plain surface ignores it).
  virtual void SetSelectedDate(double /*Value*/) {}
};

class IkvDataExporter {
 public:
  virtual ~IkvDataExporter();
  virtual TForm* Form() = 0;
  // Shows the table name, its ID list and the exporter of that business
  // object; the caller then shows the window.
  virtual void SetBusinessObjectTableName(const std::u16string& Value) = 0;
};

enum class TkvUtilityWindow { DBManagementUtility, CSVImportUtility, DataUpdateSystem };

struct TkvNeighbourWindows {
  std::function<IkvDBModeller*(TComponent* aOwner)> DBModeller;
  std::function<IkvWorkSurfaceForm*(TComponent* aOwner, bool aCalendar)> WorkSurface;
  // The one exporter window (made on first use by its folder).
  std::function<IkvDataExporter*()> DataExporter;
  std::function<TForm*(TComponent* aOwner, TkvUtilityWindow aKind)> UtilityWindow;
  // The new-business-object window shown modally: true when it was shown,
  // with the object's name and its script (the modeller's "Create SQL
  // Script for a new Entity").
  std::function<bool(TComponent* aOwner, std::u16string& aObjectName, std::u16string& aScript)> NewEntityScript;
  // The "UID Management" dashboard (the views make it).
  std::function<TControl*(TComponent* aOwner)> UIDDashboard;
};
TkvNeighbourWindows& NeighbourWindows();
IkvDBModeller* MakeDBModeller(TComponent* aOwner);
TControl* MakeUIDDashboard(TComponent* aOwner);
IkvWorkSurfaceForm* MakeWorkSurface(TComponent* aOwner, bool aCalendar);
IkvDataExporter* DataExporter();
TForm* MakeUtilityWindow(TComponent* aOwner, TkvUtilityWindow aKind);

// Installs the pop-out window maker and the window service; idempotent.
void InstallFrameworkForms();
