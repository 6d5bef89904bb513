// TkvDBTester: the framework's self-test runner. It runs the SQL the
// application database's own configuration holds (business-object scripts,
// saved searches, resource SQL, view definitions, the framework's internal
// statements), opens the framework's windows on the business objects,
// prepares every stored function and procedure and checks the links between
// the catalogue and the framework tables. Every finding is one paragraph of
// the message log, put first, with its class ("SectionStart", "SectionEnd",
// "Note", "Trying", "Error", "MajorError", "MajorSuccess", "Success" or the
// plain class); the log is the run's HTML test log.
//
// It keeps the registry of the framework's internal statements under fixed
// names (the texts the owning parts of the framework run for the same
// purposes, placeholders kept), in the order in which they were added;
// adding a name already present keeps the first text.
//
// What the tests reach of the business objects and the resources goes
// through TkvSelfTestServices (none installed: no business object, no
// resource); the selection window is a TkvFrameworkTestSelectionForm, which
// the installed services may make, by default through the maker the forms
// layer installs (a real window), else a headless one.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/zqbclasses.h"

class TStringList;
class TkvQuery;

// The test-selection window: the business objects to test (all checked
// when the list is written) and one switch per test. Its Execute button
// disables itself and fires OnExecute.
class TkvFrameworkTestSelectionForm : public TComponent {
  ZQB_CLASS(TkvFrameworkTestSelectionForm, TComponent)
 public:
  explicit TkvFrameworkTestSelectionForm(TComponent* AOwner);

  // Writing a comma list lists and checks every name; reading answers the
  // checked ones as a comma list.
  std::u16string BOList() const;
  void SetBOList(const std::u16string& Value);
  void SetChecked(const std::u16string& aName, bool aChecked);
  const std::vector<std::pair<std::u16string, bool>>& Listed() const { return FList; }

  bool ExecuteEnabled() const { return FExecuteEnabled; }
  virtual void SetExecuteEnabled(bool Value) { FExecuteEnabled = Value; }
  // Shown non-modally; brought to the front at the end of a run.
  virtual void Show() { ++ShowCount; }
  virtual void BringToFront() { ++BringToFrontCount; }
  // The Execute button.
  void Execute();
  std::function<void(TObject*)> OnExecute;
  int32_t ShowCount = 0;
  int32_t BringToFrontCount = 0;

  bool TestDisplayScripts = false, TestListScripts = false, TestViewScripts = false, TestSummaryScripts = false,
       TestDiaryScripts = false;
  bool TestEditFormsOpen = false, TestEditformsDashboards = false, TestEditformsReports = false,
       TestEditFormsEdit = false, TestEditFormsInsert = false, TestEditFormsActions = false;
  bool TestAppGrids = false, TestSearches = false, TestResources = false, ShowResources = false,
       TestDatabaseViews = false, TestDatabaseFunctions = false, TestDatabaseProcedures = false,
       TestInternalSQL = false, TestRelationships = false;
  bool TestImagesGrid = false, TestUIDDashboard = false, TestCSVImportUtil = false, TestDBMgtUtil = false,
       TestDBModeller = false, TestResourcesTree = false, TestDataUpdateForm = false;

 private:
  std::vector<std::pair<std::u16string, bool>> FList;
  bool FExecuteEnabled = true;
};

// A business object as the self tests use it.
class TkvTestedBusinessObject {
 public:
  enum TActionType { atDashboard, atReport };
  virtual ~TkvTestedBusinessObject();
  virtual int32_t BOID() = 0;
  virtual std::u16string DisplayScript() = 0;
  virtual std::u16string ListScript() = 0;
  virtual std::u16string ViewScript() = 0;
  virtual std::u16string SummaryScript() = 0;
  virtual std::u16string DiaryScript() = 0;
  // Open the edit window on the highest ID; edit and post; insert and post
  // a record of test data: True when it worked.
  virtual bool TestOpen() = 0;
  virtual bool TestEdit() = 0;
  virtual bool TestInsert() = 0;
  // Runs the object's actions of that kind; the number that failed.
  virtual int32_t TestActions(TActionType aActionType) = 0;
  // The object's search grid for a view with an extra WHERE text.
  virtual void ShowGrid(const std::u16string& aViewName, const std::u16string& aWhereSQLStr,
                        const std::u16string& aSettingsString, int32_t aSaveID) = 0;
};

