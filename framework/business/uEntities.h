// Business objects: one object per application table that the framework
// handles, made from the table's BusinessObjects row and kept in the one
// program-wide list (BusinessObjects(), keyed by the table name as the row
// spells it, in the order made). An object owns the table's live query (its
// Dataset), its record window (HolderForm), its actions, its recent list
// and its child objects; the kinds of the BusObjType letter are masters
// (M: records extended one to one by extension tables that share the ID),
// extensions (E), normal objects (N), children (C: records under a parent
// through a constraint described 'Parent') and hidden framework tables (H,
// and Status, Types, Searches, Resources, Comments, FileNotes, EditHistory,
// Links).
//
// Datasets and windows come from the class registry: "T<table>Q" (a live
// query taking the table name) and "T<table>FF" (a record window); without
// them a table with LinkTable and LinkID columns gets a TkvLinkTableQ and
// the window registered as "TkvLinkTableForm", any other a TkvLiveQuery and
// "TkvFrameworkForm". The record windows are the forms layer's; until it
// registers them a business object has no window (HolderForm nullptr).
//
// Names that reach SQL literals are quoted (single quotes doubled).
//
// Threading: main thread only; every SQL step runs on the database object's
// shared query and closes it before the next.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/business/uBusinessActions.h"
#include "framework/business/uRecentLists.h"
#include "framework/data/uDBTester.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uLiveQuery.h"

enum TBusinessObjectType { botMaster, botNormal, botExtension, botChild, botHidden };

class TkvBusinessObject;
class TkvMasterBO;

// A business object's record window as the business layer drives it. The
// forms layer derives its windows from it and registers them by name.
class TkvHolderWindow : public TComponent, public TkvDataButtonsForm {
  ZQB_CLASS(TkvHolderWindow, TComponent)
 public:
  explicit TkvHolderWindow(TComponent* AOwner) : TComponent(AOwner) {}
  TkvBusinessObject* BusinessObject = nullptr;
  std::u16string Caption;
  bool LUsLoaded = false;
  bool ShowShortcutLinksBar = false;
  bool DataButtonsEnabled = false;
  virtual void Show() { FVisible = true; }
  virtual bool Visible() const { return FVisible; }
  virtual void SetVisible(bool Value) { FVisible = Value; }
  virtual bool CanFocus() const { return FVisible; }
  virtual void Close() { FVisible = false; }
  virtual void LoadItems() {}
  // Docks into Parent (nullptr: a window of its own).
  virtual void SetParentControl(TObject* Parent) { FParent = Parent; }
  virtual TObject* ParentControl() const { return FParent; }
  // The business-object window's detail views: False when this window has
  // none (the caller then says so).
  virtual bool ShowLinkTableChildRecordsDetails(const std::u16string& /*aLinkTable*/, const std::u16string& /*aTitle*/,
                                                const std::u16string& /*aSQL*/) {
    return false;
  }
  virtual bool ShowChildGrid(const std::u16string& /*aTable*/, const std::u16string& /*aLinkTable*/,
                             const std::u16string& /*aSQL*/) {
    return false;
  }
  virtual bool ShowCommentsFileNotes(const std::u16string& /*aTitle*/) { return false; }
  // The window's shortcut links bar (a window without one ignores them).
  virtual void ClearShortcutLinks() {}
  virtual void SetShortcutLinksVisible(bool /*aVisible*/) {}
  virtual void AddShortcutLink(int32_t /*aID*/, int32_t /*aImageIndex*/, const std::u16string& /*aTableName*/) {}
  void SetDataButtons(bool aEnabled) override { DataButtonsEnabled = aEnabled; }

 protected:
  bool FVisible = false;
  TObject* FParent = nullptr;
};

// Child or extension objects by table name, in the order added (not owned).
class TkvChildExtensionBOList {
 public:
  void AddBO(TkvBusinessObject* aBO);
  int32_t Count() const { return int32_t(FItems.size()); }
  TkvBusinessObject* Objects(int32_t Index) const { return FItems.at(size_t(Index)).second; }
  const std::u16string& Names(int32_t Index) const { return FItems.at(size_t(Index)).first; }

 private:
  std::vector<std::pair<std::u16string, TkvBusinessObject*>> FItems;
};

