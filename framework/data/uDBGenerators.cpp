// The database object's SQL generators: the INSERT statement with named
// parameters for duplicating a record, the data script of a table's rows,
// a table's readable definition, and the scripts that re-create a business
// object or a stored resource in another database (see uDB.h and
// README.md, SQL generators). Every generated statement of a script ends
// with "!". Names and values from the catalogue or the rows are quoted in
// every text they enter; long literals are split into literals joined by
// "||" so that no line passes 8,192 characters and no character is lost.
#include <array>
#include <cmath>

#include "engine/components/zqbcomptable.h"
#include "framework/data/uDB.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uRecordRules.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbsysutils.h"

using kvtext::Replaced;
using kvtext::UpperText;

namespace {

// Counted in UTF-16 units of the written script line, so indentation, doubled quotes and the
// joining tail use up the limit as well as the text itself.
constexpr size_t kMaxScriptLine = 8192;

// Declared at the top of a generator so that the shared query is closed and unprepared on every
// way out, early returns and exceptions included. The destructor swallows whatever the close
// raises, because an exception leaving a destructor during unwinding would end the program.
struct TCloseExecQ {
  ~TCloseExecQ() {
    try {
      if (DBConnected) DBExecQ()->CloseUnprepare();
    } catch (...) {
    }
  }
};

// Text as one SQL literal, or as several joined by Break so that no line of
// the written form passes the limit: a piece ends after the last break
// character (one of BreakChars) of its line or, without one, at the limit.
// Lead is what stands before the literal on its first line. The pieces are
// cut before quoting, so a doubled quote is never split.
std::u16string WrappedLiteral(const std::u16string& Text, size_t Lead, const std::u16string& Prefix,
                              const std::u16string& Break, const std::u16string& BreakChars) {
  // Reserved on every line, so a piece can still be closed and joined after its last character.
  // With Lead 4, no prefix and a text without quotes or break characters, the first piece takes
  // 8,183 characters: 4 + 1 + 8,183 + 4 = 8,192.
  constexpr size_t kTail = 4;  // "' ||" after a piece
  // What Break puts on the new line before the text goes on: 18 blanks and a quote make 19 for a
  // CLOB, and the X makes 20 for a BLOB. It is measured from the last line feed, so changing the
  // indentation in Break needs no change here.
  const size_t continued = Break.size() - Break.rfind(u'\n') - 1;
  // A single quote takes two places because QuoteLiteral doubles it later, when the cuts have
  // already been made.
  auto cost = [](char16_t c) -> size_t { return c == u'\'' ? 2 : 1; };
  std::vector<std::u16string> pieces;
  size_t start = 0, written = Lead + Prefix.size() + 1, lastBreak = std::u16string::npos;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char16_t c = Text[i];
    // The test i > start gives each piece at least one character. Without it a Lead already near
    // the limit would produce empty pieces.
    if (written + cost(c) + kTail > kMaxScriptLine && i > start) {
      const size_t end = lastBreak != std::u16string::npos ? lastBreak + 1 : i;
      pieces.push_back(Text.substr(start, end - start));
      start = end;
      lastBreak = std::u16string::npos;
      written = continued;
      // After a cut at an earlier break character, the characters between that break and i move to
      // the new piece, so their width is counted again on top of the continuation's indentation.
      for (size_t k = start; k < i; ++k) written += cost(Text[k]);
    }
    // A line break inside the text starts a new line in the script too, so the width starts again
    // from nothing. Text with short lines of its own is therefore never cut, however long it is in
    // total.
    if (c == u'\r' || c == u'\n') written = 0;
    written += cost(c);
    if (BreakChars.find(c) != std::u16string::npos) lastBreak = i;
  }
  // The rest after the last cut. An empty text still yields one empty piece, so the result is a
  // valid empty literal and not a missing value.
  pieces.push_back(Text.substr(start));
  std::u16string out = Prefix + u"'";
  for (size_t i = 0; i < pieces.size(); ++i) out += (i ? Break : u"") + QuoteLiteral(pieces[i]);
  return out + u"'";
}

