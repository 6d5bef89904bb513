// The settings of the framework: the system database "SystemDB" with its
// table ConfigurationSettings (TkvSystemDB) and the INI-style facade over it
// (TkvIniFile); the in-memory INI text that windows and controls keep their
// settings in and save to a Resources row, a settings row, a business
// object or a file (TkvMemIni); the GUI settings held in one INI text
// (TkvSystemSettings); and the help contexts over the HelpItems table
// (TkvHelpContext). See README.md, Settings.
//
// A setting is the row (section, element, scope) of ConfigurationSettings:
// names compare without regard to case, the scope is StaffID 0 (shared) or
// the current user's ID, with no fall-back from the user's row to the
// shared one. Every read costs one ID lookup and one statement; so does
// every write. Writes never raise, except that a lost server session is
// reported and ends the connection.
//
// Threading: main thread only; the singletons' queries are used one call at
// a time.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcompquery.h"
#include "engine/components/zqbcompstoredproc.h"
#include "platform/core/zqbclasses.h"
#include "platform/core/zqbgraphics.h"
#include "platform/core/zqbinifiles.h"
#include "platform/core/zqbstreams.h"

class TkvSystemDB : public TZQBDatabase {
  ZQB_CLASS(TkvSystemDB, TZQBDatabase)
 public:
  // Opens "SystemDB" in the database object's session (as the component
  // "SystemDB", else "SystemDB2").
  explicit TkvSystemDB(TComponent* aOwner);
  ~TkvSystemDB() override;

  int32_t FindConfigID(const std::u16string& aSectionName, const std::u16string& aElementName, bool aSpecificUser);
  bool FindConfigElement(const std::u16string& aSectionName, const std::u16string& aElementName, bool aSpecificUser);
  bool FindConfigSection(const std::u16string& aSectionName, bool aSpecificUser);
  void WriteConfigStr(const std::u16string& aSectionName, const std::u16string& aElementName,
                      const std::u16string& aStringValue, bool aSpecificUser);
  void WriteConfigBoolean(const std::u16string& aSectionName, const std::u16string& aElementName, bool aBooleanValue,
                          bool aSpecificUser);
  void WriteConfigInteger(const std::u16string& aSectionName, const std::u16string& aElementName,
                          int32_t aIntegerValue, bool aSpecificUser);
  void WriteConfigCLOB(const std::u16string& aSectionName, const std::u16string& aElementName,
                       TStringStream* aStreamValue, bool aSpecificUser);
  std::u16string ReadConfigStr(const std::u16string& aSectionName, const std::u16string& aElementName,
                               const std::u16string& aDefault, bool aSpecificUser);
  bool ReadConfigBoolean(const std::u16string& aSectionName, const std::u16string& aElementName, bool aDefault,
                         bool aSpecificUser);
  int32_t ReadConfigInteger(const std::u16string& aSectionName, const std::u16string& aElementName, int32_t aDefault,
                            bool aSpecificUser);
  double ReadConfigDateTime(const std::u16string& aSectionName, const std::u16string& aElementName, double aDefault,
                            bool aSpecificUser);
  // A new stream when aDefault is nil (the caller owns it); nil when the
  // copy failed.
  TStringStream* ReadConfigCLOB(const std::u16string& aSectionName, const std::u16string& aElementName,
                                TStringStream* aDefault, bool aSpecificUser);
  void DeleteEntireSection(const std::u16string& aSectionName, bool aSpecificUser);
  void DeleteSectionValue(const std::u16string& aSectionName, const std::u16string& aValue);
  int32_t CurrentUserID();

  // ---- The procedure runner and the scratch query
  // "Database is not yet connected, cannot access Stored Procedure
  // Object." while not connected; made on first use.
  TZQBStoredProc* StoredProc();
  std::u16string ExecuteProcByName(const std::u16string& aStoredProcName, const std::u16string& aTitle,
                                   bool aConfirmFirst, const std::u16string& aUserMessage);
  void ShowProcDataGrid(const std::u16string& aTitle);
  void ProcGridCloseQuery();
  // LocalQ: close, unprepare, the text, open (errors reach the caller).
  void RefreshData(const std::u16string& aSQLString);
  void RefreshData(const std::u16string& aSQLString, std::initializer_list<Variant> Args);
  TField* FieldByName(const std::u16string& aFieldName);
  // -1 when LocalQ is not open or holds no row.
  int32_t RecordCount();
  void NextRecord();
  void CloseQuery();

