// The database object's services: SQL execution, catalogue lookups, logs,
// connection loss and the error report, backup and delimited files (see
// uDB.h and README.md).
#include <cmath>
#include <fstream>

#include "engine/components/zqbcomperror.h"
#include "framework/data/uDB.h"
#include "framework/data/uDBProcRunner.h"
#include "framework/data/uQueryBuilderEngine.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSystemDB.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbhttp.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbsysutils.h"

using kvtext::Replaced;
using kvtext::ReplacedNoCase;
using kvtext::UpperText;

namespace {

// Every macro from Marker up to and including its "]" replaced by Value; a
// marker without a closing "]" stays and ends the step.
std::u16string ReplaceMacro(std::u16string S, const std::u16string& Marker, const std::u16string& Value) {
  // The search goes on behind the inserted value, so a value that contained the marker could not
  // be replaced without end. With the marker "[STR" and the value 2001-01-01, "D = [STR x] "
  // becomes "D = 2001-01-01 ".
  for (size_t at = S.find(Marker); at != std::u16string::npos; at = S.find(Marker, at + Value.size())) {
    const size_t close = S.find(u']', at);
    if (close == std::u16string::npos) break;
    S.replace(at, close - at + 1, Value);
  }
  return S;
}

// Runs one statement on the database component; the rows affected.
int32_t ExecuteOnDatabase(TZQBDatabase* DB, const std::u16string& SQL) {
  // A query of its own for each call leaves the object's shared queries, and any rows open in
  // them, untouched. Errors of the open or of the statement go up to the caller.
  if (DB == nullptr) throw Exception(u"Database is not yet connected, cannot run SQL.");
  DB->Open();
  TZQBQuery q(nullptr);
  q.SetSessionName(DB->SessionName());
  q.SetDatabaseName(DB->DatabaseName());
  // With parameter checking off, a colon in the text is not taken for the start of a parameter.
  q.SetParamCheck(false);
  q.SQL()->SetText(SQL);
  q.ExecSQL();
  return q.RowsAffected();
}

// The digits come without grouping or padding, so the result can be joined straight into SQL text.
std::u16string Decimal(int64_t V) { return ZQBFromUtf8(std::to_string(V)); }

// The SQL string literals of a text replaced by '?' (what an error report
// may carry of a statement).
std::u16string StripLiterals(const std::u16string& Text) {
  // "Code = 'A''B' AND ID = 5" becomes "Code = '?' AND ID = 5": numbers and names stay, quoted
  // text does not. A literal with no closing quote runs to the end of the text, so what follows it
  // is dropped rather than passed on.
  std::u16string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] != u'\'') {
      out += Text[i];
      continue;
    }
    size_t end = i + 1;
    for (; end < Text.size(); ++end) {
      if (Text[end] == u'\'') {
        // Two quotes in a row are one quote inside the literal, so both are passed over and the
        // literal goes on.
        if (end + 1 < Text.size() && Text[end + 1] == u'\'') {
          ++end;
          continue;
        }
        break;
      }
    }
    out += u"'?'";
    // This leaves the index on the closing quote; the loop's own step then moves past it.
    i = end;
  }
  return out;
}

}  // namespace

std::u16string SQLDurationIntervalMessage(double aStartTime, double aEndTime, bool aWithHTML) {
  // Times are in days, so the difference is multiplied by the 86400 seconds of a day: 0.0001 of a
  // day is 8.64 seconds.
  const double seconds = (aEndTime - aStartTime) * 86400.0;
  const std::u16string number = FormatFloat(u"#,##0.00", seconds);
  std::u16string sentence;
  // The tests run from the largest limit down, so that the strongest sentence wins. The limits
  // themselves are outside: exactly 10 seconds gets no sentence, while 12 seconds gives "Slow,
  // operation has taken more than 10 seconds.", a CR and "12.00 seconds."
  if (seconds > 90) sentence = u"Very Slow, operation has taken more than 90 seconds.\r";
  else if (seconds > 40) sentence = u"Quite Slow, operation has taken more than 40 seconds.\r";
  else if (seconds > 10) sentence = u"Slow, operation has taken more than 10 seconds.\r";
  const bool suffix = seconds <= 40;
  if (!aWithHTML) return sentence + number + (suffix ? u" seconds." : u"");
  std::u16string html;
  // The sentence ends in a CR that has no use inside the paragraph, so its last character is cut
  // off.
  if (!sentence.empty()) html = u"<p style=\"color:red\">" + sentence.substr(0, sentence.size() - 1) + u"</p>";
  return html + number + (suffix ? u" seconds." : u"");
}

// ---- SQL execution services -------------------------------------------------------------------

std::u16string TkvDBObject::ExecData(const std::u16string& aSQLString) {
  // Work asked for while the application is closing is skipped, and the empty text tells it apart
  // from a success or an error.
  if (ApplicationExiting) return u"";
  try {
    const int32_t rows = ExecuteOnDatabase(DB, aSQLString);
    // Statements that report no affected rows, such as a CREATE TABLE or an UPDATE that matched
    // nothing, get the short text.
    if (rows < 1) return u"SQL Executed OK";
    return Format(u"SQL Executed OK, %d rows affected.", {rows});
  } catch (const Exception& e) {
    // An SQL error becomes the returned text and is not raised. Callers that run several
    // statements rely on this to go on after a failure, and a caller that must know the result has
    // to read the text.
    return u"\"ExecData\" SQL execution raised an error: " + e.Message();
  }
}

std::u16string TkvDBObject::ExecData(const std::u16string& aSQLString, std::initializer_list<Variant> Args) {
  // The statement is a format pattern here, so a percent sign meant as itself, as in a LIKE, must
  // be doubled. The overload without arguments takes the text as it stands.
  return ExecData(Format(aSQLString, Args));
}

std::u16string TkvDBObject::ExecScript(const std::u16string& aSQLString) {
  if (ApplicationExiting) return u"";
  TZQBScript* script = GetScript();
  // The script component is shared, so what it last ran is released before the new text goes in.
  script->Close();
  script->UnPrepare();
  script->SQL()->SetText(aSQLString);
  // The connection is tested after the text is loaded, so without a connection the component still
  // holds the new script, though nothing runs.
  if (!Connected()) {
    ShowMessage(u"Not connected to the database, cannot run script.");
    return u"";
  }
  std::u16string outcome;
  try {
    script->ExecScript();
    outcome = u"Script executed ok";
  } catch (const Exception& e) {
    ShowMessage(Format(u"Exec Script caused error: %s \rRunning SQL: \r%s", {e.Message(), aSQLString}));
    outcome = u"Script generated error: " + e.Message();
  }
  // The clean-up runs after success and failure alike. Its own errors are dropped so that they
  // cannot hide the outcome of the script.
  try {
    script->Close();
    script->UnPrepare();
  } catch (const Exception&) {
  }
  return outcome;
}

