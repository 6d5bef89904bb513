// The provider's derivations (see zqbprovider.h).
#include "platform/data/zqbprovider.h"

#include <vector>

#include "platform/core/zqbsysutils.h"

namespace {

// One token of an SQL text: a word (unquoted, or the text inside double
// quotes), a number, a string literal or one symbol character.
struct TProviderToken {
  // tkEnd is the default kind, so a token built from empty braces is the end mark that
  // ProviderTokens puts last.
  enum TKind { tkEnd, tkWord, tkQuoted, tkNumber, tkString, tkSymbol } Kind = tkEnd;
  std::u16string Text;
};

// Characters from 0x80 up count as word characters, so national letters and both halves of a
// surrogate pair stay inside one word token.
bool IsWordChar(char16_t C) {
  return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') ||
         C == u'_' || C == u'$' || C >= 0x80;
}

// The tokens of SQL, comments and white space left out. An unterminated
// quote or comment ends the list.
std::vector<TProviderToken> ProviderTokens(std::u16string_view SQL) {
  std::vector<TProviderToken> out;
  size_t i = 0;
  const size_t n = SQL.size();
  while (i < n) {
    const char16_t c = SQL[i];
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
      ++i;
    } else if (c == u'-' && i + 1 < n && SQL[i + 1] == u'-') {
      while (i < n && SQL[i] != u'\n') ++i;
    } else if (c == u'/' && i + 1 < n && SQL[i + 1] == u'*') {
      const size_t end = SQL.find(u"*/", i + 2);
      if (end == std::u16string_view::npos) break;
      i = end + 2;
    } else if (c == u'"' || c == u'\'') {
      TProviderToken token;
      token.Kind = c == u'"' ? TProviderToken::tkQuoted : TProviderToken::tkString;
      size_t j = i + 1;
      bool closed = false;
      while (j < n) {
        if (SQL[j] == c) {
          // A doubled quote stands for one quote inside the text: "A""B" becomes the single token
          // A"B, and the scan goes on behind the pair.
          if (j + 1 < n && SQL[j + 1] == c) {
            token.Text.push_back(c);
            j += 2;
            continue;
          }
          closed = true;
          ++j;
          break;
        }
        token.Text.push_back(SQL[j++]);
      }
      if (!closed) break;
      out.push_back(std::move(token));
      i = j;
    } else if (IsWordChar(c)) {
      TProviderToken token;
      // The first character decides the kind. 1.5 is one number token because the dot is taken in
      // only for numbers, while S.T gives word, symbol, word. 2ND is a number token too, which
      // GetIndexForOrderBy turns down at its first letter.
      token.Kind = (c >= u'0' && c <= u'9') ? TProviderToken::tkNumber : TProviderToken::tkWord;
      while (i < n && (IsWordChar(SQL[i]) || (token.Kind == TProviderToken::tkNumber && SQL[i] == u'.')))
        token.Text.push_back(SQL[i++]);
      out.push_back(std::move(token));
    } else {
      out.push_back({TProviderToken::tkSymbol, std::u16string(1, c)});
      ++i;
    }
  }
  // The end mark is added even after an early break, so the list is never empty. Callers rely on
  // it: they read the token at their index without a bounds check and stop at tkEnd.
  out.push_back({});
  return out;
}

// A quoted token is never a keyword, so a column written as "ORDER" stays a name.
bool IsKeyword(const TProviderToken& Token, const char16_t* Word) {
  return Token.Kind == TProviderToken::tkWord && SameText(Token.Text, Word);
}

// The kind is checked as well as the text, so a bracket or comma inside a string literal does not
// count as a symbol.
bool IsSymbol(const TProviderToken& Token, char16_t Symbol) {
  return Token.Kind == TProviderToken::tkSymbol && Token.Text.size() == 1 && Token.Text[0] == Symbol;
}

// Unquoted keywords pass as names here too; callers that could meet one must test for it
// themselves.
bool IsName(const TProviderToken& Token) {
  return Token.Kind == TProviderToken::tkWord || Token.Kind == TProviderToken::tkQuoted;
}