 private:
  // The read of the value of row ID: the query open on it, or nil.
  TZQBQuery* OpenValue(const std::u16string& aSectionName, const std::u16string& aElementName, bool aSpecificUser,
                       const std::u16string& aLogFormat);

  TZQBQuery* ConfigInsertQuery = nullptr;
  TZQBQuery* ConfigUpdateQuery = nullptr;
  TZQBQuery* ConfigReadQuery = nullptr;
  TZQBQuery* FindIDQ = nullptr;
  int32_t FAuthorID = 0;
  TZQBQuery* LocalQ = nullptr;
  TZQBStoredProc* FStoredProc = nullptr;
};

class TkvIniFile : public TComponent {
  ZQB_CLASS(TkvIniFile, TComponent)
 public:
  // "Ini-file storage system created, but the database is not connected.
  // Called by: %s " when the database object is not connected.
  explicit TkvIniFile(TComponent* aOwner);

  std::u16string ReadString(const std::u16string& Section, const std::u16string& Ident, const std::u16string& Default,
                            bool aSpecificUser);
  void WriteString(const std::u16string& Section, const std::u16string& Ident, const std::u16string& Value,
                   bool aSpecificUser);
  int32_t ReadInteger(const std::u16string& Section, const std::u16string& Ident, int32_t Default, bool aSpecificUser);
  void WriteInteger(const std::u16string& Section, const std::u16string& Ident, int32_t Value, bool aSpecificUser);
  bool ReadBool(const std::u16string& Section, const std::u16string& Ident, bool Default, bool aSpecificUser);
  void WriteBool(const std::u16string& Section, const std::u16string& Ident, bool Value, bool aSpecificUser);
  // A stored text that is not a number raises EConvertError.
  double ReadFloat(const std::u16string& Section, const std::u16string& Ident, double Default, bool aSpecificUser);
  void WriteFloat(const std::u16string& Section, const std::u16string& Ident, double Value, bool aSpecificUser);
  double ReadDateTime(const std::u16string& Section, const std::u16string& Ident, double Default, bool aSpecificUser);
  void WriteDate(const std::u16string& Section, const std::u16string& Ident, double Value, bool aSpecificUser);
  void WriteDateTime(const std::u16string& Section, const std::u16string& Ident, double Value, bool aSpecificUser);
  TStringStream* ReadCLOB(const std::u16string& Section, const std::u16string& Ident, TStringStream* Default,
                          bool aSpecificUser);
  void WriteCLOB(const std::u16string& Section, const std::u16string& Ident, TStringStream* Value, bool aSpecificUser);
  void EraseSection(const std::u16string& Section, bool aSpecificUser);
  void DeleteKey(const std::u16string& Section, const std::u16string& Ident);
  bool SectionExists(const std::u16string& Section, bool aSpecificUser);
  bool ElementExists(const std::u16string& Section, const std::u16string& Ident, bool aSpecificUser);
  // The bytes of the Images row named Section + Ident of the application
  // database (a new stream the caller owns), or Default when there is no
  // such row or its Image is empty. aSpecificUser is not used.
  TMemoryStream* ReadMemoryStream(const std::u16string& Section, const std::u16string& Ident, TMemoryStream* Default,
                                  bool aSpecificUser);
  // Updates that row's Image, or adds the row; raises the engine's error.
  void WriteMemoryStream(const std::u16string& Section, const std::u16string& Ident, TMemoryStream* Value,
                         bool aSpecificUser);
  // The same as a JPEG picture (a new image the caller owns); stored bytes
  // that are no JPEG picture are reported and give Default.
  TJPEGImage* ReadImage(const std::u16string& Section, const std::u16string& Ident, TJPEGImage* Default,
                        bool aSpecificUser);
  void WriteImage(const std::u16string& Section, const std::u16string& Ident, const TJPEGImage* Value,
                  bool aSpecificUser);
  // The program file's name with ".ini" behind it (a program here has no
  // ".exe" to replace; a first ".exe" in any case is replaced).
  std::u16string FileName() const;
};

