// The client-dataset grid and the grid windows.
//
// TkvCDSGrid is the data grid over an in-memory client dataset (CDS, a
// TMemDataSet) that a provider ("GridDatasetProvider") fills from the
// grid's own query: rows are edited and inserted in memory, each keeps its
// update state, and every change can be cancelled. Its SQL text runs at
// once, or, while it holds " %" or " [", only once a parameter ID is set
// (SimpleOpen runs it at once all the same; uGridFormsLogic.h). Its columns
// are built once, at the first open of the client dataset.
//
// TkvGridForm is a framework window (TkvForm) holding one data grid;
// TkvListGridForm the same window driven by an SQL text. TkvCDSGridForm is
// a framework window holding one client-dataset grid with "&Post" (enabled
// by an edit, disabled at show, after a refresh and after posting) and the
// close check of unposted rows; TkvRapidEntryGridForm is that window over
// a stored resource: "Fetch" runs its SQL text, "&Post" runs its script on
// the script engine over the grid's rows, and a "Show <table> record"
// button opens the current row's record.
//
// The stored resources, the reports list and the script engine are reached
// through the hooks below (each replaceable; without a script engine
// "&Post" of a rapid-entry window raises and nothing is posted, without a
// reports list AddReport raises for every ID). InstallGridWindows puts the
// grid windows behind the data layer's grid-window service.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uForms.h"
#include "framework/layouts/uGridFormsLogic.h"
#include "framework/layouts/uGrids.h"

class TDataProvider;
class TMemDataSet;
class TToolButton;

// ---- Hooks -------------------------------------------------------------------------------------------

// One stored resource as the grid windows read it (ID -1: none).
struct TkvGridResource {
  int32_t ID = -1;
  std::u16string ResName;
  std::u16string SQLStr;
  std::u16string ObjectProperties;  // a rapid-entry resource's "Post" script
  std::u16string TargetTable;
  int32_t ImageIndex = kRapidEntryResourceImage;
  bool Populated = false;
};
using TkvGridResourceLookup = std::function<TkvGridResource(int32_t aID)>;
// Without a lookup set, the Resources row of that ID is read (Name,
// SQLStr, ObjectProperties and TargetTable, each when the table has it).
// Once the business objects have made the resources query, its cache
// serves the grid windows (each resource read once); Install sets the cache
// as the lookup outright. The cache's resource of an ID the user may not
// run is not Populated.
void SetGridResourceLookup(TkvGridResourceLookup Lookup);
void InstallResourceCacheLookup();
TkvGridResource CachedGridResource(int32_t aID);
TkvGridResource GridResourceByID(int32_t aID);
TkvGridResource GridResourceByName(const std::u16string& aResName);

// The reports list of AddReport.
class TkvGridReports {
 public:
  virtual ~TkvGridReports();
  virtual bool IsReportPresent(int32_t aID) = 0;
  virtual std::u16string ReportName(int32_t aID) = 0;
  // Runs the report over aData; aVariableID is the current row's ID (-1:
  // the data has no "ID" field).
  virtual void Execute(int32_t aID, TDataSet* aData, int32_t aVariableID) = 0;
  // As Execute, the report's LinkTable set to aLinkTable when it is not
  // empty (a grid's report item).
  virtual void ExecuteForTable(int32_t aID, TDataSet* aData, const std::u16string& /*aLinkTable*/,
                               int32_t aVariableID) {
    Execute(aID, aData, aVariableID);
  }
};
void SetGridReports(TkvGridReports* Reports);
TkvGridReports* GridReports();

// The script engine of the rapid-entry windows.
class TkvGridScripts {
 public:
  virtual ~TkvGridScripts();
  // Runs aScript with aData as its dataset "Q"; raises the script's error.
  virtual void RunScript(const std::u16string& aScript, TDataSet* aData) = 0;
  // The script editor on the resource's script, modally, with aData as
  // "Q"; True with the edited script in aScript when saved.
  virtual bool EditScript(int32_t aResourceID, std::u16string& aScript, TDataSet* aData) = 0;
};
void SetGridScripts(TkvGridScripts* Scripts);

// ---- The client-dataset grid -------------------------------------------------------------------------

class TkvCDSGrid : public TkvDataGrid {
  ZQB_CLASS(TkvCDSGrid, TkvDataGrid)
 public:
  explicit TkvCDSGrid(TComponent* aOwner);
  ~TkvCDSGrid() override;

  void SetSQLStr(const std::u16string& Value) override;
  int32_t ParamID() const { return FParamID; }
  // Exception when there is no SQL text; the text runs formatted with it.
  void SetParamID(int32_t Value);
  const std::u16string& ResourceName() const { return FResourceName; }
  // The SQL text becomes that resource's.
  void SetResourceName(const std::u16string& Value);
  void RefreshData();
  // Asks first when any row carries an unposted change (Yes cancels them
  // all and runs again); without changes runs again at once.
  void RefreshClick(TObject* Sender) override;
  virtual void CDSAfterOpen(TDataSet* DataSet);

