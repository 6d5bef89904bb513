// Jobs of a configuration: named blocks of SQL that the server runs by itself
// on a schedule (once, daily, weekly, monthly, every n days, weeks, hours or
// minutes, or at each server start) as a given user. TZQBJob holds the stored
// definition, the schedule rules (the due test and the next run), the retry
// bookkeeping of failed runs, its CREATE JOB text and its lock space; TZQBJobs
// is the configuration's collection. The scheduler asks RequiresScheduling
// once a second of every enabled job that is not running; both schedule rules
// are pure functions of a given local time stamp (Now), so they are tested
// with any clock and the plain forms read the system clock.
//
// Dates are day numbers, times milliseconds since midnight, time stamps day x
// 86400000 + time (engine/foundation/zqbcalendar.h), all local time.
//
// Run user: a job runs only as its run user, and only while that user exists
// and is not disabled. A job without such a user is never started as anybody
// else: GetRunUserForRun records the run as failed and answers the text the
// scheduler logs. Dropping the run user clears the job's run user name, so a
// user created later with the same name does not take the job over.
//
// Job record, after the lockable record (zqblockable.h: base record, then
// Attributes from 2.04):
//   order  field         type       read when
//   2      UserVersion   Currency   version >= 2.04
//   3      RunUserName   string
//   4      RunCategory   string
//   5-10   RunType, StartDate, EndDate, StartTime, EndTime, Interval  i32 each
//   11     Days[1..7]    7 x u8     (Monday first)
//   12-14  DayNumber, DayOfMonth, DayOfWeek  i32 each
//   15     Months[1..12] 12 x u8
//   16     Definition    string (the expression's stored form)
//   17     LastRun       i64
//   18     RoutineVersion Currency  version >= 2.04
//   19     LockSlot      i32
// A loaded job of run type 1, 6, 7 or 8 without any day runs on every day.
// The checksum form is the lockable checksum form, then items 2 to 19.
//
// Lock space of a job in the configuration lock file (lock slot s):
//   ltShared, ltExclusive: offset 16785410 + 4096 * s, range 4096, index s + 4099
// The server holds ltExclusive on a job while it runs it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/catalog/zqbcatalogobj.h"
#include "engine/catalog/zqblockable.h"

class TZQBJob;
class TZQBUser;

// Run types.
enum : int32_t {
  ZQBJobOnce = 0,
  ZQBJobDaily = 1,
  ZQBJobWeekly = 2,
  ZQBJobMonthly = 3,
  ZQBJobEveryDays = 4,
  ZQBJobEveryWeeks = 5,
  ZQBJobHourly = 6,
  ZQBJobEveryHours = 7,
  ZQBJobEveryMinutes = 8,
  ZQBJobAtServerStart = 9
};
inline constexpr int32_t ZQBMaxJobCount = 4096;

// "Once", "Daily", ... "At Server Start" (the Type column); '' for others.
std::u16string GetJobRunTypeName(int32_t RunType);

// Indexed 1 to 7 (Monday to Sunday) and 1 to 12 (January to December); the
// entry 0 is never set.
using TZQBJobDays = std::array<bool, 8>;
using TZQBJobMonths = std::array<bool, 13>;

// The SQL of a job: parsed as a job routine; named "<job> job" in messages.
class TZQBJobRoutine : public TZQBConfigRoutine {
 public:
  explicit TZQBJobRoutine(TZQBJob* Job);
  std::u16string GetTypeName() const override;

 protected:
  int64_t GetRoutineVersion() const override;

 private:
  TZQBJob* FJob;
};

class TZQBJob : public TZQBLockableConfigObject {
 public:
  // Enabled, version 1.00, the definition with the job as parent, and the
  // configuration's version as RoutineVersion.
  explicit TZQBJob(TZQBConfig* OwnerConfig = nullptr);
  ~TZQBJob() override;

