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

std::unique_ptr<TkvRunWatcher> gWatcher;
bool gRunning = false;

constexpr char16_t kErrorPrefix[] = u"ExecSQL execution raised an error: ";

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
  if (gRunning) return;
  gRunning = true;
  FStarted = true;
  if (gWatcher) {
    try {
      gWatcher->RunStarted(aCaption);
    } catch (...) {
      gRunning = false;
      throw;
    }
  }
}

TkvStatementRun::~TkvStatementRun() {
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
  return Format(u"The statement was cancelled by the user after %s secs", {FormatFloat(u"0.0##", ElapsedMs() / 1000.0)});
}

void TkvStatementRun::Step(int32_t aPercentDone, bool& aContinue) {
  if (FCancelled) {
    aContinue = false;
    return;
  }
  if (gWatcher && !gWatcher->RunStep(aPercentDone, ElapsedMs())) FCancelled = true;
  if (FCancelled) aContinue = false;
}

void TkvStatementRun::Watch(TZQBQuery* aQuery) {
  if (!FStarted || aQuery == nullptr) return;
  FWatched.push_back(std::make_unique<TWatched>(TWatched{&aQuery->OnProgress, aQuery->OnProgress}));
  aQuery->OnProgress = [this](TObject*, int32_t P, bool& C) { Step(P, C); };
}

void TkvStatementRun::Watch(TZQBDatabase* aDatabase) {
  if (!FStarted || aDatabase == nullptr) return;
  FWatched.push_back(std::make_unique<TWatched>(TWatched{&aDatabase->OnProgress, aDatabase->OnProgress}));
  aDatabase->OnProgress = [this](TObject*, int32_t P, bool& C) { Step(P, C); };
}

void TkvStatementRun::Watch(TZQBScript* aScript) {
  if (!FStarted || aScript == nullptr) return;
  FWatched.push_back(std::make_unique<TWatched>(TWatched{&aScript->OnProgress, aScript->OnProgress}));
  aScript->OnProgress = [this](TObject*, int32_t P, bool& C) { Step(P, C); };
}

TkvRunOutcome RunStatement(const std::u16string& aSQL, TZQBDatabase* aDatabase, const std::u16string& aCaption) {
  TkvRunOutcome outcome;
  const bool blank = std::all_of(aSQL.begin(), aSQL.end(), [](char16_t c) {
    return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t';
  });
  if (ApplicationExiting || blank) {
    outcome.Text = u"No SQL Passed in";
    return outcome;
  }
  auto fail = [&outcome](const std::u16string& aMessage) {
    outcome.Failed = true;
    outcome.ErrorMessage = aMessage;
    outcome.Text = kErrorPrefix + aMessage;
  };
  TZQBDatabase* database = aDatabase;
  if (database == nullptr && DBObject() != nullptr) database = DBObject()->Database();
  if (database == nullptr) {
    fail(u"not connected to a database");
    return outcome;
  }
  TkvStatementRun run(aCaption);
  if (!run.Started()) {
    fail(kRunBusyText);
    return outcome;
  }
  run.Watch(database);
  try {
    outcome.RowsAffected = database->Execute(aSQL, nullptr, nullptr);
  } catch (const EZQBError& e) {
    fail(e.Message());
    outcome.ErrorLine = e.ErrorLine();
    outcome.ErrorColumn = e.ErrorColumn();
  } catch (const Exception& e) {
    fail(e.Message());
  }
  if (run.Cancelled()) {
    // What a stopped statement made so far is no result.
    outcome = TkvRunOutcome();
    outcome.Cancelled = true;
    fail(run.CancelText());
    return outcome;
  }
  if (outcome.Failed) return outcome;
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
  auto fail = [&outcome](const std::u16string& aMessage) {
    outcome.Failed = true;
    outcome.ErrorMessage = aMessage;
    outcome.Text = kErrorPrefix + aMessage;
  };
  aQuery->CloseUnprepare();
  if (ApplicationExiting || aSQL.empty()) {
    outcome.Text = u"No SQL Passed in";
    return outcome;
  }
  if (!DBConnected) {
    fail(u"not connected to a database");
    return outcome;
  }
  TkvStatementRun run(aCaption);
  if (!run.Started()) {
    fail(kRunBusyText);
    return outcome;
  }
  run.Watch(aQuery);
  try {
    aQuery->ReplaceParamsSQLStr = aQuery->ReplaceParams(aSQL);
    if (aQuery->Filtered()) {
      aQuery->SetFilter(u"");
      aQuery->SetFiltered(false);
    }
    aQuery->SQL()->SetText(aQuery->ReplaceParamsSQLStr);
    DBObject()->SaveToStatementLog(u"<b>TkvQuery</b><br>" + kvtext::Replaced(aQuery->ReplaceParamsSQLStr, u"\r", u"<br>") +
                                   u"<br>");
    aQuery->Open();
  } catch (const EZQBError& e) {
    fail(e.Message());
    outcome.ErrorLine = e.ErrorLine();
    outcome.ErrorColumn = e.ErrorColumn();
  } catch (const Exception& e) {
    fail(e.Message());
  }
  if (run.Cancelled()) {
    outcome = TkvRunOutcome();
    outcome.Cancelled = true;
    fail(run.CancelText());
  }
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
