// Datasets as HTML pages over real queries on the framework fixture; the
// value texts, the entity stripping, the link targets and the SQL
// formatting with a record ID.
#include "framework/views/uHTMLConverter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/data/uDB.h"
#include "platform/data/zqbmemdataset.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U8;

class HTMLConverter : public kvtest::TFrameworkFixture {
 protected:
  // The first delivery holds every character that needs escaping and a file name with a blank; the
  // second has an empty file name and the same heading, so a repeated heading would show. In
  // LinkRows the second record has no table, no icon and no name, which brings out the fallbacks.
  std::vector<std::u16string> MoreTables() override {
    return {
        u"CREATE TABLE Orders (ID INTEGER, Title VARCHAR(60), Qty INTEGER, PRIMARY KEY (ID))",
        u"INSERT INTO Orders (ID, Title, Qty) VALUES (7, 'Apples', 3)",
        u"CREATE TABLE Deliveries (ID INTEGER, Customer VARCHAR(60), Heading VARCHAR(30), Paid "
        u"BOOLEAN, Price FLOAT, "
        u"FileName VARCHAR(200), Note VARCHAR(60), PRIMARY KEY (ID))",
        u"INSERT INTO Deliveries VALUES (1, 'Ann & Co', 'North', TRUE, 1234.5, '/tmp/my file.pdf', "
        u"'<b>\"hi\"</b> it''s')",
        u"INSERT INTO Deliveries VALUES (2, 'Bob', 'North', FALSE, 2.25, '', 'plain')",
        u"CREATE TABLE LinkRows (ID INTEGER, LinkTable VARCHAR(60), LinkType VARCHAR(30), Strength "
        u"VARCHAR(30), "
        u"LinkID INTEGER, Icon INTEGER, Name VARCHAR(60), PRIMARY KEY (ID))",
        u"INSERT INTO LinkRows VALUES (3, 'Orders', 'Supplier', 'Strong', 9, 12, 'Acme <Ltd>')",
        u"INSERT INTO LinkRows VALUES (4, '', 'Note', 'Weak', 10, NULL, '')",
    };
  }
};

