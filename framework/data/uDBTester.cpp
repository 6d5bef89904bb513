// The framework's self-test runner and its internal SQL registry (see
// uDBTester.h).
#include "framework/data/uDBTester.h"

#include "platform/core/zqbsysutils.h"

namespace {

struct TInternalSQL {
  const char16_t* Name;
  const char16_t* Text;
};

// The framework's internal statements, in their order.
const TInternalSQL kInternalSQL[] = {
      {u"BusOBj Accepts Links SQL",
       u" SELECT LIST(Name) FROM BusinessObjects WHERE AcceptsLinks = true"},
      {u"Edit History SQL",
       u" SELECT \r ID, \r   'ID-'+CAST(LinkID AS VARCHAR(10)) \r   + ' from <b>' + LinkTable + '</b> was"
       u" edited by: <b>' \r   + P.FullName as Title, \r   + '</b> ChangeType: <b>' + COALESCE(ChangeType"
       u", '') + '</b> ' \r   + COALESCE(S.FullName, '') as Status, \r   DateCreated \r FROM EditHistory "
       u"E \r LEFT JOIN People P ON P.ID = E.AuthorID \r LEFT JOIN Status S ON S.ID = E.StatusID \r WHERE"
       u" (LinkTable IN (%s)) AND LinkID = %d \r ORDER BY DateCreated DESC "},
      {u"Emails Address SQL",
       u" SELECT ID FROM EmailAddresses WHERE Email = '%s' "},
      {u"Emails SQL",
       u" SELECT Email FROM EmailAddresses WHERE LinkID = %d and Current = true "},
      {u"ForwardEmailSQL",
       u" SELECT P.FullName, COALESCE(E.Email, '')  FROM People P  LEFT JOIN EmailAddresses E ON (E.LinkI"
       u"D = P.ID and E.LinkTable = 'People')  WHERE P.ID = (SELECT MainContactID FROM Organisations WHER"
       u"E ID = %d) "},
      {u"System Database Structure SQL",
       u" SELECT * FROM \"System_FrameworkSchema\"  ORDER BY Name, Resource "},
      {u"Help Class Names SQL",
       u" SELECT LIST(DISTINCT ORDERED CodeClassName) FROM HelpItems "},
      {u"Image SQL",
       u" SELECT \r    ID, \r    + COALESCE(Name, '-no name supplied-') as Name, \r    ThumbImage, LinkID"
       u", LinkTable, Description, DateTaken, P.FullName as Author, DateCreated, Preferred \r  FROM Image"
       u"s I \r  LEFT JOIN People P ON P.ID = I.AuthorID \r  %s \r  ORDER BY Name "},
      {u"Image Query SQL",
       u" SELECT ID, Name, ThumbImage, MediumImage, Image FROM Images WHERE ID = %d "},
      {u"Images Update PreferredS QL",
       u" SELECT LIST(CAST(ID as VARCHAR(20))) FROM Images  WHERE LinkID = %d AND UPPER(LinkTable) = UPPE"
       u"R('%s')  AND Preferred = true AND NOT ID = %d "},
      {u"Large Image SQL",
       u" SELECT ID, Name, ThumbImage, MediumImage, Image FROM Images %s "},
      {u"People Email SQL",
       u" SELECT P.FullName, Email  FROM People P  LEFT JOIN EmailAddresses E ON P.ID = E.LinkID  WHERE P"
       u".ID = %d  AND LinkTable = 'People' "},
      {u"Resources Treeview Photo Description Panel SQL",
       u" SELECT   '<h2>' + R.\"Name\" + COALESCE(' (' + T.\"Name\" + ', ' + T1.\"Name\" + ')</h2>',  '<h"
       u"r>' ) +   '<p>' + COALESCE('<b>Linked to Entity: ' + LinkTable + '</b> ', '') + COALESCE(\"Descr"
       u"iption\" , '') + '</p>' +   IF(P.FullName = 'zzz/' then '' else '<p> Written by: ' + P.FullName "
       u"+'</p>') +   IF(SQLStr > '' THEN '<p>This record has SQL</p>' ELSE '<p>No SQL for this record ')"
       u" +   IF(ObjectProperties > '' THEN '.</p>' else ', resource has not yet been designed.</p>') as "
       u"Memo FROM Resources R  LEFT JOIN People P ON P.ID = R.AuthorID  LEFT JOIN Types T ON T.ID = R.Lo"
       u"cationID  LEFT JOIN Types T1 ON T1.ID = R.ComponentID  WHERE ID = %d "},
      {u"Resources \"gRes\" SQL",
       u" SELECT \r  ID, \r  Name, \r  SQLStr, \r  ObjectProperties, \r  LinkTable, \r  TargetTable,\r  D"
       u"escription, \r  AuthorID, \r  LocationID, \r  T.Name as Location, \r  T1.Name as Component, \r  "
       u"ComponentID, \r  SecurityLevel \r FROM Resources R \r LEFT JOIN Types T ON T.ID = R.LocationID \r"
       u" LEFT JOIN Types T1 ON T1.ID = R.ComponentID \r WHERE SecurityLevel <= %0:d \r AND ((LinkTable I"
       u"N \r    (SELECT Name FROM BusinessObjects\r     WHERE SecurityLevel <= %0:d))\r     OR (LinkTabl"
       u"e IS NULL)) \r ORDER BY Name "},
      {u"Resources Tree SQL",
       u"SELECT DISTINCT \r   CAST('' AS VARCHAR(50)) as ParentID, \r   CAST(T.Name AS VARCHAR(50)) as Po"
       u"sitionID, \r   CAST(T.Name AS VARCHAR(80)) as Title, \r   true as ReadOnly, \r   -1 as ID, \r   "
       u"'' as LinkTable, \r   -1 AS StateID \r FROM Resources R \r LEFT JOIN Types T ON T.ID = R.Locatio"
       u"nID \r \r UNION ALL \r SELECT DISTINCT \r   CAST(T.Name AS VARCHAR(50)) as ParentID, \r   'xx' +"
       u" LinkTable + T.Name as PositionID, \r   LinkTable as Title, \r   true as ReadOnly, \r   -1 as ID"
       u", \r   '' as LinkTable, \r   B.Icon as StateID \r FROM Resources R \r LEFT JOIN Types T ON T.ID "
       u"= R.LocationID \r LEFT JOIN BusinessObjects B ON B.Name = R.LinkTable \r WHERE LinkTable IS NOT "
       u"NULL AND LinkTable > '' \r \r UNION ALL \r SELECT DISTINCT \r   CAST('xx' + LinkTable + T.Name A"
       u"S VARCHAR(50)) as ParentID, \r   CAST('xxx' + LinkTable + T.Name + COALESCE(T1.Name, '') AS VARC"
       u"HAR(50)) as PositionID, \r   CAST(COALESCE(T1.Name, '-unknown-') AS VARCHAR(80)) as Title, \r   "
       u"true as ReadOnly, \r   -1, \r   '' as LinkTable, \r   IF(T1.Name = 'Grid' THEN 31 ELSE \r   IF(T"
       u"1.Name = 'Cube' THEN 42 ELSE \r   IF(T1.Name = 'Chart' THEN 40 ELSE \r   IF(T1.Name = 'PDF' THEN"
       u" 143 ELSE \r   IF(T1.Name = 'Report' THEN 29 ELSE \r   IF(T1.Name = 'Treeview' THEN 48 ELSE \r  "
       u" IF(T1.Name = 'Kanban Board' THEN 145 ELSE \r   IF(T1.Name = 'Dataviewer' THEN 33 ELSE \r   IF(T"
       u"1.Name = 'PDF' THEN 143 ELSE 135 \r   ))))))))) as StateID \r FROM Resources R \r LEFT JOIN Type"
       u"s T ON T.ID = R.LocationID \r LEFT JOIN Types T1 ON T1.ID = R.ComponentID \r WHERE LinkTable IS "
       u"NOT NULL AND LinkTable > '' \r \r UNION ALL \r SELECT \r   CAST('xxx' + LinkTable + + T.Name + C"
       u"OALESCE(T1.Name, '') AS VARCHAR(50)) as ParentID, \r   'xxxx' + CAST(ID as VARCHAR(30)) as Posit"
       u"ionID, \r   Name + COALESCE(': ' + CAST(Description AS VARCHAR(30)) + '...', '') as Title, \r   "
       u"false as ReadOnly, \r   ID, \r   'Resources' as LinkTable, \r   -1 as StateID \r FROM Resources "
       u"R \r LEFT JOIN Types T ON T.ID = R.LocationID \r LEFT JOIN Types T1 ON T1.ID = R.ComponentID \r "
       u"WHERE LinkTable IS NOT NULL AND LinkTable > '' \r \r UNION ALL \r SELECT DISTINCT \r   CAST(T.Na"
       u"me AS VARCHAR(50)) as ParentID, \r   'x' + CAST(COALESCE(T.Name, '') + COALESCE(T1.Name, '') AS "
       u"VARCHAR(50)) as PositionID, \r   CAST(COALESCE(T1.Name, '-unknown-') AS VARCHAR(80)) as Title, \r"
       u"   true as ReadOnly, \r   -1, \r   '' as LinkTable, \r   IF(T1.Name = 'Grid' THEN 31 ELSE \r   I"
       u"F(T1.Name = 'Cube' THEN 42 ELSE \r   IF(T1.Name = 'Chart' THEN 40 ELSE \r   IF(T1.Name = 'PDF' T"
       u"HEN 143 ELSE \r   IF(T1.Name = 'Report' THEN 29 ELSE \r   IF(T1.Name = 'Treeview' THEN 48 ELSE \r"
       u"   IF(T1.Name = 'Kanban Board' THEN 145 ELSE \r   IF(T1.Name = 'Dataviewer' THEN 33 ELSE \r   IF"
       u"(T1.Name = 'PDF' THEN 143 ELSE 135 \r   ))))))))) as StateID \r FROM Resources R \r LEFT JOIN Ty"
       u"pes T ON T.ID = R.LocationID \r LEFT JOIN Types T1 ON T1.ID = R.ComponentID \r WHERE LinkTable ="
       u" '' OR LinkTable IS NULL \r \r UNION ALL \r SELECT DISTINCT \r   'x' + CAST(COALESCE(T.Name, '')"
       u" + COALESCE(T1.Name, '') AS VARCHAR(50)) as ParentID, \r   'xxxx' + CAST(ID AS VARCHAR(30)) as P"
       u"ositionID, \r   CAST(Name AS VARCHAR(80))  + COALESCE(': ' + CAST(Description AS VARCHAR(30)) + "
       u"'...', '') as Title, \r   false as ReadOnly, \r   ID, \r   'Resources' LinkTable, \r   -1 as Sta"
       u"teID \r FROM Resources R \r LEFT JOIN Types T ON T.ID = R.LocationID \r LEFT JOIN Types T1 ON T1"
       u".ID = R.ComponentID \r WHERE LinkTable = '' OR LinkTable IS NULL \r \r ORDER BY ParentID, Positi"
       u"onID, Title "},
      {u"Single Large Image SQL",
       u" SELECT Image FROM Images WHERE ID = %d "},
      {u"Searches SQL",
       u"SELECT Name, SQLStr FROM Searches WHERE UPPER(LinkTable) = UPPER('%s') "},
      {u"Test All Searches SQL",
       u" SELECT ID, LinkTable, SQLStr, Name  FROM Searches S  WHERE Current = true  ORDER BY LinkTable, "
       u"Name "},
      {u"Test Searches SQL",
       u" SELECT ID, LinkTable, SQLStr, Name  FROM Searches S  WHERE Current = true  AND LinkTable IN (%s"
       u")  ORDER BY LinkTable, Name "},
      {u"Test Searches Present SQL",
       u" SELECT REPLACE(',' WITH '<br>' IN LIST(ORDERED Name))  FROM BusinessObjects  WHERE NOT Name IN "
       u"(SELECT LinkTable FROM Searches)  AND NOT BusObjType IN ('H', 'U') "},
      {u"Table Description SQL",
       u" SELECT   Name, Description  FROM Information.Tables  WHERE UPPER(Name) = UPPER('%s')  AND Descr"
       u"iption <> '' "},
      {u"Reverse Engineer Types SQL",
       u" SELECT Name, LinkField, LinkTable  FROM Types WHERE UPPER(LinkTable) = UPPER('%s')  AND LinkFie"
       u"ld IN (%s) "},
      {u"Reverse Engineer Status SQL",
       u" SELECT Name, LogicalOrder, LinkTable  FROM Status WHERE UPPER(LinkTable) = UPPER('%s') "},
      {u"Show BusOBj View Script SQL",
       u" SELECT '<b>RecordID: ' + CAST(ID as VARCHAR(20)) + '</b>' as RecordID,  '<b>View Script for the"
       u" Business Object: ' + Name + '</b>' as \"Name\",  '<p class=\"SQL\">' + REPLACE(#13 WITH '</p><p"
       u" class=\"SQL\">' IN ViewScript) + '</p>' as ViewScript  FROM BusinessObjects WHERE UPPER(Name) ="
       u" UPPER('%s') "},
      {u"Show Comments In Message Log SQL",
       u" SELECT LinkID, LinkTable,    COALESCE(Name  + IF(C.Complete = true then ' (COMPLETE)' ELSE '')+"
       u" #13 + #10, '-no name-') +    COALESCE(CAST(Memo as VARCHAR(500)), '-no memo-')      as Content,"
       u"    IF(AuthorID = [CurrentUser] then 'I ' else P.Fullname) as Author,    DateCreated  FROM Comme"
       u"nts C  LEFT JOIN People P ON P.ID = C.AuthorID  WHERE C.DateCreated > Current_Date - INTERVAL '1"
       u"' MONTH  ORDER BY DateCreated  RANGE 0 TO 25 "},
      {u"Test BusObj Linkages SQL",
       u" SELECT    'Types' as \"Metatable\",    REPLACE (',' with ', ' IN LIST(DISTINCT ORDERED LinkTabl"
       u"e)) as \"Missing\"   FROM Types   WHERE NOT LinkTable IN   ( SELECT       Name FROM BusinessObje"
       u"cts       WHERE BusObjType IN ('N', 'M', 'E', 'C', 'H')    )   UNION ALL   SELECT    'Status' as"
       u" \"Metatable\",    REPLACE (',' with ', ' IN LIST(DISTINCT ORDERED LinkTable)) as \"Missing\"   "
       u"FROM Status   WHERE NOT LinkTable IN   ( SELECT       Name FROM BusinessObjects   WHERE BusObjTy"
       u"pe IN ('N', 'M', 'E', 'C', 'H')    )   UNION ALL    SELECT    'Searches' as \"Metatable\",    RE"
       u"PLACE (',' with ', ' IN LIST(DISTINCT ORDERED LinkTable)) as \"Missing\"   FROM Searches   WHERE"
       u" NOT LinkTable IN   ( SELECT       Name FROM BusinessObjects       WHERE BusObjType IN ('N', 'M'"
       u", 'E', 'C', 'H')    ) "},
      {u"Test Table Searches SQL",
       u" SELECT ID, LinkTable, SQLStr  FROM Searches S  WHERE Current = true  AND UPPER(LinkTable) = UPP"
       u"ER('%s') "},
      {u"Addresses Link SQL",
       u" SELECT \r  A.ID, \r  IF(Current = true THEN '' ELSE 'zzz/') \r     + COALESCE('<b>' + T.Name + "
       u"'</b>', '-Unknown Type-') as AddressType, \r  COALESCE(A.StreetDetails + '<br>', '') + \r  COALE"
       u"SCE(A.TownCity + ' ', '') + COALESCE(A.PostCode, '') + '<br>' + \r  C.Name as Address \rFROM Add"
       u"resses A \r  LEFT JOIN Types T ON (A.AddressesTypeID = T.ID) \r  LEFT JOIN Countries C ON (C.ID "
       u"= A.CountriesID) \rWHERE LinkID = %d "},
      {u"Phones Link SQL",
       u" SELECT \r  P.ID, \r  IF(T.Name is NULL then '<b>-Unknown Type-</b>' ELSE '<b>' + T.Name  + '</b"
       u">') as PhoneType, \r  IF(Current = true then '' else 'OLD NUMBER: ') + P.PhoneNumber as Title, \r"
       u"  CAST(P.Memo AS VARCHAR(250)) as Memo \rFROM \r    Phones P \r    LEFT JOIN Types T ON (P.Phone"
       u"sTypeID = T.ID) \r \rWHERE LinkID = %d \rORDER BY DateCreated DESC "},
      {u"EmailAddresses Link SQL",
       u" SELECT \r  E.ID, \r  IF(Current = true THEN '' ELSE '<p font color = #770000>Old Email</p>') as"
       u" OldEmail, \r  CAST('<b' + IF(Current = true THEN '' ELSE 'font color = #770000') + '>' + E.Emai"
       u"l + '</b>' as CLOB) as Title, \r  CAST(E.Memo AS VARCHAR(250)) as Memo \rFROM \r  EmailAddresses"
       u" E \rWHERE LinkID = %d \rORDER BY OldEmail, UPPER(CAST(Email as VARCHAR(20))) "},
      {u"Comments FileNotes SQL",
       u"SELECT \r   ID, \r  'Comments' as LinkTable, \r  COALESCE(COALESCE('Comment: ' + Name, CAST(Memo"
       u" as VARCHAR(50))), '-Empty Comment-') as Name, \r  REPLACE(#13 WITH '<br/>' IN CAST(Memo AS VARC"
       u"HAR(350))) as Content, \r  DateCreated \rFROM Comments C \rLEFT JOIN Status S ON S.ID = C.Status"
       u"ID \rLEFT JOIN People P ON P.ID = C.AuthorID \rWHERE LinkID = %0:d \rUNION ALL \rSELECT \r  ID, "
       u"\r  'FileNotes' as LinkTable, \r 'FileNote ID:' + CAST(F.ID as VARCHAR(20)) + '. Entered by ' + "
       u"P.FullName as Name, \r  '<p><a HREF=\"FileName=' + REPLACE(' ' WITH #20 IN F.FileName) + '\">' +"
       u" F.FileName + '</a></p>' \r  + REPLACE(#13 WITH '<br/>' IN COALESCE(CAST(F.Memo as VARCHAR(350))"
       u", '-no memo-')) as Content, \r  F.DateCreated \rFROM FileNotes F \r  LEFT JOIN People P ON (F.Au"
       u"thorID = P.ID) \rWHERE LinkID = %0:d \rORDER BY DateCreated DESC"},
      {u"App Viewer SQL",
       u" SELECT  IconIndex, ApplicationActivitiesTypeID, LinkTable, RecordID, Name  FROM \"SystemDB\".Ap"
       u"plicationActivities AA  WHERE AuthorID = %d  AND ApplicationActivitiesTypeID = %d  ORDER BY Edit"
       u"Count DESC RANGE 0 TO 12 "},
};

}  // namespace

TkvDBTester::TkvDBTester(TComponent* AOwner) : TComponent(AOwner) { CreateInternalSQLStore(); }

void TkvDBTester::CreateInternalSQLStore() {
  FInternalSQL.clear();
  for (const TInternalSQL& entry : kInternalSQL) AddInternalSQLForTesting(entry.Name, entry.Text);
}

void TkvDBTester::AddInternalSQLForTesting(const std::u16string& aName, const std::u16string& aSQLStr) {
  for (const auto& entry : FInternalSQL)
    if (entry.first == aName) return;
  FInternalSQL.emplace_back(aName, aSQLStr);
}

std::u16string TkvDBTester::InternalSQL(const std::u16string& aName) const {
  for (const auto& entry : FInternalSQL)
    if (entry.first == aName) return entry.second;
  return u"";
}
