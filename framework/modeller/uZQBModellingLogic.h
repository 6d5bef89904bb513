// The database modeller's rules that need no window: the pens of the
// constraint lines, the link-point arithmetic of the model blocks, the type
// texts of a table block's columns, its title and script marks, the
// business-object types, and the scripts the modeller writes for the
// developer (constraints drawn, parent and master links). Every name put
// into SQL text is written with its quotes doubled (sqlIdent, sqlLiteral).
//
// Threading: any thread; no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/zqbgraphics.h"

namespace kvmodel {

// A name as a double-quoted identifier or the inside of a single-quoted
// literal, its quotes doubled.
std::u16string sqlIdent(const std::u16string& aName);
std::u16string sqlLiteral(const std::u16string& aName);

enum class TLinePenStyle : int32_t { Solid, Dash, Dot, DashDot };
struct TLinePen {
  TLinePenStyle Style = TLinePenStyle::Solid;
  int32_t Width = 1;
  TColor Color = 0;  // black, the pen's colour until a rule sets one
  bool operator==(const TLinePen&) const = default;
};
struct TConstraintPens {
  TLinePen Pen;
  TLinePen Selected{TLinePenStyle::Solid, 2, 0};
};
// The rules of a constraint line, applied in order (a later one overrides).
TConstraintPens ConstraintPens(const std::u16string& aTargetTable, const std::u16string& aConstraintName,
                               int32_t aLineWidth);
// 2 for a description that holds "Parent", else 1.
int32_t ConstraintLineWidth(const std::u16string& aDescription);
// "T linked to X\ron C" and "\rDescription: D" when there is one.
std::u16string ConstraintText(const std::u16string& aTableName, const std::u16string& aTargetTable,
                              const std::u16string& aConstraintName, const std::u16string& aDescription);

// The counters that spread line ends along a block's edge: each read adds
// 4, a value over 100 becomes 1; the read gives the new value.
int32_t NextLinkCounter(int32_t& aCounter);

// The routine blocks' positions (per cent of the block's height).
struct TLinkPositions {
  double Increment = 0;
  double First = 0;
};
TLinkPositions InitLinkPositions(int32_t aCount);

// The height of a table block's column row i, in per cent (4.7 i + 8 while
// 4.8 i + 8 is below 96, else 100).
double ColumnLinkPosition(int32_t aRow);
// The Left of a table's trigger text blocks: Left - 560, never below 0.
double TriggerLeft(double aTableLeft);

struct TColumnInfo {
  std::u16string Name, Type, Length;  // Length as text ("" when NULL)
  int32_t Precision = 0, Scale = 0;
  bool Nullable = true;
  std::u16string GenerateExpr, ComputeExpr, DefaultExpr, Description;
};
// The suffix of a column's type text ("<30>", " <19, 2>", " [NN]", ...).
std::u16string ColumnTypeSuffix(const TColumnInfo& aColumn);
inline std::u16string ColumnTypeText(const TColumnInfo& aColumn) { return aColumn.Type + ColumnTypeSuffix(aColumn); }

// A routine's SQL as saved: its first "CREATE " (case-sensitive) becomes
// "ALTER ".
std::u16string CreateToAlter(const std::u16string& aSQL);

struct TBusObjType {
  char16_t Letter;
  const char16_t* DialogItem;
  TColor Color;  // $BBGGRR
  const char16_t* Name;
};
// The six types N, H, M, E, C, U in the dialog's order.
const std::vector<TBusObjType>& BusObjTypes();
// The type of a letter (nullptr: not one of them).
const TBusObjType* BusObjTypeOf(const std::u16string& aLetter);
// The index in the type dialog (N 0 ... U 5; -1 for others).
int32_t BusObjTypeIndex(const std::u16string& aLetter);

// The description pieces of a type: what the catalogue queries gave
// (empty when none).
struct TBusObjRelations {
  std::u16string Children, DetailTables, MasterTable, Parent;
  bool ParentFound = false;
};
std::u16string BusObjTypeText(const std::u16string& aLetter, const std::u16string& aTableName,
                              const TBusObjRelations& aRelations);

// "<<%s>> %s" of the script marks (V., D., L., Di., Su) and "N" for the
// "Add New" button.
struct TBusObjScripts {
  std::u16string ViewScript, DisplayScript, ListScript, DiaryScript, SummaryScript;
  bool AddNewButton = false;
};
std::u16string ScriptCompletionDetails(const TBusObjScripts& aScripts);
std::u16string TableTitle(const std::u16string& aLetter, const std::u16string& aName, const std::u16string& aDetails);

// The default placement of table blocks in rows right of the functions
// block.
struct TPlacement {
  double NewItemLeft = 10, NewItemTop = 10, NextRowStart = 0;
  double RowStart = 0;  // the functions block's width + 20
  double Limit = 0;     // the modeller's width
  // Where a block of that size goes; the cursor moves on.
  void Place(double aWidth, double aHeight, double& aLeft, double& aTop);
};

// The script of a constraint drawn from column aColumn of aSource to aTarget.
std::u16string ConstraintDrawScript(const std::u16string& aSource, const std::u16string& aColumn,
                                    const std::u16string& aTarget);
// The query of the source table's candidate columns.
std::u16string CandidateColumnsSQL(const std::u16string& aSource);

// The pieces a parent link writes (table, constraint name, parent table).
std::vector<std::u16string> ParentLinkScripts(const std::u16string& aTable, const std::u16string& aConstraint,
                                              const std::u16string& aParent);
// The piece that drops a master link, and those that add one.
std::u16string DropMasterScript(const std::u16string& aTable);
std::vector<std::u16string> MasterLinkScripts(const std::u16string& aTable, const std::u16string& aMaster);

// Alignment of a block to the first selected one: the new Left or Top.
enum class TAlignEdge : int32_t { Top, Bottom, Left, Right };
double AlignedPosition(TAlignEdge aEdge, double aFirstPos, double aFirstSize, double aOwnSize);

}  // namespace kvmodel
