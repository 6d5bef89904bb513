// The system database, its settings stores, the in-memory INI text, the GUI
// settings and the help contexts (see uSystemDB.h and README.md).
#include "framework/data/uSystemDB.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbsysutils.h"

namespace {

// Keeps application settings as rows of the ConfigurationSettings table and offers them through
// calls in the style of an INI file. TkvIniFile holds no data: it turns its arguments into text
// where needed and passes them to the shared TkvSystemDB. There FindConfigID looks up the row of a
// section, element and user, and the row's ID then decides between insert and update or feeds the
// read query. Rows with StaffID 0 are the ones used when no specific user is asked for. Both
// objects are created on first use, need the main database object, and are freed by
// ReleaseSystemStores.
TkvSystemDB* gSystemDatabase = nullptr;
TkvIniFile* gSystemIniFile = nullptr;

// Takes the database name from Owner at the moment of the call, so the constructor may call it
// only after it has settled on SystemDB or SystemDB2.
TZQBQuery* NewConfigQuery(TkvSystemDB* Owner, const std::u16string& SQL) {
  auto* q = new TZQBQuery(Owner);
  q->SetDatabaseName(Owner->DatabaseName());
  q->SetSessionName(DBObject()->SessionName());
  q->SQL()->SetText(SQL);
  return q;
}

}  // namespace

// ---- TkvSystemDB ------------------------------------------------------------------------------

TkvSystemDB::TkvSystemDB(TComponent* aOwner) : TZQBDatabase(aOwner) {
  SetDatabase(u"SystemDB");
  SetSessionName(DBObject()->SessionName());
  try {
    SetDatabaseName(u"SystemDB");
    SetConnected(true);
  } catch (const std::exception&) {
    // Reached when naming or connecting under the first name throws; the same is tried once more
    // under a second name. If that fails too, the exception leaves the constructor.
    SetDatabaseName(u"SystemDB2");
    SetConnected(true);
  }
  // The four prepared statements are built once and reused with new parameters. The insert binds
  // the StaffID column from a parameter called UserID, the name that the other statements use as
  // well.
  ConfigInsertQuery = NewConfigQuery(
      this,
      u"INSERT INTO \"ConfigurationSettings\" (\"SectionName\", \"ElementName\", \"Value\", \"StaffID\") VALUES "
      u"(:SectionName, :ElementName, :Value, :UserID)");
  ConfigUpdateQuery = NewConfigQuery(
      this, u"UPDATE \"ConfigurationSettings\" SET \"Value\" = :Value, \"DateEdited\" = CURRENT_TIMESTAMP WHERE \"ID\" = :ID");
  // The same value is fetched twice: whole for texts, dates and CLOBs, and cut to 20 characters as
  // IntBoolValue for numbers and booleans. The longest 32-bit integer, -2147483648, needs 11.
  ConfigReadQuery = NewConfigQuery(this,
                                   u"SELECT \"Value\", CAST(\"Value\" AS VARCHAR(20)) AS \"IntBoolValue\" FROM "
                                   u"\"ConfigurationSettings\" WHERE \"ID\" = :ID");
  // Section and element are compared without regard to case, so "Grid" and "GRID" name the same
  // setting.
  FindIDQ = NewConfigQuery(this,
                           u"SELECT \"ID\" FROM \"ConfigurationSettings\" WHERE UPPER(\"SectionName\") = "
                           u"UPPER(:SectionName) AND UPPER(\"ElementName\") = UPPER(:ElementName) AND \"StaffID\" = "
                           u":UserID");
  // Has no fixed text; the section methods set their own SQL, and therefore close it first and
  // unprepare it afterwards.
  LocalQ = NewConfigQuery(this, u"");
  std::u16string names;
  if (Session() != nullptr)
    for (int32_t i = 0; i < Session()->DatabaseCount(); ++i)
      names += Session()->GetDatabase(i)->DatabaseName() + u", " + Session()->GetDatabase(i)->Database() + u"\r";
  TraceMessage(Format(u"\"%s.\" Count %d", {names, Session() != nullptr ? Session()->DatabaseCount() : 0}));
}

