// Import and export of a local cursor on memory streams over real tables:
// round trips byte-compared with the files they must give (delimited text
// and XML, headers, quoting, the five entities, encodings and their
// byte-order marks, MAX ROWS), the value formats with their defaults and
// custom patterns, line ends and a last line without one, header names no
// column has, NULL imported as the column's default, each XML structure
// error and each badly formatted value at its line and column, a refused
// insert that leaves the table as it was, a stop through progress, and a
// larger table brought back row for row.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/foundation/zqbstream.h"
#include "engine/local/cursors/zqbimpexp.h"
#include "engine/services/zqbfilemgr.h"
#include "tests/engine/local/cursors/zqbcursorworld.h"
#include "tests/support/zqbfaultfilemgr.h"

namespace {

using namespace zqbcursortest;
using zqbtabletest::U16;
using zqbtabletest::U8;

using TCell = std::optional<std::string>;
using TRowCells = std::vector<TCell>;

// The bytes of Text as ANSI (every character below 256).
std::string Ansi(const std::u16string& Text) {
  std::string out;
  // The cast keeps only the low byte. U+20AC would come out as AC and not as code page 1252's 80,
  // so the case with a euro sign spells its bytes out instead of calling this.
  for (char16_t c : Text) out.push_back(char(c));
  return out;
}
// The bytes of Text as UTF-16LE after FF FE.
std::string Unicode(const std::u16string& Text, bool Mark = true) {
  // Without the mark the result serves the cases where the reader has to recognise the encoding
  // itself, or is told it.
  std::string out = Mark ? std::string("\xFF\xFE", 2) : std::string();
  for (char16_t c : Text) {
    // The low byte goes first: U+20AC becomes AC 20, and a plain letter gets a zero as its second
    // byte.
    out.push_back(char(c & 0xFF));
    out.push_back(char(c >> 8));
  }
  return out;
}

// Each helper opens a cursor of its own and drops it before returning, so a test compares what
// reached the table and not what a cursor still holds. The usual path is Fill, Export to a string,
// Import of a string, then Rows.
class CursorImportExport : public TCursorWorld {
 protected:
  // Each table gets its own lock slot, 4 to 7 here, and a test that creates another table takes
  // the next one, as Src does with 8.
  void SetUp() override {
    Session().World.CreateTable("CREATE TABLE \"T\" (i INTEGER, s VARCHAR(20))")->SetLockSlot(4);
    Session().World.CreateTable("CREATE TABLE \"T2\" (i INTEGER, s VARCHAR(20))")->SetLockSlot(5);
    Session()
        .World
        .CreateTable(
            "CREATE TABLE \"Typed\" (b BOOLEAN, f DOUBLE PRECISION, d DECIMAL(10,2), dt DATE, "
            "tm TIME, ts TIMESTAMP)")
        ->SetLockSlot(6);
    // The default of q is set on the column object once the table exists, followed by
    // UpdateLayout. An import that finds no value for q must then store 7.
    TZQBBaseTable* def =
        Session().World.CreateTable("CREATE TABLE \"Def\" (i INTEGER, q INTEGER)");
    def->SetLockSlot(7);
    TZQBColumn* q = def->Columns()->FindColumn(u"q", true);
    q->SetDefaulted(true);
    q->DefaultExpr()->SetExpression(u"7");
    def->Columns()->UpdateLayout();
  }
  // The caller owns the cursor. In a line such as Cursor(u"T")->Empty(true) it is a temporary that
  // is gone at the end of the statement.
  std::unique_ptr<TZQBLocalCursor> Cursor(const std::u16string& Table, bool ReadOnly = false) {
    return Session().Cursor(Table, false, ReadOnly);
  }
  // Cells match the columns by position, so a row must not have more cells than the table has
  // columns, or names is read past its end. The ASSERT inside leaves only this helper: after a
  // refused insert the calling test runs on with fewer rows.
  void Fill(const std::u16string& Table, const std::vector<TRowCells>& Rows) {
    auto cursor = Cursor(Table);
    const std::vector<std::u16string> names = Names(cursor.get());
    for (const TRowCells& cells : Rows) {
      TRow row(cursor.get());
      cursor->InitializeRow(row.get());
      // A missing cell is stored as NULL and an empty string as an empty string. The export cases
      // depend on that difference. Columns beyond the last cell keep what InitializeRow gave them.
      for (size_t c = 0; c < cells.size(); ++c)
        if (cells[c]) row[names[c]]->SetAsString(U16(*cells[c]));
        else row[names[c]]->SetNull(true);
      ASSERT_TRUE(cursor->Insert(row.get()));
    }
  }
  // Names come in column order, which lets the callers turn a cell's index into a column.
  static std::vector<std::u16string> Names(TZQBCursor* Cursor) {
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < Cursor->CursorColumns()->Count(); ++i)
      names.push_back(Cursor->CursorColumns()->GetCursorColumn(i)->Name());
    return names;
  }
  // The rows of Table in physical order, cells joined by "|", NULL as such.
  std::vector<std::string> Rows(const std::u16string& Table) {
    auto cursor = Cursor(Table);
    const std::vector<std::u16string> names = Names(cursor.get());
    std::vector<std::string> rows;
    TRow row(cursor.get());
    for (cursor->First(); !cursor->EoF(); cursor->Next()) {
      cursor->GetCurrentRow(row.get(), false);
      // A row whose status is not 0 is left out of the result. The continue still runs Next in the
      // loop header, so the scan goes on.
      if (row->Status() != 0) continue;
      std::string text;
      for (size_t c = 0; c < names.size(); ++c) {
        if (c > 0) text += "|";
        TZQBValue* value = row[names[c]];
        // A text cell holding the word NULL would look the same as a null one, so test data should
        // avoid that word.
        text += value->Null() ? "NULL" : U8(value->AsString());
      }
      rows.push_back(text);
    }
    return rows;
  }
  // An error is not caught here. Callers that expect one wrap the call in ErrorCodeOf, and
  // Completed then keeps its earlier value.
  std::string Export(const std::u16string& Table, const TZQBTransferOptions& Options,
                     bool* Completed = nullptr) {
    auto cursor = Cursor(Table);
    TZQBMemoryStream stream(1);
    const bool done = cursor->ExportToStream(&stream, u"t.csv", Options);
    if (Completed != nullptr) *Completed = done;
    // The string is built from pointer and size because UTF-16 output contains zero bytes, at
    // which a plain C string would end.
    return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
  }
  // Imports Bytes into Table: the error code (0: none) and its message.
  int32_t Import(const std::u16string& Table, const std::string& Bytes,
                 const TZQBTransferOptions& Options, std::u16string* Message = nullptr,
                 bool* Completed = nullptr) {
    auto cursor = Cursor(Table);
    TZQBMemoryStream stream(1);
    // With no bytes the write is skipped and the stream stays at size 0, which is how the empty
    // file is tested.
    if (!Bytes.empty()) stream.Write(Bytes.data(), int32_t(Bytes.size()));
    // Writing leaves the position behind the last byte. Without going back to the start the import
    // would find nothing to read.
    stream.Position(0);
    return zqbtabletest::ErrorCodeOf(
        [&] {
          const bool done = cursor->ImportFromStream(&stream, u"t.csv", Options);
          // This is reached only when the import returns. After an error Completed still has the
          // value the caller gave it.
          if (Completed != nullptr) *Completed = done;
        },
        Message);
  }
  // Change edits a default set of options. The test before the call matters, because calling an
  // empty std::function throws.
  static TZQBTransferOptions Options(std::function<void(TZQBTransferOptions&)> Change = {}) {
    TZQBTransferOptions o;
    if (Change) Change(o);
    return o;
  }
};

