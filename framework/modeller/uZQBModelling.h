// The database modeller: one application database drawn on the diagram
// control (platform/diagram) as a functions block and a procedures block,
// one class block per BusinessObjects row with that table's columns, SQL
// text blocks hanging collapsed off the blocks, and the constraint lines
// between table blocks. The modeller (TkvDBModeller, a framework window
// that the host shows as its "DB Modeller" page) keeps the script window
// at its left, where every script it writes collects and runs statement by
// statement; its menus change block types, parent and master links and
// colours, align the selection and draw constraints between blocks.
//
// Positions: table blocks under "SystemModeller", keys <name>"Top" and
// <name>"Left", shared integers; the functions and procedures blocks under
// "SystemModeller" + their class name, per-user floats. The rules without
// windows are in uZQBModellingLogic.h.
//
// InstallModeller registers the block kinds and makes TkvDBModeller the
// framework's modeller (NeighbourWindows().DBModeller).
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uEditControls.h"
#include "framework/controls/uGUISubClasses.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/forms/uForms.h"
#include "framework/forms/uFrameworkForms.h"
#include "framework/modeller/uZQBModellingLogic.h"
#include "platform/diagram/zqbdiagram.h"

class TkvDBModeller;
class TkvListGridForm;
class TkvTypesEditForm;
class TkvStatusEditForm;
class TCreateBusinessObjectForm;

// The base of the blocks that list rows: its own query, the "Save Changes"
// menu, the red shadow of unsaved changes and the two counters that spread
// line ends along its edges.
class TkvBaseDatabaseBlock : public TUMLClassBlock {
  ZQB_CLASS(TkvBaseDatabaseBlock, TUMLClassBlock)
 public:
  TkvBaseDatabaseBlock(TComponent* aOwner, const std::u16string& aDatabaseName);

  virtual void CreatePopupMenu();
  virtual void PopupMenuPopup(TObject* Sender);
  virtual void SaveChangesClick(TObject* Sender);
  virtual void AfterPost(const std::u16string& aFieldName, const std::u16string& aFieldContents);
  virtual void Load();
  virtual void Save();
  void Clear();
  void AddLinkedSQLToScript();

  // Each read advances the counter (kvmodel::NextLinkCounter).
  int32_t LinkStartPoint() { return kvmodel::NextLinkCounter(FLinkStartPoint); }
  int32_t LinkEndPoint() { return kvmodel::NextLinkCounter(FLinkEndPoint); }
  bool Modified() const { return FModified; }
  void SetModified(bool Value);
  // The title after a change of state: the class title here, a table's own title in a table block.
  virtual void ShowTitle() { RebuildTitle(); }
  // The modeller that owns the block (nullptr: none).
  TkvDBModeller* Modeller() const;

  // The block's query and its context menu, made on first use (a drawing of
  // hundreds of blocks opens without a query or a menu per block).
  TkvSensitiveQuery* Query();
  TkvPopupMenu* Menu();

  std::u16string FDatabaseBlockType;
  std::u16string FDatabaseName;
  TkvSensitiveQuery* LocalQ = nullptr;
  TkvPopupMenu* PopupMenu = nullptr;
  std::u16string SavingMessage;

 private:
  int32_t FLinkEndPoint = 0;
  int32_t FLinkStartPoint = 0;
  bool FModified = false;
};

// A text block in a fixed-width font showing SQL next to its block.
class TkvSQLCommentBlock : public TFlowCommentBlock {
  ZQB_CLASS(TkvSQLCommentBlock, TFlowCommentBlock)
 public:
  explicit TkvSQLCommentBlock(TComponent* aOwner);
  bool Modified() const { return FModified; }
  void SetModified(bool Value);
  TkvBaseDatabaseBlock* ParentBlock() const { return FParentBlock; }
  void SetParentBlock(TkvBaseDatabaseBlock* Value) { FParentBlock = Value; }
  // The point on the owning block where the tie line starts (-1: none).
  int32_t OriginLinkPoint() const { return FOriginLinkPoint; }
  void SetOriginLinkPoint(int32_t Value);
  std::u16string SQLStr() const { return Text(); }
  void SetSQLStr(const std::u16string& Value);
  TkvQuery* LocalQ();
  TkvSyntaxEdit* ScriptMemoEditor() const;
  void Save();
  void AppendSQLClick(TObject* Sender);
  void CloseClick(TObject* Sender);
  // The context menu, made on first use.
  TkvPopupMenu* Menu();

