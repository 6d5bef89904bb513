// The script engine (see zqbscript.h and README.md). The text is scanned
// into tokens, parsed into a tree of statements and expressions with every
// name resolved (variables to slots, objects and routines to their
// registrations), and the tree runs by walking it.
#include "platform/script/zqbscript.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace zqbscriptnodes {

// Nesting of statements and parentheses, and the depth of an expression's
// tree: deeper input is a compile error, never a deep recursion.
constexpr int32_t kMaxNesting = 200;
// Counts levels of the finished tree, which kMaxNesting does not see: a sum like 1+1+1 is built by
// a loop without nesting, yet its tree leans left and Eval recurses once per operator. A flat sum
// of 1000 terms has depth 1000 and passes; one of 1001 terms is refused by SetDepth.
constexpr int32_t kMaxExprDepth = 1000;

// Folds a to z and leaves other characters alone. Names of variables, objects, routines, classes
// and members become map keys through this folding, so a lookup must fold the same way or it
// misses.
std::u16string Upper(const std::u16string& s) {
  std::u16string out = s;
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return out;
}

// The digits and the sign are ASCII, so widening each char to char16_t keeps the text exact.
std::u16string Num(int64_t v) {
  std::u16string out;
  const std::string s = std::to_string(v);
  out.assign(s.begin(), s.end());
  return out;
}

// Decides which operands take the exact 64-bit path in TUnaryExpr and TBinaryExpr; Boolean is not
// among them, so True + 1 is a type mismatch.
bool IsIntKind(const Variant& v) {
  switch (v.VarType()) {
    case varShortInt: case varByte: case varSmallint: case varWord: case varInteger: case varLongWord:
    case varInt64: case varUInt64:
      return true;
    default:
      return false;
  }
}
// Currency and dates count as floating point here, so arithmetic on them gives a plain double: a
// date plus 1 comes out as a number and no longer as a date variant.
bool IsFloatKind(const Variant& v) {
  return v.VarType() == varSingle || v.VarType() == varDouble || v.VarType() == varCurrency ||
         v.VarType() == varDate;
}
bool IsNumber(const Variant& v) { return IsIntKind(v) || IsFloatKind(v); }
bool IsBool(const Variant& v) { return v.VarType() == varBoolean; }

// The type as error messages show it: the class name of an object, "nil" for an object value
// without a class, else the variant layer's name of the type.
std::u16string KindName(const TScriptValue& v) {
  if (v.IsObject()) return v.Class != nullptr ? v.Class->Name() : u"nil";
  return VarTypeName(v.Value.VarType());
}

// ---- Tokens ---------------------------------------------------------------------------------------------

enum class TTok { End, Ident, Int, Float, Str, Sym };

// Compare Text only together with Kind: the string 'BEGIN' and the word begin both have the Text
// "BEGIN". The End token keeps its Line and Col, so an error about missing text points at the end
// of the script.
struct TToken {
  TTok Kind = TTok::End;
  std::u16string Text;  // identifiers and symbols: upper case; strings: the value
  std::u16string Raw;   // identifiers as written
  int64_t Int = 0;
  double Float = 0;
  int32_t Line = 1;
  int32_t Col = 1;
};

// These words cannot name anything in a script. Break, Continue, Exit, Inc, Dec, True and False
// are absent, since the parser recognises them by where they stand; the last four give way to a
// variable of the same name.
const char16_t* const kReserved[] = {u"AND",  u"BEGIN", u"CONST", u"DIV",    u"DO",        u"DOWNTO",
                                     u"ELSE", u"END",   u"FOR",   u"FUNCTION", u"IF",      u"MOD",
                                     u"NIL",  u"NOT",   u"OR",    u"PROCEDURE", u"PROGRAM", u"REPEAT",
                                     u"THEN", u"TO",    u"UNTIL", u"USES",   u"VAR",       u"WHILE",
                                     u"XOR"};

bool IsReserved(const std::u16string& upper) {
  for (const char16_t* r : kReserved)
    if (upper == r) return true;
  return false;
}