// The three texts cover what an export must tell apart: one that needs quoting because it holds
// the delimiter and quotes, a NULL, and an empty string.
const std::vector<TRowCells> kThreeRows = {{"1", "x,\"y\""}, {"2", std::nullopt}, {"3", ""}};

// ---- Round trips --------------------------------------------------------------------------

struct TRoundTrip {
  const char* Name;
  std::vector<TRowCells> Rows;
  // Applied to the export options. The import uses the same ones, apart from the row limit and the
  // encoding.
  std::function<void(TZQBTransferOptions&)> Change;
  // It serves twice: the export is compared with it, and it is also the input of the import.
  std::string Expected;                 // the exported bytes
  // These can differ from Rows, since some formats lose the difference between NULL and an empty
  // string and a row limit drops rows.
  std::vector<std::string> ImportedBack;  // the rows the bytes give back
};

TEST_F(CursorImportExport, RoundTripsWriteTheExpectedBytesAndReadThemBack) {
  const std::vector<TRoundTrip> cases = {
      {"delimited, headers, Unicode session", kThreeRows, [](TZQBTransferOptions& o) {
         // Encoding stays at its default, which gives UTF-16LE with a mark here. The text x,"y" is
         // enclosed in quotes and its own quotes are doubled, NULL is an empty field, and the
         // empty string is a pair of quotes.
         o.Headers = true;
       },
       Unicode(u"\"i\",\"s\"\r\n1,\"x,\"\"y\"\"\"\r\n2,\r\n3,\"\"\r\n"),
       {"1|x,\"y\"", "2|NULL", "3|"}},
      {"delimited, ANSI, no headers", kThreeRows, [](TZQBTransferOptions& o) { o.Encoding = 0; },
       Ansi(u"1,\"x,\"\"y\"\"\"\r\n2,\r\n3,\"\"\r\n"), {"1|x,\"y\"", "2|NULL", "3|"}},
      {"delimited, no quote character, other delimiter", kThreeRows,
       [](TZQBTransferOptions& o) {
         o.Encoding = 0;
         // With no quote character NULL and the empty string both become an empty field, so row 3
         // comes back as NULL. The comma in row 1 does no harm because the delimiter is a
         // semicolon.
         o.QuoteChar = 0;
         o.DelimiterChar = u';';
       },
       Ansi(u"1;x,\"y\"\r\n2;\r\n3;\r\n"), {"1|x,\"y\"", "2|NULL", "3|NULL"}},
      {"XML with columns", kThreeRows,
       [](TZQBTransferOptions& o) {
         o.Encoding = 0;
         // In XML the enclosing quotes stay as they are, while quotes inside the value become
         // &quot; and are not doubled. The integer gets no quotes, and an element with nothing in
         // it reads back as NULL.
         o.Format = ZQBTransferXML;
         o.Headers = true;
       },
       Ansi(u"<table>\r\n<columns>\r\n<column>\"i\"</column>\r\n<column>\"s\"</column>\r\n"
            u"</columns>\r\n<row>\r\n<i>1</i>\r\n<s>\"x,&quot;y&quot;\"</s>\r\n</row>\r\n<row>\r\n"
            u"<i>2</i>\r\n<s></s>\r\n</row>\r\n<row>\r\n<i>3</i>\r\n<s>\"\"</s>\r\n</row>\r\n"
            u"</table>\r\n"),
       {"1|x,\"y\"", "2|NULL", "3|"}},
      {"XML without columns, the five entities, no quote character",
       {{"4", "a&b<c>d\"e'f/g"}},
       [](TZQBTransferOptions& o) {
         o.Encoding = 1;
         o.Format = ZQBTransferXML;
         // Without enclosing quotes the value is only escaped. The slash is not one of the five
         // entities and stays as it is.
         o.QuoteChar = 0;
       },
       Unicode(u"<table>\r\n<row>\r\n<i>4</i>\r\n<s>a&amp;b&lt;c&gt;d&quot;e&apos;f/g</s>\r\n"
               u"</row>\r\n</table>\r\n"),
       {"4|a&b<c>d\"e'f/g"}},
      {"MAX ROWS 2", kThreeRows,
       [](TZQBTransferOptions& o) {
         o.Encoding = 0;
         // The limit acts on the export alone, as the import below lifts it. The two rows that
         // come back are all that the file holds.
         o.MaxRows = 2;
       },
       Ansi(u"1,\"x,\"\"y\"\"\"\r\n2,\r\n"), {"1|x,\"y\"", "2|NULL"}},
      {"MAX ROWS 0 exports no row", kThreeRows,
       [](TZQBTransferOptions& o) {
         o.Encoding = 0;
         o.Format = ZQBTransferXML;
         // The table element is written even when no row follows, and reading it back gives no
         // rows and no error.
         o.MaxRows = 0;
       },
       Ansi(u"<table>\r\n</table>\r\n"), {}},
      {"a text with a line break", {{"5", "a\r\nb"}}, [](TZQBTransferOptions& o) { o.Encoding = 0; },
       Ansi(u"5,\"a\r\nb\"\r\n"), {"5|a\r\nb"}},
      // A piece of characters below 128 is written and read without the
      // code page's conversion; one character beyond them anywhere in the
      // piece sends all of it through the conversion (1252: E9, 80).
      {"ANSI beyond ASCII after ASCII rows, the integers' extremes",
       {{"-2147483648", "plain"}, {"7", "\xC3\xA9\xE2\x82\xAC"}, {"2147483647", "tail"}},
       [](TZQBTransferOptions& o) { o.Encoding = 0; },
       "-2147483648,\"plain\"\r\n7,\"\xE9\x80\"\r\n2147483647,\"tail\"\r\n",
       {"-2147483648|plain", "7|\xC3\xA9\xE2\x82\xAC", "2147483647|tail"}},
  };
  for (const TRoundTrip& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both tables are emptied because all cases share them. Rows left by the case before would
    // show up in the export and in the comparison.
    Cursor(u"T")->Empty(true);
    Cursor(u"T2")->Empty(true);
    Fill(u"T", c.Rows);
    const TZQBTransferOptions options = Options(c.Change);
    bool completed = false;
    EXPECT_EQ(Export(u"T", options, &completed), c.Expected);
    EXPECT_TRUE(completed);
    TZQBTransferOptions back = options;
    // Without this the limit would hide a file with too many rows. With -1 as the encoding the
    // reader must also work out from the bytes whether it has ANSI or Unicode.
    back.MaxRows = -1;
    back.Encoding = -1;
    std::u16string message;
    // The import reads the expected bytes and not the exported ones, so a wrong export does not
    // disturb the check of the reader.
    ASSERT_EQ(Import(u"T2", c.Expected, back, &message), 0) << U8(message);
    EXPECT_EQ(Rows(u"T2"), c.ImportedBack);
  }
}