  TMemDataSet* CDS = nullptr;
  TDataProvider* DSP = nullptr;
  bool SimpleOpen = false;

 private:
  // The query runs Text (formatted with ID when aWithID) and the client
  // dataset takes its rows.
  void Load(const std::u16string& aText, bool aWithID);
  int32_t FParamID = 0;
  std::u16string FResourceName;
};

// ---- The grid windows ----------------------------------------------------------------------------------

class TkvGridForm : public TkvForm {
  ZQB_CLASS(TkvGridForm, TkvForm)
 public:
  TkvGridForm(TComponent* AOwner, const std::u16string& aInputString);
  // Exception for an ID the reports list lacks; a report of no name adds
  // nothing; else an item in the toolbar's print-reports menu.
  void AddReport(int32_t aID);
  TkvDataGrid* Grid = nullptr;

  // The grid settings of the grid windows.
  static void SetUpGrid(TkvDataGrid* aGrid);
};

class TkvListGridForm : public TkvGridForm {
  ZQB_CLASS(TkvListGridForm, TkvGridForm)
 public:
  TkvListGridForm(TComponent* AOwner, const std::u16string& aInputString);
  const std::u16string& SQLStr() const { return FSQLStr; }
  // The columns are built again (and the saved view applied) on the next
  // open; with RefreshOnOpen the grid is emptied first.
  void SetSQLStr(const std::u16string& Value);
  bool RefreshOnOpen = false;

 private:
  std::u16string FSQLStr;
};

class TkvCDSGridForm : public TkvForm {
  ZQB_CLASS(TkvCDSGridForm, TkvForm)
 public:
  TkvCDSGridForm(TComponent* AOwner, const std::u16string& aInputString, const std::u16string& aCaption);
  void AddReport(int32_t aID);
  virtual void CDSAfterEdit(TDataSet* DataSet);
  virtual void RefreshData(TObject* Sender);
  virtual void tbPostClick(TObject* Sender);
  // The close check: with "&Post" enabled and the rows open, asks first.
  void tbCloseClick(TObject* Sender) override;
  // Closing through the window frame asks as the Close button does.
  void DoCloseQuery(TObject* Sender, bool& CanClose) override;

  TkvCDSGrid* Grid = nullptr;
  TToolButton* tbPost = nullptr;

 protected:
  void DoShow() override;

 private:
  bool FCloseChecked = false;
};

class TkvRapidEntryGridForm : public TkvCDSGridForm {
  ZQB_CLASS(TkvRapidEntryGridForm, TkvCDSGridForm)
 public:
  TkvRapidEntryGridForm(TComponent* AOwner, int32_t aResourceID);
  int32_t ResourceID() const { return FResourceID; }
  // Fetches the rows; adds the show-record button when the rows have an
  // "ID" and a record table.
  void SetResourceID(int32_t Value);
  // The script runs over the rows, then "&Post" is disabled and the notice
  // shown; a script error ends the click with that error.
  void tbPostClick(TObject* Sender) override;
  // The resource's SQL text runs again.
  void FetchClick(TObject* Sender);
  void EditScriptClick(TObject* Sender);
  // Opens the current row's record in its table's business object.
  void ShowRecordClick(TObject* Sender);
  // LinkTable, else TableName, else the resource's target table.
  std::u16string RecordTable();
  const TkvGridResource& Resource() const { return FResource; }

  TToolButton* tbFetch = nullptr;
  TToolButton* tbEditScript = nullptr;
  TToolButton* tbShowRecord = nullptr;

 private:
  void CDSAfterScroll(TDataSet* DataSet);
  TkvGridResource FResource;
  int32_t FResourceID = -1;
};

// ---- The grid-window service ------------------------------------------------------------------------------

// The data layer's grid windows: one window per name, made at its first
// use and kept ("SyntaxRawDataGrid" a list-grid window two thirds of the
// screen both ways, any other a grid window half the screen wide and as
// high); each call shows Data under Caption with its columns built anew.
class TkvGridWindows : public TkvGridWindowService {
 public:
  ~TkvGridWindows() override;
  void ShowGridWindow(const std::u16string& Name, const std::u16string& Caption, TDataSet* Data,
                      std::function<void()> OnCloseQuery) override;
  // The window of that name (nullptr before its first use).
  TkvGridForm* Window(const std::u16string& Name) const;
  // Frees the windows.
  void Clear();

 private:
  struct TEntry {
    TkvGridForm* Form = nullptr;
    TDataSource* Source = nullptr;
    std::function<void()> OnCloseQuery;
  };
  std::map<std::u16string, TEntry> FWindows;
};
// The one service, installed (idempotent).
void InstallGridWindows();
TkvGridWindows* GridWindows();
