// The engine's list of its slowest statements: see zqbloggedstmts.h.
#include "engine/services/zqbloggedstmts.h"

#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbsync.h"
#include "engine/foundation/zqbtype.h"
#include "engine/values/zqbdatetime.h"

namespace {

constexpr int32_t kStatementsGrowth = 128;
constexpr char16_t kRedactedOperand[] = u"'*****'";

// ---- A light scanner for RedactPasswordClauses --------------------------------

enum class TTokenKind { tkEnd, tkWord, tkQuotedName, tkLiteral, tkSymbol };

struct TToken {
  TTokenKind Kind = TTokenKind::tkEnd;
  size_t Start = 0;
  size_t End = 0;
};

bool IsWordChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_' || c == u'$' || c > 0x7F;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// End of a run quoted by Quote starting at Pos (the opening quote); a doubled
// quote stands for one; an unterminated run ends with the text.
size_t SkipQuoted(const std::u16string& s, size_t Pos, char16_t Quote) {
  size_t i = Pos + 1;
  while (i < s.size()) {
    if (s[i] == Quote) {
      if (i + 1 < s.size() && s[i + 1] == Quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return s.size();
}

// The token at or after Pos, skipping white space and comments.
TToken NextToken(const std::u16string& s, size_t Pos) {
  size_t i = Pos;
  for (;;) {
    while (i < s.size() && s[i] <= u' ') ++i;
    if (i + 1 < s.size() && s[i] == u'-' && s[i + 1] == u'-') {
      while (i < s.size() && s[i] != u'\n' && s[i] != u'\r') ++i;
      continue;
    }
    if (i + 1 < s.size() && s[i] == u'/' && s[i + 1] == u'*') {
      const size_t close = s.find(u"*/", i + 2);
      i = close == std::u16string::npos ? s.size() : close + 2;
      continue;
    }
    break;
  }
  TToken t;
  t.Start = i;
  if (i >= s.size()) {
    t.Kind = TTokenKind::tkEnd;
    t.End = i;
    return t;
  }
  const char16_t c = s[i];
  if (c == u'\'') {
    t.Kind = TTokenKind::tkLiteral;
    t.End = SkipQuoted(s, i, u'\'');
  } else if (c == u'"') {
    t.Kind = TTokenKind::tkQuotedName;
    t.End = SkipQuoted(s, i, u'"');
  } else if ((c == u'X' || c == u'x') && i + 1 < s.size() && s[i + 1] == u'\'') {
    t.Kind = TTokenKind::tkLiteral;  // hexadecimal constant
    t.End = SkipQuoted(s, i + 1, u'\'');
  } else if (IsDigit(c) || (c == u'.' && i + 1 < s.size() && IsDigit(s[i + 1]))) {
    size_t j = i;
    while (j < s.size() && (IsWordChar(s[j]) || s[j] == u'.')) {
      const bool exponent = (s[j] == u'e' || s[j] == u'E') && j + 1 < s.size() &&
                            (s[j + 1] == u'+' || s[j + 1] == u'-');
      j += exponent ? 2 : 1;
    }
    t.Kind = TTokenKind::tkLiteral;
    t.End = j;
  } else if (IsWordChar(c)) {
    size_t j = i;
    while (j < s.size() && IsWordChar(s[j])) ++j;
    t.Kind = TTokenKind::tkWord;
    t.End = j;
  } else {
    t.Kind = TTokenKind::tkSymbol;
    t.End = i + 1;
  }
  return t;
}

bool IsSymbol(const std::u16string& s, const TToken& t, char16_t c) {
  return t.Kind == TTokenKind::tkSymbol && s[t.Start] == c;
}

// From an opening parenthesis to the end of its matching one (or the text).
size_t SkipParentheses(const std::u16string& s, const TToken& Open) {
  int32_t depth = 0;
  TToken t = Open;
  while (t.Kind != TTokenKind::tkEnd) {
    if (IsSymbol(s, t, u'(')) ++depth;
    if (IsSymbol(s, t, u')') && --depth == 0) return t.End;
    t = NextToken(s, t.End);
  }
  return s.size();
}

// One operand value at token t: its end, and whether its text holds a constant.
bool ScanValue(const std::u16string& s, TToken t, size_t& End, bool& Secret) {
  while (IsSymbol(s, t, u'-') || IsSymbol(s, t, u'+')) t = NextToken(s, t.End);
  switch (t.Kind) {
    case TTokenKind::tkLiteral:
      End = t.End;
      Secret = true;
      return true;
    case TTokenKind::tkSymbol:
      if (!IsSymbol(s, t, u'(')) return false;
      End = SkipParentheses(s, t);
      Secret = true;
      return true;
    case TTokenKind::tkWord:
    case TTokenKind::tkQuotedName: {
      const TToken next = NextToken(s, t.End);
      if (t.Kind == TTokenKind::tkWord && IsSymbol(s, next, u'(')) {
        End = SkipParentheses(s, next);  // a function call
        Secret = true;
      } else {
        End = t.End;  // a variable or column: no secret in the text
      }
      return true;
    }
    case TTokenKind::tkEnd:
      break;
  }
  return false;
}

bool IsOperator(const std::u16string& s, const TToken& t) {
  if (t.Kind != TTokenKind::tkSymbol) return false;
  const char16_t c = s[t.Start];
  return c == u'|' || c == u'+' || c == u'-' || c == u'*' || c == u'/' || c == u'%' ||
         c == u'.';
}

}  // namespace

std::u16string RedactPasswordClauses(const std::u16string& SQL) {
  std::u16string result;
  size_t copied = 0;
  TToken t = NextToken(SQL, 0);
  while (t.Kind != TTokenKind::tkEnd) {
    if (t.Kind == TTokenKind::tkWord &&
        EqualsIgnoreCase(std::u16string_view(SQL).substr(t.Start, t.End - t.Start), u"PASSWORD")) {
      const TToken first = NextToken(SQL, t.End);
      size_t end = 0;
      bool secret = false;
      if (ScanValue(SQL, first, end, secret)) {
        // Further values joined by operators belong to the operand.
        for (;;) {
          TToken op = NextToken(SQL, end);
          if (!IsOperator(SQL, op)) break;
          TToken next = NextToken(SQL, op.End);
          while (IsOperator(SQL, next) && SQL[next.Start] == u'|') next = NextToken(SQL, next.End);
          size_t valueEnd = 0;
          bool valueSecret = false;
          if (!ScanValue(SQL, next, valueEnd, valueSecret)) break;
          end = valueEnd;
          secret = secret || valueSecret;
        }
        if (secret) {
          result.append(SQL, copied, first.Start - copied);
          result.append(kRedactedOperand);
          copied = end;
        }
        t = NextToken(SQL, end);
        continue;
      }
    }
    t = NextToken(SQL, t.End);
  }
  result.append(SQL, copied, std::u16string::npos);
  return result;
}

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
                               uint32_t AExecutionTime, int32_t ARowsAffected) {
  const std::u16string sql = RedactPasswordClauses(ASQL);
  TZQBWriteGuard guard(*FLock);
  if (FMaxCount < 1) return;
  std::unique_ptr<TZQBLoggedStatement> entry;
  if (Count() >= FMaxCount) {
    // Full: only a statement slower than the fastest entry takes its place.
    if (AExecutionTime <= FStatements.back()->ExecutionTime()) return;
    entry = std::move(FStatements.back());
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
  const int32_t position = MinExecutionTime == 0 ? 0 : FindPosition(MinExecutionTime);
  FStatements.resize(static_cast<size_t>(position));
}

void TZQBLoggedStatements::SetMaxCount(int32_t Value) {
  TZQBWriteGuard guard(*FLock);
  const int32_t keep = Value < 0 ? 0 : Value;
  if (Count() > keep) FStatements.resize(static_cast<size_t>(keep));
  FMaxCount = Value;
}

void TZQBLoggedStatements::BeginRead() { FLock->EnterRead(ZQBInfiniteWait); }

void TZQBLoggedStatements::EndRead() { FLock->LeaveRead(); }