// Some columns steer the page instead of being printed. ID makes the title a link, LinkTable and
// TableName are appended to its target, as in "7, Orders, People", and ResourcesID or Resource
// take the place of the ID. Without any of these the title is plain text. The same query goes
// through both layouts, one running the values on, the other giving each a paragraph.
TEST_F(HTMLConverter, PagesOfRealQueries) {
  const std::u16string ann = u"<a href=\"1\">Ann &amp; Co</a>";
  // The blank becomes "%20" in the target only; the visible text keeps it. The viewer decodes it
  // again when the link is clicked.
  const std::u16string annFile = u"<a href=\"File=/tmp/my%20file.pdf\">/tmp/my file.pdf</a>";
  const std::u16string annNote = u"&lt;b&gt;&quot;hi&quot;&lt;/b&gt; it&#39;s";
  struct TCase {
    std::u16string SQL, Title, SingleLine, LinePerField;
  } cases[] = {
      {u"SELECT ID, Title, Qty FROM Orders", u"",
       u"<html><body>\r<p>\r<a href=\"7\">Apples</a> \r3 \r</p>\r</body></html>\r",
       u"<html><body>\r<p><a href=\"7\">Apples</a></p>\r<p "
       u"classname=\"Qty\">3</p>\r<hr/>\r</body></html>\r"},
      {u"SELECT ID, Title, Qty, 'Orders' AS LinkTable FROM Orders", u"My <Orders>",
       u"<html><body>\r<h1>My &lt;Orders&gt;</h1><p>\r<a href=\"7, Orders\">Apples</a> \r3 "
       u"\r</p>\r</body></html>\r",
       u"<html><body>\r<h1>My &lt;Orders&gt;</h1><p><a href=\"7, Orders\">Apples</a></p>\r<p "
       u"classname=\"Qty\">3</p>"
       u"\r<hr/>\r</body></html>\r"},
      {u"SELECT ID, Title, 'Orders' AS LinkTable, 'People' AS TableName FROM Orders", u"",
       u"<html><body>\r<p>\r<a href=\"7, Orders, People\">Apples</a> \r</p>\r</body></html>\r",
       u"<html><body>\r<p><a href=\"7, Orders, People\">Apples</a></p>\r<hr/>\r</body></html>\r"},
      {u"SELECT Title, Qty FROM Orders", u"",
       u"<html><body>\r<p>\rApples \r3 \r</p>\r</body></html>\r",
       u"<html><body>\r<p classname=\"Title\">Apples</p>\r<p "
       u"classname=\"Qty\">3</p>\r<hr/>\r</body></html>\r"},
      {u"SELECT ID, Title AS Name FROM Orders", u"",
       u"<html><body>\r<p>\r<a href=\"7\">Apples</a> \r</p>\r</body></html>\r",
       u"<html><body>\r<p classname=\"Name\"><a "
       u"href=\"7\">Apples</a></p>\r<hr/>\r</body></html>\r"},
      {u"SELECT 12 AS ResourcesID, ID, Title FROM Orders", u"",
       u"<html><body>\r<p>\r<a href=\"ResourcesID=12\">Apples</a> \r</p>\r</body></html>\r",
       u"<html><body>\r<p><a href=\"ResourcesID=12\">Apples</a></p>\r<hr/>\r</body></html>\r"},
      {u"SELECT 'Sales Board' AS Resource, Title FROM Orders", u"",
       u"<html><body>\r<p>\r<a href=\"Resource=Sales Board\">Apples</a> \r</p>\r</body></html>\r",
       u"<html><body>\r<p><a href=\"Resource=Sales "
       u"Board\">Apples</a></p>\r<hr/>\r</body></html>\r"},
      // No Title or Name: the second column is the link's text, once; one
      // heading for two rows; Yes/No, the number pattern, the file link,
      // every value escaped; an empty file name is an ordinary value.
      {u"SELECT ID, Customer, Heading, Paid, Price, FileName, Note FROM Deliveries ORDER BY ID",
       u"",
       u"<html><body>\r<h1>North</h1>\r<p>\r" + ann + u" \rYes \r1,234.5 \r" + annFile + u" \r" +
           annNote +
           u" \r</p>\r<p>\r<a href=\"2\">Bob</a> \rNo \r2.25 \r \rplain \r</p>\r</body></html>\r",
       u"<html><body>\r<h1>North</h1>\r<p classname=\"Customer\">" + ann +
           u"</p>\r<p classname=\"Paid\">Yes</p>\r<p classname=\"Price\">1,234.5</p>\r<p "
           u"classname=\"FileName\">" +
           annFile + u"</p>\r<p classname=\"Note\">" + annNote +
           u"</p>\r<hr/>\r<p classname=\"Customer\"><a href=\"2\">Bob</a></p>\r<p "
           u"classname=\"Paid\">No</p>\r"
           u"<p classname=\"Price\">2.25</p>\r<p classname=\"FileName\"></p>\r<p "
           u"classname=\"Note\">plain</p>\r"
           u"<hr/>\r</body></html>\r"},
      {u"SELECT ID, Title FROM Orders WHERE ID = -1", u"",
       u"<html><body>\r<b> no records ... </b></body></html>\r",
       u"<html><body>\r<b> no records ... </b></body></html>\r"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TkvHTMLConverter::DatasetToHTMLWithLinks(c.SQL, c.Title), c.SingleLine) << U8(c.SQL);
    EXPECT_EQ(TkvHTMLConverter::DatasetToHTMLWithLinksLinePerField(c.SQL, c.Title), c.LinePerField)
        << U8(c.SQL);
  }
}

// A failing query and an empty result look the same on the page, so the log entry is the only sign
// of the error. The log is cleared first so that the name found in it must come from this query.
TEST_F(HTMLConverter, AFailingQueryGivesTheNoRecordsPageAndItsLogEntry) {
  Log.Clear();
  EXPECT_EQ(TkvHTMLConverter::DatasetToHTMLWithLinks(u"SELECT * FROM Nowhere", u""),
            u"<html><body>\r<b> no records ... </b></body></html>\r");
  EXPECT_NE(Log.LogText().find(u"Nowhere"), std::u16string::npos);
}