std::u16string TkvDBObject::ExecScript(const std::u16string& aSQLString, std::initializer_list<Variant> Args) {
  return ExecScript(Format(aSQLString, Args));
}

// Converts without running: the statement goes into the shared script component, is rewritten
// there, and the result is read back from the same place. The previous text of the component is
// lost.
std::u16string TkvDBObject::ConvertSQLToScript(const std::u16string& aSQLStatement) {
  if (ApplicationExiting) return u"";
  TZQBScript* script = GetScript();
  script->Close();
  script->UnPrepare();
  script->SQL()->SetText(aSQLStatement);
  script->ConvertSQL(0);
  return script->SQL()->Text();
}

std::u16string TkvDBObject::ExecuteMultipartSQLStatementOrScript(const std::u16string& aSQLStatementOrScript) {
  // Finding the word at position 0 of the text with a blank in front means that the text itself
  // must begin with "SCRIPT" in capitals. A leading blank or line break sends it to the tests
  // below.
  if ((u" " + aSQLStatementOrScript).rfind(u" SCRIPT", 0) == 0)
    return u"Running Script.\r " + ExecScript(aSQLStatementOrScript);
  // Without a "!" there is nothing to split, so the text goes to ExecData whole.
  if (aSQLStatementOrScript.find(u'!') == std::u16string::npos)
    return u"Running simple SQL Statement.\r " + ExecData(aSQLStatementOrScript);
  std::u16string outcome = u"Running multipart SQL Statement.";
  // A part that fails does not stop the next ones, since ExecData hands back its error as text.
  // The outcome therefore has one entry for each part, in order.
  for (const auto& part : SplitMultipartSQL(aSQLStatementOrScript)) outcome += u"\r " + ExecData(part);
  return outcome;
}

std::u16string TkvDBObject::TestPrepareMultipartSQLStatement(const std::u16string& Value) {
  // The text is split before the question so that the question can name the number of statements.
  const std::vector<std::u16string> parts = SplitMultipartSQL(Value);
  if (!SimpleCheck(Format(u"Prepare %d statements", {int32_t(parts.size())}), false)) return u"";
  std::u16string outcome = u"Testing multipart SQL Statement";
  for (size_t i = 0; i < parts.size(); ++i) {
    // Each part has its own try, so one bad statement is reported and the rest are still tested.
    // Parts are only prepared, so no data changes. They are numbered from 0: the second statement
    // is reported as part 1.
    try {
      FLocalQ->Close();
      FLocalQ->UnPrepare();
      FLocalQ->SQL()->SetText(parts[i]);
      FLocalQ->Prepare();
      outcome += u"\r" + Format(u"Part %d, prepared OK.", {int32_t(i)});
    } catch (const Exception& e) {
      outcome += u"\r" + Format(u"Part %d, RAISED ERROR.", {int32_t(i)}) + u"\r" + e.Message();
    }
  }
  return outcome;
}

// Runs on the object's shared procedure component. When rows come back, the callback leads through
// ShowProcDataGrid to the grid, and closing the grid ends in ProcGridCloseQuery, which releases
// the component.
std::u16string TkvDBObject::ExecuteProcByName(const std::u16string& aStoredProcName, const std::u16string& aTitle,
                                              bool aConfirmFirst, const std::u16string& aUserMessage) {
  return kvproc::ExecuteProcByName(GetStoredProc(), aStoredProcName, aTitle, aConfirmFirst, aUserMessage,
                                   [this](const std::u16string& Title) { ShowProcDataGrid(Title); });
}

void TkvDBObject::ShowProcDataGrid(const std::u16string& aTitle) {
  kvproc::ShowProcDataGrid(GetStoredProc(), aTitle, [this] { ProcGridCloseQuery(); });
}

void TkvDBObject::ProcGridCloseQuery() {
  // The field is tested rather than asking GetStoredProc, so a close that comes when there is no
  // component does nothing.
  if (FStoredProc != nullptr) kvproc::CloseProc(FStoredProc);
}

std::u16string TkvDBObject::GetSQLScript() {
  // The adapter lives only as long as this call, so the query builder must be done with it when
  // Execute returns.
  TfqbZQBEngine adapter(this);
  adapter.SetDatabase(DB);
  std::u16string sql;
  TkvQueryBuilderService* builder = QueryBuilderService();
  // A missing builder and a refused dialog end alike, with the notice and an empty text, so
  // callers need test only for empty.
  if (builder != nullptr && builder->Execute(&adapter, false, sql)) return sql;
  ShowTimedMessage(u"Nothing added");
  return u"";
}

// Takes the next number from the stored procedure "UID", whose first parameter carries the result.
// It borrows the shared procedure component, so whatever that had open is closed first.
int32_t TkvDBObject::UID() {
  TZQBStoredProc* proc = GetStoredProc();
  proc->Close();
  proc->UnPrepare();
  proc->SetStoredProcName(u"UID");
  proc->ExecProc();
  // The value must be read before UnPrepare releases the procedure.
  const int32_t id = proc->Params()->Items(0)->Value().AsInteger();
  proc->UnPrepare();
  return id;
}

int32_t TkvDBObject::CurrentUID() {
  FLocalQ->RefreshData(u" SELECT MIN(UID) FROM SystemDB.UIDGenerator ");
  // The generator's number is taken as the next one to give out, hence the minus one below: 501
  // gives 500. If no row can be read, the fallback of 1 gives 0.
  const int32_t v = FLocalQ->Active() && !FLocalQ->IsEmpty() ? FLocalQ->Fields(0)->AsInteger() : 1;
  FLocalQ->CloseUnprepare();
  return v - 1;
}

int32_t TkvDBObject::MaxID(const std::u16string& aTableName) {
  // IDs above the generator's current number are left out, so a row with an ID from some other
  // range does not pass for the newest.
  FLocalQ->RefreshData(u" SELECT MAX(ID) FROM \"" + QuoteIdent(aTableName) +
                       u"\"  WHERE ID <= SELECT MIN(UID) FROM SystemDB.UIDGenerator ");
  int32_t v = 0;
  // MAX over no rows still returns one row, holding null, so the null test is needed besides the
  // empty test. Both cases give 0, which LogEditHistory takes as nothing to log.
  if (FLocalQ->Active() && !FLocalQ->IsEmpty() && !FLocalQ->Fields(0)->IsNull()) v = FLocalQ->Fields(0)->AsInteger();
  FLocalQ->CloseUnprepare();
  return v;
}

