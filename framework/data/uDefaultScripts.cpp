// The default business-object scripts that the business-objects query writes
// for a table from the catalogue: view, list, display and diary scripts,
// default searches and summary views (see uBusinessObjectsQ.h and
// README.md, Default business-object scripts). Names that go into the
// catalogue queries are quoted; names written into the generated texts are
// written as they are when they are plain names, else as quoted
// identifiers, so the texts of ordinary tables are exactly the templates.
#include "framework/data/uBusinessObjectsQ.h"

#include "framework/data/uRecordRules.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"

namespace {

// The first column of every row of a catalogue query on ExecQ.
std::vector<std::u16string> FirstColumn(const std::u16string& SQL) {
  // The values are copied out of the query, so callers can loop over the result while further
  // catalogue queries run on the same ExecQ. The query is left open here, and an inactive one
  // gives an empty list.
  std::vector<std::u16string> values;
  TkvQuery* q = DBExecQ();
  q->RefreshData(SQL);
  if (q->Active())
    for (q->First(); !q->Eof(); q->Next()) values.push_back(q->Fields(0)->AsString());
  return values;
}

// The single value of a LIST() query, read as a comma list.
std::vector<std::u16string> ListValue(const std::u16string& SQL) {
  const std::vector<std::u16string> v = FirstColumn(SQL);
  // No row and an empty value both mean no names; returning here keeps an empty entry out of the
  // callers' loops, which cut two characters off each name.
  if (v.empty() || v[0].empty()) return {};
  return SplitCommaText(v[0]);
}

bool EndsWith(const std::u16string& S, const std::u16string& End) {
  // The length is checked first, since otherwise the subtraction would wrap round and substr would
  // throw.
  return S.size() >= End.size() && SameText(S.substr(S.size() - End.size()), End);
}

std::u16string Lit(const std::u16string& S) { return QuoteLiteral(S); }

// Closes the shared query when the method that declares it ends, also after an exception. Errors
// are swallowed because a destructor that throws while another exception is under way ends the
// program.
struct TCloseExecQAtEnd {
  ~TCloseExecQAtEnd() {
    try {
      if (DBConnected) DBExecQ()->CloseUnprepare();
    } catch (...) {
    }
  }
};

}  // namespace

// The first column that exists wins, in the order FullName, Title, Name, ID, so a table with both
// Title and Name shows its Title. ID is cast so that the result is text in every case; a table
// with none of the four gives an empty text.
std::u16string TBusinessObjectsQ::DisplayColumnExpression() {
  // The columns of the object's table decide: the scripts select from it.
  const std::u16string t = CurrentName();
  if (DBObject()->FieldExists(t, u"FullName")) return u" FullName ";
  if (DBObject()->FieldExists(t, u"Title")) return u" \"Title\" ";
  if (DBObject()->FieldExists(t, u"Name")) return u" \"Name\" ";
  if (DBObject()->FieldExists(t, u"ID")) return u" CAST(\"ID\" as VARCHAR) ";
  return u"";
}

std::u16string TBusinessObjectsQ::DefaultSelectScript() {
  // The expression becomes part of the format text itself, so DisplayColumnExpression must not
  // return a percent sign; only the table name is passed as an argument.
  return Format(u" SELECT \r   " + DisplayColumnExpression() + u" as \"Name\", ID " + u"\r" + u" FROM \"%s\" " + u"\r",
                {QuoteIdent(CurrentName())});
}

// The %d is added after Format has run, so it stays in the script as a placeholder for the
// record's ID.
std::u16string TBusinessObjectsQ::DefaultDisplayScript() { return DefaultSelectScript() + u" WHERE ID = %d "; }

// Sorts by the "Name" alias that the select script gives its display column.
std::u16string TBusinessObjectsQ::DefaultListScript() { return DefaultSelectScript() + u" ORDER BY Name "; }

// Lists the table's columns by name, joins the tables its constraints point to, and ends with a %s
// that is added after Format and so stays open for whoever uses the script.
std::u16string TBusinessObjectsQ::DefaultObjectViewScript() {
  TCloseExecQAtEnd closeAtEnd;
  const std::u16string t = CurrentName();
  const std::u16string l = FirstLetter();
  const std::vector<std::u16string> columns =
      FirstColumn(u" SELECT Name FROM Information.TableColumns WHERE TableName = '" + Lit(t) + u"' ");
  std::u16string c;
  // A comma follows every column except the last: ID and Title give "ID, " and "Title" on two
  // lines.
  for (size_t i = 0; i < columns.size(); ++i) c += u"    " + SQLName(columns[i]) + (i + 1 < columns.size() ? u", \r" : u"\r");
  std::u16string j;
  TkvQuery* q = DBExecQ();
  // Constraints without a target table, such as primary keys, give no join and are left out.
  q->RefreshData(u" SELECT Name, TargetTable  FROM Information.Constraints WHERE TableName = '" + Lit(t) +
                 u"'  AND NOT TargetTable is NULL ");
  if (q->Active())
    for (q->First(); !q->Eof(); q->Next()) {
      const std::u16string target = q->Fields(1)->AsString();
      // The alias is the first two characters of the target table. With l as "E", a constraint
      // PeopleID to People gives "LEFT JOIN People Pe ON Pe.ID = E.PeopleID". The constraint's
      // name serves as the column, so the two must be the same.
      const std::u16string a = target.substr(0, 2);
      j += Format(u"  LEFT JOIN %s %s ON %s.ID = %s.%s \r", {SQLName(target), a, a, l, SQLName(q->Fields(0)->AsString())});
    }
  return Format(u" SELECT \r%s \r  FROM %s %s\r%s", {c, SQLName(t), l, j}) + u"\r" + u"%s";
}

