// The framework's syntax editors on the platform editor (TSyntaxEditor):
// TkvBaseSyntaxEdit highlights SQL, XML, HTML or the script language,
// searches and replaces, inserts text templates, completes words, prints,
// loads and saves SQL files and runs its text on the application database
// as one statement or as a "!" script, every outcome in the message log.
// TkvSyntaxEdit binds it to a database by name: the catalogue's names in
// the highlighter and four query commands (test, plan, the raw-data grid,
// the query builder's script). TkvDBSyntaxEdit is the sibling bound to a
// text field of a dataset. TkvSynAutoComplete and TkvAddTextTemplatesMenu
// are the completion list and the "Add From Template" menu they share (the
// lists themselves are in uEditControlsLogic.h).
//
// The windows these editors open belong to higher layers and are reached
// through interfaces: the raw-data grid window through the data layer's
// grid window service (GridWindowService, window "SyntaxRawDataGrid"), the
// grid docked under an editor through the maker the layouts install
// (SetDockedDataGridMaker), the find and replace dialogs and the replace
// confirmation through the makers the forms install
// (SetTextSearchDialogMaker, SetConfirmReplaceAsker), the SQL parser tree
// through SetSQLParserViewMaker, the data viewer through uContentViews.h.
// Every question, notice and message goes through the data layer's dialog
// service. Every statement runs in a run of the data layer
// (uStatementRun.h): a long one keeps the window alive behind the progress
// window and can be cancelled; whether a text is a query is the engine's
// reading (IsQueryStatement).
//
// Also here: the record window's data-aware editors (below "The record
// window's data-aware editors"): the emphasis family with its menu and
// settings, the check box, link, file-name, image and colour editors, the
// conditional formats of number and date editors, and the dialogs they ask.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uEditControlsLogic.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uStatementRun.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uForms.h"
#include "platform/editor/zqbsyntaxeditor.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbdbeditors.h"

class IkvDataviewer;
class TDataSet;
class TDataSource;
class TField;
class TkvDBSyntaxEditLink;
class TkvQuery;
class TkvSplitter;

enum TkvSyntaxType : int32_t { stSQL, stXML, stHTML, stPascal };

// ---- Completion and templates -------------------------------------------------------------

// The completion list of one editor (Ctrl+Shift+Space, case-sensitive, the
// end-of-word characters "(). "); every change is handed to the editor.
class TkvSynAutoComplete : public TComponent {
  ZQB_CLASS(TkvSynAutoComplete, TComponent)
 public:
  explicit TkvSynAutoComplete(TComponent* aOwner);
  ~TkvSynAutoComplete() override;
  TSyntaxEditor* Editor() const { return FEditor; }
  void SetEditor(TSyntaxEditor* aEditor);
  const std::vector<std::u16string>& AutoCompleteList() const { return FList; }
  void ClearList();
  void FillDmlSQL();
  void FillDdlSQL();
  // The catalogue's names (nothing while the database is not connected).
  void FillSchemaSQL();
  void FillPascal();
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void Changed();
  TSyntaxEditor* FEditor = nullptr;
  std::vector<std::u16string> FList;
};

// The "Add From Template" submenu: one item per template (a "-" template is
// a separator), captioned by TemplateCaption; a click hands the template to
// OnTemplateItemClick.
class TkvAddTextTemplatesMenu : public TComponent {
  ZQB_CLASS(TkvAddTextTemplatesMenu, TComponent)
 public:
  explicit TkvAddTextTemplatesMenu(TComponent* aOwner);
  ~TkvAddTextTemplatesMenu() override;
  void Add(const std::u16string& aString);
  void Clear();
  int32_t Count() const { return int32_t(List.size()); }
  std::u16string GetItems(int32_t Index) const { return List.at(size_t(Index)); }
  // Builds the submenu's items from the list.
  void RefreshMenu();
  void AddDefaultSQLStatements();
  void AddDefaultHTMLStatements();
  void AddDefaultPascalStatements();
  using TTemplateClick = std::function<void(const std::u16string& aTemplate)>;
  const TTemplateClick& OnTemplateItemClick() const { return FOnTemplateItemClick; }
  void SetOnTemplateItemClick(TTemplateClick Value);
  // The submenu ("Add From Template", image 72); the editor adds it to its
  // popup menu, which then owns it (nullptr once freed).
  TMenuItem* TemplateMenuItem() const { return FTemplateMenuItem; }
  std::vector<std::u16string> List;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  TMenuItem* FTemplateMenuItem = nullptr;
  TTemplateClick FOnTemplateItemClick;
};