  bool ChangedInThisSession = false;
  std::u16string BlockName;
  TkvPopupMenu* PopupMenu = nullptr;

 private:
  bool FModified = false;
  int32_t FOriginLinkPoint = -1;
  TkvBaseDatabaseBlock* FParentBlock = nullptr;
  TkvQuery* FLocalQ = nullptr;
};

// The functions block and the procedures block: one row per routine, each
// with its definition in a collapsed text block.
class TkvRoutinesBlock : public TkvBaseDatabaseBlock {
  ZQB_CLASS(TkvRoutinesBlock, TkvBaseDatabaseBlock)
 public:
  TkvRoutinesBlock(TComponent* aOwner, const std::u16string& aDatabaseName, bool aFunctions);
  void Load() override;
  void Save() override;
  void InitLinkPositions(int32_t aCount);
  void AddRoutine(const std::u16string& aName, const std::u16string& aTypeText);
  void AddRoutineSQLBlock(const std::u16string& aName, const std::u16string& aSQL);
  // Each read gives the position and then adds LinkIncrement.
  double DefLinkPosition() {
    const double v = FDefLinkPosition;
    FDefLinkPosition += LinkIncrement;
    return v;
  }
  std::u16string SettingsSection() const { return u"SystemModeller" + ClassName(); }
  double LinkIncrement = 0;

 private:
  bool FFunctions;
  double FDefLinkPosition = 0;
};

class TkvFunctionsBlock : public TkvRoutinesBlock {
  ZQB_CLASS(TkvFunctionsBlock, TkvRoutinesBlock)
 public:
  TkvFunctionsBlock(TComponent* aOwner, const std::u16string& aDatabaseName)
      : TkvRoutinesBlock(aOwner, aDatabaseName, true) {}
  double FuncDefLinkPosition() { return DefLinkPosition(); }
};

class TkvProceduresBlock : public TkvRoutinesBlock {
  ZQB_CLASS(TkvProceduresBlock, TkvRoutinesBlock)
 public:
  TkvProceduresBlock(TComponent* aOwner, const std::u16string& aDatabaseName)
      : TkvRoutinesBlock(aOwner, aDatabaseName, false) {}
  double ProcDefLinkPosition() { return DefLinkPosition(); }
};

// The line of one foreign-key constraint between two table blocks.
class TkvConstraintLine : public TDiagramLine {
  ZQB_CLASS(TkvConstraintLine, TDiagramLine)
 public:
  explicit TkvConstraintLine(TComponent* aOwner);
  std::u16string ToString() const;
  std::u16string ConstraintName, Description, TableName, TargetTable;
};

// The block of one business-object table.
class TkvTableBlock : public TkvBaseDatabaseBlock {
  ZQB_CLASS(TkvTableBlock, TkvBaseDatabaseBlock)
 public:
  TkvTableBlock(TComponent* aOwner, const std::u16string& aDatabaseName);
  ~TkvTableBlock() override;

  void Load() override;
  void Save() override;
  void CreatePopupMenu() override;
  void PopupMenuPopup(TObject* Sender) override;
  std::u16string CreateScript();
  std::u16string DefaultViews();
  void SetBusObjType(const std::u16string& aLetter);
  const std::u16string& BusObjType() const { return FBusObjType; }
  std::u16string GetBusObjTypeText();
  void UpdateTitle();
  void ShowTitle() override;
  std::u16string Description() const;
  void SetDescription(const std::u16string& Value);
  int32_t BOID() const { return FBOID; }
  const std::u16string& Name_() const { return UMLClassName(); }