TEST_F(CursorImportExport, ValueFormatsUseTheirDefaultsAndCustomPatterns) {
  // The second row brings in NULLs, a negative fraction and midnight, which the default format
  // must write with its milliseconds as 00:00:00.000.
  Fill(u"Typed", {{"TRUE", "1.5", "12.34", "2024-02-29", "13:05:09.007", "2024-02-29 13:05:09.007"},
                  {"FALSE", std::nullopt, "-0.5", "1999-12-31", "00:00:00", std::nullopt}});
  const std::string defaults = Export(u"Typed", Options([](TZQBTransferOptions& o) {
                                        o.Encoding = 0;
                                      }));
  EXPECT_EQ(defaults, Ansi(u"TRUE,1.5,12.34,2024-02-29,13:05:09.007,2024-02-29 13:05:09.007\r\n"
                           u"FALSE,,-0.5,1999-12-31,00:00:00.000,\r\n"));
  // The delimiter has to change together with the decimal character: with a comma for both, 1,5
  // would be split into two fields. The time pattern has neither seconds nor milliseconds, so
  // 13:05:09.007 becomes 01:05 pm and midnight becomes 12:00 am. A timestamp is the date pattern,
  // a blank and the time pattern.
  auto custom = [](TZQBTransferOptions& o) {
    o.Encoding = 0;
    o.DelimiterChar = u';';
    o.DecimalChar = u',';
    o.DateFormat = u"dd/mm/yyyy";
    o.TimeFormat = u"hh:mm n";
    o.AMText = u"am";
    o.PMText = u"pm";
    o.TrueText = u"yes";
    o.FalseText = u"no";
  };
  const std::string text = Export(u"Typed", Options(custom));
  EXPECT_EQ(text, Ansi(u"yes;1,5;12,34;29/02/2024;01:05 pm;29/02/2024 01:05 pm\r\n"
                       u"no;;-0,5;31/12/1999;12:00 am;\r\n"));
  // Read back with the same patterns (Booleans ignore case), in XML as well.
  Cursor(u"Typed")->Empty(true);
  // YES differs in case from the TrueText yes. The seconds were never in the text, so the time
  // that comes back is 13:05.
  ASSERT_EQ(Import(u"Typed", Ansi(u"YES;1,5;12,34;29/02/2024;01:05 pm;29/02/2024 01:05 pm\r\n"),
                   Options(custom)),
            0);
  EXPECT_EQ(Rows(u"Typed"),
            (std::vector<std::string>{"TRUE|1.5|12.34|2024-02-29|13:05|2024-02-29 13:05"}));
  // It builds on the custom patterns and changes only the format and the quote character.
  auto xml = [&](TZQBTransferOptions& o) {
    custom(o);
    o.Format = ZQBTransferXML;
    o.QuoteChar = 0;
  };
  const std::string file = Export(u"Typed", Options(xml));
  // Only one element is checked in the text. The import that follows covers the rest of the file.
  EXPECT_NE(file.find("<dt>29/02/2024</dt>"), std::string::npos) << file;
  Cursor(u"Typed")->Empty(true);
  ASSERT_EQ(Import(u"Typed", file, Options(xml)), 0);
  EXPECT_EQ(Rows(u"Typed"),
            (std::vector<std::string>{"TRUE|1.5|12.34|2024-02-29|13:05|2024-02-29 13:05"}));
  // A bad pattern is 1400 before anything is read or written.
  EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] {
              Export(u"Typed", Options([](TZQBTransferOptions& o) { o.DateFormat = u"yyyy-qq"; }));
            }),
            1400);
  // The text x is no Boolean either and would give 904 if it were read. Getting 1400 shows that
  // the patterns are checked first.
  EXPECT_EQ(Import(u"Typed", "x", Options([](TZQBTransferOptions& o) { o.TimeFormat = u"hh:mm:ss.zz"; })),
            1400);
}

