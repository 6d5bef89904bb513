// The filter dialog's conditions without a window: which page a field's
// type opens and the condition text each page builds from its inputs. A
// value holding a single quote and a range that is not a number are
// refused (they would change what the filter expression does); a field name
// that is not a plain identifier is written in double quotes. No Qt.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/zqbsysutils.h"
#include "platform/data/zqbdb.h"

namespace kvfilter {

enum TFilterKind { fkNone, fkText, fkNumber, fkBoolean, fkDate };
// The page a field of this type opens (fkNone: the field is not listed).
TFilterKind FilterKindOf(TFieldType aType);

enum TFilterPage { fpRanges, fpValue, fpYesNo, fpSearchScript };
enum TMatchType { mtExact, mtBeginning, mtAnywhere };

struct TFilterInputs {
  std::u16string Field;
  TFilterPage Page = fpValue;
  bool Dates = false;                    // "Ranges" with the date pickers
  std::u16string MinText, MaxText;       // the range edits (empty: "0")
  std::u16string StartDate, EndDate;     // the pickers as SQL dates
  std::u16string SearchText;
  TMatchType Match = mtAnywhere;
  bool NonMatching = false;
  bool CaseSensitive = false;
  int32_t YesNo = -1;                    // -1 none, 0 True, 1 False
};

// A refused input: its message.
class EFilterInput : public Exception {
 public:
  using Exception::Exception;
};

// The condition of the inputs ("" for none); raises EFilterInput.
std::u16string BuildCondition(const TFilterInputs& aInputs);
// The memo's text with the condition added as a new line (" AND " before
// it unless the memo is empty).
std::u16string AppendCondition(const std::u16string& aMemo, const std::u16string& aCondition);
// The field as the condition writes it.
std::u16string FieldReference(const std::u16string& aField);

}  // namespace kvfilter
