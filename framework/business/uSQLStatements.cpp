// The "!" script cutters, the statement classifier and the statement
// runner (see uSQLStatements.h).
#include "framework/business/uSQLStatements.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "framework/business/uFrameworkStores.h"
#include "framework/data/uDB.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"

// ---- Cutting ---------------------------------------------------------------------------------

std::u16string RemoveSQLComments(const std::u16string& aSQL) {
  const std::vector<kvtext::TSQLTextPart> parts = kvtext::SQLTextParts(aSQL);
  std::u16string out;
  out.reserve(aSQL.size());
  for (size_t i = 0; i < aSQL.size(); ++i)
    if (parts[i] == kvtext::TSQLTextPart::Code || parts[i] == kvtext::TSQLTextPart::Quoted)
      out += aSQL[i];
  return out;
}

std::vector<std::u16string> SQLRunStatements(const std::u16string& aSQL) {
  // Comments go first so that the length test in ExecSQLStatements measures only what is left to
  // run: a piece holding nothing but a long comment shrinks to a few characters and is skipped.
  return kvtext::CutScriptAtSeparators(RemoveSQLComments(aSQL));
}

std::u16string SQLToRun(const std::u16string& aText, const std::u16string& aSelection) {
  // ExecSQLStatements repeats this size test to decide on its "only part is highlighted" notice;
  // change both together, or the notice will not match the text that runs.
  return aSelection.size() > kShortSQLPiece ? aSelection : aText;
}

// Works with 0-based mark positions. "A!!B!" has marks at 1, 2 and 4 and gives "A", "" and "B";
// start is then 5, the size of the text, so no last piece is added.
std::vector<std::u16string> SQLScriptPieces(const std::u16string& aScript) {
  std::vector<std::u16string> pieces;
  size_t start = 0;
  for (size_t at : kvtext::ScriptSeparatorPositions(aScript)) {
    pieces.push_back(aScript.substr(start, at - start));
    start = at + 1;
  }
  if (start < aScript.size()) pieces.push_back(aScript.substr(start));
  return pieces;
}

// ---- Marker positions ------------------------------------------------------------------------

void TPositionCounter::AddPosition(const std::u16string& aString, int32_t aPosition) {
  FItems.emplace_back(aString, aPosition);
}

void TPositionCounter::Add(const std::u16string& aString) { FItems.emplace_back(aString, -1); }

int32_t TPositionCounter::GetPosition(int32_t Index) const {
  // at() raises for an index out of range, and a negative index turns into a huge size_t, so it
  // raises too.
  return FItems.at(size_t(Index)).second;
}

std::unique_ptr<TPositionCounter> MarkerPositions(const std::u16string& aText,
                                                  const std::u16string& aMarker) {
  auto list = std::make_unique<TPositionCounter>();
  // find() matches an empty marker at every position, the end of the text included, so without
  // this return the list would fill with meaningless hits.
  if (aMarker.empty()) return list;
  // Stepping by one character, not by the marker's length, is what lets hits overlap: "aa" in
  // "aaa" is found at 1 and 2.
  for (size_t at = aText.find(aMarker); at != std::u16string::npos;
       at = aText.find(aMarker, at + 1))
    list->AddPosition(aMarker, int32_t(at + 1));
  return list;
}

// ---- Classifying -----------------------------------------------------------------------------