// ---- Reading ------------------------------------------------------------------------------

TEST_F(CursorImportExport, LineEndsEncodingsAndTheLastLineAreRead) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    // Passed to the options unchanged: -1 leaves the choice to the reader, 0 is ANSI and 1 is
    // Unicode.
    int32_t Encoding;
    std::vector<std::string> Rows;
  };
  // An empty line and a line of blanks are not the same. The empty one gives no row, as between
  // 3,c and 4,d, while the blank one gives a row of NULLs. Blanks around a quoted field are not
  // part of its value.
  const std::vector<TCase> cases = {
      {"LF, CR, CR LF and no final line end", "1,a\n2,b\r3,c\r\n\r\n4,d", -1,
       {"1|a", "2|b", "3|c", "4|d"}},
      {"a quoted field with delimiter, line break and doubled quote", "1,\"a,b\r\nc\"\"d\"\n", -1,
       {"1|a,b\r\nc\"d"}},
      {"blanks around fields, an empty line, a line of blanks", " 1, \"q\" \n\n   \n", -1,
       {"1|q", "NULL|NULL"}},
      {"ANSI code page 1252", "1,\xE9\x80", 0, {"1|\xC3\xA9\xE2\x82\xAC"}},
      {"Unicode with its mark", Unicode(u"1,\u20AC\r\n"), -1, {"1|\xE2\x82\xAC"}},
      {"Unicode without a mark found by its zero bytes", Unicode(u"2,x", false), -1, {"2|x"}},
      {"encoding 1 without a mark reads from the start", Unicode(u"3,y", false), 1, {"3|y"}},
      {"encoding 0 keeps a mark's bytes as characters", "\xFF\xFE" "4,z", 0, {"NULL|z"}},
      {"an empty file", "", -1, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Cursor(u"T")->Empty(true);
    std::u16string message;
    const int32_t code =
        Import(u"T", c.Bytes, Options([&](TZQBTransferOptions& o) { o.Encoding = c.Encoding; }),
               &message);
    // The case that must fail is found by words in its Name, so renaming it means changing this
    // test too. Its Rows entry is never compared.
    if (std::string(c.Name).find("mark's bytes") != std::string::npos) {
      // "ÿþ4" is no integer.
      EXPECT_EQ(code, 904);
      continue;
    }
    ASSERT_EQ(code, 0) << U8(message);
    EXPECT_EQ(Rows(u"T"), c.Rows);
  }
}

