// The new business-object script (see frmCreateBusinessObjectLogic.h).
#include "utility/frmCreateBusinessObjectLogic.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/zqbstrings.h"

namespace {

constexpr char16_t CR[] = u"\r";

// std::to_string gives only ASCII digits and perhaps a minus sign, so widening each char on its
// own keeps the text right.
std::u16string Num(int32_t aValue) {
  std::u16string s;
  for (char c : std::to_string(aValue)) s += char16_t(c);
  return s;
}

// The text as it stands inside a '...' literal.
std::u16string Lit(const std::u16string& aText) {
  // Each single quote is written twice and every other character is kept: O'Neil becomes O''Neil.
  // A text that ends up two literals deep goes through twice, which gives O''''Neil.
  std::u16string out;
  for (char16_t c : aText) {
    out += c;
    if (c == u'\'') out += u'\'';
  }
  return out;
}

// Makes the alias of the new table: "client" gives "C". Only a to z are raised, so another first
// character stays as typed, and an empty name gives an empty alias.
std::u16string Upper1(const std::u16string& aName) {
  if (aName.empty()) return u"";
  char16_t c = aName[0];
  if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return std::u16string(1, c);
}

// Makes the alias of a joined table and, unlike Upper1, keeps the letter's case. The view script
// calls it for the select list and again for the join, so both places must go on using it to agree
// on the alias.
std::u16string Letter(const std::u16string& aName) { return aName.empty() ? u"" : aName.substr(0, 1); }

// The entries that "each entry" means: the empty ones skipped.
std::vector<std::u16string> Each(const std::u16string& aList) {
  // Dropping empty entries changes the positions of those behind them, so code that numbers its
  // aliases by position uses CommaEntries and skips the empty ones itself.
  std::vector<std::u16string> out;
  for (const std::u16string& e : CommaEntries(aList))
    if (!e.empty()) out.push_back(e);
  return out;
}

// Trailing blanks, commas and CRs removed.
std::u16string TrimFinal(const std::u16string& aText) {
  // The three characters go in whatever order they stand, so an ending of ", \r" or ",  \r"
  // disappears whole, while blanks and commas inside the text stay. A text made only of them gives
  // "".
  size_t end = aText.size();
  while (end > 0 && (aText[end - 1] == u' ' || aText[end - 1] == u',' || aText[end - 1] == u'\r')) --end;
  return aText.substr(0, end);
}

// The person links in alias order, each with its alias.
struct TPersonLink {
  // Column is the field in the new table, Title the name shown in the view, and Alias the name
  // under which People is joined for this link.
  std::u16string Column, Title, Alias;
  bool Numbered;
  int32_t Number;
};

// The counter moves only for ticked links, so the first ticked one gets the bare alias whichever
// column it is. With AuthorID and StaffResponsibleID ticked the aliases are Pe and Pe1; with
// StaffID alone it is Pe.
std::vector<TPersonLink> PersonLinks(const TkvBusinessObjectOptions& o) {
  std::vector<TPersonLink> links;
  int32_t counter = 0;
  auto add = [&](bool aTicked, const char16_t* aColumn, const char16_t* aTitle) {
    if (!aTicked) return;
    TPersonLink l{aColumn, aTitle, counter == 0 ? u"Pe" : u"Pe" + Num(counter), counter != 0, counter};
    links.push_back(l);
    ++counter;
  };
  add(o.AuthorID, u"AuthorID", u"Author");
  add(o.StaffID, u"StaffID", u"Staff");
  add(o.StaffNotifyingID, u"StaffNotifyingID", u"StaffNotifying");
  add(o.StaffResponsibleID, u"StaffResponsibleID", u"StaffResponsible");
  return links;
}

// Each line ends in a comma, the last one too, because BusinessObjectTableScript puts the primary
// key constraint right behind the list.
std::u16string ColumnList(const TkvBusinessObjectOptions& o) {
  std::u16string s;
  auto line = [&](const std::u16string& aText) { s += aText + CR; };
  // UID wins when both options are set. An extension's ID gets no default because its value has to
  // be that of a master row, to which ConstraintList ties it when a master table is named.
  if (o.UID)
    line(u"  ID INTEGER DEFAULT UID() NOT NULL, ");
  else if (o.Extension)
    line(u"  ID INTEGER, ");
  if (o.OID) line(u"  OID INTEGER DEFAULT OID() NOT NULL, ");
  if (o.Child) s += u"  " + o.ParentField + u" INTEGER, \r";
  if (o.DateDone) line(u"  DateDone DATE DEFAULT Current_Date NOT NULL, ");
  if (o.DateStart) line(u"  DateStart TIMESTAMP, ");
  if (o.DateEnd) line(u"  DateEnd TIMESTAMP, ");
  // The entry is a table name and the column adds ID to it: "Project" gives ProjectID. The foreign
  // key and the view's join build the column name the same way, so the three must change together.
  for (const std::u16string& e : Each(o.OtherLinkedTables)) s += u"  " + e + u"ID INTEGER, \r";
  for (const std::u16string& e : Each(o.Dates)) s += u"  " + e + u" DATE, \r";
  if (o.HasName) line(u"  Name VARCHAR(100), ");
  if (o.Status) line(u"  StatusID INTEGER, ");
  // Here the entry is already the column name, so nothing is added to it, unlike the linked tables
  // above.
  if (o.Types)
    for (const std::u16string& e : Each(o.TypeIDs)) s += u"  " + e + u" INTEGER, \r";
  for (const std::u16string& e : Each(o.IDList)) s += u"  " + e + u" VARCHAR(500) DESCRIPTION 'IDList, <tablename>', \r";
  for (const std::u16string& e : Each(o.Distinct)) s += u"  " + e + u" VARCHAR(100) DESCRIPTION 'Distinct', \r";
  for (const std::u16string& e : Each(o.Float)) s += u"  " + e + u" FLOAT DEFAULT 0 NOT NULL, \r";
  for (const std::u16string& e : Each(o.Decimal)) s += u"  " + e + u" DECIMAL(19,4) DEFAULT 0 NOT NULL, \r";
  for (const std::u16string& e : Each(o.TickBoxes)) s += u"  " + e + u" BOOLEAN DEFAULT FALSE NOT NULL, \r";
  if (o.Value) line(u"  \"Value\" DECIMAL(19,4) DEFAULT 0 NOT NULL, ");
  if (o.Quantity) line(u"  Quantity FLOAT DEFAULT 0 NOT NULL, ");
  if (o.Description) line(u"  \"Description\" CLOB, ");
  if (o.Memo) line(u"  Memo CLOB, ");
  if (o.Comment) line(u"  Comment CLOB, ");
  // The two columns belong together: a link is a table's name and an ID in it, and NOT NULL on
  // both means that no row can hold half a link.
  if (o.LinkID) {
    line(u"  LinkTable VARCHAR(60) NOT NULL, ");
    line(u"  LinkID INTEGER NOT NULL, ");
  }
  if (o.AuthorID) line(u"  AuthorID INTEGER, ");
  // The CurrentUser mark is a column description in the created table, so it is written only with
  // its column; the option without a ticked column has no effect.
  auto staff = [&](bool aTicked, const char16_t* aColumn, bool aCurrentUser) {
    if (aTicked) line(u"  " + std::u16string(aColumn) + u" INTEGER" + (aCurrentUser ? u"  DESCRIPTION 'CurrentUser', " : u", "));
  };
  staff(o.StaffID, u"StaffID", o.StaffIDCurrentUser);
  staff(o.StaffNotifyingID, u"StaffNotifyingID", o.StaffNotifyingIDCurrentUser);
  staff(o.StaffResponsibleID, u"StaffResponsibleID", o.StaffResponsibleIDCurrentUser);
  if (o.DateCreated) line(u"  DateCreated TIMESTAMP DEFAULT Current_Timestamp, ");
  if (o.Current) line(u"  Current BOOLEAN DEFAULT true NOT NULL, ");
  if (o.Complete) line(u"  Complete BOOLEAN DEFAULT false NOT NULL, ");
  return s;
}

// Returns either nothing or a text that starts with the comma closing the primary key line and
// ends without one. The caller can thus append it unchecked.
std::u16string ConstraintList(const TkvBusinessObjectOptions& o) {
  std::u16string s;
  if (!o.MasterTable.empty())
    s += u"  CONSTRAINT \"ID\" FOREIGN KEY (\"ID\") REFERENCES \"" + o.MasterTable + u"\" (\"ID\"),\r";
  if (o.Child)
    s += u"  CONSTRAINT \"" + o.ParentField + u"\" FOREIGN KEY (\"" + o.ParentField + u"\") \r    REFERENCES \"" +
         o.ParentTable + u"\" (\"ID\") DESCRIPTION 'Parent' ,\r";
  if (o.StaffID)
    s += u"  CONSTRAINT \"StaffID\" FOREIGN KEY (\"StaffID\") \r    REFERENCES \"Staff\" (\"ID\"),\r";
  if (o.StaffNotifyingID)
    s += u"  CONSTRAINT \"StaffNotifyingID\" FOREIGN KEY (\"StaffNotifyingID\") \r    REFERENCES \"Staff\" (\"ID\"),\r";
  if (o.StaffResponsibleID)
    s += u"  CONSTRAINT \"StaffResponsibleID\" FOREIGN KEY (\"StaffResponsibleID\") \r    REFERENCES \"Staff\" "
         u"(\"ID\"), \r";
  if (o.Types) {
    if (o.TypeIDs.find(u',') == std::u16string::npos)
      s += u"  CONSTRAINT \"" + o.TypeIDs + u"\" FOREIGN KEY (\"" + o.TypeIDs + u"\") \r    REFERENCES \"Types\" (\"ID\"),\r";
    else
      for (const std::u16string& e : CommaEntries(o.TypeIDs))
        s += u"  CONSTRAINT \"" + e + u"\" FOREIGN KEY (\"" + e + u"\") \r    REFERENCES \"Types\" (\"ID\"), \r";
  }
  if (o.Status) s += u"  CONSTRAINT \"StatusID\" FOREIGN KEY (\"StatusID\") \r    REFERENCES \"Status\" (\"ID\"), ";
  for (const std::u16string& e : Each(o.OtherLinkedTables))
    s += u"  CONSTRAINT \"" + e + u"ID\" FOREIGN KEY (\"" + e + u"ID\") \r    REFERENCES \"" + e + u"\" (\"ID\"),  \r";
  // Without this return, a table with no foreign keys would get a lone comma behind its primary
  // key.
  if (s.empty()) return s;
  // The constraints above end in commas with differing blanks, and which one comes last depends on
  // the options; trimming once here spares each branch from knowing whether another follows.
  return u",\r" + TrimFinal(s);
}

}  // namespace

