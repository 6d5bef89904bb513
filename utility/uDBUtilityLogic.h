// The rules of the utility's main window that need no window: the catalogue
// queries that fill the database tree, the kinds they return, the captions
// of the pages and which pages each command closes, the session title, the
// SQL of the object list's commands and that menu's captions and states,
// and the text the main SQL editor gets when SQL is added to it.
//
// Names put into SQL are quoted: identifiers with their double quotes
// doubled, so an object name holding a quote stays one name.
//
// Threading: any thread (pure functions).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The kind of a tree node or listed object.
enum TDBUtilTreeNodeType : int32_t {
  trtRoot, trtDatabase, trtBusObj, trtOtherTable, trtFrameworkTable, trtTable, trtFuncProc, trtView
};

namespace dbutil {

inline constexpr char16_t kWindowCaption[] = u"Ulmex Database Management Utility";
inline constexpr char16_t kSystemInformationPage[] = u"System Information";
inline constexpr char16_t kSQLEditorPage[] = u"SQL Editor";
inline constexpr char16_t kNewEditorTab[] = u"[ + ]";
inline constexpr char16_t kMonitoringPage[] = u"Monitoring";
inline constexpr char16_t kSettingsSection[] = u"UlmDBUtil";
inline constexpr char16_t kSelectedSessionKey[] = u"SelectedSession";

// The element type of a catalogue query's SchemaElement text ("Tables",
// "Views", "BusObj", "FrameworkTables", "OtherTables"; anything else trtRoot).
TDBUtilTreeNodeType SchemaKindType(const std::u16string& aKind);

// The catalogue query of the application database (business objects,
// framework tables, other tables, views), of SystemDB and of every other
// database, and the query of the other databases' names.
extern const char16_t* const kApplicationCatalogueSQL;
extern const char16_t* const kDatabaseCatalogueSQL;
extern const char16_t* const kOtherDatabasesSQL;
// The Configuration tables listed under "Configuration-Tables", in order.
extern const std::array<const char16_t*, 13> kConfigurationTables;

// The fixed tree: caption, image, parent position (-1: a root), and the
// element's type; database "" is the application database.
struct TFixedNode {
  const char16_t* Caption;
  int32_t ImageIndex;
  int32_t Parent;
  const char16_t* DatabaseName;
  TDBUtilTreeNodeType Type;
};
extern const std::array<TFixedNode, 13> kFixedNodes;
// The nodes whose element carries the application database's name.
bool IsApplicationNode(int32_t aIndex);

// " "<name>" " + "IP: <address> Port: <port>" for a remote session, else
// "Local Connection to: <path>": a blank, the quoted name, a blank, the text.
std::u16string SessionTitleOf(const std::u16string& aSessionName, const std::u16string& aRemoteAddress,
                              int32_t aRemotePort, const std::u16string& aLocalConfigPath);
// The window caption of a stand-alone window with that title.
std::u16string WindowCaptionOf(const std::u16string& aSessionTitle);

// Page captions.
std::u16string NewSQLEditorCaption(const std::u16string& aDatabaseName);
std::u16string ObjectPageCaption(const std::u16string& aDatabaseName, const std::u16string& aName, bool aIsView);
// Whether "Disconnect All" closes the page of that caption (new SQL
// editors, opened tables and views).
bool DisconnectClosesPage(const std::u16string& aCaption);
// Whether "Close open Tables, Views and "New SQL Edits"" closes it.
bool CloseOpenTabsClosesPage(const std::u16string& aCaption);
// Whether the tab menu ("Close tab") is offered over that page.
bool OffersTabMenu(const std::u16string& aCaption);

// The SQL of the object commands.
std::u16string QuoteName(const std::u16string& aName);
std::u16string OpenObjectSQL(const std::u16string& aDatabaseName, const std::u16string& aName);
std::u16string DropObjectSQL(const std::u16string& aName, bool aIsView);
std::u16string RepairTableSQL(const std::u16string& aName);
std::u16string OptimizeTableSQL(const std::u16string& aName);

// The object list's menu (items by position 0 to 8) for object name aName,
// the selected element's type, whether the list has an entry with a
// selected, non-empty one, and whether there are business objects.
struct TListMenuState {
  std::array<std::u16string, 9> Captions;
  std::array<bool, 9> Enabled{};
};
extern const std::array<const char16_t*, 9> kListMenuCaptions;
extern const std::array<int32_t, 9> kListMenuImages;
TListMenuState ListMenuState(const std::u16string& aName, TDBUtilTreeNodeType aType, bool aHasSelectedEntry,
                             bool aHaveBusinessObjects);

// The object name the list's commands act on: "" for an empty list, the
// first entry when none is selected, else the selected one.
std::u16string SelectedTableName(const std::vector<std::u16string>& aItems, int32_t aItemIndex);

// The main editor's text after SQL is added: aNew when overwriting, else
// the old text (each line ending with a line break), the marker line and
// the new text.
std::u16string AddedSQLText(const std::u16string& aOld, const std::u16string& aNew, bool aOverwrite);
inline constexpr char16_t kAddedSQLMarker[] = u"--SQL ADDED: ---------";

// Whether closing an editor with this text and change state asks first.
bool EditorCloseAsks(const std::u16string& aText, bool aModified);

}  // namespace dbutil