  // The menu's commands.
  void Edit(TObject* Sender);
  void PickBusObjTypeClick(TObject* Sender);
  void SetParentTable();
  void SetMasterTable();
  void PickColorClick(TObject* Sender);
  void AddNewButtonClick(TObject* Sender);
  void ReverseEngineerBusinessObjectToSQLClick(TObject* Sender);
  // A Resources row for a report or dashboard of this table, then opened.
  void AddResourceClick(TObject* Sender);
  void AddDataViewerClick(TObject* Sender);
  void ShowGrid(int32_t aKind);

  bool DataInBO = false;
  bool PropertiesLoaded = false;
  bool HasTypeConstraints = false;
  bool HasStatusConstraints = false;
  bool FAddNewButton = false;
  std::u16string ScriptCompletionDetails;
  std::u16string DiaryScript, DisplayScript, ListScript, SummaryScript, ViewScript;
  TkvSQLCommentBlock* DescriptionBlock = nullptr;
  int32_t DescriptionLinkStartPoint = -1;
  int32_t TriggerDiagramPosition = 0;
  int32_t ViewDiagramPosition = 0;
  TkvListGridForm* DependenciesGrid = nullptr;
  TkvListGridForm* SystemResourcesGrid = nullptr;
  TkvListGridForm* RawDataGrid = nullptr;
  TkvTypesEditForm* fmTypesTableEdit = nullptr;
  TkvStatusEditForm* fmStatusTableEdit = nullptr;

 private:
  // One SQL text block tied to a collapsed point of this block.
  TkvSQLCommentBlock* AddSQLBlock(const std::u16string& aText, TColor aBlockColor, TColor aLineColor, double aTop,
                                  double aLeft, double aPointX, double aPointY, bool aTieOnRight, double aLineHeight);
  std::u16string FirstValue(const std::u16string& aSQL);
  std::u16string FBusObjType;
  int32_t FBOID = 0;
  std::vector<TComponent*> FLoaded;  // the text blocks and tie lines of the last load
};

enum TDiagramMouseState : int32_t { dmsSelect, dmsDrag, dmsZoom };

class TkvDBModeller : public TkvForm, public IkvDBModeller {
  ZQB_CLASS(TkvDBModeller, TkvForm)
 public:
  explicit TkvDBModeller(TComponent* AOwner);
  ~TkvDBModeller() override;

  // IkvDBModeller.
  TForm* Form() override { return this; }
  void SetDatabase(const std::u16string& aDatabase) override;

  void LoadModel();
  TkvTableBlock* FindTableBlock(const std::u16string& aName) const;
  void AddConstraintLine(const std::u16string& aConstraintName, const std::u16string& aTableName,
                         const std::u16string& aTargetTable, int32_t aLineWidth, const std::u16string& aDescription);
  void AddJumpMenuItem(const std::u16string& aName);
  void JumpTo(const std::u16string& aName);
  std::u16string SelectedBlocksNames() const;
  bool ConstraintsVisible() const { return FConstraintsVisible; }
  void SetConstraintsVisible(bool Value);
  void SaveDiagramLayout(TObject* Sender);
  void ShowTableEditor(const std::u16string& aTableName);
  void CollapseAllClick(TObject* Sender);
  void SaveAsJpgClick(TObject* Sender);
  void PrintClick(TObject* Sender);
  void ShowNavigatorClick(TObject* Sender);

