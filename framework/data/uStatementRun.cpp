// Statements run with the window kept alive (see uStatementRun.h).
#include "framework/data/uStatementRun.h"

#include <algorithm>

#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcomperror.h"
#include "engine/components/zqbcompquery.h"
#include "engine/components/zqbcompscript.h"
#include "framework/data/uDB.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"

namespace {

// RunStatement and OpenQuery first turn down empty text or a missing connection, then construct a
// TkvStatementRun, check Started(), hook the component's progress event with Watch and only then
// execute inside RunWatched. Progress steps reach Step, which asks the watcher and remembers a
// refusal; RunWatched turns an exception or that refusal into the outcome. The run's destructor
// puts the handlers back and clears gRunning, so early returns need no cleanup of their own.
std::unique_ptr<TkvRunWatcher> gWatcher;
bool gRunning = false;

constexpr char16_t kErrorPrefix[] = u"ExecSQL execution raised an error: ";

void Fail(TkvRunOutcome& aOutcome, const std::u16string& aMessage) {
  aOutcome.Failed = true;
  aOutcome.ErrorMessage = aMessage;
  aOutcome.Text = kErrorPrefix + aMessage;
}

// Runs aBody inside aRun: an engine error gives its message and position; a
// run the user stopped gives only the cancel text, whatever it made so far.
template <typename TBody>
void RunWatched(TkvStatementRun& aRun, TkvRunOutcome& aOutcome, TBody&& aBody) {
  // The engine's type is caught first because only its handler copies line and column.
  try {
    aBody();
  } catch (const EZQBError& e) {
    Fail(aOutcome, e.Message());
    aOutcome.ErrorLine = e.ErrorLine();
    aOutcome.ErrorColumn = e.ErrorColumn();
  } catch (const Exception& e) {
    Fail(aOutcome, e.Message());
  }
  // Checked after the try, so it covers a stopped statement that raised as well as one that
  // returned normally. The reset comes before Fail and drops any row count or error position
  // already stored.
  if (aRun.Cancelled()) {
    aOutcome = TkvRunOutcome();
    aOutcome.Cancelled = true;
    Fail(aOutcome, aRun.CancelText());
  }
}

}  // namespace

TkvRunWatcher::~TkvRunWatcher() = default;

void SetRunWatcher(std::unique_ptr<TkvRunWatcher> aWatcher) { gWatcher = std::move(aWatcher); }
TkvRunWatcher* RunWatcher() { return gWatcher.get(); }
bool StatementRunning() { return gRunning; }

// A watched component and the handler it had before the run.
struct TkvStatementRun::TWatched {
  TZQBProgressNotifyEvent* Slot;
  TZQBProgressNotifyEvent Saved;
};

TkvStatementRun::TkvStatementRun(const std::u16string& aCaption) : FStart(std::chrono::steady_clock::now()) {
  // A refused run keeps FStarted false, so its destructor leaves the outer run's gRunning alone.
  if (gRunning) return;
  gRunning = true;
  FStarted = true;
  if (gWatcher) {
    // A constructor that throws gets no destructor call, so the flag is cleared here; otherwise
    // every later run would be refused.
    try {
      gWatcher->RunStarted(aCaption);
    } catch (...) {
      gRunning = false;
      throw;
    }
  }
}

TkvStatementRun::~TkvStatementRun() {
  // Undone last to first: a slot watched twice saved this run's own handler the second time, and
  // only this order ends on the original. The watched components must outlive the run, since Slot
  // points into them.
  for (auto it = FWatched.rbegin(); it != FWatched.rend(); ++it) *(*it)->Slot = std::move((*it)->Saved);
  if (!FStarted) return;
  gRunning = false;
  if (gWatcher) {
    try {
      gWatcher->RunEnded();
    } catch (...) {
      // A watcher that fails while closing its window leaves the run ended.
    }
  }
}

uint32_t TkvStatementRun::ElapsedMs() const {
  return uint32_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStart).count());
}

std::u16string TkvStatementRun::CancelText() const {
  // Dividing by 1000.0 keeps the fraction: 1234 ms gives 1.234, not 1.
  return Format(u"The statement was cancelled by the user after %s secs", {FormatFloat(u"0.0##", ElapsedMs() / 1000.0)});
}

void TkvStatementRun::Step(int32_t aPercentDone, bool& aContinue) {
  // Once cancelled, the watcher is not asked again, so a later answer cannot revive the run.
  if (FCancelled) {
    aContinue = false;
    return;
  }
  if (gWatcher && !gWatcher->RunStep(aPercentDone, ElapsedMs())) FCancelled = true;
  if (FCancelled) aContinue = false;
}

