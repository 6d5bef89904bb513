// The shared stored-procedure runner (see uDBProcRunner.h).
#include "framework/data/uDBProcRunner.h"

#include <utility>

#include "engine/components/zqbcompstoredproc.h"
#include "framework/data/uDB.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbsysutils.h"

namespace kvproc {

// Closing comes before unpreparing, and both the error exits below and the close of the grid
// window go through here, so a procedure is released in one way.
void CloseProc(TZQBStoredProc* Proc) {
  Proc->Close();
  Proc->UnPrepare();
}

std::u16string ExecuteProcByName(TZQBStoredProc* Proc, const std::u16string& aStoredProcName,
                                 const std::u16string& aTitle, bool aConfirmFirst, const std::u16string& aUserMessage,
                                 const std::function<void(const std::u16string& Title)>& ShowGrid) {
  std::u16string outcome;
  const std::u16string title = aTitle.empty() ? u"Running Procedure: " + aStoredProcName : aTitle;
  // The component is shared between runs, so the last run's rows and prepared state go before the
  // name changes.
  CloseProc(Proc);
  Proc->SetStoredProcName(aStoredProcName);
  Proc->Prepare();
  bool run = true;
  // The question comes after Prepare, so a procedure that cannot be prepared raises before the
  // user is asked. A refusal skips the run and ends in the last branch with an empty outcome.
  if (aConfirmFirst) run = SimpleCheck(Format(u"Execute Procedure: \"%s\"?", {aStoredProcName}), false);
  if (run) {
    if (Proc->ParamCount() > 0) {
      // Without a dialog service the answer counts as a refusal, so a procedure with parameters is
      // not run with values nobody entered.
      const bool confirmed =
          DialogService() != nullptr && DialogService()->ShowProcedureParams(Proc, title, aUserMessage);
      if (!confirmed) {
        ShowTimedMessage(u"Procedure cancelled");
        CloseProc(Proc);
        return outcome;
      }
    }
    const double t0 = LocalNow();
    Proc->ExecProc();
    const double t1 = LocalNow();
    for (int32_t i = 0; i < Proc->Params()->Count(); ++i) {
      TParam* p = Proc->Params()->Items(i);
      // A null output still adds its heading: a null Result gives "RESULT\r\r", while a Result of
      // 5 gives "RESULT\r5\r".
      if (p->Name() == u"Result" || p->Name() == u"UserMessage")
        outcome += kvtext::UpperText(p->Name()) + u"\r" + (p->IsNull() ? u"" : p->Value().AsString()) + u"\r";
    }
    ShowMessage(Format(u"Procedure \"%s\" Completed: %s.\r%s",
                       {aStoredProcName, SQLDurationIntervalMessage(t0, t1, false), outcome}));
  }
  // With rows the procedure stays open, because the grid reads from it.
  if (Proc->Active() && Proc->RecordCount() > 0)
    ShowGrid(title);
  else
    CloseProc(Proc);
  return outcome;
}

void ShowProcDataGrid(TZQBStoredProc* Proc, const std::u16string& aTitle, std::function<void()> OnClose) {
  if (!Proc->Active() || Proc->RecordCount() < 1) {
    ShowMessage(u"Procedure returned no record, or procedure is not active, cannot show data-grid");
    CloseProc(Proc);
    return;
  }
  TkvGridWindowService* grid = GridWindowService();
  if (grid == nullptr) {
    TraceMessage(u"No grid window to show the procedure's rows: " + aTitle);
    CloseProc(Proc);
    return;
  }
  // From here the procedure must stay open until OnClose runs.
  grid->ShowGridWindow(u"DBProcGrid", aTitle, Proc, std::move(OnClose));
}

}  // namespace kvproc