// Turns a statement with placeholders into one that can be prepared, by putting sample values
// where the macros and format marks stand. The values only have to fit in type and syntax. The
// replacements run from the most specific form to the barest, and their order matters.
std::u16string TkvDBObject::ReplaceParamsInSQLStr(const std::u16string& aSQLStrWithWildcards) {
  std::u16string s = aSQLStrWithWildcards;
  TZQBEngine* engine = FEngine != nullptr ? static_cast<TZQBEngine*>(FEngine) : GetGlobalEngine();
  // Rounding down drops the time of day, so the date macros work with whole days.
  const double today = std::floor(LocalNow());
  auto replaceNine = [&](const std::u16string& Marker, const std::u16string& Value) {
    // Nine is the length of "[MinDate]" and of "[MaxDate]", so the whole macro goes with its
    // bracket. The smaller of the two lengths is taken for a macro cut off at the end of the text.
    for (size_t at = s.find(Marker); at != std::u16string::npos; at = s.find(Marker, at + Value.size()))
      s.replace(at, std::min<size_t>(9, s.size() - at), Value);
  };
  // The sample range runs from 365 days ago up to today.
  if (s.find(u"[MinDate") != std::u16string::npos) replaceNine(u"[Min", u" '" + engine->DateToSQLStr(today - 365) + u"' ");
  if (s.find(u"[MaxDate") != std::u16string::npos) replaceNine(u"[Max", u" '" + engine->DateToSQLStr(today) + u"' ");
  s = ReplaceMacro(s, u"[STR", u"2001-01-01");
  s = ReplaceMacro(s, u"[NUM", u"1");
  s = Replaced(s, u"[CurrentUser]", u" 1 ");
  // The blank that ends each marker keeps "[LU " from matching the start of "[LUStatus " or
  // "[LUSTR", so these markers can run in any order.
  for (const char16_t* m : {u"[BO ", u"[EO ", u"[LUStatus ", u"[LUTypes ", u"[LU "}) s = ReplaceMacro(s, m, u" 1 ");
  s = ReplaceMacro(s, u"[LUSTR", u"test");
  // Quoted marks that are cast to a date or time must go before the plain marks below, which would
  // put a blank between the quotes. CAST('%s' AS Date) becomes CAST('2014-01-01' AS DATE).
  for (const char16_t* n : {u"%s", u"%0:s", u"%1:s", u"%2:s", u"%3:s"}) {
    const std::u16string p(n);
    s = ReplacedNoCase(s, u"'" + p + u"' AS Date", u"'2014-01-01' AS DATE");
    s = ReplacedNoCase(s, u"'" + p + u"' AS Timestamp", u"'2014-01-01 00:00' AS TIMESTAMP");
    s = ReplacedNoCase(s, u"Date '" + p + u"'", u"DATE '2014-01-01' ");
    s = ReplacedNoCase(s, u"Timestamp '" + p + u"'", u"TIMESTAMP '2014-01-01 00:00' ");
  }
  s = Replaced(s, u"= '%s'", u"= '2014-01-01' ");
  // This must come before the general "= %s", which would give an ID a date. It also catches names
  // that end in ID: "LinkID = %s" becomes "LinkID = 1 ".
  s = Replaced(s, u"ID = %s", u"ID = 1 ");
  s = Replaced(s, u"= %s", u"= '2014-01-01' ");
  // The number list has to come before the general IN below, or an ID would be compared with the
  // words meant for text columns.
  s = Replaced(s, u"ID IN (%s)", u"ID IN (1, 2, 3) ");
  s = Replaced(s, u" IN (%s)", u" IN ('test', 'something') ");
  // What is left by now stands alone, often for a whole clause, so a blank takes its place.
  s = Replaced(s, u"%s", u" ");
  s = Replaced(s, u"%d", u"1");
  s = Replaced(s, u"%f", u"1");
  // Numbered marks are covered for the positions 0 to 4; "%5:s" would stay in the text.
  for (int32_t i = 0; i <= 4; ++i) {
    const std::u16string n = Decimal(i);
    s = Replaced(s, u"%" + n + u":s", u" ");
    s = Replaced(s, u"%" + n + u":d", u"1");
    s = Replaced(s, u"%" + n + u":f", u"1");
  }
  return s;
}

// Fills the parameters of an insert from the current row of aDataset, matching by name, to
// duplicate a record. Without aIncludeID the first parameter is skipped, so the query must name
// its ID first.
void TkvDBObject::SetQueryParams(TZQBQuery* aQuery, TDataSet* aDataset, bool aIncludeID) {
  for (int32_t i = aIncludeID ? 0 : 1; i < aQuery->ParamCount(); ++i) {
    TParam* p = aQuery->Params()->Items(i);
    TField* f = aDataset->FindField(p->Name());
    if (f == nullptr) {
      ShowTimedMessage(Format(u"Field: \"%s\" could not be duplicated", {p->Name()}));
      continue;
    }
    // Values the caller has already set are kept, so a copy can differ from its source in chosen
    // fields.
    if (p->ParamType() == ptOutput || !p->IsNull()) continue;
    switch (f->DataType()) {
      case ftString:
      case ftWideString:
      case ftFixedChar:
      case ftFixedWideChar:
      case ftMemo:
      case ftWideMemo: {
        std::u16string text = f->AsString();
        // The mark tells the copy from its source: a Title of "Plan" becomes "Plan - copy". The
        // parameter names are compared with case, and memo fields keep their text.
        if ((f->DataType() != ftMemo && f->DataType() != ftWideMemo) && (p->Name() == u"Name" || p->Name() == u"Title"))
          text += u" - copy";
        p->SetValue(Variant(text));
        break;
      }
      case ftSmallint:
      case ftInteger:
      case ftWord:
      case ftAutoInc:
      case ftLargeint:
        // All whole-number types travel as 64-bit values, so none is cut short. A null leaves the
        // parameter unset.
        if (!f->IsNull()) p->SetValue(Variant(f->AsLargeInt()));
        break;
      case ftBoolean:
        if (!f->IsNull()) p->SetValue(Variant(f->AsBoolean()));
        break;
      case ftFloat:
      case ftCurrency:
      case ftBCD:
        // Unlike the whole numbers above, a null here is stored as 0.
        p->SetValue(Variant(f->IsNull() ? 0.0 : f->AsFloat()));
        break;
      case ftDate:
      case ftDateTime:
        if (!f->IsNull()) p->SetValue(Variant::FromDateTime(f->AsDateTime()));
        break;
      case ftBlob:
        p->SetValue(f->Value());
        break;
      default:
        break;
    }
  }
}

