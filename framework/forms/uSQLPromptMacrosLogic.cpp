// The SQL prompt macros (see uSQLPromptMacrosLogic.h).
#include "framework/forms/uSQLPromptMacrosLogic.h"

#include <algorithm>
#include <array>

#include "framework/business/uFrameworkFunctions.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"

namespace {

// Finds the bracketed prompt macros in an SQL text, plans the prompts they need and later puts the
// answers in their place. ScanMacros is the shared base: it matches the words of kWords, cuts out
// the name part and notes where in the SQL the macro stands. PlanSearchForm and ExpandMacros both
// run it on the text, so the names the plan gives the prompts must be the names the expansion asks
// the answer provider for. Nothing is kept between calls.
struct TWord {
  TkvMacroKind Kind;
  const char16_t* Word;
};

// The words as the scanner tries them at a "[" (no word is a prefix of
// another one tried before it).
constexpr std::array<TWord, 12> kWords = {{
    {TkvMacroKind::LUStatus, u"[LUStatus "},
    {TkvMacroKind::LUTypes, u"[LUTypes "},
    {TkvMacroKind::LUStr, u"[LUSTR"},
    {TkvMacroKind::LU, u"[LU "},
    {TkvMacroKind::MinDate, u"[MinDate"},
    {TkvMacroKind::MaxDate, u"[MaxDate"},
    {TkvMacroKind::Str, u"[STR"},
    {TkvMacroKind::Num, u"[NUM"},
    {TkvMacroKind::Bool, u"[BOOL"},
    {TkvMacroKind::BO, u"[BO "},
    {TkvMacroKind::EO, u"[EO "},
    {TkvMacroKind::CurrentUser, u"[CurrentUser]"},
}};

std::u16string Trimmed(const std::u16string& S) {
  size_t b = 0, e = S.size();
  while (b < e && (S[b] == u' ' || S[b] == u'\t')) ++b;
  while (e > b && (S[e - 1] == u' ' || S[e - 1] == u'\t')) --e;
  return S.substr(b, e - b);
}

std::u16string Cleaned(const std::u16string& aNamePart, const char16_t* aDefault) {
  const std::u16string s = FrameworkFunctions()->RemoveSpacesCommasStops(aNamePart);
  return s.empty() ? std::u16string(aDefault) : s;
}

// The name part read as a list: items end at commas and blanks.
std::vector<std::u16string> ListItems(const std::u16string& aNamePart) {
  // Empty items are dropped, so " Kind, Orders" gives Kind and Orders, and ",,Kind" gives one
  // item. A name holding a blank falls apart into two.
  std::vector<std::u16string> items;
  std::u16string item;
  for (char16_t c : aNamePart) {
    if (c == u',' || c == u' ' || c == u'\t') {
      if (!item.empty()) items.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) items.push_back(item);
  return items;
}

// The default branch covers LUStatus, LUStr, LU, BO and EO, whose names keep inner blanks. A
// [LUTypes] with fewer than two items leaves Name2 empty, which PlanSearchForm takes as a format
// error.
void Name(TkvMacro& M) {
  switch (M.Kind) {
    case TkvMacroKind::Str: M.Name = Cleaned(M.NamePart, u"EnterText"); break;
    case TkvMacroKind::Num: M.Name = Cleaned(M.NamePart, u"EnterNumber"); break;
    case TkvMacroKind::Bool: M.Name = Cleaned(M.NamePart, u"TrueOrFalse"); break;
    case TkvMacroKind::LUTypes: {
      const std::vector<std::u16string> items = ListItems(M.NamePart);
      if (!items.empty()) M.Name = items[0];
      if (items.size() > 1) M.Name2 = items[1];
      break;
    }
    case TkvMacroKind::MinDate:
    case TkvMacroKind::MaxDate:
    case TkvMacroKind::CurrentUser: break;
    default: M.Name = Trimmed(M.NamePart); break;
  }
}

std::u16string IDText(int32_t V) { return ZQBFromUtf8(std::to_string(V)); }

}  // namespace

const char16_t* MacroWord(TkvMacroKind aKind) {
  for (const TWord& w : kWords)
    if (w.Kind == aKind) return w.Word;
  return u"";
}

std::u16string MacroRecordedName(TkvMacroKind aKind, const std::u16string& aName) {
  switch (aKind) {
    case TkvMacroKind::MinDate: return u"MinDate";
    case TkvMacroKind::MaxDate: return u"MaxDate";
    case TkvMacroKind::Str: return u"Text Search";
    case TkvMacroKind::Num: return u"Number Search";
    case TkvMacroKind::Bool: return u"True / False";
    case TkvMacroKind::LUStr: return u"Lookup String";
    case TkvMacroKind::LUStatus: return u"Status Search";
    case TkvMacroKind::LUTypes: return u"Types Search";
    case TkvMacroKind::BO: return u"Pick " + aName;
    case TkvMacroKind::LU: return u"Lookup " + aName;
    case TkvMacroKind::EO: return u"Pick " + aName;
    case TkvMacroKind::CurrentUser: return u"for Current User";
  }
  return u"";
}

std::vector<TkvMacro> ScanMacros(const std::u16string& aText) {
  std::vector<TkvMacro> found;
  size_t i = 0;
  while (i < aText.size()) {
    const char16_t c = aText[i];
    if (c != u'[') {
      ++i;
      continue;
    }
    const TWord* word = nullptr;
    for (const TWord& w : kWords)
      if (aText.compare(i, std::char_traits<char16_t>::length(w.Word), w.Word) == 0) {
        word = &w;
        break;
      }
    if (word == nullptr) {
      ++i;
      continue;
    }
    TkvMacro m;
    m.Kind = word->Kind;
    m.Start = i;
    const size_t wordLength = std::char_traits<char16_t>::length(word->Word);
    if (m.Kind == TkvMacroKind::MinDate || m.Kind == TkvMacroKind::MaxDate) {
      // "[MinDate" has 8 characters, and the ninth is taken whatever it is, normally the "]". At
      // the very end of the text min keeps the length at the 8 that are there.
      m.Length = std::min<size_t>(9, aText.size() - i);
    } else if (m.Kind == TkvMacroKind::CurrentUser) {
      m.Length = wordLength;
    } else {
      // The search starts behind the word. "[STR City]" at 0 has a word length of 4 and its "]" at
      // 9, so Length is 10 and NamePart is the 5 characters " City".
      const size_t close = aText.find(u']', i + wordLength);
      if (close == std::u16string::npos) {
        // With no "]" the macro takes the rest of the text and the scan stops. Name is left empty,
        // so callers must test Closed first.
        m.Closed = false;
        m.Length = aText.size() - i;
        m.NamePart = aText.substr(i + wordLength);
        found.push_back(m);
        break;
      }
      m.Length = close + 1 - i;
      m.NamePart = aText.substr(i + wordLength, close - i - wordLength);
    }
    Name(m);
    found.push_back(m);
    i += m.Length;
  }
  // Where each macro stands, the macros' own texts (quotes in a prompt's
  // name) read as blanks.
  if (!found.empty()) {
    std::u16string masked = aText;
    // Blanking keeps the length, so m.Start fits both texts. The quotes in a prompt name would
    // otherwise count as SQL quotes, and a single one would make the code after it read as a
    // literal.
    for (const TkvMacro& m : found) masked.replace(m.Start, m.Length, m.Length, u' ');
    const std::vector<kvtext::TSQLPlace> places = kvtext::SQLTextPlaces(masked);
    for (TkvMacro& m : found) {
      m.Place = places[m.Start];
      m.InLiteral = m.Place == kvtext::TSQLPlace::Literal;
    }
  }
  return found;
}

bool HasMacros(const std::u16string& aText) {
  for (const TWord& w : kWords)
    if (aText.find(w.Word) != std::u16string::npos) return true;
  return false;
}

// Takes "7", "+3" and " -12.50 "; refuses "", ".5", "5.", "1e3" and "1,5". The form's button and
// ExpandMacros share this test, so they agree on what may run.
bool IsSQLNumber(const std::u16string& aText) {
  const std::u16string t = Trimmed(aText);
  size_t i = 0;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ++i;
  size_t digits = 0;
  while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') ++i, ++digits;
  if (digits == 0) return false;
  if (i < t.size() && t[i] == u'.') {
    ++i;
    size_t fraction = 0;
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') ++i, ++fraction;
    if (fraction == 0) return false;
  }
  return i == t.size();
}

std::u16string DoubledQuotes(const std::u16string& aText) {
  std::u16string s;
  s.reserve(aText.size());
  for (char16_t c : aText) {
    s += c;
    if (c == u'\'') s += c;
  }
  return s;
}

std::u16string StatusLookupSQL(const std::u16string& aLinkTable) {
  return u" SELECT FullName, ID FROM \"Status\" WHERE UPPER(LinkTable) = UPPER('" + DoubledQuotes(aLinkTable) +
         u"') ORDER BY FullName";
}

std::u16string TypesLookupSQL(const std::u16string& aLinkField, const std::u16string& aLinkTable) {
  return u" SELECT Name, ID FROM \"Types\" \r\n WHERE UPPER(LinkField) = UPPER('" + DoubledQuotes(aLinkField) +
         u"') \r\n AND UPPER(LinkTable) = UPPER('" + DoubledQuotes(aLinkTable) + u"') \r\n ORDER BY Name";
}

std::u16string TypesFormatMessage() {
  return u"SQL not correctly formated for \"Types\" look-up list\r"
         u"SQL should be in the format: [LUTypes <linkfield>, <linktable>]";
}

bool IsValidControlName(const std::u16string& aName) {
  if (aName.empty()) return false;
  auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; };
  if (!letter(aName[0])) return false;
  for (char16_t c : aName)
    if (!letter(c) && !(c >= u'0' && c <= u'9')) return false;
  return true;
}