// A stored resource as the self tests use it.
struct TkvTestedResource {
  enum TActionTarget { atOther, atEntity, atRecord };
  int32_t ID = 0;
  std::u16string ResName, Component, TargetTable, SQLStr;
  TActionTarget ActionTarget = atOther;
  std::u16string MinDate, MaxDate;  // SQL date literals for "%0:s", "%1:s", "%s"
  int32_t VariableID = 0;
};

class TkvSelfTestServices {
 public:
  virtual ~TkvSelfTestServices();
  // The business object of that table the person may see; nullptr: none.
  virtual TkvTestedBusinessObject* BusinessObjectByName(const std::u16string& aTableName) = 0;
  // The resources query: Refresh reloads its rows.
  virtual void RefreshResources() = 0;
  virtual int32_t ResourceCount() = 0;
  virtual TkvTestedResource* Resource(int32_t Index) = 0;
  // Opens the resource by its component kind in its own window.
  virtual void ExecuteResource(TkvTestedResource& aResource) = 0;
  // The selection window (the default: a headless one).
  virtual TkvFrameworkTestSelectionForm* CreateSelectionForm(TComponent* AOwner);
};
void SetSelfTestServices(TkvSelfTestServices* Services);
TkvSelfTestServices* SelfTestServices();
// What the default CreateSelectionForm makes, also for a tester without
// services (the forms layer installs its window; none: a headless one).
using TkvTestSelectionFormMaker = std::function<TkvFrameworkTestSelectionForm*(TComponent* AOwner)>;
void SetTestSelectionFormMaker(TkvTestSelectionFormMaker Maker);

class TkvDBTester : public TComponent {
  ZQB_CLASS(TkvDBTester, TComponent)
 public:
  // Creates the tester's query and the registry with the framework's 32
  // statements.
  explicit TkvDBTester(TComponent* AOwner);
  ~TkvDBTester() override;

  void AddInternalSQLForTesting(const std::u16string& aName, const std::u16string& aSQLStr);
  int32_t InternalSQLCount() const { return int32_t(FInternalSQL.size()); }
  const std::u16string& InternalSQLName(int32_t Index) const { return FInternalSQL.at(size_t(Index)).first; }
  const std::u16string& InternalSQLText(int32_t Index) const { return FInternalSQL.at(size_t(Index)).second; }
  // The text registered under aName ("" when none).
  std::u16string InternalSQL(const std::u16string& aName) const;

  // Made on first use (its Execute runs RunSelectedTests), listing and
  // checking the business objects of the database.
  TkvFrameworkTestSelectionForm* TestingSelectionForm();
  void SetTestingSelectionForm(TkvFrameworkTestSelectionForm* Value) { FTestingSelectionForm = Value; }

  // The run of the tests checked in the selection window.
  void RunSelectedTests(TObject* Sender);
  void TestAllViews(bool aAskFirst);
  void TestAllResources(bool aAskFirst);
  void ShowAllResources(bool aAskFirst);
  void TestAllInternalSQL(bool aAskFirst);
  // The searches of the run's business objects, or of all outside a run.
  void TestSearches(bool aAskFirst);
  // The searches of one business object against a given view script.
  void TestSearches(const std::u16string& aTableName, const std::u16string& aViewScript);
  void TestDataLinkages();
  // The structural faults of one display script (0 to 3).
  int32_t TestDisplayScript(const std::u16string& aSQLStr);

  TkvQuery* LocalQ() const { return FLocalQ; }
  // The names of the current run (nullptr outside a run).
  TStringList* BOsToTest() const { return slBOsToTest.get(); }

 private:
  void CreateInternalSQLStore();
  void RunTestsOfWindow(TkvFrameworkTestSelectionForm* Form);
  void TestStoredRoutines(bool aFunctions);
  void RunSearchRows(TkvQuery* Q, const std::u16string& aOnlyTable, const std::u16string& aViewScript,
                     int32_t& Errors);

  std::vector<std::pair<std::u16string, std::u16string>> FInternalSQL;
  std::unique_ptr<TStringList> slBOsToTest;
  TkvQuery* FLocalQ = nullptr;
  TkvFrameworkTestSelectionForm* FTestingSelectionForm = nullptr;
};

// The self-test runner, made on first use with the application object as
// owner; the database object releases it when it disconnects.
TkvDBTester* DBTester();
void ReleaseDBTester();