// A business object's search form: the forms layer's list window, made by
// the installed maker on first use (none installed: the searches that need
// it tell the user there is none).
class TkvBOSearchForm {
 public:
  virtual ~TkvBOSearchForm();
  virtual void SetCaption(const std::u16string& aCaption) = 0;
  // Lists the rows of a list script (ID, then the text shown).
  virtual void SetSQLStr(const std::u16string& aSQL) = 0;
  // Lists these rows (ID, text) instead.
  virtual void SetRows(const std::vector<std::pair<int32_t, std::u16string>>& aRows) = 0;
  // Filters the lines shown by a text.
  virtual void SetSearchText(const std::u16string& aText) = 0;
  virtual int32_t Count() = 0;
  // The ID of the first line shown (-1: none).
  virtual int32_t FirstID() = 0;
  virtual void Show() = 0;
  virtual void Close() = 0;
  // Shown modally without opening records: the chosen ID, or -1.
  virtual int32_t PickModal() = 0;
};
using TkvBOSearchFormMaker = std::function<std::unique_ptr<TkvBOSearchForm>(TkvBusinessObject* aBO)>;
void SetSearchFormMaker(TkvBOSearchFormMaker Maker);

// The search grid of the business objects (the main window's page of a
// table). None installed: a saved search shows its rows in the data
// layer's grid window.
class TkvBOSearchGrid {
 public:
  virtual ~TkvBOSearchGrid();
  // Loads a saved search into the object's grid and focuses it; False when
  // its query did not open.
  virtual bool LoadGrid(TkvBusinessObject* aBO, const std::u16string& aCaption, const std::u16string& aSQLStr,
                        const std::u16string& aSettings, int32_t aSaveID) = 0;
  // Whether the main window shows the object's grid page.
  virtual bool GridVisible(TkvBusinessObject* aBO) = 0;
};
void SetSearchGrid(TkvBOSearchGrid* Grid);

class TkvBusinessObject : public TComponent {
  ZQB_CLASS(TkvBusinessObject, TComponent)
 public:
  // aDefinitionQuery stands on the object's BusinessObjects row (nullptr:
  // the row is read by name). Registers the object in the list.
  TkvBusinessObject(const std::u16string& aTableName, TDataSet* aDefinitionQuery);
  ~TkvBusinessObject() override;

  void LoadPropertiesFromDataset(TDataSet* aQ);
  virtual void LoadSettings() {}
  virtual void SaveSettings();

  // ---- Dataset and record
  TkvLiveQuery* Dataset();
  TkvLiveQuery* ExistingDataset() const { return FDataset; }
  void SetDataset(TkvLiveQuery* Value);
  virtual int32_t GetID();
  virtual void SetID(int32_t Value);
  void Execute(int32_t aID) { SetID(aID); }
  int32_t ID() { return GetID(); }
  int32_t Status();
  virtual void SetStatus(int32_t Value);
  virtual void SetParams(TParams* aParams);
  virtual TField* FieldByName(const std::u16string& aName);
  virtual TField* FindField(const std::u16string& aName);
  bool Active();
  bool DataPresent();
  virtual void Refresh();
  virtual void StartEditing();
  void StopEditing();
  TDataSetState State();
  bool DataSetupComplete() const { return FDataSetupComplete; }
  virtual void SetDataSetupComplete(bool Value) { FDataSetupComplete = Value; }

  // ---- Window
  // Made on first use through the class registry (nullptr: none registered).
  TkvHolderWindow* HolderForm();
  TkvHolderWindow* ExistingHolderForm() const { return FHolderForm; }
  virtual void SetHolderForm(TkvHolderWindow* Value);
  void Show();
  TObject* Parent();
  void SetParent(TObject* Value);
  bool Visible();

  // ---- Display and scripts
  std::u16string FullName();
  std::u16string FullNameFromID(int32_t aID);
  std::u16string ViewScript();
  std::u16string DisplayScript();
  std::u16string ListScript();
  std::u16string DiaryScript();
  const std::u16string& SummaryScript() const { return FSummaryScript; }
  const std::u16string& Settings() const { return FSettings; }
  void SetViewScript(const std::u16string& V) { FViewScript = V; }
  void SetDisplayScript(const std::u16string& V) { FDisplayScript = V; }
  void SetListScript(const std::u16string& V) { FListScript = V; }
  // "Name", "FullName" or "Title" by the list script's ORDER BY; raises
  // when it has none of them.
  std::u16string ListScriptNameField();
  std::u16string CreateScript();
  virtual std::u16string GetTableNamesSQLStr();
  void SetTableNamesSQLStr(const std::u16string& Value) { FTableNamesSQLStr = Value; }
  virtual std::u16string TableNamesCommaString();
  virtual std::u16string ListContents();
  std::u16string TableFieldsDescription();
  int32_t TableRecordCount();
  bool RecordExists(int32_t aID);
  bool RecordExists(const std::u16string& aTableName);
  std::u16string FieldsList();
  TkvBusinessObject* GetChildBO(int32_t Index) const { return ChildBOList.Objects(Index); }