// ---- What higher layers install -----------------------------------------------------------

// A find or replace dialog as an editor uses it (the forms' TkvFindDialog
// and TkvReplaceDialog).
class IkvTextSearchDialog {
 public:
  virtual ~IkvTextSearchDialog();
  // Shown modally: True when closed by OK.
  virtual bool Execute() = 0;
  virtual std::u16string SearchText() = 0;
  virtual void SetSearchText(const std::u16string& Value) = 0;
  virtual std::u16string ReplaceText() = 0;
  virtual bool CaseSensitive() = 0;
  virtual bool SearchBackwards() = 0;
};
using TkvTextSearchDialogMaker =
    std::function<std::unique_ptr<IkvTextSearchDialog>(TComponent* aOwner, bool aReplace)>;
void SetTextSearchDialogMaker(TkvTextSearchDialogMaker Maker);
// A new dialog, or nullptr while no maker is installed.
std::unique_ptr<IkvTextSearchDialog> MakeTextSearchDialog(TComponent* aOwner, bool aReplace);

// The replace confirmation at one occurrence: the editor's rectangle on
// screen, the match's x, its line's top and bottom, the search text.
using TkvConfirmReplaceAsker = std::function<TReplaceAction(TComponent* aOwner, const TRect& aEditorRect, int32_t X,
                                                            int32_t Y1, int32_t Y2, const std::u16string& aSearch)>;
void SetConfirmReplaceAsker(TkvConfirmReplaceAsker Asker);

// The raw-data grid docked under an editor (the layouts' data grid).
class IkvDockedDataGrid {
 public:
  virtual ~IkvDockedDataGrid();
  virtual TControl* Control() = 0;
  // Shows the rows of Data (nullptr: none).
  virtual void SetDataSet(TDataSet* Data) = 0;
};
using TkvDockedDataGridMaker = std::function<std::unique_ptr<IkvDockedDataGrid>(TComponent* aOwner)>;
void SetDockedDataGridMaker(TkvDockedDataGridMaker Maker);
std::unique_ptr<IkvDockedDataGrid> MakeDockedDataGrid(TComponent* aOwner);

// The SQL parser window's script tree.
class IkvSQLParserView {
 public:
  virtual ~IkvSQLParserView();
  virtual TControl* Control() = 0;
  virtual void SetSQLScript(const std::u16string& aScript) = 0;
};
using TkvSQLParserViewMaker = std::function<std::unique_ptr<IkvSQLParserView>(TComponent* aOwner)>;
void SetSQLParserViewMaker(TkvSQLParserViewMaker Maker);

// ---- The editors --------------------------------------------------------------------------

// The SQL highlighter's fixed function names after the catalogue's.
extern const char16_t kSyntaxFixedFunctionNames[];
// A comma list as names (blank items dropped, each trimmed).
std::vector<std::u16string> CommaListNames(const std::u16string& aList);

class TkvBaseSyntaxEdit : public TSyntaxEditor {
  ZQB_CLASS(TkvBaseSyntaxEdit, TSyntaxEditor)
 public:
  // aOwner is also the parent when it is a control.
  TkvBaseSyntaxEdit(TComponent* aOwner, TkvSyntaxType aSyntaxType)
      : TkvBaseSyntaxEdit(aOwner, aSyntaxType, true) {}
  ~TkvBaseSyntaxEdit() override;