TkvSystemDB::~TkvSystemDB() {
  if (FStoredProc != nullptr) {
    // An exception that leaves a destructor ends the process, and closing can fail when the server
    // is gone, so it is swallowed here.
    try {
      FStoredProc->Close();
      FStoredProc->UnPrepare();
    } catch (const Exception&) {
    }
    delete FStoredProc;
    FStoredProc = nullptr;
  }
  for (TZQBQuery* q : {ConfigInsertQuery, ConfigUpdateQuery, ConfigReadQuery, FindIDQ, LocalQ}) {
    // Guarded for each query separately, so that one that fails to close is still deleted and the
    // rest are still handled.
    try {
      q->Close();
      q->UnPrepare();
    } catch (const Exception&) {
    }
    delete q;
  }
}

int32_t TkvSystemDB::CurrentUserID() {
  // Zero stands for not yet known, so the main database is asked again until it gives another
  // number. After that the ID is kept for the life of the object, and a later change of user is
  // not noticed.
  if (FAuthorID == 0) FAuthorID = DBObject()->AuthorID();
  return FAuthorID;
}

// Returns 0 when there is no row, which the callers take as not found. With aSpecificUser and user
// 7 only rows with StaffID 7 match, without it only those with 0; a missing user setting does not
// fall back to the shared one.
int32_t TkvSystemDB::FindConfigID(const std::u16string& aSectionName, const std::u16string& aElementName,
                                  bool aSpecificUser) {
  if (!FindIDQ->Prepared()) FindIDQ->Prepare();
  FindIDQ->ParamByName(u"SectionName")->SetValue(Variant(aSectionName));
  FindIDQ->ParamByName(u"ElementName")->SetValue(Variant(aElementName));
  FindIDQ->ParamByName(u"UserID")->SetValue(Variant(aSpecificUser ? CurrentUserID() : 0));
  FindIDQ->Open();
  const int32_t id = FindIDQ->IsEmpty() ? 0 : FindIDQ->Fields(0)->AsInteger();
  // Closed at once so that the next call can open it with new parameters.
  FindIDQ->Close();
  return id;
}

bool TkvSystemDB::FindConfigElement(const std::u16string& aSectionName, const std::u16string& aElementName,
                                    bool aSpecificUser) {
  return FindConfigID(aSectionName, aElementName, aSpecificUser) > 0;
}

bool TkvSystemDB::FindConfigSection(const std::u16string& aSectionName, bool aSpecificUser) {
  LocalQ->Close();
  LocalQ->SQL()->SetText(
      u"SELECT COUNT(*) FROM \"ConfigurationSettings\" WHERE UPPER(\"SectionName\") = UPPER(:SectionName) AND "
      u"\"StaffID\" = :UserID");
  LocalQ->ParamByName(u"SectionName")->SetValue(Variant(aSectionName));
  LocalQ->ParamByName(u"UserID")->SetValue(Variant(aSpecificUser ? CurrentUserID() : 0));
  LocalQ->Open();
  // COUNT gives one row even for an unknown section, so it is the number that decides; the test
  // for an empty result only protects the field access.
  const bool found = !LocalQ->IsEmpty() && LocalQ->Fields(0)->AsInteger() > 0;
  LocalQ->Close();
  LocalQ->UnPrepare();
  return found;
}