std::u16string TBusinessObjectsQ::DefaultDiaryScript() {
  const std::u16string t = SQLName(CurrentName());
  const std::u16string l = FirstLetter();
  // These lines never pass through Format, so the indexed placeholders at the end stay in the
  // script: argument 1 is the lower date and argument 0 the upper one. The first line is a "--"
  // comment, which needs the line break after it to end.
  const std::u16string lines[] = {
      u"--TEST SCRIPT, **assumes existence of DateDone** ",
      u"SELECT ",
      u"  ID, ",
      u"  CAST('" + Lit(CurrentName()) + u"' AS VARCHAR(40)) as Tablename, ",
      DisplayColumnExpression() + u" as Title, ",
      u"  COALESCE(" + l + u".Memo, '--no subject--') as Memo, ",
      u"  CAST(" + l + u".DateDone as TIMESTAMP) as DateStart, ",
      u"  CAST(" + l + u".DateDone as TIMESTAMP) as DateEnd, ",
      u"  True as ExecData, ",
      u" '' as Hint, ",
      u"  1 as StateID, ",
      u"  Complete as ReadOnly ",
      u"",
      u"FROM " + t + u" " + l + u" ",
      u"  LEFT JOIN People P ON P.ID = " + l + u".PeopleID ",
      u"",
      u"WHERE " + l + u".DateDone BETWEEN CAST(CAST('%1:s' AS TIMESTAMP) AS DATE)",
      u"AND  CAST(CAST('%0:s' AS TIMESTAMP) AS DATE)",
  };
  std::u16string s;
  // The break goes before each line but the first, so the script has none at its end; the empty
  // entries become blank lines.
  for (size_t i = 0; i < std::size(lines); ++i) s += (i ? u"\r" : u"") + lines[i];
  return s;
}

// Writes one INSERT into Searches for each search that the table's columns and constraints allow.
// The first two searches are written for every table, the others only where the catalogue shows a
// fitting column or constraint.
std::u16string TBusinessObjectsQ::DefaultSearchesScript(const std::u16string& aName) {
  TCloseExecQAtEnd closeAtEnd;
  const std::u16string n = Lit(aName);
  std::u16string s = Format(u"    /**** DEFAULT SEARCHES FOR %s ****/\r\r", {aName});
  // The WHERE texts below are written as they stand inside the statement's
  // literal: their own quotes are already doubled.
  auto add = [&](const std::u16string& aSearch, const std::u16string& aWhere) {
    // The WHERE text is passed as an argument, not built into the format, so the percent signs of
    // a LIKE pattern come through untouched. Each statement ends with "!", which separates the
    // statements of a script.
    s += Format(u" INSERT INTO Searches (Name, SQLStr, Application, LinkTable, AuthorID) \r VALUES ('%s', '%s', "
                u"'General', '" +
                    n + u"', 1)! " + u"\r" + u"\r",
                {Lit(aSearch), aWhere});
  };
  add(u"All Records", u"");
  // The name is quoted a second time here, because it stands in a literal that is itself inside
  // the literal of the INSERT.
  add(u"Search Date Edited", u"WHERE ID IN \r  ( SELECT LinkID FROM EditHistory \r   WHERE DateCreated BETWEEN DATE "
                             u"[MinDate] \r   AND DATE [MaxDate] \r   AND UPPER(LinkTable) = UPPER(''" +
                                 Lit(n) + u"'') ) ");
  const auto dates = FirstColumn(u" SELECT Name FROM Information.TableColumns WHERE TableName = '" + n +
                                 u"'  AND Type IN ('Date', 'Timestamp') ");
  // Only the first date or timestamp column the catalogue returns gets a search, even if the table
  // has several.
  if (!dates.empty())
    add(Format(u"Search \"%s\"", {dates[0]}),
        Format(u"WHERE \"%s\" BETWEEN DATE [MinDate] \r AND DATE [MaxDate] ", {QuoteIdent(dates[0])}));
  // Runs a catalogue query at each call and puts the column name in unquoted, so pass plain fixed
  // names only.
  auto has = [&](const char16_t* aColumn) {
    return !FirstColumn(u"SELECT Name FROM Information.TableColumns WHERE TableName = '" + n + u"' AND Name = '" +
                        aColumn + u"' ")
                .empty();
  };
  if (has(u"Current")) add(u"Current Only", u"WHERE Current = true ");
  if (has(u"Complete")) add(u"Not Complete", u"WHERE Complete = false ");
  // Whichever of FullName and Name comes first in the catalogue's rows gets the search, and the
  // break keeps it to one.
  for (const auto& c : FirstColumn(u" SELECT Name FROM Information.TableColumns WHERE TableName = '" + n + u"' ")) {
    if (c != u"FullName" && c != u"Name") continue;
    add(Format(u"Search %s", {c}), u"WHERE UPPER(\"" + QuoteIdent(c) + u"\") LIKE UPPER(''%[STR ]%'') ");
    break;
  }
  // Columns ending in TypeID and the StatusID column are left out because they are served by the
  // lookup searches below.
  for (const auto& c : ListValue(u"SELECT LIST(Name) FROM Information.TableColumns WHERE TableName = '" + n +
                                 u"' AND Name LIKE '%ID' AND NOT Name = 'ID' " +
                                 u" AND NOT Name LIKE '%TypeID' AND NOT Name = 'StatusID' ")) {
    // The query lets through only names ending in ID, so two characters can be cut: CustomerID
    // gives "Pick Customer" with "WHERE CustomerID = [BO Customer] ".
    const std::u16string p = c.substr(0, c.size() - 2);
    add(u"Pick " + p, Format(u"WHERE %s = [BO %s] ", {SQLName(c), p}));
  }
  if (has(u"StatusID")) add(u"Pick Record StatusID", Format(u"WHERE StatusID = [LUStatus %s] ", {Lit(aName)}));
  // The columns that refer to Types: the constraints named after them.
  for (const auto& c : FirstColumn(u" SELECT Name FROM Information.Constraints WHERE TableName = '" + n +
                                   u"' AND TargetTable = 'Types' ")) {
    // Constraints may be named with or without the ending: EventTypeID and EventType both give p
    // as "EventType", and the WHERE text adds the ID again.
    const std::u16string p = EndsWith(c, u"ID") ? c.substr(0, c.size() - 2) : c;
    add(u"Pick " + p, Format(u"WHERE %sID = [LUTypes %s %s] ", {p, p, Lit(aName)}));
  }
  return s;
}