bool IsIdentStart(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsHex(char16_t c) { return IsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

class TLexer {
 public:
  // Both arguments are held by reference and must outlive the lexer. The tokens copy their text,
  // so they may outlive it.
  TLexer(const std::u16string& aText, const std::u16string& aUnit) : FText(aText), FUnit(aUnit) {}

  // The result ends with one End token, even for an empty text. The parser's Peek and Next and the
  // declaration reader rely on it in place of bounds checks.
  std::vector<TToken> Scan() {
    std::vector<TToken> out;
    for (;;) {
      SkipBlanks();
      TToken t;
      t.Line = FLine;
      t.Col = Col();
      if (FPos >= FText.size()) {
        out.push_back(t);
        return out;
      }
      const char16_t c = FText[FPos];
      if (IsIdentStart(c)) {
        const size_t start = FPos;
        while (FPos < FText.size() && (IsIdentStart(FText[FPos]) || IsDigit(FText[FPos]))) ++FPos;
        t.Kind = TTok::Ident;
        t.Raw = FText.substr(start, FPos - start);
        t.Text = Upper(t.Raw);
      } else if (IsDigit(c) || (c == u'$' && FPos + 1 < FText.size() && IsHex(FText[FPos + 1]))) {
        ScanNumber(t);
      } else if (c == u'\'' || c == u'#') {
        ScanString(t);
      } else {
        t.Kind = TTok::Sym;
        // The pairs are tried before single characters; otherwise ":=" would come out as ":" and
        // "=", and an assignment would not be recognised.
        static const char16_t* const kPairs[] = {u":=", u"<>", u"<=", u">=", u".."};
        bool pair = false;
        for (const char16_t* p : kPairs) {
          if (FPos + 1 < FText.size() && FText[FPos] == p[0] && FText[FPos + 1] == p[1]) {
            t.Text = p;
            FPos += 2;
            pair = true;
            break;
          }
        }
        if (!pair) {
          if (std::u16string(u"=<>+-*/(),;:.[]").find(c) == std::u16string::npos)
            Fail(u"Illegal character '" + std::u16string(1, c) + u"'", t.Line, t.Col);
          t.Text = std::u16string(1, c);
          ++FPos;
        }
      }
      out.push_back(std::move(t));
    }
  }

 private:
  [[noreturn]] void Fail(const std::u16string& aMessage, int32_t aLine, int32_t aCol) {
    throw EScriptError(aMessage, FUnit, aLine, aCol);
  }
  // Columns count from 1 in UTF-16 units, and a tab is one column.
  int32_t Col() const { return int32_t(FPos - FLineStart) + 1; }

  // Called on the CR or LF itself, before the caller steps over it. For CR LF the CR does nothing
  // and the LF that follows counts the line, so the pair is one line end.
  void NewLineAt(size_t i) {
    // CR LF, LF and CR each end a line.
    if (FText[i] == u'\r' && i + 1 < FText.size() && FText[i + 1] == u'\n') return;
    ++FLine;
    FLineStart = i + 1;
  }

  void SkipBlanks() {
    while (FPos < FText.size()) {
      const char16_t c = FText[FPos];
      if (c == u'\r' || c == u'\n') {
        NewLineAt(FPos);
        ++FPos;
      } else if (c == u' ' || c == u'\t' || c == u'\f' || c == 0xFEFF) {
        ++FPos;
      } else if (c == u'/' && FPos + 1 < FText.size() && FText[FPos + 1] == u'/') {
        while (FPos < FText.size() && FText[FPos] != u'\r' && FText[FPos] != u'\n') ++FPos;
      } else if (c == u'{' || (c == u'(' && FPos + 1 < FText.size() && FText[FPos + 1] == u'*')) {
        // The position of the opening mark is kept, so an unterminated comment is reported where
        // it starts. Comments do not nest: the first closer of the same style ends one, and a "}"
        // inside (* *) is ordinary text.
        const int32_t line = FLine, col = Col();
        const bool brace = c == u'{';
        FPos += brace ? 1 : 2;
        for (;;) {
          if (FPos >= FText.size()) Fail(u"Unterminated comment", line, col);
          if (brace && FText[FPos] == u'}') {
            ++FPos;
            break;
          }
          if (!brace && FText[FPos] == u'*' && FPos + 1 < FText.size() && FText[FPos + 1] == u')') {
            FPos += 2;
            break;
          }
          // Line ends inside a comment must be counted too, or the tokens after it would carry
          // wrong positions.
          if (FText[FPos] == u'\r' || FText[FPos] == u'\n') NewLineAt(FPos);
          ++FPos;
        }
      } else {
        return;
      }
    }
  }

  // Fills t with an Int or a Float. A point belongs to the number only when a digit follows it, so
  // 1.5 is one Float while 1..5 gives 1, ".." and 5. No sign is read here; the parser applies a
  // leading minus.
  void ScanNumber(TToken& t) {
    const size_t start = FPos;
    if (FText[FPos] == u'$') {
      ++FPos;
      uint64_t v = 0;
      while (FPos < FText.size() && IsHex(FText[FPos])) {
        const char16_t h = FText[FPos++];
        const uint64_t d = IsDigit(h) ? uint64_t(h - u'0') : uint64_t((h | 0x20) - u'a' + 10);
        // Tested before the shift, so the top four bits are still free and none is lost. The later
        // test against the int64 limit makes $7FFFFFFFFFFFFFFF the largest hexadecimal constant.
        if (v > (std::numeric_limits<uint64_t>::max() >> 4)) Fail(u"Integer constant too large", t.Line, t.Col);
        v = (v << 4) | d;
      }
      if (v > uint64_t(std::numeric_limits<int64_t>::max())) Fail(u"Integer constant too large", t.Line, t.Col);
      t.Kind = TTok::Int;
      t.Int = int64_t(v);
      return;
    }
    while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
    bool isFloat = false;
    if (FPos + 1 < FText.size() && FText[FPos] == u'.' && IsDigit(FText[FPos + 1])) {
      isFloat = true;
      ++FPos;
      while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
    }
    if (FPos < FText.size() && (FText[FPos] == u'e' || FText[FPos] == u'E')) {
      // p looks ahead without moving FPos: the exponent is taken only when a digit follows the e
      // and its sign. 1e-3 is one Float, while 1e leaves the Int 1 and then an identifier e.
      size_t p = FPos + 1;
      if (p < FText.size() && (FText[p] == u'+' || FText[p] == u'-')) ++p;
      if (p < FText.size() && IsDigit(FText[p])) {
        isFloat = true;
        FPos = p;
        while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
      }
    }
    const std::string digits(FText.begin() + std::ptrdiff_t(start), FText.begin() + std::ptrdiff_t(FPos));
    if (isFloat) {
      t.Kind = TTok::Float;
      t.Float = std::strtod(digits.c_str(), nullptr);
      return;
    }
    uint64_t v = 0;
    for (char d : digits) {
      // Tests whether v * 10 + d would pass the limit before computing it. With v =
      // 922337203685477580 the digit 7 gives the bound (max - 7) / 10 = 922337203685477580 and
      // passes; the digit 8 gives 922337203685477579 and fails. So the lowest int64 cannot be
      // written as a decimal literal, since its digits are scanned without the minus.
      if (v > (uint64_t(std::numeric_limits<int64_t>::max()) - uint64_t(d - '0')) / 10)
        Fail(u"Integer constant too large", t.Line, t.Col);
      v = v * 10 + uint64_t(d - '0');
    }
    t.Kind = TTok::Int;
    t.Int = int64_t(v);
  }

  // 'text' with '' for a quote, joined with #n character codes: 'a'#13#10'b'.
  void ScanString(TToken& t) {
    t.Kind = TTok::Str;
    // Joins parts until a character that starts neither a quoted part nor a code. The parts must
    // touch: 'a'#13'b' is one token, while 'a' 'b' with a blank between is two.
    for (;;) {
      if (FPos < FText.size() && FText[FPos] == u'\'') {
        ++FPos;
        for (;;) {
          if (FPos >= FText.size() || FText[FPos] == u'\r' || FText[FPos] == u'\n')
            Fail(u"Unterminated string", t.Line, t.Col);
          // Two quotes in a row stand for one and the string goes on; a single one closes it. So
          // '' is the empty string and '''' is one quote.
          if (FText[FPos] == u'\'') {
            if (FPos + 1 < FText.size() && FText[FPos + 1] == u'\'') {
              t.Text += u'\'';
              FPos += 2;
              continue;
            }
            ++FPos;
            break;
          }
          t.Text += FText[FPos++];
        }
      } else if (FPos < FText.size() && FText[FPos] == u'#') {
        ++FPos;
        uint32_t code = 0;
        bool any = false;
        if (FPos < FText.size() && FText[FPos] == u'$') {
          ++FPos;
          while (FPos < FText.size() && IsHex(FText[FPos])) {
            const char16_t h = FText[FPos++];
            code = code * 16 + (IsDigit(h) ? uint32_t(h - u'0') : uint32_t((h | 0x20) - u'a' + 10));
            any = true;
            // Tested after each digit, so code stays far below the range of uint32_t however many
            // digits follow. A character beyond 0xFFFF has to be written as its two surrogates,
            // such as #$D83D#$DE00.
            if (code > 0xFFFF) Fail(u"Invalid character code", t.Line, t.Col);
          }
        } else {
          while (FPos < FText.size() && IsDigit(FText[FPos])) {
            code = code * 10 + uint32_t(FText[FPos++] - u'0');
            any = true;
            if (code > 0xFFFF) Fail(u"Invalid character code", t.Line, t.Col);
          }
        }
        if (!any) Fail(u"Invalid character code", t.Line, t.Col);
        t.Text += char16_t(code);
      } else {
        return;
      }
    }
  }

  const std::u16string& FText;
  const std::u16string& FUnit;
  size_t FPos = 0;
  size_t FLineStart = 0;
  int32_t FLine = 1;
};


// ---- The compiled tree ----------------------------------------------------------------------------------

enum class TKind { Variant, Integer, Float, String, Boolean, Object };
// What a statement tells the one around it. Break and Continue end at the innermost loop; Exit
// passes through the loops up to Execute, which drops it.
enum class TFlow { Normal, Break, Continue, Exit };

// The parameter lists of calls, one per depth of calls nested in arguments,
// kept by the program between runs: once grown, a call allocates none.
using TParamPool = std::vector<std::unique_ptr<TScriptParams>>;

// What one run changes lives here, apart from the member caches in the tree and the lists in the
// pool. Vars is indexed by the slot numbers the parser gave out. The pointers refer to the engine
// and its program, which must stay in place for the whole run.
struct TRunState {
  std::vector<TScriptValue> Vars;
  int64_t Steps = 0;
  int64_t Limit = 0;
  const std::function<void(int32_t)>* OnLine = nullptr;
  const std::u16string* Unit = nullptr;
  TParamPool* Pool = nullptr;
  // The number of leases now held, which is also the index of the next free list in Pool.
  size_t CallDepth = 0;
  // The parameters of calls without any (emptied after a call-back that
  // left something in them).
  TScriptParams None;
  // The list is shared by calls without arguments, so it is emptied before use: a routine must not
  // find what an earlier one left in it.
  TScriptParams& NoParams() {
    if (!None.empty()) None.clear();
    return None;
  }
};

// The parameter list of one call, taken from the pool for its duration.
class TParamLease {
 public:
  // For F(G(1)) the call of F takes list 0 and, while its argument is evaluated, G takes list 1.
  // The pool stores pointers, so growing it for G leaves the list F is filling where it is.
  explicit TParamLease(TRunState& r) : FRun(r) {
    if (r.CallDepth == r.Pool->size()) r.Pool->push_back(std::make_unique<TScriptParams>());
    FParams = (*r.Pool)[r.CallDepth++].get();
  }
  // Runs when an error unwinds the call as well, so the lists go back empty to the program and the
  // next run can use them. Leases end in the reverse order of their start, as scopes do, which
  // keeps CallDepth right.
  ~TParamLease() {
    FParams->clear();  // the capacity stays
    --FRun.CallDepth;
  }
  TParamLease(const TParamLease&) = delete;
  TParamLease& operator=(const TParamLease&) = delete;
  TScriptParams& Params() { return *FParams; }

 private:
  TRunState& FRun;
  TScriptParams* FParams = nullptr;
};


struct TNode {
  int32_t Line = 0;
  int32_t Col = 0;
  [[noreturn]] void Fail(const TRunState& r, const std::u16string& aMessage) const {
    throw EScriptError(aMessage, *r.Unit, Line, Col);
  }
};

struct TExpr : TNode {
  virtual ~TExpr() = default;
  virtual TScriptValue Eval(TRunState& r) const = 0;
  // Null when the class cannot be told while compiling. The members used on such a value are then
  // looked up, and their argument counts checked, during the run.
  const TScriptClass* StaticClass = nullptr;  // the class of its object values when known
  // A leaf counts 1 and a parent one more than its deepest child; SetDepth fills it in as the tree
  // grows.
  int32_t Depth = 1;
  // A value read in place, without a copy: a constant's, or a variable's
  // slot (-1: none).
  const TScriptValue* Fixed = nullptr;
  int64_t VarSlot = -1;
};
using TExprPtr = std::unique_ptr<TExpr>;

// An expression's value: in place when it has one, else evaluated into
// aTemp (which then holds it).
inline const TScriptValue& ValueOf(const TExpr& e, TRunState& r, std::optional<TScriptValue>& aTemp) {
  // The returned reference is good only while aTemp lives. A reference to a variable's slot holds
  // while the rest of the expression is evaluated, because variables are assigned by statements
  // alone and Vars does not grow during a run.
  if (e.Fixed != nullptr) return *e.Fixed;
  if (e.VarSlot >= 0) return r.Vars[size_t(e.VarSlot)];
  return aTemp.emplace(e.Eval(r));
}

struct TStmt : TNode {
  virtual ~TStmt() = default;
  virtual TFlow Exec(TRunState& r) const = 0;
  // Statements call this before their work, and loops once per pass, so an endless loop with an
  // empty body still meets the limit. A limit of 1000 lets 1000 steps run and fails on the next
  // one. The limit is tested first, so OnLine is not called for the step that fails.
  void Step(TRunState& r) const {
    if (++r.Steps > r.Limit)
      Fail(r, u"Script stopped: it ran more than " + Num(r.Limit) + u" steps");
    if (*r.OnLine) (*r.OnLine)(Line);
  }
};
using TStmtPtr = std::unique_ptr<TStmt>;

// Runs a conversion of the variant layer, its error as the script's.
template <typename F>
auto Convert(const TNode& n, const TRunState& r, F f) -> decltype(f()) {
  // Only the two error types of the variant layer are turned into script errors at this node. An
  // EScriptError that f raises itself passes through with its own position.
  try {
    return f();
  } catch (const EConvertError& e) {
    n.Fail(r, e.Message());
  } catch (const EVariantError& e) {
    n.Fail(r, e.Message());
  }
}

TKind KindOfType(const std::u16string& upper) {
  // The integer names share one 64-bit kind and the floating ones a double, so a Byte variable is
  // not held to 0..255. A name not listed gives Object; it is then up to the caller to find its
  // class.
  static const std::map<std::u16string, TKind> kTypes = {
      {u"INTEGER", TKind::Integer},   {u"INT64", TKind::Integer},    {u"LONGINT", TKind::Integer},
      {u"CARDINAL", TKind::Integer},  {u"WORD", TKind::Integer},     {u"BYTE", TKind::Integer},
      {u"SMALLINT", TKind::Integer},  {u"SHORTINT", TKind::Integer}, {u"LONGWORD", TKind::Integer},
      {u"DOUBLE", TKind::Float},      {u"EXTENDED", TKind::Float},   {u"REAL", TKind::Float},
      {u"SINGLE", TKind::Float},      {u"CURRENCY", TKind::Float},   {u"TDATETIME", TKind::Float},
      {u"STRING", TKind::String},     {u"ANSISTRING", TKind::String}, {u"WIDESTRING", TKind::String},
      {u"UNICODESTRING", TKind::String}, {u"CHAR", TKind::String},  {u"BOOLEAN", TKind::Boolean},
      {u"VARIANT", TKind::Variant}};
  auto it = kTypes.find(upper);
  return it == kTypes.end() ? TKind::Object : it->second;
}

// Converts v in place to a value of kind k (a value already of the kind's
// own type stays as it is).
void CoerceIn(const TNode& n, const TRunState& r, TKind k, TScriptValue& v) {
  // A Variant takes values and objects alike, unchanged.
  if (k == TKind::Variant) return;
  if (k == TKind::Object) {
    // Only being an object is required; the class is not compared with the declared one.
    if (!v.IsObject()) n.Fail(r, u"Incompatible types: '" + KindName(v) + u"' and an object");
    return;
  }
  if (v.IsObject()) n.Fail(r, u"Incompatible types: '" + KindName(v) + u"' and a value");
  const TVarType t = v.Value.VarType();
  // Values already stored in the kind's own form skip the conversion, the usual case in a loop.
  // Others are rebuilt: a varInteger bound for an Integer becomes a varInt64.
  if ((k == TKind::Integer && t == varInt64) || (k == TKind::String && t == varUString) ||
      (k == TKind::Boolean && t == varBoolean) || (k == TKind::Float && t == varDouble))
    return;
  v.Value = Convert(n, r, [&]() -> Variant {
    switch (k) {
      // Null and unassigned turn into the kind's zero value (0, 0.0, '' or False) instead of
      // raising a conversion error.
      case TKind::Integer: return Variant(v.Value.IsEmptyOrNull() ? int64_t(0) : v.Value.AsInt64());
      case TKind::Float: return Variant(v.Value.IsEmptyOrNull() ? 0.0 : v.Value.AsDouble());
      case TKind::String: return Variant(v.Value.IsEmptyOrNull() ? std::u16string() : v.Value.AsString());
      default: return Variant(v.Value.IsEmptyOrNull() ? false : v.Value.AsBoolean());
    }
  });
}

TScriptValue Coerce(const TNode& n, const TRunState& r, TKind k, TScriptValue v) {
  CoerceIn(n, r, k, v);
  return v;
}

// Typed variables start with a defined value: 0, 0.0, '', False or nil. A Variant starts
// unassigned.
TScriptValue Initial(TKind k) {
  switch (k) {
    case TKind::Integer: return Variant(int64_t(0));
    case TKind::Float: return Variant(0.0);
    case TKind::String: return Variant(std::u16string());
    case TKind::Boolean: return Variant(false);
    case TKind::Object: return TScriptValue::Nil();
    default: return TScriptValue();
  }
}

// Conditions must be real Booleans. Numbers, text and null are refused, so "if Count then" fails
// and has to be written as a comparison.
bool Truth(const TNode& n, const TRunState& r, const TScriptValue& v) {
  if (v.IsObject() || !IsBool(v.Value)) n.Fail(r, u"Boolean expected, '" + KindName(v) + u"' found");
  return v.Value.AsBoolean();
}

// ---- Expressions ----

struct TConstExpr : TExpr {
  // Fixed points into the node itself, so a copy would point at the other node's value; hence
  // copying is deleted.
  TConstExpr() { Fixed = &Value; }
  TConstExpr(const TConstExpr&) = delete;
  TConstExpr& operator=(const TConstExpr&) = delete;
  TScriptValue Value;
  TScriptValue Eval(TRunState&) const override { return Value; }
};

struct TVarExpr : TExpr {
  size_t Slot = 0;
  // Sets both numbers together: Eval reads Slot, and ValueOf reads VarSlot to skip the copy.
  // Setting Slot alone would leave the node working but copying its value each time.
  void SetSlot(size_t aSlot) {
    Slot = aSlot;
    VarSlot = int64_t(aSlot);
  }
  TScriptValue Eval(TRunState& r) const override { return r.Vars[Slot]; }
};

// The kinds of a declaration's parameters, in order.
std::vector<TKind> ParamKinds(const TScriptRoutineDecl& decl) {
  // Worked out when a call is compiled or its member resolved, so that a call does not look type
  // names up again.
  std::vector<TKind> kinds;
  for (const TScriptParamDecl& p : decl.Params) kinds.push_back(KindOfType(Upper(p.TypeName)));
  return kinds;
}

TScriptValue CallChecked(const TNode& n, TRunState& r, const TScriptRoutineDecl& decl,
                         const std::vector<TKind>& kinds, const TScriptCallMethod& call, void* instance,
                         const TScriptClass* cls, const std::vector<TExprPtr>& args) {
  // The parser has checked this count where the target was known. The test here covers methods of
  // objects whose class shows up only in the run.
  if (args.size() != decl.Params.size())
    n.Fail(r, u"Wrong number of arguments for '" + decl.Name + u"': " + Num(int64_t(decl.Params.size())) +
                  u" expected, " + Num(int64_t(args.size())) + u" given");
  if (args.empty()) {
    TScriptValue result = call(instance, cls, decl.Name, r.NoParams());
    if (!decl.IsFunction) return TScriptValue();
    return result;
  }
  TParamLease lease(r);
  TScriptParams& params = lease.Params();
  // Arguments are evaluated from left to right, and each is converted to its parameter's kind
  // before the next one is evaluated. A conversion error is reported at the argument, not at the
  // call.
  for (size_t i = 0; i < args.size(); ++i) CoerceIn(*args[i], r, kinds[i], params.emplace_back(args[i]->Eval(r)));
  // Errors a registered routine raises are not translated here; they leave Execute as they are.
  TScriptValue result = call(instance, cls, decl.Name, params);
  // What the call-back of a procedure returns is dropped, so a procedure used inside an expression
  // gives an unassigned value.
  if (!decl.IsFunction) return TScriptValue();
  return result;
}

struct TRoutineExpr : TExpr {
  const TScriptUnit::TRoutine* Routine = nullptr;
  std::vector<TKind> Kinds;
  std::vector<TExprPtr> Args;
  TScriptValue Eval(TRunState& r) const override {
    return CallChecked(*this, r, Routine->Decl, Kinds, Routine->Call, nullptr, nullptr, Args);
  }
};

using TBuiltinFn = TScriptValue (*)(const TNode&, const TRunState&, TScriptParams&);
// The parser checks the number of arguments against MinArgs and MaxArgs, so Fn may index its
// parameters up to MinArgs without testing.
struct TBuiltin {
  int32_t MinArgs;
  int32_t MaxArgs;
  TBuiltinFn Fn;
};

struct TBuiltinExpr : TExpr {
  const TBuiltin* Builtin = nullptr;
  std::vector<TExprPtr> Args;
  TScriptValue Eval(TRunState& r) const override {
    TParamLease lease(r);
    TScriptParams& params = lease.Params();
    for (const auto& a : Args) {
      params.push_back(a->Eval(r));
      // The standard routines read the Value of a parameter directly, where an object has nothing
      // to read, so objects are stopped here and reported at the argument.
      if (params.back().IsObject()) a->Fail(r, u"Incompatible types: an object where a value is expected");
    }
    return Convert(*this, r, [&] { return Builtin->Fn(*this, r, params); });
  }
};

// A property or method after a dot. The parser binds it when the class before the dot is known;
// otherwise the first Eval or Assign does. The cache then serves as long as objects of the same
// class arrive.
struct TMemberExpr : TExpr {
  TExprPtr Object;
  std::u16string Name;  // as written
  std::vector<TExprPtr> Args;
  bool HasArgs = false;

  // The object's instance and class, checked.
  std::pair<void*, const TScriptClass*> Target(TRunState& r) const {
    std::optional<TScriptValue> temp;
    const TScriptValue& obj = ValueOf(*Object, r, temp);
    if (!obj.IsObject()) Fail(r, u"Object expected before '." + Name + u"', '" + KindName(obj) + u"' found");
    // Separate from the error above: the value is an object, but there is nothing behind it, as
    // with a variable of a class type before its first assignment.
    if (obj.Instance == nullptr || obj.Class == nullptr) Fail(r, u"Object is nil: '." + Name + u"'");
    return {obj.Instance, obj.Class};
  }

  // The members last found, for the class they were found in: a walk over
  // rows of one class looks a name up once.
  mutable const TScriptClass* FCachedClass = nullptr;
  mutable const TScriptClass::TProperty* FCachedProperty = nullptr;
  mutable const TScriptClass::TMethod* FCachedMethod = nullptr;
  mutable std::vector<TKind> FCachedKinds;
  mutable TKind FCachedPropertyKind = TKind::Variant;

  // Compares class pointers alone. That is enough because a changed registration makes the next
  // Execute compile a new tree, whose caches start empty.
  void Resolve(const TScriptClass* cls) const {
    if (cls != FCachedClass) [[unlikely]]
      ResolveIn(cls);
  }
  // Finds the member in cls (the parser does it for a class known when the
  // script compiles).
  void ResolveIn(const TScriptClass* cls) const {
    // Both lookups are stored, a failed one as null, so an unknown name is not searched again for
    // the same class.
    FCachedProperty = cls->FindProperty(Name);
    FCachedMethod = cls->FindMethod(Name);
    FCachedKinds = FCachedMethod != nullptr ? ParamKinds(FCachedMethod->Decl) : std::vector<TKind>();
    FCachedPropertyKind = FCachedProperty != nullptr ? KindOfType(Upper(FCachedProperty->TypeName)) : TKind::Variant;
    FCachedClass = cls;
  }

  TScriptValue Eval(TRunState& r) const override {
    auto [instance, cls] = Target(r);
    Resolve(cls);
    // Without parentheses a property is preferred to a method of the same name. With them, even
    // empty ones, only the method is considered. ParseDesignator chooses by the same rule, and the
    // two must stay in step.
    if (!HasArgs && FCachedProperty != nullptr) {
      return FCachedProperty->Get(instance, cls, FCachedProperty->Name, r.NoParams());
    }
    if (FCachedMethod != nullptr)
      return CallChecked(*this, r, FCachedMethod->Decl, FCachedKinds, FCachedMethod->Call, instance, cls, Args);
    Fail(r, u"Unknown member: '" + cls->Name() + u"." + Name + u"'");
  }

  void Assign(TRunState& r, TScriptValue v) const {
    auto [instance, cls] = Target(r);
    Resolve(cls);
    const TScriptClass::TProperty* p = FCachedProperty;
    if (p == nullptr) Fail(r, u"Unknown property: '" + cls->Name() + u"." + Name + u"'");
    if (!p->Set) Fail(r, u"Property is read-only: '" + cls->Name() + u"." + Name + u"'");
    TScriptParams params;
    // The value is converted to the property's declared type before the setter sees it, so a
    // setter of an Integer property gets an int64 even when the script assigns a Variant holding
    // text digits.
    params.push_back(Coerce(*this, r, FCachedPropertyKind, std::move(v)));
    p->Set(instance, cls, p->Name, params);
  }
};

// The order matters: IsCompare takes Eq and what follows it for comparisons, so a new arithmetic
// operator belongs before Eq.
enum class TOp { Add, Sub, Mul, Divide, IntDiv, Mod, And, Or, Xor, Eq, Ne, Lt, Gt, Le, Ge };

TOp OpOf(const std::u16string& op) {
  static const std::map<std::u16string, TOp> kOps = {
      {u"+", TOp::Add},   {u"-", TOp::Sub},   {u"*", TOp::Mul},  {u"/", TOp::Divide}, {u"DIV", TOp::IntDiv},
      {u"MOD", TOp::Mod}, {u"AND", TOp::And}, {u"OR", TOp::Or},  {u"XOR", TOp::Xor},  {u"=", TOp::Eq},
      {u"<>", TOp::Ne},   {u"<", TOp::Lt},    {u">", TOp::Gt},   {u"<=", TOp::Le},    {u">=", TOp::Ge}};
  // at() throws for an unknown key; the parser passes only operators found in this table.
  return kOps.at(op);
}

bool IsCompare(TOp op) { return op >= TOp::Eq; }

// The outcome of a comparison (c: -1, 0, 1).
bool Compared(TOp op, int c) {
  switch (op) {
    case TOp::Eq: return c == 0;
    case TOp::Ne: return c != 0;
    case TOp::Lt: return c < 0;
    case TOp::Gt: return c > 0;
    case TOp::Le: return c <= 0;
    default: return c >= 0;
  }
}

struct TUnaryExpr : TExpr {
  std::u16string Op;  // "-", "NOT"
  bool IsNot = false;
  TExprPtr Operand;
  TScriptValue Eval(TRunState& r) const override {
    std::optional<TScriptValue> temp;
    const TScriptValue& v = ValueOf(*Operand, r, temp);
    if (v.IsObject()) Fail(r, u"Incompatible types: an object for '" + Op + u"'");
    if (IsNot) {
      if (IsBool(v.Value)) return Variant(!v.Value.AsBoolean());
      // On integers, not flips the bits: not 5 is -6.
      if (IsIntKind(v.Value)) return Variant(~v.Value.AsInt64());
    } else {
      if (IsIntKind(v.Value)) {
        const int64_t i = v.Value.AsInt64();
        // The lowest int64 has no positive counterpart, and negating it would be undefined
        // behaviour in C++.
        if (i == std::numeric_limits<int64_t>::min()) Fail(r, u"Integer overflow");
        return Variant(-i);
      }
      if (IsFloatKind(v.Value)) return Variant(-v.Value.AsDouble());
    }
    Fail(r, u"Incompatible types: '" + KindName(v) + u"' for '" + Op + u"'");
  }
};

struct TBinaryExpr : TExpr {
  std::u16string Op;  // upper case, as errors show it
  TOp Code = TOp::Add;
  TExprPtr Left, Right;

  [[noreturn]] void Mismatch(const TRunState& r, const TScriptValue& a, const TScriptValue& b) const {
    Fail(r, u"Incompatible types: '" + KindName(a) + u"' and '" + KindName(b) + u"' for '" + Op + u"'");
  }

  // Both operands are integers here. Results that do not fit 64 bits are errors and do not wrap
  // round.
  TScriptValue Ints(const TRunState& r, int64_t i, int64_t j) const {
    int64_t out = 0;
    switch (Code) {
      case TOp::Add:
        if (__builtin_add_overflow(i, j, &out)) Fail(r, u"Integer overflow");
        return Variant(out);
      case TOp::Sub:
        if (__builtin_sub_overflow(i, j, &out)) Fail(r, u"Integer overflow");
        return Variant(out);
      case TOp::Mul:
        if (__builtin_mul_overflow(i, j, &out)) Fail(r, u"Integer overflow");
        return Variant(out);
      case TOp::Divide:
        if (j == 0) Fail(r, u"Division by zero");
        // The result is a double even when the division comes out even: 6 / 3 is 2.0. For a whole
        // result the script uses div: 7 div 2 is 3.
        return Variant(double(i) / double(j));
      case TOp::IntDiv:
      case TOp::Mod:
        if (j == 0) Fail(r, u"Division by zero");
        // This one quotient does not fit int64, and C++ leaves both / and % undefined for it.
        // Otherwise both cut toward zero, so -7 div 2 is -3 and -7 mod 2 is -1.
        if (i == std::numeric_limits<int64_t>::min() && j == -1) Fail(r, u"Integer overflow");
        return Variant(Code == TOp::IntDiv ? i / j : i % j);
      case TOp::And: return Variant(i & j);
      case TOp::Or: return Variant(i | j);
      case TOp::Xor: return Variant(i ^ j);
      default: return Variant(Compared(Code, i < j ? -1 : (i > j ? 1 : 0)));
    }
  }

  TScriptValue Eval(TRunState& r) const override {
    // Declared here so that they outlive a and b, which may refer into them.
    std::optional<TScriptValue> ta, tb;
    const TScriptValue& a = ValueOf(*Left, r, ta);
    // Decided on the left operand alone, before the right one is evaluated. So "(N <> 0) and (10
    // div N > 1)" does not divide when N is 0.
    if ((Code == TOp::And || Code == TOp::Or) && !a.IsObject() && IsBool(a.Value)) {
      // Boolean and/or stop at the first operand that decides.
      const bool av = a.Value.AsBoolean();
      if (Code == TOp::And ? !av : av) return Variant(av);
      // The right operand must be a Boolean as well, and the error is reported at its own
      // position.
      return Variant(Truth(*Right, r, ValueOf(*Right, r, tb)));
    }
    const TScriptValue& b = ValueOf(*Right, r, tb);
    if (a.IsObject() || b.IsObject()) {
      // Objects are compared by instance, whatever their classes, so two nil values are equal.
      // Ordering them, or comparing an object with a plain value, is a mismatch.
      if (a.IsObject() && b.IsObject() && (Code == TOp::Eq || Code == TOp::Ne))
        return Variant((a.Instance == b.Instance) == (Code == TOp::Eq));
      Mismatch(r, a, b);
    }
    const Variant& x = a.Value;
    const Variant& y = b.Value;
    // Two integers go the exact way, comparisons included. Through a double, large neighbours such
    // as 9007199254740992 and 9007199254740993 would look equal.
    if (IsIntKind(x) && IsIntKind(y)) return Ints(r, x.AsInt64(), y.AsInt64());
    if (Code == TOp::And || Code == TOp::Or) Mismatch(r, a, b);
    if (IsCompare(Code)) {
      if (x.IsEmptyOrNull() || y.IsEmptyOrNull()) {
        // Null (or unassigned) equals only itself and orders with nothing.
        const bool both = x.IsEmptyOrNull() && y.IsEmptyOrNull();
        // So Null = Null is True and Null <> 5 is True, while Null < 5 and Null >= Null are both
        // False. In arithmetic null is not accepted and ends in Mismatch.
        if (Code == TOp::Eq) return Variant(both);
        if (Code == TOp::Ne) return Variant(!both);
        return Variant(false);
      }
      int c = 0;
      if (IsNumber(x) && IsNumber(y)) {
        // Reached when at least one side is floating point; an integer on the other side is
        // widened, so 1 = 1.0 is True.
        const double i = x.AsDouble(), j = y.AsDouble();
        c = i < j ? -1 : (i > j ? 1 : 0);
      } else if (x.IsText() && y.IsText()) {
        // Text is ordered by code unit, with letter case and without any language rules: 'B' comes
        // before 'a'. The first branch only spares the copies that AsString would make.
        const int k = x.VarType() == varUString && y.VarType() == varUString
                          ? x.AsUStringRef().compare(y.AsUStringRef())
                          : x.AsString().compare(y.AsString());
        c = k < 0 ? -1 : (k > 0 ? 1 : 0);
      } else if (IsBool(x) && IsBool(y)) {
        c = int(x.AsBoolean()) - int(y.AsBoolean());
      } else {
        Mismatch(r, a, b);
      }
      return Variant(Compared(Code, c));
    }
    // Both sides must be text: 'a' + 1 is a mismatch, and the script has to write 'a' +
    // IntToStr(1).
    if (Code == TOp::Add && x.IsText() && y.IsText()) {
      std::u16string out = x.AsString();
      if (y.VarType() == varUString) out += y.AsUStringRef();
      else out += y.AsString();
      return Variant(std::move(out));
    }
    if (Code == TOp::Xor) {
      if (IsBool(x) && IsBool(y)) return Variant(x.AsBoolean() != y.AsBoolean());
      Mismatch(r, a, b);
    }
    if (!IsNumber(x) || !IsNumber(y)) Mismatch(r, a, b);
    // div and mod are for integers; 7.0 div 2 is refused, not rounded.
    if (Code == TOp::IntDiv || Code == TOp::Mod) Mismatch(r, a, b);
    const double i = x.AsDouble(), j = y.AsDouble();
    switch (Code) {
      case TOp::Divide:
        // Floating division by zero is an error too, so a script does not get an infinity from it.
        if (j == 0) Fail(r, u"Division by zero");
        return Variant(i / j);
      case TOp::Add: return Variant(i + j);
      case TOp::Sub: return Variant(i - j);
      default: return Variant(i * j);
    }
  }
};

// ---- Statements ----

struct TEmptyStmt : TStmt {
  TFlow Exec(TRunState& r) const override {
    // A lone ";" still counts as a step and reports its line.
    Step(r);
    return TFlow::Normal;
  }
};

struct TCompoundStmt : TStmt {
  std::vector<TStmtPtr> Body;
  // Hands on the first result that is not Normal and skips the remaining statements, which is how
  // Break and Continue reach the loop around the block. The block takes no step of its own.
  TFlow Exec(TRunState& r) const override {
    for (const auto& s : Body) {
      const TFlow f = s->Exec(r);
      if (f != TFlow::Normal) return f;
    }
    return TFlow::Normal;
  }
};

struct TAssignVarStmt : TStmt {
  size_t Slot = 0;
  TKind Kind = TKind::Variant;
  TExprPtr Value;
  TFlow Exec(TRunState& r) const override {
    Step(r);
    TScriptValue v = Value->Eval(r);
    // Converted before it is stored, so the slot keeps the kind it was declared with, and after a
    // failed conversion the variable keeps its old value.
    CoerceIn(*this, r, Kind, v);
    r.Vars[Slot] = std::move(v);
    return TFlow::Normal;
  }
};

struct TAssignMemberStmt : TStmt {
  std::unique_ptr<TMemberExpr> Target;
  TExprPtr Value;
  TFlow Exec(TRunState& r) const override {
    Step(r);
    // The value is evaluated before the object that receives it: in A.B := C the call or read of C
    // comes first.
    TScriptValue v = Value->Eval(r);
    Target->Assign(r, std::move(v));
    return TFlow::Normal;
  }
};

struct TCallStmt : TStmt {
  TExprPtr Call;
  TFlow Exec(TRunState& r) const override {
    Step(r);
    // The result of a function called as a statement is dropped.
    Call->Eval(r);
    return TFlow::Normal;
  }
};

struct TIncStmt : TStmt {
  size_t Slot = 0;
  int64_t Sign = 1;
  TExprPtr By;  // null: 1
  TFlow Exec(TRunState& r) const override {
    Step(r);
    const TScriptValue& cur = r.Vars[Slot];
    const int64_t by = By ? Coerce(*this, r, TKind::Integer, By->Eval(r)).Value.AsInt64() : 1;
    // Tested during the run because the parser also lets Variant variables through, and these may
    // hold anything by now.
    if (cur.IsObject() || !IsIntKind(cur.Value)) Fail(r, u"Ordinal variable expected");
    int64_t out = 0;
    // Inc and Dec share this path by way of Sign. The product is checked as well, since the lowest
    // int64 times -1 does not fit.
    if (__builtin_mul_overflow(by, Sign, &out) || __builtin_add_overflow(cur.Value.AsInt64(), out, &out))
      Fail(r, u"Integer overflow");
    r.Vars[Slot] = Variant(out);
    return TFlow::Normal;
  }
};

struct TIfStmt : TStmt {
  TExprPtr Cond;
  TStmtPtr Then, Else;
  TFlow Exec(TRunState& r) const override {
    Step(r);
    // The flow of the chosen branch is returned as it is, so a Break inside an if leaves the loop
    // around it.
    if (Truth(*Cond, r, Cond->Eval(r))) return Then->Exec(r);
    return Else ? Else->Exec(r) : TFlow::Normal;
  }
};

struct TWhileStmt : TStmt {
  TExprPtr Cond;
  TStmtPtr Body;
  TFlow Exec(TRunState& r) const override {
    for (;;) {
      // A step per pass, before the condition, makes "while True do;" stop at the limit.
      Step(r);
      if (!Truth(*Cond, r, Cond->Eval(r))) return TFlow::Normal;
      const TFlow f = Body->Exec(r);
      // Break is used up here, whereas Exit goes on to the caller. Continue needs no test of its
      // own: it falls through to the next pass and its condition.
      if (f == TFlow::Break) return TFlow::Normal;
      if (f == TFlow::Exit) return f;
    }
  }
};

struct TRepeatStmt : TStmt {
  std::vector<TStmtPtr> Body;
  TExprPtr Cond;
  TFlow Exec(TRunState& r) const override {
    for (;;) {
      Step(r);
      for (const auto& s : Body) {
        const TFlow f = s->Exec(r);
        if (f == TFlow::Break) return TFlow::Normal;
        if (f == TFlow::Exit) return f;
        // Continue ends the pass only: control goes on to the until condition, which can still end
        // the loop.
        if (f == TFlow::Continue) break;
      }
      if (Truth(*Cond, r, Cond->Eval(r))) return TFlow::Normal;
    }
  }
};

struct TForStmt : TStmt {
  size_t Slot = 0;
  bool Down = false;
  TExprPtr From, To;
  TStmtPtr Body;
  TFlow Exec(TRunState& r) const override {
    Step(r);
    // Both bounds are evaluated once, From before To, so changing a variable used in To does not
    // alter the number of passes.
    const int64_t from = Coerce(*From, r, TKind::Integer, From->Eval(r)).Value.AsInt64();
    const int64_t to = Coerce(*To, r, TKind::Integer, To->Eval(r)).Value.AsInt64();
    if (Down ? from < to : from > to) return TFlow::Normal;
    // The count runs in the local i, and the variable is set from it at the start of each pass. A
    // body that assigns the variable changes it for the rest of that pass and does not disturb the
    // loop.
    for (int64_t i = from;; Down ? --i : ++i) {
      Step(r);
      r.Vars[Slot] = Variant(i);
      const TFlow f = Body->Exec(r);
      if (f == TFlow::Break || f == TFlow::Exit) return f == TFlow::Exit ? f : TFlow::Normal;
      // Tested before i moves on, so a loop up to the highest int64 ends without overflowing.
      // After a full run the variable holds the last value: for 1 to 3 it stays 3. A loop that
      // makes no pass leaves it untouched.
      if (i == to) return TFlow::Normal;
    }
  }
};

struct TJumpStmt : TStmt {
  TFlow Flow = TFlow::Normal;
  TFlow Exec(TRunState& r) const override {
    Step(r);
    return Flow;
  }
};

// ---- The standard routines (text and number conversions only) ----

std::u16string Str(const TScriptParams& p, size_t i) {
  // Null reads as an empty text, so Length of a null field is 0.
  return p[i].Value.IsEmptyOrNull() ? std::u16string() : p[i].Value.AsString();
}

// Built on first use and kept until the program ends; compiled trees hold pointers to its entries.
// The keys are upper case, as the tokens are. Conversion errors raised inside are given the
// script's position by TBuiltinExpr.
const std::map<std::u16string, TBuiltin>& Builtins() {
  static const std::map<std::u16string, TBuiltin> kBuiltins = {
      {u"INTTOSTR", {1, 1, [](const TNode&, const TRunState&, TScriptParams& p) -> TScriptValue {
         return Variant(Num(p[0].Value.AsInt64()));
       }}},
      {u"STRTOINT", {1, 1, [](const TNode& n, const TRunState& r, TScriptParams& p) -> TScriptValue {
         const Variant v(Str(p, 0));
         int64_t out = 0;
         try {
           out = v.AsInt64();
         } catch (const Exception&) {
           n.Fail(r, u"'" + Str(p, 0) + u"' is not a valid integer value");
         }
         // Refuses text that is a number but not a whole one: for '3.5' no integer equals 3.5,
         // however AsInt64 treats the fraction.
         if (double(out) != v.AsDouble()) n.Fail(r, u"'" + Str(p, 0) + u"' is not a valid integer value");
         return Variant(out);
       }}},
      {u"STRTOINTDEF", {2, 2, [](const TNode&, const TRunState&, TScriptParams& p) -> TScriptValue {
         try {
           const Variant v(Str(p, 0));
           const int64_t out = v.AsInt64();
           // Text that is not a whole number takes the same way as text that does not convert at
           // all: on to the default.
           if (double(out) == v.AsDouble()) return Variant(out);
         } catch (const Exception&) {
         }
         return Variant(p[1].Value.AsInt64());
       }}},
      {u"FLOATTOSTR", {1, 1, [](const TNode&, const TRunState&, TScriptParams& p) -> TScriptValue {
         return Variant(Variant(p[0].Value.AsDouble()).AsString());
       }}},
      {u"STRTOFLOAT", {1, 1, [](const TNode&, const TRunState&, TScriptParams& p) -> TScriptValue {
         return Variant(Variant(Str(p, 0)).AsDouble());
       }}},
      {u"VARTOSTR", {1, 1, [](const TNode&, const TRunState&, TScriptParams& p) -> TScriptValue {
         return Variant(Str(p, 0));
       }}},
      {u"LENGTH", {1, 1, [](const TNode&, const TRunState&, TScriptParams& p) -> TScriptValue {
         // Counts UTF-16 units, so a character beyond 0xFFFF counts as two.
         return Variant(int64_t(Str(p, 0).size()));
       }}},
      {u"COPY", {3, 3, [](const TNode&, const TRunState&, TScriptParams& p) -> TScriptValue {
         const std::u16string s = Str(p, 0);
         int64_t from = p[1].Value.AsInt64(), count = p[2].Value.AsInt64();
         // A start below 1 moves to 1 and the count stays as given: Copy('abc', 0, 2) is 'ab'.
         if (from < 1) from = 1;
         if (count <= 0 || from > int64_t(s.size())) return Variant(std::u16string());
         // Cut to what is left, so a huge count simply means "to the end". Copy('abcdef', 5, 10)
         // takes min(10, 6 - 5 + 1) = 2 characters, 'ef'.
         return Variant(s.substr(size_t(from - 1), size_t(std::min<int64_t>(count, int64_t(s.size()) - from + 1))));
       }}},
      {u"POS", {2, 2, [](const TNode&, const TRunState&, TScriptParams& p) -> TScriptValue {
         const std::u16string sub = Str(p, 0);
         // An empty search text counts as not found, where find would report a match at the start.
         // Positions count from 1, which leaves 0 for not found: Pos('c', 'abc') is 3.
         const size_t at = sub.empty() ? std::u16string::npos : Str(p, 1).find(sub);
         return Variant(at == std::u16string::npos ? int64_t(0) : int64_t(at + 1));
       }}},
      {u"UPPERCASE", {1, 1, [](const TNode&, const TRunState&, TScriptParams& p) -> TScriptValue {
         return Variant(Upper(Str(p, 0)));
       }}},
      {u"LOWERCASE", {1, 1, [](const TNode&, const TRunState&, TScriptParams& p) -> TScriptValue {
         std::u16string s = Str(p, 0);
         for (char16_t& c : s)
           if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
         return Variant(s);
       }}},
      {u"TRIM", {1, 1, [](const TNode&, const TRunState&, TScriptParams& p) -> TScriptValue {
         const std::u16string s = Str(p, 0);
         // Control characters below the space go as well, so tabs and line ends are trimmed too. A
         // text of blanks only meets e = b and gives ''.
         size_t b = 0, e = s.size();
         while (b < e && s[b] <= u' ') ++b;
         while (e > b && s[e - 1] <= u' ') --e;
         return Variant(s.substr(b, e - b));
       }}},
      {u"QUOTEDSTR", {1, 1, [](const TNode&, const TRunState&, TScriptParams& p) -> TScriptValue {
         std::u16string out = u"'";
         // Quotes inside are doubled: it's becomes 'it''s', which the scanner reads back as the
         // same text.
         for (char16_t c : Str(p, 0)) {
           out += c;
           if (c == u'\'') out += u'\'';
         }
         return Variant(out + u"'");
       }}},
  };
  return kBuiltins;
}

// ---- The parser ----

// An object registered in a unit, as its value.
struct TObjectRef : TConstExpr {};

struct TVarInfo {
  size_t Slot;
  TKind Kind;
  const TScriptClass* Class;  // Kind Object: its class
};

class TParser {
 public:
  // The unit and its name are held by reference. The tree built here keeps pointers to the unit's
  // routines and classes, so it is good only while those registrations stand.
  TParser(std::vector<TToken> aTokens, const TScriptUnit& aUnit, const std::u16string& aUnitName)
      : FTokens(std::move(aTokens)), FUnit(aUnit), FUnitName(aUnitName) {}

  // Reads an optional program heading, then var and const sections in any order and number, then
  // the main block. On success aInitial receives the starting value of each slot; on an error the
  // exception leaves it as it was.
  std::unique_ptr<TCompoundStmt> ParseProgram(std::vector<TScriptValue>& aInitial) {
    if (IsWord(u"PROGRAM")) {
      Next();
      ExpectIdent();
      Expect(u";");
    }
    for (;;) {
      if (IsWord(u"VAR")) {
        Next();
        // One var word opens a run of declarations. The run ends at the first token that is not a
        // free identifier, such as begin or const.
        do ParseVarDecl();
        while (Peek().Kind == TTok::Ident && !IsReserved(Peek().Text));
      } else if (IsWord(u"CONST")) {
        Next();
        do ParseConstDecl();
        while (Peek().Kind == TTok::Ident && !IsReserved(Peek().Text));
      } else if (IsWord(u"PROCEDURE") || IsWord(u"FUNCTION")) {
        Error(u"Routines cannot be declared in a script: write the work in its main block");
      } else {
        break;
      }
    }
    if (!IsWord(u"BEGIN")) Error(u"'begin' expected");
    auto main = ParseBlock();
    if (IsSym(u".")) Next();
    if (Peek().Kind != TTok::End) Error(u"Text after the end of the script");
    aInitial = std::move(FInitial);
    return main;
  }

 private:
  const TToken& Peek() const { return FTokens[FPos]; }
  // Stays on the End token once there, so Peek has a token to return however often this is called.
  void Next() {
    if (FPos + 1 < FTokens.size()) ++FPos;
  }
  bool IsWord(const char16_t* w) const { return Peek().Kind == TTok::Ident && Peek().Text == w; }
  bool IsSym(const char16_t* s) const { return Peek().Kind == TTok::Sym && Peek().Text == s; }

  [[noreturn]] void Error(const std::u16string& aMessage) const { ErrorAt(aMessage, Peek()); }
  [[noreturn]] void ErrorAt(const std::u16string& aMessage, const TToken& t) const {
    throw EScriptError(aMessage, FUnitName, t.Line, t.Col);
  }
  void Expect(const char16_t* sym) {
    if (!IsSym(sym)) Error(u"'" + std::u16string(sym) + u"' expected");
    Next();
  }
  void ExpectWord(const char16_t* upper, const char16_t* shown) {
    if (!IsWord(upper)) Error(u"'" + std::u16string(shown) + u"' expected");
    Next();
  }
  // Returns a copy that keeps the name as written and its position, for errors found further on.
  TToken ExpectIdent() {
    if (Peek().Kind != TTok::Ident || IsReserved(Peek().Text)) Error(u"Identifier expected");
    TToken t = Peek();
    Next();
    return t;
  }
  template <typename T>
  std::unique_ptr<T> Make(const TToken& at) {
    auto n = std::make_unique<T>();
    n->Line = at.Line;
    n->Col = at.Col;
    return n;
  }

  class TNest {
   public:
    // Guards the recursion of the parser itself; parsing methods that can call themselves through
    // others hold one on the stack. A begin block inside another costs two levels, one in
    // ParseStatement and one in ParseBlock.
    explicit TNest(TParser& p) : FP(p) {
      if (++FP.FNesting > kMaxNesting) FP.Error(u"Script nested too deeply");
    }
    ~TNest() { --FP.FNesting; }

   private:
    TParser& FP;
  };

  void Declare(const TToken& name, TKind kind, const TScriptClass* cls, TScriptValue initial) {
    if (FVars.count(name.Text) != 0) ErrorAt(u"Identifier redeclared: '" + name.Raw + u"'", name);
    // The slot is the next free index of FInitial, and FKindOfSlot grows beside it; the three must
    // change together. The first name declared gets slot 0, and its value goes to FInitial[0].
    FVars[name.Text] = TVarInfo{FInitial.size(), kind, cls};
    FInitial.push_back(std::move(initial));
    FKindOfSlot.push_back(kind);
  }

  void ParseVarDecl() {
    std::vector<TToken> names{ExpectIdent()};
    while (IsSym(u",")) {
      Next();
      names.push_back(ExpectIdent());
    }
    Expect(u":");
    const TToken type = ExpectIdent();
    TKind kind = KindOfType(type.Text);
    const TScriptClass* cls = nullptr;
    // A name that is no simple type has to be a registered class, in this unit or a parent; a
    // misspelt type name ends here as undeclared.
    if (kind == TKind::Object) {
      cls = FUnit.FindClass(type.Raw);
      if (cls == nullptr) ErrorAt(u"Undeclared identifier: '" + type.Raw + u"'", type);
    }
    Expect(u";");
    for (const TToken& n : names) Declare(n, kind, cls, Initial(kind));
  }

  void ParseConstDecl() {
    const TToken name = ExpectIdent();
    Expect(u"=");
    TExprPtr e = ParseExpr();
    // Accepts what parses to a constant node: a literal, a negative number, True, False, nil or a
    // registered object. 1 + 2 is a TBinaryExpr, and the name of an earlier constant a TVarExpr,
    // so both are refused.
    auto* c = dynamic_cast<TConstExpr*>(e.get());
    if (c == nullptr) ErrorAt(u"Constant expression expected", name);
    Expect(u";");
    // A constant takes a slot like a variable, with its value as the starting value.
    Declare(name, TKind::Variant, nullptr, c->Value);
  }

  std::unique_ptr<TCompoundStmt> ParseBlock() {
    TNest nest(*this);
    auto block = Make<TCompoundStmt>(Peek());
    ExpectWord(u"BEGIN", u"begin");
    ParseStatements(block->Body, u"END");
    ExpectWord(u"END", u"end");
    return block;
  }

  // Statements separated by ";" up to the closing word (not taken).
  void ParseStatements(std::vector<TStmtPtr>& out, const char16_t* closer) {
    for (;;) {
      if (IsWord(closer)) return;
      if (Peek().Kind == TTok::End) Error(u"'" + Lower(closer) + u"' expected");
      if (TStmtPtr s = ParseStatement()) out.push_back(std::move(s));
      if (IsSym(u";")) {
        Next();
        continue;
      }
      if (IsWord(closer)) return;
      if (Peek().Kind == TTok::End) Error(u"'" + Lower(closer) + u"' expected");
      Error(u"';' expected");
    }
  }
  static std::u16string Lower(const char16_t* w) {
    std::u16string s = w;
    for (char16_t& c : s)
      if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return s;
  }

  TStmtPtr ParseStatement() {
    TNest nest(*this);
    const TToken at = Peek();
    // The token is left in place, so the caller sees it: a block ends at its end, and a stray else
    // gets "';' expected" from ParseStatements.
    if (IsSym(u";") || IsWord(u"END") || IsWord(u"UNTIL") || IsWord(u"ELSE")) return Make<TEmptyStmt>(at);
    if (IsWord(u"BEGIN")) return ParseBlock();
    if (IsWord(u"IF")) {
      Next();
      auto s = Make<TIfStmt>(at);
      s->Cond = ParseExpr();
      ExpectWord(u"THEN", u"then");
      // An inner if takes a following else before this one looks for it, so an else belongs to the
      // nearest if. A ";" before else ends the whole if.
      s->Then = ParseStatement();
      if (IsWord(u"ELSE")) {
        Next();
        s->Else = ParseStatement();
      }
      return s;
    }
    if (IsWord(u"WHILE")) {
      Next();
      auto s = Make<TWhileStmt>(at);
      s->Cond = ParseExpr();
      ExpectWord(u"DO", u"do");
      // Raised for the body only. It lets Break and Continue be refused while compiling, so
      // neither can reach the main block in a run.
      ++FLoops;
      s->Body = ParseStatement();
      --FLoops;
      return s;
    }
    if (IsWord(u"REPEAT")) {
      Next();
      auto s = Make<TRepeatStmt>(at);
      ++FLoops;
      ParseStatements(s->Body, u"UNTIL");
      --FLoops;
      ExpectWord(u"UNTIL", u"until");
      s->Cond = ParseExpr();
      return s;
    }
    if (IsWord(u"FOR")) {
      Next();
      auto s = Make<TForStmt>(at);
      const TToken var = ExpectIdent();
      auto it = FVars.find(var.Text);
      if (it == FVars.end()) ErrorAt(u"Undeclared identifier: '" + var.Raw + u"'", var);
      // A Variant is allowed as well; the loop stores an integer in it on each pass.
      if (it->second.Kind != TKind::Integer && it->second.Kind != TKind::Variant)
        ErrorAt(u"Ordinal variable expected", var);
      s->Slot = it->second.Slot;
      Expect(u":=");
      s->From = ParseExpr();
      if (IsWord(u"DOWNTO")) s->Down = true;
      else if (!IsWord(u"TO")) Error(u"'to' expected");
      Next();
      s->To = ParseExpr();
      ExpectWord(u"DO", u"do");
      ++FLoops;
      s->Body = ParseStatement();
      --FLoops;
      return s;
    }
    if (IsWord(u"BREAK") || IsWord(u"CONTINUE") || IsWord(u"EXIT")) {
      const bool exitWord = IsWord(u"EXIT");
      if (!exitWord && FLoops == 0) Error(Peek().Raw + u" outside a loop");
      auto s = Make<TJumpStmt>(at);
      // Exit needs no loop: it ends the whole script.
      s->Flow = exitWord ? TFlow::Exit : (IsWord(u"BREAK") ? TFlow::Break : TFlow::Continue);
      Next();
      return s;
    }
    // Inc and Dec are no reserved words. When a variable, object or routine of that name exists,
    // the statement is read as an ordinary designator below.
    if ((IsWord(u"INC") || IsWord(u"DEC")) && FUnit.FindRoutine(at.Raw) == nullptr &&
        FUnit.FindObject(at.Raw) == nullptr && FVars.count(at.Text) == 0) {
      auto s = Make<TIncStmt>(at);
      s->Sign = IsWord(u"INC") ? 1 : -1;
      Next();
      Expect(u"(");
      const TToken var = ExpectIdent();
      auto it = FVars.find(var.Text);
      if (it == FVars.end()) ErrorAt(u"Undeclared identifier: '" + var.Raw + u"'", var);
      if (it->second.Kind != TKind::Integer && it->second.Kind != TKind::Variant)
        ErrorAt(u"Ordinal variable expected", var);
      s->Slot = it->second.Slot;
      if (IsSym(u",")) {
        Next();
        s->By = ParseExpr();
      }
      Expect(u")");
      return s;
    }
    if (Peek().Kind != TTok::Ident || IsReserved(Peek().Text)) Error(u"Statement expected");
    TExprPtr target = ParseDesignator();
    if (IsSym(u":=")) {
      const TToken assign = Peek();
      Next();
      TExprPtr value = ParseExpr();
      if (auto* v = dynamic_cast<TVarExpr*>(target.get())) {
        auto s = Make<TAssignVarStmt>(at);
        s->Slot = v->Slot;
        // The kind goes into the statement, so the assignment converts its value without looking
        // the variable up.
        s->Kind = FKindOfSlot[v->Slot];
        s->Value = std::move(value);
        return s;
      }
      auto* m = dynamic_cast<TMemberExpr*>(target.get());
      // Only a variable or a property can be assigned to. A call with parentheses, a routine or a
      // registered object on the left is an error at the ":=".
      if (m == nullptr || m->HasArgs) ErrorAt(u"Left side cannot be assigned to", assign);
      if (m->Object->StaticClass != nullptr) {
        // Reports a read-only property while compiling when the class is known; otherwise Assign
        // finds it during the run.
        const TScriptClass::TProperty* p = m->Object->StaticClass->FindProperty(m->Name);
        if (p != nullptr && !p->Set)
          ErrorAt(u"Property is read-only: '" + m->Object->StaticClass->Name() + u"." + m->Name + u"'", assign);
      }
      auto s = Make<TAssignMemberStmt>(at);
      // Moves ownership from the general pointer to one of the derived type; m is the same object,
      // and nothing between the two lines can throw.
      target.release();
      s->Target.reset(m);
      s->Value = std::move(value);
      return s;
    }
    // A variable, constant or object alone does nothing and is refused. Calls and members pass,
    // since reading a member runs a call-back.
    if (dynamic_cast<TVarExpr*>(target.get()) != nullptr || dynamic_cast<TConstExpr*>(target.get()) != nullptr ||
        dynamic_cast<TObjectRef*>(target.get()) != nullptr)
      ErrorAt(u"Statement expected", at);
    auto s = Make<TCallStmt>(at);
    s->Call = std::move(target);
    return s;
  }

  std::vector<TExprPtr> ParseArgs(bool& hasArgs) {
    std::vector<TExprPtr> args;
    hasArgs = false;
    if (!IsSym(u"(")) return args;
    // Told apart from an empty list because F and F() differ for members: the parentheses rule a
    // property out.
    hasArgs = true;
    TNest nest(*this);
    Next();
    if (IsSym(u")")) {
      Next();
      return args;
    }
    for (;;) {
      args.push_back(ParseExpr());
      if (IsSym(u",")) {
        Next();
        continue;
      }
      Expect(u")");
      return args;
    }
  }

  void CheckArgs(const TScriptRoutineDecl& decl, size_t given, const TToken& at) const {
    if (given != decl.Params.size())
      ErrorAt(u"Wrong number of arguments for '" + decl.Name + u"': " + Num(int64_t(decl.Params.size())) +
                  u" expected, " + Num(int64_t(given)) + u" given",
              at);
  }

  TExprPtr ParseDesignator() {
    const TToken name = ExpectIdent();
    TExprPtr e;
    // The order of the lookups decides which name hides which: the script's own variables, then
    // objects, then routines, then the standard routines. So a registered routine can replace a
    // standard one such as Trim.
    if (auto it = FVars.find(name.Text); it != FVars.end()) {
      auto v = Make<TVarExpr>(name);
      v->SetSlot(it->second.Slot);
      v->StaticClass = it->second.Class;
      e = std::move(v);
    } else if (const TScriptValue* obj = FUnit.FindObject(name.Raw)) {
      auto o = Make<TObjectRef>(name);
      // The instance is copied into the tree while compiling. Registering the object again under
      // the same name raises the stamp, and the next Execute compiles with the new one.
      o->Value = *obj;
      o->StaticClass = obj->Class;
      e = std::move(o);
    } else if (const TScriptUnit::TRoutine* routine = FUnit.FindRoutine(name.Raw)) {
      auto c = Make<TRoutineExpr>(name);
      bool hasArgs = false;
      c->Args = ParseArgs(hasArgs);
      CheckArgs(routine->Decl, c->Args.size(), name);
      c->Routine = routine;
      c->Kinds = ParamKinds(routine->Decl);
      // Lets members of the result be checked now, as in Find(1).Name. It is null for simple
      // result types.
      if (routine->Decl.IsFunction) c->StaticClass = FUnit.FindClass(routine->Decl.ResultType);
      e = std::move(c);
    } else if (auto b = Builtins().find(name.Text); b != Builtins().end()) {
      auto c = Make<TBuiltinExpr>(name);
      bool hasArgs = false;
      c->Args = ParseArgs(hasArgs);
      const auto n = int32_t(c->Args.size());
      if (n < b->second.MinArgs || n > b->second.MaxArgs)
        ErrorAt(u"Wrong number of arguments for '" + name.Raw + u"': " + Num(b->second.MinArgs) + u" expected, " +
                    Num(n) + u" given",
                name);
      c->Builtin = &b->second;
      e = std::move(c);
    } else {
      ErrorAt(u"Undeclared identifier: '" + name.Raw + u"'", name);
    }
    // Needed before the member loop, because the depth of a member is counted from the object
    // before its dot.
    SetDepth(*e);
    while (IsSym(u".")) {
      Next();
      const TToken member = ExpectIdent();
      auto m = Make<TMemberExpr>(member);
      m->Name = member.Raw;
      m->Args = ParseArgs(m->HasArgs);
      if (const TScriptClass* cls = e->StaticClass) {
        // A member of a class known here is checked now.
        const TScriptClass::TProperty* p = m->HasArgs ? nullptr : cls->FindProperty(member.Raw);
        const TScriptClass::TMethod* meth = p != nullptr ? nullptr : cls->FindMethod(member.Raw);
        if (p == nullptr && meth == nullptr)
          ErrorAt(u"Unknown member: '" + cls->Name() + u"." + member.Raw + u"'", member);
        if (meth != nullptr) CheckArgs(meth->Decl, m->Args.size(), member);
        // Carries the class along a chain: in A.B.C the type of B decides how C is checked. When
        // it names no registered class, the rest of the chain is left to the run.
        m->StaticClass = FUnit.FindClass(p != nullptr ? p->TypeName : meth->Decl.ResultType);
        // Bound now: a run over objects of this class finds its member in place.
        m->ResolveIn(cls);
      }
      m->Object = std::move(e);
      e = std::move(m);
      SetDepth(*e);
    }
    return e;
  }

  void SetDepth(TExpr& e) {
    // Children have their depth already, since the tree grows from the leaves up, so one look at
    // the direct ones is enough. A new kind of node with children must be added here, or its
    // subtree counts as 1 and escapes the limit.
    int32_t d = 0;
    auto take = [&](const TExpr* c) {
      if (c != nullptr) d = std::max(d, c->Depth);
    };
    if (auto* m = dynamic_cast<TMemberExpr*>(&e)) {
      take(m->Object.get());
      for (auto& a : m->Args) take(a.get());
    } else if (auto* c = dynamic_cast<TRoutineExpr*>(&e)) {
      for (auto& a : c->Args) take(a.get());
    } else if (auto* b = dynamic_cast<TBuiltinExpr*>(&e)) {
      for (auto& a : b->Args) take(a.get());
    } else if (auto* u = dynamic_cast<TUnaryExpr*>(&e)) {
      take(u->Operand.get());
    } else if (auto* bin = dynamic_cast<TBinaryExpr*>(&e)) {
      take(bin->Left.get());
      take(bin->Right.get());
    }
    e.Depth = d + 1;
    if (e.Depth > kMaxExprDepth) ErrorAt(u"Expression too complex", FTokens[FPos]);
  }

  TExprPtr Binary(const TToken& at, TExprPtr l, TExprPtr r) {
    auto b = Make<TBinaryExpr>(at);
    b->Op = at.Text;
    b->Code = OpOf(at.Text);
    b->Left = std::move(l);
    b->Right = std::move(r);
    SetDepth(*b);
    return b;
  }

  TExprPtr ParseExpr() {
    // Comparisons bind loosest and do not chain. "A = 1 and B = 2" reads as A = (1 and B) and then
    // stops at the second "=", so each comparison needs its own parentheses.
    TExprPtr l = ParseSimple();
    if (Peek().Kind == TTok::Sym) {
      const std::u16string& op = Peek().Text;
      if (op == u"=" || op == u"<>" || op == u"<" || op == u">" || op == u"<=" || op == u">=") {
        const TToken at = Peek();
        Next();
        return Binary(at, std::move(l), ParseSimple());
      }
    }
    return l;
  }

  TExprPtr ParseSimple() {
    // Builds to the left: 10 - 3 - 2 becomes (10 - 3) - 2 = 5. Products are taken first by
    // ParseTerm, and "and" binds like a product, above "or".
    TExprPtr l = ParseTerm();
    for (;;) {
      if (IsSym(u"+") || IsSym(u"-") || IsWord(u"OR") || IsWord(u"XOR")) {
        const TToken at = Peek();
        Next();
        l = Binary(at, std::move(l), ParseTerm());
      } else {
        return l;
      }
    }
  }

  TExprPtr ParseTerm() {
    TExprPtr l = ParseFactor();
    for (;;) {
      if (IsSym(u"*") || IsSym(u"/") || IsWord(u"DIV") || IsWord(u"MOD") || IsWord(u"AND")) {
        const TToken at = Peek();
        Next();
        l = Binary(at, std::move(l), ParseFactor());
      } else {
        return l;
      }
    }
  }

  TExprPtr Const(const TToken& at, TScriptValue v) {
    auto c = Make<TConstExpr>(at);
    c->Value = std::move(v);
    return c;
  }

  TExprPtr ParseFactor() {
    // Covers parentheses and runs of signs, where this method calls itself without going through a
    // statement.
    TNest nest(*this);
    const TToken at = Peek();
    switch (at.Kind) {
      case TTok::Int: Next(); return Const(at, Variant(at.Int));
      case TTok::Float: Next(); return Const(at, Variant(at.Float));
      case TTok::Str: Next(); return Const(at, Variant(at.Text));
      case TTok::End: Error(u"Expression expected");
      default: break;
    }
    if (IsSym(u"(")) {
      Next();
      TExprPtr e = ParseExpr();
      Expect(u")");
      return e;
    }
    if (IsSym(u"-") || IsSym(u"+") || IsWord(u"NOT")) {
      const bool plus = IsSym(u"+");
      Next();
      // The sign or not applies to the next factor alone, so -A * B is (-A) * B and "not A and B"
      // is (not A) and B.
      TExprPtr operand = ParseFactor();
      if (plus) return operand;
      // A negative number is a constant (so that consts may be negative).
      if (auto* c = dynamic_cast<TConstExpr*>(operand.get()); c != nullptr && at.Text == u"-" &&
                                                               dynamic_cast<TObjectRef*>(c) == nullptr) {
        // The lowest int64 cannot be negated, so it stays a TUnaryExpr, which reports the overflow
        // when it runs.
        if (IsIntKind(c->Value.Value) && c->Value.Value.AsInt64() != std::numeric_limits<int64_t>::min())
          return Const(at, Variant(-c->Value.Value.AsInt64()));
        if (IsFloatKind(c->Value.Value)) return Const(at, Variant(-c->Value.Value.AsDouble()));
      }
      auto u = Make<TUnaryExpr>(at);
      u->Op = at.Text;
      u->IsNot = at.Text == u"NOT";
      u->Operand = std::move(operand);
      SetDepth(*u);
      return u;
    }
    // True and False are no reserved words, so a variable declared with such a name wins.
    if (IsWord(u"TRUE") && FVars.count(at.Text) == 0) {
      Next();
      return Const(at, Variant(true));
    }
    if (IsWord(u"FALSE") && FVars.count(at.Text) == 0) {
      Next();
      return Const(at, Variant(false));
    }
    if (IsWord(u"NIL")) {
      Next();
      return Const(at, TScriptValue::Nil());
    }
    if (at.Kind == TTok::Ident && !IsReserved(at.Text)) return ParseDesignator();
    Error(u"Expression expected");
  }

 public:
  // The declared kind by slot number, which ParseStatement reads when it builds an assignment.
  std::vector<TKind> FKindOfSlot;

 private:
  std::vector<TToken> FTokens;
  size_t FPos = 0;
  const TScriptUnit& FUnit;
  const std::u16string& FUnitName;
  std::map<std::u16string, TVarInfo> FVars;
  std::vector<TScriptValue> FInitial;
  int32_t FNesting = 0;
  int32_t FLoops = 0;
};

}  // namespace zqbscriptnodes

using namespace zqbscriptnodes;

// What Compile hands to Execute. Initial is copied for each run and so stays as parsed, while Pool
// keeps its grown lists from one run to the next.
struct TScriptProgram {
  std::unique_ptr<TCompoundStmt> Main;
  std::vector<TScriptValue> Initial;
  TParamPool Pool;
};

// ---- Values, errors, declarations -----------------------------------------------------------------------

TScriptValue TScriptValue::Object(void* aInstance, const TScriptClass* aClass) {
  TScriptValue v;
  v.Instance = aInstance;
  v.Class = aClass;
  // Marks the value as nil when there is no class. A null instance with a class is not marked
  // here; TMemberExpr::Target refuses it all the same, since it tests both pointers.
  v.FNil = aClass == nullptr;
  return v;
}

TScriptValue TScriptValue::Nil() { return Object(nullptr, nullptr); }

EScriptError::EScriptError(std::u16string aMessage, std::u16string aUnit, int32_t aLine, int32_t aCol)
    : Exception(u""), FScriptMessage(std::move(aMessage)), FUnit(std::move(aUnit)), FLine(aLine), FCol(aCol) {
  // Gives texts such as "Main: 'begin' expected at 3:1". The unit is left out when it is empty and
  // the position when the line is 0, as for an error that belongs to no place in the script.
  std::u16string text = FUnit.empty() ? FScriptMessage : FUnit + u": " + FScriptMessage;
  if (FLine > 0) text += u" at " + Pos();
  SetMessage(text);
}

std::u16string EScriptError::Pos() const { return FLine > 0 ? Num(FLine) + u":" + Num(FCol) : u""; }

// Reads one heading, such as "function Find(const A, B: Integer): TRow", with the script's own
// scanner. The index needs no bounds check: it moves past a token only after that token proved not
// to be the End.
TScriptRoutineDecl ParseScriptDeclaration(const std::u16string& aText) {
  const std::u16string unit = u"declaration";
  std::vector<TToken> t = TLexer(aText, unit).Scan();
  size_t i = 0;
  auto fail = [&](const std::u16string& what) -> void {
    throw EScriptError(what + u" in \"" + aText + u"\"", unit, t[i].Line, t[i].Col);
  };
  auto ident = [&]() -> std::u16string {
    if (t[i].Kind != TTok::Ident) fail(u"Identifier expected");
    return t[i++].Raw;
  };
  auto sym = [&](const char16_t* s) { return t[i].Kind == TTok::Sym && t[i].Text == s; };
  TScriptRoutineDecl d;
  if (t[i].Kind == TTok::Ident && t[i].Text == u"FUNCTION") d.IsFunction = true;
  else if (!(t[i].Kind == TTok::Ident && t[i].Text == u"PROCEDURE")) fail(u"'procedure' or 'function' expected");
  ++i;
  d.Name = ident();
  if (sym(u"(")) {
    ++i;
    while (!sym(u")")) {
      // const and var are skipped and leave no trace in the declaration.
      if (t[i].Kind == TTok::Ident && (t[i].Text == u"CONST" || t[i].Text == u"VAR")) ++i;
      std::vector<std::u16string> names{ident()};
      while (sym(u",")) {
        ++i;
        names.push_back(ident());
      }
      // A parameter without a type is a Variant and takes whatever is passed. Names joined by
      // commas share the type after them: "A, B: Integer" gives two Integer parameters.
      std::u16string type = u"Variant";
      if (sym(u":")) {
        ++i;
        type = ident();
      }
      for (auto& n : names) d.Params.push_back({n, type});
      if (sym(u";")) ++i;
      else if (!sym(u")")) fail(u"')' expected");
    }
    ++i;
  }
  if (d.IsFunction) {
    if (!sym(u":")) fail(u"':' expected");
    ++i;
    d.ResultType = ident();
  }
  if (sym(u";")) ++i;
  if (t[i].Kind != TTok::End) fail(u"Text after the declaration");
  return d;
}

// ---- Classes and units ----------------------------------------------------------------------------------

namespace {
// One counter for the registrations of all units. A program remembers the value it was compiled
// at, so a change in a unit it does not use makes it compile again too.
uint64_t gScriptRegistrationStamp = 1;
void TouchScriptRegistrations() { ++gScriptRegistrationStamp; }
}  // namespace

uint64_t ScriptRegistrationStamp() { return gScriptRegistrationStamp; }

TScriptClass::TScriptClass(std::u16string aName, const TScriptClass* aAncestor)
    : FName(std::move(aName)), FAncestor(aAncestor) {}

bool TScriptClass::InheritsFrom(const std::u16string& aName) const {
  const std::u16string name = Upper(aName);
  for (const TScriptClass* c = this; c != nullptr; c = c->FAncestor)
    if (Upper(c->FName) == name) return true;
  return false;
}

void TScriptClass::AddMethod(const std::u16string& aDeclaration, TScriptCallMethod aCall) {
  TScriptRoutineDecl d = ParseScriptDeclaration(aDeclaration);
  const std::u16string key = Upper(d.Name);
  // A method of the same name in this class is replaced; there is no overloading by parameters.
  // One in an ancestor stays and is hidden.
  FMethods[key] = TMethod{std::move(d), std::move(aCall)};
  TouchScriptRegistrations();
}

void TScriptClass::AddProperty(const std::u16string& aName, const std::u16string& aTypeName, TScriptCallMethod aGet,
                               TScriptCallMethod aSet) {
  // An empty aGet or aSet is stored as it is; the parser and TMemberExpr::Assign take an empty
  // setter to mean read-only.
  FProperties[Upper(aName)] = TProperty{aName, aTypeName, std::move(aGet), std::move(aSet)};
  TouchScriptRegistrations();
}

const TScriptClass::TMethod* TScriptClass::FindMethod(const std::u16string& aName) const {
  const std::u16string key = Upper(aName);
  // Goes from the class up through its ancestors, so the nearest definition wins.
  for (const TScriptClass* c = this; c != nullptr; c = c->FAncestor)
    if (auto it = c->FMethods.find(key); it != c->FMethods.end()) return &it->second;
  return nullptr;
}

const TScriptClass::TProperty* TScriptClass::FindProperty(const std::u16string& aName) const {
  const std::u16string key = Upper(aName);
  for (const TScriptClass* c = this; c != nullptr; c = c->FAncestor)
    if (auto it = c->FProperties.find(key); it != c->FProperties.end()) return &it->second;
  return nullptr;
}

// Even making or destroying a unit raises the stamp, since a program may hold pointers into a unit
// that is gone.
TScriptUnit::TScriptUnit(std::u16string aName) : FName(std::move(aName)) { TouchScriptRegistrations(); }
TScriptUnit::~TScriptUnit() { TouchScriptRegistrations(); }

void TScriptUnit::SetParent(TScriptUnit* aParent) {
  // Walks up from the new parent and refuses a chain that leads back to this unit; the Find
  // methods follow parents until null and would not end in a ring. A null parent detaches the
  // unit.
  for (TScriptUnit* u = aParent; u != nullptr; u = u->FParent)
    if (u == this) throw Exception(u"A script unit cannot be its own parent");
  FParent = aParent;
  TouchScriptRegistrations();
}

void TScriptUnit::Clear() {
  // Objects go first because their values point at the classes. The parent link stays.
  FObjects.clear();
  FRoutines.clear();
  FClasses.clear();
  TouchScriptRegistrations();
}

TScriptClass* TScriptUnit::AddClass(const std::u16string& aName, const std::u16string& aAncestorName) {
  const std::u16string key = Upper(aName);
  // A class already in this unit is returned as it is, and aAncestorName is then ignored. Parents
  // are not searched for aName, so a class of the same name there is hidden by the new one.
  if (auto it = FClasses.find(key); it != FClasses.end()) return it->second.get();
  const TScriptClass* ancestor = nullptr;
  if (!aAncestorName.empty()) {
    ancestor = FindClass(aAncestorName);
    // An ancestor nobody registered yet is created empty in this unit. Its members can be added
    // later, since adding the same name again returns this class.
    if (ancestor == nullptr) ancestor = AddClass(aAncestorName, u"");
  }
  auto cls = std::make_unique<TScriptClass>(aName, ancestor);
  TScriptClass* out = cls.get();
  FClasses[key] = std::move(cls);
  TouchScriptRegistrations();
  return out;
}

void TScriptUnit::AddObject(const std::u16string& aName, void* aInstance, const std::u16string& aClassName) {
  // The class must be registered before its objects, here or in a parent. The instance is stored
  // as a bare pointer and is not owned, so it has to be removed before it dies.
  const TScriptClass* cls = FindClass(aClassName);
  if (cls == nullptr) throw Exception(u"Script class not registered: '" + aClassName + u"'");
  FObjects[Upper(aName)] = TScriptValue::Object(aInstance, cls);
  TouchScriptRegistrations();
}

void TScriptUnit::RemoveObject(const std::u16string& aName) {
  FObjects.erase(Upper(aName));
  TouchScriptRegistrations();
}

void TScriptUnit::AddMethod(const std::u16string& aDeclaration, TScriptCallMethod aCall) {
  TScriptRoutineDecl d = ParseScriptDeclaration(aDeclaration);
  const std::u16string key = Upper(d.Name);
  FRoutines[key] = TRoutine{std::move(d), std::move(aCall)};
  TouchScriptRegistrations();
}

TScriptClass* TScriptUnit::FindClass(const std::u16string& aName) const {
  // An empty name finds nothing, so callers may pass on a result type that was not given.
  if (aName.empty()) return nullptr;
  const std::u16string key = Upper(aName);
  for (const TScriptUnit* u = this; u != nullptr; u = u->FParent)
    if (auto it = u->FClasses.find(key); it != u->FClasses.end()) return it->second.get();
  return nullptr;
}

const TScriptValue* TScriptUnit::FindObject(const std::u16string& aName) const {
  const std::u16string key = Upper(aName);
  // This unit comes before its parents, so a local object hides one of the same name further up.
  for (const TScriptUnit* u = this; u != nullptr; u = u->FParent)
    if (auto it = u->FObjects.find(key); it != u->FObjects.end()) return &it->second;
  return nullptr;
}

const TScriptUnit::TRoutine* TScriptUnit::FindRoutine(const std::u16string& aName) const {
  const std::u16string key = Upper(aName);
  for (const TScriptUnit* u = this; u != nullptr; u = u->FParent)
    if (auto it = u->FRoutines.find(key); it != u->FRoutines.end()) return &it->second;
  return nullptr;
}

TScriptUnit& GlobalScriptUnit() {
  // Built on the first call and shared by all callers.
  static TScriptUnit unit(u"Global");
  return unit;
}

// ---- The engine -----------------------------------------------------------------------------------------

TScriptEngine::TScriptEngine() = default;
TScriptEngine::~TScriptEngine() = default;

void TScriptEngine::SetText(const std::u16string& aText) {
  FText = aText;
  // The old tree belongs to the old text; dropping it makes the next Execute compile.
  FProgram.reset();
}

void TScriptEngine::Clear() {
  FText.clear();
  FProgram.reset();
  FErrorMsg.clear();
  FErrorUnit.clear();
  FErrorPos.clear();
}

// The old program goes first, so a failed compile leaves none behind to run by mistake. Script
// errors end up in the error fields and give False; other exceptions pass through. An empty text
// is an error too: "'begin' expected" at 1:1.
bool TScriptEngine::Compile() {
  FProgram.reset();
  FErrorMsg.clear();
  FErrorUnit.clear();
  FErrorPos.clear();
  try {
    TParser parser(TLexer(FText, UnitName).Scan(), FUnit, UnitName);
    auto program = std::make_unique<TScriptProgram>();
    // The parser records each slot's kind as it declares it.
    program->Main = parser.ParseProgram(program->Initial);
    FProgram = std::move(program);
    // Remembered so that Execute can tell when the pointers in the tree may be out of date.
    FCompiledStamp = gScriptRegistrationStamp;
    return true;
  } catch (const EScriptError& e) {
    FErrorMsg = e.ScriptMessage();
    FErrorUnit = e.UnitName();
    FErrorPos = e.Pos();
    FErrorLine = e.Line();
    FErrorCol = e.Col();
    return false;
  }
}

void TScriptEngine::Execute() {
  // The running program's tree is in use: a call-back cannot run it again
  // (nor compile it away).
  if (FRunning) throw EScriptError(u"The script is already running", UnitName, 0, 0);
  // A program compiled before a registration changed may point at what is
  // gone: compile again.
  if ((FProgram == nullptr || FCompiledStamp != gScriptRegistrationStamp) && !Compile())
    throw EScriptError(FErrorMsg, FErrorUnit, FErrorLine, FErrorCol);
  // Clears the flag however the run ends, also by an exception; otherwise one failed script would
  // block later runs. It is set only after compiling has succeeded.
  struct TRunning {
    explicit TRunning(bool& f) : F(f) { F = true; }
    ~TRunning() { F = false; }
    bool& F;
  } running(FRunning);
  TRunState r;
  // A fresh copy, so variables start from their declared values in each run and nothing carries
  // over from the last one.
  r.Vars = FProgram->Initial;
  r.Limit = StepLimit;
  r.OnLine = &OnRunLine;
  r.Unit = &UnitName;
  r.Pool = &FProgram->Pool;
  // The returned flow needs no test: Exit and the normal end mean the same here, and the parser
  // keeps Break and Continue inside loops.
  FProgram->Main->Exec(r);
}