// Looks the setting up first and then updates its row or inserts a new one, so that repeated
// writes keep one row per section, element and user. Does nothing while the database is not
// connected.
void TkvSystemDB::WriteConfigStr(const std::u16string& aSectionName, const std::u16string& aElementName,
                                 const std::u16string& aStringValue, bool aSpecificUser) {
  if (!DBConnected) return;
  try {
    const int32_t id = FindConfigID(aSectionName, aElementName, aSpecificUser);
    if (id < 1) {
      if (!ConfigInsertQuery->Prepared()) ConfigInsertQuery->Prepare();
      ConfigInsertQuery->ParamByName(u"SectionName")->SetValue(Variant(aSectionName));
      ConfigInsertQuery->ParamByName(u"ElementName")->SetValue(Variant(aElementName));
      ConfigInsertQuery->ParamByName(u"Value")->SetValue(Variant(aStringValue));
      ConfigInsertQuery->ParamByName(u"UserID")->SetValue(Variant(aSpecificUser ? CurrentUserID() : 0));
      ConfigInsertQuery->ExecSQL();
    } else {
      if (!ConfigUpdateQuery->Prepared()) ConfigUpdateQuery->Prepare();
      ConfigUpdateQuery->ParamByName(u"Value")->SetValue(Variant(aStringValue));
      ConfigUpdateQuery->ParamByName(u"ID")->SetValue(Variant(id));
      ConfigUpdateQuery->ExecSQL();
    }
  } catch (const Exception& e) {
    // Only a message containing this error number is handled as a lost session; after other
    // database exceptions the method returns without a notice, and the caller cannot tell that
    // nothing was stored.
    if (e.Message().find(u"Error #1101") == std::u16string::npos) return;
    ShowTimedMessage(u"SERVER SESSION HAS BEEN LOST. Cannot retrieve data\r" + e.Message(), 3000);
    AddToMessageLog(u"MajorError", u"SERVER SESSION HAS BEEN LOST. Cannot retrieve data", u"", u"", true, true);
    // Switches the later calls over: reads then return their defaults and writes return at once,
    // instead of each running into the lost session again.
    DBConnected = false;
    try {
      // Disconnecting may itself fail when the session is already gone; that changes nothing for
      // the caller, so the exception is dropped.
      DBObject()->SetConnected(false);
    } catch (const Exception&) {
    }
  }
}

void TkvSystemDB::WriteConfigBoolean(const std::u16string& aSectionName, const std::u16string& aElementName,
                                     bool aBooleanValue, bool aSpecificUser) {
  // Stored as 1 or 0 because ReadConfigBoolean parses an integer and takes only 1 as true.
  WriteConfigStr(aSectionName, aElementName, aBooleanValue ? u"1" : u"0", aSpecificUser);
}

void TkvSystemDB::WriteConfigInteger(const std::u16string& aSectionName, const std::u16string& aElementName,
                                     int32_t aIntegerValue, bool aSpecificUser) {
  WriteConfigStr(aSectionName, aElementName, ZQBFromUtf8(std::to_string(aIntegerValue)), aSpecificUser);
}

void TkvSystemDB::WriteConfigCLOB(const std::u16string& aSectionName, const std::u16string& aElementName,
                                  TStringStream* aStreamValue, bool aSpecificUser) {
  // A null stream leaves a stored value as it is; to empty the setting, pass a stream without
  // content.
  if (!DBConnected || aStreamValue == nullptr) return;
  // The whole stream is the value; failures travel on to the caller.
  const std::u16string value = aStreamValue->DataString();
  const int32_t id = FindConfigID(aSectionName, aElementName, aSpecificUser);
  if (id < 1) {
    if (!ConfigInsertQuery->Prepared()) ConfigInsertQuery->Prepare();
    ConfigInsertQuery->ParamByName(u"SectionName")->SetValue(Variant(aSectionName));
    ConfigInsertQuery->ParamByName(u"ElementName")->SetValue(Variant(aElementName));
    ConfigInsertQuery->ParamByName(u"Value")->SetValue(Variant(value));
    ConfigInsertQuery->ParamByName(u"UserID")->SetValue(Variant(aSpecificUser ? CurrentUserID() : 0));
    ConfigInsertQuery->ExecSQL();
  } else {
    if (!ConfigUpdateQuery->Prepared()) ConfigUpdateQuery->Prepare();
    ConfigUpdateQuery->ParamByName(u"Value")->SetValue(Variant(value));
    ConfigUpdateQuery->ParamByName(u"ID")->SetValue(Variant(id));
    ConfigUpdateQuery->ExecSQL();
  }
}