bool DiaryScriptOffered(const TkvBusinessObjectOptions& aOptions) { return aOptions.DateStart && aOptions.DateEnd; }

std::vector<std::u16string> CommaEntries(const std::u16string& aList) { return SplitCommaText(aList); }

// The search is case-sensitive and takes the first "ID" wherever it stands, so "KindID2" gives
// "Kind2". An entry without it comes back unchanged.
std::u16string ShortEntryName(const std::u16string& aEntry) {
  std::u16string s = aEntry;
  const size_t at = s.find(u"ID");
  if (at != std::u16string::npos) s.erase(at, 2);
  return s;
}

// Both sides are raised to upper case, so the master is found however its name was typed. The
// master update in BusinessObjectScript compares in the same way and so hits the same row.
std::u16string MasterTypeLookupSQL(const std::u16string& aMaster) {
  return u" SELECT BusObjType FROM BusinessObjects WHERE UPPER(Name) = UPPER('" + Lit(aMaster) + u"') ";
}

// The three parts fit by their commas: the column list ends in one, the key line has none, and the
// constraint list brings its own in front. For Name "Client" the key is called PK_Client.
std::u16string BusinessObjectTableScript(const TkvBusinessObjectOptions& o) {
  return u"CREATE TABLE " + o.Name + u" \r(\r" + ColumnList(o) + u"\r  CONSTRAINT \"PK_" + o.Name +
         u"\" PRIMARY KEY (\"ID\")" + ConstraintList(o) + u"\r)!\r\r";
}