// The index of the first token at parenthesis depth 0 that is the keyword
// Word (followed by Next when given), at or after From; npos when none.
size_t FindOuterKeyword(const std::vector<TProviderToken>& Tokens, size_t From, const char16_t* Word,
                        const char16_t* Next = nullptr) {
  // In SELECT (SELECT MAX(X) FROM B) FROM A the first FROM stands at depth 1 and is passed over,
  // so the index of the second one is returned.
  int32_t depth = 0;
  for (size_t i = From; i < Tokens.size(); ++i) {
    if (IsSymbol(Tokens[i], u'(')) ++depth;
    if (IsSymbol(Tokens[i], u')')) --depth;
    if (depth == 0 && IsKeyword(Tokens[i], Word) &&
        (Next == nullptr || (i + 1 < Tokens.size() && IsKeyword(Tokens[i + 1], Next))))
      return i;
  }
  return std::u16string::npos;
}

// A possibly qualified name from Tokens[At]: its last part; At moves past it.
bool ReadQualifiedName(const std::vector<TProviderToken>& Tokens, size_t& At, std::u16string& Name) {
  // On failure neither At nor Name changes, which lets GetIndexForOrderBy try this after its
  // number case and then give up cleanly.
  if (!IsName(Tokens[At])) return false;
  Name = Tokens[At++].Text;
  // Reading At + 1 stays inside the list because a dot is never its last token; the end mark is.
  // For S.T the loop replaces S by T.
  while (IsSymbol(Tokens[At], u'.') && IsName(Tokens[At + 1])) {
    Name = Tokens[At + 1].Text;
    At += 2;
  }
  return true;
}

// The words that may follow the one table of a single-table SELECT.
bool EndsTheTable(const TProviderToken& Token) {
  static const char16_t* const kWords[] = {u"WHERE", u"GROUP", u"HAVING", u"ORDER", u"FOR",
                                           u"TOP",   u"LIMIT", u"OFFSET", u"FETCH"};
  if (Token.Kind == TProviderToken::tkEnd || IsSymbol(Token, u';')) return true;
  for (const char16_t* word : kWords)
    if (IsKeyword(Token, word)) return true;
  return false;
}

}  // namespace

// The function walks past the table and its alias and then demands a token that may end the
// clause. FROM S.T X WHERE gives T: X is skipped as the alias and WHERE ends it. FROM A, B stops
// at the comma and FROM A JOIN B at JOIN, so both give an empty name.
std::u16string GetTableNameFromSQL(std::u16string_view SQL) {
  const std::vector<TProviderToken> tokens = ProviderTokens(SQL);
  if (!IsKeyword(tokens[0], u"SELECT")) return u"";
  // Set operators are looked for before the table is read: in SELECT A FROM T WHERE B = 1 UNION
  // ... the WHERE would already end the table and T would be returned.
  if (FindOuterKeyword(tokens, 0, u"UNION") != std::u16string::npos ||
      FindOuterKeyword(tokens, 0, u"EXCEPT") != std::u16string::npos ||
      FindOuterKeyword(tokens, 0, u"INTERSECT") != std::u16string::npos)
    return u"";
  size_t at = FindOuterKeyword(tokens, 0, u"FROM");
  if (at == std::u16string::npos) return u"";
  ++at;
  std::u16string name;
  if (!ReadQualifiedName(tokens, at, name)) return u"";
  if (IsKeyword(tokens[at], u"AS")) ++at;
  // An alias; a word that ends the FROM clause is none.
  if (IsName(tokens[at]) && !EndsTheTable(tokens[at]) &&
      !IsKeyword(tokens[at], u"JOIN") && !IsKeyword(tokens[at], u"INNER") &&
      !IsKeyword(tokens[at], u"LEFT") && !IsKeyword(tokens[at], u"RIGHT") &&
      !IsKeyword(tokens[at], u"FULL") && !IsKeyword(tokens[at], u"CROSS"))
    ++at;
  return EndsTheTable(tokens[at]) ? name : u"";
}