  // The script window and change scripts.
  TkvSyntaxEdit* ExecScriptMemo() { return GetExecScriptMemo(); }
  TkvSyntaxEdit* GetExecScriptMemo();
  void AddExecSQL(const std::u16string& aSQLScript, bool aClearExisting);
  void AddExecSQL(const std::u16string& aSQLScript, std::initializer_list<Variant> Args, bool aClearExisting);
  void ShowHideExecScript(TObject* Sender);
  void ClearScriptClick(TObject* Sender);
  void LoadScriptClick(TObject* Sender);
  void SaveScriptClick(TObject* Sender);
  void PrepareScriptClick(TObject* Sender);
  void UnPrepareScriptClick(TObject* Sender);
  void ExecuteScript(TObject* Sender);
  void LogOutForChangeScriptsClick(TObject* Sender);
  void NewEntityScriptClick(TObject* Sender);
  void GenerateDefaultSearchesClick(TObject* Sender);
  void GenerateCreationScriptClick(TObject* Sender);

  // Interaction.
  void DiagramAfterMove(TObject* Sender);
  void DiagramControlDblClick(TObject* Sender, TDiagramControl* Control);
  void DiagramControlMouseDown(TObject* Sender, TDiagramControl* Control, TMouseButton Button, TShiftState Shift,
                               int32_t X, int32_t Y);
  void DiagramControlMouseUp(TObject* Sender, TDiagramControl* Control, TMouseButton Button, TShiftState Shift,
                             int32_t X, int32_t Y);
  void DiagramKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void DiagramKeyUp(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void MouseStateClick(TObject* Sender);
  void AlignClick(TObject* Sender);
  void PickColorClick(TObject* Sender);
  // The colour selector's pick: every selected block takes it (a database
  // block keeps it at its next save).
  void ColorSelected(TColor aColor);
  void SetSelectedTypesClick(TObject* Sender);
  void DrawConstraint(TkvTableBlock* aSource, TkvTableBlock* aTarget);
  void TestingClick(TObject* Sender, bool aSelected);

  // The table blocks in diagram order.
  std::vector<TkvTableBlock*> TableBlocks() const;
  std::vector<TkvBaseDatabaseBlock*> DatabaseBlocks() const;

  TDiagramView* Diagram;
  TDiagramScene* Scene() const { return Diagram->Scene(); }
  TkvTableBlock* ConstraintOriginBlock = nullptr;
  TCreateBusinessObjectForm* CreateBusObjForm = nullptr;
  TkvListGridForm* DataGrid = nullptr;
  TkvFunctionsBlock* FunctionsBlock = nullptr;
  TkvProceduresBlock* ProceduresBlock = nullptr;
  TDiagramMouseState DiagramMouseState = dmsSelect;
  bool DrawingConstraints = false;
  std::u16string ExecScriptFileName;
  TkvQuery* qryLocal = nullptr;
  TkvQuery* qryTables = nullptr;
  double NewItemLeft = 10, NewItemTop = 10, NextRowStart = 0;
  TkvPopupMenu* pMenu = nullptr;
  TkvPopupMenu* pmScripts = nullptr;
  TkvPopupMenu* pmExecution = nullptr;
  TkvPopupMenu* pAlignMenu = nullptr;
  TkvPopupMenu* pmJump = nullptr;
  TkvPopupMenu* pmMouseState = nullptr;
  TkvPopupMenu* pmTesting = nullptr;
  TkvSplitter* spltExecScripts = nullptr;
  TkvToolbar* MainToolbar = nullptr;
  // Before the toolbar's buttons: the zoom, and the colour of the selected blocks.
  TDiagramZoomSelector* DgrZoomSelector = nullptr;
  TDiagramColorSelector* DgrColorSelector = nullptr;
  TToolButton* JumpButton = nullptr;
  std::u16string FDatabase;
  // The hint the modeller shows: the selected table blocks' names.
  std::u16string ModellerHint;

 private:
  void BuildMenus();
  TMenuItem* Item(TkvPopupMenu* aMenu, const std::u16string& aCaption, int32_t aImage, TNotifyEvent aClick);
  bool FConstraintsVisible = false;
  bool FMenusBuilt = false;
  TkvSyntaxEdit* FExecScriptMemo = nullptr;
};

// The modeller's services: the block kinds registered by class name and
// TkvDBModeller as the framework's modeller. Called once at start-up (a
// second call changes nothing).
void InstallModeller();