// Builds the select list and the joins in two passes over the same options, and every alias used
// in the first must be declared in the second. The result is plain SQL with undoubled quotes, so a
// caller that stores it in a literal has to pass it through Lit. The closing %s stays in the text
// as a placeholder behind the joins.
std::u16string BusinessObjectViewScript(const TkvBusinessObjectOptions& o) {
  const std::u16string alias = Upper1(o.Name);
  const std::vector<TPersonLink> people = PersonLinks(o);
  // Empty entries are kept so that an index means the same position in the select list and in the
  // joins. "TypeID,,KindID" gives the aliases T and T2 in both.
  const std::vector<std::u16string> types = CommaEntries(o.TypeIDs);
  std::u16string list;
  auto line = [&](const std::u16string& aText) { list += aText + CR; };
  line(u"  ID, ");
  if (o.OID) line(u"  OID, ");
  if (o.Child) list += u"  " + o.ParentField + u", \r";
  if (o.DateDone) line(u"  DateDone, ");
  if (o.DateStart) line(u"  DateStart, ");
  if (o.DateEnd) line(u"  DateEnd, ");
  for (const std::u16string& e : Each(o.Dates)) list += u"  " + e + u", \r";
  if (o.HasName) line(u"  Name, ");
  if (o.Status) line(u"  S.FullName as Status, ");
  if (o.Types)
    for (size_t i = 0; i < types.size(); ++i) {
      // The skipped entry still uses up its index, here and in the join loop below.
      if (types[i].empty()) continue;
      if (i == 0)
        list += u"  T.Name as " + ShortEntryName(types[i]) + u", \r";
      else
        list += u"  T" + Num(int32_t(i)) + u".Name as " + ShortEntryName(types[i]) + u", \r";
    }
  for (const std::u16string& e : Each(o.Distinct)) list += u"  " + e + u", \r";
  for (const std::u16string& e : Each(o.OtherLinkedTables))
    list += u"  " + Letter(e) + u".Name as " + ShortEntryName(e) + u", \r";
  for (const std::u16string* l : {&o.Float, &o.Decimal, &o.TickBoxes})
    for (const std::u16string& e : Each(*l)) list += u"  " + e + u", \r";
  if (o.Value) line(u"  \"Value\", ");
  if (o.Quantity) line(u"  \"Quantity\", ");
  if (o.Description) line(u"  Description, ");
  if (o.Memo) line(u"  Memo, ");
  if (o.Comment) line(u"  Comment, ");
  for (const TPersonLink& p : people) {
    if (p.Numbered)
      list += u"  Pe" + Num(p.Number) + u".FullName as " + p.Title + u", \r";
    else
      line(u"  Pe.FullName as " + p.Title + u", ");
  }
  if (o.DateCreated) line(u"  DateCreated, ");
  if (o.Current) line(u"  Current, ");
  if (o.Complete) line(u"  Complete, ");
  // Whichever option wrote the last column left a comma, which may not stand before FROM. ID is
  // listed without condition, so the list is never empty here.
  list = TrimFinal(list) + CR;

  std::u16string from = u"FROM \"" + o.Name + u"\" " + alias + u" \r";
  if (o.Status) from += u"  LEFT JOIN Status S ON S.ID = " + alias + u".StatusID \r";
  if (o.Types)
    for (size_t i = 0; i < types.size(); ++i) {
      if (types[i].empty()) continue;
      if (i == 0)
        from += u"  LEFT JOIN Types T ON T.ID = " + alias + u"." + types[i] + u" \r";
      else
        from += u"  LEFT JOIN Types T" + Num(int32_t(i)) + u" ON T" + Num(int32_t(i)) + u".ID = " + alias + u"." +
                types[i] + u" \r";
    }
  if (o.Child) {
    const std::u16string l = Letter(o.ParentTable);
    from += u"  LEFT JOIN " + o.ParentTable + u" " + l + u" ON " + l + u".ID = " + alias + u"." + o.ParentField + u" \r";
  }
  for (const TPersonLink& p : people)
    from += u"  LEFT JOIN People " + p.Alias + u" ON " + p.Alias + u".ID = " + alias + u"." + p.Column + u" \r";
  for (const std::u16string& e : Each(o.OtherLinkedTables)) {
    const std::u16string l = Letter(e);
    from += u"  LEFT JOIN " + e + u" " + l + u" ON " + l + u".ID = " + alias + u"." + e + u"ID \r";
  }
  return u"SELECT \r" + list + from + u" %s ";
}

