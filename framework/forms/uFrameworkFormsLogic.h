// The rules of the parameter, procedure and properties windows that need no
// window: which editor a value type gets, the window's height, the lines of
// the values, and the ALTER statement that stores catalogue properties (the
// values' single quotes doubled, so the description stays one SQL string).
//
// No Qt here; threading: re-entrant.
#pragma once

#include <cstdint>
#include <string>

#include "platform/data/zqbdb.h"

enum class TkvParamEditorKind { None, Text, Integer, Boolean, Date, Memo };

inline constexpr char16_t kParamsFormDefaultCaption[] = u"Automated Procedure Parameters Form";
inline constexpr char16_t kParamsUnableToEncode[] = u"Unable to encode parameters, they may have been entered incorrectly.";
inline constexpr char16_t kParamsNoControl[] = u"Unable to assigned control for parameter: ";
inline constexpr char16_t kDBPropertiesNoQuotes[] = u"Please do not use single-quotation in DB Properties";
inline constexpr char16_t kDBPropertiesChangeScriptQuestion[] =
    u"You have made changes to the properties, do you want to generate a change script?";
inline constexpr char16_t kProcedureEditPropertiesQuestion[] =
    u"Edit the System Properties for this Database Procedure. Are you sure?";
inline constexpr char16_t kProcedureEditPropertiesMessage[] =
    u"Edit the System properties, this will affect where the procedure appears in the system.";

TkvParamEditorKind ParamEditorKind(TFieldType aType);
// The window's height for its items: n x 28 + 30 per memo + 28.
constexpr int32_t LayoutFormHeight(int32_t aItems, int32_t aMemos) { return aItems * 28 + aMemos * 30 + 28; }
// "name=value" and CR LF.
std::u16string ControlsLine(const std::u16string& aName, const std::u16string& aValue);
// The message of a value that cannot be read back.
std::u16string UnableToEncodeMessage(const std::u16string& aError);
// " ALTER <definition>" CR " DESCRIPTION " CR " '[Properties] " CR, the
// lines with every single quote doubled, and "'".
std::u16string DBPropertiesAlterStatement(const std::u16string& aSQLDefinition, const std::u16string& aControlsText);
