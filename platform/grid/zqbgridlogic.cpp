/*
 * Turns a grid's view state into an INI text and back, and works out small values the grid asks
 * for: a filter condition, a summary's text, the next sort, a column's first width. GridViewText
 * and ParseGridViewText mirror each other: free texts pass through Escape on the way out and
 * Unescape on the way in, while numbers and flags go through strict readers that raise
 * EConvertError. A key added to one of the two therefore needs its partner in the other. The
 * functions keep no state between calls.
 */
#include "platform/grid/zqbgridlogic.h"

#include <algorithm>

#include "platform/core/zqbinifiles.h"
#include "platform/core/zqbsysutils.h"
#include "platform/core/zqbvariant.h"

namespace {

constexpr char16_t kView[] = u"GridView";

std::u16string Number(int64_t Value) { return ZQBFromUtf8(std::to_string(Value)); }

// Blanks are escaped just at the two ends, so " a b" becomes "\sa b" and stays readable. Doubling
// the backslash keeps a typed "\n" in a caption apart from an escaped line feed.
std::u16string Escape(const std::u16string& Text) {
  std::u16string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char16_t c = Text[i];
    if (c == u'\\') out += u"\\\\";
    else if (c == u'\r') out += u"\\r";
    else if (c == u'\n') out += u"\\n";
    else if ((c == u' ' || c == u'\t') && (i == 0 || i + 1 == Text.size()))
      out += c == u' ' ? u"\\s" : u"\\t";
    else out += c;
  }
  return out;
}

// A backslash takes the next character with it. A pair that Escape does not write raises
// EConvertError, so a damaged value is refused rather than half read.
std::u16string Unescape(const std::u16string& Text) {
  std::u16string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] != u'\\') {
      out += Text[i];
      continue;
    }
    // The step onto the escape letter comes before the test, so a backslash in last place is
    // caught before Text[i] is read.
    if (++i == Text.size()) throw EConvertError(u"Grid view: a value ends in a lone backslash");
    switch (Text[i]) {
      case u'\\': out += u'\\'; break;
      case u'r': out += u'\r'; break;
      case u'n': out += u'\n'; break;
      case u's': out += u' '; break;
      case u't': out += u'\t'; break;
      default: throw EConvertError(u"Grid view: an unknown escape in a value");
    }
  }
  return out;
}

const char16_t* SummaryName(TGridSummaryKind Kind) {
  switch (Kind) {
    case gskCount: return u"Count";
    case gskSum: return u"Sum";
    default: return u"None";
  }
}

// Digits alone are taken: a sign, a blank or a missing key raises. The limit of 9 digits keeps the
// largest result at 999999999, which fits int32_t without an overflow check in the loop.
int32_t ReadNumber(TMemIniFile& Ini, const std::u16string& Section, const char16_t* Key) {
  const std::u16string text = Ini.ReadString(Section, Key, u"");
  if (text.empty() || text.size() > 9) throw EConvertError(u"Grid view: bad number for " + std::u16string(Key));
  int32_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') throw EConvertError(u"Grid view: bad number for " + std::u16string(Key));
    value = value * 10 + (c - u'0');
  }
  return value;
}

// A missing key reads as empty text and raises, so a flag has no silent default here.
bool ReadFlag(TMemIniFile& Ini, const std::u16string& Section, const char16_t* Key) {
  const std::u16string text = Ini.ReadString(Section, Key, u"");
  if (text != u"0" && text != u"1") throw EConvertError(u"Grid view: bad flag for " + std::u16string(Key));
  return text == u"1";
}

}  // namespace

std::u16string DoubleQuotes(const std::u16string& Text) {
  std::u16string out;
  out.reserve(Text.size());
  for (char16_t c : Text) {
    out += c;
    if (c == u'\'') out += c;
  }
  return out;
}

std::u16string QuickFilterCondition(const std::u16string& Template, const std::u16string& Typed) {
  return Format(Template, {Variant(DoubleQuotes(Typed))});
}

std::u16string GridSummaryText(TGridSummaryKind Kind, int64_t Count, double Sum,
                               const std::u16string& Pattern) {
  switch (Kind) {
    case gskCount: return Number(Count);
    case gskSum: return Pattern.empty() ? Variant(Sum).AsString() : FormatFloat(Pattern, Sum);
    default: return u"";
  }
}