// Builds one condition for each searchable field and joins them with OR, so a row matches when any
// of its fields contains the text. With an empty aFilterStr the pattern comes back unfilled, with
// its format marks, for the caller to complete.
std::u16string TkvDBObject::WholeDatasetFilterString(TDataSet* aDataset, const std::u16string& aFilterStr) {
  std::u16string result;
  for (int32_t i = 0; i < aDataset->FieldCount(); ++i) {
    TField* f = aDataset->Fields(i);
    // Fields with FullName in their name are not searched; the test is case-sensitive.
    if (f->FieldName().find(u"FullName") != std::u16string::npos) continue;
    std::u16string condition;
    switch (f->DataType()) {
      case ftString:
      case ftMemo:
      case ftFixedChar:
      case ftWideString:
      case ftWideMemo:
        // Both sides are put in capitals, so text matches in any case.
        condition = u" UPPER(\"" + f->FieldName() + u"\") " + u" LIKE UPPER('%%%:0s%%') " + u"\r";
        break;
      case ftInteger:
      case ftFloat:
      case ftCurrency:
      case ftBCD:
      case ftDate:
      case ftDateTime:
      case ftAutoInc:
      case ftLargeint:
        // Numbers and dates are compared as text, so a part of them is enough: 12 finds 3125.
        condition = u" CAST(\"" + f->FieldName() + u"\" AS VARCHAR)" + u" LIKE '%%%:0s%%' " + u"\r";
        break;
      default:
        // This goes on to the next field of the loop, past the code that adds OR, so an
        // unsupported type leaves no dangling OR.
        continue;
    }
    if (!result.empty()) result += u" OR ";
    result += condition;
  }
  if (aFilterStr.empty()) return result;
  // The quotes are doubled once, and each condition takes the same single argument. The field
  // names were joined into the pattern before, so a percent sign in one would be read as a format
  // mark.
  return Format(result, {QuoteLiteral(aFilterStr)});
}

// ---- Catalogue lookups and record services ----------------------------------------------------

TStringList* TkvDBObject::TablesList() {
  // An empty list means not yet read. The names are then kept, so tables made later appear only
  // after RefreshTablesList. While there is no connection the list stays empty and the next call
  // tries again.
  if (FTablesList.Count() == 0) RefreshTablesList();
  return &FTablesList;
}

void TkvDBObject::RefreshTablesList() {
  // The list is emptied even without a connection, so the names of a database that has gone are
  // not reported.
  FTablesList.Clear();
  if (Sess != nullptr && DBConnected) Sess->GetTableNames(DatabaseName(), &FTablesList);
}

std::u16string TkvDBObject::TableNames() { return TablesList()->CommaText(); }

bool TkvDBObject::TableExists(const std::u16string& aTableName, bool aRefreshList) {
  // Without a connection the answer is false even if names are still cached.
  if (Sess == nullptr || !DBConnected) return false;
  if (aRefreshList) RefreshTablesList();
  TStringList* list = TablesList();
  for (int32_t i = 0; i < list->Count(); ++i)
    if (SameText(list->Strings(i), aTableName)) return true;
  return false;
}

std::u16string TkvDBObject::TableFieldNamesList(const std::u16string& aTableName) {
  // Table names compare without regard to case. An unknown table gives empty text, which makes
  // FieldExists answer false.
  for (const auto& p : FTablesFieldsList)
    if (SameText(p.first, aTableName)) return p.second;
  return u"";
}

bool TkvDBObject::FieldExists(const std::u16string& aTableName, const std::u16string& aFieldName) {
  if (ApplicationExiting) return false;
  // The blank in front and the comma behind make the first and last names look like those between,
  // so one pattern fits all. In "ID", "FullName" a search for Name fails, because the quotes are
  // part of the pattern. Unlike the table name, the field name must match in case.
  return (u" " + TableFieldNamesList(aTableName) + u",").find(u" \"" + aFieldName + u"\",") != std::u16string::npos;
}

bool TkvDBObject::RecordExists(const std::u16string& aTableName, int32_t aID) {
  FLocalQ->RefreshData(u"SELECT ID FROM \"" + QuoteIdent(aTableName) + u"\" WHERE ID = " + Decimal(aID) + u" ");
  return FLocalQ->DataPresent();
}

namespace {

// Table goes into the statement as it is and must be a fixed name, as in both callers; only Name
// is quoted. Case does not matter, and if several rows carry the name the first one returned
// counts. A missing name gives 0 and a notice, which Kind words.
int32_t FindIDByName(TkvQuery* Q, const std::u16string& Table, const std::u16string& Kind, const std::u16string& Name) {
  Q->RefreshData(u" SELECT ID FROM " + Table + u" WHERE UPPER(Name) = UPPER('" + QuoteLiteral(Name) + u"') ");
  int32_t id = 0;
  if (Q->DataPresent()) {
    id = Q->Fields(0)->AsInteger();
  } else {
    ShowTimedMessage(Format(u"Request for " + Kind + u"ID with the Name \"%s\" failed to give a result this \"" + Kind +
                                u" record\" should be added to the database.",
                            {Name}));
  }
  Q->CloseUnprepare();
  return id;
}

}  // namespace

int32_t TkvDBObject::FindTypeIDByName(const std::u16string& aName) {
  return FindIDByName(FLocalQ, u"Types", u"Type", aName);
}

int32_t TkvDBObject::FindStatusIDByName(const std::u16string& aName) {
  return FindIDByName(FLocalQ, u"Status", u"Status", aName);
}

int32_t TkvDBObject::CommentsCountForTable(const std::u16string& aTableName) {
  TkvQuery* q = GetExecQ();
  q->RefreshData(u"Select COUNT(*) FROM Comments WHERE UPPER(LinkTable) = UPPER('" + QuoteLiteral(aTableName) +
                 u"')  AND Current = true ");
  const int32_t n = q->DataPresent() ? q->Fields(0)->AsInteger() : 0;
  q->CloseUnprepare();
  return n;
}

int32_t TkvDBObject::MinOrgID() {
  // MIN over an empty table returns one row with a null, which becomes 0.
  FLocalQ->RefreshData(u" SELECT MIN(ID) FROM Organisations ");
  const int32_t v = FLocalQ->DataPresent() && !FLocalQ->Fields(0)->IsNull() ? FLocalQ->Fields(0)->AsInteger() : 0;
  FLocalQ->CloseUnprepare();
  return v;
}

std::u16string TkvDBObject::BOsAcceptingLinksList() {
  if (!TestedForLinks) {
    // The flag is set before the lookup, so it happens once, and a missing Links table is
    // remembered as an empty list. Changes to the business objects show only after the flag is
    // reset.
    TestedForLinks = true;
    FBOsAcceptingLinksList.clear();
    if (TableExists(u"Links", false)) {
      TkvQuery* q = GetExecQ();
      q->RefreshData(u" SELECT LIST(Name) FROM BusinessObjects WHERE AcceptsLinks = true");
      if (q->DataPresent()) FBOsAcceptingLinksList = q->Fields(0)->AsString();
      q->CloseUnprepare();
    }
  }
  return FBOsAcceptingLinksList;
}