// Finds the ID and opens the shared read query on that row. A null result tells the caller to use
// its default; otherwise the query comes back open and the caller must close it after taking the
// value. As there is only one such query, a second OpenValue closes the first result. The log
// format must have two %s, for section and element.
TZQBQuery* TkvSystemDB::OpenValue(const std::u16string& aSectionName, const std::u16string& aElementName,
                                  bool aSpecificUser, const std::u16string& aLogFormat) {
  const int32_t id = FindConfigID(aSectionName, aElementName, aSpecificUser);
  if (id <= 0) return nullptr;
  ConfigReadQuery->Close();
  if (!ConfigReadQuery->Prepared()) ConfigReadQuery->Prepare();
  ConfigReadQuery->ParamByName(u"ID")->SetValue(Variant(id));
  ConfigReadQuery->Open();
  DBObject()->SaveToStatementLog(Format(aLogFormat, {aSectionName, aElementName}));
  // The row can disappear between the lookup of its ID and this read; that counts as not found.
  if (ConfigReadQuery->IsEmpty()) {
    ConfigReadQuery->Close();
    return nullptr;
  }
  return ConfigReadQuery;
}

std::u16string TkvSystemDB::ReadConfigStr(const std::u16string& aSectionName, const std::u16string& aElementName,
                                          const std::u16string& aDefault, bool aSpecificUser) {
  if (!DBConnected) return aDefault;
  TZQBQuery* q = OpenValue(aSectionName, aElementName, aSpecificUser, u"String %s %s. ");
  if (q == nullptr) return aDefault;
  const std::u16string v = q->Fields(0)->AsString();
  q->Close();
  // A setting stored as an empty text is returned as such; the default is only for a missing row
  // or a missing connection.
  return v;
}

namespace {

// The integer of the first 20 characters of a stored value; EConvertError
// "'<text>' is not a valid integer value" when it is none.
int32_t StoredInteger(const std::u16string& Text) {
  int32_t v = 0;
  if (!TryIniTextToInt(Text, v)) throw EConvertError(Format(u"'%s' is not a valid integer value", {Text}));
  return v;
}

}  // namespace

bool TkvSystemDB::ReadConfigBoolean(const std::u16string& aSectionName, const std::u16string& aElementName,
                                    bool aDefault, bool aSpecificUser) {
  if (!DBConnected) return aDefault;
  TZQBQuery* q = OpenValue(aSectionName, aElementName, aSpecificUser, u"Boolean %s %s. ");
  if (q == nullptr) return aDefault;
  const std::u16string text = q->FieldByName(u"IntBoolValue")->AsString();
  // The text is copied and the query closed before the conversion, because StoredInteger may throw
  // and would otherwise leave the query open.
  q->Close();
  // Stored 1 is true, and any other integer, such as 0 or 2, is false. A text that is no integer
  // raises EConvertError instead of giving aDefault.
  return StoredInteger(text) == 1;
}

int32_t TkvSystemDB::ReadConfigInteger(const std::u16string& aSectionName, const std::u16string& aElementName,
                                       int32_t aDefault, bool aSpecificUser) {
  if (!DBConnected) return aDefault;
  TZQBQuery* q = OpenValue(aSectionName, aElementName, aSpecificUser, u"Integer %s %s. ");
  if (q == nullptr) return aDefault;
  const std::u16string text = q->FieldByName(u"IntBoolValue")->AsString();
  q->Close();
  // The default does not cover a stored text that is no number: that raises EConvertError, so
  // callers reading values edited by hand should expect it.
  return StoredInteger(text);
}