  // Turns the editor into an SQL runner: the execute, load, save and clear
  // items and the popup's enabling.
  virtual void AddExecuteAndSave();
  // Runs one text on the application database in a run that keeps the
  // window alive (RunStatement); LastOutcome holds what came of it.
  virtual std::u16string ExecSQL(const std::u16string& aSQL);
  // "Execute SQL Statement(s)": SQLToRun as one statement or as a script.
  // The first statement that fails with a position puts the caret there,
  // and its outcome names the position in the editor's lines. Refused
  // (kRunBusyText) while a run goes on.
  void ExecSQLStatementsClick(TObject* Sender);
  TkvRunOutcome LastOutcome;
  // The selection when it holds 11 or more characters (after the
  // explain-once notice), else the whole text.
  std::u16string SQLToRun();
  // The run cutter's pieces of SQLToRun.
  std::vector<std::u16string> Statements();
  void AddTextToEditor(const std::u16string& aSQLStr);
  void LoadSQLToEdit(TObject* Sender);
  void SaveSQLFromEdit(TObject* Sender);
  void ClearSQLClick(TObject* Sender);
  void PrintContentsClick(TObject* Sender);
  void SplitTagsClick(TObject* Sender);
  void ShowParserFormClick(TObject* Sender);
  void FindClick(TObject* Sender);
  void ReplaceClick(TObject* Sender);
  void SearchNextClick(TObject* Sender);
  void SearchPrevClick(TObject* Sender);
  void PopupMenuPopup(TObject* Sender);
  // Inserts a template at the caret ("?" marks the caret's place).
  void InsertTemplate(const std::u16string& aTemplate);

  const std::u16string& DatabaseName() const { return FDatabaseName; }
  virtual void SetDatabaseName(const std::u16string& Value);
  const std::u16string& SessionName() const { return FSessionName; }
  virtual void SetSessionName(const std::u16string& Value);
  TkvSyntaxType SyntaxType() const { return FSyntaxType; }
  virtual void SetSyntaxType(TkvSyntaxType Value);

  TkvPopupMenu* PopupMenu = nullptr;
  TActionList* actList = nullptr;
  TAction* actSearch = nullptr;
  TAction* actSearchNext = nullptr;
  TAction* actSearchPrev = nullptr;
  TAction* actSearchReplace = nullptr;
  TkvSynAutoComplete* AutoComplete = nullptr;
  TkvAddTextTemplatesMenu* TemplatesList = nullptr;
  void ShowSearchDialog(std::unique_ptr<IkvTextSearchDialog>& Dlg, bool aReplace);
  // The dialog used last (one of the two below).
  IkvTextSearchDialog* ActiveDlg = nullptr;
  std::unique_ptr<IkvTextSearchDialog> FindDlg, ReplaceDlg;
  std::unique_ptr<TSyntaxHighlighter> SynSQL, SynXML, SynHTML, SynPasSyn;
  bool GoodToContinueExecSQL = false;
  bool ShouldSave = false;
  std::u16string SaveFileName;
  // The parser window (made on first use).
  std::unique_ptr<TForm> ParserForm;
  std::unique_ptr<IkvSQLParserView> ParserView;

 protected:
  // Without aSetUpSyntax only the type is stored (the data-aware editor
  // sets its syntax up itself).
  TkvBaseSyntaxEdit(TComponent* aOwner, TkvSyntaxType aSyntaxType, bool aSetUpSyntax);
  void keyPressEvent(QKeyEvent* E) override;
  void contextMenuEvent(QContextMenuEvent* E) override;
  // The search with the dialog's texts and options.
  void DoSearchReplace(IkvTextSearchDialog* aDialog, bool aReplace, bool aBackwards);
  TReplaceAction ReplaceTextQuery(const std::u16string& aSearch, const std::u16string& aReplace, int32_t aLine,
                                  int32_t aColumn);
  // Called before a confirmed replacement (the data-aware editor edits
  // its record first).
  virtual void BeforeReplace() {}
  // The caret at the offset aOffset of the text; " (line %d, column %d of
  // the editor)" for it.
  std::u16string PutCaretAt(int32_t aOffset);
  void MakeSearchActions();
  // The template menu filled by aFill, in the popup menu.
  void UseTemplates(void (TkvAddTextTemplatesMenu::*aFill)());
  TMenuItem* SplitTagsItem = nullptr;
  TkvSyntaxType FSyntaxType = stSQL;

 private:
  std::u16string FDatabaseName;
  std::u16string FSessionName;
};

// The SQL editor bound to a database by name. Its owner makes it, sets
// ShowGridInParent when the grid belongs under it, calls AddExecuteAndSave
// and writes SessionName and DatabaseName.
class TkvSyntaxEdit : public TkvBaseSyntaxEdit {
  ZQB_CLASS(TkvSyntaxEdit, TkvBaseSyntaxEdit)
 public:
  TkvSyntaxEdit(TComponent* aOwner, TkvSyntaxType aSyntaxType);
  ~TkvSyntaxEdit() override;