TEST_F(CursorImportExport, HeadersMapByNameAndMaxRowsLimitsTheRows) {
  auto headers = [](TZQBTransferOptions& o) { o.Headers = true; };
  // An unknown name keeps its position in delimited text.
  ASSERT_EQ(Import(u"T", "zz,s,i\r\n9,q,1", Options(headers)), 0);
  // The 9 stands under zz and is dropped with it, q goes to s and 1 to i. Had the unknown name
  // been removed without its position, 9 would have landed in s.
  EXPECT_EQ(Rows(u"T"), (std::vector<std::string>{"1|q"}));
  // Only a header line: nothing.
  Cursor(u"T")->Empty(true);
  ASSERT_EQ(Import(u"T", "i,s\r\n", Options(headers)), 0);
  // This also leaves T empty for the XML import below, which does not empty it first.
  EXPECT_TRUE(Rows(u"T").empty());
  // XML: a column the table lacks is dropped with its elements; tag names in
  // any case.
  auto xml = [](TZQBTransferOptions& o) {
    o.Headers = true;
    o.Format = ZQBTransferXML;
  };
  // Only s is left of the listed columns, so i is NULL in both rows. The closed element <s/>
  // counts as an empty value and gives NULL.
  ASSERT_EQ(Import(u"T",
                   "<TABLE>\r\n<Columns><column>\"zz\"</column><COLUMN>\"s\"</COLUMN></columns>\r\n"
                   "<ROW><zz>9</zz><S>\"q\"</S></Row>\r\n<row><s/></row></table>",
                   Options(xml)),
            0);
  EXPECT_EQ(Rows(u"T"), (std::vector<std::string>{"NULL|q", "NULL|NULL"}));
  // MAX ROWS: 10 of 100 lines, and 0 for none.
  std::string lines;
  for (int i = 1; i <= 100; ++i) lines += std::to_string(i) + ",r\r\n";
  for (int32_t max : {10, 0}) {
    Cursor(u"T")->Empty(true);
    bool completed = false;
    ASSERT_EQ(Import(u"T", lines, Options([&](TZQBTransferOptions& o) { o.MaxRows = max; }),
                     nullptr, &completed),
              0);
    // Reaching the limit is a normal end. The result is false only when progress stops the
    // transfer, as a later test shows.
    EXPECT_TRUE(completed);
    EXPECT_EQ(Rows(u"T").size(), size_t(max));
  }
  // Listed columns take the fields in their order.
  Cursor(u"T")->Empty(true);
  ASSERT_EQ(Import(u"T", "a,5", Options([](TZQBTransferOptions& o) { o.Columns = {u"s", u"i"}; })),
            0);
  EXPECT_EQ(Rows(u"T"), (std::vector<std::string>{"5|a"}));
  // A column listed in the options must exist, unlike a name in a header line: here the unknown
  // one is error 401.
  EXPECT_EQ(Import(u"T", "a", Options([](TZQBTransferOptions& o) { o.Columns = {u"nope"}; })), 401);
}