TkvSystemDB* SystemDatabase();
TkvIniFile* SystemIniFile();
void ReleaseSystemStores();
// The unit's use count: the first start traces "uSystemDB Initialization";
// the last stop traces "uSystemDB finalization" and frees HelpItemIDs.
void uSystemDBUnitStart();
void uSystemDBUnitStop();
int32_t uSystemDBUnitUseCount();

// ---- In-memory INI text ---------------------------------------------------------------------

enum TkvFrameworkSaveType { fstResources, fstConfigurationSettings, fstBusinessObjects, fstFileSystem };
enum TkvDataStorageType { dstIni, dstXML, dstJSON };

class TkvMemIni : public TMemIniFile {
  ZQB_CLASS(TkvMemIni, TMemIniFile)
 public:
  TkvMemIni();
  ~TkvMemIni() override;

  std::u16string GetAsString() const;
  void SetAsString(const std::u16string& Value);
  std::u16string AsString() const { return GetAsString(); }
  // A new stream holding AsString (its UTF-8 bytes, at position 0); the
  // caller owns it.
  std::unique_ptr<TStringStream> AsStream() const;
  TStringList* GetSections();

  void WriteString(const std::u16string& Section, const std::u16string& Ident, const std::u16string& Value) override;
  void WriteInteger(const std::u16string& Section, const std::u16string& Ident, int32_t Value) override;
  void WriteBool(const std::u16string& Section, const std::u16string& Ident, bool Value) override;
  void WriteFloat(const std::u16string& Section, const std::u16string& Ident, double Value) override;

  void Save();
  void Load();
  void SaveToTable(int32_t aResourceID, const std::u16string& aSaveFieldName, const std::u16string& aResourceTableName);
  void LoadFromTable(int32_t aResourceID, const std::u16string& aSaveFieldName,
                     const std::u16string& aResourceTableName);
  void SaveToBusinessObjects(const std::u16string& aBizObjName);
  void LoadFromBusinessObjects(const std::u16string& aBizObjName);
  void SaveToConfigSettings(const std::u16string& aSectionName, const std::u16string& aElementName,
                            bool aSaveForSpecificUser);
  void LoadFromConfigSettings(const std::u16string& aSectionName, const std::u16string& aElementName,
                              bool aSaveForSpecificUser);
  // Saved only when the write succeeded; a failed write raises.
  void SaveToFile(const std::u16string& aFileName);
  void LoadFromFile(const std::u16string& aFileName);

  std::u16string NonIniString;
  int32_t ID = 0;
  std::u16string SectionName;
  std::u16string FileName;
  std::u16string ElementName;
  TkvFrameworkSaveType FrameworkSaveType = fstConfigurationSettings;
  bool Saved = true;
  bool SaveForSpecificUser = false;
  TkvDataStorageType DataStorageType = dstIni;

 private:
  TZQBQuery* CheckQuery(const char16_t* Message);
  std::unique_ptr<TStringList> FSections;
  std::unique_ptr<TZQBQuery> Q;
};

// ---- GUI settings ---------------------------------------------------------------------------

struct TUlmexDatabaseSettings {
  std::u16string ServerName;
  std::u16string ServerDescription;
  std::u16string Signature;
  std::u16string EncryptionPassword;
  std::u16string ServerEncryptionPassword;
};

struct TkvFontSetting {
  std::u16string Name;
  int32_t Size = 0;
  int32_t Color = 0;
  bool Bold = false;
};

