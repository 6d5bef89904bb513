// The framework's "!" scripts: the run cutter (comments removed, then cut at
// "!"), the tree cutter (the raw text cut at "!"), the statement classifier
// that labels a piece with its kind, object and target word, and the
// statement runner of the SQL editors with its message-log entries.
//
// Both cutters read the text as the engine does (kvtext::SQLTextParts in
// framework/data/uDBText.h): a "!" or comment mark inside a quoted literal,
// a double-quoted identifier or a comment neither cuts nor removes, and
// the data layer's multipart statements are cut by the same rule. A CR
// after a "!" goes with it; any other character stays with the next piece.
// Nothing here raises for malformed text: unmatched marks stay in the text,
// missing words are empty, every piece stays in the list.
//
// Threading: main thread only (the runner uses the database object and the
// message log).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The words the classifier knows, matched as case-sensitive substrings of
// these texts (so "EXPORT" and "INTO" are known kinds, "TEXT" an object).
inline constexpr char16_t KnownKinds[] =
    u" ALTER, BACKUP, CREATE, DROP, DELETE, DISABLE, ENABLE, EXPORT FROM, GRANT, INSERT,  INTO, "
    u"IMPORT, RESTORE, "
    u"REVOKE, RENAME, RESET, SELECT, UPDATE ";
inline constexpr char16_t KnownObjects[] =
    u" DATABASE, FUNCTION, INDEX, JOB, PROCEDURE, ROLE, SESSION, STORE, TABLE, TRIGGER, USER, "
    u"VIEW, PRIVILEGES, "
    u"MODULE, TEXT FILTER, WORD GENERATOR, MIGRATOR";

// A piece of this many characters or fewer is neither run nor classified.
constexpr size_t kShortSQLPiece = 10;

// ---- Cutting ---------------------------------------------------------------------------------

// The run cutter's comment removal: every "/* ... */" comment (up to the
// first "*/", as the engine reads it) and every "--" comment up to, not
// including, its line break; marks inside literals and identifiers are
// text, an unclosed "/*" stays.
std::u16string RemoveSQLComments(const std::u16string& aSQL);
// The run cutter: the pieces of aSQL with comments removed, cut at "!"
// (every piece, however short or blank; an empty text gives none).
std::vector<std::u16string> SQLRunStatements(const std::u16string& aSQL);
// The text an editor runs: the selection when it holds 11 or more
// characters, else the whole text.
std::u16string SQLToRun(const std::u16string& aText, const std::u16string& aSelection);
// The tree cutter: the raw text cut at every "!" with nothing removed or
// dropped; two adjacent marks give an empty piece, a leading mark an empty
// first piece, and the text after the last mark is a piece only when it is
// not empty.
std::vector<std::u16string> SQLScriptPieces(const std::u16string& aScript);

// ---- Marker positions ------------------------------------------------------------------------

// One item per occurrence of a marker: the marker and its 1-based position,
// in ascending order.
class TPositionCounter {
 public:
  void AddPosition(const std::u16string& aString, int32_t aPosition);
  // An item without a position.
  void Add(const std::u16string& aString);
  int32_t Count() const { return int32_t(FItems.size()); }
  const std::u16string& Strings(int32_t Index) const { return FItems.at(size_t(Index)).first; }
  // The stored position, or -1 when the item carries none.
  int32_t GetPosition(int32_t Index) const;

 private:
  std::vector<std::pair<std::u16string, int32_t>> FItems;
};

// Every occurrence of aMarker in aText, searched from position 1 and
// resumed one character after each hit (overlapping hits count).
std::unique_ptr<TPositionCounter> MarkerPositions(const std::u16string& aText,
                                                  const std::u16string& aMarker);

// ---- Classifying -----------------------------------------------------------------------------

struct TkvSQLScriptDef {
  std::u16string FSQLStatement;       // the last text given to Parse
  std::u16string ProcessedStatement;  // comments removed, CR as blanks
  std::u16string SQLKind;             // first word, "UNKNOWN", "- EMPTY STATEMENT" or empty
  std::u16string SQLObject;  // object word, "TABLE" for data statements, "UNKNOWN" or empty
  std::u16string SQLTarget;  // target word or empty

  // The classifier; a repeat of the last text is not parsed again.
  void Parse(const std::u16string& aSQL);
  // The classifier's comment removal: "{...}" and "/*...*/" paired by
  // order, then leading line breaks and blanks, "--" comments through their
  // line break, and leading line breaks and blanks again.
  static std::u16string StripComments(const std::u16string& aText);
};

class TkvSQLStatementData {
 public:
  explicit TkvSQLStatementData(int32_t aPositionID) : PositionID(aPositionID) {}
  TkvSQLStatementData(const TkvSQLStatementData&) = delete;
  TkvSQLStatementData& operator=(const TkvSQLStatementData&) = delete;

