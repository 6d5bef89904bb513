// The scanners behind the syntax editor's highlighters, without Qt: each
// cuts one line of text into tokens of a kind (comment, keyword, string ...)
// and carries a state from line to line (inside a block comment, a string or
// a tag), so that a highlighter can colour one line at a time and start
// again at any line whose state it knows. Tokens cover only what is
// coloured; everything between them is plain text.
//
// SQL: "--" comments to the end of the line, "/* */" block comments,
// '...' strings ('' inside), "..." quoted names, numbers, ":name" and
// "@name" variables; words are keywords, data types, functions (built in or
// named by the caller) or table names (named by the caller), compared
// without regard to case; a quoted name that is a table name is one too.
// XML and HTML: "<!-- -->" comments, tags with their names, attributes and
// quoted values, "&...;" entities. Pascal: "{ }", "(* *)" and "//" comments,
// '...' strings, numbers ("$" hexadecimal too), keywords.
//
// Threading: a scanner is read by one thread at a time while its names
// change; scanning itself keeps no state in the object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

enum class TTokenKind : uint8_t {
  Comment,
  Keyword,
  DataType,
  Function,
  Number,
  String,
  TableName,
  Identifier,  // quoted names (SQL), tag names (XML, HTML)
  Symbol,
  Variable,
  Attribute,
  Entity,
  Count_
};
constexpr int32_t kTokenKindCount = int32_t(TTokenKind::Count_);

struct TToken {
  int32_t Start = 0;
  int32_t Length = 0;
  TTokenKind Kind = TTokenKind::Keyword;
  bool operator==(const TToken&) const = default;
};

// The state a line starts in; 0 is plain text. Each scanner gives its own
// values above 0 a meaning.
using TScanState = int32_t;

class TLineScanner {
 public:
  virtual ~TLineScanner();
  // Appends the tokens of Line (Length characters) started in State to
  // Tokens, in order and without overlap; returns the state the next line
  // starts in.
  virtual TScanState Scan(const char16_t* Line, int32_t Length, TScanState State,
                          std::vector<TToken>& Tokens) const = 0;
};

// A set of words compared without regard to case (ASCII letters), each
// with its kind.
class TWordTable {
 public:
  void Add(std::u16string_view Word, TTokenKind Kind);
  void Clear();
  // The kind of Word, or false.
  bool Find(const char16_t* Word, int32_t Length, TTokenKind& Kind) const;
  size_t Size() const { return FWords.size(); }

 private:
  std::vector<std::unique_ptr<std::u16string>> FStore;  // the upper-case keys
  std::unordered_map<std::u16string_view, TTokenKind> FWords;
};

class TSqlScanner : public TLineScanner {
 public:
  enum : TScanState { ssBlockComment = 1, ssString = 2, ssQuoted = 3 };
  TSqlScanner();
  // The caller's names; each replaces the earlier list of its kind.
  void SetTableNames(const std::vector<std::u16string>& Names);
  void SetFunctionNames(const std::vector<std::u16string>& Names);
  const std::vector<std::u16string>& TableNames() const { return FTableList; }
  const std::vector<std::u16string>& FunctionNames() const { return FFunctionList; }
  TScanState Scan(const char16_t* Line, int32_t Length, TScanState State, std::vector<TToken>& Tokens) const override;

 private:
  TWordTable FWords;      // keywords, data types, built-in functions
  TWordTable FTables;
  TWordTable FFunctions;  // the caller's
  std::vector<std::u16string> FTableList, FFunctionList;
};

// XML and HTML share one scanner; HTML names its entities and keeps
// comments, XML also knows "<![CDATA[ ]]>" and "<? ?>".
class TMarkupScanner : public TLineScanner {
 public:
  enum : TScanState { msComment = 1, msTag = 2, msTagString1 = 3, msTagString2 = 4, msCData = 5 };
  explicit TMarkupScanner(bool Xml) : FXml(Xml) {}
  TScanState Scan(const char16_t* Line, int32_t Length, TScanState State, std::vector<TToken>& Tokens) const override;

 private:
  bool FXml;
};

class TPascalScanner : public TLineScanner {
 public:
  enum : TScanState { psBraceComment = 1, psParenComment = 2 };
  TPascalScanner();
  TScanState Scan(const char16_t* Line, int32_t Length, TScanState State, std::vector<TToken>& Tokens) const override;

 private:
  TWordTable FWords;
};