  // ---- Actions
  TkvAction* AddAction(const std::u16string& aCaption, TNotifyEvent aOnClick, TkvActionType aType,
                       TkvActionTarget aTarget, int32_t aSecurityLevel, int32_t aImageIndex);
  void AddNewItemAction(const std::u16string& aTableName, int32_t aImageIndex, bool aIsLinkTable,
                        TNotifyEvent aOnClick);
  void AddLinkTableDetailsAction(const std::u16string& aTableName, int32_t aImageIndex, const std::u16string& aSQLStr);
  void AddChildGridItem(const std::u16string& aTableName, const std::u16string& aWhereField);
  void AddChildBO(TkvBusinessObject* aBO);
  void AddDuplicateRecordAction();
  void AddExportDataAction();
  void AddForecasts();
  void AddReport(const std::u16string& aReportName, TNotifyEvent aPrintReportEvent, bool aRecordReport);
  void AddRecentList(const std::u16string& aIniStr);
  // After the user's yes: a Resources row holding an outline of a data
  // viewer's SQL for this table, then opened in the "Resources" object.
  void AddSystemDataViewer();
  virtual int32_t ActionsCount(TkvActionTarget aTarget, TkvActionType aType);
  virtual bool ActionsPresent(TkvActionTarget aTarget, TkvActionType aType);
  virtual int32_t ActionsCountAll();
  bool EntityReportsDashboardsPresent();
  // The heading of a menu section ("" when the pair has none).
  virtual std::u16string DisabledMenuItemCaption(TkvActionType aType, TkvActionTarget aTarget);
  void RunActionByName(const std::u16string& aCaption);

  // ---- Handlers
  virtual void ExecuteNewItem(TObject* Sender);
  virtual void ExecuteNewLinkedItem(TObject* Sender);
  virtual void ExecuteLinkTableItem(TObject* Sender);
  virtual void ExecuteChildGrid(TObject* Sender);
  virtual void ExecuteCommentsFileNotes(TObject* Sender);
  virtual void ExecuteRecordDashboard(TObject* Sender);
  virtual void ExecuteRecordWorkSurface(TObject* Sender);
  virtual void ExecuteReport(TObject* Sender);
  virtual void ExecuteSearches(TObject* Sender);
  void ExecuteEntityDashboard(TObject* Sender);
  void ExecuteProcedure(TObject* Sender);
  void ExecuteExportData(TObject* Sender);
  void ExecuteNewForecastsForRecord(TObject* Sender);
  void ExecuteNewForecastsForTable(TObject* Sender);

  // ---- Record editing
  virtual void Insert();
  void InsertUnparent(TObject* Sender);
  void ExecuteInsert(TObject* /*Sender*/) { Insert(); }
  virtual void Post();
  virtual void Cancel();
  virtual void Close();
  virtual bool Delete();
  virtual void DuplicateRecord(TObject* Sender);
  void DuplicateChildRecords(const std::u16string& aTableName, int32_t aIDToUse, int32_t aNewID);

  // ---- Searches and links
  // The record of a typed number (FMID, then bar code) or text; the search
  // form for tables of at most 20,000 rows, else the text search.
  void ExecuteIntelligentSearch(const std::u16string& aSearchText);
  // The name column holding the text (bound, in capitals), asked for when
  // empty.
  void ExecuteTextSearch(const std::u16string& aSearchText);
  // The SELECT of the text search (its value the parameter :SearchText).
  std::u16string TextSearchSQL();
  void RecordSearch(TObject* /*Sender*/) { ExecuteIntelligentSearch(u""); }
  // The record the user picks in the search form (-1: none).
  int32_t PickID();
  // The search form (made on first use; nullptr: no maker installed).
  TkvBOSearchForm* SearchForm();
  // The object's search actions read again from Searches.
  void RefreshSearches();
  // Shows a saved search in the search grid (False: not shown).
  bool ShowGrid(const std::u16string& aViewName);
  bool ShowGrid(const std::u16string& aViewName, const std::u16string& aWhereSQLStr,
                const std::u16string& aSettingsString, int32_t aSaveID);
  // Whether the main window shows the object's search grid.
  bool GridVisible();
  // The linked records' SQL templates ("%0:d" the current ID), made once.
  const std::u16string& AllLinksSQL();
  const std::u16string& LinksListSQL();
  // The holder window's shortcut links from AllLinksSQL.
  void RefreshShortcutLinks();