// Builds one SELECT with the sums of the Decimal and Float columns and uses it as a pattern for
// views grouped by each ID column, and by week and month of each date column. A table without such
// numbers gets the heading alone.
std::u16string TBusinessObjectsQ::DefaultViewsScript() {
  TCloseExecQAtEnd closeAtEnd;
  const std::u16string t = CurrentName();
  const std::u16string n = Lit(t);
  const std::u16string l = FirstLetter();
  const auto ids = ListValue(u" SELECT LIST(Name)  FROM Information.TableColumns WHERE TableName = '" + n +
                             u"' AND Name LIKE '%ID' AND NOT Name = 'ID' ");
  const auto numbers = FirstColumn(u"SELECT Name FROM Information.TableColumns WHERE TableName = '" + n +
                                   u"' AND (Type = 'Decimal' OR Type = 'Float') ");
  std::u16string views;
  if (!numbers.empty()) {
    // The pattern keeps two open places, the grouping column here and the GROUP BY at its end. The
    // view's prefix and name come before them, so each Format below passes four values in that
    // order.
    std::u16string b = u"SELECT \r  %s,\r";
    for (const auto& c : numbers) b += u"  SUM(" + SQLName(c) + u") as Sum" + c + u"," + u"\r";
    // Takes off the comma and line break after the last sum, as SQL allows no comma before FROM.
    b.erase(b.size() - 2);
    b += u"\rFROM " + SQLName(t) + u"\rGROUP BY %s";
    // For a table Orders with l as "O", CustomerID and Amount give the view O_Customer, which
    // selects CustomerID and SUM(Amount) as SumAmount, grouped by CustomerID.
    for (const auto& c : ids)
      views += Format(u"CREATE VIEW %s_%s AS " + b, {l, c.substr(0, c.size() - 2), SQLName(c), SQLName(c)}) + u"!\r\r";
    // Date columns are found by their name, not their type: it must begin with "Date", and
    // DateCreated is left out.
    for (const auto& d : FirstColumn(u"SELECT Name FROM Information.TableColumns WHERE TableName = '" + n +
                                     u"' AND Name LIKE 'Date%' AND NOT Name LIKE 'DateCreated' ")) {
      // The alias belongs in the select list only, so the grouping gets the bare expression.
      // DateDone gives a view named WeekSumDateDone after the prefix.
      views += Format(u"CREATE VIEW %s_%s AS " + b, {l, u"WeekSum" + d, u"YearWeek(" + SQLName(d) + u") as YearWeek",
                                                     u"YearWeek(" + SQLName(d) + u")"}) +
               u"!\r\r";
      views += Format(u"CREATE VIEW %s_%s AS " + b, {l, u"MonthSum" + d, u"YearMonth(" + SQLName(d) + u") as YearMonth",
                                                     u"YearMonth(" + SQLName(d) + u")"}) +
               u"!\r\r";
    }
  }
  return u"    /*****  VIEW SCRIPTS FOR : " + t + u"   *****/\r\r" + views;
}