// The values of one look and feel of the business-object layouts.
struct TkvLayoutLookAndFeel {
  std::u16string Kind;  // "Office" or "Web"
  TkvFontSetting CaptionFont;
  int32_t CaptionTextColor = 0;
  bool CaptionUseDefaultFont = true;
  TkvFontSetting GroupFont;
  int32_t GroupTextColor = 0;
  bool GroupUseDefaultFont = true;
  int32_t GroupColor = 0;
  int32_t ControlBorderColor = 0;
  int32_t ItemOffset = 0;
  int32_t RootItemsAreaOffsetHorz = 0;
  int32_t RootItemsAreaOffsetVert = 0;
  int32_t ItemPadding[4] = {0, 0, 0, 0};  // bottom, left, right, top
};

class TkvLayoutSettings : public TComponent {
  ZQB_CLASS(TkvLayoutSettings, TComponent)
 public:
  explicit TkvLayoutSettings(TComponent* aOwner) : TComponent(aOwner) {}
  TkvFontSetting CaptionFont;
  int32_t CaptionTextColor = 0;
  bool CaptionUseDefaultFont = false;
  TkvFontSetting GroupFont;
  int32_t GroupColor = 0;
  bool GroupUseDefaultFont = false;
  int32_t GroupTextColor = 0;
  int32_t ControlBorderColor = 0;
  int32_t ItemOffset = 0;
  int32_t RootItemsAreaOffsetHorz = 0;
  int32_t RootItemsAreaOffsetVert = 0;
};

class TkvSystemSettings : public TComponent {
  ZQB_CLASS(TkvSystemSettings, TComponent)
 public:
  explicit TkvSystemSettings(TComponent* aOwner);
  ~TkvSystemSettings() override;

  void LoadSettings();
  void SaveSettings();
  // Item 0..3 of the look-and-feel list (Office, Office, Web, Office); nil
  // for any other value.
  const TkvLayoutLookAndFeel* LayoutLookAndFeel(int32_t Value);
  void AddHelpClass(const std::u16string& aHelpClassName) { HelpContextClassNames += u"," + aHelpClassName; }
  std::u16string GetHTMLStyleSheet();
  std::u16string GetDataviewerStyleSheet();
  std::u16string GetHTMLStyleSheetDark();
  std::u16string GetDefaultSettings();
  TUlmexDatabaseSettings UlmexDatabaseSettings();
  std::u16string GetRootEmailFolder();
  void SetRootEmailFolder(const std::u16string& Value);
  // The INI settings window "GlobalSystemSettingsForm" on the INI text;
  // edits are saved (SaveSettings) after the question.
  void OpenSettingsFormAndSave();
  // The framework's window, panel, control and dialog class names, sorted,
  // joined with commas; made on first read.
  std::u16string GetFrameworkClassNames();
  TkvMemIni* Ini() const { return FIni.get(); }
  void SetIni(TkvMemIni* Value) { FIni.reset(Value); }
  // Where SaveSettings writes when not connected ("" = the user's Documents
  // folder's "FrameworkSettings.ini").
  std::u16string NotConnectedFileName;

  int32_t DialogFormsColor = 0;
  int32_t BusinessObjectsColor = 0;
  int32_t ListFormsColor = 0;
  std::u16string GUICurrencyFormat;
  std::u16string GUIApplicationHelp;
  std::u16string GUIFontName;
  int32_t GUIFontSize = 0;
  std::u16string GUIReportingManual;
  std::u16string GUINumberFormat;
  int32_t GUILargeFontSize = 0;
  int32_t GUIGridFontSize = 0;
  bool ApplicationShowHint = true;
  int32_t ReadOnlyColor = 0;
  std::u16string HelpContextClassNames = u"TkvFrameworkForm";

 private:
  TkvLayoutSettings* LayoutSettings = nullptr;
  std::u16string FFrameworkClassNames;
  std::vector<TkvLayoutLookAndFeel> LookAndFeelList;
  std::u16string FDefaultSettings;
  std::u16string FHTMLStyleSheet;
  std::u16string FDataviewerStyleSheet;
  std::u16string FHTMLStyleSheetDark;
  std::unique_ptr<TkvMemIni> FIni;
  TUlmexDatabaseSettings FUlmexDatabaseSettings;
};