std::u16string HexText(const std::vector<uint8_t>& Bytes) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  std::u16string s;
  s.reserve(Bytes.size() * 2);
  for (uint8_t b : Bytes) {
    // High half first: the byte 0x3C becomes 3 and then C, and 0x0A keeps its leading zero, so
    // each byte takes exactly two digits.
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::u16string TodayText() {
  // The whole part of the moment is the day and the fraction is the time, so rounding down leaves
  // the date alone.
  const double day = std::floor(LocalNow());
  return DBObject()->Engine()->DateToSQLStr(day);
}

// The first field of every row of Q as text.
std::vector<std::u16string> Column(TkvQuery* Q, int32_t Index = 0) {
  // Index chooses another field than the first. The walk leaves the query at its end, so a caller
  // that needs a value of the current row must read it before calling this. A query that is not
  // active gives an empty list.
  std::vector<std::u16string> v;
  if (Q->Active())
    for (Q->First(); !Q->Eof(); Q->Next()) v.push_back(Q->Fields(Index)->AsString());
  return v;
}

std::u16string FirstValue(TkvQuery* Q) { return Q->DataPresent() ? Q->Fields(0)->AsString() : u""; }

}  // namespace

// ---- The INSERT statement of a record -----------------------------------------------------------

std::u16string TkvDBObject::GenerateInsertSQLFromTableName(const std::u16string& aTableName, bool aIncludeID) {
  // Both the early return for a table without usable columns and the normal one leave ExecQ closed
  // through this guard.
  TCloseExecQ closeAtEnd;
  TkvQuery* q = GetExecQ();
  const std::u16string t = QuoteLiteral(aTableName);
  q->RefreshData(u" SELECT * FROM Information.Dependencies WHERE ParentName = '" + t + u"' " +
                 u" AND DependentName LIKE '%Uniqu%' ");
  std::u16string unique;
  if (q->DataPresent()) {
    // Read before Column walks the rows, which moves the query off its first record. The message
    // names just this one column, while the exclusion below covers every column found.
    const std::u16string first = q->FieldByName(u"Name")->AsString();
    ShowMessage(Format(u"Table being duplicated contains a \"UNIQUE\" value constraint. \rThe Column \"%s\" must have a "
                       u"unique value.\rAs the system cannot guess a value that is unique, this column will be left "
                       u"blank.\rPlease add a value to \"%s\" once it is created.",
                       {first, first}));
    // Builds a quoted list for the IN test: columns Code and Email give 'Code', 'Email'. Without a
    // unique constraint the whole condition stays empty and nothing more is excluded.
    std::u16string names;
    for (const auto& n : Column(q, q->FieldByName(u"Name")->Index())) names += (names.empty() ? u"'" : u", '") + QuoteLiteral(n) + u"'";
    unique = u" AND NOT Name IN (" + names + u")\r";
  }
  q->CloseUnprepare();
  // DateCreated, OID and FMID are left out in both cases; ID joins them unless the caller asks for
  // it.
  const std::u16string standard = aIncludeID ? u" AND NOT Name IN ('DateCreated', 'OID', 'FMID') "
                                             : u" AND NOT Name IN ('DateCreated', 'OID', 'ID', 'FMID') ";
  // Both queries below share this text, because the columns and the parameters are matched by
  // position. A condition added to one query alone would pair values with the wrong columns.
  // Generated and computed columns are left out.
  const std::u16string where = u"  FROM Information.TableColumns  WHERE TableName = '" + t + u"'  AND Generated IS NULL " +
                               standard + unique + u" AND Computed IS NULL ";
  // The colon in front serves the first name and the replacement serves the others: the list
  // Name,City becomes :Name, :City here and Name, City in the next query.
  q->RefreshData(u" SELECT ':' + REPLACE(',' WITH ', :' IN List(Name)) as Names " + where);
  const std::u16string params = FirstValue(q);
  q->RefreshData(u" SELECT REPLACE(',' WITH ', ' IN List(Name)) as Names " + where);
  const std::u16string columns = FirstValue(q);
  if (columns.empty()) {
    ShowMessage(Format(u"Failed to find fields in the table: \"%s\", cannot create Insert SQL", {aTableName}));
    return u"";
  }
  // The table name is joined on outside Format, so a percent sign in it is not taken for a place
  // holder. Name and City give (Name, City) VALUES (:Name, :City).
  return u" INSERT INTO \"" + QuoteIdent(aTableName) + Format(u"\" (%s) VALUES (%s) ", {columns, params});
}

// ---- The data script of a table -----------------------------------------------------------------