void TkvDBObject::AddLinksBetween(int32_t aStartID, int32_t aEndID, const std::u16string& aStartTable,
                                  const std::u16string& aEndTable) {
  if (!TableExists(u"Links", false)) return;
  // The link is signed with the current author. ExecData does not raise, and its text is not
  // passed on, so a failed insert does not interrupt the caller.
  ExecData(u" INSERT INTO Links (StartID, EndID, StartTable, EndTable, AuthorID)  VALUES  (" + Decimal(aStartID) +
           u", " + Decimal(aEndID) + u", '" + QuoteLiteral(aStartTable) + u"', '" + QuoteLiteral(aEndTable) + u"', " +
           Decimal(FAuthorID) + u") ");
}

void TkvDBObject::ForceRecordUpdate(const std::u16string& aTablename, int32_t aID) {
  TkvBusinessObjectHooks* bo = BusinessObjectHooks();
  // Only tables known as business objects are touched; without the hooks nothing happens.
  if (bo == nullptr || !bo->Exists(aTablename)) return;
  // The hook comes before the UPDATE, so that it deals with the record before the row changes in
  // the database.
  bo->PostIfCurrent(aTablename, aID);
  // Adding a second makes this a real change of the row's contents. Each call therefore moves
  // DateCreated on: ten calls shift it by ten seconds.
  ExecData(u" UPDATE \"" + QuoteIdent(aTablename) + u"\" SET DateCreated = DateCreated + INTERVAL '1' SECOND \r WHERE ID = " +
           Decimal(aID) + u" ");
}

void TkvDBObject::SetSystemCompanyName(const std::u16string& Value) {
  // The name can be set once; later calls leave both the name and the ID alone.
  if (!FSystemCompanyName.empty()) return;
  FSystemCompanyName = Value;
  TkvQuery* q = GetExecQ();
  q->CloseUnprepare();
  // The name travels as a parameter, so quotes in it need no doubling.
  q->SQL()->SetText(u"SELECT ID FROM Organisations WHERE UPPER(Name) = UPPER(:Name)");
  q->ParamByName(u"Name")->SetValue(Variant(Value));
  q->Open();
  const int32_t found = q->IsEmpty() ? 0 : q->Fields(0)->AsInteger();
  q->CloseUnprepare();
  if (found > 0) {
    FSystemCompanyID = found;
    return;
  }
  // An unknown company is added. Errors here are not caught and reach the caller.
  q->SQL()->SetText(u"INSERT INTO Organisations (Name) VALUES (:Name)");
  q->ParamByName(u"Name")->SetValue(Variant(Value));
  q->ExecSQL();
  q->CloseUnprepare();
  // The new row's ID is read back by name, and the highest one is taken in case the name occurs
  // more than once.
  q->SQL()->SetText(u"SELECT MAX(ID) FROM Organisations WHERE UPPER(Name) = UPPER(:Name)");
  q->ParamByName(u"Name")->SetValue(Variant(Value));
  q->Open();
  FSystemCompanyID = q->IsEmpty() ? 0 : q->Fields(0)->AsInteger();
  q->CloseUnprepare();
}

std::u16string TkvDBObject::AuthorName() {
  if (!Connected()) return u"";
  // The name is read once and kept; empty means not yet read. An author without a row gives empty
  // text, so the query is repeated on the next call.
  if (FAuthorName.empty()) {
    FLocalQ->RefreshData(u" SELECT FullName FROM People WHERE ID = " + Decimal(FAuthorID) + u" ");
    if (FLocalQ->Active())
      FAuthorName = FLocalQ->IsEmpty() ? u"" : FLocalQ->Fields(0)->AsString();
    else
      FAuthorName = u"No User Logged On";
    FLocalQ->CloseUnprepare();
  }
  return FAuthorName;
}

std::u16string TkvDBObject::AuthorEmailAddress() {
  if (!Connected()) return u"";
  if (FAuthorEmailAddress.empty()) {
    TkvQuery* q = GetExecQ();
    q->RefreshData(u" SELECT Email FROM EmailAddresses WHERE LinkID = " + Decimal(FAuthorID) + u" and Current = true ");
    const int32_t count = q->Active() ? q->RecordCount() : 0;
    // No address and several current ones each bring a message, but neither stops the call. With
    // none the result is empty and is looked up again next time, message included; with several
    // the first row is used.
    if (count <= 0)
      ShowMessage(Format(u"User: %s currently has no EmailAddress set in the system, please add an email address, so "
                         u"they system can provide email functionality for this user.",
                         {AuthorName()}));
    else if (count > 1)
      ShowMessage(Format(u"User: %s currently has %d EmailAddresses set \"current\" in the system, they should only "
                         u"have 1. Please correct email entries for this user so there is only one which is ticked "
                         u"\"Current\".",
                         {AuthorName(), count}));
    if (q->DataPresent()) {
      q->First();
      FAuthorEmailAddress = q->FieldByName(u"Email")->AsString();
    }
    q->CloseUnprepare();
  }
  return FAuthorEmailAddress;
}

// ---- Logs ------------------------------------------------------------------------------------

namespace {

// A statement on the system database's own tables, run in that database
// (the engine binds no names of another database): its first row's first
// two integers, or none.
struct TSystemRow {
  // Tells a row of zeros from no row at all, which A and B alone could not.
  bool Found = false;
  int32_t A = 0, B = 0;
};

// The system database must exist when this is called, as it is used without a test. Select decides
// between reading and changing: a change returns an empty row, and errors of both kinds go up to
// the caller.
TSystemRow SystemQuery(const std::u16string& SQL, bool Select) {
  TkvSystemDB* sys = SystemDatabase();
  TZQBQuery q(nullptr);
  q.SetSessionName(sys->SessionName());
  q.SetDatabaseName(sys->DatabaseName());
  q.SetParamCheck(false);
  q.SQL()->SetText(SQL);
  TSystemRow row;
  if (!Select) {
    q.ExecSQL();
    return row;
  }
  q.Open();
  if (!q.IsEmpty()) {
    row.Found = true;
    row.A = q.Fields(0)->AsInteger();
    // A statement that selects a single column leaves B at 0.
    row.B = q.FieldCount() > 1 ? q.Fields(1)->AsInteger() : 0;
  }
  q.Close();
  return row;
}

}  // namespace