namespace {

// A tab is not in this set, so a text that starts with a tab keeps it here; FirstCommaWords skips
// it later.
bool IsLineBreakOrBlank(char16_t c) { return c == u'\n' || c == u'\r' || c == u' '; }

std::u16string WithoutLeadingBreaks(const std::u16string& S) {
  size_t i = 0;
  while (i < S.size() && IsLineBreakOrBlank(S[i])) ++i;
  // For a text of nothing but breaks and blanks i equals the size, which substr accepts and
  // answers with an empty text.
  return S.substr(i);
}

// Counts into Cover the spans [From, To] (1-based, inclusive) of every
// counted pair of the k-th opening and k-th closing mark (a difference
// array, so overlapping spans cost nothing extra); Extra widens a span
// past the closing mark's first character.
void CoverPairs(const std::u16string& Text, const std::u16string& Open, const std::u16string& Close,
                size_t Extra, std::vector<int32_t>& Cover) {
  // Marks are paired by their order of appearance, not by nesting. In "{a{b}c}" the openings are
  // at 1 and 3 and the closings at 5 and 7, giving the spans 1 to 5 and 3 to 7, which together
  // still cover the whole text.
  const auto opens = MarkerPositions(Text, Open);
  const auto closes = MarkerPositions(Text, Close);
  for (int32_t k = 0; k < closes->Count() && k < opens->Count(); ++k) {
    const size_t from = size_t(opens->GetPosition(k)), close = size_t(closes->GetPosition(k));
    // A closing mark that stands before its opening partner covers nothing, yet the pair is used
    // up: the next round compares the next mark of each kind.
    if (from >= close) continue;
    // A 1-based inclusive end is the same number as a 0-based exclusive one, so the count drops at
    // Cover[to]. For "a{b}c" from is 2 and to is 4: Cover[1] goes up, Cover[4] goes down, and "ac"
    // remains. Cover must hold one entry more than the text, since to may equal its size.
    const size_t to = std::min(close + Extra, Text.size());
    ++Cover[from - 1];
    --Cover[to];
  }
}

// The entries of a fixed word list ("A, B, C" with blanks around).
std::vector<std::u16string> ListEntries(const char16_t* aList) {
  std::vector<std::u16string> out;
  std::u16string_view rest(aList);
  while (!rest.empty()) {
    const size_t comma = rest.find(u',');
    std::u16string_view entry = rest.substr(0, comma);
    while (!entry.empty() && entry.front() == u' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == u' ') entry.remove_suffix(1);
    if (!entry.empty()) out.emplace_back(entry);
    // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would take nothing off and the
    // last entry would be read forever.
    if (comma == std::u16string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// Whether the word occurs anywhere in the list (a whole entry is found at
// once; any other word by searching the text).
bool Known(const char16_t* aList, const std::u16string& aWord) {
  // The substring search below finds an empty word in any list. Refusing it here makes Parse label
  // a statement without a second word "UNKNOWN" instead of leaving its object empty.
  if (aWord.empty()) return false;
  static const std::vector<std::u16string> kinds = ListEntries(KnownKinds);
  static const std::vector<std::u16string> objects = ListEntries(KnownObjects);
  // The list is recognised by its address, not its content: any pointer other than KnownKinds is
  // matched against the object entries, so a third list needs its own entries here.
  const std::vector<std::u16string>& entries = aList == KnownKinds ? kinds : objects;
  if (std::find(entries.begin(), entries.end(), aWord) != entries.end()) return true;
  return std::u16string_view(aList).find(aWord) != std::u16string_view::npos;
}

// The first aCount words of a comma text (the reading of SplitCommaText,
// platform/core/zqbstrings.h), without reading the rest of the text.
std::vector<std::u16string> FirstCommaWords(const std::u16string& Value, size_t aCount) {
  std::vector<std::u16string> items;
  size_t i = 0;
  const size_t n = Value.size();
  auto skipBlanks = [&] {
    while (i < n && Value[i] > 0 && Value[i] <= u' ') ++i;
  };
  skipBlanks();
  // The count also ends the loop at a NUL character, which neither skipBlanks nor the unquoted
  // scan steps over.
  while (i < n && items.size() < aCount) {
    std::u16string item;
    // A quoted word may hold blanks and commas, and a doubled quote in it stands for one. Without
    // a closing quote the word runs to the end of the text.
    if (Value[i] == u'"') {
      ++i;
      while (i < n) {
        if (Value[i] == u'"') {
          if (i + 1 < n && Value[i + 1] == u'"') {
            item += u'"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += Value[i++];
      }
    } else {
      // An unquoted word ends only at a blank, a control character or a comma, so brackets stay in
      // it: "INSERT INTO T(A,B)" gives "INSERT", "INTO" and "T(A".
      const size_t start = i;
      while (i < n && Value[i] > u' ' && Value[i] != u',') ++i;
      item.assign(Value, start, i - start);
    }
    items.push_back(std::move(item));
    skipBlanks();
    // One comma, with any blanks around it, separates two words, so "a,,b" has an empty word in
    // the middle. A comma that ends the text stands before one last empty word.
    if (i < n && Value[i] == u',') {
      ++i;
      skipBlanks();
      if (i >= n) items.emplace_back();
    }
  }
  return items;
}

}  // namespace

// Serves the labels only: the text that runs is cleaned by RemoveSQLComments. The marks are found
// by plain search, without regard to quotes, so a "{...}" inside a literal is left out of
// ProcessedStatement while FSQLStatement keeps it.
std::u16string TkvSQLScriptDef::StripComments(const std::u16string& aText) {
  std::u16string s;
  // Without a "{" or a "/" no pair of either kind can exist, so the cover array is not needed.
  if (aText.find_first_of(u"{/") == std::u16string::npos) {
    s = WithoutLeadingBreaks(aText);
  } else {
    std::vector<int32_t> cover(aText.size() + 1, 0);
    // Both kinds of pairs are read from the untouched text and added into one array, so neither
    // removal shifts the positions of the other. A character stays only where the running depth is
    // 0.
    CoverPairs(aText, u"{", u"}", 0, cover);
    CoverPairs(aText, u"/*", u"*/", 1, cover);
    s.reserve(aText.size());
    int32_t depth = 0;
    for (size_t i = 0; i < aText.size(); ++i) {
      depth += cover[i];
      if (depth == 0) s += aText[i];
    }
    s = WithoutLeadingBreaks(s);
  }
  if (s.find(u"--") == std::u16string::npos) return s;
  // Each "--" comment runs through its line break; one pass, left to right.
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == u'-' && i + 1 < s.size() && s[i + 1] == u'-') {
      // The search stops at the first break character. Of a CR LF pair the CR goes with the
      // comment and the LF stays, which FirstCommaWords later reads as a blank.
      const size_t end = s.find_first_of(u"\n\r", i + 2);
      i = end == std::u16string::npos ? s.size() : end + 1;
    } else {
      out += s[i++];
    }
  }
  return WithoutLeadingBreaks(out);
}

void TkvSQLScriptDef::Parse(const std::u16string& aSQL) {
  if (aSQL == FSQLStatement) return;
  SQLObject.clear();
  SQLTarget.clear();
  if (aSQL.empty()) {
    SQLKind = u"- EMPTY STATEMENT";
    return;
  }
  FSQLStatement = aSQL;
  ProcessedStatement = StripComments(aSQL);
  std::replace(ProcessedStatement.begin(), ProcessedStatement.end(), u'\r', u' ');
  // Measured after comment removal, unlike the size test in SetSQLPieces: a long comment followed
  // by "DROP" passes that one and ends here with 4 characters. "DROP X", with 6, is still read.
  if (ProcessedStatement.size() < 6) {
    SQLKind = u"- EMPTY STATEMENT";
    return;
  }
  const std::vector<std::u16string> words = FirstCommaWords(ProcessedStatement, 3);
  auto word = [&](size_t i) { return i < words.size() ? words[i] : std::u16string(); };
  SQLKind = word(0);
  // The target's place depends on the kind: "UPDATE T" has it as the second word, "INSERT INTO T"
  // and "DELETE FROM T" as the third. Other kinds name their object themselves, as in "CREATE
  // TABLE T".
  if (SQLKind == u"UPDATE") {
    SQLObject = u"TABLE";
    SQLTarget = word(1);
  } else if (SQLKind == u"INSERT" || SQLKind == u"DELETE") {
    SQLObject = u"TABLE";
    SQLTarget = word(2);
  } else {
    SQLObject = word(1);
    SQLTarget = word(2);
  }
  // Checked last, because the choice above needs the word as written. The target is free text and
  // is not checked.
  if (!Known(KnownKinds, SQLKind)) SQLKind = u"UNKNOWN";
  if (!Known(KnownObjects, SQLObject)) SQLObject = u"UNKNOWN";
}

void TkvSQLStatementData::SetSQLStatement(const std::u16string& Value) {
  // An ignored value leaves the earlier text and its labels in place, so this cannot be used to
  // clear a statement.
  if (Value == FSQLStatement || Value.empty() || Value == u" " || Value == u"\r") return;
  FSQLStatement = Value;
  SQLDef.Parse(Value);
}

std::u16string TkvSQLStatementData::Name() const {
  // The blanks stand even when the words are empty: an unclassified third piece is named "3:"
  // followed by three blanks.
  return Format(u"%d", {int32_t(PositionID + 1)}) + u": " + SQLDef.SQLKind + u" " +
         SQLDef.SQLObject + u" " + SQLDef.SQLTarget;
}

void TkvSQLStatementList::SetSQLScript(const std::u16string& aScript) { SetSQLPieces(SQLScriptPieces(aScript)); }

void TkvSQLStatementList::SetSQLPieces(const std::vector<std::u16string>& pieces) {
  FItems.clear();
  FItems.reserve(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    auto item = std::make_unique<TkvSQLStatementData>(int32_t(i));
    // A short piece still gets its item, so PositionID stays equal to the piece's place in the
    // script. "DROP JOB X" has 10 characters and remains without words; "DROP ROLE X" has 11 and
    // is classified.
    if (pieces[i].size() > kShortSQLPiece) item->SetSQLStatement(pieces[i]);
    FItems.push_back(std::move(item));
  }
}

// ---- The script tree's nodes -----------------------------------------------------------------

std::vector<std::u16string> SQLDistinctWords(const TkvSQLStatementList& aList, bool aObjects) {
  std::vector<std::u16string> words;
  for (int32_t i = 0; i < aList.Count(); ++i) {
    const std::u16string& w = aObjects ? aList.Items(i).SQLObject() : aList.Items(i).SQLKind();
    // A word met before, as spelled then, is there already.
    if (std::find(words.begin(), words.end(), w) != words.end()) continue;
    // The binary search relies on words being sorted by this same CompareText, which holds because
    // each new word is inserted exactly at the place found.
    auto at = std::lower_bound(words.begin(), words.end(), w,
                               [](const std::u16string& a, const std::u16string& b) { return CompareText(a, b) < 0; });
    if (at == words.end() || CompareText(*at, w) != 0) words.insert(at, w);
  }
  return words;
}

namespace {

// The group nodes in display order (depth first) with their IDs: the
// first one with a given ID wins.
class TGroupIndex {
 public:
  // Keeps a reference to the caller's vector, not to its elements, so the vector may grow and
  // reallocate but must outlive the index.
  explicit TGroupIndex(const std::vector<TkvSQLTreeNode>& aNodes) : FNodes(aNodes) {}
  // The first node in display order whose ID is aID, or -1.
  int32_t Find(const std::u16string& aID) const {
    // A root is tested before its own children, and those before the next root. Two levels are
    // enough because only group nodes are registered.
    for (int32_t root : FRoots) {
      if (FNodes[size_t(root)].ID == aID) return root;
      for (int32_t child : FChildren.at(size_t(root)))
        if (FNodes[size_t(child)].ID == aID) return child;
    }
    return -1;
  }
  void Added(int32_t aIndex) {
    // Call this right after the node is appended and before the next Find: it reads the node's
    // Parent, and Find needs a child list for every root.
    FChildren.resize(FNodes.size());
    const int32_t parent = FNodes[size_t(aIndex)].Parent;
    if (parent < 0)
      FRoots.push_back(aIndex);
    else
      FChildren[size_t(parent)].push_back(aIndex);
  }

 private:
  const std::vector<TkvSQLTreeNode>& FNodes;
  std::vector<int32_t> FRoots;
  std::vector<std::vector<int32_t>> FChildren;
};

}  // namespace

// Grouped by kind, "CREATE TABLE A!DROP TABLE B" gives six nodes: 0 "CREATE" and 1 "DROP", then 2
// and 3, both labelled "TABLE", under 0 and 1, then "A (1)" under 2 and "B (2)" under 3.
std::vector<TkvSQLTreeNode> SQLTreeNodes(const TkvSQLStatementList& aList, TkvSQLTreeOrdering aOrdering) {
  std::vector<TkvSQLTreeNode> nodes;
  if (aOrdering == stoPosition) {
    nodes.reserve(size_t(aList.Count()));
    for (int32_t i = 0; i < aList.Count(); ++i) {
      TkvSQLTreeNode n;
      n.NodeLabel = aList.Items(i).Name();
      n.SQLText = aList.Items(i).SQLStatement();
      nodes.push_back(std::move(n));
    }
    return nodes;
  }
  const bool byObject = aOrdering == stoSQLObject;
  // The two lambdas swap the roles of the words, so the code below serves both groupings. Their
  // declared return type keeps them from copying the text.
  auto first = [&](const TkvSQLStatementData& d) -> const std::u16string& {
    return byObject ? d.SQLObject() : d.SQLKind();
  };
  auto second = [&](const TkvSQLStatementData& d) -> const std::u16string& {
    return byObject ? d.SQLKind() : d.SQLObject();
  };
  TGroupIndex groups(nodes);
  // Top level: the distinct words.
  for (const std::u16string& w : SQLDistinctWords(aList, byObject)) {
    TkvSQLTreeNode n;
    n.ID = w;
    n.NodeLabel = w;
    nodes.push_back(std::move(n));
    groups.Added(int32_t(nodes.size() - 1));
  }
  // Second level: one node per distinct pair.
  for (int32_t i = 0; i < aList.Count(); ++i) {
    const TkvSQLStatementData& d = aList.Items(i);
    TkvSQLTreeNode n;
    n.NodeLabel = second(d);
    n.ParentID = first(d);
    n.ID = first(d) + second(d);
    // The joined ID has no separator, so different pairs can share one; comparing the label and
    // the parent as well keeps such pairs apart.
    const bool known = std::any_of(nodes.begin(), nodes.end(), [&](const TkvSQLTreeNode& m) {
      return m.ID == n.ID && m.NodeLabel == n.NodeLabel && m.ParentID == n.ParentID;
    });
    if (known) continue;
    n.Parent = groups.Find(n.ParentID);
    nodes.push_back(std::move(n));
    groups.Added(int32_t(nodes.size() - 1));
  }
  // The statements; the group nodes no longer change, and statement nodes
  // carry no ID a lookup could match before a group's.
  std::vector<std::pair<std::u16string, int32_t>> found;
  for (int32_t i = 0; i < aList.Count(); ++i) {
    const TkvSQLStatementData& d = aList.Items(i);
    TkvSQLTreeNode n;
    n.NodeLabel = d.SQLTarget() + u" (" + ZQBFromUtf8(std::to_string(d.PositionID + 1)) + u")";
    n.SQLText = d.SQLStatement();
    n.ParentID = first(d) + second(d);
    // Remembers the parent found for each joined ID, so many statements of one pair cost a single
    // search of the groups.
    auto it = std::find_if(found.begin(), found.end(), [&](const auto& f) { return f.first == n.ParentID; });
    if (it == found.end()) {
      found.emplace_back(n.ParentID, groups.Find(n.ParentID));
      // Adding to the vector may move its elements, so the iterator has to be taken again.
      it = found.end() - 1;
    }
    n.Parent = it->second;
    nodes.push_back(std::move(n));
  }
  return nodes;
}

// ---- Running ---------------------------------------------------------------------------------

std::u16string ExecSQLStatement(const std::u16string& aSQL) {
  // all_of is true for an empty range, so an empty text counts as blank too.
  const bool blank = std::all_of(aSQL.begin(), aSQL.end(), [](char16_t c) {
    return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t';
  });
  if (ApplicationExiting || blank) return u"No SQL Passed in";
  TkvDBObject* db = DBObject();
  if (db == nullptr || db->Database() == nullptr)
    return u"ExecSQL execution raised an error: not connected to a database";
  try {
    // A count of zero or below is reported as a plain success, without a number.
    const int32_t rows = db->Database()->Execute(aSQL, nullptr, nullptr);
    return rows < 1 ? std::u16string(u"SQL Executed OK")
                    : Format(u"SQL Executed OK, %d rows affected.", {rows});
  } catch (const Exception& e) {
    // ExecSQLStatements recognises a failure by the words "raised an error" in this text, so they
    // must stay the same in both places.
    return u"ExecSQL execution raised an error: " + e.Message();
  }
}

TkvExplainOnce& SQLEditorExplanations() {
  static TkvExplainOnce explanations;
  return explanations;
}

std::vector<std::u16string> ExecSQLStatements(const std::u16string& aText,
                                              const std::u16string& aSelection,
                                              const TkvSQLExecutor& aExec, bool* aGoodToContinue) {
  TkvExplainOnce& explainOnce = SQLEditorExplanations();
  // An executor passed in must put "raised an error" into its failure texts; otherwise its
  // failures are logged as successes and the script runs on without asking.
  const TkvSQLExecutor exec = aExec ? aExec : TkvSQLExecutor(ExecSQLStatement);
  bool goodToContinue = true;
  // From here on the pointer can be used without a test. A caller's flag is written only once a
  // script has been confirmed: after a cancel, or for a text without "!", it keeps its old value.
  if (aGoodToContinue == nullptr) aGoodToContinue = &goodToContinue;
  std::vector<std::u16string> outcomes;
  const std::u16string sql = SQLToRun(aText, aSelection);
  if (aSelection.size() > kShortSQLPiece)
    explainOnce.Check(u"TkvBaseSyntaxEdit.SQLToRun",
                      u"Only part of the text in the SQL Window is highlighted, \rOnly this "
                      u"segment will be run, the "
                      u"rest will be untouched.");
  // Any "!" leads to the script path, even one inside a literal or comment, where the cutter may
  // still find a single piece. Without one the text goes to the executor as it is, comments
  // included and however short.
  if (sql.find(u'!') == std::u16string::npos) {
    if (!SimpleCheck(u"Execute SQL Statement?")) {
      ShowMessage(u"Cancelled");
      return outcomes;
    }
    AddSQLErrorToMessageLog(sql, u"", true, true);
    outcomes.push_back(exec(sql));
    // A failure is an error entry of the log.
    if (outcomes.back().find(u"raised an error") != std::u16string::npos)
      AddToMessageLog(u"Error", kvtext::EscapeHTML(outcomes.back()) + u"<br> Running SQL Statement:", u"", u"", true,
                      true);
    else
      AddTextToMessageLog(kvtext::EscapeHTML(outcomes.back()) + u"<br> Running SQL Statement:", true,
                          true);
    ShowMessage(u"Completed running SQL Statements");
    return outcomes;
  }
  const std::vector<std::u16string> pieces = SQLRunStatements(sql);
  if (!SimpleCheck(Format(u"Execute %d SQL Statements. Are you sure?", {int32_t(pieces.size())}))) {
    ShowMessage(u"Cancelled");
    return outcomes;
  }
  AddToMessageLog(u"SectionStart", u"Starting to run SQL Statements from DB Utility", u"", u"",
                  true, true);
  *aGoodToContinue = true;
  for (const std::u16string& piece : pieces) {
    // Leaves the loop rather than the function, so the "SectionEnd" entry is still written after
    // the user declines to continue.
    if (!*aGoodToContinue) break;
    // Skipped pieces add no outcome, so the place of an outcome in the result need not match the
    // place of its piece in the script.
    if (piece.size() <= kShortSQLPiece) continue;
    outcomes.push_back(exec(piece));
    // The text is escaped before its CRs become "<br>"; the other way round the breaks would be
    // escaped too and show up as text.
    if (outcomes.back().find(u"raised an error") != std::u16string::npos) {
      // A failure is an error entry of the log.
      AddToMessageLog(u"Error", kvtext::Replaced(kvtext::EscapeHTML(outcomes.back()), u"\r", u"<br>"), u"", u"",
                      true, true);
      *aGoodToContinue = SimpleCheck(u"Routine generated an error, Continue?");
    } else {
      AddSQLErrorToMessageLog(outcomes.back(), u"", true, true);
    }
  }
  AddToMessageLog(u"SectionEnd", u"Completed running SQL Statements from DB Utility", u"", u"",
                  true, true);
  ShowMessage(u"Completed running SQL Statements");
  return outcomes;
}