TEST_F(CursorImportExport, ANullExportedAsAnEmptyFieldImportsAsTheDefault) {
  // Src has the columns of Def but no default for q, so its NULL can be stored and exported as an
  // empty field.
  Session().World.CreateTable("CREATE TABLE \"Src\" (i INTEGER, q INTEGER)")->SetLockSlot(8);
  Fill(u"Src", {{"1", std::nullopt}, {"2", "3"}});
  const std::string file = Export(u"Src", Options([](TZQBTransferOptions& o) { o.Encoding = 0; }));
  EXPECT_EQ(file, "1,\r\n2,3\r\n");
  // The file cannot tell a NULL from a value left out, so the first row gets 7. The second has a
  // value and keeps its 3.
  ASSERT_EQ(Import(u"Def", file, Options()), 0);
  EXPECT_EQ(Rows(u"Def"), (std::vector<std::string>{"1|7", "2|3"}));
}

// ---- Errors -------------------------------------------------------------------------------

TEST_F(CursorImportExport, EachXMLStructureErrorNamesItsPlace) {
  struct TCase {
    std::string Text;
    // It decides whether a columns element is accepted: with false the tag itself is the error,
    // with true the reader goes on into it and complains about col.
    bool Headers;
    std::string Detail;
  };
  const std::vector<TCase> cases = {
      {"<table>\r\n<row\r\n>", false, "line 2 and column 5 (Invalid tag character)"},
      {"<table><row><i>1</s></row></table>", false, "(Invalid ending column tag)"},
      {"<table><row></columns>", false, "(Invalid ending header columns tag)"},
      {"<table><row></foo>", false, "(Invalid ending row tag)"},
      {"</row>", false, "(Invalid ending row tag)"},
      {"<table></foo>", false, "(Invalid ending table tag)"},
      {"<table><columns>", false, "(Invalid starting header columns tag)"},
      {"<table><columns><col>", true, "(Invalid starting header column tag)"},
      {"<table><row><i><s>", false, "(Invalid starting column tag)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::u16string message;
    EXPECT_EQ(Import(u"T", c.Text, Options([&](TZQBTransferOptions& o) {
                       o.Format = ZQBTransferXML;
                       o.Headers = c.Headers;
                     }),
                     &message),
              904);
    EXPECT_NE(U8(message).find(c.Detail), std::string::npos) << U8(message);
    // A find result of 0 means that the message starts with this text, so file and table are named
    // in each case.
    EXPECT_EQ(U8(message).find("Error importing the file t.csv into the table T at line "), 0u)
        << U8(message);
  }
  // T is not emptied between the cases, so a row left behind by any of them would show here.
  EXPECT_TRUE(Rows(u"T").empty());
}

TEST_F(CursorImportExport, BadValuesNameTheirLineAndColumn) {
  struct TCase {
    const char* Column;
    std::string Text;
    std::string Detail;
  };
  // Each text comes close to its type or breaks one part of it: a second decimal point, month 13,
  // hour 25, a date where a date and time is needed.
  const std::vector<TCase> cases = {
      {"b", "maybe", "Improperly-formatted boolean value"},
      {"f", "1.5.1", "Improperly-formatted float value"},
      {"d", "x12", "Improperly-formatted decimal value"},
      {"dt", "2024-13-01", "Improperly-formatted date value"},
      {"tm", "25:00:00", "Improperly-formatted time value"},
      {"ts", "2024-01-01", "Improperly-formatted date/time value"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Column);
    std::u16string message;
    // The bad value stands on line 2, after a blank, as the second field.
    EXPECT_EQ(Import(u"Typed", std::string("\r\n") + ", " + c.Text,
                     Options([&](TZQBTransferOptions& o) { o.Columns = {u"b", U16(c.Column)}; }),
                     &message),
              904);
    EXPECT_EQ(U8(message), "Error importing the file t.csv into the table Typed at line 2 and "
                           "column 3 (" + c.Detail + ")");
  }
  // The value layer's own message for other types.
  std::u16string message;
  EXPECT_EQ(Import(u"T", "1\r\n12a", Options(), &message), 904);
  EXPECT_NE(U8(message).find("at line 2 and column 1 ("), std::string::npos) << U8(message);
  EXPECT_TRUE(Rows(u"T").empty());
  // An unterminated quoted value and a Unicode file cut inside a character.
  EXPECT_EQ(Import(u"T", "1,\"abc", Options(), &message), 904);
  // The place given is that of the opening quote, column 3, and not the end of the file where the
  // closing one was missed.
  EXPECT_NE(U8(message).find("column 3 (The import file is truncated or incomplete)"),
            std::string::npos)
      << U8(message);
  // The mark and three characters make 8 bytes. The ninth is half of a UTF-16 unit.
  EXPECT_EQ(Import(u"T", Unicode(u"1,a") + "x", Options(), &message), 904);
  EXPECT_NE(U8(message).find("(The import file is truncated or incomplete)"), std::string::npos);
}

// Line feeds inside a quoted value start lines of the file: a later value's
// position counts them, and its column starts again after the last one.
TEST_F(CursorImportExport, LineFeedsInsideAQuotedValueCountForPositions) {
  std::u16string message;
  EXPECT_EQ(Import(u"T", "1,\"a\nb\nc\"\r\n2x,d", Options(), &message), 904);
  EXPECT_NE(U8(message).find("at line 4 and column 1 ("), std::string::npos) << U8(message);
  EXPECT_EQ(Import(u"T", "\"a\nbc\",2x\r\n", Options([](TZQBTransferOptions& o) {
                     o.Columns = {u"s", u"i"};
                   }),
                   &message),
            904);
  // After the line feed b and c are columns 1 and 2, the closing quote is 3, the comma 4, and 2x
  // starts at 5.
  EXPECT_NE(U8(message).find("at line 2 and column 5 ("), std::string::npos) << U8(message);
  EXPECT_TRUE(Rows(u"T").empty());
}

TEST_F(CursorImportExport, ARefusedInsertLeavesTheTableAsItWas) {
  Add(Cursor(u"People").get(), 100, u"kept");
  std::u16string message;
  // The second row repeats the first one's key: reported at its line, column 0.
  EXPECT_EQ(Import(u"People", "1,a,x\r\n1,b,y\r\n2,c,z\r\n", Options(), &message), 904);
  // Column 0 tells that the row as a whole was refused and not one of its fields.
  EXPECT_NE(U8(message).find("into the table People at line 2 and column 0 ("), std::string::npos)
      << U8(message);
  // The row 1,a,x had been accepted before the duplicate came, yet only the row from before the
  // import remains.
  EXPECT_EQ(Rows(u"People"), (std::vector<std::string>{"100|kept|NULL"}));
  // A read-only cursor takes no rows.
  auto readOnly = Cursor(u"T", true);
  // The row itself would be valid for T. The error is the cursor's own 1000, not wrapped into the
  // import's 904.
  TZQBMemoryStream stream(1);
  stream.Write("1,a", 3);
  stream.Position(0);
  EXPECT_EQ(zqbtabletest::ErrorCodeOf(
                [&] { readOnly->ImportFromStream(&stream, u"t.csv", TZQBTransferOptions()); }),
            1000);
}

TEST_F(CursorImportExport, AStopThroughProgressKeepsWhatWasDone) {
  std::string lines;
  for (int i = 1; i <= 200; ++i) lines += std::to_string(i) + ",r\r\n";
  Session().CancelAtPercent = 50;
  // It starts as true so that the false checked below can come only from the import. The same is
  // done before the export.
  bool completed = true;
  ASSERT_EQ(Import(u"T", lines, Options(), nullptr, &completed), 0);
  EXPECT_FALSE(completed);
  const size_t kept = Rows(u"T").size();
  // Rows read before the stop stay, unlike after an error. The check is a range because the exact
  // number depends on when progress is reported.
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 200u);
  completed = true;
  const std::string part = Export(u"T", Options(), &completed);
  EXPECT_FALSE(completed);
  Session().CancelAtPercent = -1;
}