  // ---- Properties ------------------------------------------------------------
  // Memory only: the server runs the job.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  // Memory only: the job is running now.
  bool InProgress() const { return FInProgress; }
  void SetInProgress(bool Value) { FInProgress = Value; }
  int64_t UserVersion() const { return FUserVersion; }
  void SetUserVersion(int64_t Value);
  const std::u16string& RunUserName() const { return FRunUserName; }
  // The cached run user, else the configuration's user named RunUserName
  // (cached); nil when there is none: a job never falls back to another user.
  TZQBUser* GetRunUser();
  // Caches Value; a name different without case is stored and marks the job.
  void SetRunUser(TZQBUser* Value);
  const std::u16string& RunCategory() const { return FRunCategory; }
  void SetRunCategory(const std::u16string& Value);
  int32_t RunType() const { return FRunType; }
  void SetRunType(int32_t Value);
  int32_t StartDate() const { return FStartDate; }
  void SetStartDate(int32_t Value);
  int32_t EndDate() const { return FEndDate; }
  void SetEndDate(int32_t Value);
  int32_t StartTime() const { return FStartTime; }
  // Kept at a whole second (milliseconds 0).
  void SetStartTime(int32_t Value);
  int32_t EndTime() const { return FEndTime; }
  // Kept at the end of its second (milliseconds 999).
  void SetEndTime(int32_t Value);
  int32_t Interval() const { return FInterval; }
  void SetInterval(int32_t Value);
  // Index 1 (Monday) to 7; false outside.
  bool GetDays(int32_t Index) const;
  void SetDays(int32_t Index, bool Value);
  int32_t DayNumber() const { return FDayNumber; }
  void SetDayNumber(int32_t Value);
  int32_t DayOfMonth() const { return FDayOfMonth; }
  void SetDayOfMonth(int32_t Value);
  int32_t DayOfWeek() const { return FDayOfWeek; }
  void SetDayOfWeek(int32_t Value);
  // Index 1 (January) to 12; false outside.
  bool GetMonths(int32_t Index) const;
  void SetMonths(int32_t Index, bool Value);
  // "Mon, Thu", "Jan, Jul", "Second Tue".
  std::u16string DayNames() const;
  std::u16string MonthNames() const;
  std::u16string DayOfMonthName() const;
  TZQBJobRoutine* Definition() const { return FDefinition; }
  int64_t LastRun() const { return FLastRun; }
  void SetLastRun(int64_t Value);
  int64_t RoutineVersion() const { return FRoutineVersion; }
  int64_t LastRunError() const { return FLastRunError; }
  int32_t RunRetries() const { return FRunRetries; }
  int32_t LockSlot() const { return FLockSlot; }
  void SetLockSlot(int32_t Value);

  // ---- Schedule ----------------------------------------------------------------
  // Whether the job is due at Now (IsStartup: asked once as the server starts).
  bool RequiresScheduling(bool IsStartup, int64_t Now) const;
  bool RequiresScheduling(bool IsStartup) const;
  // For display: the first instant from Now (not before LastRun) at which
  // the due test holds, so it is when the job will run; 0 when there is none
  // (a window of no length, a once job that has run, no matching day).
  int64_t GetNextRun(int64_t Now) const;
  int64_t GetNextRun() const;
  // A failed run at Now: one more retry; after more than MaxRetries the job
  // is disabled and the count starts again. Does not mark the job modified.
  void SetLastRunError(int32_t MaxRetries, int64_t Now);
  void SetLastRunError(int32_t MaxRetries);
  // A successful run: the failed runs counted since the last success are
  // forgotten (LastRunError 0, RunRetries 0), so failures spread over a long
  // time never add up to the retry limit. Does not mark the job modified.
  void ClearLastRunError();

  // ---- Run user rule -----------------------------------------------------------
  // The run user when it exists and is not disabled; nil otherwise.
  TZQBUser* GetRunnableUser();
  // The user a run starting at Now runs as. Nil when there is no runnable
  // user: the run is then recorded as failed (SetLastRunError) and Refusal
  // holds the text of the log event; the job is not started.
  TZQBUser* GetRunUserForRun(int32_t MaxRetries, int64_t Now, std::u16string& Refusal);

