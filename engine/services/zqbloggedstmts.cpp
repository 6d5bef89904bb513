// The engine's list of its slowest statements: see zqbloggedstmts.h.
#include "engine/services/zqbloggedstmts.h"

#include "engine/foundation/zqbsync.h"
#include "engine/foundation/zqbtype.h"
#include "engine/values/zqbdatetime.h"

namespace {

// Ranks executed statements by execution time and keeps the slowest up to a limit. Add redacts the
// text, takes the write lock, obtains an entry (a new one or the evicted fastest), fills it and
// inserts it where FindPosition points. Clear and SetMaxCount cut the list at its fast end under
// the same lock. FindPosition takes no lock itself and relies on its caller's.
constexpr int32_t kStatementsGrowth = 128;

}  // namespace

// ---- TZQBLoggedStatement ----------------------------------------------------------

void TZQBLoggedStatement::Update(const std::u16string& AUserName,
                                 const std::u16string& AProcessName, int32_t ASessionID,
                                 const std::u16string& ASessionName,
                                 const std::u16string& ASessionDescription,
                                 const std::u16string& ADatabaseName, const std::u16string& ASQL,
                                 uint32_t AExecutionTime, int32_t ARowsAffected) {
  FDateTime = CurrentTimeStamp(false);
  FUserName = AUserName;
  FProcessName = AProcessName;
  FSessionID = ASessionID;
  FSessionName = ASessionName;
  FSessionDescription = ASessionDescription;
  FDatabaseName = ADatabaseName;
  FSQL = ASQL;
  FExecutionTime = AExecutionTime;
  FRowsAffected = ARowsAffected;
}

// ---- TZQBLoggedStatements ---------------------------------------------------------

TZQBLoggedStatements::TZQBLoggedStatements() : FLock(std::make_unique<TZQBReadWriteLock>()) {}

TZQBLoggedStatements::~TZQBLoggedStatements() { Clear(0); }

// Returns the first probed entry with the same time, else the place that keeps the order. With
// times 90, 50, 20 a search for 60 probes 50, then 90, and returns 1; a search for 10 returns 3,
// the end. In a run of equal times the result may lie inside the run. An empty list gives 0.
int32_t TZQBLoggedStatements::FindPosition(uint32_t ExecutionTime) const {
  int32_t result = 0;
  int32_t lo = 0;
  int32_t hi = Count() - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const uint32_t midTime = FStatements[mid]->ExecutionTime();
    if (midTime < ExecutionTime) {
      hi = mid - 1;
      result = mid;
    } else if (midTime == ExecutionTime) {
      return mid;
    } else {
      lo = mid + 1;
      result = mid + 1;
    }
  }
  return result;
}

void TZQBLoggedStatements::Add(const std::u16string& AUserName,
                               const std::u16string& AProcessName, int32_t ASessionID,
                               const std::u16string& ASessionName,
                               const std::u16string& ASessionDescription,
                               const std::u16string& ADatabaseName, const std::u16string& ASQL,
                               const std::vector<TZQBTextRange>& ASecretRanges,
                               uint32_t AExecutionTime, int32_t ARowsAffected) {
  const std::u16string sql = RedactText(ASQL, ASecretRanges);
  TZQBWriteGuard guard(*FLock);
  // Without this test a limit of 0 would reach back() on an empty list.
  if (FMaxCount < 1) return;
  std::unique_ptr<TZQBLoggedStatement> entry;
  if (Count() >= FMaxCount) {
    // Full: only a statement slower than the fastest entry takes its place.
    if (AExecutionTime <= FStatements.back()->ExecutionTime()) return;
    entry = std::move(FStatements.back());
    // The slot is null after the move and must go before FindPosition runs, which dereferences the
    // entries it probes.
    FStatements.pop_back();
  } else {
    entry = std::make_unique<TZQBLoggedStatement>();
    if (FStatements.size() == FStatements.capacity())
      FStatements.reserve(
          static_cast<size_t>(RoundUpToMultiple(Count() + 1, kStatementsGrowth)));
  }
  entry->Update(AUserName, AProcessName, ASessionID, ASessionName, ASessionDescription,
                ADatabaseName, sql, AExecutionTime, ARowsAffected);
  const int32_t position = FindPosition(AExecutionTime);
  FStatements.insert(FStatements.begin() + position, std::move(entry));
}

void TZQBLoggedStatements::Clear(uint32_t MinExecutionTime) {
  TZQBWriteGuard guard(*FLock);
  // 0 needs its own case: FindPosition(0) would return a place behind the entries with longer
  // times and so keep them.
  const int32_t position = MinExecutionTime == 0 ? 0 : FindPosition(MinExecutionTime);
  FStatements.resize(static_cast<size_t>(position));
}

void TZQBLoggedStatements::SetMaxCount(int32_t Value) {
  TZQBWriteGuard guard(*FLock);
  const int32_t keep = Value < 0 ? 0 : Value;
  // Shrinks only; resizing upwards would add null entries.
  if (Count() > keep) FStatements.resize(static_cast<size_t>(keep));
  FMaxCount = Value;
}

// A reference from Statements is good only until EndRead: after that Add may refill the same entry
// for another statement.
void TZQBLoggedStatements::BeginRead() { FLock->EnterRead(ZQBInfiniteWait); }

void TZQBLoggedStatements::EndRead() { FLock->LeaveRead(); }