TkvSearchFormPlan PlanSearchForm(const std::u16string& aText) {
  TkvSearchFormPlan plan;
  const std::vector<TkvMacro> macros = ScanMacros(aText);
  // This is the order of the prompts on the form. EO and CurrentUser are left out because they ask
  // nothing: EO reuses another prompt's answer.
  const TkvMacroKind order[] = {TkvMacroKind::LUStatus, TkvMacroKind::LUTypes, TkvMacroKind::LUStr,
                                TkvMacroKind::MinDate,  TkvMacroKind::MaxDate, TkvMacroKind::Str,
                                TkvMacroKind::Num,      TkvMacroKind::BO,      TkvMacroKind::LU,
                                TkvMacroKind::Bool};
  // Compares names without case. The same name and kind is one question, so the repeat is dropped;
  // the same name in two kinds, such as [STR Code] with [NUM code], raises, because controls are
  // found by name.
  auto add = [&](TkvPromptPlan p) {
    for (const TkvPromptPlan& q : plan.Prompts)
      if (CompareText(q.Name, p.Name) == 0) {
        if (q.Kind == p.Kind) return;
        throw Exception(u"A component named " + p.Name + u" already exists");
      }
    if (!IsValidControlName(p.Name)) throw Exception(u"\"" + p.Name + u"\" is not a valid component name");
    plan.Prompts.push_back(std::move(p));
  };
  for (TkvMacroKind kind : order) {
    bool typesRefused = false;
    for (const TkvMacro& m : macros) {
      if (m.Kind != kind || !m.Closed) continue;
      // Set before the name is looked at, so a "[LU ]" without a name still brings up the form
      // though it adds no prompt.
      plan.Needed = true;
      TkvPromptPlan p;
      p.Kind = kind;
      p.Hint = u"Pick a record from the list ";
      switch (kind) {
        case TkvMacroKind::LUStatus:
          if (m.Name.empty()) continue;
          // ExpandMacros adds the same suffix when it asks for the answer; change both together.
          p.Name = m.Name + u"Status";
          p.Caption = u"Pick Status";
          p.SQL = StatusLookupSQL(m.Name);
          break;
        case TkvMacroKind::LUTypes:
          // After the first macro without two names, later [LUTypes] macros are passed over as
          // well, so the message is given once.
          if (typesRefused) continue;
          if (m.Name.empty() || m.Name2.empty()) {
            plan.Messages.push_back(TypesFormatMessage());
            typesRefused = true;
            continue;
          }
          p.Name = m.Name;
          p.Caption = u"Pick " + m.Name;
          p.SQL = TypesLookupSQL(m.Name, m.Name2);
          break;
        case TkvMacroKind::LUStr:
          if (m.Name.empty()) continue;
          p.Name = p.Caption = p.Source = m.Name;
          p.Hint = u"Pick text from the list ";
          break;
        case TkvMacroKind::MinDate:
          // The fixed name makes all [MinDate] macros of a text share one picker.
          p.Name = u"MinDatePicker";
          p.Caption = u"Enter Minimum Date";
          p.Hint.clear();
          break;
        case TkvMacroKind::MaxDate:
          p.Name = u"MaxDatePicker";
          p.Caption = u"Enter Maximum Date";
          p.Hint.clear();
          break;
        case TkvMacroKind::Str:
          p.Name = p.Caption = m.Name;
          p.Hint = u"Enter search text here";
          break;
        case TkvMacroKind::Num:
          p.Name = p.Caption = m.Name;
          p.Hint = u"Enter a number here";
          break;
        case TkvMacroKind::Bool:
          p.Name = p.Caption = m.Name;
          p.Hint = u"select whether this field is true or false";
          break;
        case TkvMacroKind::BO:
        case TkvMacroKind::LU:
          if (m.Name.empty()) continue;
          p.Name = p.Caption = p.Source = m.Name;
          break;
        default: continue;
      }
      add(std::move(p));
    }
  }
  plan.Height = 140 + 40 * int32_t(plan.Prompts.size());
  return plan;
}