  // 100 "Day number for month must be between 1 and 31".
  void InvalidDayNumberError() const;

  // ---- Overrides ---------------------------------------------------------------
  void SetModified(bool Value) override;
  std::u16string GetTypeName() const override { return u"job"; }
  void ResetReferences() override;
  void CollectDependency(TZQBConfigObject* ReferencedObject) override;
  void ReferenceRenamed(TZQBConfigObject* ReferencedObject, const std::u16string& NewName) override;
  void ReferenceDropped(TZQBConfigObject* ReferencedObject) override;
  int32_t GetMemorySize() const override;
  void Assign(TZQBConfigObject* FromObject, bool CopyReferences) override;
  void Save(TZQBMemoryStream& Stream, bool CRCOnly) override;
  void Load(TZQBMemoryStream& Stream) override;
  void Validate() override;
  // The definition compiles against the catalogue it has been given (the
  // Configuration database's, set by the owner).
  void Compile() override;
  void Decompile() override;
  std::u16string GetCreateSQL(bool, bool, bool) override;
  std::u16string GetDropSQL(bool, bool) override;
  bool GetUseAttributes() const override { return true; }
  int32_t GetLockSpaceOffset(TZQBLockType LockType) const override;
  int32_t GetLockSpaceRange(TZQBLockType LockType) const override;
  int32_t GetLockIndex(TZQBLockType LockType) const override;

  // The job's SQL from its first BEGIN keyword on (found word by word,
  // ignoring case, quoted texts and names and comments), or all of Text
  // when it has none.
  static std::u16string DefinitionBody(const std::u16string& Text);

 protected:
  int32_t InstanceSize() const override { return int32_t(sizeof(TZQBJob)); }

 private:
  template <typename T>
  void SetField(T& Field, const T& Value);
  // The monthly day rule for Date: the month is selected, and the day is the
  // DayOfMonth-th DayOfWeek, or DayNumber (the month's last day when shorter).
  bool MonthlyDayMatches(int32_t Date) const;
  bool DayMatches(int32_t Date) const;

  bool FEnabled = true;
  int64_t FUserVersion = 10000;  // 1.00
  TZQBUser* FRunUser = nullptr;  // cached, not owned
  std::u16string FRunUserName;
  std::u16string FRunCategory;
  int32_t FRunType = 0;
  int32_t FStartDate = 0;
  int32_t FEndDate = 0;
  int32_t FStartTime = 0;
  int32_t FEndTime = 0;
  int32_t FInterval = 0;
  TZQBJobDays FDays{};
  int32_t FDayNumber = 0;
  int32_t FDayOfMonth = 0;
  int32_t FDayOfWeek = 0;
  TZQBJobMonths FMonths{};
  TZQBJobRoutine* FDefinition;  // owned
  int64_t FLastRun = 0;
  int64_t FRoutineVersion = 0;
  bool FInProgress = false;
  int64_t FLastRunError = 0;
  int32_t FRunRetries = 0;
  int32_t FLockSlot = 0;
};

class TZQBJobs : public TZQBConfigObjects {
 public:
  explicit TZQBJobs(TZQBConfig* OwnerConfig = nullptr) : TZQBConfigObjects(OwnerConfig) {}
  TZQBJob* GetJob(int32_t Index) const { return static_cast<TZQBJob*>(Object(Index)); }
  TZQBConfigObject* CreateObject() override { return new TZQBJob(Config()); }
  std::u16string GetTypeName() const override { return u"job"; }
  int32_t GetMaxCount() const override { return ZQBMaxJobCount; }
  std::u16string GetTableName() const override { return u"Jobs"; }
  // One row per job; Type is GetJobRunTypeName, NextRun GetNextRun, and
  // UserName NULL when the job has no runnable user.
  void BuildTable(TZQBCatalog* CatalogToUse, TZQBBaseTable* TableToUse) override;
};
