// The parameter windows' rules (see uFrameworkFormsLogic.h).
#include "framework/forms/uFrameworkFormsLogic.h"

// Maps a field type to the kind of editor its parameter gets and builds the texts of the parameter
// and properties windows, as functions that share no state; a type without a case gives None, so
// callers must handle a parameter that has no editor.
TkvParamEditorKind ParamEditorKind(TFieldType aType) {
  switch (aType) {
    case ftString:
    case ftWideString: return TkvParamEditorKind::Text;
    case ftInteger:
    case ftLargeint: return TkvParamEditorKind::Integer;
    case ftBoolean: return TkvParamEditorKind::Boolean;
    case ftDate:
    case ftDateTime: return TkvParamEditorKind::Date;
    case ftMemo:
    case ftWideMemo: return TkvParamEditorKind::Memo;
    default: return TkvParamEditorKind::None;
  }
}

std::u16string ControlsLine(const std::u16string& aName, const std::u16string& aValue) {
  return aName + u"=" + aValue + u"\r\n";
}

std::u16string UnableToEncodeMessage(const std::u16string& aError) {
  return std::u16string(kParamsUnableToEncode) + u"\r\rERROR UserMessage: \r" + aError;
}

std::u16string DBPropertiesAlterStatement(const std::u16string& aSQLDefinition, const std::u16string& aControlsText) {
  std::u16string lines;
  for (char16_t c : aControlsText) {
    lines += c;
    // A value such as it's goes in as it''s; aSQLDefinition is added below just as it was given.
    if (c == u'\'') lines += c;
  }
  return u" ALTER " + aSQLDefinition + u"\r DESCRIPTION \r '[Properties] \r" + lines + u"'";
}
