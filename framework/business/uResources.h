// Stored resources and their cache. A resource is one Resources row: a
// named report, chart, grid, cube, data viewer, kanban board, work surface,
// file export or script that a user can run, with its SQL text, settings,
// kind (the Types name behind ComponentID) and place (the Types name behind
// LocationID). The resources query (TkvResourcesQ, one per program, made on
// first use after log-on) holds the rows the user may see; ResByID keeps one
// TkvResource per asked ID (the query owns them, the cache list only points
// at them). The menus turn resources into actions (uBusinessActions.h).
//
// SQLStrWithIDOrDates prepares a resource's SQL text: the record ID for
// "%d"/"%0:d", the "[BO <table>]" macro, and typed text values for "%s",
// "%0:s", "%1:s". A text value that stands inside a quoted literal (read
// as the engine reads the text) has its single quotes doubled; one that
// stands outside becomes a whole literal, so typed text never becomes SQL
// (FormatSQLTextValues).
//
// Execute runs a resource by its kind (its views through TkvResourceViews,
// which the GUI layers install; files through the save-file question).
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/data/uDB.h"
#include "platform/core/zqbclasses.h"

enum TkvActionType : uint8_t {
  atNone, atAction, atSearch, atChildGrid, atNewChild, atNew, atLinkTableGrid, atNewLinkTableItem, atLink,
  atDashboard, atReport, atWorkSurface
};
enum TkvActionTarget : uint8_t {
  atUnknown, atProgramResource, atEntity, atRecord, atScheduler, atSystem, atTreeview
};

// The image index of a component kind ("Grid" 31 ... any other 135).
int32_t ResourceKindImageIndex(const std::u16string& aComponent);
// The action type the menus give a component kind.
TkvActionType ResourceKindActionType(const std::u16string& aComponent);
// The action target of a location name (any other or none: atUnknown).
TkvActionTarget ResourceLocationTarget(const std::u16string& aLocation);

class TkvResourceViews;

class TkvResource : public TComponent {
  ZQB_CLASS(TkvResource, TComponent)
 public:
  explicit TkvResource(TComponent* AOwner);

  void Clear();
  int32_t VariableID() const { return FVariableID; }
  void SetVariableID(int32_t Value);
  // "%s %s (%s/%s) \"%s\"": location, kind, link table, target table, name.
  std::u16string Details() const;
  int32_t ImageIndex() const { return ResourceKindImageIndex(Component); }
  std::u16string SQLStrWithIDOrDates();
  // The statement that re-creates the row, ending "!" and CR.
  std::u16string ReverseEngineerSQL() const;
  // Stored and written to the row (nothing with ID below 0).
  void UpdateObjectProperties(const std::u16string& Value);
  void UpdateSQLStr(const std::u16string& Value);
  // Runs the resource: the EditHistory row (Resources, "<kind> <name>", -1,
  // ID), the hint line, then by kind its view (docked into aParent, or a
  // window of its own without one), a file, or a message; answers the view
  // shown (nullptr when the kind opens none). The views are the installed
  // TkvResourceViews'.
  TObject* Execute(TObject* aParent = nullptr);
  // The kinds that open a file: the name asked for, the file written; False
  // when none was written. A name that ends with the extension (in any
  // case) is written as the save dialog gave it; to one that does not the
  // extension is added, and when a file of that name exists the user is
  // asked "\"<name>\" already exists. Do you want to replace it?" (No
  // cancels).
  bool SavePDF();
  bool SaveExcel();
  bool SaveCSV();
  // A script resource over the dataset of its target table's object, only
  // for users at the resource's level.
  void ExecuteScriptAction();

  TkvActionTarget ActionTarget = atUnknown;
  int32_t ID = -1;
  std::u16string ResName;
  std::u16string LinkTable;
  std::u16string TargetTable;
  int32_t AuthorID = 0;
  std::u16string Component;
  int32_t SecurityLevel = 0;
  std::u16string Description;
  bool Populated = false;
  int32_t ComponentID = -1;
  std::u16string Location;
  std::u16string MaxDate;
  std::u16string MinDate;
  std::u16string ObjectProperties;
  std::u16string SQLStr;
  // The views of the runs, made by the first run of their kind, kept and
  // reused (the resource owns them).
  TObject* GridForm = nullptr;
  TObject* RapidEntryGridForm = nullptr;
  TObject* DataviewerForm = nullptr;
  TObject* Dataviewer = nullptr;
  // Set by the views with the work surface: selects a record on it.
  std::function<void(int32_t aID)> SelectWorkSurfaceRecord;

 private:
  // The report's file of the kind (its failure text when none).
  bool SaveReportFile(const std::u16string& aDefaultExt, const std::u16string& aFilter, const std::u16string& aExt,
                      bool aExcel);
  int32_t FVariableID = -1;
};