// These overloads take a dataset that is already open and use its rows as they are, without
// closing it. The walk leaves the cursor on the last row, so a caller that needs its old position
// has to restore it. A closed dataset gives the page without records instead of an error.
TEST_F(HTMLConverter, OpenDatasetsAsLinkLists) {
  TkvQuery q(nullptr);
  q.RefreshData(u"SELECT ID, Title FROM Orders");
  EXPECT_EQ(TkvHTMLConverter::DatasetToHTMLWithLinks(&q),
            u"<html><body> <a HREF = \"7\"> Apples,</a> </body></html>");
  EXPECT_TRUE(q.Active());
  // With no Title or Name the text comes from Customer and the target still from ID, although ID
  // is the second column here.
  q.RefreshData(u"SELECT Customer, ID FROM Deliveries ORDER BY ID");
  EXPECT_EQ(
      TkvHTMLConverter::BOListDatasetToHTMLWithLinks(&q),
      u"<html><body> <a HREF = \"1\"> Ann &amp; Co,</a>  <a HREF = \"2\"> Bob,</a> </body></html>");
  EXPECT_EQ(q.FieldByName(u"ID")->AsInteger(), 2) << "left on the last row";
  q.CloseUnprepare();
  EXPECT_EQ(TkvHTMLConverter::DatasetToHTMLWithLinks(&q),
            u"<html><body><b> no records ... </b></body></html>");
}

// Each row links twice: to the linked record by LinkTable and ID, and to the link itself by
// LinkID, so row 3 gives "Orders,3" and "Links,9". Row 4 has no table, so the icon and the "Link
// to" line are left out and the target is ",4"; its empty name is replaced by the ID.
TEST_F(HTMLConverter, LinksPageOfARecord) {
  EXPECT_EQ(
      TkvHTMLConverter::LinksSQLToHTML(
          u"SELECT ID, LinkTable, LinkType, Strength, LinkID, Icon, Name FROM LinkRows ORDER BY ID",
          u"Links & more"),
      u"<html><body><h4>Links &amp; more</h4><hr/>"
      u"<a HREF=\"Orders,3\"><img src=\"12\"></a><b>   Link to Orders. </b>Supplier <a "
      u"HREF=\"Orders,3\">Acme "
      u"&lt;Ltd&gt;</a><br/>Strong \r<a HREF=\"Links,9\"><img src=\"144\"></a><hr/>\r"
      u"Note <a HREF=\",4\">4</a><br/>Weak \r<a HREF=\"Links,10\"><img "
      u"src=\"144\"></a><hr/>\r</body></html>");
  // The query itself is valid but lacks columns the page needs. Here that raises an exception,
  // where the dataset pages answer a bad query with an empty page.
  EXPECT_THROW(TkvHTMLConverter::LinksSQLToHTML(u"SELECT ID, LinkTable FROM LinkRows", u""),
               Exception);
}

TEST_F(HTMLConverter, ImageDataOfAMissingRowIsEmpty) {
  // Row 99 does not exist. The second call has a quotation mark inside the table name and must
  // also come back empty rather than throw.
  EXPECT_TRUE(TkvHTMLConverter::ReturnImageData(99, u"Note", u"Deliveries").empty());
  EXPECT_TRUE(TkvHTMLConverter::ReturnImageData(1, u"Note", u"No\"Table").empty());
}

TEST(HTMLConverterValues, ValueTexts) {
  TMemDataSet d(nullptr);
  // The field type decides the format, so there is one field of each kind. The definitions must be
  // complete before CreateDataSet builds the fields from them.
  d.FieldDefs()->Add(u"Flag", ftBoolean);
  d.FieldDefs()->Add(u"Amount", ftFloat);
  d.FieldDefs()->Add(u"Price", ftCurrency);
  d.FieldDefs()->Add(u"Text", ftWideString, 20);
  d.CreateDataSet();
  struct TCase {
    // Floats are grouped by thousands and get at most two decimals, with no zero before the point:
    // 0.5 gives ".5" and -12.0 gives "-12". Currency always has two decimals, rounded, so 1234.567
    // ends in ".57", and a minus goes before the pound sign.
    bool Flag;
    double Amount, Price;
    std::u16string Flags, Amounts, Prices;
  } cases[] = {
      {true, 1234567.891, 2.5, u"Yes", u"1,234,567.89", u"\u00a32.50"},
      {false, 0.5, 1234.567, u"No", u".5", u"\u00a31,234.57"},
      {false, -12.0, -2.5, u"No", u"-12", u"-\u00a32.50"},
  };
  for (const TCase& c : cases) {
    // After Post the dataset stays on the appended record, so the checks read the values just
    // written.
    d.Append();
    d.FieldByName(u"Flag")->SetAsBoolean(c.Flag);
    d.FieldByName(u"Amount")->SetAsFloat(c.Amount);
    d.FieldByName(u"Price")->SetAsFloat(c.Price);
    d.FieldByName(u"Text")->SetAsString(u"as is");
    d.Post();
    EXPECT_EQ(TkvHTMLConverter::FieldValueText(d.FieldByName(u"Flag")), c.Flags);
    EXPECT_EQ(TkvHTMLConverter::FieldValueText(d.FieldByName(u"Amount")), c.Amounts);
    EXPECT_EQ(TkvHTMLConverter::FieldValueText(d.FieldByName(u"Price")), c.Prices);
    EXPECT_EQ(TkvHTMLConverter::FieldValueText(d.FieldByName(u"Text")), u"as is");
  }
}