void TkvStatementRun::WatchSlot(TZQBProgressNotifyEvent* aSlot) {
  if (!FStarted || aSlot == nullptr) return;
  // The old handler is copied before it is replaced, and it is not called while the run lasts.
  FWatched.push_back(std::make_unique<TWatched>(TWatched{aSlot, *aSlot}));
  *aSlot = [this](TObject*, int32_t P, bool& C) { Step(P, C); };
}

void TkvStatementRun::Watch(TZQBQuery* aQuery) { WatchSlot(aQuery ? &aQuery->OnProgress : nullptr); }
void TkvStatementRun::Watch(TZQBDatabase* aDatabase) { WatchSlot(aDatabase ? &aDatabase->OnProgress : nullptr); }
void TkvStatementRun::Watch(TZQBScript* aScript) { WatchSlot(aScript ? &aScript->OnProgress : nullptr); }

TkvRunOutcome RunStatement(const std::u16string& aSQL, TZQBDatabase* aDatabase, const std::u16string& aCaption) {
  TkvRunOutcome outcome;
  // all_of is true for an empty range, so empty text counts as blank too.
  const bool blank = std::all_of(aSQL.begin(), aSQL.end(), [](char16_t c) {
    return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t';
  });
  if (ApplicationExiting || blank) {
    outcome.Text = u"No SQL Passed in";
    return outcome;
  }
  TZQBDatabase* database = aDatabase;
  if (database == nullptr && DBObject() != nullptr) database = DBObject()->Database();
  if (database == nullptr) {
    Fail(outcome, u"not connected to a database");
    return outcome;
  }
  TkvStatementRun run(aCaption);
  if (!run.Started()) {
    Fail(outcome, kRunBusyText);
    return outcome;
  }
  run.Watch(database);
  RunWatched(run, outcome, [&] { outcome.RowsAffected = database->Execute(aSQL, nullptr, nullptr); });
  if (outcome.Failed) return outcome;
  // A query with no rows reports "0 rows returned", while another statement with a count of 0 gets
  // the plain text.
  if (IsQueryStatement(aSQL))
    // A query changes nothing: its rows are returned, never "affected".
    outcome.Text = Format(u"SQL Executed OK, %d rows returned.", {outcome.RowsAffected});
  else
    outcome.Text = outcome.RowsAffected < 1 ? std::u16string(u"SQL Executed OK")
                                            : Format(u"SQL Executed OK, %d rows affected.", {outcome.RowsAffected});
  return outcome;
}

TkvRunOutcome OpenQuery(TkvQuery* aQuery, const std::u16string& aSQL, const std::u16string& aCaption) {
  TkvRunOutcome outcome;
  // Closed before any check, so a refused call also leaves no earlier result open.
  aQuery->CloseUnprepare();
  if (ApplicationExiting || aSQL.empty()) {
    outcome.Text = u"No SQL Passed in";
    return outcome;
  }
  if (!DBConnected) {
    Fail(outcome, u"not connected to a database");
    return outcome;
  }
  TkvStatementRun run(aCaption);
  if (!run.Started()) {
    Fail(outcome, kRunBusyText);
    return outcome;
  }
  run.Watch(aQuery);
  RunWatched(run, outcome, [&] {
    // Expansion runs inside the watched body, so an exception from it also becomes the outcome.
    aQuery->ReplaceParamsSQLStr = aQuery->ReplaceParams(aSQL);
    // A filter left from the previous statement would otherwise apply to the new rows.
    if (aQuery->Filtered()) {
      aQuery->SetFilter(u"");
      aQuery->SetFiltered(false);
    }
    aQuery->SQL()->SetText(aQuery->ReplaceParamsSQLStr);
    // Logged before Open, so a statement that fails to open is still in the log.
    DBObject()->SaveToStatementLog(u"<b>TkvQuery</b><br>" + kvtext::Replaced(aQuery->ReplaceParamsSQLStr, u"\r", u"<br>") +
                                   u"<br>");
    aQuery->Open();
  });
  // A cancel sets Failed too, so a query that opened before the cancel was noticed is closed here.
  if (outcome.Failed) {
    aQuery->CloseUnprepare();
    return outcome;
  }
  outcome.Text = u"SQL Executed OK";
  return outcome;
}

bool IsQueryStatement(const std::u16string& aSQL) {
  return SQLStatementTypeOf(aSQL) == TZQBSQLStatementType::stSelect;
}