// What shows a resource's views over its prepared SQL text: the layers above
// install it. Each Show... makes its view on the resource's first run of the
// kind (into the resource's view field) and reuses it later; aParent
// (nullptr: a window of its own, captioned "%d, %s", two thirds of the
// screen) is where it docks. The kinds whose views this program does not
// have yet (charts, cubes, kanban boards, reports, work surfaces, scripts)
// say so by default.
class TkvResourceViews {
 public:
  virtual ~TkvResourceViews();
  virtual TObject* ShowGrid(TkvResource& aRes, const std::u16string& aSQL, TObject* aParent);
  virtual TObject* ShowRapidEntryGrid(TkvResource& aRes, TObject* aParent);
  virtual TObject* ShowDataviewer(TkvResource& aRes, const std::u16string& aSQL, TObject* aParent);
  virtual TObject* ShowCube(TkvResource& aRes, const std::u16string& aSQL, TObject* aParent);
  virtual TObject* ShowChart(TkvResource& aRes, const std::u16string& aSQL, TObject* aParent);
  virtual TObject* ShowKanbanBoard(TkvResource& aRes, TObject* aParent);
  virtual TObject* ShowWorkSurface(TkvResource& aRes, bool aCalendar, TObject* aParent);
  // The report previewed over aSQL.
  virtual void ShowReport(TkvResource& aRes, const std::u16string& aSQL);
  // The report written to aFileName; the file name, or the failure text.
  virtual std::u16string ReportToFile(TkvResource& aRes, const std::u16string& aFileName, bool aExcel);
  // The script of ObjectProperties run with the dataset of aTargetTable.
  virtual void RunScript(TkvResource& aRes, const std::u16string& aTargetTable);
  // The stored report aReportName previewed for record aVariableID of
  // aLinkTable (the business objects' print of a record).
  virtual void PreviewReport(const std::u16string& aReportName, const std::u16string& aLinkTable,
                             int32_t aVariableID);

 protected:
  // "Sorry, "<kind>" resources cannot be shown in this program yet".
  static void NotAvailable(const TkvResource& aRes);
};
// The installed views (nullptr: none, every view kind says it is not
// available).
void SetResourceViews(TkvResourceViews* Views);
TkvResourceViews* ResourceViews();

// The record ID a resource's SQL needs for its target table: False when
// there are no business objects (the SQL then stays as it is).
using TkvResourceRecordPicker = std::function<bool(const std::u16string& aTableName, int32_t& aID)>;
void SetResourceRecordPicker(TkvResourceRecordPicker Picker);

class TkvResourcesQ : public TkvQuery {
  ZQB_CLASS(TkvResourcesQ, TkvQuery)
 public:
  // Raises "Attempt to access ResourcesQ prior to database connection"
  // when not connected; empty and closed while the application exits.
  explicit TkvResourcesQ(TComponent* AOwner);
  ~TkvResourcesQ() override;

  // Never nullptr: an ID not held gives a fresh cleared object.
  TkvResource* ResByID(int32_t aID);
  TkvResource* ResByName(const std::u16string& aResName);
  bool ResExists(const std::u16string& Value);
  void ClearList();
  // Reads the rows again (the cached objects stay).
  void RefreshRows();
  int32_t CachedCount() const { return int32_t(FResourceList.size()); }
  // The object of the current row.
  TkvResource* Resource() const { return FResource; }
  // The cached object of the current row (made and cached when not yet).
  TkvResource* ResAtCurrentRow();

 private:
  void LoadResource(TkvResource* aResource);
  void AttachHook();
  void DetachHook();
  // The rows' IDs and names by row number, read once per opening.
  void IndexRows();
  TkvResource* NewResource();
  std::vector<std::pair<std::u16string, TkvResource*>> FResourceList;
  std::vector<std::unique_ptr<TkvResource>> FOwned;
  std::vector<std::pair<int32_t, std::u16string>> FRows;
  bool FRowsIndexed = false;
  TkvResource* FResource = nullptr;
};

// The program's resources query (made on the first call).
TkvResourcesQ* ResourcesQuery();
TkvResource* ResourceByID(int32_t aID);
TkvResource* ResourceByName(const std::u16string& aResName);
// Frees the query and its resources (the end of the program, a log-off,
// tests between cases); traces "uResources Finalization".
void ReleaseResourcesQuery();
bool ResourcesQueryExists();

// Fills a resource's text placeholders ("%s", "%0:s", "%1:s"; "%%" is a
// percent sign) with Values. Where a placeholder stands is read as the
// engine reads the text (comments, quoted identifiers, doubled quotes:
// kvtext::SQLTextPlaces): inside a literal a value has its quotes doubled,
// outside one it becomes one whole quoted literal, in an identifier or a
// comment it cannot close it (kvtext::SQLValueAt); typed text never
// becomes SQL. Any other specifier raises EConvertError.
std::u16string FormatSQLTextValues(const std::u16string& aSQL, const std::vector<std::u16string>& Values);