  // The base items, a separator, "Add script created using SQL Modeller",
  // "Test SQL", "Show SQL Plan / Optimization", "Show raw data in Grid".
  void AddExecuteAndSave() override;
  // Also reloads the completion list and, on a connected database with a
  // name, the highlighter's table (tables and views) and function names.
  void SetDatabaseName(const std::u16string& Value) override;
  void SetSessionName(const std::u16string& Value) override;
  // A query (as the engine reads it) runs into the grid: its rows are
  // shown, never reported as rows affected. Other texts run as the base's.
  std::u16string ExecSQL(const std::u16string& aSQL) override;
  // "Show raw data in Grid": SQLToRun in LocalQ (in a run that keeps the
  // window alive), its rows in the grid; a failure is an error entry of the
  // message log with its position in the editor's lines, the caret put
  // there.
  void ShowDataGridClick(TObject* Sender);
  // aSQL opened in LocalQ and shown in the grid; the outcome of the open.
  TkvRunOutcome ShowRows(const std::u16string& aSQL);
  // Closes the raw-data grid when it is shown, else LocalQ.
  void CloseQueryAndGrid();
  // Every "!" piece of the whole text, blank ones too, planned or tested.
  void ShowPlanClick(TObject* Sender);
  void TestSQLClick(TObject* Sender);
  // "Add script created using SQL Modeller".
  void ShowSQLModeller(TObject* Sender);
  // Whether the raw-data grid is showing (docked or in its window).
  bool GridShowing() const { return FGridShowing; }

  TkvQuery* LocalQ = nullptr;
  bool ShowGridInParent = false;
  std::u16string OldSQL;
  TkvSplitter* Splitter = nullptr;
  std::unique_ptr<IkvDockedDataGrid> DockedGrid;

 private:
  bool FGridShowing = false;
};

// The syntax editor bound to a text field of a dataset: the field's text
// shown while browsing, the typed text written back when the record posts.
class TkvDBSyntaxEdit : public TkvBaseSyntaxEdit {
  ZQB_CLASS(TkvDBSyntaxEdit, TkvBaseSyntaxEdit)
 public:
  TkvDBSyntaxEdit(TComponent* aOwner, TkvSyntaxType aSyntaxType);
  ~TkvDBSyntaxEdit() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  const std::u16string& DataField() const { return FDataField; }
  void SetDataField(const std::u16string& Value);
  TField* Field() const;

  void UseSQLHighlighting();
  void UseXMLHighlighting();
  void UseHTMLHighlighting();
  // "Show data in Grid": the whole text in LocalQ, its rows in the grid
  // window "SyntaxRawDataGrid".
  void ShowDataGridClick(TObject* Sender);
  // "Show data in Data-viewer": the whole text in the viewer window.
  void ShowDataViewerClick(TObject* Sender);
  void ShowPlanClick(TObject* Sender);
  void TestSQLClick(TObject* Sender);
  void ShowSQLModeller(TObject* Sender);
  void PrintCodeClick(TObject* Sender);
  // The text with every CR as "<br/>" in the green Consolas font.
  std::u16string TextAsHTML() const;

  TkvQuery* LocalQ = nullptr;
  std::u16string OldSQL;
  std::unique_ptr<TForm> DataviewerForm;
  std::unique_ptr<IkvDataviewer> DataViewer;

 protected:
  void BeforeReplace() override;
  void keyPressEvent(QKeyEvent* E) override;
  void insertFromMimeData(const QMimeData* Source) override;

 private:
  friend class TkvDBSyntaxEditLink;
  // The field's text into the editor (not while the editor writes it).
  void LoadFromField();
  // Puts the dataset into edit mode; False when it cannot be edited.
  bool EditRecord();
  std::unique_ptr<TkvDBSyntaxEditLink> FDataLink;
  std::u16string FDataField;
  bool FLoading = false;
};

// ---- The record window's data-aware editors -----------------------------------------------

// The small dialogs the editors ask (the global dialogs when the forms
// layer installs them; the platform dialogs otherwise). Each reports a
// cancel by its neutral answer: the date given, "", no names, the colour
// or font given.
struct TkvEditorDialogs {
  std::function<double(double aDate)> GetDate;
  std::function<std::u16string(const std::u16string& aFilter)> GetFileName;
  std::function<std::vector<std::u16string>(const std::u16string& aFilter)> GetFileNames;
  std::function<std::u16string(const std::u16string& aFilter, const std::u16string& aFileName)> GetSaveFileName;
  std::function<TColor(TColor aColour)> GetColour;
  std::function<TFont(const TFont& aFont)> GetFont;
};
// Installs the dialogs (a member left empty keeps the platform's).
void SetEditorDialogs(TkvEditorDialogs aDialogs);
const TkvEditorDialogs& EditorDialogs();

