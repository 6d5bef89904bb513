// The line scanners: tokens and the state carried between lines, per
// language, as tables of lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/editor/zqbhighlightlogic.h"

namespace zqbhighlightlogic_test {

namespace {

// The array is indexed by the enum's numeric value, so its order has to follow TTokenKind. A kind
// added or moved there needs the same change here, or labels shift or the read runs past the
// twelfth name.
const char* KindName(TTokenKind K) {
  static const char* names[] = {"comment", "keyword", "type", "function", "number", "string", "table",
                                "ident", "symbol", "variable", "attribute", "entity"};
  return names[size_t(K)];
}

// "kind:text" per token.
std::string Describe(const std::u16string& Line, const std::vector<TToken>& Tokens) {
  std::string out;
  for (const TToken& t : Tokens) {
    if (!out.empty()) out += ' ';
    out += KindName(t.Kind);
    out += ':';
    // Start and Length count UTF-16 units from the start of the line: in "SELECT Title FROM
    // Orders" the table token has Start 18 and Length 6. The cast to char keeps the text for
    // ASCII, which the lines here are.
    for (char16_t c : Line.substr(size_t(t.Start), size_t(t.Length))) out += char(c);
  }
  return out;
}

// One line, the state it is entered in and the state it must leave behind. State 0 means that no
// comment, string, quoted name or tag is open.
struct TCase {
  std::u16string Line;
  TScanState In;
  std::string Tokens;
  TScanState Out;
};

void Check(const TLineScanner& Scanner, const std::vector<TCase>& Cases) {
  for (const TCase& c : Cases) {
    std::vector<TToken> tokens;
    // Rows do not chain: the entry state comes from the row itself and the token vector is new, so
    // a failing row cannot disturb the next one.
    const TScanState out = Scanner.Scan(c.Line.data(), int32_t(c.Line.size()), c.In, tokens);
    EXPECT_EQ(Describe(c.Line, tokens), c.Tokens) << std::string(c.Line.begin(), c.Line.end());
    EXPECT_EQ(out, c.Out) << std::string(c.Line.begin(), c.Line.end());
  }
}

TEST(SqlScanner, WordsStringsCommentsAndStates) {
  TSqlScanner sql;
  sql.SetTableNames({u"Orders", u"Customers"});
  sql.SetFunctionNames({u"UserFunc"});
  // Plain words, operators and brackets give no token in SQL, so Title is absent from the first
  // row's expected text and its neighbours close up.
  Check(sql, {
      {u"SELECT Title FROM Orders", 0, "keyword:SELECT keyword:FROM table:Orders", 0},
      // Names are matched without regard to case; a quoted table name is a table.
      {u"select * from orders, \"Customers\", \"Other\"", 0,
       "keyword:select keyword:from table:orders table:\"Customers\" ident:\"Other\"", 0},
      {u"WHERE Name = 'it''s' -- note", 0, "keyword:WHERE string:'it''s' comment:-- note", 0},
      {u"ID INTEGER, N DECIMAL(19, 4) :Param @v", 0,
       "type:INTEGER type:DECIMAL number:19 number:4 variable::Param variable:@v", 0},
      {u"COUNT(*) + UserFunc(1.5e3)", 0, "function:COUNT function:UserFunc number:1.5e3", 0},
      // Block comments, strings and quoted names carry over lines.
      {u"a /* open", 0, "comment:/* open", TSqlScanner::ssBlockComment},
      {u"still */ FROM", TSqlScanner::ssBlockComment, "comment:still */ keyword:FROM", 0},
      {u"'two", 0, "string:'two", TSqlScanner::ssString},
      {u"lines' AND", TSqlScanner::ssString, "string:lines' keyword:AND", 0},
      {u"\"Or", 0, "ident:\"Or", TSqlScanner::ssQuoted},
      // Unmatched marks end with the line's own state, nothing raised.
      {u"*/ */ '", 0, "string:'", TSqlScanner::ssString},
      {u"", TSqlScanner::ssBlockComment, "", TSqlScanner::ssBlockComment},
      {u"x--y", 0, "comment:--y", 0},
  });
  // Setting a list replaces the one before.
  sql.SetTableNames({u"Items"});
  // Orders was a table under the first list and is now a plain word, so it yields nothing.
  Check(sql, {{u"Orders Items", 0, "table:Items", 0}});
}

TEST(MarkupScanner, TagsAttributesCommentsAndEntities) {
  TMarkupScanner html(false);
  // Unlike SQL, markup reports its punctuation as symbols. An unquoted value such as the 3 in
  // width=3 comes out as an attribute, text between tags gives no token, and neither does an
  // ampersand that starts no entity.
  Check(html, {
      {u"<p class=\"tip\">a&amp;b</p>", 0,
       "symbol:< ident:p attribute:class symbol:= string:\"tip\" symbol:> entity:&amp; symbol:</ ident:p symbol:>", 0},
      {u"<!-- note --> <br/>", 0, "comment:<!-- note --> symbol:< ident:br symbol:/>", 0},
      {u"<!-- open", 0, "comment:<!-- open", TMarkupScanner::msComment},
      {u"end --><b>", TMarkupScanner::msComment, "comment:end --> symbol:< ident:b symbol:>", 0},
      {u"<a href='x", 0, "symbol:< ident:a attribute:href symbol:= string:'x", TMarkupScanner::msTagString1},
      {u"y'>t", TMarkupScanner::msTagString1, "string:y' symbol:>", 0},
      {u"<td", 0, "symbol:< ident:td", TMarkupScanner::msTag},
      {u" width=3>", TMarkupScanner::msTag, "attribute:width symbol:= attribute:3 symbol:>", 0},
      {u"a & b", 0, "", 0},
  });
  TMarkupScanner xml(true);
  Check(xml, {
      {u"<?xml version=\"1.0\"?><![CDATA[<x>]]>", 0,
       "symbol:<? ident:xml attribute:version symbol:= string:\"1.0\" symbol:?> string:<![CDATA[<x>]]>", 0},
  });
}

TEST(PascalScanner, CommentsStringsNumbersKeywords) {
  TPascalScanner pas;
  // The two comment forms have separate states because each closes with its own mark. An
  // unterminated string returns to state 0, where SQL would carry it into the next line.
  Check(pas, {
      {u"for i:= 0 to $FF do // loop", 0, "keyword:for number:0 keyword:to number:$FF keyword:do comment:// loop", 0},
      {u"Q.FieldByName('ID').AsString", 0, "string:'ID'", 0},
      {u"{ open", 0, "comment:{ open", TPascalScanner::psBraceComment},
      {u"} begin (* x *) end;", TPascalScanner::psBraceComment, "comment:} keyword:begin comment:(* x *) keyword:end", 0},
      {u"(* open", 0, "comment:(* open", TPascalScanner::psParenComment},
      {u"'unterminated", 0, "string:'unterminated", 0},
  });
}

}  // namespace

}  // namespace zqbhighlightlogic_test