  // ---- Database tools and self tests
  // The CREATE or ALTER TRIGGER "CascadeLinkTableDeletes" statement of the
  // table ("" when it owns no shared detail rows).
  std::u16string GenerateCascadeDeletesTrigger();
  bool TestOpen();
  bool TestEdit();
  bool TestInsert();
  // Runs every action of that type; the number of failures.
  int32_t TestActions(TkvActionType aActionType);

  // ---- Row fields
  std::u16string TableName;
  TkvActionList* ActionsList = nullptr;
  int32_t BOID = 0;
  TBusinessObjectType BusinessObjectType = botMaster;
  TkvChildExtensionBOList ChildBOList;
  uint32_t Color = 0;
  int32_t Left = 0;
  int32_t Top = 0;
  bool AcceptsLinks = false;
  bool CreatesLinks = false;
  bool LinkToComments = false;
  bool LinkToImages = false;
  bool LinkToPhones = false;
  bool LinkToAddresses = false;
  bool LinkToEmailAddresses = false;
  TkvRecentList* RecentList = nullptr;
  int32_t PriorID = 0;
  bool ShowShortcutLinksBar = true;
  int32_t ImageIndex = -1;
  int32_t SecurityLevel = 0;
  TkvMemIni* Ini() const { return FIni.get(); }
  // The pause before a duplicate opens (milliseconds).
  int32_t DuplicatePauseMs = 1000;

 protected:
  // Whether the user's level reaches this object's; else the message.
  bool LevelOK(const char16_t* aWhat);
  TkvAction* ActionOf(TObject* Sender);

 private:
  void MakeDataset();
  void MakeHolderForm();
  int32_t LinkColumnsCount();
  bool PostOnce();

  std::u16string FCreateScript;
  TkvLiveQuery* FDataset = nullptr;
  std::u16string FDiaryScript;
  std::u16string FDisplayScript;
  bool FDataSetupComplete = false;
  std::u16string FListScript;
  std::u16string FSummaryScript;
  std::u16string FViewScript;
  std::u16string FListScriptNameField;
  std::u16string FSettings;
  int32_t FTableRecordCount = 0;
  std::unique_ptr<TkvMemIni> FIni;
  TkvHolderWindow* FHolderForm = nullptr;
  std::u16string FTableNamesSQLStr;
  int32_t FLinkColumns = -1;
  std::unique_ptr<TkvBOSearchForm> FSearchForm;
  TkvQuery* FSearchQ = nullptr;
  std::u16string FAllLinksSQL;
  bool FAllLinksMade = false;
  std::u16string FLinksListSQL;
  bool FLinksListMade = false;
};

class TkvExtensionBO;

class TkvMasterBO : public TkvBusinessObject {
  ZQB_CLASS(TkvMasterBO, TkvBusinessObject)
 public:
  TkvMasterBO(const std::u16string& aTableName, TDataSet* aDefinitionQuery)
      : TkvBusinessObject(aTableName, aDefinitionQuery) {}

  void AddExtensionBO(TkvExtensionBO* aBO);
  TkvExtensionBO* GetExtensionBO(int32_t Index) const;
  int32_t ExtensionCount() const { return ExtensionBOList.Count(); }
  std::u16string TableNames();
  std::u16string GetTableNamesSQLStr() override;
  std::u16string TableNamesCommaString() override;
  std::u16string ListContents() override;
  TField* FieldByName(const std::u16string& aName) override;
  void SetID(int32_t Value) override;
  void SetHolderForm(TkvHolderWindow* Value) override;
  void SetDataSetupComplete(bool Value) override;
  void StartEditing() override;
  void Post() override;
  void Cancel() override;
  void Refresh() override;
  void Insert() override;
  bool Delete() override;
  void DuplicateRecord(TObject* Sender) override;
  bool InsertDetailRecord(int32_t aDetailPosition, int32_t aID);
  int32_t ActionsCount(TkvActionTarget aTarget, TkvActionType aType) override;
  int32_t ActionsCountAll() override;
  bool ActionsPresent(TkvActionTarget aTarget, TkvActionType aType) override;
  std::u16string DisabledMenuItemCaption(TkvActionType aType, TkvActionTarget aTarget) override;