std::u16string TkvDBObject::GenerateInsertRowSQLFromTableName(const std::u16string& aTableName,
                                                              const std::u16string& aFilterStr, bool aSubstituteUID) {
  // The rows are read through a table object and a column query of this call's own, so ExecQ is
  // not used here directly and no closing guard is needed.
  TZQBTable table(nullptr);
  table.SetSessionName(SessionName());
  table.SetDatabaseName(DatabaseName());
  table.SetTableName(aTableName);
  ShowTimedMessage(Format(u"Generating insert SQL for \"%s\" ... may take some time", {aTableName}));
  // This heading is also the whole answer when the table, or its filtered part, has no rows.
  std::u16string result =
      Format(u"--FRAMEWORK GENERATED INSERT-SQL FOR TABLE \"%s\" %s --\r\r", {aTableName, TodayText()});
  if (!aFilterStr.empty()) {
    table.SetFilter(aFilterStr);
    table.SetFiltered(true);
  }
  table.Open();
  if (table.IsEmpty()) {
    table.Close();
    return result;
  }
  TkvQuery columns(this);
  columns.RefreshData(u"SELECT * FROM Information.TableColumns WHERE TableName = '" + QuoteLiteral(aTableName) + u"' ");
  // The type of each column by its name: the values follow the table's own
  // field order, whatever order the catalogue answers in.
  std::vector<std::pair<std::u16string, std::u16string>> types;
  if (columns.Active())
    for (columns.First(); !columns.Eof(); columns.Next())
      types.emplace_back(columns.FieldByName(u"Name")->AsString(), UpperText(columns.FieldByName(u"Type")->AsString()));
  const TkvUlmServerEngine* engine = Engine();
  int32_t rows = 0;
  // The catalogue type decides how a value is written, so without any column types no row is
  // written and the answer is the heading alone, with a count of 0.
  if (!types.empty()) {
    for (table.First(); !table.Eof(); table.Next()) {
      ++rows;
      // The statement names no columns, so the values count by position. Every field must
      // therefore add exactly one value, in the table's own order, and a branch that added none
      // would shift all the later ones.
      std::u16string s = u"INSERT INTO \"" + QuoteIdent(aTableName) + u"\" VALUES (";
      for (int32_t i = 0; i < table.FieldCount(); ++i) {
        TField* f = table.Fields(i);
        // Stays empty when the catalogue has no column of that name; a value that is not null then
        // goes to the last branch and is written as plain text.
        std::u16string type;
        for (const auto& [n, ty] : types)
          if (SameText(n, f->FieldName())) type = ty;
        // Each value after the first starts on its own line behind four blanks. The Lead of 4
        // passed to WrappedLiteral below is the width of this indentation, so the two must change
        // together.
        if (i > 0) s += u",\r    ";
        const std::u16string& name = f->FieldName();
        // The special names are tested before null and type, so these columns get a fresh value
        // whatever the row holds: the OID is asked for again, and DateCreated becomes the moment
        // the script runs. The ID is replaced only when the caller wants new ones; otherwise the
        // row keeps its own number.
        if (name == u"OID") {
          s += u"OID('" + QuoteLiteral(aTableName) + u"')";
        } else if (name == u"ID" && aSubstituteUID) {
          s += u"UID()";
        } else if (name == u"DateCreated") {
          s += u"Current_Timestamp";
        } else if (f->IsNull()) {
          // Tested ahead of all the type branches, so those below deal only with fields that hold
          // a value.
          s += u"NULL";
        } else if (type == u"CHAR" || type == u"VARCHAR" || type == u"GUID") {
          s += u"'" + QuoteLiteral(f->AsString()) + u"'";
        } else if (type == u"BYTE" || type == u"VARBYTE") {
          // The record-buffer form: the bytes, a varbytes field with a
          // 16-bit length in front.
          std::vector<uint8_t> buffer(size_t(f->DataSize()));
          f->GetData(buffer.data());
          std::vector<uint8_t> bytes = buffer;
          if (f->DataType() == ftVarBytes && buffer.size() >= 2) {
            // The length stands low byte first: 0x2C 0x01 means 44 + 256 = 300 bytes. It is capped
            // at what follows the two length bytes, so the copy cannot run past the buffer.
            const size_t n = std::min<size_t>(size_t(buffer[0] | (buffer[1] << 8)), buffer.size() - 2);
            bytes.assign(buffer.begin() + 2, buffer.begin() + 2 + std::ptrdiff_t(n));
          }
          s += u"X'" + HexText(bytes) + u"'";
        } else if (type == u"CLOB") {
          // The first field's literal stands on the same line as the INSERT text, so all of s
          // counts as its lead; later ones have just the indentation. Cuts fall after a blank,
          // comma, hyphen or line break where there is one.
          s += WrappedLiteral(f->AsString(), i > 0 ? 4 : s.size(), u"", u"' ||\r\n                  '", u" ,-\r\n");
        } else if (type == u"BLOB") {
          std::unique_ptr<TStream> blob(table.CreateBlobStream(f, bmRead));
          std::vector<uint8_t> bytes(size_t(blob->Size()));
          // An empty BLOB skips the read and comes out as X'', which keeps it apart from NULL.
          if (!bytes.empty()) blob->ReadBuffer(bytes.data(), int32_t(bytes.size()));
          // Every piece is a binary literal of its own, so Break repeats the X. Hex digits offer
          // no natural break, so no break characters are given and the pieces end at the limit.
          s += WrappedLiteral(HexText(bytes), i > 0 ? 4 : s.size(), u"X", u"' ||\r\n                  X'", u"");
        } else if (type == u"BOOLEAN") {
          s += engine->BooleanToSQLStr(f->AsBoolean());
        } else if (type == u"FLOAT") {
          s += engine->FloatToSQLStr(f->AsFloat());
        } else if (type == u"DECIMAL") {
          s += engine->CurrToSQLStr(f->AsCurrency(), 0);
        } else if (type == u"DATE") {
          s += u"DATE '" + engine->DateToSQLStr(f->AsDateTime()) + u"'";
        } else if (type == u"TIME") {
          s += u"TIME '" + engine->TimeToSQLStr(f->AsDateTime(), true) + u"'";
        } else if (type == u"TIMESTAMP") {
          s += u"TIMESTAMP '" + engine->DateTimeToSQLStr(f->AsDateTime(), true) + u"'";
        } else {
          s += f->AsString();  // integers, and forms without a literal of their own
        }
      }
      // The exclamation mark is the separator at which SplitMultipartSQL cuts. One inside a quoted
      // value does no harm, since marks within literals do not cut.
      result += s + u")!\r\r";
    }
  }
  ShowTimedMessage(Format(u"Completed for %d records", {rows}));
  table.Close();
  return result;
}