// Keeps one counter row for each author, table, name and kind of activity: the first use inserts
// it, later ones add to its EditCount.
void TkvDBObject::LogActivity(TAppActivitiesType aActivityType, const std::u16string& aName,
                              const std::u16string& aTableName, int32_t aRecordID, int32_t aActivityCount) {
  if (!LogApplicationActivities || aName.empty()) return;
  // An action without a table is not logged, and neither is an insert into an extension table.
  if (aActivityType == aatActions && aTableName.empty()) return;
  TkvBusinessObjectHooks* bo = BusinessObjectHooks();
  if (aActivityType == aatInsertRecord && bo != nullptr && bo->IsExtension(aTableName)) return;
  // A report named with and without its file ending counts as the same activity.
  const std::u16string name = Replaced(aName, u".fr3", u"");
  int32_t icon = 29;
  // The default icon stays when the table has no business object to supply one.
  if (!aTableName.empty() && bo != nullptr && bo->Exists(aTableName)) icon = bo->ImageIndex(aTableName);
  // Failures are reported as the outcome texts of ExecData are: traced, not
  // raised.
  try {
    const TSystemRow found = SystemQuery(
        u" SELECT ID, EditCount  FROM ApplicationActivities  WHERE AuthorID = " + Decimal(FAuthorID) +
            u" AND UPPER(LinkTable) = UPPER('" + QuoteLiteral(aTableName) + u"') AND UPPER(Name) = UPPER('" +
            QuoteLiteral(name) + u"')  AND ApplicationActivitiesTypeID = " + Decimal(int32_t(aActivityType)) + u" ",
        true);
    // A row with a count of 4 and an aActivityCount of 1 goes to 5. aRecordID is not part of the
    // search, so the row keeps the record and the icon of its first use.
    if (found.Found) {
      SystemQuery(u" UPDATE ApplicationActivities SET EditCount = " + Decimal(found.B + aActivityCount) +
                      u",  DateEdited = Current_TimeStamp  WHERE ID = " + Decimal(found.A) + u" ",
                  false);
    } else {
      SystemQuery(u" INSERT INTO ApplicationActivities (  AuthorID, LinkTable, Name, ApplicationActivitiesTypeID,  "
                  u"RecordID, IconIndex, EditCount)  VALUES (" +
                      Decimal(FAuthorID) + u", '" + QuoteLiteral(aTableName) + u"', '" + QuoteLiteral(name) + u"', " +
                      Decimal(int32_t(aActivityType)) + u", " + Decimal(aRecordID) + u", " + Decimal(icon) + u", " +
                      Decimal(aActivityCount) + u") ",
                  false);
    }
  } catch (const Exception& e) {
    TraceMessage(u"LogActivity: " + e.Message());
  }
}

// Removes only the current author's entries for the record; those of other users stay.
void TkvDBObject::ClearActivityLog(const std::u16string& aLinkTable, int32_t aID) {
  try {
    SystemQuery(u" DELETE FROM ApplicationActivities WHERE UPPER(LinkTable) = UPPER('" + QuoteLiteral(aLinkTable) +
                    u"')  AND RecordID = " + Decimal(aID) + u" AND AuthorID = " + Decimal(FAuthorID),
                false);
  } catch (const Exception& e) {
    TraceMessage(u"ClearActivityLog: " + e.Message());
  }
}

void TkvDBObject::LogEditHistory(const std::u16string& aLinkTable, const std::u16string& aChangeType,
                                 int32_t aStatusID, int32_t aLinkID) {
  // An ID of 0 or less means there is no record. LogEditHistoryMaxID therefore logs nothing for an
  // empty table, for which MaxID gives 0.
  if (aLinkID <= 0 || aLinkTable.empty()) return;
  // The query is made on first use and keeps its text; each call only prepares it, fills in the
  // values and releases it.
  if (FEHQ == nullptr) {
    FEHQ = new TkvQuery(this);
    FEHQ->SQL()->SetText(
        u" INSERT INTO EditHistory (LinkID, AuthorID, StatusID, LinkTable, ChangeType)  VALUES (:LinkID, :AuthorID, "
        u":StatusID, :LinkTable, :ChangeType) ");
  }
  try {
    FEHQ->Prepare();
    FEHQ->ParamByName(u"LinkID")->SetValue(Variant(aLinkID));
    FEHQ->ParamByName(u"AuthorID")->SetValue(Variant(FAuthorID));
    FEHQ->ParamByName(u"StatusID")->SetValue(Variant(aStatusID));
    FEHQ->ParamByName(u"LinkTable")->SetValue(Variant(aLinkTable));
    // Only the first 37 characters of the text are stored; a shorter one goes in whole.
    FEHQ->ParamByName(u"ChangeType")->SetValue(Variant(aChangeType.substr(0, 37)));
    FEHQ->ExecSQL();
    TraceMessage(u"Completed Log Edit History.");
  } catch (const Exception& e) {
    // A failed history entry must not undo or stop the change it describes, so the user gets a
    // brief notice, and the error and the statement go to the trace.
    ShowTimedMessage(u"Problem logging changes in EditHistory table");
    TraceMessage(Format(u"Problem with Log Edit History. \"%s\"", {e.Message()}));
    TraceMessage(Format(u"Problem with Log Edit History. \"%s\"", {FEHQ->SQL()->Text()}));
  }
  // Releasing follows both outcomes, and an error in it is dropped, so the call ends normally in
  // either case.
  try {
    FEHQ->UnPrepare();
  } catch (const Exception&) {
  }
}

void TkvDBObject::LogEditHistoryMaxID(const std::u16string& aLinkTable, const std::u16string& aChangeType,
                                      int32_t aStatusID) {
  // The record is the one with the highest ID at this moment, so call this straight after the
  // insert, before others add rows.
  LogEditHistory(aLinkTable, aChangeType, aStatusID, MaxID(aLinkTable));
}

void TkvDBObject::SavePriorVersionToChangeLog(const std::u16string& aTextToSave, const std::u16string& aLinkTable,
                                              int32_t aLinkID) {
  // The table is tested first, so the user is not asked about a backup that has nowhere to go.
  if (!TableExists(u"ChangeLog", false) || !SimpleCheck(u"Save Prior version to System \"ChangeLog\"?", false)) return;
  TkvQuery* q = GetExecQ();
  q->CloseUnprepare();
  q->SQL()->SetText(u" INSERT INTO ChangeLog (LinkID, LinkTable, ObjectProperties, AuthorID)  VALUES (:LinkID, "
                    u":LinkTable, :ObjProp, :AuthorID) ");
  q->Prepare();
  q->ParamByName(u"LinkID")->SetValue(Variant(aLinkID));
  q->ParamByName(u"LinkTable")->SetValue(Variant(aLinkTable));
  q->ParamByName(u"ObjProp")->SetValue(Variant(aTextToSave));
  q->ParamByName(u"AuthorID")->SetValue(Variant(FAuthorID));
  // Unlike the logs above, an error here reaches the caller, who then knows that the prior version
  // was not kept.
  q->ExecSQL();
  q->CloseUnprepare();
  // The new row's ID is needed for the history entry. Narrowing by record and author keeps other
  // users' saves out of the result.
  q->RefreshData(u" SELECT MAX(ID) FROM ChangeLog WHERE LinkID = " + Decimal(aLinkID) + u" AND AuthorID = " +
                 Decimal(FAuthorID) + u" ");
  const int32_t id = q->DataPresent() ? q->Fields(0)->AsInteger() : 0;
  q->CloseUnprepare();
  // The entry belongs to the ChangeLog row and names the source in its text: record 42 of Orders
  // gives "Orders 42". If no row was found the ID is 0 and nothing is logged.
  LogEditHistory(u"ChangeLog", aLinkTable + u" " + Decimal(aLinkID), -1, id);
  ShowTimedMessage(u"Prior version backed up ... ");
}

