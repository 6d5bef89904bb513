// The script data module: one script engine with what a stored script may
// use registered in it (the module "DM", the dataset "Q", its fields, the
// routines RunSQL, RunScript, First, Next, Refresh and Confirm). A caller
// makes a module, sets Q and ScriptContent, then runs Execute or
// TestScript, and frees the module. Creating a module clears the process's
// global script unit, so a script sees the objects of the module made last.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/forms/uScriptEditorForm.h"
#include "platform/core/zqbclasses.h"
#include "platform/script/zqbscript.h"

class TDataSet;
class TkvResource;
class TSyntaxEditor;

// The text TestScript gives a script that compiled.
inline constexpr const char16_t* kScriptCompiledOK = u"Compiled OK, tests complete";
// The background of the line of a compile error in an attached editor (RGB).
inline constexpr uint32_t kScriptErrorLineColor = 0xFFC8C8;

class TDM : public TComponent, public TkvScriptTester {
  ZQB_CLASS(TDM, TComponent)
 public:
  explicit TDM(TComponent* aOwner);
  ~TDM() override;

  // The registrations at creation (called by the constructor).
  void DataModuleCreate(TObject* Sender);

  // The "ID" field of Q's current row (-1: no Q, or no such field).
  int32_t ID() const;
  int32_t RecordCount() const;
  TDataSet* Q() const { return FQ; }
  // Stores the dataset and registers it in the global unit as "Q".
  void SetQ(TDataSet* Value);
  std::u16string ScriptContent() const { return fsScript->Text(); }
  void SetScriptContent(const std::u16string& Value) { fsScript->SetText(Value); }

  // Compiles the script: kScriptCompiledOK, or the error (unit ": "
  // message) after showing it; an attached SynEdit gets the focus and the
  // caret at the error.
  std::u16string TestScript();
  // Runs the script (see README, Script data module). Raises on an empty
  // script; a compile error is shown and nothing runs.
  void Execute();
  bool Running() const { return FRunning; }
  // The script editor's test: this text, with that editor attached.
  std::u16string TestScriptOf(const std::u16string& aScript, TSyntaxEditor* aEditor) override;
  // Whether the last Execute's script compiled.
  bool Compiled() const { return FCompiled; }

  // The module's operations behind the script routines.
  void RunSQL(const std::u16string& sSQL);
  void RunSQLScript(const std::u16string& sSQL);

  // The call-backs of the six routines.
  TScriptValue ScriptMethodExecData(void* Instance, const TScriptClass* ClassType, const std::u16string& MethodName,
                                    TScriptParams& Params);
  TScriptValue ScriptMethodRunScript(void* Instance, const TScriptClass* ClassType, const std::u16string& MethodName,
                                     TScriptParams& Params);
  TScriptValue ScriptMethodFirst(void* Instance, const TScriptClass* ClassType, const std::u16string& MethodName,
                                 TScriptParams& Params);
  TScriptValue ScriptMethodNext(void* Instance, const TScriptClass* ClassType, const std::u16string& MethodName,
                                TScriptParams& Params);
  TScriptValue ScriptMethodRefresh(void* Instance, const TScriptClass* ClassType, const std::u16string& MethodName,
                                   TScriptParams& Params);
  TScriptValue ScriptFunctionConfirm(void* Instance, const TScriptClass* ClassType, const std::u16string& MethodName,
                                     TScriptParams& Params);

  // The step limit of the engines of modules made from now on.
  static int64_t DefaultStepLimit;
  // The engine (its StepLimit bounds a run).
  std::unique_ptr<TScriptEngine> fsScript;
  // The editor of a caller that shows compile errors (not owned).
  TSyntaxEditor* SynEdit = nullptr;
  std::u16string ErrorMessage;
  bool FScriptHasRun = false;

 private:
  TDataSet* FQ = nullptr;
  bool FRunning = false;
  bool FCompiled = false;
};

// The caret offset in Text of a 1-based line and column (CR LF, LF and CR
// end lines), clamped to the text.
int32_t ScriptErrorOffset(const std::u16string& Text, int32_t Line, int32_t Col);

// Installs the module as the rapid-entry windows' script engine
// (SetGridScripts; the resource views run "Pascal Script Action" resources
// through RunResourceScript), the image editor window as the opener of
// pictures and the forecast batch entry behind the business objects'
// forecast actions. Called from InstallBusinessObjectViews.
void InstallScriptServices();
// A "Pascal Script Action" resource's script over the dataset of its target
// table's business object.
// The script editor on a resource's script (aScript the script shown), modal,
// with a module over aData as its tester: true with the saved script in
// aScript when it was saved.
bool EditScriptOfResource(int32_t aResourceID, std::u16string& aScript, TDataSet* aData);
void RunResourceScript(TkvResource& aRes, const std::u16string& aTargetTable);
void UninstallScriptServices();