double TkvSystemDB::ReadConfigDateTime(const std::u16string& aSectionName, const std::u16string& aElementName,
                                       double aDefault, bool aSpecificUser) {
  if (!DBConnected) return aDefault;
  TZQBQuery* q = OpenValue(aSectionName, aElementName, aSpecificUser, u"DateTime %s %s. ");
  if (q == nullptr) return aDefault;
  const std::u16string text = q->Fields(0)->AsString();
  q->Close();
  // The blank between day and time chooses the parser: a text without one is read as a date alone.
  return text.find(u' ') == std::u16string::npos ? GetGlobalEngine()->SQLStrToDate(text)
                                                  : GetGlobalEngine()->SQLStrToDateTime(text);
}

// The caller owns the result. Given aDefault, the value is written into that stream and the same
// pointer returned; without it a new stream is made, empty when the setting is missing. Null comes
// back when copying fails, or when there is neither a connection nor a default.
TStringStream* TkvSystemDB::ReadConfigCLOB(const std::u16string& aSectionName, const std::u16string& aElementName,
                                           TStringStream* aDefault, bool aSpecificUser) {
  if (!DBConnected) return aDefault;
  TStringStream* result = aDefault != nullptr ? aDefault : new TStringStream();
  TZQBQuery* q = OpenValue(aSectionName, aElementName, aSpecificUser, u"<b>CLOB</b> %s %s. ");
  if (q == nullptr) return result;
  try {
    const std::string bytes = ZQBToUtf8(q->Fields(0)->AsString());
    // The length is counted in UTF-8 bytes, not in characters; a text of three letters with one
    // umlaut writes four bytes.
    result->WriteBuffer(bytes.data(), int32_t(bytes.size()));
  } catch (const Exception&) {
    // Only a stream made here is deleted; aDefault still belongs to the caller, who must keep his
    // own pointer to it because the result becomes null.
    if (result != aDefault) delete result;
    result = nullptr;
  }
  q->Close();
  return result;
}

// The section name is compared as written, without the UPPER used by the lookups. Without
// aSpecificUser there is no condition on StaffID, so the rows of all users are deleted along with
// the shared ones.
void TkvSystemDB::DeleteEntireSection(const std::u16string& aSectionName, bool aSpecificUser) {
  LocalQ->Close();
  LocalQ->SQL()->SetText(aSpecificUser ? u"DELETE FROM \"ConfigurationSettings\" WHERE \"SectionName\" = :SectionName "
                                         u"AND \"StaffID\" = :UserID"
                                       : u"DELETE FROM \"ConfigurationSettings\" WHERE \"SectionName\" = :SectionName");
  LocalQ->ParamByName(u"SectionName")->SetValue(Variant(aSectionName));
  // Set only for the statement that has this parameter.
  if (aSpecificUser) LocalQ->ParamByName(u"UserID")->SetValue(Variant(CurrentUserID()));
  LocalQ->ExecSQL();
  LocalQ->Close();
  LocalQ->UnPrepare();
}

void TkvSystemDB::DeleteSectionValue(const std::u16string& aSectionName, const std::u16string& aValue) {
  LocalQ->Close();
  LocalQ->SQL()->SetText(
      u"DELETE FROM \"ConfigurationSettings\" WHERE \"SectionName\" = :SectionName AND \"Value\" = :Value AND "
      u"\"StaffID\" = :UserID");
  LocalQ->ParamByName(u"SectionName")->SetValue(Variant(aSectionName));
  LocalQ->ParamByName(u"Value")->SetValue(Variant(aValue));
  LocalQ->ParamByName(u"UserID")->SetValue(Variant(CurrentUserID()));
  LocalQ->ExecSQL();
  LocalQ->Close();
  LocalQ->UnPrepare();
}

// ---- TkvIniFile and the singletons ----------------------------------------------------------