// With CITY as the second field, ORDER BY 2 DESC, NAME gives Fields "CITY;NAME" and DescFields
// "CITY". An ORDER BY inside brackets, such as that of an OVER clause, stands at a deeper level
// and is not taken.
std::unique_ptr<TIndexDef> GetIndexForOrderBy(std::u16string_view SQL, TDataSet* DataSet) {
  const std::vector<TProviderToken> tokens = ProviderTokens(SQL);
  size_t at = FindOuterKeyword(tokens, 0, u"ORDER", u"BY");
  if (at == std::u16string::npos) return nullptr;
  at += 2;
  std::u16string fields, desc;
  for (;;) {
    std::u16string name;
    if (tokens[at].Kind == TProviderToken::tkNumber) {
      int32_t position = 0;
      for (char16_t c : tokens[at].Text) {
        // The limit is tested before the multiplication, so position cannot pass 1000009 and never
        // overflows. The digit test also refuses 1.5, which the tokenizer delivers as one number.
        if (c < u'0' || c > u'9' || position > 100000) return nullptr;
        position = position * 10 + (c - u'0');
      }
      if (DataSet == nullptr || position < 1 || position > DataSet->FieldCount()) return nullptr;
      name = DataSet->Fields(position - 1)->FieldName();
      ++at;
    } else if (ReadQualifiedName(tokens, at, name)) {
      if (DataSet == nullptr || DataSet->FindField(name) == nullptr) return nullptr;
      // The name is taken from the field itself, so the result carries the dataset's spelling and
      // not that of the SQL text.
      name = DataSet->FindField(name)->FieldName();
    } else {
      return nullptr;
    }
    bool descending = false;
    if (IsKeyword(tokens[at], u"ASC")) {
      ++at;
    } else if (IsKeyword(tokens[at], u"DESC")) {
      descending = true;
      ++at;
    }
    fields += (fields.empty() ? u"" : u";") + name;
    if (descending) desc += (desc.empty() ? u"" : u";") + name;
    if (IsSymbol(tokens[at], u',')) {
      ++at;
      continue;
    }
    // What ends the list; anything else makes the item an expression.
    if (tokens[at].Kind == TProviderToken::tkEnd || IsSymbol(tokens[at], u';') ||
        IsSymbol(tokens[at], u')') || EndsTheTable(tokens[at]))
      break;
    // NAME + 1 ends here: NAME was read as a column, but the plus sign neither continues nor ends
    // the list.
    return nullptr;
  }
  auto def = std::make_unique<TIndexDef>(nullptr);
  def->Fields = fields;
  def->DescFields = desc;
  return def;
}

// The loop runs one step past the last character so that the final name is checked like the
// others. Blanks around a name are cut off. An empty name fails, so "A;;B", a trailing semicolon
// and an empty Fields all give false.
bool IndexFieldsExist(TDataSet* DataSet, const std::u16string& Fields) {
  if (DataSet == nullptr) return false;
  std::u16string name;
  int32_t count = 0;
  for (size_t i = 0; i <= Fields.size(); ++i) {
    if (i == Fields.size() || Fields[i] == u';') {
      while (!name.empty() && name.back() == u' ') name.pop_back();
      size_t lead = 0;
      while (lead < name.size() && name[lead] == u' ') ++lead;
      name.erase(0, lead);
      if (name.empty() || DataSet->FindField(name) == nullptr) return false;
      ++count;
      name.clear();
    } else {
      name.push_back(Fields[i]);
    }
  }
  return count > 0;
}

std::unique_ptr<TIndexDefs> GetIndexDefs(TDataSet* DataSet, TIndexDefs* IndexDefs,
                                         TIndexOptions IndexTypes) {
  auto result = std::make_unique<TIndexDefs>(nullptr);
  if (IndexDefs == nullptr) return result;
  for (int32_t i = 0; i < IndexDefs->Count(); ++i) {
    TIndexDef* def = IndexDefs->Items(i);
    // An IndexTypes of 0 switches this filter off; otherwise one shared option bit is enough.
    if (IndexTypes != 0 && (def->Options & IndexTypes) == 0) continue;
    if (!IndexFieldsExist(DataSet, def->Fields)) continue;
    result->Add(def->Name, def->Fields, def->Options)->Assign(def);
  }
  return result;
}
