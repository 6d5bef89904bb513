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
// "%0:s", "%1:s". A text value that stands inside a quoted literal has its
// single quotes doubled; one that stands outside becomes a whole literal,
// so typed text never becomes SQL.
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
  // Runs the resource through the installed runner; False without one.
  bool Execute();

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

 private:
  int32_t FVariableID = -1;
};

// The record ID a resource's SQL needs for its target table: False when
// there are no business objects (the SQL then stays as it is).
using TkvResourceRecordPicker = std::function<bool(const std::u16string& aTableName, int32_t& aID)>;
void SetResourceRecordPicker(TkvResourceRecordPicker Picker);
// What runs a resource (its views); none installed: nothing runs.
using TkvResourceExecutor = std::function<void(TkvResource& aResource)>;
void SetResourceExecutor(TkvResourceExecutor Runner);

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
// percent sign) with Values: inside a single-quoted literal with each quote
// doubled, outside as a whole quoted literal. Any other specifier raises
// EConvertError.
std::u16string FormatSQLTextValues(const std::u16string& aSQL, const std::vector<std::u16string>& Values);