TkvIniFile::TkvIniFile(TComponent* aOwner) : TComponent(aOwner) {
  // Refuses to exist without a connection and names the owner's class in the message, to show who
  // asked too early. Since the constructor throws, SystemIniFile keeps its null pointer and can
  // try again later.
  if (!DBObject()->Connected())
    throw Exception(Format(u"Ini-file storage system created, but the database is not connected. Called by: %s ",
                           {aOwner != nullptr ? aOwner->ClassName() : std::u16string(u"nil")}));
}

std::u16string TkvIniFile::ReadString(const std::u16string& Section, const std::u16string& Ident,
                                      const std::u16string& Default, bool aSpecificUser) {
  // Asks for the database object on each call instead of keeping a pointer, as do the other
  // methods here; after ReleaseSystemStores a kept pointer would refer to a deleted object.
  return SystemDatabase()->ReadConfigStr(Section, Ident, Default, aSpecificUser);
}
void TkvIniFile::WriteString(const std::u16string& Section, const std::u16string& Ident, const std::u16string& Value,
                             bool aSpecificUser) {
  SystemDatabase()->WriteConfigStr(Section, Ident, Value, aSpecificUser);
}
int32_t TkvIniFile::ReadInteger(const std::u16string& Section, const std::u16string& Ident, int32_t Default,
                                bool aSpecificUser) {
  return SystemDatabase()->ReadConfigInteger(Section, Ident, Default, aSpecificUser);
}
void TkvIniFile::WriteInteger(const std::u16string& Section, const std::u16string& Ident, int32_t Value,
                              bool aSpecificUser) {
  SystemDatabase()->WriteConfigInteger(Section, Ident, Value, aSpecificUser);
}
bool TkvIniFile::ReadBool(const std::u16string& Section, const std::u16string& Ident, bool Default,
                          bool aSpecificUser) {
  return SystemDatabase()->ReadConfigBoolean(Section, Ident, Default, aSpecificUser);
}
void TkvIniFile::WriteBool(const std::u16string& Section, const std::u16string& Ident, bool Value,
                           bool aSpecificUser) {
  SystemDatabase()->WriteConfigBoolean(Section, Ident, Value, aSpecificUser);
}

namespace {

// Writes up to 15 significant digits without trailing zeros: 0.1 becomes "0.1" and a third
// 0.333333333333333. A double can need 17 digits to come back exactly, so the last bits of a value
// may change on the way through the table.
std::u16string FloatText(double Value) {
  std::string t = std::to_string(Value);
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%.15g", Value);
  t = buffer;
  return ZQBFromUtf8(t);
}

}  // namespace