std::u16string GridViewText(const TGridViewState& State) {
  TMemIniFile ini;
  ini.WriteString(kView, u"Version", u"1");
  ini.WriteString(kView, u"Footer", State.Footer ? u"1" : u"0");
  ini.WriteString(kView, u"GroupBox", State.GroupBox ? u"1" : u"0");
  ini.WriteString(kView, u"Sort", Escape(State.Sort));
  ini.WriteString(kView, u"SortDescending", State.SortDescending ? u"1" : u"0");
  // The numbers run from 1 without gaps, because the parser stops at the first one it does not
  // find.
  for (size_t i = 0; i < State.GroupBy.size(); ++i)
    ini.WriteString(kView, u"GroupBy" + Number(int64_t(i) + 1), Escape(State.GroupBy[i]));
  for (size_t i = 0; i < State.Columns.size(); ++i) {
    const TGridColumnState& c = State.Columns[i];
    const std::u16string section = u"Column" + Number(int64_t(i) + 1);
    ini.WriteString(section, u"Field", Escape(c.Field));
    ini.WriteString(section, u"Caption", Escape(c.Caption));
    ini.WriteString(section, u"Width", Number(c.Width));
    ini.WriteString(section, u"Visible", c.Visible ? u"1" : u"0");
    ini.WriteString(section, u"Summary", SummaryName(c.Summary));
    ini.WriteString(section, u"Format", Escape(c.Format));
  }
  return ini.Text();
}

TGridViewState ParseGridViewText(const std::u16string& Text) {
  TMemIniFile ini;
  ini.SetText(Text);
  if (!ini.SectionExists(kView) || ini.ReadString(kView, u"Version", u"") != u"1")
    throw EConvertError(u"Not a grid view text");
  TGridViewState state;
  state.Footer = ReadFlag(ini, kView, u"Footer");
  state.GroupBox = ReadFlag(ini, kView, u"GroupBox");
  state.Sort = Unescape(ini.ReadString(kView, u"Sort", u""));
  state.SortDescending = ReadFlag(ini, kView, u"SortDescending");
  for (int64_t i = 1; ini.ValueExists(kView, u"GroupBy" + Number(i)); ++i)
    state.GroupBy.push_back(Unescape(ini.ReadString(kView, u"GroupBy" + Number(i), u"")));
  // With Column1 and Column3 present but no Column2, just Column1 is read.
  for (int64_t i = 1; ini.SectionExists(u"Column" + Number(i)); ++i) {
    const std::u16string section = u"Column" + Number(i);
    TGridColumnState c;
    c.Field = Unescape(ini.ReadString(section, u"Field", u""));
    if (c.Field.empty()) throw EConvertError(u"Grid view: a column without a field");
    c.Caption = Unescape(ini.ReadString(section, u"Caption", u""));
    c.Width = ReadNumber(ini, section, u"Width");
    c.Visible = ReadFlag(ini, section, u"Visible");
    const std::u16string summary = ini.ReadString(section, u"Summary", u"");
    if (summary == u"None") c.Summary = gskNone;
    else if (summary == u"Count") c.Summary = gskCount;
    else if (summary == u"Sum") c.Summary = gskSum;
    else throw EConvertError(u"Grid view: bad summary kind");
    c.Format = Unescape(ini.ReadString(section, u"Format", u""));
    state.Columns.push_back(std::move(c));
  }
  return state;
}

// ---- Sorting and column widths

TGridSortState GridHeaderClickSort(const TGridSortState& Current, int32_t Column) {
  // A negative column gives the default state, column -1 ascending, which stands for the dataset's
  // own order.
  if (Column < 0) return {};
  if (Current.Column == Column) return {Column, !Current.Descending};
  return {Column, false};
}

int32_t GridOpenColumnWidth(int32_t PlanWidth, int32_t HeaderText, int32_t ValueText, int32_t GridWidth,
                            int32_t MaxWidth) {
  // A caption of 100 and a value of 150 need max(128, 162) = 162; a grid 450 wide caps that at
  // 150, and a PlanWidth of 180 lifts it to 180, because the plan is applied last. Negative text
  // widths count as 0.
  int32_t need = std::max(std::max(HeaderText, 0) + kGridHeaderTextRoom, std::max(ValueText, 0) + kGridCellTextRoom);
  if (GridWidth > 0) need = std::min(need, GridWidth / 3);
  if (MaxWidth > 0) need = std::min(need, MaxWidth);
  return std::max(need, PlanWidth);
}

int32_t GridFirstScreenRows(int32_t GridHeight, int32_t RowHeight) {
  // The extra row covers one cut off at the bottom edge: 610 / 20 + 1 = 31. A row height of 0 or
  // less skips the division and leaves the minimum.
  const int32_t fit = RowHeight > 0 ? GridHeight / RowHeight + 1 : 0;
  return std::max(fit, kGridFirstScreenMinRows);
}