// Unlike the view script this text is already written for the inside of a literal: its quotes are
// doubled by hand, and it must not go through Lit again. The placeholders %0:s and %1:s stand for
// the start and end of a period, each used twice, so that an entry is found when either its start
// or its end falls inside.
std::u16string BusinessObjectDiaryScript(const TkvBusinessObjectOptions& o) {
  const std::u16string a = Upper1(o.Name);
  const std::u16string& n = o.Name;
  // The name stands in a literal of the stored script, itself in a literal.
  return u"SELECT \r  ID, \r  CAST(''" + Lit(Lit(n)) + u"'' AS VARCHAR(40)) as Tablename, " + CR +
         u"  CAST(DateStart as VARCHAR(10)) as ControlDate, " + CR + u"  CAST(" + a +
         u".Name  AS VARCHAR(60))  as Title, " + CR + u"  ''<add fields to appear in Memo of scheduler>'' as Memo, " +
         CR + u"  CAST(DateStart as TIMESTAMP) as DateStart, " + CR + u"  CAST(DateEnd as TIMESTAMP) as DateEnd, " + CR +
         u"  true as ExecData, " + CR + u"  1 as StateID, " + CR + u"  " +
         (o.Complete ? u" Complete as ReadOnly \r" : u" false as ReadOnly \r") + u" " + CR + u"FROM \"" + Lit(n) +
         u"\" " + a + u" " + CR + u"WHERE (" + a +
         u".DateStart BETWEEN CAST(''%0:s'' AS TIMESTAMP) AND CAST(''%1:s'' AS TIMESTAMP) " + CR + u"OR " + a +
         u".DateEnd BETWEEN CAST(''%0:s'' AS TIMESTAMP) AND CAST(''%1:s'' AS TIMESTAMP)) ";
}