double TkvIniFile::ReadFloat(const std::u16string& Section, const std::u16string& Ident, double Default,
                             bool aSpecificUser) {
  // The default travels as text too, so it is rounded to 15 digits and parsed like a stored value.
  const std::u16string text = ReadString(Section, Ident, FloatText(Default), aSpecificUser);
  const std::string t = ZQBToUtf8(text);
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // strtod stops at the first character it cannot use, so "1.5x" leaves end on the x and is
  // refused, as is "1.5" with a blank behind it. The empty text needs its own test: there end
  // already points at the closing zero and the value would pass as 0.
  if (t.empty() || end == nullptr || *end != 0)
    throw EConvertError(Format(u"'%s' is not a valid floating point value", {text}));
  return v;
}
void TkvIniFile::WriteFloat(const std::u16string& Section, const std::u16string& Ident, double Value,
                            bool aSpecificUser) {
  WriteString(Section, Ident, FloatText(Value), aSpecificUser);
}
double TkvIniFile::ReadDateTime(const std::u16string& Section, const std::u16string& Ident, double Default,
                                bool aSpecificUser) {
  return SystemDatabase()->ReadConfigDateTime(Section, Ident, Default, aSpecificUser);
}
void TkvIniFile::WriteDate(const std::u16string& Section, const std::u16string& Ident, double Value,
                           bool aSpecificUser) {
  // Stores the day alone, so the time part of Value is lost; use WriteDateTime to keep it.
  WriteString(Section, Ident, GetGlobalEngine()->DateToSQLStr(Value), aSpecificUser);
}
void TkvIniFile::WriteDateTime(const std::u16string& Section, const std::u16string& Ident, double Value,
                               bool aSpecificUser) {
  WriteString(Section, Ident, GetGlobalEngine()->DateTimeToSQLStr(Value, false), aSpecificUser);
}
TStringStream* TkvIniFile::ReadCLOB(const std::u16string& Section, const std::u16string& Ident, TStringStream* Default,
                                    bool aSpecificUser) {
  // Ownership of the returned stream follows ReadConfigCLOB: it is Default itself, a new stream
  // the caller must delete, or null.
  return SystemDatabase()->ReadConfigCLOB(Section, Ident, Default, aSpecificUser);
}
void TkvIniFile::WriteCLOB(const std::u16string& Section, const std::u16string& Ident, TStringStream* Value,
                           bool aSpecificUser) {
  SystemDatabase()->WriteConfigCLOB(Section, Ident, Value, aSpecificUser);
}
void TkvIniFile::EraseSection(const std::u16string& Section, bool aSpecificUser) {
  SystemDatabase()->DeleteEntireSection(Section, aSpecificUser);
}
void TkvIniFile::DeleteKey(const std::u16string& Section, const std::u16string& Ident) {
  SystemDatabase()->DeleteSectionValue(Section, Ident);
}
bool TkvIniFile::SectionExists(const std::u16string& Section, bool aSpecificUser) {
  return SystemDatabase()->FindConfigSection(Section, aSpecificUser);
}
bool TkvIniFile::ElementExists(const std::u16string& Section, const std::u16string& Ident, bool aSpecificUser) {
  return SystemDatabase()->FindConfigElement(Section, Ident, aSpecificUser);
}

// Only derives a name from the program's file; the settings themselves are in the database.
// "Tool.EXE" gives "Tool.ini", and a program without that extension, such as "tool", gives
// "tool.ini".
std::u16string TkvIniFile::FileName() const {
  std::u16string name = ZQBFromUtf8(ProgramFileName());
  std::u16string lower = name;
  // Changes ASCII letters one for one, so a position found in lower is also right in name, whose
  // own letter case is kept.
  for (auto& c : lower)
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
  const size_t at = lower.find(u".exe");
  if (at != std::u16string::npos) return name.replace(at, 4, u".ini");
  return name + u".ini";
}

TkvSystemDB* SystemDatabase() {
  // The application object becomes the owner, so the store may also be destroyed with it;
  // ReleaseSystemStores takes that into account. If the constructor throws, the pointer stays null
  // and the next call starts over.
  if (gSystemDatabase == nullptr) gSystemDatabase = new TkvSystemDB(Application());
  return gSystemDatabase;
}

TkvIniFile* SystemIniFile() {
  if (gSystemIniFile == nullptr) gSystemIniFile = new TkvIniFile(Application());
  return gSystemIniFile;
}

// Meant for the end of the application, where the stores may already be on their way out through
// their owner. One marked csDestroying is left alone, because deleting it here would destroy it
// twice.
void ReleaseSystemStores() {
  if (TkvSystemDB* db = gSystemDatabase; db != nullptr && !db->HasState(csDestroying)) {
    // Cleared before the delete, so that the global never points to an object under destruction. A
    // later call of SystemDatabase creates a new one.
    gSystemDatabase = nullptr;
    delete db;
  }
  if (TkvIniFile* ini = gSystemIniFile; ini != nullptr && !ini->HasState(csDestroying)) {
    gSystemIniFile = nullptr;
    delete ini;
  }
  ReleaseHelpItemIDs();
}