TEST_F(CursorImportExport, ALargerTableComesBackRowForRow) {
  constexpr int32_t kRows = 20000;
  {
    auto cursor = Cursor(u"T");
    TRow row(cursor.get());
    for (int32_t n = 1; n <= kRows; ++n) {
      cursor->InitializeRow(row.get());
      row[u"i"]->SetAsInteger(n);
      // Each text holds a quote and a comma, such as v",31 for n = 1, so it needs quoting in
      // delimited text and an entity in XML. Every seventh row keeps what InitializeRow gave s.
      // The longest text, v",620000, has 9 characters and fits VARCHAR(20).
      if (n % 7 != 0) row[u"s"]->SetAsString(u"v\"," + U16(std::to_string(n * 31)));
      ASSERT_TRUE(cursor->Insert(row.get()));
    }
  }
  for (int32_t format : {ZQBTransferDelimited, ZQBTransferXML}) {
    SCOPED_TRACE(format);
    Cursor(u"T2")->Empty(true);
    const TZQBTransferOptions options = Options([&](TZQBTransferOptions& o) {
      o.Format = format;
      o.Headers = true;
    });
    const std::string file = Export(u"T", options);
    // This guards the purpose of the test: if kRows is lowered until the file no longer exceeds
    // 131072 bytes, it fails here.
    EXPECT_GT(file.size(), size_t(2 * 65536));
    std::u16string message;
    ASSERT_EQ(Import(u"T2", file, options, &message), 0) << U8(message);
    // Both lists are in physical order, so the rows must match in sequence as well as in content.
    EXPECT_EQ(Rows(u"T2"), Rows(u"T"));
  }
}

}  // namespace