void TkvDBObject::StartStatementLogging() {
  if (!FStatementLog) FStatementLog = std::make_unique<TStringList>();
  // Starting again empties the log and restarts the numbering at 1, so entries not yet saved are
  // lost.
  FStatementLog->Clear();
  LogCount = 1;
  StatementLogging = true;
}

void TkvDBObject::SaveToStatementLog(const std::u16string& aStr) {
  // Both the list and the flag are needed, so clearing the flag alone pauses the log and keeps its
  // entries.
  if (!FStatementLog || !StatementLogging) return;
  TZQBEngine* engine = FEngine != nullptr ? static_cast<TZQBEngine*>(FEngine) : GetGlobalEngine();
  const double now = LocalNow();
  // The statement is masked before it is stored, so the file written later holds only the masked
  // text. Taking the whole days off the time leaves the time of day.
  FStatementLog->Add(Format(u"<hr><b>%d. </b>%s. %s",
                            {LogCount, kvtext::MaskSQLSecrets(aStr), engine->TimeToSQLStr(now - std::floor(now), true)}));
  ++LogCount;
}

void TkvDBObject::StopStatementLogging() {
  // The log is dropped below whatever the answer is and whether or not the file could be written.
  if (FStatementLog && SimpleCheck(u"Save Results before stopping?", false)) SaveStatementLogToFile();
  FStatementLog.reset();
  LogCount = 1;
  StatementLogging = false;
}

std::u16string TkvDBObject::SaveStatementLogToFile(const std::string& Folder) {
  if (!FStatementLog) return u"";
  // ProgramFolder() is used as it comes and must end with a separator; a folder given by the
  // caller gets one added, so it should come without.
  const std::string folder = Folder.empty() ? ProgramFolder() : Folder + "/";
  TZQBEngine* engine = FEngine != nullptr ? static_cast<TZQBEngine*>(FEngine) : GetGlobalEngine();
  const double now = LocalNow();
  // Windows allows no colon in a file name, so a time like 14:05:09 becomes 14-05-09. The name
  // carries the time but no date.
  std::string name = folder + "Test Log " + ZQBToUtf8(Replaced(engine->TimeToSQLStr(now - std::floor(now), true), u":", u"-")) +
                     ".html";
  // If the file cannot be written the log stays as it was, and the empty result tells the caller.
  if (!WriteFileReplacing(name, ZQBToUtf8(FStatementLog->Text()), false)) return u"";
  ShowTimedMessage(Format(u"Test Log Saved to : \"%s\"", {ZQBFromUtf8(folder)}));
  PauseProcessingMessages(SavePauseMs);
  // Clearing is the user's choice; if refused, new entries follow the saved ones and a later file
  // holds them all.
  if (SimpleCheck(u"Test-log file saved successfully. Clear Test-log now?", false)) {
    FStatementLog->Clear();
    LogCount = 1;
  }
  return ZQBFromUtf8(name);
}

// ---- Connection loss and the error report -----------------------------------------------------

void TkvDBObject::HandleDatabaseException(TObject* /*Sender*/, const Exception& E) {
  // The blank in front lets a message that begins with one of the markers match as well, since the
  // markers start with a blank.
  const std::u16string text = u" " + E.Message();
  bool lost = false;
  for (const char16_t* marker : {u" ZorbricDB Error #1101", u" ZorbricDB Error #1100", u" ZorbricDB Error #1107",
                                 u"EZQBSocketException "})
    lost = lost || text.find(marker) != std::u16string::npos;
  // The last marker is a class name, which a message carries with a blank
  // before it like the others.
  if (!lost) {
    // An ordinary error is reported first and shown afterwards, so the report does not wait for
    // the user to close the dialog. Without a dialog service the message goes to the trace.
    LogExceptionToCloud(E);
    if (DialogService() != nullptr) DialogService()->ShowException(E.Message());
    else TraceMessage(E.Message());
    return;
  }
  // The loss is written to the message log before the question, so it is on record whatever the
  // answer is.
  AddToMessageLog(u"MajorError",
                  u"SERVER SESSION HAS BEEN LOST OR REMOVED. Cannot retrieve data.<br> RESTART REQUIRED <br>" + E.Message(),
                  u"", u"", true, true);
  if (SimpleCheck(u"Database Connection Lost. \rExit Application now?", false)) {
    // The flags are set before Terminate so that work still under way during shutdown stops early:
    // TableExists answers false, and ExecData and ExecScript return empty. If the user refuses,
    // both flags stay as they are.
    DBConnected = false;
    ApplicationExiting = true;
    Application()->Terminate();
  }
}

void TkvDBObject::LogExceptionToCloud(const Exception& E) {
  // A report needs a live connection, because the author's name and address come from the
  // database. Runs under a debugger send none.
  if (!DBConnected || FEngine == nullptr || !FEngine->Active() || RunningUnderDebugger()) return;
  if (!SendErrorReports || ErrorReportEndpoint.empty() || ApplicationExiting) return;
  // Making the report runs queries (the author's name and address); one
  // that fails would report itself again, and so on without end. A
  // failure while a report is being made is logged once, here or by the
  // query that failed, and never reported.
  if (FReportingError) {
    TraceMessage(u"Error report not sent for an error raised while reporting one: " + E.Message());
    return;
  }
  FReportingError = true;
  try {
    std::u16string sentBy = AuthorName() + u": ";
    // The address is looked up only when the setting allows it, so otherwise the query and its
    // messages do not occur either.
    if (IncludeSenderAddress) sentBy += AuthorEmailAddress();
    const TFormFields fields = {{u"App", Application()->Title()},
                                {u"SentBy", sentBy},
                                {u"SubKey", u"EXE"},
                                {u"CustomerCode", FEngine->EngineVersion()},
                                {u"Message", StripLiterals(E.Message())}};
    THttpClient client(nullptr);
    // The two limits bound how long an error can hold up the application when the service does not
    // answer.
    client.ConnectTimeoutMs = ErrorReportConnectTimeoutMs;
    client.RequestTimeoutMs = ErrorReportRequestTimeoutMs;
    std::u16string url = ErrorReportEndpoint;
    while (!url.empty() && url.back() == u'/') url.pop_back();
    // Slashes at the end were removed above, so the path is joined with exactly one, whether or
    // not the setting ended in one.
    client.PostForm(url + u"/ErrorLog/", fields);
  } catch (const Exception& e) {
    TraceMessage(u"Error report not sent: " + e.Message());
  }
  // This is reached after success and after a caught failure; if it were left out, the first
  // report would block all later ones.
  FReportingError = false;
}