// The length matters for the string types alone: 40 gives VARCHAR(40). A type not listed gives an
// empty text, which the caller must expect, and both time and date-time fields answer TIMESTAMP.
std::u16string TkvDBObject::ReturnFieldTypeAsString(TFieldType aFieldType, int32_t aLength) {
  switch (aFieldType) {
    case ftString: case ftFixedChar: case ftWideString: return Format(u"VARCHAR(%d)", {aLength});
    case ftSmallint: case ftInteger: return u"INTEGER";
    case ftBoolean: return u"BOOLEAN";
    case ftFloat: return u"FLOAT";
    case ftCurrency: case ftBCD: return u"DECIMAL(19, 4)";
    case ftDate: return u"DATE";
    case ftTime: case ftDateTime: return u"TIMESTAMP";
    case ftBlob: return u"BLOB";
    case ftMemo: case ftWideMemo: return u"CLOB";
    default: return u"";
  }
}

// ---- The definition of a table ----------------------------------------------------------------

namespace {

// Gives one line for each column, for example "Price" DECIMAL<19><4> NOT NULL. Adding text to a
// null expression gives null, which COALESCE turns into nothing, so the optional clauses vanish
// when unset. TableDefinition reads Definition as field 1, so the order of the two columns
// matters.
constexpr char16_t kSystemTableColumnsView[] =
    u"CREATE VIEW \"System_TableColumns\" AS SELECT TableName, '\"' + Name + '\" ' + UPPER(\"Type\") + "
    u"IF(\"Length\" > 0 THEN '<' + CAST(\"Length\" AS VARCHAR(10)) + '>' ELSE '') + IF(\"Precision\" > 0 THEN '<' + "
    u"CAST(\"Precision\" AS VARCHAR(10)) + '>' ELSE '') + IF(\"Scale\" > 0 THEN '<' + CAST(\"Scale\" AS VARCHAR(10)) "
    u"+ '>' ELSE '') + IF(Nullable THEN ' NULL' ELSE ' NOT NULL') + COALESCE(' GENERATED ' + GenerateExpr, '') + "
    u"COALESCE(' COMPUTED ' + ComputeExpr, '') + COALESCE(' DEFAULT ' + DefaultExpr, '') + COALESCE(' DESCRIPTION ' + "
    u"Description, '') AS Definition FROM Information.TableColumns ORDER BY TableName";

}  // namespace