namespace {

TEST_F(CursorImportExport, AnExportHoldsTheReadLockForItsWholeRowLoop) {
  Fill(u"T", kThreeRows);
  auto cursor = Cursor(u"T");
  TZQBBaseTable* table = Session().Table(u"T");
  int32_t moves = 0;
  int32_t locked = 0;
  TRow filterRow(cursor.get());
  cursor->SetFilterRow(filterRow.get());
  // The filter handler serves as a probe inside the row loop: it accepts every row and notes at
  // each call whether the table is read-locked.
  cursor->SetOnFilterRow([&](bool& Accept) {
    Accept = true;
    ++moves;
    if (table->LockState().Contains(lsReadLocked)) ++locked;
  });
  TZQBMemoryStream stream(1);
  ASSERT_TRUE(cursor->ExportToStream(&stream, u"t.csv", TZQBTransferOptions()));
  // At least one call for each of the three rows is needed, otherwise the equality below could
  // hold with both counters at 0.
  EXPECT_GE(moves, 3);
  EXPECT_EQ(locked, moves);
  EXPECT_FALSE(table->LockState().Contains(lsReadLocked));
  // Ordinary moves give the lock back at once again.
  locked = moves = 0;
  cursor->First();
  // The first row is accepted at once, so a single call is enough.
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(locked, 0);
}

}  // namespace

namespace {

TEST_F(CursorImportExport, AShortWriteIsTheExportError) {
  // Enough rows for more than one piece of the file.
  std::vector<TRowCells> rows;
  // Even at one byte a character these rows make 154,890 bytes of text, more than the capacity set
  // below.
  for (int i = 0; i < 6000; ++i) rows.push_back({std::to_string(i), "some text, quoted"});
  Fill(u"T", rows);
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "a full disk" : "a failed write");
    // Each pass has a new disk, so the fault set in one cannot reach the next. The file is
    // declared after the disk and so is destroyed before it.
    zqbtestsupport::TZQBFaultFileManager disk;
    std::unique_ptr<TZQBFileStream> file = disk.CreateFile(u"t.csv", {});
    if (full)
      disk.SetCapacity(100000);
    else
      disk.FailAt(zqbtestsupport::fkWrite, 2);
    auto cursor = Cursor(u"T");
    std::u16string message;
    EXPECT_EQ(zqbtabletest::ErrorCodeOf(
                  [&] { cursor->ExportToStream(file.get(), u"t.csv", TZQBTransferOptions()); },
                  &message),
              905);
    // Both faults must give the same message, with the table and the file named.
    EXPECT_EQ(message, u"Error exporting the table T to the file t.csv (Error writing to the file)");
    // The read lock went with the failure.
    EXPECT_FALSE(Session().Table(u"T")->LockState().Contains(lsReadLocked));
  }
}

}  // namespace
