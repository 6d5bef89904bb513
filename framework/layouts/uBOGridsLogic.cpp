// The business-object grids' rules (see uBOGridsLogic.h).
#include "framework/layouts/uBOGridsLogic.h"

#include <algorithm>

#include "framework/business/uFrameworkFunctions.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"

namespace {

// The kinds in the order the panel builds their controls.
constexpr TkvMacroKind kPanelOrder[] = {TkvMacroKind::MinDate, TkvMacroKind::MaxDate,  TkvMacroKind::Str,
                                        TkvMacroKind::Num,     TkvMacroKind::LUStr,    TkvMacroKind::LUStatus,
                                        TkvMacroKind::LUTypes, TkvMacroKind::LU,       TkvMacroKind::EO,
                                        TkvMacroKind::BO};

// Compares without regard to letter case, so "[STR Name]" and "[STR NAME]" share one control.
bool SameName(const std::u16string& A, const std::u16string& B) { return CompareText(A, B) == 0; }

}  // namespace

// The text is scanned once and the result walked once per kind, so the controls are grouped by
// kind whatever their order in the SQL. A number macro A followed by a text macro B plans B, then
// A, with ControlsHeight 108 + 40 + 40 = 188.
TkvSearchPanelPlan PlanSearchPanel(const std::u16string& aSQL) {
  TkvSearchPanelPlan plan;
  const std::vector<TkvMacro> macros = ScanMacros(aSQL);
  for (TkvMacroKind kind : kPanelOrder) {
    for (const TkvMacro& m : macros) {
      if (m.Kind != kind || !m.Closed) continue;
      TkvSearchControlPlan p;
      p.Kind = kind;
      switch (kind) {
        case TkvMacroKind::MinDate:
          p.Name = u"MinDatePicker";
          p.Caption = u"Enter Minimum Date";
          p.Height = 56;
          break;
        case TkvMacroKind::MaxDate:
          p.Name = u"MaxDatePicker";
          p.Caption = u"Enter Maximum Date";
          p.Height = 56;
          break;
        case TkvMacroKind::Str:
          p.Name = p.Caption = m.Name;
          p.Hint = u"Enter search text here";
          break;
        case TkvMacroKind::Num:
          p.Name = p.Caption = m.Name;
          p.Hint = u"Enter number here";
          break;
        case TkvMacroKind::LUStr:
          p.Name = p.Caption = p.Source = m.Name;
          p.Hint = u"Pick text from the list ";
          break;
        case TkvMacroKind::LUStatus:
          p.Name = m.Name + u"Status";
          p.Caption = u"Pick Status";
          p.Hint = u"Pick a record from the list ";
          p.SQL = StatusLookupSQL(m.Name);
          p.Source = m.Name;
          break;
        case TkvMacroKind::LUTypes:
          // The first Types macro lacking a name sets the flag, and later ones are passed over
          // here. Types controls planned before it stay in the plan.
          if (plan.TypesMalformed) continue;
          if (m.Name.empty() || m.Name2.empty()) {
            plan.TypesMalformed = true;
            continue;
          }
          p.Name = m.Name;
          p.Caption = u"Pick " + m.Name;
          p.Hint = u"Pick a record from the list ";
          p.SQL = TypesLookupSQL(m.Name, m.Name2);
          break;
        default:  // LU, EO, BO
          p.Name = p.Caption = p.Source = m.Name;
          p.Hint = u"Pick a record from the list ";
          break;
      }
      // A macro without a name gets no control and adds no height. Status macros pass this test
      // even with an empty name, because "Status" is always appended.
      if (p.Name.empty()) continue;
      // Duplicates are sought within one kind only, so a text and a number macro of the same name
      // both get a control. The date kinds have fixed names, which is how a second "[MinDate" is
      // dropped here.
      const bool made = std::any_of(plan.Controls.begin(), plan.Controls.end(), [&](const TkvSearchControlPlan& c) {
        return c.Kind == kind && SameName(c.Name, p.Name);
      });
      if (made) continue;
      plan.ControlsHeight += p.Height;
      plan.Controls.push_back(std::move(p));
    }
  }
  return plan;
}

// Three lines and one 40-high control give 3 x 20 + 148 + 55 = 263.
int32_t SearchPanelHeight(int32_t aLines, int32_t aControlsHeight) { return aLines * 20 + aControlsHeight + 55; }

std::u16string SearchLineText(const std::u16string& aName, const std::u16string& aDescription) {
  return aName + u"\t" + aDescription;
}

// The search for the TAB starts at the second character, so "Open", TAB, "All open" gives "Open"
// while a line that begins with its only TAB gives "".
std::u16string SearchLineName(const std::u16string& aLine) {
  const size_t tab = aLine.find(u'\t', 1);
  if (aLine.empty() || tab == std::u16string::npos) return u"";
  return aLine.substr(0, tab);
}

// The added blank lets a name that itself starts with a blank match at the start of the line. The
// comparison is case-sensitive, and an empty name matches every line.
bool SearchLineMatches(const std::u16string& aLine, const std::u16string& aSearchName) {
  return (u" " + aLine).find(aSearchName) != std::u16string::npos;
}

std::u16string ViewGridIniName(const std::u16string& aTableName) {
  return FrameworkFunctions()->RemoveSpacesCommasStops(aTableName) + u"ViewGrid";
}

// Equal levels are refused: an object of level 3 needs a user of level 4 or more.
bool ViewGridRefuses(int32_t aObjectLevel, int32_t aUserLevel) { return aObjectLevel >= aUserLevel; }

std::u16string ViewGridTitle(const std::u16string& aTableName, const std::u16string& aSearchName,
                             const std::u16string& aDescription, int32_t aRecordCount) {
  const std::u16string count = ZQBFromUtf8(std::to_string(aRecordCount));
  if (!aDescription.empty()) return aTableName + u" - " + aSearchName + u". " + aDescription + u". " + count +
                                    u" records. ";
  return aTableName + u" - " + aSearchName + u". " + count + u" records. ";
}

std::u16string ViewGridLoadedNotice(const std::u16string& aTableName, const std::u16string& aSearchName) {
  return u"-" + aTableName + u"- \n\r" + aSearchName + u" grid-view loaded";
}

// "Search " takes 7 of the 38 characters, so a name of 40 characters makes a text of 47 and keeps
// its first 31.
std::u16string ViewGridHistoryText(const std::u16string& aSearchName) {
  std::u16string text = u"Search " + aSearchName;
  if (text.size() > 38) text.erase(38, 200);
  return text;
}