TkvMacroAnswers::~TkvMacroAnswers() = default;

// Walks the macros left to right, copying the plain text between them and adding the values. The
// scan is done before the first value goes in, so a macro word in an answer stays text. Text is
// filled even when Error is set, so callers must test Error first.
TkvMacroExpansion ExpandMacros(const std::u16string& aText, TkvMacroAnswers& aAnswers) {
  TkvMacroExpansion result;
  const std::vector<TkvMacro> macros = ScanMacros(aText);
  struct TRecord {
    TkvMacroKind Kind;
    size_t Start;
    std::u16string Name, Value;
  };
  std::vector<TRecord> records;
  std::u16string text;
  size_t from = 0;
  bool currentUser = false;
  for (const TkvMacro& m : macros) {
    text.append(aText, from, m.Start - from);
    // Moves up to the macro first: if it is unclosed, the loop ends here and the tail copied after
    // the loop begins with the macro as written.
    from = m.Start;
    if (!m.Closed) {
      result.Error = u"The prompt macro \"" + aText.substr(m.Start, std::min<size_t>(m.Length, 40)) +
                     u"\" has no closing \"]\"";
      break;
    }
    from = m.Start + m.Length;
    std::u16string value, recorded;
    switch (m.Kind) {
      case TkvMacroKind::MinDate:
      case TkvMacroKind::MaxDate:
        recorded = aAnswers.DateText(m.Kind == TkvMacroKind::MaxDate);
        // The blanks keep the literal apart from its neighbours: with a date text D,
        // "d>=[MinDate]AND" becomes "d>= 'D' AND".
        value = u" '" + recorded + u"' ";
        break;
      case TkvMacroKind::Str:
      case TkvMacroKind::LUStr:
        // SQLValueAt also gets the neighbouring characters: the last one written, which may belong
        // to an earlier value, and the next one of the source; 0 stands for an end of the text.
        // When no prompt is found the value stays empty and the macro vanishes.
        if (!m.Name.empty() && aAnswers.PromptText(m.Kind, m.Name, recorded))
          value = kvtext::SQLValueAt(m.Place, recorded, text.empty() ? char16_t(0) : text.back(),
                                     from < aText.size() ? aText[from] : char16_t(0));
        break;
      case TkvMacroKind::Num:
        if (aAnswers.PromptText(m.Kind, m.Name, recorded)) {
          // The trimmed number goes into the SQL while the record keeps the text as typed. The
          // first bad number is the one reported, though an unclosed macro further on replaces
          // that message.
          if (IsSQLNumber(recorded)) {
            value = Trimmed(recorded);
          } else if (result.Error.empty()) {
            result.Error = u"\"" + recorded + u"\" is not a number (" + m.Name + u")";
          }
        }
        break;
      case TkvMacroKind::Bool: {
        bool b = true;
        if (aAnswers.PromptBool(m.Name, b)) value = recorded = b ? u"true" : u"false";
        break;
      }
      case TkvMacroKind::CurrentUser:
        value = IDText(aAnswers.CurrentUserID());
        currentUser = true;
        break;
      default: {  // the look-up kinds
        std::u16string name = m.Name;
        if (m.Kind == TkvMacroKind::LUStatus && !name.empty()) name += u"Status";
        // The ID goes into the SQL and the text shown into the record. When the prompt is missing,
        // value stays empty and -1 is not written.
        int32_t id = -1;
        if (!name.empty() && aAnswers.LookupChoice(name, id, recorded)) value = IDText(id);
        break;
      }
    }
    text += value;
    if (m.Kind != TkvMacroKind::CurrentUser)
      records.push_back({m.Kind, m.Start, MacroRecordedName(m.Kind, m.Name), recorded});
  }
  text.append(aText, std::min(from, aText.size()), std::u16string::npos);
  // However many [CurrentUser] macros there are, one record stands for them.
  if (currentUser) records.push_back({TkvMacroKind::CurrentUser, 0, MacroRecordedName(TkvMacroKind::CurrentUser, u""), u""});
  // Compares the numbers of TkvMacroKind, so reordering that enum reorders Names and Values. For
  // "[STR A] [NUM B] [MinDate]" the names come out as MinDate, Number Search, Text Search.
  std::stable_sort(records.begin(), records.end(), [](const TRecord& a, const TRecord& b) {
    if (a.Kind != b.Kind) return int32_t(a.Kind) < int32_t(b.Kind);
    return a.Start < b.Start;
  });
  for (const TRecord& r : records) {
    result.Names.push_back(r.Name);
    result.Values.push_back(r.Value);
  }
  result.Text = text + u"   ";
  return result;
}