  const std::u16string& SQLStatement() const { return FSQLStatement; }
  // Ignores the stored text, an empty text, a single blank and a single
  // CR; otherwise stores and classifies it.
  void SetSQLStatement(const std::u16string& Value);
  // "<PositionID + 1>: <kind> <object> <target>".
  std::u16string Name() const;
  const std::u16string& SQLKind() const { return SQLDef.SQLKind; }
  const std::u16string& SQLObject() const { return SQLDef.SQLObject; }
  const std::u16string& SQLTarget() const { return SQLDef.SQLTarget; }

  TkvSQLScriptDef SQLDef;
  int32_t PositionID;

 private:
  std::u16string FSQLStatement;
};

// The pieces of a script in order, each classified when it is longer than
// 10 characters.
class TkvSQLStatementList {
 public:
  // Replaces the list with the tree cutter's pieces of aScript.
  void SetSQLScript(const std::u16string& aScript);
  // The same from pieces already cut.
  void SetSQLPieces(const std::vector<std::u16string>& aPieces);
  int32_t Count() const { return int32_t(FItems.size()); }
  TkvSQLStatementData& Items(int32_t Index) { return *FItems.at(size_t(Index)); }
  const TkvSQLStatementData& Items(int32_t Index) const { return *FItems.at(size_t(Index)); }

 private:
  std::vector<std::unique_ptr<TkvSQLStatementData>> FItems;
};

// ---- The script tree's nodes -----------------------------------------------------------------

// How the script tree groups its statements.
enum TkvSQLTreeOrdering : int32_t { stoPosition, stoSQLKind, stoSQLObject };

// One node of the script tree, in the order the nodes are added (a parent
// always before its children).
struct TkvSQLTreeNode {
  std::u16string ID;         // key by which child nodes find their parent
  std::u16string NodeLabel;  // the text shown
  std::u16string ParentID;   // ID of the node it goes under
  std::u16string SQLText;    // the statement shown when picked; empty for a group
  int32_t Parent = -1;       // index of the parent node; -1 at the top level
};

// The distinct words of a script's statements (kinds or object words),
// sorted and compared without regard to case; the first spelling met is
// kept. An unclassified piece adds the empty word.
std::vector<std::u16string> SQLDistinctWords(const TkvSQLStatementList& aList, bool aObjects);

// The nodes of the tree for one grouping. By position: one top-level node
// per statement, labelled with its Name. By kind (by object the roles of the
// two words exchanged): a top-level node per distinct word (ID = label =
// the word), a second-level node per distinct pair (label the other word,
// ID the two words joined) and a statement node per statement ("<target>
// (<position>)") under the node whose ID is the two words joined. A node
// goes under the first node in display order (depth first) with the ID it
// names, at the top level when there is none; so a statement whose second
// word is empty lands directly under its top-level node.
std::vector<TkvSQLTreeNode> SQLTreeNodes(const TkvSQLStatementList& aList, TkvSQLTreeOrdering aOrdering);

// ---- Running ---------------------------------------------------------------------------------

// Runs one statement on the application database: "No SQL Passed in" for
// a text of nothing but blanks and line breaks (or while the application
// exits); "SQL Executed OK" or "SQL Executed OK, %d rows affected."; for
// an error "ExecSQL execution raised an error: " and its message.
std::u16string ExecSQLStatement(const std::u16string& aSQL);

// The editors' "Execute SQL Statement(s)": runs SQLToRun(aText, aSelection).
// A text without "!" is asked about ("Execute SQL Statement?"), logged as
// an "SQL" paragraph, run whole and its outcome logged with
// "<br> Running SQL Statement:". A script is asked about with its count of
// pieces ("Execute %d SQL Statements. Are you sure?", short ones included),
// framed by the "SectionStart" and "SectionEnd" paragraphs, and every piece
// longer than 10 characters runs with its outcome logged; after an error
// "Routine generated an error, Continue?" decides whether the rest runs.
// An outcome that "raised an error" is logged as an "Error" paragraph.
// A No to the first question shows "Cancelled" and runs nothing. The
// outcomes of the pieces run, in order. aExec runs one text (an editor
// passes its own; ExecSQLStatement without one); aGoodToContinue, when
// given, follows the answer to the error question.
using TkvSQLExecutor = std::function<std::u16string(const std::u16string& aSQL)>;
std::vector<std::u16string> ExecSQLStatements(const std::u16string& aText,
                                              const std::u16string& aSelection,
                                              const TkvSQLExecutor& aExec = nullptr,
                                              bool* aGoodToContinue = nullptr);

class TkvExplainOnce;
// The explain-once notices of the SQL editors in this run of the program
// (the selection notice is keyed "TkvBaseSyntaxEdit.SQLToRun").
TkvExplainOnce& SQLEditorExplanations();
