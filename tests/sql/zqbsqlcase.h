// The SQL case files of tests/sql (*.sqlcase, described in README.md beside
// this file): a case is a list of steps (a table made from a CREATE TABLE
// text, a statement with what it must give, a restart of the session) with a
// marker saying whether SQLite checks it too. ParseSqlCases reads one file's
// text; a line it does not understand is an error with its line number, so
// that a typing error in a case never passes as an empty check.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zqbsqlcase {

enum class TStepKind { Table, Statement, Restart };

struct TStep {
  TStepKind Kind = TStepKind::Statement;
  std::string Text;  // the CREATE TABLE text or the statement
  int Line = 0;      // where the step starts in its file
  // What a statement must give (at most one of them; none: it succeeds).
  bool ExpectRows = false;
  bool AnyOrder = false;  // the rows in any order
  std::vector<std::vector<std::string>> Rows;
  bool ExpectCount = false;
  int64_t Count = 0;  // affected rows
  bool ExpectError = false;
  int32_t ErrorCode = 0;  // the engine's code; SQLite only has to fail
  // The engine's error text exactly (after "error"; empty: not checked).
  bool ExpectMessage = false;
  std::string Message;
  // A script's OUT parameters after its run: name and text ("NULL" for a
  // null), in the order written; they may follow rows of its cursor.
  std::vector<std::pair<std::string, std::string>> Outs;
};

// A statement that is a script (SCRIPT ... BEGIN ... END) runs through
// PrepareScript instead of PrepareStatement.
inline bool IsScript(const std::string& Text) {
  if (Text.size() < 6) return false;
  std::string word = Text.substr(0, 6);
  for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
  return word == "SCRIPT" && (Text.size() == 6 || !std::isalnum(static_cast<unsigned char>(Text[6])));
}

struct TCase {
  std::string File;
  std::string Name;
  int Line = 0;
  bool CheckedBySqlite = false;
  // Not yet run through the engine, for this reason (SQLite still checks it).
  std::string Waiting;
  std::vector<TStep> Steps;
};

// How a test names its case in messages.
inline void PrintTo(const TCase& Case, std::ostream* Out) {
  *Out << Case.File << ":" << Case.Line << " (" << Case.Name << ")";
}

class TCaseError : public std::runtime_error {
 public:
  TCaseError(const std::string& File, int Line, const std::string& What)
      : std::runtime_error(File + ":" + std::to_string(Line) + ": " + What) {}
};

inline std::string Trim(const std::string& Text) {
  const size_t first = Text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const size_t last = Text.find_last_not_of(" \t\r");
  return Text.substr(first, last - first + 1);
}

// One expected row: cells separated by " | " (a lone "|" too), trimmed.
inline std::vector<std::string> SplitRow(const std::string& Line) {
  std::vector<std::string> cells;
  std::string cell;
  for (char c : Line) {
    if (c == '|') {
      cells.push_back(Trim(cell));
      cell.clear();
    } else {
      cell.push_back(c);
    }
  }
  cells.push_back(Trim(cell));
  return cells;
}

