// What the utility's detail layouts read and how they are arranged, without
// Qt: the catalogue queries of a table's and a view's details, the object
// name put into them, the names of the layouts' parts and the built-in
// arrangements (the layout control's arrangement text).
//
// Threading: any thread (constants and pure functions).
#pragma once

#include <string>

// The catalogue queries; "%s" (and "%:0s") stand for the object's name.
extern const char16_t* const kViewColumnsSQL;
extern const char16_t* const kViewDefinitionSQL;
extern const char16_t* const kViewDependenciesSQL;
extern const char16_t* const kTableIndexesSQL;
extern const char16_t* const kTableTriggersSQL;
extern const char16_t* const kTableConstraintsSQL;
extern const char16_t* const kTableColumnsSQL;
extern const char16_t* const kTableDependenciesSQL;
extern const char16_t* const kTableDefinitionSQL;

// aTemplate with aObjectName in place of every "%s" and "%:0s". The name
// stands inside quotes in every query, so each of its single quotes is
// doubled: a name never changes what the query does.
std::u16string DetailsSQL(const std::u16string& aTemplate, const std::u16string& aObjectName);

// The section of a layout's stored arrangement: "DataLayout" + ini name.
std::u16string DetailsSectionName(const std::u16string& aIniName);
// The key of the arrangement in that section.
inline constexpr char16_t kDetailsSettingsKey[] = u"LayoutSettings";

// The built-in arrangements, each made of its texts joined with CR.
std::u16string TableDetailsArrangement();
std::u16string FunctionsArrangement();
std::u16string DatabaseArrangement();

// Names of the parts the table details arrangement places beside the
// shared ones.
inline constexpr char16_t kTableDetailsBandGroup[] = u"TTableDetailsLayoutGroupDetails";
inline constexpr char16_t kTableDetailsTabsGroup[] = u"TTableDetailsLayoutGroupTabs";
inline constexpr char16_t kTableDetailsSplitter[] = u"TTableDetailsLayoutSplitter";
// The functions layout's band (lists on the left) and its splitter.
inline constexpr char16_t kFunctionsBandGroup[] = u"TFunctionsLayoutGroupDetails";
inline constexpr char16_t kFunctionsTabsGroup[] = u"TFunctionsLayoutGroupLists";
inline constexpr char16_t kFunctionsSplitter[] = u"TFunctionsLayoutSplitter";