TkvSystemSettings* SystemSettings();
// Frees the GUI settings singleton (the application's end; tests).
void ReleaseSystemSettings();

// ---- Help contexts --------------------------------------------------------------------------

// A name-to-ID list filled from an SQL text on the shared query: two
// columns give the blank entry (five blanks, ID -1) and then each row's name
// and ID; one column gives the blank entry and the names, without IDs. An
// SQL text without "SELECT" in capitals is refused with the message "No SQL
// supplied to fill list ..." (the list unchanged); a failed query or another
// number of columns gives the timed message "... ERR uFrameworkFunctions
// 817." and an empty list. Names compare without regard to case.
class TkvIDStore : public TObject {
  ZQB_CLASS(TkvIDStore, TObject)
 public:
  // Filled at once from a non-empty SQL text.
  explicit TkvIDStore(const std::u16string& aSQLStr);
  void RefreshList();
  void AddPair(const std::u16string& aFieldString, int32_t aID) { FEntries.push_back({aFieldString, aID, true}); }
  // An entry without an ID (a list of one column).
  void Add(const std::u16string& aFieldString) { FEntries.push_back({aFieldString, -1, false}); }
  // The ID of the first entry of that name (ignoring case), or -1.
  int32_t ReturnID(const std::u16string& aIndexString) const;
  // The name of the first entry carrying that ID, or "".
  std::u16string NameByID(int32_t aID) const;
  int32_t Count() const { return int32_t(FEntries.size()); }
  void Clear() { FEntries.clear(); }
  std::u16string Strings(int32_t Index) const { return FEntries.at(size_t(Index)).Name; }
  // -1 for an entry without an ID.
  int32_t GetID(int32_t Index) const { return FEntries.at(size_t(Index)).ID; }
  bool HasID(int32_t Index) const { return FEntries.at(size_t(Index)).HasID; }
  const std::u16string& SQLStr() const { return FSQLStr; }
  // How often the list was read from the database.
  int32_t ReadCount() const { return FReadCount; }

 private:
  struct TEntry {
    std::u16string Name;
    int32_t ID;
    bool HasID;
  };
  std::vector<TEntry> FEntries;
  std::u16string FSQLStr;
  int32_t FReadCount = 0;
};

TkvIDStore* HelpItemIDs();
void ReleaseHelpItemIDs();

// One item of a popup menu as the help entries need it, and the menu (the
// entries the help context adds).
struct TkvMenuItem {
  std::u16string Caption;
  int32_t ImageIndex = -1;
  bool Enabled = true;
  bool Separator = false;
  std::function<void()> OnClick;
};

class TkvHelpMenu {
 public:
  TkvMenuItem* AddItem(const std::u16string& aCaption, std::function<void()> aOnClick, const std::u16string& aHint,
                       int32_t aImageIndex, bool aEnabled);
  void AddSpacer();
  std::vector<std::unique_ptr<TkvMenuItem>> Items;
};

// What the help entries open: the help window at a topic (-1: none chosen).
using TkvShowHelpHook = std::function<void(int32_t TopicID)>;
void SetShowHelpHook(TkvShowHelpHook Hook);

class TkvHelpContext : public TComponent {
  ZQB_CLASS(TkvHelpContext, TComponent)
 public:
  explicit TkvHelpContext(TComponent* aOwner) : TComponent(aOwner) {}
  void AddHelp(const std::u16string& aClassName, TkvHelpMenu* aMenu);
  void AddHelp(const TObject* Sender, TkvHelpMenu* aMenu);
  // The help entry of a business object's window menu.
  void AddHelpForObject(TkvHelpMenu* aMenu, const std::u16string& aClassOrBOName);
  void ShowHelpClick();
  static TkvMenuItem* FindHelpItem(TkvHelpMenu* aMenu);
  int32_t ContextID = 0;
  bool SetUpDone = false;

 private:
  bool CommonStart(const std::u16string& aName);
  void PutEntry(TkvHelpMenu* aMenu, const std::u16string& aCaption);
};