std::u16string TkvDBObject::TableDefinition(const std::u16string& aTableName, bool asHTML) {
  TCloseExecQ closeAtEnd;
  // In the plain form the headings are SQL comments; in the HTML form they are bold text.
  const std::u16string b0 = asHTML ? u"<b>" : u" /* ", b1 = asHTML ? u"</b>" : u" */ ";
  const std::u16string eol = asHTML ? u"<br>" : u"\r", sep = asHTML ? u"<hr>" : u"\r";
  const std::u16string t = QuoteLiteral(aTableName);
  TkvQuery* q = GetExecQ();
  q->CloseUnprepare();
  // Opened directly and not through RefreshData, which would turn the failure into a message. The
  // exception is what tells this method that the view may be missing.
  q->SQL()->SetText(u" SELECT * FROM System_TableColumns  WHERE TableName = '" + t + u"' ");
  try {
    q->Open();
  } catch (const Exception&) {
    q->CloseUnprepare();
    // The answer is empty whether or not the view gets created, so the definition itself takes a
    // second call.
    if (SimpleCheck(u"Unable to return table definition, \"System_TableColumns\" View does not exist, create it now?",
                    false))
      ExecData(kSystemTableColumnsView);
    return u"";
  }
  std::u16string s = b0 + u"FIELD DEFINITIONS" + b1 + eol;
  for (const auto& d : Column(q, 1)) s += d + eol;

  // Cuts the fixed beginning off the stored statement, since the name is printed separately:
  // CREATE INDEX "ByName" ON "Staff" ("Name") leaves ("Name"). The primary key and indexes with
  // nothing left are skipped.
  q->RefreshData(u" SELECT    TableName,    Name,    CAST(REPLACE('CREATE INDEX \"' + Name + '\" ON \"'+TableName+ '\" '  "
                 u"WITH '' IN CreateSQL) as VARCHAR) as Definition  FROM Information.Indexes  WHERE TableName = '" +
                 t +
                 u"'  AND NOT Name = 'PrimaryKey'  AND NOT CreateSQL IS NULL  AND NOT REPLACE('CREATE INDEX \"' + Name "
                 u"+ '\" ON \"'+TableName+ '\" ' WITH '' IN CreateSQL) = ''  ORDER BY TableName ");
  s += sep + b0 + u"INDEX DEFINITIONS" + b1 + eol;
  if (q->DataPresent()) {
    for (q->First(); !q->Eof(); q->Next()) s += b0 + q->Fields(1)->AsString() + b1 + u" " + q->Fields(2)->AsString() + eol;
  } else {
    s += u"NO INDEXES DEFINED " + eol;
  }

  q->RefreshData(u" SELECT    Name,    UPPER(Type) +    ' (\"' + EnforcingIndex + '\")' +    COALESCE(' REFERENCES ' + "
                 u"TargetTable, '') + ' (\"ID\")' as Definition  FROM Information.Constraints  WHERE TableName = '" +
                 t + u"'  AND NOT Name = 'PrimaryKey' ");
  s += sep + b0 + u"CONSTRAINT DEFINITIONS" + b1 + eol;
  if (q->DataPresent()) {
    for (q->First(); !q->Eof(); q->Next()) s += u"CONSTRAINT " + q->Fields(0)->AsString() + u" " + q->Fields(1)->AsString() + eol;
  } else {
    s += u"NO CONSTRAINTS DEFINED " + eol;
  }

  // The second field ends in ON, which is why the loop prints it before the table name: TRIGGER
  // "Stamp" (BEFORE INSERT) ON Staff. Carriage returns in the body become the chosen line end, so
  // HTML keeps the lines apart.
  q->RefreshData(u" SELECT    TableName,    '\"' +Name + '\" (' + UPPER(ActionTime) + ' ' + UPPER(ActionType) + ') ON ' as "
                 u"Name,    REPLACE('TRIGGER \"'+Name+ '\"'+ #13 +#10 WITH '' IN Definition) as Definition  FROM "
                 u"Information.Triggers  WHERE TableName = '" +
                 t + u"' ");
  s += sep + b0 + u"TRIGGER DEFINITIONS" + b1 + eol;
  if (q->DataPresent()) {
    for (q->First(); !q->Eof(); q->Next())
      s += u"TRIGGER " + q->Fields(1)->AsString() + q->Fields(0)->AsString() + eol +
           Replaced(q->Fields(2)->AsString(), u"\r", eol) + eol;
  } else {
    s += u"NO TRIGGERS DEFINED " + eol;
  }
  return s;
}

// ---- Reverse engineering ----------------------------------------------------------------------