  TkvChildExtensionBOList ExtensionBOList;

 private:
  std::u16string FTableNames;
};

class TkvExtensionBO : public TkvBusinessObject {
  ZQB_CLASS(TkvExtensionBO, TkvBusinessObject)
 public:
  TkvExtensionBO(const std::u16string& aTableName, TDataSet* aDefinitionQuery);
  const std::u16string& MasterTableName() const { return FMasterTableName; }
  void SetMasterTableName(const std::u16string& Value);
  void SetID(int32_t Value) override;
  std::u16string ListContents() override;
  std::u16string DisabledMenuItemCaption(TkvActionType aType, TkvActionTarget aTarget) override;

 private:
  std::u16string FMasterTableName;
};

class TkvChildBO : public TkvBusinessObject {
  ZQB_CLASS(TkvChildBO, TkvBusinessObject)
 public:
  TkvChildBO(const std::u16string& aTableName, TDataSet* aDefinitionQuery);
  const std::u16string& ParentTableName() const { return FParentTableName; }
  void SetParentTableName(const std::u16string& Value);
  std::u16string ListContents() override;
  std::u16string ConstraintFieldName;

 private:
  std::u16string FParentTableName;
};

class TkvHiddenBO : public TkvBusinessObject {
  ZQB_CLASS(TkvHiddenBO, TkvBusinessObject)
 public:
  TkvHiddenBO(const std::u16string& aTableName, TDataSet* aDefinitionQuery)
      : TkvBusinessObject(aTableName, aDefinitionQuery) {}
};

class TkvBusinessObjectList {
 public:
  TkvBusinessObjectList();
  ~TkvBusinessObjectList();

  // ---- The dictionary
  int32_t Count() const { return int32_t(FItems.size()); }
  TkvBusinessObject* Objects(int32_t Index) const { return FItems.at(size_t(Index)).second; }
  const std::u16string& Keys(int32_t Index) const { return FItems.at(size_t(Index)).first; }
  TkvBusinessObject* Find(const std::u16string& aTableName) const;
  // Adds or replaces (the objects' constructor calls it).
  void Register(TkvBusinessObject* aBO);
  void Unregister(TkvBusinessObject* aBO);

  void CreateBOsFromDB();
  void CreateNormalBO(const std::u16string& aName);
  void LoadSettings();
  void PopulateResources();
  void PopulateSearches();
  void PopulateChildGrids();
  void PopulateProcedureActions();
  void PopulateRecentLists();
  void PopulateTableProperties();
  void PopulateDisplayAndListScripts();
  void RefreshBOScripts();
  std::u16string DisplayScript(const std::u16string& aTableName);
  std::u16string ListScript(const std::u16string& aTableName);
  std::u16string BONameList();
  void AddToRecentList(int32_t aID, const std::u16string& aCaption, const std::u16string& aLinkTable,
                       int32_t aImageIndex);
  void RecentlyOpenedRecordClick(TObject* Sender);
  bool UserSecurityLevelOK(const std::u16string& aTableName);
  void CheckPostEverything();
  void CloseBusObjs();
  // Before a disconnect: every object on a record (ID above 1) closes; an
  // unposted change is asked about first (Yes posts it, No drops it), and
  // one that cannot be posted is shown and dropped.
  void CloseOpenRecords();
  void SaveSettings();
  void FreeBOs();
  int32_t MasterLargerBOCount();
  int32_t NormalSmallerBOCount();

  bool DashboardsLoaded = false;
  bool BOsAdded = false;
  TkvActionList* RecentlyOpenedRecordsList() const { return FRecent.get(); }
  std::vector<std::u16string> TableNamesList;  // sorted, each once

