// Statements that may take long, run on the main thread with the window kept
// alive. A run (TkvStatementRun) hands the engine's progress event of the
// queries, databases and scripts it watches to the installed run watcher
// (the forms layer's progress window): at every progress step the watcher
// lets the application paint and keeps its timers going, shows the progress
// window with the elapsed time once the run has lasted half a second, and
// answers whether the run goes on. A Cancel answers False, and the engine
// stops the statement at its next progress step (the stop the server's
// cancel uses too); the run then reports it as cancelled and its partial
// result is not shown. The session paces its progress steps at 100 ms
// (kRunProgressInterval), so a Cancel takes effect within a fraction of a
// second.
//
// Why the main thread: the engine's sessions are used by one thread at a
// time, and the grids, editors and queries of the window use the same
// session; a statement on a worker would have to keep the window away
// from the session for the whole run. Here the one thread stays the only
// user, and what the watcher lets run meanwhile is painting and timers:
// user input waits (the progress window is application-modal; before it
// shows, input events stay queued) and a second run while one goes on is
// refused (StatementRunning, kRunBusyText), so nothing re-enters the
// session mid-statement.
//
// RunStatement is the editors' and tools' one-statement run on a database
// and OpenQuery their query run:
// the outcome texts of the SQL editor ("SQL Executed OK", "... rows
// affected.", "ExecSQL execution raised an error: ..."), the engine's line
// and column of an error, and whether it was cancelled.
//
// Threading: main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/zqbcompsession.h"

class TZQBDatabase;
class TZQBQuery;
class TZQBScript;
class TkvQuery;

// The engine's pace of progress steps (ms) for the framework's sessions.
constexpr int32_t kRunProgressInterval = 100;
// How long a run goes before the progress window shows (ms).
constexpr uint32_t kRunProgressDelay = 500;
// A run asked for while another one goes on.
inline constexpr char16_t kRunBusyText[] =
    u"Another statement is still running: wait until it ends, or cancel it";

// What keeps the window alive during a run (installed by the forms layer;
// without one a run only runs).
class TkvRunWatcher {
 public:
  virtual ~TkvRunWatcher();
  // A run begins; nothing is shown yet.
  virtual void RunStarted(const std::u16string& aCaption) = 0;
  // A progress step: the engine's percentage and the time since the run
  // began. Lets the window paint; True to go on, False once cancelled.
  virtual bool RunStep(int32_t aPercentDone, uint32_t aElapsedMs) = 0;
  // The run is over (also after a failure or a cancel).
  virtual void RunEnded() = 0;
};
void SetRunWatcher(std::unique_ptr<TkvRunWatcher> aWatcher);
TkvRunWatcher* RunWatcher();

// True while a run goes on.
bool StatementRunning();

class TkvStatementRun {
 public:
  // Begins a run unless one goes on already (Started() False: the caller
  // runs nothing and tells the user kRunBusyText).
  explicit TkvStatementRun(const std::u16string& aCaption);
  // Ends the run: the watched components get their own handlers back.
  ~TkvStatementRun();
  TkvStatementRun(const TkvStatementRun&) = delete;
  TkvStatementRun& operator=(const TkvStatementRun&) = delete;

  bool Started() const { return FStarted; }
  // The run's progress handler for the component's statements (for the
  // life of the run).
  void Watch(TZQBQuery* aQuery);
  void Watch(TZQBDatabase* aDatabase);
  void Watch(TZQBScript* aScript);
  // Whether the user cancelled; the engine stops at its next step.
  bool Cancelled() const { return FCancelled; }
  uint32_t ElapsedMs() const;
  // "The statement was cancelled by the user after %s secs".
  std::u16string CancelText() const;
  // The progress event every watched component gets.
  void Step(int32_t aPercentDone, bool& aContinue);

 private:
  struct TWatched;
  void WatchSlot(TZQBProgressNotifyEvent* aSlot);
  bool FStarted = false;
  bool FCancelled = false;
  std::chrono::steady_clock::time_point FStart;
  std::vector<std::unique_ptr<TWatched>> FWatched;
};

// The outcome of one statement run by RunStatement.
struct TkvRunOutcome {
  // The SQL editor's outcome text (see RunStatement).
  std::u16string Text;
  bool Failed = false;
  bool Cancelled = false;
  // The engine's message of a failure (without the outcome's prefix).
  std::u16string ErrorMessage;
  // The engine's position of a failure in the statement's text (1-based;
  // 0 when the engine gave none).
  int32_t ErrorLine = 0;
  int32_t ErrorColumn = 0;
  int32_t RowsAffected = 0;
};

// Runs aSQL on aDatabase (the application database when nullptr) in a run
// captioned aCaption: "No SQL Passed in" for a text of nothing but blanks
// and line breaks (or while the application exits); "SQL Executed OK" or
// "SQL Executed OK, %d rows affected."; for a query "SQL Executed OK, %d
// rows returned."; for an error, a cancel or a run
// refused because another goes on "ExecSQL execution raised an error: "
// and the message (Failed set).
TkvRunOutcome RunStatement(const std::u16string& aSQL, TZQBDatabase* aDatabase = nullptr,
                           const std::u16string& aCaption = u"Running SQL Statement");

// Opens aSQL (its prompt macros expanded, logged in the statement log) in
// aQuery in a run captioned aCaption. Text "SQL Executed OK" when the
// query is open; a failure, a cancel or a refused run leaves the query
// closed with the outcome's message (nothing is shown or logged here).
TkvRunOutcome OpenQuery(TkvQuery* aQuery, const std::u16string& aSQL,
                        const std::u16string& aCaption = u"Running SQL Statement");

// Whether the engine reads aSQL as a query (a SELECT statement), ignoring
// letter case, white space, line breaks and comments.
bool IsQueryStatement(const std::u16string& aSQL);