namespace {

// The configuration rows of a name (its section is the name without
// blanks) as insert statements.
std::u16string ConfigurationSegments(TkvQuery* Q, const std::u16string& aName) {
  // The blanks are removed by the engine, so the name Sales Report finds the section SalesReport.
  Q->RefreshData(u" SELECT  SectionName,   ElementName,  \"Value\"  FROM SystemDB.ConfigurationSettings WHERE "
                 u"SectionName = REPLACE(' ' WITH '' IN '" +
                 QuoteLiteral(aName) + u"') ");
  std::u16string s;
  if (!Q->DataPresent()) return s;
  // The rows are collected first because each heading gives the total as well as its own number,
  // such as 1 of 3.
  std::vector<std::array<std::u16string, 3>> rows;
  for (Q->First(); !Q->Eof(); Q->Next())
    rows.push_back({Q->Fields(0)->AsString(), Q->Fields(1)->AsString(), Q->Fields(2)->AsString()});
  for (size_t k = 0; k < rows.size(); ++k)
    s += Format(u"-- SYSTEMDB CONFIG-SETTINGS SEGMENT %d of %d --", {int32_t(k + 1), int32_t(rows.size())}) + u"\r" +
         Format(u" INSERT INTO SystemDB.ConfigurationSettings \r (SectionName, ElementName, \"Value\") \r VALUES \r ('%s', "
                u"'%s', '%s')!\r",
                {QuoteLiteral(rows[k][0]), QuoteLiteral(rows[k][1]), QuoteLiteral(rows[k][2])});
  return s;
}

// The format place holders of the scripts ("%s", "%d", "%f", "%e", "%i",
// "%x" and their "%:0" to "%:3" forms) survive the statement's own
// formatting as "##" forms.
std::u16string ProtectPlaceholders(std::u16string S, bool aRestore) {
  // Callers protect each script, format the statement and then restore it: %s becomes ##s and
  // returns to %s, and %:0d goes through ##:0d. Both directions use the same list of forms, so a
  // new letter belongs in this list.
  for (const char16_t* letter : {u"s", u"d", u"f", u"e", u"i", u"x"}) {
    std::vector<std::u16string> forms = {letter};
    for (int i = 0; i < 4; ++i) forms.push_back(u":" + std::u16string(1, char16_t(u'0' + i)) + letter);
    for (const auto& f : forms) S = aRestore ? Replaced(S, u"##" + f, u"%" + f) : Replaced(S, u"%" + f, u"##" + f);
  }
  return S;
}

}  // namespace

