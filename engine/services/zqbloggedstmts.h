// The engine's bounded list of its slowest SQL statements, for administrators
// to inspect. Statements of every session and thread go into the one list.
//
// Invariants: entries 0 .. Count-1 are sorted by ExecutionTime, slowest first;
// Count <= MaxCount. A full list accepts a statement only when it is slower than
// its current fastest entry, which it then replaces, so the list always holds
// the slowest statements offered. The statement text is stored with the operand
// of every PASSWORD clause replaced by '<Password>': the caller hands in the
// marks the parser made for the text (its SecretRanges), and Add applies them
// with RedactText before the text enters the list.
//
// Threading: Add, Clear and SetMaxCount run under the write side of the list's
// readers/writer lock (no time-out); readers of Count and Statements bracket
// their reading with BeginRead / EndRead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqbredact.h"

class TZQBReadWriteLock;

class TZQBLoggedStatement : public TZQBBaseObject {
 public:
  TZQBLoggedStatement() = default;
  TZQBLoggedStatement(const TZQBLoggedStatement&) = delete;
  TZQBLoggedStatement& operator=(const TZQBLoggedStatement&) = delete;

  // DateTime := the current local TimeStamp; stores the nine values as given.
  void Update(const std::u16string& AUserName, const std::u16string& AProcessName,
              int32_t ASessionID, const std::u16string& ASessionName,
              const std::u16string& ASessionDescription, const std::u16string& ADatabaseName,
              const std::u16string& ASQL, uint32_t AExecutionTime, int32_t ARowsAffected);

  int64_t DateTime() const { return FDateTime; }
  const std::u16string& UserName() const { return FUserName; }
  const std::u16string& ProcessName() const { return FProcessName; }
  int32_t SessionID() const { return FSessionID; }
  const std::u16string& SessionName() const { return FSessionName; }
  const std::u16string& SessionDescription() const { return FSessionDescription; }
  const std::u16string& DatabaseName() const { return FDatabaseName; }
  const std::u16string& SQL() const { return FSQL; }
  uint32_t ExecutionTime() const { return FExecutionTime; }
  int32_t RowsAffected() const { return FRowsAffected; }

 private:
  int64_t FDateTime = 0;
  std::u16string FUserName;
  std::u16string FProcessName;
  int32_t FSessionID = 0;
  std::u16string FSessionName;
  std::u16string FSessionDescription;
  std::u16string FDatabaseName;
  std::u16string FSQL;
  uint32_t FExecutionTime = 0;
  int32_t FRowsAffected = 0;
};

class TZQBLoggedStatements : public TZQBBaseObject {
 public:
  TZQBLoggedStatements();
  ~TZQBLoggedStatements() override;
  TZQBLoggedStatements(const TZQBLoggedStatements&) = delete;
  TZQBLoggedStatements& operator=(const TZQBLoggedStatements&) = delete;

  // Enters the statement at its place by execution time (in front of entries
  // as slow as it). A full list first drops its fastest entry, but only for a
  // statement slower than that entry; otherwise the statement is not kept.
  // ASecretRanges are the parser's marks of the PASSWORD operands in ASQL
  // (also those of a statement that failed to parse); the entry keeps
  // RedactText(ASQL, ASecretRanges).
  void Add(const std::u16string& AUserName, const std::u16string& AProcessName,
           int32_t ASessionID, const std::u16string& ASessionName,
           const std::u16string& ASessionDescription, const std::u16string& ADatabaseName,
           const std::u16string& ASQL, const std::vector<TZQBTextRange>& ASecretRanges,
           uint32_t AExecutionTime, int32_t ARowsAffected);
  // Frees the entries from FindPosition(MinExecutionTime) on (all for 0).
  void Clear(uint32_t MinExecutionTime);

  int32_t MaxCount() const { return FMaxCount; }
  // Drops the entries from position Value on; a value below 0 keeps none.
  void SetMaxCount(int32_t Value);
  int32_t Count() const { return static_cast<int32_t>(FStatements.size()); }
  const TZQBLoggedStatement& Statements(int32_t Index) const { return *FStatements[Index]; }

  void BeginRead();
  void EndRead();

 private:
  // Binary search over the descending list; entries before the result are
  // slower than or as slow as ExecutionTime.
  int32_t FindPosition(uint32_t ExecutionTime) const;

  int32_t FMaxCount = 128;
  std::vector<std::unique_ptr<TZQBLoggedStatement>> FStatements;  // guarded by FLock
  std::unique_ptr<TZQBReadWriteLock> FLock;
};
