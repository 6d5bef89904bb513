// The modeller's rules without windows (see uZQBModellingLogic.h).
#include "framework/modeller/uZQBModellingLogic.h"

#include <algorithm>
#include <cmath>

namespace kvmodel {

namespace {
// Turns names, counts and catalogue values into pens, positions, captions and SQL text, and
// returns them to the caller. Nothing here runs a script or draws a line, and the only values
// changed between calls are the caller's own: the link counter and the TPlacement cursor. The type
// functions share one table, so BusObjTypeOf finds a row and the index and text functions build on
// it. The script builders agree on two conventions that other functions depend on: a foreign key
// carries its column's name, and a parent link is described as 'Parent'.
std::u16string Doubled(const std::u16string& aText, char16_t aQuote) {
  std::u16string out;
  for (char16_t c : aText) {
    out += c;
    if (c == aQuote) out += c;
  }
  return out;
}
// std::to_string gives only ASCII digits and a minus sign, so widening it char by char keeps the
// text exact.
std::u16string IntText(int64_t aValue) {
  const std::string s = std::to_string(aValue);
  return std::u16string(s.begin(), s.end());
}
}  // namespace

// The outer quotes are part of the result: a"b becomes "a""b".
std::u16string sqlIdent(const std::u16string& aName) { return u"\"" + Doubled(aName, u'"') + u"\""; }
// Unlike sqlIdent this adds no outer quotes, so the caller's SQL must supply them: it's becomes
// it''s.
std::u16string sqlLiteral(const std::u16string& aName) { return Doubled(aName, u'\''); }

TConstraintPens ConstraintPens(const std::u16string& aTargetTable, const std::u16string& aConstraintName,
                               int32_t aLineWidth) {
  TConstraintPens p;
  // Only style and width are set here, so these lines keep the default colour 0.
  if (aTargetTable == u"Types") {
    p.Pen.Style = TLinePenStyle::DashDot;
    p.Pen.Width = 1;
    p.Selected.Style = TLinePenStyle::DashDot;
    p.Selected.Width = 3;
  } else if (aTargetTable == u"Status") {
    p.Pen = {TLinePenStyle::DashDot, 1, RGBToColor(0x80, 0x80, 0x80)};
    p.Selected = {TLinePenStyle::DashDot, 3, RGBToColor(0x80, 0x80, 0x80)};
  } else {
    p.Pen = {TLinePenStyle::Dot, aLineWidth, RGBToColor(0xC6, 0x83, 0x80)};
    p.Selected = {TLinePenStyle::Solid, aLineWidth + 3, RGBToColor(0xC6, 0x83, 0x80)};
  }
  static const char16_t* const kPeople[] = {u"People", u"Staff", u"Farmers", u"Organisations", u"Customers",
                                            u"Suppliers"};
  // Runs after the else branch and replaces both pens whole, so nothing of the dotted default
  // remains for these tables.
  for (const char16_t* name : kPeople)
    if (aTargetTable == name) {
      p.Pen = {TLinePenStyle::Dash, aLineWidth + 1, RGBToColor(0x70, 0xC2, 0x6B)};
      p.Selected = {TLinePenStyle::Solid, aLineWidth + 3, RGBToColor(0x70, 0xC2, 0x6B)};
    }
  // Replaces both pens whatever the target table is, with fixed widths that ignore aLineWidth.
  if (aConstraintName == u"ID") {
    p.Pen = {TLinePenStyle::Solid, 2, RGBToColor(0xA6, 0xCA, 0xF0)};
    p.Selected = {TLinePenStyle::Solid, 4, RGBToColor(0xA6, 0xCA, 0xF0)};
  }
  // Changes widths only and keeps the style and colour chosen so far. An ID constraint to Products
  // with aLineWidth 2 keeps the ID colour but gets widths 3 and 5 instead of 2 and 4.
  if (aTargetTable == u"Products") {
    p.Pen.Width = aLineWidth + 1;
    p.Selected.Width = aLineWidth + 3;
  }
  return p;
}

// The search is case-sensitive and matches anywhere in the text. ParentLinkScripts writes exactly
// this word as the description, which is how a parent link gets the wider line.
int32_t ConstraintLineWidth(const std::u16string& aDescription) {
  return aDescription.find(u"Parent") != std::u16string::npos ? 2 : 1;
}

std::u16string ConstraintText(const std::u16string& aTableName, const std::u16string& aTargetTable,
                              const std::u16string& aConstraintName, const std::u16string& aDescription) {
  std::u16string s = aTableName + u" linked to " + aTargetTable + u"\r" + u"on " + aConstraintName;
  if (!aDescription.empty()) s += u"\r" u"Description: " + aDescription;
  return s;
}

// From 1 the values run 5, 9 and so on to 97; the next sum, 101, goes back to 1. A counter started
// at 0 reaches 100 first, then joins the same cycle.
int32_t NextLinkCounter(int32_t& aCounter) {
  aCounter += 4;
  if (aCounter > 100) aCounter = 1;
  return aCounter;
}

// The block's height is taken as 17 per row plus 20, and both results are percentages of it. For 4
// rows the height is 88, Increment is about 5.99 and First is 27.27 + 2.99, rounded to 30.
TLinkPositions InitLinkPositions(int32_t aCount) {
  const double h = double(aCount) * 17 + 20;
  TLinkPositions p;
  p.Increment = 5.27 / h * 100;
  p.First = std::nearbyint(24 / h * 100 + p.Increment / 2);  // halves to the even number
  return p;
}

// The test uses a slightly larger step than the result. Row 18 tests 94.4 and gives 92.6; row 19
// tests 99.2 and gives 100, as does every later row.
double ColumnLinkPosition(int32_t aRow) { return 4.8 * aRow + 8 < 96 ? 4.7 * aRow + 8 : 100; }

double TriggerLeft(double aTableLeft) { return aTableLeft - 560 < 0 ? 0 : aTableLeft - 560; }

std::u16string ColumnTypeSuffix(const TColumnInfo& c) {
  std::u16string s;
  if (!c.Length.empty()) s = u"<" + c.Length + u">";
  if (c.Precision > 0) {
    // Assigns rather than appends, so a precision replaces the length. The bracket stays open
    // unless the scale is 0: precision 19 gives " <19>" with scale 0, and " <19" with scale 2.
    s = u" <" + IntText(c.Precision);
    if (c.Scale == 0) s += u">";
  }
  // Closes the bracket left open above, giving " <19, 2>".
  if (c.Scale > 0) s += u", " + IntText(c.Scale) + u">";
  if (!c.Nullable) s += u" [NN]";
  if (!c.GenerateExpr.empty()) s += u" [Generated]";
  if (!c.ComputeExpr.empty()) s += u" [Computed]";
  if (!c.DefaultExpr.empty()) s += u" DEFAULT " + c.DefaultExpr;
  if (!c.Description.empty()) s += u" [" + c.Description + u"]";
  return s;
}

std::u16string CreateToAlter(const std::u16string& aSQL) {
  const size_t at = aSQL.find(u"CREATE ");
  if (at == std::u16string::npos) return aSQL;
  // 7 is the length of "CREATE ", so the text before and after the match is kept unchanged.
  return aSQL.substr(0, at) + u"ALTER " + aSQL.substr(at + 7);
}

const std::vector<TBusObjType>& BusObjTypes() {
  // Built once and never changed afterwards, because BusObjTypeOf hands out pointers into it. The
  // row order is the index that BusObjTypeIndex returns, so moving a row changes that index.
  static const std::vector<TBusObjType> types = {
      {u'N', u"Normal", RGBToColor(0xFF, 0xD7, 0x00), u"NORMAL"},
      {u'H', u"Hidden", RGBToColor(0x77, 0x88, 0x99), u"HIDDEN"},
      {u'M', u"Master", RGBToColor(0x2E, 0x8B, 0x57), u"MASTER"},
      {u'E', u"Extension", RGBToColor(0x20, 0xB2, 0xAA), u"EXTENSION"},
      {u'C', u"Child", RGBToColor(0x87, 0xCE, 0xFA), u"CHILD"},
      {u'U', u"Unused", RGBToColor(0xFF, 0xFF, 0xFF), u"-unused-"},
  };
  return types;
}

const TBusObjType* BusObjTypeOf(const std::u16string& aLetter) {
  // An empty or longer text is no type, and the comparison below is case-sensitive, so "n" gives
  // nullptr too.
  if (aLetter.size() != 1) return nullptr;
  for (const TBusObjType& t : BusObjTypes())
    if (t.Letter == aLetter[0]) return &t;
  return nullptr;
}

int32_t BusObjTypeIndex(const std::u16string& aLetter) {
  const TBusObjType* t = BusObjTypeOf(aLetter);
  // The pointer comes from the same vector, so the difference is the row number: M gives 2.
  return t == nullptr ? -1 : int32_t(t - BusObjTypes().data());
}

std::u16string BusObjTypeText(const std::u16string& aLetter, const std::u16string& aTableName,
                              const TBusObjRelations& r) {
  const bool plain = aTableName == u"Types" || aTableName == u"Status";
  // A piece with no value vanishes together with its heading; for Types and Status every piece
  // does.
  auto piece = [plain](const char16_t* aHead, const std::u16string& aValue) {
    return plain || aValue.empty() ? std::u16string() : aHead + aValue;
  };
  const std::u16string children = piece(u" Children: ", r.Children);
  const std::u16string details = piece(u" Detail tables: ", r.DetailTables);
  const std::u16string master = piece(u" Master table: ", r.MasterTable);
  std::u16string parent;
  // Unlike the other pieces, a missing parent is reported. A C table without one but with detail
  // table X reads "CHILD Parent not yet set Detail tables: X".
  if (!plain) parent = r.ParentFound ? u" Parent: " + r.Parent : u" Parent not yet set";
  const TBusObjType* t = BusObjTypeOf(aLetter);
  if (t == nullptr) return u"Not yet picked";
  switch (t->Letter) {
    case u'N': return u"NORMAL" + children;
    case u'H': return u"HIDDEN";
    case u'M': return u"MASTER" + details + children;
    case u'E': return u"EXTENSION" + master + children;
    case u'C': return u"CHILD" + parent + details;
    // Only U arrives here, since an unknown letter has already returned above.
    default: return u"-unused-";
  }
}

std::u16string ScriptCompletionDetails(const TBusObjScripts& s) {
  std::u16string marks;
  if (!s.ViewScript.empty()) marks += u"V.";
  if (!s.DisplayScript.empty()) marks += u"D.";
  if (!s.ListScript.empty()) marks += u"L.";
  if (!s.DiaryScript.empty()) marks += u"Di.";
  if (!s.SummaryScript.empty()) marks += u"Su";
  // The space after ">>" stays even without the button. A view script, a diary script and the
  // button give "<<V.Di.>> N".
  return u"<<" + marks + u">> " + (s.AddNewButton ? u"N" : u"");
}

std::u16string TableTitle(const std::u16string& aLetter, const std::u16string& aName, const std::u16string& aDetails) {
  return u"[" + aLetter + u"] " + aName + u" " + aDetails;
}

// Hands out the current cursor first, then moves it for the next block. With RowStart and cursor
// left at 200, top 10, Limit 500 and blocks of 120 by 80, the first lands at 200 and the second at
// 330; the cursor then wraps to left 200, top 100.
void TPlacement::Place(double aWidth, double aHeight, double& aLeft, double& aTop) {
  aTop = NewItemTop;
  aLeft = NewItemLeft;
  // Keeps the lowest bottom edge so far, so a short last block cannot pull the next row up into a
  // taller one.
  NextRowStart = std::max(NextRowStart, NewItemTop + aHeight);
  NewItemLeft += aWidth + 10;
  // The next block's width is not known yet, so this block's width stands in for it.
  if (NewItemLeft + aWidth > Limit) {
    NewItemLeft = RowStart;
    NewItemTop = NextRowStart + 10;
  }
}

std::u16string ConstraintDrawScript(const std::u16string& aSource, const std::u16string& aColumn,
                                    const std::u16string& aTarget) {
  // F names both the column and the new constraint. The UPDATE must come before ADD CONSTRAINT: it
  // sets values with no matching ID in the target to NULL, which would otherwise break the foreign
  // key.
  const std::u16string S = sqlIdent(aSource), F = sqlIdent(aColumn), T = sqlIdent(aTarget);
  // Each of the three statements ends with the script window's "!", so the window runs them one by one.
  return u"ALTER TABLE  " + S + u" \r\nALTER COLUMN " + F + u" AS INTEGER; \r\n!\r\nUPDATE " + S + u" \r\nSET " +
         F + u" = NULL \r\nWHERE NOT " + F + u" IN \r\n(SELECT ID FROM " + T + u");\r\n!\r\nALTER TABLE " + S +
         u" \r\nADD CONSTRAINT " + F + u" \r\nFOREIGN KEY (" + F + u")  \r\nREFERENCES " + T +
         u" (\"ID\"); \r\n!\r\n";
}

std::u16string CandidateColumnsSQL(const std::u16string& aSource) {
  const std::u16string s = sqlLiteral(aSource);
  // Keeps columns ending in ID whose name is not already a constraint name in another table.
  return u" SELECT Name FROM Information.TableColumns  WHERE Name LIKE '%ID'  AND TableName = '" + s + u"' " +
         u" AND NOT Name IN ( " + u"    SELECT Name FROM Information.Constraints " + u"    WHERE NOT TableName = '" +
         s + u"') " +
         // A column whose name already names a constraint of the table is linked: a second ADD CONSTRAINT of
         // that name can only fail.
         u" AND NOT Name IN ( SELECT Name FROM Information.Constraints WHERE TableName = '" + s +
         u"' AND NOT Type = 'Primary Key') ";
}

std::vector<std::u16string> ParentLinkScripts(const std::u16string& aTable, const std::u16string& aConstraint,
                                              const std::u16string& aParent) {
  // The pieces are meant to run in this order. ALTER CONSTRAINT needs the constraint to exist
  // already, and its name is used as the column name too. The last piece marks the table as type
  // C, Child.
  return {u" CALL ResetConstraintsRemovingParent('" + sqlLiteral(aTable) + u"'); ",
          u" ALTER TABLE " + sqlIdent(aTable) + u" \r ALTER CONSTRAINT " + sqlIdent(aConstraint) +
              u" \r AS FOREIGN KEY (" + sqlIdent(aConstraint) + u") \r REFERENCES " + sqlIdent(aParent) +
              u" (\"ID\") \r DESCRIPTION 'Parent' \r!",
          u" UPDATE BusinessObjects \r SET BusObjType = 'C' \r WHERE Name = '" + sqlLiteral(aTable) + u"' \r!"};
}

// Drops the constraint by the fixed name that MasterLinkScripts gives it, so a table holds one
// master link at a time.
std::u16string DropMasterScript(const std::u16string& aTable) {
  return u" ALTER TABLE " + sqlIdent(aTable) + u"  DROP CONSTRAINT \"ID\"! ";
}

std::vector<std::u16string> MasterLinkScripts(const std::u16string& aTable, const std::u16string& aMaster) {
  // The table's own ID is the foreign key, so each row shares its ID with a master row; the second
  // piece therefore marks the table as type E, Extension.
  return {u" ALTER TABLE " + sqlIdent(aTable) + u" \r ADD CONSTRAINT \"ID\" FOREIGN KEY (\"ID\") \r REFERENCES " +
              sqlIdent(aMaster) + u" (\"ID\") \r ! \r",
          u" UPDATE BusinessObjects \r SET BusObjType = 'E' \r WHERE Name = '" + sqlLiteral(aTable) + u"' \r!"};
}

double AlignedPosition(TAlignEdge aEdge, double aFirstPos, double aFirstSize, double aOwnSize) {
  switch (aEdge) {
    case TAlignEdge::Bottom:
    // Lines up the far edges: a first block at 100 with size 80 and an own size of 50 give 130, so
    // both end at 180.
    case TAlignEdge::Right: return aFirstPos + aFirstSize - aOwnSize;
    case TAlignEdge::Top:
    case TAlignEdge::Left: break;
  }
  return aFirstPos;
}

}  // namespace kvmodel