std::u16string TkvDBObject::ReverseEngineerBusinessObjectToSQL(const std::u16string& aName) {
  if (aName.empty()) {
    ShowMessage(u"No BusinessObject \"Name\" has been passed to this routing, exiting");
    return u"";
  }
  TkvBusObjExportOptions options;
  if (DialogService() == nullptr || !DialogService()->ShowBusObjExportOptions(options)) return u"";
  // One shared query serves all the sections below, and each RefreshData replaces the rows before
  // it. Anything a later query needs, such as the list of function names, is copied into a string
  // first.
  TCloseExecQ closeAtEnd;
  TkvQuery* q = GetExecQ();
  const std::u16string n = QuoteLiteral(aName);
  std::u16string s;
  // The sections follow the order in which the script has to run: functions come before the table
  // that calls them, and the table before its indexes, triggers and data. The title lines belong
  // to this option and are absent without it.
  if (options.Functions) {
    s = Format(u"-- ULMEX AUTOMATED SQL FOR BUSINESS OBJECT --\r-- \"%s\" --\r", {aName});
    // Each name comes back already in quotes and separated by commas, so the list goes straight
    // into the IN test of the next query.
    q->RefreshData(u" SELECT \r   LIST(''''+Name+ '''') \r FROM Information.Dependencies \r WHERE (ParentName = '" + n +
                   u"' OR DependentParentName = '" + n + u"') \r AND Type = 'Function' \r AND NOT Name = 'UID' ");
    const std::u16string functions = FirstValue(q);
    if (!functions.empty()) {
      q->RefreshData(u" SELECT CreateSQL FROM Information.Functions \r WHERE Name IN (" + functions + u") ");
      if (q->DataPresent()) {
        s += Format(u"-- FUNCTIONS WHICH ARE CALLED BY %s --\r", {aName});
        for (const auto& c : Column(q)) s += c + u"!\r";
      }
    }
  }
  if (options.Create) {
    q->RefreshData(u" SELECT CreateSQL FROM Information.Tables \r WHERE UPPER(Name) = UPPER('" + n + u"') ");
    if (q->DataPresent()) {
      s += Format(u"-- MAIN CREATE SCRIPT FOR %s --\r", {aName}) + q->Fields(0)->AsString() + u"!\r";
      if (BusinessObjectHooks() != nullptr && BusinessObjectHooks()->Exists(aName))
        s += BusinessObjectHooks()->ObjectText(aName, u"CascadeDeletesTrigger");
      q->RefreshData(u" SELECT    REPLACE(',' WITH #13 + #13 IN LIST(CreateSQL + '!'))  FROM Information.Indexes  WHERE "
                     u"OwnerConstraint is NULL AND TableName = '" +
                     n + u"' ");
      // LIST is an aggregate and answers one row even when no index matches, with null in it, so
      // DataPresent alone would not show that there is nothing to add.
      if (q->DataPresent() && !q->Fields(0)->IsNull()) s += u"\r" + q->Fields(0)->AsString() + u"\r\r";
      q->RefreshData(u" SELECT LIST(CreateSQL + #13 + '!', #13)  FROM Information.Triggers  WHERE TableName = '" + n + u"'  ");
      if (q->DataPresent() && !q->Fields(0)->IsNull()) s += u"\r" + q->Fields(0)->AsString() + u"\r\r";
    }
  }
  if (options.BO) {
    q->RefreshData(u" SELECT * FROM BusinessObjects \r WHERE UPPER(Name) = UPPER('" + n + u"') ");
    if (q->DataPresent()) {
      // These three read the record q stands on, so the query must not be refreshed until the
      // statement is complete.
      auto text = [&](const char16_t* f) { return QuoteLiteral(q->FieldByName(f)->AsString()); };
      auto script = [&](const char16_t* f) { return ProtectPlaceholders(text(f), false); };
      auto boolean = [&](const char16_t* f) { return q->FieldByName(f)->AsBoolean() ? u"True" : u"False"; };
      // The 16 arguments stand in the order of the column list, and the place holders must keep to
      // it. Texts are quoted, while numbers and True or False go in bare.
      const std::u16string statement = ProtectPlaceholders(
          Format(u" INSERT INTO \"BusinessObjects\" \r (Name, Color, BusObjType, \r AddNewButton, LinkToImages, "
                 u"LinkToComments, LinkToAddresses, \r LinkToPhones, SecurityLevel, Icon, \r DisplayScript, ListScript, "
                 u"ViewScript, DiaryScript, \r SummaryScript, Settings) \r VALUES \r ('%s', %d, '%s', %s, %s, %s, %s, "
                 u"%s, %d, %d, \r  '%s', '%s', '%s', \r  '%s', '%s', '%s' )\r",
                 {text(u"Name"), q->FieldByName(u"Color")->AsInteger(), text(u"BusObjType"),
                  std::u16string(boolean(u"AddNewButton")), std::u16string(boolean(u"LinkToImages")),
                  std::u16string(boolean(u"LinkToComments")), std::u16string(boolean(u"LinkToAddresses")),
                  std::u16string(boolean(u"LinkToPhones")), q->FieldByName(u"SecurityLevel")->AsInteger(),
                  q->FieldByName(u"Icon")->AsInteger(), script(u"DisplayScript"), script(u"ListScript"),
                  script(u"ViewScript"), script(u"DiaryScript"), script(u"SummaryScript"), text(u"Settings")}),
          true);
      // The statement holds real place holders again by now, so it is appended after Format and
      // must not pass through it.
      s += Format(u"-- INSERT BUSINESS OBJECTS DATA RECORD %s --\r", {aName}) + statement + u"!\r";
    }
  }
  if (options.Searches) {
    q->RefreshData(u"SELECT Name, SQLStr FROM Searches WHERE UPPER(LinkTable) = UPPER('" + n + u"') ");
    const std::u16string pattern =
        u"-- INSERT SEARCHES DATA RECORDS --\rINSERT INTO Searches\r(LinkTable, Name, SQLStr)\r VALUES\r('%s', '%s', "
        u"'%s')";
    if (q->DataPresent()) {
      for (q->First(); !q->Eof(); q->Next())
        s += Format(pattern, {n, QuoteLiteral(q->Fields(0)->AsString()), QuoteLiteral(q->Fields(1)->AsString())}) +
             u"!\r";
    } else {
      // An object without stored searches still gets one, named All Records, with an empty SQL
      // text.
      s += Format(pattern, {n, std::u16string(u"All Records"), std::u16string()});
    }
  }
  if (options.Types) {
    q->RefreshData(u" SELECT \r  LIST(''''+DependentName+ '''')  \rFROM Information.Dependencies  \rWHERE (ParentName = '" +
                   n + u"' OR DependentParentName = '" + n + u"')  \rAND Type = 'Table'  \rAND Name = 'Types'  \r");
    // The columns that depend on the Types table. Only Types rows for these columns are exported,
    // and without any such column the section is left out.
    const std::u16string fields = FirstValue(q);
    if (!fields.empty()) {
      q->RefreshData(u" SELECT Name, LinkField, LinkTable  FROM Types WHERE UPPER(LinkTable) = UPPER('" + n +
                     u"')  AND LinkField IN (" + fields + u") ");
      if (q->DataPresent()) {
        s += u"-- INSERT TYPES DATA RECORDS --\r";
        for (q->First(); !q->Eof(); q->Next())
          s += Format(u"INSERT INTO Types\r(Name, LinkField, LinkTable)\r VALUES\r('%s', '%s', '%s') ",
                      {QuoteLiteral(q->Fields(0)->AsString()), QuoteLiteral(q->Fields(1)->AsString()),
                       QuoteLiteral(q->Fields(2)->AsString())}) +
               u"!\r";
      }
    }
  }
  if (options.Status) {
    q->RefreshData(u" SELECT Name, LogicalOrder, LinkTable  FROM Status WHERE UPPER(LinkTable) = UPPER('" + n + u"') ");
    if (q->DataPresent()) {
      s += u"-- INSERT STATUS DATA RECORDS --\r";
      for (q->First(); !q->Eof(); q->Next())
        s += Format(u"INSERT INTO Status\r(Name, LogicalOrder, LinkTable)\r VALUES\r('%s', %d, '%s') ",
                    {QuoteLiteral(q->Fields(0)->AsString()), q->Fields(1)->AsInteger(),
                     QuoteLiteral(q->Fields(2)->AsString())}) +
             u"!\r";
    }
  }
  // Cached resources match on the exact name, letter case included, unlike the queries above that
  // compare in upper case. The configuration rows are added even when no hooks are set.
  if (options.Resources) {
    if (BusinessObjectHooks() != nullptr)
      for (const TkvResourceEntry& r : BusinessObjectHooks()->CachedResources(false))
        if (r.LinkTable == aName)
          s += Format(u"-- RESOURCES DATA RECORD \"%s\" --\r", {aName}) + r.ReverseEngineerSQL;
    s += ConfigurationSegments(q, aName);
  }
  return s;
}