// ---- Backup and delimited files -----------------------------------------------------------------

std::u16string TkvDBObject::RunOnSession(const std::u16string& SQL) {
  // Errors are raised, unlike with ExecData, and BackupDatabase depends on that to stop after a
  // failed part. The result is always empty.
  Sess->Execute(SQL, nullptr, nullptr);
  return u"";
}

void TkvDBObject::BackupDatabase() {
  if (!SimpleCheck(u"Backup database now? May take some time!", false)) return;
  TZQBEngine* engine = FEngine != nullptr ? static_cast<TZQBEngine*>(FEngine) : GetGlobalEngine();
  // The suggested name is the database name, "-BU-" and today's date; the user can change it in
  // the dialog.
  std::u16string name = DatabaseName() + u"-BU-" + engine->DateToSQLStr(std::floor(LocalNow()));
  if (DialogService() != nullptr) DialogService()->InputQuery(u"Name for Backup file", u"Enter Name:", name);
  const std::u16string db = DatabaseName();
  // Both backups share one try: if the system database fails, the main one is not started and no
  // completion is logged. If only the second fails, the first backup is already in the store.
  try {
    ShowTimedMessage(Format(u"Part 1 of 2: Back up of \"SystemDB\" Database to Store \"Backup\" with the name: \"%s\"",
                            {name + u"-SysDB"}));
    // The suffix keeps the two backups apart, as they go to the same store under one chosen name.
    // The name is quoted as an identifier because the user may have typed anything.
    RunOnSession(u" BACKUP DATABASE \"SystemDB\"  as \"" + QuoteIdent(name) +
                 u"-SysDB\" to STORE \"BackUp\" INCLUDE CATALOG ");
    ShowTimedMessage(Format(u"Part 2 of 2: Back up of \"%s\" Database to Store \"Backup\" with the name: \"%s\"\rIf the "
                            u"database is large this may take some time.",
                            {db, name}));
    RunOnSession(u" BACKUP DATABASE \"" + QuoteIdent(db) + u"\"  as \"" + QuoteIdent(name) +
                 u"\" to STORE \"BackUp\" INCLUDE CATALOG ");
    ShowTimedMessage(Format(u"DONE: Database \"%s\" and \"SystemDB\" backed up to the Database Store \"Backup\" with the "
                            u"names: \"%s\" and \"%s-SysDB\" ...",
                            {db, name, name}));
    // The lasting entry is written only when both parts are done; the notices before it are just
    // for the user at the screen.
    AddToMessageLog(u"SectionHeading",
                    Format(u"DATABASE BACKUP COMPLETE: <br>Database \"%s\" and \"SystemDB\" backed up. to the Database "
                           u"Store \"Backup\" with the names: \"%s.ZQBBkp\" and \"%s-SysDB.ZQBBkp\"",
                           {db, name, name}),
                    u"", u"", true, true);
  } catch (const Exception& e) {
    ShowMessage(e.Message());
  }
}

namespace {

// Import and export differ in the verb, the direction word and the header clause, so both are
// built here. The names are quoted, but aCommaFieldList goes in as it is, so the caller must quote
// column names where they need it.
std::u16string DelimitedFile(TkvDBObject& Object, const std::u16string& Verb, const std::u16string& Direction,
                             const std::u16string& aTableFileName, const std::u16string& aFileName,
                             const std::u16string& aStoreName, const std::u16string& aCommaFieldList,
                             const std::u16string& aDateFormat, bool aUseHeaders) {
  std::u16string outcome = Verb == u"IMPORT" ? u"Import Table started " : u"Export Table started ";
  const std::u16string head = u" " + Verb + u" TABLE \"" + QuoteIdent(aTableFileName) + u"\" " + Direction + u" \"" +
                              QuoteIdent(aFileName) + u"\" IN STORE \"" + QuoteIdent(aStoreName) + u"\" ";
  const std::u16string date = u"'" + QuoteLiteral(aDateFormat) + u"' ";
  try {
    // The traced text is in the form with the column list, even when headers are used and the
    // statement sent has none.
    TraceMessage(head + u"(" + aCommaFieldList + u") FORMAT DELIMITED " + (Verb == u"IMPORT" ? u" " : u"") +
                 u"DATE FORMAT " + date);
    // The engine reads an import's header line with USE HEADERS and
    // writes an export's with INCLUDE HEADERS.
    const std::u16string headers = Verb == u"IMPORT" ? u"USE HEADERS " : u"INCLUDE HEADERS ";
    // With headers the column list is left out, and aCommaFieldList is ignored.
    const std::u16string sql = aUseHeaders ? head + u"FORMAT DELIMITED  DATE FORMAT " + date + headers
                                           : head + u"(" + aCommaFieldList + u") FORMAT DELIMITED  DATE FORMAT " + date;
    // ExecData returns an SQL error as text, so a failed run shows in this line of the outcome,
    // and the closing line below is added all the same.
    outcome += u"\r" + Object.ExecData(sql);
  } catch (const Exception& e) {
    outcome += u"\rERROR: " + e.Message();
  }
  outcome += u"\rProcess Complete";
  ShowTimedMessage(u"Done");
  return outcome;
}

}  // namespace

// The file is named within a store of the database, not by a path on the user's machine. The
// returned text holds the result, as failures are not raised.
std::u16string TkvDBObject::ImportToTableFromCSV(const std::u16string& aTableFileName, const std::u16string& aFileName,
                                                 const std::u16string& aStoreName,
                                                 const std::u16string& aCommaFieldList,
                                                 const std::u16string& aDateFormat, bool aUseHeaders) {
  return DelimitedFile(*this, u"IMPORT", u"FROM", aTableFileName, aFileName, aStoreName, aCommaFieldList, aDateFormat,
                       aUseHeaders);
}

// Takes the same arguments as the import, with aFileName as the target, so a table can be written
// and read back with one set of values.
std::u16string TkvDBObject::ExportToTableToCSV(const std::u16string& aTableFileName, const std::u16string& aFileName,
                                               const std::u16string& aStoreName, const std::u16string& aCommaFieldList,
                                               const std::u16string& aDateFormat, bool aUseHeaders) {
  return DelimitedFile(*this, u"EXPORT", u"TO", aTableFileName, aFileName, aStoreName, aCommaFieldList, aDateFormat,
                       aUseHeaders);
}