// The image editor window of an image field (the windows layer installs
// it): the image column, the record ID, the image table.
using TkvImageEditorOpener =
    std::function<void(const std::u16string& aDataField, int32_t aID, const std::u16string& aTableName)>;
void SetImageEditorOpener(TkvImageEditorOpener aOpener);

// Opens a file named in a field through the shell opener (an existing
// regular file or folder, never a program or script): False, with the
// message shown, when the name is blank, the file is missing or refused.
bool OpenFieldFile(const std::u16string& aFileName);

// The per-field emphasis of one editor: the menu "Set Font Bold", a
// separator, "Set Emphasis Colour Pink", "Set Emphasis Colour Green"
// (the editor's popup menu), the editor's own settings text, and the
// colour and bold flag kept under the section table name + field name
// ("Color", "FontBold") when the editor's dataset is a live query.
class TkvFieldEmphasis {
 public:
  TkvFieldEmphasis(TControl* aEditor, TDBBinding* aBinding, bool aSwallowSaveErrors);
  ~TkvFieldEmphasis();
  TkvPopupMenu* Menu() const { return FMenu; }
  TkvMemIni* Ini() const { return FIni.get(); }
  // Takes aValue (owned from now on), freeing the one before.
  void SetIni(TkvMemIni* aValue);
  void LoadSettings();
  void SaveSettings();
  // "" when the dataset is no live query.
  std::u16string Section() const;
  void ToggleBold();
  void TogglePink();
  void ToggleGreen();
  bool NeedToSave = false;

 private:
  void SetBackground(TColor aColour);
  TControl* FEditor;
  TDBBinding* FBinding;
  bool FSwallowSaveErrors;
  TkvPopupMenu* FMenu;
  std::unique_ptr<TkvMemIni> FIni;
};

// The members of the emphasis family: the editor, its emphasis and the
// settings interface the layout calls.
#define KV_EMPHASIS_SAVEABLE                                         \
 public:                                                             \
  TkvFieldEmphasis Emphasis;                                         \
  void SetIni(TkvMemIni* aValue) override { Emphasis.SetIni(aValue); } \
  TkvMemIni* GetIni() override { return Emphasis.Ini(); }            \
  void LoadSettings() override { Emphasis.LoadSettings(); }          \
  void SaveSettings() override { Emphasis.SaveSettings(); }

class TkvDBTextEdit : public TDBEdit, public ISaveable {
  ZQB_CLASS(TkvDBTextEdit, TDBEdit)
  KV_EMPHASIS_SAVEABLE
  explicit TkvDBTextEdit(TComponent* aOwner);
};

// F2 puts the date dialog's date in; Enter or Space drops the calendar down.
class TkvDBDateEdit : public TDBDateEdit, public ISaveable {
  ZQB_CLASS(TkvDBDateEdit, TDBDateEdit)
  KV_EMPHASIS_SAVEABLE
  TkvDBDateEdit(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aFieldName);

 protected:
  void keyPressEvent(QKeyEvent* E) override;
  void contextMenuEvent(QContextMenuEvent* E) override;
};

class TkvDBSpinEdit : public TDBSpinEdit, public ISaveable {
  ZQB_CLASS(TkvDBSpinEdit, TDBSpinEdit)
  KV_EMPHASIS_SAVEABLE
  TkvDBSpinEdit(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aDataField);

 protected:
  void contextMenuEvent(QContextMenuEvent* E) override;
};

// Enter or Space drops the calculator down.
class TkvDBCalculatorEdit : public TDBCalcEdit, public ISaveable {
  ZQB_CLASS(TkvDBCalculatorEdit, TDBCalcEdit)
  KV_EMPHASIS_SAVEABLE
  explicit TkvDBCalculatorEdit(TComponent* aOwner);

 protected:
  void keyPressEvent(QKeyEvent* E) override;
};

#undef KV_EMPHASIS_SAVEABLE