void TkvDBObject::ReverseEngineerResourceToSQL(const std::u16string& aName) {
  std::vector<TkvResourceEntry> resources;
  if (BusinessObjectHooks() != nullptr) resources = BusinessObjectHooks()->CachedResources(true);
  std::u16string s;
  if (SimpleCheck(Format(u"Export \"%s\" resource to a SQL file which can be used in another database system.\rIf this "
                         u"record is part of a multi-record dashboard, all the records will be exported.\rResult will be "
                         u"shown in the DB Utility, where it can be edited and saved.\r\rAre You sure?",
                         {aName}),
                  false)) {
    TCloseExecQ closeAtEnd;
    s = Format(u"-- ULMEX AUTOMATED RESOURCE TEMPLATE SCRIPT    --\r-- SQL TO CREATE RESOURCE / REPORT / DASHBOARD "
               u"RECORD   --\r-- \"%s\" --\r",
               {aName});
    // Goes through the whole list without stopping at the first match, because a dashboard may
    // consist of several records under one name.
    for (const TkvResourceEntry& r : resources)
      if (r.ResName == aName) s += r.ReverseEngineerSQL;
    s += ConfigurationSegments(GetExecQ(), aName);
  }
  // The title is written as soon as the user agrees, so an empty text can only mean that the
  // question was refused.
  if (s.empty()) {
    ShowMessage(u"Process cancelled");
    return;
  }
  // The SQL editor is the only place the script goes. When no editor takes it, the text is dropped
  // and the user has to run the export again.
  if (DialogService() != nullptr && DialogService()->AddToSQLEditor(s))
    ShowTimedMessage(u"Complete, SQL will be visible in the DB Management Utility SQL Editor");
  else
    ShowMessage(u"No DB Management Utility is open, the SQL was not placed in its SQL Editor");
}