inline std::vector<TCase> ParseSqlCases(const std::string& File, const std::string& Text) {
  std::vector<TCase> cases;
  std::istringstream in(Text);
  std::string raw;
  int line = 0;
  bool inRows = false;
  auto current = [&]() -> TCase& {
    if (cases.empty()) throw TCaseError(File, line, "a step before the first \"case\" line");
    return cases.back();
  };
  auto lastStatement = [&](const char* What) -> TStep& {
    TCase& c = current();
    if (c.Steps.empty() || c.Steps.back().Kind != TStepKind::Statement)
      throw TCaseError(File, line, std::string("\"") + What + "\" without a statement before it");
    TStep& step = c.Steps.back();
    if (step.ExpectRows || step.ExpectCount || step.ExpectError)
      throw TCaseError(File, line, "a second expectation of one statement");
    return step;
  };
  auto number = [&](const std::string& Value) {
    try {
      size_t used = 0;
      const long long n = std::stoll(Value, &used);
      if (used != Value.size()) throw std::invalid_argument(Value);
      return int64_t(n);
    } catch (const std::exception&) {
      throw TCaseError(File, line, "not a number: \"" + Value + "\"");
    }
  };
  while (std::getline(in, raw)) {
    ++line;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    if (inRows) {
      const std::string row = Trim(raw);
      if (row == "end") {
        inRows = false;
      } else {
        current().Steps.back().Rows.push_back(SplitRow(row));
      }
      continue;
    }
    // A continuation line (two blanks first) adds to the step before it.
    if (raw.size() > 2 && raw[0] == ' ' && raw[1] == ' ' && !Trim(raw).empty()) {
      TCase& c = current();
      if (c.Steps.empty() || c.Steps.back().Kind == TStepKind::Restart)
        throw TCaseError(File, line, "a continuation line without a table or statement");
      c.Steps.back().Text += "\n" + Trim(raw);
      continue;
    }
    const std::string text = Trim(raw);
    if (text.empty() || text[0] == '#') continue;
    const size_t space = text.find(' ');
    const std::string word = text.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : Trim(text.substr(space + 1));
    if (word == "case") {
      if (rest.empty()) throw TCaseError(File, line, "a case without a name");
      for (const TCase& c : cases)
        if (c.Name == rest) throw TCaseError(File, line, "a second case named \"" + rest + "\"");
      cases.push_back({File, rest, line, false, {}, {}});
    } else if (word == "sqlite" && rest.empty()) {
      current().CheckedBySqlite = true;
    } else if (word == "waiting") {
      if (rest.empty()) throw TCaseError(File, line, "\"waiting\" without its reason");
      current().Waiting = rest;
    } else if (word == "table" || word == "sql") {
      if (rest.empty()) throw TCaseError(File, line, "\"" + word + "\" without its text");
      TStep step;
      step.Kind = word == "table" ? TStepKind::Table : TStepKind::Statement;
      step.Text = rest;
      step.Line = line;
      current().Steps.push_back(step);
    } else if (word == "restart" && rest.empty()) {
      TStep step;
      step.Kind = TStepKind::Restart;
      step.Line = line;
      current().Steps.push_back(step);
    } else if (word == "rows" && (rest.empty() || rest == "any order")) {
      TStep& step = lastStatement("rows");
      step.ExpectRows = true;
      step.AnyOrder = !rest.empty();
      inRows = true;
    } else if (word == "count") {
      TStep& step = lastStatement("count");
      step.ExpectCount = true;
      step.Count = number(rest);
    } else if (word == "error") {
      TStep& step = lastStatement("error");
      step.ExpectError = true;
      step.ErrorCode = int32_t(number(rest));
    } else if (word == "message") {
      TCase& c = current();
      if (c.Steps.empty() || !c.Steps.back().ExpectError || c.Steps.back().ExpectMessage)
        throw TCaseError(File, line, "\"message\" without an \"error\" line before it");
      if (rest.empty()) throw TCaseError(File, line, "\"message\" without its text");
      c.Steps.back().ExpectMessage = true;
      c.Steps.back().Message = rest;
    } else if (word == "out") {
      TCase& c = current();
      if (c.Steps.empty() || c.Steps.back().Kind != TStepKind::Statement ||
          !IsScript(c.Steps.back().Text) || c.Steps.back().ExpectError)
        throw TCaseError(File, line, "\"out\" without a script before it");
      const size_t equals = rest.find('=');
      if (equals == std::string::npos || Trim(rest.substr(0, equals)).empty())
        throw TCaseError(File, line, "\"out\" needs name = value");
      c.Steps.back().Outs.emplace_back(Trim(rest.substr(0, equals)), Trim(rest.substr(equals + 1)));
    } else {
      throw TCaseError(File, line, "not a line of a case: \"" + text + "\"");
    }
  }
  if (inRows) throw TCaseError(File, line, "rows without their \"end\"");
  for (const TCase& c : cases)
    if (c.Steps.empty()) throw TCaseError(File, c.Line, "the case \"" + c.Name + "\" has no step");
  return cases;
}

// Rows as one text for messages and comparisons: a row a line, cells
// separated by " | ".
inline std::string RowsText(const std::vector<std::vector<std::string>>& Rows) {
  std::string out;
  for (const auto& row : Rows) {
    for (size_t i = 0; i < row.size(); ++i) out += (i == 0 ? "" : " | ") + row[i];
    out += "\n";
  }
  return out;
}

// Whether Actual is what the step expects (sorted first for "any order").
inline bool SameRows(const TStep& Step, std::vector<std::vector<std::string>> Actual) {
  std::vector<std::vector<std::string>> expected = Step.Rows;
  if (Step.AnyOrder) {
    std::sort(expected.begin(), expected.end());
    std::sort(Actual.begin(), Actual.end());
  }
  return expected == Actual;
}

}  // namespace zqbsqlcase