class TkvDBCheckBox : public TDBCheckBox {
  ZQB_CLASS(TkvDBCheckBox, TDBCheckBox)
 public:
  // Binds nothing; 17 high.
  explicit TkvDBCheckBox(TComponent* aOwner);
  // Binds the field; 15 high.
  TkvDBCheckBox(TComponent* aOwner, TDataSource* aDatasource, const std::u16string& aFieldName);
};

// A web address; the owner is the parent too.
class TkvDBURLCombo : public TDBHyperlinkEdit {
  ZQB_CLASS(TkvDBURLCombo, TDBHyperlinkEdit)
 public:
  TkvDBURLCombo(TControl* aOwner, TDataSource* aDatasource, const std::u16string& aDataField);
};

// A file name with "view" (F2) and "pick" (F3) buttons; the owner is the
// parent too.
class TkvDBFileNameEdit : public TDBButtonEdit {
  ZQB_CLASS(TkvDBFileNameEdit, TDBButtonEdit)
 public:
  TkvDBFileNameEdit(TControl* aOwner, TDataSource* aDatasource, const std::u16string& aFieldName);
  // Opens the named file (the refusals of OpenFieldFile).
  void ShowFile();
  // The record into edit, a file picked, its name into the field; a
  // cancelled dialog leaves the field as it was.
  void LinkFile();
  int32_t ShowFileButton = 0;
  int32_t LinkFileButton = 1;

 protected:
  void keyReleaseEvent(QKeyEvent* E) override;
};

class TkvDBImage : public TDBImageEdit {
  ZQB_CLASS(TkvDBImage, TDBImageEdit)
 public:
  explicit TkvDBImage(TComponent* aOwner);
};

// The picture of one record's Images row in a holder panel, with a
// splitter beyond it; a click opens the image editor.
class TkvDBImageWithSplitter : public TImageEdit {
  ZQB_CLASS(TkvDBImageWithSplitter, TImageEdit)
 public:
  TkvDBImageWithSplitter(TControl* aOwner, const std::u16string& aDataField, TAlign aPos, bool aWithSplitter);
  ~TkvDBImageWithSplitter() override;
  // Shows the image of record aID (nothing for the same ID again or
  // without a connection; a beep without a data field).
  void Execute(int32_t aID);
  void ClearImage();
  TPanel* HolderPanel = nullptr;
  std::unique_ptr<TkvQuery> PhotoQ;
  TkvSplitter* Splitter = nullptr;
  std::u16string DataField;
  int32_t ID = 0;
  // Statements run through PhotoQ (a test's count).
  int32_t QueriesRun = 0;

 protected:
  bool ClicksOnRelease() const override { return true; }
};

// The colour of a field with the palette and "Non-standard colours".
class TkvColourEdit : public TDBColorEdit {
  ZQB_CLASS(TkvColourEdit, TDBColorEdit)
 public:
  explicit TkvColourEdit(TComponent* aOwner);
  void NonStandardColoursClick(TObject* Sender);
  TkvPopupMenu* ColourMenu = nullptr;
};

// A value-dependent look of one number or date editor (owned by it): the
// emphasis colour and bold after each change of value that the rule
// emphasises, the normal colour and the editor's first font style
// otherwise or when the text does not convert.
class TkvcxConditionalFormat : public TComponent {
  ZQB_CLASS(TkvcxConditionalFormat, TComponent)
 public:
  TkvcxConditionalFormat(TControl* aControl, TColor aEmphasisColor, TColor aNormalColor, double aHighValue,
                         double aLowValue, TConditionalFormatType aConditionalFormatType);
  // Red below zero.
  explicit TkvcxConditionalFormat(TControl* aControl);
  ~TkvcxConditionalFormat() override;
  void ExecuteFloat(TObject* Sender);
  void ExecuteDate(TObject* Sender);

  uint32_t PreviousFontStyle = 0;
  TConditionalFormatType ConditionalFormatType = cftBelow;
  double HighValue = 0;
  double LowValue = 0;
  TControl* Control = nullptr;
  TColor EmphasisColor = 0;
  TColor NormalColor = 0;

 private:
  void Attach(bool aAsDate);
  void Evaluate(bool aAsDate);
  std::u16string ControlText() const;
  std::vector<QMetaObject::Connection> FConnections;
  TDateEdit* FDate = nullptr;
};
