// Jobs of a configuration (see zqbjobs.h).
#include "engine/catalog/zqbjobs.h"

#include <algorithm>

#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqbcalendar.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbsqlscan.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/services/zqblockmgr.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbdatetime.h"
#include "engine/catalog/zqbsqltext.h"

namespace {

// Implements a scheduled job: its stored fields, the test whether it is due, the search for its
// next run, the handling of failed runs and its SQL text. The due test is the single source of
// truth for the schedule, and the next-run search works by trying candidate instants against it.
// Dates are day numbers, times are milliseconds within a day, and a timestamp combines the two.
// The run user is stored by name and looked up on demand, so the cached pointer must be cleared
// whenever the configuration's users may have been replaced.
constexpr int64_t RecordFieldsVersion = 20400;  // UserVersion and RoutineVersion from 2.04
constexpr int32_t MinDayNumber = 1;
constexpr int32_t MaxDayNumber = 31;
// The due tests GetNextRun may make (a day or a minute each): every day
// rule repeats within 400 years (146097 days), and a job that runs by the
// minute or hour is found within a few days of minutes; beyond, there is no
// next run to show.
constexpr int64_t MaxNextRunChecks = 2000000;

// These arrays count from 0, while the day, month and week choices stored in a job count from 1,
// so each lookup subtracts 1.
const char16_t* const DayShortNames[] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
const char16_t* const MonthShortNames[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                           u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
const char16_t* const WhichNames[] = {u"First", u"Second", u"Third", u"Fourth", u"Last"};
// Indexed directly by the run type, so the order here must follow the values of the run type
// constants.
const char16_t* const RunTypeNames[] = {
    u"Once",          u"Daily",  u"Weekly",        u"Monthly",         u"Every X Days",
    u"Every X Weeks", u"Hourly", u"Every X Hours", u"Every X Minutes", u"At Server Start"};


// For 10:15 the time is 36900000: divided by the milliseconds of an hour it gives 10, and the 615
// whole minutes leave 15 after the remainder by 60.
int64_t HourOf(int64_t Time) { return Time / kMSecsPerHour; }
int64_t MinuteOf(int64_t Time) { return (Time / kMSecsPerMinute) % 60; }
int64_t DateOf(int64_t TimeStamp) { return TimeStamp / kMSecsPerDay; }
int64_t TimeOf(int64_t TimeStamp) { return TimeStamp % kMSecsPerDay; }
// The inverse of DateOf and TimeOf, provided the time is below one full day; a larger one would
// carry into the next date.
int64_t At(int64_t Date, int64_t Time) { return Date * kMSecsPerDay + Time; }

bool IsSharedOrExclusive(TZQBLockType LockType) {
  return LockType == ltShared || LockType == ltExclusive;
}

}  // namespace

std::u16string GetJobRunTypeName(int32_t RunType) {
  if (RunType < ZQBJobOnce || RunType > ZQBJobAtServerStart) return {};
  return RunTypeNames[RunType];
}

// ---- TZQBJobRoutine ---------------------------------------------------------------------

TZQBJobRoutine::TZQBJobRoutine(TZQBJob* Job) : TZQBConfigRoutine(Job), FJob(Job) {}

// The name is built from the owning job at each call, so it follows a rename. A job named Nightly
// gives "Nightly job".
std::u16string TZQBJobRoutine::GetTypeName() const { return FJob->Name() + u" job"; }

int64_t TZQBJobRoutine::GetRoutineVersion() const { return FJob->RoutineVersion(); }

// ---- TZQBJob ----------------------------------------------------------------------------

TZQBJob::TZQBJob(TZQBConfig* OwnerConfig)
    : TZQBLockableConfigObject(OwnerConfig), FDefinition(new TZQBJobRoutine(this)) {
  // A job never loaded from a record starts with the configuration's current version; Load and
  // Assign replace it with the stored one.
  FRoutineVersion = GetConfigVersion();
}

// The job owns its definition, which in turn points back to the job, so the two share one
// lifetime.
TZQBJob::~TZQBJob() { delete FDefinition; }

template <typename T>
void TZQBJob::SetField(T& Field, const T& Value) {
  // Most setters pass through here, so an unchanged value neither marks the job modified nor
  // touches the routine version.
  if (Field == Value) return;
  Field = Value;
  SetModified(true);
}

void TZQBJob::SetModified(bool Value) {
  TZQBLockableConfigObject::SetModified(Value);
  // Every change that marks the job modified also stamps the routine with the current
  // configuration version. Clearing the mark leaves the stamp alone.
  if (Value) FRoutineVersion = GetConfigVersion();
}

void TZQBJob::SetUserVersion(int64_t Value) { SetField(FUserVersion, Value); }

TZQBUser* TZQBJob::GetRunUser() {
  // The pointer is a cache of the lookup by name. A failed lookup is not remembered, so a user
  // created later under that name is found by the next call.
  if (FRunUser) return FRunUser;
  if (!Config() || !Config()->Users() || FRunUserName.empty()) return nullptr;
  FRunUser = static_cast<TZQBUser*>(Config()->Users()->FindByName(FRunUserName, false));
  return FRunUser;
}

void TZQBJob::SetRunUser(TZQBUser* Value) {
  FRunUser = Value;
  // Null clears only the cached pointer: the stored name stays and GetRunUser will look it up
  // again. A user whose name differs from the stored one only in letter case does not count as a
  // change.
  if (Value && !EqualsIgnoreCase(Value->Name(), FRunUserName)) {
    FRunUserName = Value->Name();
    SetModified(true);
  }
}

void TZQBJob::SetRunCategory(const std::u16string& Value) {
  // Letter case is ignored, so replacing "Backup" with "BACKUP" keeps the old spelling and does
  // not mark the job modified.
  if (EqualsIgnoreCase(Value, FRunCategory)) return;
  FRunCategory = Value;
  SetModified(true);
}

void TZQBJob::SetRunType(int32_t Value) { SetField(FRunType, Value); }
void TZQBJob::SetStartDate(int32_t Value) { SetField(FStartDate, Value); }
void TZQBJob::SetEndDate(int32_t Value) { SetField(FEndDate, Value); }

void TZQBJob::SetStartTime(int32_t Value) {
  // The start is cut to the beginning of its second and the end is stretched to the last
  // millisecond of its second. A window ending at 17:00:00 thus still includes 17:00:00.999. This
  // happens before the comparison, so times that differ only in milliseconds count as equal.
  SetTimeMSecond(Value, 0);
  SetField(FStartTime, Value);
}

void TZQBJob::SetEndTime(int32_t Value) {
  SetTimeMSecond(Value, 999);
  SetField(FEndTime, Value);
}

void TZQBJob::SetInterval(int32_t Value) { SetField(FInterval, Value); }

bool TZQBJob::GetDays(int32_t Index) const {
  // Days run from 1 to 7 and index the array directly. Any other index reads as false here and is
  // ignored by the setter; months work the same way with 1 to 12.
  return Index >= 1 && Index <= 7 && FDays[size_t(Index)];
}

void TZQBJob::SetDays(int32_t Index, bool Value) {
  if (Index >= 1 && Index <= 7) SetField(FDays[size_t(Index)], Value);
}

void TZQBJob::SetDayNumber(int32_t Value) { SetField(FDayNumber, Value); }
void TZQBJob::SetDayOfMonth(int32_t Value) { SetField(FDayOfMonth, Value); }
void TZQBJob::SetDayOfWeek(int32_t Value) { SetField(FDayOfWeek, Value); }

bool TZQBJob::GetMonths(int32_t Index) const {
  return Index >= 1 && Index <= 12 && FMonths[size_t(Index)];
}

void TZQBJob::SetMonths(int32_t Index, bool Value) {
  if (Index >= 1 && Index <= 12) SetField(FMonths[size_t(Index)], Value);
}

void TZQBJob::SetLastRun(int64_t Value) { SetField(FLastRun, Value); }
void TZQBJob::SetLockSlot(int32_t Value) { SetField(FLockSlot, Value); }

std::u16string TZQBJob::DayNames() const {
  std::u16string text;
  // The result is in week order whatever the order in which the days were set, for example "Mon,
  // Wed"; no day set gives an empty string.
  for (int32_t day = 1; day <= 7; ++day)
    if (FDays[size_t(day)])
      text += (text.empty() ? u"" : u", ") + std::u16string(DayShortNames[day - 1]);
  return text;
}

std::u16string TZQBJob::MonthNames() const {
  std::u16string text;
  for (int32_t month = 1; month <= 12; ++month)
    if (FMonths[size_t(month)])
      text += (text.empty() ? u"" : u", ") + std::u16string(MonthShortNames[month - 1]);
  return text;
}

std::u16string TZQBJob::DayOfMonthName() const {
  std::u16string text;
  // A choice of 2 and a weekday of 3 give "Second Wed". A value out of range leaves its half
  // empty, but the space between the halves stays.
  if (FDayOfMonth >= 1 && FDayOfMonth <= 5) text = WhichNames[FDayOfMonth - 1];
  text += u" ";
  if (FDayOfWeek >= 1 && FDayOfWeek <= 7) text += DayShortNames[FDayOfWeek - 1];
  return text;
}

// ---- Schedule ----------------------------------------------------------------------------

bool TZQBJob::DayMatches(int32_t Date) const { return GetDays(GetDayOfWeek(Date)); }

bool TZQBJob::MonthlyDayMatches(int32_t Date) const {
  const TZQBDateParts parts = DecodeDateValue(Date);
  if (!GetMonths(int32_t(parts.Month))) return false;
  // A nonzero FDayOfMonth selects the rule by weekday, and FDayNumber is then not looked at.
  if (FDayOfMonth != 0) return IsNthDayOfWeekInMonth(Date, FDayOfMonth, FDayOfWeek);
  // A month too short for the chosen day uses its last day instead. Day number 31 matches 30
  // April, since that is the month's last day and 30 is below 31; in May only the 31st matches.
  return parts.Day == FDayNumber || (Date == GetLastDayOfMonth(Date) && parts.Day < FDayNumber);
}

bool TZQBJob::RequiresScheduling(bool IsStartup, int64_t Now) const {
  const int64_t today = DateOf(Now);
  const int64_t time = TimeOf(Now);
  // A job that has never run has a last run of 0, which gives date 0 and time 0. The comparisons
  // with today below then treat it as having last run long ago.
  const int64_t lastDate = FLastRun == 0 ? 0 : DateOf(FLastRun);
  const int64_t lastTime = TimeOf(FLastRun);
  const bool inDates = FStartDate <= today && today <= FEndDate;
  // At server start only the date range counts; the time window and the days are not consulted. In
  // the regular test that run type falls to the default case and is never due.
  if (IsStartup) return FRunType == ZQBJobAtServerStart && inDates;
  // Both ends of the window are included. The test looks at the schedule alone: neither the
  // enabled flag nor the count of failed runs plays a part here.
  const bool inTimes = FStartTime <= time && time <= FEndTime;
  if (!inDates || !inTimes) return false;
  const bool dayOK = DayMatches(int32_t(today));
  switch (FRunType) {
    case ZQBJobOnce:
      return FLastRun == 0;
    case ZQBJobDaily:
    case ZQBJobWeekly:
      // The strict comparison allows one run per day: after a run at 08:00 the job is not due
      // again until a later date with a matching day.
      return dayOK && lastDate < today;
    case ZQBJobMonthly:
      return MonthlyDayMatches(int32_t(today)) && lastDate < today;
    case ZQBJobEveryDays:
      // Counted in calendar days, not in hours. With an interval of 3 and a last run on day 100,
      // the job is due from the start of the window on day 103; the weekday flags are ignored.
      return today >= lastDate + FInterval;
    case ZQBJobEveryWeeks:
      // The interval has to have passed and the weekday has to match. With 2 weeks and a last run
      // on day 100, the first possible day is 114.
      return dayOK && today >= lastDate + 7 * int64_t(FInterval);
    case ZQBJobHourly:
      if (!dayOK) return false;
      if (lastDate == today)
        return HourOf(time) >= HourOf(lastTime) + 1 && MinuteOf(time) >= MinuteOf(FStartTime);
      return lastDate < today && MinuteOf(time) >= MinuteOf(FStartTime);
    case ZQBJobEveryHours:
      if (!dayOK || lastDate > today) return false;
      if (lastDate == today) {
        if (HourOf(time) < HourOf(lastTime) + FInterval) return false;
      } else if (HourOf(time) < FInterval + HourOf(lastTime) - 24 * (today - lastDate)) {
        return false;
      }
      return MinuteOf(time) >= MinuteOf(FStartTime);
    case ZQBJobEveryMinutes:
      if (!dayOK || lastDate > today) return false;
      if (lastDate == today) {
        const int64_t hours = HourOf(time) - HourOf(lastTime);
        if (hours < 0) return false;
        // The hours since the last run are moved to the right-hand side. With an interval of 15
        // and a last run at 10:50, at 11:05 the test is 5 >= 15 + 50 - 60, which holds; at 11:04
        // it does not.
        return MinuteOf(time) >= FInterval + MinuteOf(lastTime) - 60 * hours;
      }
      return MinuteOf(time) >= FInterval + MinuteOf(lastTime) - 1440 * (today - lastDate);
    default:
      return false;
  }
}

bool TZQBJob::RequiresScheduling(bool IsStartup) const {
  return RequiresScheduling(IsStartup, CurrentTimeStamp(false));
}

int64_t TZQBJob::GetNextRun(int64_t Now) const {
  // The first instant from Now (and not before the last run) at which the
  // due test holds, so that what is shown is when the job will run. Inside a
  // day the due test depends on the hour and minute only, so the candidates
  // are the window's start and each following whole minute.
  if (FStartTime >= FEndTime) return 0;
  // A job run at server start has no predictable time, and a single run that has already taken
  // place has no next one. Both give 0, which stands for no next run throughout this method.
  if (FRunType < ZQBJobOnce || FRunType > ZQBJobEveryMinutes) return 0;
  if (FRunType == ZQBJobOnce && FLastRun != 0) return 0;
  // If the last run lies after Now, the search starts at the last run.
  const int64_t base = std::max(Now, FLastRun);
  const int64_t lastDate = FLastRun == 0 ? 0 : DateOf(FLastRun);
  // This relies on the order of the run type constants, where those that repeat within a day come
  // last. For the other types a second instant on the same day would give the same answer, so one
  // test a day is enough.
  const bool byMinute = FRunType >= ZQBJobHourly;
  int64_t budget = MaxNextRunChecks;
  // The day loop and the minute loop draw on the same budget, so their sum is limited and the
  // search ends even for a schedule that never matches.
  for (int64_t day = std::max<int64_t>(DateOf(base), FStartDate); day <= FEndDate && budget > 0;
       ++day, --budget) {
    if (FRunType == ZQBJobEveryDays || FRunType == ZQBJobEveryWeeks) {
      // The days before the interval has passed cannot match.
      const int64_t first = lastDate + (FRunType == ZQBJobEveryDays ? 1 : 7) * int64_t(FInterval);
      if (day < first) {
        // Jumps straight to the first possible day; the loop's own increment makes up for the 1
        // subtracted. With a last run on day 1000, an interval of 7 days and a search from day
        // 1003, the next day tried is 1007.
        day = first - 1;
        continue;
      }
    }
    if (FRunType == ZQBJobMonthly
            ? !MonthlyDayMatches(int32_t(day))
            : FRunType != ZQBJobOnce && FRunType != ZQBJobEveryDays && !DayMatches(int32_t(day)))
      continue;
    int64_t time = FStartTime;
    // On the first day the search begins at the current moment if the window has already opened.
    // If the window has closed by then, the minute loop does not run and the search goes on to the
    // next day.
    if (day == DateOf(base)) time = std::max(time, TimeOf(base));
    for (; time <= FEndTime && budget > 0; --budget) {
      if (RequiresScheduling(false, At(day, time))) return At(day, time);
      if (!byMinute) break;
      // Advances to the next whole minute, so 08:15:30 is followed by 08:16:00. Only the first
      // candidate of a day can lie within a minute.
      time = (time / kMSecsPerMinute + 1) * kMSecsPerMinute;
    }
  }
  return 0;
}

int64_t TZQBJob::GetNextRun() const { return GetNextRun(CurrentTimeStamp(false)); }

void TZQBJob::SetLastRunError(int32_t MaxRetries, int64_t Now) {
  FLastRunError = Now;
  ++FRunRetries;
  // MaxRetries counts the failures that are tolerated: with 3, the first three leave the job
  // enabled and the fourth disables it. The counters are then reset, so a job that is enabled
  // again starts with its full number of retries.
  if (FRunRetries > MaxRetries) {
    FEnabled = false;
    FLastRunError = 0;
    FRunRetries = 0;
  }
}

void TZQBJob::SetLastRunError(int32_t MaxRetries) {
  SetLastRunError(MaxRetries, CurrentTimeStamp(false));
}

void TZQBJob::ClearLastRunError() {
  // Ends a row of failures; without it, failures with successful runs between them would add up
  // and finally disable the job.
  FLastRunError = 0;
  FRunRetries = 0;
}

TZQBUser* TZQBJob::GetRunnableUser() {
  TZQBUser* user = GetRunUser();
  // A disabled user is treated like a missing one, so callers need only a null check.
  return user && !user->Disabled() ? user : nullptr;
}

TZQBUser* TZQBJob::GetRunUserForRun(int32_t MaxRetries, int64_t Now, std::u16string& Refusal) {
  Refusal.clear();
  if (TZQBUser* user = GetRunnableUser()) return user;
  // A run refused for lack of a usable user counts as a failed run, so a job left in that state is
  // disabled after its retries like any other failing job. The caller gets null and a text in
  // Refusal; on success Refusal is empty.
  SetLastRunError(MaxRetries, Now);
  Refusal = FRunUserName.empty()
                ? FormatMessageText(u"The %s %s was not run because it has no run user",
                                    {GetTypeName(), Name()})
                : FormatMessageText(
                      u"The %s %s was not run because its run user %s does not "
                      u"exist or is disabled",
                      {GetTypeName(), Name(), FRunUserName});
  return nullptr;
}

void TZQBJob::InvalidDayNumberError() const {
  MetadataError(FormatMessageText(u"Day number for month must be between %s and %s",
                                  {IntToString(MinDayNumber), IntToString(MaxDayNumber)}),
                0, 0);
}

// ---- Overrides ---------------------------------------------------------------------------

void TZQBJob::ResetReferences() {
  TZQBLockableConfigObject::ResetReferences();
  // The users may be replaced by a reload, so the pointer is dropped and the next GetRunUser finds
  // the user again by name.
  FRunUser = nullptr;
  // The failed runs in a row are state of the running server, not of the
  // stored job: a reload of the configuration (another writer) keeps them,
  // so that a failing job is still disabled after its retries.
}

namespace {
bool NamesUser(TZQBConfigObject* Object, const std::u16string& Name) {
  // Matches by type and by name. The object's present name is compared with the stored one, so a
  // rename must be passed on while the object still carries its old name. A job without a run user
  // matches nothing.
  return dynamic_cast<TZQBUser*>(Object) && !Name.empty() && EqualsIgnoreCase(Object->Name(), Name);
}
}  // namespace

void TZQBJob::CollectDependency(TZQBConfigObject* ReferencedObject) {
  if (NamesUser(ReferencedObject, FRunUserName)) ReferencedObject->GetDependencies()->Add(this);
}

void TZQBJob::ReferenceRenamed(TZQBConfigObject* ReferencedObject, const std::u16string& NewName) {
  if (!NamesUser(ReferencedObject, FRunUserName)) return;
  FRunUserName = NewName;
  SetModified(true);
}

void TZQBJob::ReferenceDropped(TZQBConfigObject* ReferencedObject) {
  if (!NamesUser(ReferencedObject, FRunUserName)) return;
  // The job keeps no name a later user could take; it runs as nobody.
  FRunUserName.clear();
  FRunUser = nullptr;
  SetModified(true);
}

int32_t TZQBJob::GetMemorySize() const {
  return TZQBLockableConfigObject::GetMemorySize() + StringByteSize(FRunUserName) +
         StringByteSize(FRunCategory) + FDefinition->GetMemorySize();
}

void TZQBJob::Assign(TZQBConfigObject* FromObject, bool CopyReferences) {
  TZQBLockableConfigObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TZQBJob*>(FromObject);
  if (!from) return;
  FUserVersion = from->FUserVersion;
  FRunUserName = from->FRunUserName;
  // The source may belong to another configuration, so its user pointer is not taken over; the
  // copied name is resolved again among this job's own users.
  FRunUser = nullptr;
  FRunCategory = from->FRunCategory;
  FRunType = from->FRunType;
  FStartDate = from->FStartDate;
  FEndDate = from->FEndDate;
  FStartTime = from->FStartTime;
  FEndTime = from->FEndTime;
  FInterval = from->FInterval;
  FDays = from->FDays;
  FDayNumber = from->FDayNumber;
  FDayOfMonth = from->FDayOfMonth;
  FDayOfWeek = from->FDayOfWeek;
  FMonths = from->FMonths;
  // The definition is copied by content, since each job deletes its own.
  FDefinition->Assign(from->FDefinition, CopyReferences);
  FLastRun = from->FLastRun;
  FRoutineVersion = from->FRoutineVersion;
}

void TZQBJob::Save(TZQBMemoryStream& Stream, bool CRCOnly) {
  TZQBLockableConfigObject::Save(Stream, CRCOnly);
  // The order of these writes is the record format, and Load must follow it item by item. The
  // enabled flag and the state of failed runs are not part of the record. The checksum flag
  // reaches only the base class.
  Stream.WriteCurrency(FUserVersion);
  Stream.WriteString(FRunUserName);
  Stream.WriteString(FRunCategory);
  for (int32_t value : {FRunType, FStartDate, FEndDate, FStartTime, FEndTime, FInterval})
    Stream.WriteInteger(value);
  for (int32_t day = 1; day <= 7; ++day) Stream.WriteBoolean(FDays[size_t(day)]);
  Stream.WriteInteger(FDayNumber);
  Stream.WriteInteger(FDayOfMonth);
  Stream.WriteInteger(FDayOfWeek);
  for (int32_t month = 1; month <= 12; ++month) Stream.WriteBoolean(FMonths[size_t(month)]);
  FDefinition->Save(Stream);
  Stream.WriteLargeInt(FLastRun);
  Stream.WriteCurrency(FRoutineVersion);
  Stream.WriteInteger(FLockSlot);
}

void TZQBJob::Load(TZQBMemoryStream& Stream) {
  TZQBLockableConfigObject::Load(Stream);
  // Records from before 20400 lack two items, the user version here and the routine version near
  // the end. Reading them anyway would shift all that follows, so they get substitutes: 10000,
  // which is 1.00, and the configuration's version.
  const bool current = GetConfigVersion() >= RecordFieldsVersion;
  FUserVersion = current ? Stream.ReadCurrency() : 10000;
  FRunUserName.clear();
  Stream.ReadString(FRunUserName);
  FRunCategory.clear();
  Stream.ReadString(FRunCategory);
  FRunUser = nullptr;
  FRunType = Stream.ReadInteger();
  FStartDate = Stream.ReadInteger();
  FEndDate = Stream.ReadInteger();
  FStartTime = Stream.ReadInteger();
  FEndTime = Stream.ReadInteger();
  FInterval = Stream.ReadInteger();
  bool anyDay = false;
  for (int32_t day = 1; day <= 7; ++day) {
    FDays[size_t(day)] = Stream.ReadBoolean();
    anyDay = anyDay || FDays[size_t(day)];
  }
  FDayNumber = Stream.ReadInteger();
  FDayOfMonth = Stream.ReadInteger();
  FDayOfWeek = Stream.ReadInteger();
  for (int32_t month = 1; month <= 12; ++month) FMonths[size_t(month)] = Stream.ReadBoolean();
  FDefinition->Load(Stream);
  FLastRun = Stream.ReadLargeInt();
  FRoutineVersion = current ? Stream.ReadCurrency() : GetConfigVersion();
  FLockSlot = Stream.ReadInteger();
  // For these four types a record with no day marked is read as running on all seven, since the
  // due test would otherwise never hold. Weekly jobs are left as they are. The flags are set
  // directly, so loading does not mark the job modified.
  if (!anyDay && (FRunType == ZQBJobDaily || FRunType == ZQBJobHourly ||
                  FRunType == ZQBJobEveryHours || FRunType == ZQBJobEveryMinutes))
    for (int32_t day = 1; day <= 7; ++day) FDays[size_t(day)] = true;
}

void TZQBJob::Validate() {
  TZQBLockableConfigObject::Validate();
  // The day number matters only when the monthly rule does not go by weekday, so an unused number
  // out of range is accepted.
  if (FRunType == ZQBJobMonthly && FDayOfMonth == 0 &&
      (FDayNumber < MinDayNumber || FDayNumber > MaxDayNumber))
    InvalidDayNumberError();
}

void TZQBJob::Compile() { FDefinition->Compile(); }

void TZQBJob::Decompile() { FDefinition->Decompile(); }

// Returns the text from its first BEGIN on, dropping what stands before it; without a BEGIN the
// whole text comes back. Positions count from 1, string indexes from 0.
std::u16string TZQBJob::DefinitionBody(const std::u16string& Text) {
  constexpr std::u16string_view keyword = u"BEGIN";
  int32_t position = 1;
  // Each word moves the position forward, so the walk ends with the text.
  while (position >= 1 && size_t(position) <= Text.size()) {
    const int32_t before = position;
    const std::u16string word = GetNextSQLWord(Text, position);
    if (word.empty() || position <= before) break;
    if (!EqualsIgnoreCase(word, keyword)) continue;
    // The position now stands just behind the word. In "JOB BEGIN" it is 10, so end is 9 and the
    // word starts at index 4. The characters there are compared once more, so the text is cut only
    // where the keyword really stands.
    const size_t end = size_t(position - 1);
    if (end >= keyword.size() &&
        EqualsIgnoreCase(std::u16string_view(Text).substr(end - keyword.size(), keyword.size()),
                         keyword))
      return Text.substr(end - keyword.size());
  }
  return Text;
}

std::u16string TZQBJob::GetCreateSQL(bool, bool, bool) {
  TZQBUser* runUser = GetRunUser();
  std::u16string sql = u"CREATE JOB " + Quoted(Name());
  auto line = [&sql](const std::u16string& Line) { sql += u"\r\n" + Line; };
  // The name of the user found is preferred, as it carries the current spelling; if there is none,
  // the stored name is written so that the statement still shows it.
  line(u"RUN AS " + Quoted(runUser ? runUser->Name() : FRunUserName));
  line(u"FROM DATE " + Literal(DateToText(FStartDate)) + u" TO DATE " +
       Literal(DateToText(FEndDate)));
  const std::u16string days = UpperCaseString(DayNames());
  const std::u16string n = IntToString(FInterval);
  // Every type writes one schedule clause, such as "EVERY 2 WEEKS ON MON, WED" or "MONTHLY ON
  // FIRST MON OF JAN, APR". An unknown type adds no clause and the remaining lines follow as
  // usual.
  switch (FRunType) {
    case ZQBJobOnce:
      line(u"ONCE");
      break;
    case ZQBJobDaily:
      line(u"DAILY ON " + days);
      break;
    case ZQBJobWeekly:
      line(u"WEEKLY ON " + days);
      break;
    case ZQBJobMonthly:
      line(u"MONTHLY" +
           (FDayOfMonth == 0 ? u" ON DAY " + IntToString(FDayNumber)
                             : u" ON " + UpperCaseString(DayOfMonthName())) +
           u" OF " + UpperCaseString(MonthNames()));
      break;
    case ZQBJobEveryDays:
      line(u"EVERY " + n + u" DAYS");
      break;
    case ZQBJobEveryWeeks:
      line(u"EVERY " + n + u" WEEKS ON " + days);
      break;
    case ZQBJobHourly:
      line(u"HOURLY ON " + days);
      break;
    case ZQBJobEveryHours:
      line(u"EVERY " + n + u" HOURS ON " + days);
      break;
    case ZQBJobEveryMinutes:
      line(u"EVERY " + n + u" MINUTES ON " + days);
      break;
    case ZQBJobAtServerStart:
      line(u"AT SERVER START");
      break;
    default:
      break;
  }
  line(u"BETWEEN TIME " + Literal(TimeToText(FStartTime, true)) + u" AND TIME " +
       Literal(TimeToText(FEndTime, true)));
  if (!FRunCategory.empty()) line(u"CATEGORY " + Literal(FRunCategory));
  // The header clauses have just been written from the fields, so only the part of the stored text
  // from BEGIN on is added; its own header would otherwise appear twice.
  line(TrimSQL(DefinitionBody(FDefinition->Expression())));
  if (!Description().empty()) line(u"DESCRIPTION " + Literal(TrimSQL(Description())));
  line(u"VERSION " + VersionText(FUserVersion));
  if (!Attributes().empty()) line(u"ATTRIBUTES " + Literal(TrimSQL(Attributes())));
  return sql;
}

std::u16string TZQBJob::GetDropSQL(bool, bool) { return u"DROP JOB " + Quoted(Name()); }

int32_t TZQBJob::GetLockSpaceOffset(TZQBLockType LockType) const {
  // A job's lock region depends on its slot, so two jobs sharing a slot would block each other.
  // Jobs lock only as shared or exclusive; other lock types get offset 0, range 0 and index -1.
  return IsSharedOrExclusive(LockType) ? ZQBLockMap::JobOffset(FLockSlot) : 0;
}

int32_t TZQBJob::GetLockSpaceRange(TZQBLockType LockType) const {
  return IsSharedOrExclusive(LockType) ? ZQBLockMap::RegionRange : 0;
}

int32_t TZQBJob::GetLockIndex(TZQBLockType LockType) const {
  return IsSharedOrExclusive(LockType) ? ZQBLockMap::JobIndex(FLockSlot) : -1;
}

// ---- TZQBJobs -----------------------------------------------------------------------------

void TZQBJobs::BuildTable(TZQBCatalog*, TZQBBaseTable* TableToUse) {
  // The widths fit the longest texts built above: "Every X Minutes" has 15 characters, and all
  // twelve month names with their separators take 12 * 3 + 11 * 2 = 58 of 60. A longer name needs
  // a wider column.
  TZQBSystemTableDefinition(TableToUse)
      .VarChar(u"Name")
      .Clob(u"Description")
      .Clob(u"Attributes")
      .Decimal(u"Version", 2)
      .VarChar(u"Category", 15)
      .VarChar(u"UserName")
      .Column(u"StartDate", ZQB_DT_DATE)
      .Column(u"EndDate", ZQB_DT_DATE)
      .VarChar(u"Type", 15)
      .Integer(u"Interval")
      .VarChar(u"Days", 60)
      .Integer(u"DayNumber")
      .VarChar(u"DayOfMonth", 15)
      .VarChar(u"Months", 60)
      .Column(u"StartTime", ZQB_DT_TIME)
      .Column(u"EndTime", ZQB_DT_TIME)
      .Clob(u"Definition")
      .TimeStamp(u"LastRun")
      .TimeStamp(u"NextRun")
      .Boolean(u"Enabled")
      .Clob(u"CreateSQL", true)
      .Clob(u"DropSQL", true)
      .Index(u"Name");
}