 private:
  void AddTableName(const std::u16string& aName);
  void CreateKind(const std::u16string& aSQL, const char16_t* aTrace, TBusinessObjectType aKind);
  std::vector<std::pair<std::u16string, TkvBusinessObject*>> FItems;
  std::map<std::u16string, TkvBusinessObject*> FIndex;
  std::u16string FBONameList;
  bool FBONameListKnown = false;
  std::vector<std::pair<std::u16string, std::u16string>> FDisplayScripts;
  std::vector<std::pair<std::u16string, std::u16string>> FListScripts;
  bool FScriptsMade = false;
  std::unique_ptr<TComponent> FRecentOwner;
  std::unique_ptr<TkvActionList> FRecent;
};

// The one list (made on the first call).
TkvBusinessObjectList* BusinessObjects();
// nullptr when missing, or the error "You have tried to access a Business
// Object called "%s", which is not defined." with aRaiseIfMissing.
// The forecast batch entry of a business object's forecast actions: for
// its table (aLinkID 0) or for its current record (the windows layer
// installs it; none: the actions do nothing).
using TkvForecastsOpener = std::function<void(TkvBusinessObject* aBO, int32_t aLinkID)>;
void SetForecastsOpener(TkvForecastsOpener aOpener);
TkvBusinessObject* BusinessObjectByName(const std::u16string& aTableName, bool aRaiseIfMissing);

// Whether the connected database holds the framework tables the business
// objects are made from (BusinessObjects, Resources and Searches with the
// columns their definition queries read).
bool BusinessObjectTablesPresent();

// Installs the business objects behind the data layer's hooks and the self
// tests' services (and the resources' record picker).
void InstallBusinessObjects();
// Frees every object and the list, the resources query, and uninstalls
// (the end of the program, a log-off, tests between cases).
void ReleaseBusinessObjects();

// What the business layer hands to the layers above: the data exporter
// window (none until the exporter is installed), the dashboards of a name
// (none until the dashboard list is installed).
void SetDataExportRunner(std::function<void(const std::u16string& aTableName)> Runner);
void SetDashboardRunner(
    std::function<void(const std::u16string& aName, const std::u16string& aLinkTable, int32_t aVariableID)> Runner);

// ---- The data exporter ----------------------------------------------------------------------
//
// TkvBusObjDataExporter holds the choice of columns of one business object
// and builds the SELECT of the data-export window: the object's own table
// at position 1 and, for a master, each extension in the master's order at
// positions 2, 3 ..., joined on the shared ID; each table under the alias
// of its first character and its position ("P1", "P2"):
//
//   "SELECT\r" + "  P1.Name,\r  P2.Nickname\r" + "\r" +
//   "FROM People P1\r  LEFT JOIN PeopleExtra P2 ON P1.ID = P2.ID\r" + "\r" + WHEREClause
//
// Names that are not plain (letters, digits, "_") go into the text in
// double quotes. WHEREClause is written by the window
// ("WHERE P1.ID IN (3, 7)"), empty for all records.

struct TBusObjField {
  std::u16string FieldName;
  bool Selected = false;
};

class TkvBusObjDataExporter : public TComponent {
  ZQB_CLASS(TkvBusObjDataExporter, TComponent)
 public:
  explicit TkvBusObjDataExporter(TComponent* aOwner) : TComponent(aOwner) {}

  TkvBusinessObject* BusinessObject() const { return FBusinessObject; }
  // Stores the object and lists its tables and fields anew (nothing else
  // happens for nullptr: the tables and the FROM part stay).
  void SetBusinessObject(TkvBusinessObject* Value);
  int32_t TableNameCount() const { return int32_t(TableNameList.size()); }
  const std::u16string& TableName(int32_t Index) const { return TableNameList.at(size_t(Index)).first; }
  // The fields of the table at Index (0-based), in column order.
  std::vector<TBusObjField>& GetFieldList(int32_t Index) { return TableNameList.at(size_t(Index)).second; }
  // The alias of the table at Position (1-based).
  std::u16string TableAlias(int32_t Position) const;
  // The fields named aFieldName (exactly) of the table named aTableName
  // (letter case ignored) take aSelected; nothing for an unknown table.
  void SelectField(const std::u16string& aTableName, const std::u16string& aFieldName, bool aSelected);
  std::u16string SQLStr() const;

  std::u16string FROMClause;
  std::vector<std::pair<std::u16string, std::vector<TBusObjField>>> TableNameList;
  std::u16string WHEREClause;

 private:
  void BuildTableLists();
  void AddTable(TkvBusinessObject* aBO);
  TkvBusinessObject* FBusinessObject = nullptr;
};