// The order of the statements counts, since the script runs from top to bottom: the table must
// exist before its indexes. The object's row, its searches and the placeholder rows follow.
std::u16string BusinessObjectScript(const TkvBusinessObjectOptions& o, const TkvBusinessObjectContext& c) {
  std::u16string s;
  s += u"--  Ulmex Create Business Object Auto-generated SQL script \r";
  s += u"--  Generated: " + c.DateText + u"                             " + CR;
  for (const char16_t* l :
       {u"-- NOTE: This script is not complete, some manual editing is required to replace",
        u"--       auto-added elements with your own code.",
        u"--       These auto-added elements may be surrounded by angle-brackets to indicate ",
        u"--       that the developer needs to update them.",
        u"--       Also the developer may need to extend the \"ListScript\" and \"DisplayScript\"",
        u"--       of the BusinessObject, as these cannot easily be automatically created."})
    s += std::u16string(l) + CR;
  s += CR;
  // The master's row becomes type M only for an extension that names a master and only when the
  // context says that the row is of another type.
  if (o.Extension && !o.MasterTable.empty() && c.MasterNeedsUpdate)
    s += u" UPDATE BusinessObjects \r SET BusObjType = 'M' \r WHERE UPPER(Name) = UPPER('" + Lit(o.MasterTable) +
         u"')! \r\r";
  s += BusinessObjectTableScript(o);
  s += u"--  OPTIONAL \"Publish\" call. REMOVE \"--\" IF YOUR DATABASE IS MULTI-SITE / REPLICATION-BASED. "
       u"\r--PUBLISH DATABASE \"" +
       c.DatabaseName + u"\" TABLES \"" + o.Name + u"\"! " + CR + CR;
  // The index name is "si" and the column, so Name gives siName. Each call below must depend on
  // the option that creates its column, or the statement would name a column the table lacks.
  auto index = [&](const char16_t* aColumn) {
    s += u" CREATE INDEX \"si" + std::u16string(aColumn) + u"\" ON \"" + o.Name + u"\" (\"" + aColumn + u"\")! \r";
  };
  // The DateCreated index only with its column.
  if (o.DateCreated) index(u"DateCreated");
  if (o.HasName) index(u"Name");
  if (o.DateDone) index(u"DateDone");
  s += CR;

  const std::u16string name = Lit(o.Name);
  // Extension is tested first, so an object that is both an extension and a child is stored as
  // type E; with neither it is type N.
  const std::u16string type = o.Extension ? u"E" : o.Child ? u"C" : u"N";
  // This text and the list text go straight into literals, so they use the name with its quotes
  // already doubled and contain no quotes of their own.
  const std::u16string display = u" SELECT \r    Name, ID \r FROM \"" + name + u"\" " + CR + u" WHERE ID = %d ";
  const std::u16string list = u" SELECT \r   Name as FullName, ID \r FROM \"" + name + u"\" " + CR + u" ORDER BY FullName ";
  // The view script is plain SQL and gets its quotes doubled here, whereas the diary script brings
  // them doubled and is inserted as it is.
  const std::u16string view = Lit(BusinessObjectViewScript(o));
  // Both conditions are needed: the script reads DateStart and DateEnd, so a yes to the question
  // counts only when both columns exist. Otherwise an empty text is stored.
  const std::u16string diary = DiaryScriptOffered(o) && c.AddDiaryScript ? BusinessObjectDiaryScript(o) : u"";
  s += u"INSERT INTO BusinessObjects \r (Name, BusObjType, AddNewButton, Color, Icon,\r  LinkToImages, LinkToComments, "
       u"\r  DisplayScript, ListScript, \r  ViewScript, DiaryScript,\r  SummaryScript)\rVALUES \r ('" +
       name + u"', '" + type + u"', true, 16777215, 1, \r   false, false, \r   '" + display + u"', \r   '" + list +
       u"', \r   '" + view + u"', \r   '" + diary + u"', \r   '' \r )! \r";

  s += u"INSERT INTO Searches \r (LinkTable, Name) \rVALUES \r ('" + name + u"', 'All Records')! \r";
  // The doubled quotes belong to the outer literal: the stored condition reads INTERVAL '1' MONTH.
  s += u"INSERT INTO Searches \r (LinkTable, Name, SQLStr) \rVALUES \r ('" + name +
       u"', 'Recently Added', \r ' WHERE DateCreated > Current_Timestamp - INTERVAL ''1'' MONTH ')! \r";
  if (o.HasName)
    s += u"INSERT INTO Searches \r (LinkTable, Name, SQLStr) \rVALUES \r ('" + name + u"', 'Search \"Name\"', \r" +
         u"  ' WHERE UPPER(Name) LIKE UPPER(''%[STR Name]%'') ' )!\r";
  // One placeholder row is written for each type column, with the column's name in LinkField,
  // which tells the rows of several type columns apart. "TypeID,KindID" gives two rows.
  if (o.Types)
    for (const std::u16string& e : CommaEntries(o.TypeIDs))
      s += u"-- SINGLE HOLDER RECORD ADDED TO \"Types\" table\r-- Developer may want to extend this adding additional "
           u"rows.\rINSERT INTO Types \r (LinkTable, LinkField, Name) \rVALUES \r ('" +
           name + u"', '" + Lit(e) + u"', '<TypeName>' )!\r";
  if (o.Status)
    s += u"-- SINGLE HOLDER RECORD ADDED TO \"Status\" table\r-- Developer may want to extend this adding additional "
         u"rows.\rINSERT INTO Status \r (LinkTable, LogicalOrder, Name) \rVALUES \r ('" +
         name + u"', 1, '<StatusName>' )!\r";
  return s;
}