TEST(HTMLConverterValues, StripHTMLControlChars) {
  struct TCase {
    // Names match in either case. "&amp;" is replaced before "&lt;", so "&amp;lt;" ends as "<"
    // after two steps. Accented letters become plain capitals, some signs become words, others
    // vanish, and the numeric forms are written without "#". "=20" is removed without leaving a
    // blank.
    std::u16string In, Out;
  } cases[] = {
      {u"a &amp; b", u"a & b"},
      {u"&LT;x&gt;", u"<x>"},
      {u"&amp;lt;", u"<"},
      {u"a&nbsp;b", u"a\n\rb"},
      {u"&copy;2024", u" Copyright 2024"},
      {u"&pound;5", u"\u00a35"},
      {u"Caf&eacute;", u"CafE"},
      {u"&aelig;", u"AE"},
      {u"&szlig;", u"SS"},
      {u"x=20y", u"xy"},
      {u"it&8217;s", u"it's"},
      {u"&8211;q&8211;", u"\"q\""},
      {u"&para;&sect;&uml;", u""},
      {u"&deg;&plusmn;&micro;", u" degrees+/-micro"},
      {u"no entities", u"no entities"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TkvHTMLConverter::StripHTMLControlChars(c.In), c.Out) << U8(c.In);
}

// The ID is the part made of digits alone, wherever it stands; a digit inside a name stays with
// the name. So "Table2,15" gives 15 and "Table2". Further names are run together without commas or
// blanks, as in "Orders2People". Without an ID the answer is -1, and a file target, or one holding
// character 20, yields neither an ID nor a table.
TEST(HTMLConverterValues, LinkTargets) {
  struct TCase {
    std::u16string Target;
    int32_t ID;
    std::u16string Table;
  } cases[] = {
      {u"Customers,123", 123, u"Customers"},
      {u"Table2,15", 15, u"Table2"},
      {u"7, Orders", 7, u"Orders"},
      {u"7, Orders2, People", 7, u"Orders2People"},
      {u"Links,9", 9, u"Links"},
      {u"ResourcesID=12", 12, u"ResourcesID"},
      {u"Orders", -1, u"Orders"},
      {u"FileName=/tmp/a1.pdf", -1, u""},
      {u"12" + std::u16string(1, char16_t(20)) + u"x", -1, u""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(LinkRecordID(c.Target), c.ID) << U8(c.Target);
    EXPECT_EQ(LinkTableName(c.Target), c.Table) << U8(c.Target);
  }
}

// Just one "%d" can be filled, as there is one ID. The bad texts hold another format sign, a
// second "%d" and a bare percent; each must be reported to the user with the SQL unchanged.
TEST_F(HTMLConverter, AStrayPercentGivesAMessageNotAnException) {
  std::u16string sql;
  ASSERT_TRUE(FormatSQLWithID(u"SELECT * FROM Orders WHERE ID = %d", 7, sql));
  EXPECT_EQ(sql, u"SELECT * FROM Orders WHERE ID = 7");
  for (const std::u16string& bad :
       {u"SELECT * FROM Orders WHERE Title LIKE '%pp%' AND ID = %d",
        u"SELECT * FROM Orders WHERE ID = %d OR ID = %d", u"SELECT 100% FROM Orders"}) {
    const size_t before = Dialogs.Messages.size();
    // Preset so that a failed call can be seen to leave its output alone. The flag starts as true
    // for a similar reason: if the call threw, it would keep that value and the check for false
    // would fail as well.
    std::u16string out = u"kept";
    bool ok = true;
    EXPECT_NO_THROW(ok = FormatSQLWithID(bad, 7, out)) << U8(bad);
    EXPECT_FALSE(ok) << U8(bad);
    EXPECT_EQ(out, u"kept");
    // Exactly one new message for each failure. It is an ASSERT because the next line reads the
    // last entry of the list.
    ASSERT_EQ(Dialogs.Messages.size(), before + 1) << U8(bad);
    EXPECT_EQ(Dialogs.Messages.back(), u"SQL Str incorrectly formatted:\r" + bad);
  }
}

}  // namespace
