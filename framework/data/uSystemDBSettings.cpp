// The in-memory INI text, the GUI settings and the help contexts of the
// system database's unit (see uSystemDB.h and README.md, Settings).
#include <algorithm>
#include <string>

#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSystemDB.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbsysutils.h"

namespace {

// This object and the help list below are created on first request and freed by their Release
// functions, which also reset the pointer, so a later request builds a new one.
TkvSystemSettings* gSystemSettings = nullptr;
TkvIDStore* gHelpItemIDs = nullptr;
// Stays empty until SetShowHelpHook is called; ShowHelpClick does nothing while it is.
TkvShowHelpHook gShowHelp;

}  // namespace

// ---- TkvMemIni --------------------------------------------------------------------------------

TkvMemIni::TkvMemIni() {
  // The query is created only if the database is connected at this moment. An object built earlier
  // has no Q, and the table methods then throw through CheckQuery; the file and
  // configuration-settings methods do not need Q.
  if (DBObject()->Connected()) {
    Q = std::make_unique<TZQBQuery>(nullptr);
    Q->SetDatabaseName(DBObject()->DatabaseName());
    Q->SetSessionName(DBObject()->SessionName());
  }
}

TkvMemIni::~TkvMemIni() {
  // Unsaved data is only reported here, not written. Whoever owns the object has to call one of
  // the save methods before it goes.
  if (!Saved) TraceMessage(Format(u" *** MemIni Destructor. Data for \"%s\" NOT SAVED.", {SectionName}));
}

// INI data is rebuilt from the parsed sections, while other storage types keep their text as it
// came in NonIniString. SetAsString makes the same choice, so DataStorageType must be right before
// text goes in or comes out.
std::u16string TkvMemIni::GetAsString() const { return DataStorageType == dstIni ? Text() : NonIniString; }

// Leaves Saved for the caller to set: the load methods put it to true after this call, since text
// that has just been read is not a pending change.
void TkvMemIni::SetAsString(const std::u16string& Value) {
  if (DataStorageType == dstIni)
    SetText(Value);
  else
    NonIniString = Value;
}

std::unique_ptr<TStringStream> TkvMemIni::AsStream() const {
  return std::make_unique<TStringStream>(GetAsString());
}

TStringList* TkvMemIni::GetSections() {
  // The list belongs to this object and is refilled by the next call, so callers must neither
  // delete it nor count on its contents after asking again.
  if (!FSections) FSections = std::make_unique<TStringList>();
  ReadSections(FSections.get());
  return FSections.get();
}

// This and the other typed writers clear Saved before passing the value on, which is how the
// destructor knows that changes are pending. The flag is cleared even when the new value equals
// the old one.
void TkvMemIni::WriteString(const std::u16string& Section, const std::u16string& Ident, const std::u16string& Value) {
  Saved = false;
  TMemIniFile::WriteString(Section, Ident, Value);
}
void TkvMemIni::WriteInteger(const std::u16string& Section, const std::u16string& Ident, int32_t Value) {
  Saved = false;
  TMemIniFile::WriteInteger(Section, Ident, Value);
}
void TkvMemIni::WriteBool(const std::u16string& Section, const std::u16string& Ident, bool Value) {
  Saved = false;
  TMemIniFile::WriteBool(Section, Ident, Value);
}
void TkvMemIni::WriteFloat(const std::u16string& Section, const std::u16string& Ident, double Value) {
  Saved = false;
  TMemIniFile::WriteFloat(Section, Ident, Value);
}

// Writes to the place that FrameworkSaveType names, using the ID, names or file name kept in the
// object. A missing key (ID of 0 or less, or an empty section or element name) makes the call do
// nothing and leaves Saved as it was, so a caller can check Saved afterwards.
void TkvMemIni::Save() {
  switch (FrameworkSaveType) {
    case fstResources:
      if (ID > 0) SaveToTable(ID, u"ObjectProperties", u"Resources");
      break;
    case fstConfigurationSettings:
      if (!SectionName.empty() && !ElementName.empty())
        SaveToConfigSettings(SectionName, ElementName, SaveForSpecificUser);
      break;
    case fstBusinessObjects:
      if (ID > 0) SaveToTable(ID, u"Settings", u"BusinessObjects");
      break;
    case fstFileSystem:
      SaveToFile(FileName);
      break;
  }
}

void TkvMemIni::Load() {
  // The save type is put aside because LoadFromTable sets it to fstResources whichever table it
  // reads. Without the restore at the end, business object settings loaded here would go to the
  // Resources table on the next Save.
  const TkvFrameworkSaveType kept = FrameworkSaveType;
  switch (kept) {
    case fstResources:
      if (ID > 0) LoadFromTable(ID, u"ObjectProperties", u"Resources");
      break;
    case fstConfigurationSettings:
      if (!SectionName.empty() && !ElementName.empty())
        LoadFromConfigSettings(SectionName, ElementName, SaveForSpecificUser);
      break;
    case fstBusinessObjects:
      if (ID > 0) LoadFromTable(ID, u"Settings", u"BusinessObjects");
      break;
    case fstFileSystem:
      LoadFromFile(FileName);
      break;
  }
  FrameworkSaveType = kept;
}

TZQBQuery* TkvMemIni::CheckQuery(const char16_t* Message) {
  // Turns a missing query into an exception with the caller's own message, so the table methods
  // can use the result without a null test.
  if (!Q) throw Exception(Message);
  return Q.get();
}

void TkvMemIni::SaveToTable(int32_t aResourceID, const std::u16string& aSaveFieldName,
                            const std::u16string& aResourceTableName) {
  TZQBQuery* q = CheckQuery(u"Cannot Save To Resource, database is not connected");
  q->Close();
  // Table and field names cannot be bound as SQL parameters, so they go through QuoteIdent into
  // the text, while the stored text and the ID are bound. An UPDATE adds no row: the row with this
  // ID must already exist.
  q->SQL()->SetText(u"UPDATE \"" + QuoteIdent(aResourceTableName) + u"\" SET \"" + QuoteIdent(aSaveFieldName) +
                    u"\" = :MemoParam WHERE \"ID\" = :ID");
  q->Prepare();
  q->ParamByName(u"MemoParam")->SetValue(Variant(AsString()));
  q->ParamByName(u"ID")->SetValue(Variant(aResourceID));
  q->ExecSQL();
  q->UnPrepare();
  // Reached only when the statement ran without an exception; after a failure the data still
  // counts as unsaved.
  Saved = true;
}

void TkvMemIni::LoadFromTable(int32_t aResourceID, const std::u16string& aSaveFieldName,
                              const std::u16string& aResourceTableName) {
  // The target is recorded before the query is checked, so it changes even if the load then
  // throws. A later Save uses the ID kept here.
  FrameworkSaveType = fstResources;
  ID = aResourceID;
  TZQBQuery* q = CheckQuery(u"Cannot Load From Table, database is not connected");
  q->Close();
  q->SQL()->SetText(u"SELECT \"" + QuoteIdent(aSaveFieldName) + u"\" FROM \"" + QuoteIdent(aResourceTableName) +
                    u"\" WHERE \"ID\" = " + ZQBFromUtf8(std::to_string(aResourceID)));
  q->Open();
  // No matching row empties the current text. LoadFromBusinessObjects differs: there the text
  // stays as it was when the name is not found.
  SetAsString(q->IsEmpty() ? u"" : q->Fields(0)->AsString());
  q->Close();
  q->UnPrepare();
  Saved = true;
}

// Finds the row by name and not by ID, and leaves SectionName and FrameworkSaveType alone, so it
// does not change where a later Save goes.
void TkvMemIni::SaveToBusinessObjects(const std::u16string& aBizObjName) {
  TZQBQuery* q = CheckQuery(u"Cannot Save To Business Objects, database is not connected");
  q->Close();
  q->SQL()->SetText(u"UPDATE \"BusinessObjects\" SET \"Settings\" = :Settings WHERE \"Name\" = :Name");
  q->Prepare();
  q->ParamByName(u"Settings")->SetValue(Variant(AsString()));
  q->ParamByName(u"Name")->SetValue(Variant(aBizObjName));
  q->ExecSQL();
  q->UnPrepare();
  Saved = true;
}

void TkvMemIni::LoadFromBusinessObjects(const std::u16string& aBizObjName) {
  FrameworkSaveType = fstBusinessObjects;
  SectionName = aBizObjName;
  TZQBQuery* q = CheckQuery(u"Cannot Load From Business Objects, database is not connected");
  q->Close();
  q->SQL()->SetText(u"SELECT \"Settings\" FROM \"BusinessObjects\" WHERE \"Name\" = :Name");
  q->ParamByName(u"Name")->SetValue(Variant(aBizObjName));
  q->Open();
  // With no row of that name the present text is kept, so defaults set before the call survive.
  if (!q->IsEmpty()) SetAsString(q->Fields(0)->AsString());
  q->Close();
  q->UnPrepare();
  Saved = true;
}

void TkvMemIni::SaveToConfigSettings(const std::u16string& aSectionName, const std::u16string& aElementName,
                                     bool aSaveForSpecificUser) {
  // The whole text becomes the value of a single element in the system INI store. This path does
  // not use Q, so it also works for an object that was built without a query.
  SystemIniFile()->WriteString(aSectionName, aElementName, AsString(), aSaveForSpecificUser);
  Saved = true;
}

void TkvMemIni::LoadFromConfigSettings(const std::u16string& aSectionName, const std::u16string& aElementName,
                                       bool aSaveForSpecificUser) {
  FrameworkSaveType = fstConfigurationSettings;
  SectionName = aSectionName;
  ElementName = aElementName;
  SaveForSpecificUser = aSaveForSpecificUser;
  // The current text goes in as the default value, so text set beforehand serves as the fallback
  // for an element that is not stored.
  SetAsString(SystemIniFile()->ReadString(SectionName, ElementName, AsString(), SaveForSpecificUser));
  Saved = true;
}

void TkvMemIni::SaveToFile(const std::u16string& aFileName) {
  // The name is remembered before writing, so it stays changed even if the write fails.
  // SaveSettings relies on knowing this and puts the former name back itself.
  FileName = aFileName;
  const std::string name = ZQBToUtf8(aFileName);
  // The text is written as UTF-8, the encoding LoadFromFile expects. A false result becomes an
  // exception, which skips the line that marks the data as saved.
  if (!WriteFileReplacing(name, ZQBToUtf8(AsString()), false))
    throw EConvertError(u"Cannot write file " + aFileName);
  Saved = true;
}

void TkvMemIni::LoadFromFile(const std::u16string& aFileName) {
  FrameworkSaveType = fstFileSystem;
  FileName = aFileName;
  // Past the INI text bound, or not a regular file: refused unread.
  std::string bytes;
  std::u16string error;
  // A missing file and a refused one both throw, the second with the reader's own explanation. The
  // current text is replaced only after a successful read, though FileName and FrameworkSaveType
  // have changed by then.
  switch (ReadIniFileBytes(ZQBToUtf8(aFileName), bytes, error)) {
    case TIniFileRead::Missing:
      throw EConvertError(u"Cannot open file \"" + aFileName + u"\"");
    case TIniFileRead::Refused:
      throw EConvertError(error);
    case TIniFileRead::Read:
      break;
  }
  SetAsString(ZQBFromUtf8(bytes));
  Saved = true;
}

// ---- TkvSystemSettings ------------------------------------------------------------------------

namespace {

// Names the section twice over: it holds the SystemSettings element in the system INI store, and
// it is also a section inside the INI text stored in that element.
constexpr char16_t kGlobals[] = u"Globals";
constexpr char16_t kLayout[] = u"BusObjLayoutSettings";

// Shared opening of the three built-in style sheets, so a font declared here is declared in each
// of them.
constexpr char16_t kFontFaces[] =
    u"@font-face {font-family:Wingdings; panose-1:5 0 0 0 0 0 0 0 0 0;}\r\n"
    u"@font-face {font-family:\"Cambria Math\"; panose-1:2 4 5 3 5 4 6 3 2 4;}\r\n"
    u"@font-face {font-family:Calibri; panose-1:2 15 5 2 2 2 4 3 2 4;}\r\n";

// Fallback for the HTMLStyleSheet entry. The first literal is wrapped in a std::u16string because
// kFontFaces is an array, and C++ cannot add two character arrays with a plus sign.
std::u16string StandardSheet() {
  return std::u16string(u" <!-- STANDARD THEME --> <style type=\"text/css\"><!--\r\n") + kFontFaces +
         u"* {font-family: Tahoma; font-size: 12px; line-height: 140%; max-width: 800px;}\r\n"
         u".imgCaption {font-style: italic;}\r\n.twoColTable {border-collapse: collapse;}\r\n"
         u".twoColTable th {color: #F1D1B1; background-color: #664422;}\r\n.twoColTable td {padding: 4px;}\r\n"
         u".twoColTable tr {background-color: #F1D1B1;}\r\nb {font-weight: bold;}\r\n"
         u".tip {color: white; font-weight: bold; background-color: #664422; border-radius: 8px;}\r\n"
         u"h1 {color: white; font-size: 20px; font-weight: bold; background-color: #664422; border-top-right-radius: "
         u"20px;}\r\n" +
         std::u16string(u"h2 {font-size: 16px;}\r\nh3 {color: #553311;}\r\nh4 {color: #553311; border-left: 8px solid "
                        u"#664422;}\r\nh4 b {font-weight: bold;}\r\nh4 a {color: #553311;}\r\nh4 a:hover {color: "
                        u"#664422;}\r\nul {background-color: #F1D1B1; border-left: 8px solid #AA9977;}\r\nhr {}\r\nli "
                        u"{}\r\nol {background-color: #F1D1B1; border-left: 8px solid #AA9977;}\r\nimg {border-radius: "
                        u"8px; max-width: 760px;}\r\n.TwoColTable img {max-width: 380px;}\r\n.SQLScript {font-family: "
                        u"'Courier New'; background-color: #F1D1B1;}\r\na:hover {color: #664422;}\r\n--></style>");
}

std::u16string DataviewerSheet() {
  // Fallback for the DataviewerStyleSheet entry. It opens with the same theme comment as the
  // standard sheet, so that comment does not tell the two apart.
  return std::u16string(u" <!-- STANDARD THEME --> <style type=\"text/css\"><!--\r\n") + kFontFaces +
         u"* {font-family: Calibri; font-size: 14px; line-height: 120%; max-width: 900px;}\r\nhr {}\r\na {}\r\nb "
         u"{}\r\na:hover {}\r\n.SQL {font-family: 'Courier New'; background-color: #F1D1B1;}\r\n.visited {}\r\n"
         u".heading {color: white; font-size: 18px; font-weight: bold; background-color: #444444; border-radius: "
         u"6px;}\r\n.subheading {color: #444444; font-size: 16px; font-weight: bold;}\r\nh1 {color: white; font-size: "
         u"18px; font-weight: bold; background-color: #444444; border-radius: 6px;}\r\nh2 {color: #444444; font-size: "
         u"16px; font-weight: bold;}\r\nh3 {}\r\nh4 {border-left: 8px solid #664422;}\r\n--></style>";
}

// Fallback for the HTMLStyleSheetDark entry, used by GetHTMLStyleSheetDark when the INI text has
// none of its own.
std::u16string DarkSheet() {
  return std::u16string(u" <!--  DARK THEME: --> <style type=\"text/css\"><!--\r\n") + kFontFaces +
         u"* {font-family: consolas; font-size: 13px; color: white; background-color: #442200; max-width: 800px;}\r\n"
         u"p {}\r\nb {}\r\n.tip {color: #442200; font-weight: bold; background-color: #F1D1B1;}\r\nh1 {color: black; "
         u"font-size: 21px; font-weight: bold; background-color: #F1D1B1;}\r\nh2 {color: #F1D1B1;}\r\nh3 {color: "
         u"#F1D1B1;}\r\nh4 {}\r\nh4 b {}\r\nh4 a {}\r\nh4 a:hover {}\r\np b {}\r\n.twoColTable {}\r\n.twoColTable th "
         u"{background-color: #664422;}\r\n.twoColTable th p {}\r\n.twoColTable td {background-color: #664422;}\r\n"
         u".twoColTable tr {}\r\n.twoColTable tr b {}\r\n.twoColTable tr p {}\r\nul {background-color: #664422;}\r\nli "
         u"{}\r\nol {background-color: #664422;}\r\nimg {}\r\n.twoColTable img {}\r\n.SQLScript {color: white; "
         u"font-family: 'Courier New'; background-color: black;}\r\n.ImgCaption {}\r\na: {color: #9999FF;}\r\n"
         u"a:hover {color: #9999FF;}\r\n--></style>";
}

}  // namespace

// Creates the INI object but reads no settings; SystemSettings() calls LoadSettings straight after
// construction. FIni gets its own query only if the database is connected by now, but saving the
// settings does not depend on that.
TkvSystemSettings::TkvSystemSettings(TComponent* aOwner) : TComponent(aOwner), FIni(std::make_unique<TkvMemIni>()) {}

TkvSystemSettings::~TkvSystemSettings() {
  // Setting the flag also keeps the INI object's destructor from reporting the data as not saved.
  if (FIni) FIni->Saved = true;  // the settings are saved on purpose only
}

// Builds the text once and returns the kept copy afterwards. Colours are written in the Delphi
// hexadecimal style, so $00AFDDF3 is the same number as the 0x00AFDDF3 used as a fallback in
// LoadSettings.
std::u16string TkvSystemSettings::GetDefaultSettings() {
  if (FDefaultSettings.empty())
    FDefaultSettings =
        u"[Globals]\r\nGUICurrencyFormat=#,##0.00 \r\nGUIApplicationHelp=Ulmex General User Guide.pdf \r\n"
        u"GUIFontName=Segoe UI \r\nGUIFontSize=10 \r\nGUIReportingManual=FastReportUserManual4.6.pdf \r\n"
        u"GUINumberFormat=#,##0.## \r\nGUILargeFontSize=11 \r\nGUIGridFontSize=9 \r\nDialogFormsColor=$00AFDDF3 \r\n"
        u"ListFormsColor=$00D5DADD\r\nBusinessObjectsColor=$00FDDBEB\r\nApplicationShowHint=1\r\n \r\n";
  return FDefaultSettings;
}

void TkvSystemSettings::LoadSettings() {
  std::u16string text = GetDefaultSettings();
  // Without a connection the built-in text is used. With one, it is passed as the default for the
  // stored element, which holds a complete INI text of its own.
  if (DBObject()->Connected()) text = SystemIniFile()->ReadString(kGlobals, u"SystemSettings", text, false);
  FIni->SetAsString(text);
  // Filling the INI from storage is not a user's change, so it must not count as unsaved.
  FIni->Saved = true;
  TkvMemIni& ini = *FIni;
  // Each read carries a second fallback, which applies when the loaded text lacks that key. This
  // matters for texts stored before a key was added, since the built-in text then plays no part.
  GUICurrencyFormat = ini.ReadString(kGlobals, u"GUICurrencyFormat", u"#,##0.00");
  GUIApplicationHelp = ini.ReadString(kGlobals, u"GUIApplicationHelp", u"Ulmex General User Guide.pdf");
  GUIFontName = ini.ReadString(kGlobals, u"GUIFontName", u"Segoe UI");
  GUIFontSize = ini.ReadInteger(kGlobals, u"GUIFontSize", 10);
  GUIReportingManual = ini.ReadString(kGlobals, u"GUIReportingManual", u"FastReportUserManual4.6.pdf");
  GUINumberFormat = ini.ReadString(kGlobals, u"GUINumberFormat", u"#,##0.##");
  GUILargeFontSize = ini.ReadInteger(kGlobals, u"GUILargeFontSize", 11);
  GUIGridFontSize = ini.ReadInteger(kGlobals, u"GUIGridFontSize", 9);
  DialogFormsColor = ini.ReadInteger(kGlobals, u"DialogFormsColor", 0x00AFDDF3);
  ListFormsColor = ini.ReadInteger(kGlobals, u"ListFormsColor", 0x00D5DADD);
  BusinessObjectsColor = ini.ReadInteger(kGlobals, u"BusinessObjectsColor", 0x00FFDDEE);
  ReadOnlyColor = ini.ReadInteger(kGlobals, u"ReadOnlyColor", 0x00CCBBAA);
  ApplicationShowHint = ini.ReadBool(kGlobals, u"ApplicationShowHint", true);
}

// Copies the fields back into the INI object and then stores its whole text. Keys that no field
// stands for, such as the email folder, are kept because the INI object is updated and not
// rebuilt.
void TkvSystemSettings::SaveSettings() {
  TkvMemIni& ini = *FIni;
  ini.WriteString(kGlobals, u"GUICurrencyFormat", GUICurrencyFormat);
  ini.WriteString(kGlobals, u"GUIApplicationHelp", GUIApplicationHelp);
  ini.WriteString(kGlobals, u"GUIFontName", GUIFontName);
  ini.WriteInteger(kGlobals, u"GUIFontSize", GUIFontSize);
  ini.WriteString(kGlobals, u"GUIReportingManual", GUIReportingManual);
  ini.WriteString(kGlobals, u"GUINumberFormat", GUINumberFormat);
  ini.WriteInteger(kGlobals, u"GUILargeFontSize", GUILargeFontSize);
  ini.WriteInteger(kGlobals, u"GUIGridFontSize", GUIGridFontSize);
  ini.WriteInteger(kGlobals, u"DialogFormsColor", DialogFormsColor);
  ini.WriteInteger(kGlobals, u"ListFormsColor", ListFormsColor);
  ini.WriteInteger(kGlobals, u"BusinessObjectsColor", BusinessObjectsColor);
  ini.WriteBool(kGlobals, u"ApplicationShowHint", ApplicationShowHint);
  // The getters return the built-in sheet when none is stored, so the first save also writes those
  // sheets into the INI text. From then on the stored copy is used, and a changed built-in sheet
  // no longer shows.
  ini.WriteString(kGlobals, u"HTMLStyleSheetDark", GetHTMLStyleSheetDark());
  ini.WriteString(kGlobals, u"HTMLStyleSheet", GetHTMLStyleSheet());
  // The layout values exist only after LayoutLookAndFeel has been called. Until then the section
  // keeps whatever the loaded text held. Key names must match those read in that method, or a
  // saved value would not come back.
  if (LayoutSettings != nullptr) {
    const TkvLayoutSettings& l = *LayoutSettings;
    ini.WriteInteger(kLayout, u"CaptionFontColor", l.CaptionFont.Color);
    ini.WriteInteger(kLayout, u"CaptionFontSize", l.CaptionFont.Size);
    ini.WriteString(kLayout, u"CaptionFontName", l.CaptionFont.Name);
    ini.WriteInteger(kLayout, u"CaptionFontTextColor", l.CaptionTextColor);
    ini.WriteBool(kLayout, u"CaptionUseDefaultFont", l.CaptionUseDefaultFont);
    ini.WriteInteger(kLayout, u"ControlBorderColor", l.ControlBorderColor);
    ini.WriteInteger(kLayout, u"ItemOffset", l.ItemOffset);
    ini.WriteInteger(kLayout, u"RootItemsAreaOffsetHorz", l.RootItemsAreaOffsetHorz);
    ini.WriteInteger(kLayout, u"RootItemsAreaOffsetVert", l.RootItemsAreaOffsetVert);
    ini.WriteInteger(kLayout, u"GroupFontColor", l.GroupFont.Color);
    ini.WriteInteger(kLayout, u"GroupFontSize", l.GroupFont.Size);
    ini.WriteString(kLayout, u"GroupFontName", l.GroupFont.Name);
    ini.WriteInteger(kLayout, u"GroupTextColor", l.GroupTextColor);
    ini.WriteBool(kLayout, u"GroupUseDefaultFont", l.GroupUseDefaultFont);
    ini.WriteInteger(kLayout, u"GroupColor", l.GroupColor);
  }
  if (DBObject()->Connected()) {
    // Uses the same section and element that LoadSettings reads, and false for the user flag in
    // both places, so what is written here is what the next load finds.
    ini.SaveToConfigSettings(kGlobals, u"SystemSettings", false);
  } else {
    const std::u16string name = NotConnectedFileName.empty()
                                    ? ZQBFromUtf8(DocumentsFolder() + "/FrameworkSettings.ini")
                                    : NotConnectedFileName;
    // SaveToFile replaces the INI object's FileName. The former target is put back afterwards so
    // that this fallback file does not become the one used by a later Save.
    const std::u16string keptName = ini.FileName;
    const TkvFrameworkSaveType keptType = ini.FrameworkSaveType;
    ini.SaveToFile(name);
    ini.FileName = keptName;
    ini.FrameworkSaveType = keptType;
  }
}

// Reads the layout section on the first call, then hands out one of four entries by index. The
// pointer leads into LookAndFeelList, so callers must not delete it, and a later call for the same
// index may rewrite what it shows.
const TkvLayoutLookAndFeel* TkvSystemSettings::LayoutLookAndFeel(int32_t Value) {
  if (LayoutSettings == nullptr) {
    // Passes this as the owner. The non-null pointer also serves as the mark that the section has
    // been read, both here and in SaveSettings.
    LayoutSettings = new TkvLayoutSettings(this);
    TkvMemIni& ini = *FIni;
    TkvLayoutSettings& l = *LayoutSettings;
    l.CaptionFont = {ini.ReadString(kLayout, u"CaptionFontName", u"Tahoma"),
                     ini.ReadInteger(kLayout, u"CaptionFontSize", 7), ini.ReadInteger(kLayout, u"CaptionFontColor", 0x00225173),
                     true};
    l.CaptionTextColor = ini.ReadInteger(kLayout, u"CaptionFontTextColor", 0x00225173);
    l.CaptionUseDefaultFont = ini.ReadBool(kLayout, u"CaptionUseDefaultFont", false);
    l.ControlBorderColor = ini.ReadInteger(kLayout, u"ControlBorderColor", 0x00225173);
    l.ItemOffset = ini.ReadInteger(kLayout, u"ItemOffset", 4);
    l.RootItemsAreaOffsetHorz = ini.ReadInteger(kLayout, u"RootItemsAreaOffsetHorz", 3);
    l.RootItemsAreaOffsetVert = ini.ReadInteger(kLayout, u"RootItemsAreaOffsetVert", 2);
    l.GroupFont = {ini.ReadString(kLayout, u"GroupFontName", u"Tahoma"), ini.ReadInteger(kLayout, u"GroupFontSize", 10),
                   ini.ReadInteger(kLayout, u"GroupFontColor", 0x00FFFFFF), true};
    l.GroupTextColor = ini.ReadInteger(kLayout, u"GroupTextColor", 0x0017374F);
    l.GroupUseDefaultFont = ini.ReadBool(kLayout, u"GroupUseDefaultFont", false);
    l.GroupColor = ini.ReadInteger(kLayout, u"GroupColor", 0x00E0E0E0);
    // Sized once, in this first-call block; calls after that only change the entries, so pointers
    // handed out earlier stay valid.
    LookAndFeelList.assign(4, TkvLayoutLookAndFeel{});
    LookAndFeelList[0].Kind = LookAndFeelList[1].Kind = LookAndFeelList[3].Kind = u"Office";
    LookAndFeelList[2].Kind = u"Web";
  }
  auto apply = [this](TkvLayoutLookAndFeel& item, int32_t increase) {
    const TkvLayoutSettings& l = *LayoutSettings;
    item.CaptionFont = l.CaptionFont;
    // The size is copied from the shared settings just before the increase is added, so repeated
    // calls do not add up. With the default caption size of 7 and an increase of 4, every call
    // gives 11.
    item.CaptionFont.Size += increase;
    item.CaptionTextColor = l.CaptionTextColor;
    item.CaptionUseDefaultFont = l.CaptionUseDefaultFont;
    item.ControlBorderColor = l.ControlBorderColor;
    item.ItemOffset = l.ItemOffset;
    item.RootItemsAreaOffsetHorz = l.RootItemsAreaOffsetHorz;
    item.RootItemsAreaOffsetVert = l.RootItemsAreaOffsetVert;
    item.GroupFont = l.GroupFont;
    item.GroupFont.Size += increase;
    item.GroupTextColor = l.GroupTextColor;
    item.GroupUseDefaultFont = l.GroupUseDefaultFont;
    item.GroupColor = l.GroupColor;
  };
  switch (Value) {
    case 0:
      // Copied again on each call, so changes made to LayoutSettings since the last call are
      // picked up.
      apply(LookAndFeelList[0], 0);
      return &LookAndFeelList[0];
    case 1:
    case 2:
      return &LookAndFeelList[size_t(Value)];
    case 3:
      // The same layout with larger type and wider padding: by default the caption goes from 7 to
      // 11 and the group font from 10 to 14.
      apply(LookAndFeelList[3], 4);
      for (int32_t& p : LookAndFeelList[3].ItemPadding) p = 10;
      return &LookAndFeelList[3];
    // An index outside 0 to 3 gives null, which callers have to test for.
    default:
      return nullptr;
  }
}

std::u16string TkvSystemSettings::GetHTMLStyleSheet() {
  // The first answer is kept and an empty cache is what triggers the read, so later changes to the
  // INI entry are not seen while the cache holds text. The two getters below work the same way.
  if (FHTMLStyleSheet.empty()) FHTMLStyleSheet = FIni->ReadString(kGlobals, u"HTMLStyleSheet", StandardSheet());
  return FHTMLStyleSheet;
}
std::u16string TkvSystemSettings::GetDataviewerStyleSheet() {
  if (FDataviewerStyleSheet.empty())
    FDataviewerStyleSheet = FIni->ReadString(kGlobals, u"DataviewerStyleSheet", DataviewerSheet());
  return FDataviewerStyleSheet;
}
std::u16string TkvSystemSettings::GetHTMLStyleSheetDark() {
  if (FHTMLStyleSheetDark.empty()) FHTMLStyleSheetDark = FIni->ReadString(kGlobals, u"HTMLStyleSheetDark", DarkSheet());
  return FHTMLStyleSheetDark;
}

TUlmexDatabaseSettings TkvSystemSettings::UlmexDatabaseSettings() {
  // An empty ServerName marks the record as not yet filled. The engine is therefore asked only on
  // the first call, and callers receive a copy, so changing it does not affect the kept record.
  if (FUlmexDatabaseSettings.ServerName.empty()) {
    FUlmexDatabaseSettings.ServerName = u"ulmexserver";
    FUlmexDatabaseSettings.ServerDescription = u"Ulmex Database Server";
    FUlmexDatabaseSettings.Signature = u"ulmex_signat";  // 12 characters
    FUlmexDatabaseSettings.EncryptionPassword = GetGlobalEngine()->EncryptionPassword();
    FUlmexDatabaseSettings.ServerEncryptionPassword.clear();
  }
  return FUlmexDatabaseSettings;
}

std::u16string TkvSystemSettings::GetRootEmailFolder() {
  // Read from the INI object on every call and not cached, so a value set through
  // SetRootEmailFolder shows at once.
  return FIni->ReadString(u"EmailSettings", u"RootEmailFolder", u"c:\\EmailDownloads\\");
}
void TkvSystemSettings::SetRootEmailFolder(const std::u16string& Value) {
  // Changes only the text in memory and marks it unsaved; SaveSettings has to run for the folder
  // to be stored.
  FIni->WriteString(u"EmailSettings", u"RootEmailFolder", Value);
}

TkvSystemSettings* SystemSettings() {
  if (gSystemSettings == nullptr) {
    // The pointer is set before LoadSettings runs, so a nested call made during loading gets this
    // same object, with its fields possibly not yet filled, and does not start a second load.
    gSystemSettings = new TkvSystemSettings(Application());
    gSystemSettings->LoadSettings();
  }
  return gSystemSettings;
}

void ReleaseSystemSettings() {
  TkvSystemSettings* s = gSystemSettings;
  // Cleared before the delete, so that code running during destruction cannot obtain the object
  // that is going away. Calling this with nothing created is harmless, as deleting null does
  // nothing.
  gSystemSettings = nullptr;
  delete s;
}

// ---- Help contexts ----------------------------------------------------------------------------

TkvIDStore::TkvIDStore(const std::u16string& aSQLStr) : FSQLStr(aSQLStr) {
  // An empty statement gives an empty list without the message that RefreshList would show.
  if (!aSQLStr.empty()) RefreshList();
}

// Refills the list from the stored statement and decides by the number of columns what an entry
// is: one column gives names alone, two give a name and its ID. Any other count, or a failed
// query, leaves the list empty and shows a message.
void TkvIDStore::RefreshList() {
  // The search is case-sensitive, so a statement written with a lower-case "select" is turned
  // away. This happens before Clear, so the old entries and the read count stay as they were.
  if ((u" " + FSQLStr).find(u"SELECT") == std::u16string::npos) {
    ShowMessage(u"No SQL supplied to fill list ...");
    return;
  }
  Clear();
  // Counts attempts and not successes, because it goes up before the query runs.
  ++FReadCount;
  constexpr char16_t kBlank[] = u"     ";
  TkvQuery* q = DBExecQ();
  bool filled = false;
  try {
    q->RefreshData(FSQLStr);
    if (q->Active() && q->FieldCount() == 1) {
      Add(kBlank);
      for (q->First(); !q->Eof(); q->Next()) Add(q->Fields(0)->AsString());
      filled = true;
    } else if (q->Active() && q->FieldCount() == 2) {
      // The blank entry carries -1, the value ReturnID also gives for an unknown name, so choosing
      // the blank and finding nothing look alike to the caller.
      AddPair(kBlank, -1);
      // Columns are taken by position: the name must come first in the SELECT and the ID second.
      for (q->First(); !q->Eof(); q->Next()) AddPair(q->Fields(0)->AsString(), q->Fields(1)->AsInteger());
      filled = true;
    }
  } catch (const std::exception&) {
    // The query told its error; the list stays empty.
  }
  // An error halfway through the rows can leave some entries behind; clearing them means the list
  // is either complete or empty.
  if (!filled) {
    Clear();
    ShowTimedMessage(u"No SQL to create lookup list, or error in SQL formatting. ERR uFrameworkFunctions 817.");
  }
  // Runs after a failure too, because the handler above does not throw again. The query is thus
  // released on both paths.
  q->CloseUnprepare();
}

// Compares without regard to case and returns the first match, so for duplicate names the order of
// the query's rows decides.
int32_t TkvIDStore::ReturnID(const std::u16string& aIndexString) const {
  for (const TEntry& e : FEntries)
    if (SameText(e.Name, aIndexString)) return e.ID;
  return -1;
}

std::u16string TkvIDStore::NameByID(int32_t aID) const {
  // HasID is checked first so that entries without an ID cannot match by the number they happen to
  // hold.
  for (const TEntry& e : FEntries)
    if (e.HasID && e.ID == aID) return e.Name;
  return u"";
}

void ReleaseHelpItemIDs() {
  TkvIDStore* ids = gHelpItemIDs;
  // Once reset, the next HelpItemIDs() call runs the query again, which is one way to pick up
  // changed help items.
  gHelpItemIDs = nullptr;
  delete ids;
}

TkvIDStore* HelpItemIDs() {
  // The column order suits RefreshList, with the name first and the ID second. The table is read
  // once and the list kept, so rows added later are unknown until the list is refreshed or
  // released.
  if (gHelpItemIDs == nullptr) gHelpItemIDs = new TkvIDStore(u" SELECT CodeClassName, ID FROM HelpItems ");
  return gHelpItemIDs;
}

TkvMenuItem* TkvHelpMenu::AddItem(const std::u16string& aCaption, std::function<void()> aOnClick,
                                   const std::u16string& /*aHint*/, int32_t aImageIndex, bool aEnabled) {
  auto item = std::make_unique<TkvMenuItem>();
  item->Caption = aCaption;
  item->OnClick = std::move(aOnClick);
  item->ImageIndex = aImageIndex;
  item->Enabled = aEnabled;
  Items.push_back(std::move(item));
  // The menu owns the item through a unique_ptr, so the returned pointer stays good while the menu
  // grows and must not be deleted by the caller.
  return Items.back().get();
}

void TkvHelpMenu::AddSpacer() {
  auto item = std::make_unique<TkvMenuItem>();
  // A caption of "-" is the usual Delphi sign for a separator line; the flag says the same for
  // code that does not look at captions.
  item->Caption = u"-";
  item->Separator = true;
  Items.push_back(std::move(item));
}

// Replaces any earlier hook. Passing an empty one turns the help click into a no-op.
void SetShowHelpHook(TkvShowHelpHook Hook) { gShowHelp = std::move(Hook); }

namespace {

// Doubles as the mark by which FindHelpItem recognises the help entry. An unrelated item given
// this index would be taken for it and have its caption replaced.
constexpr int32_t kHelpImageIndex = 46;

// A readable title of a class name: the type prefix ("T", "Tkv") dropped
// and the words separated at capital letters.
std::u16string NiceClassName(const std::u16string& aClassName) {
  std::u16string name = aClassName;
  // "Tkv" is tested first, since only the single-letter prefix needs a capital after it. "TForm"
  // becomes "Form", while "Table" stays whole because its second letter is small.
  if (name.rfind(u"Tkv", 0) == 0) name.erase(0, 3);
  else if (name.size() > 1 && name[0] == u'T' && name[1] >= u'A' && name[1] <= u'Z') name.erase(0, 1);
  std::u16string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // A space goes in only where a capital follows something other than a capital, so runs of
    // capitals stay together. "TkvDBLogOnForm" becomes "DBLog On Form": B and L follow capitals,
    // while O and F follow small letters.
    if (i > 0 && name[i] >= u'A' && name[i] <= u'Z' && !(name[i - 1] >= u'A' && name[i - 1] <= u'Z')) out += u' ';
    out += name[i];
  }
  return out;
}

}  // namespace

TkvMenuItem* TkvHelpContext::FindHelpItem(TkvHelpMenu* aMenu) {
  if (aMenu == nullptr) return nullptr;
  for (auto& item : aMenu->Items)
    if (item->ImageIndex == kHelpImageIndex) return item.get();
  return nullptr;
}

// First step of the AddHelp methods. A false result means there is no HelpItems table, and the
// callers then stop with ContextID and the menu untouched, before HelpItemIDs() would query that
// table.
bool TkvHelpContext::CommonStart(const std::u16string& aName) {
  // Set before the table test, so the setup counts as done even where there is no help table.
  SetUpDone = true;
  if (!DBObject()->TableExists(u"HelpItems", false)) return false;
  SystemSettings()->AddHelpClass(aName);
  return true;
}

void TkvHelpContext::PutEntry(TkvHelpMenu* aMenu, const std::u16string& aCaption) {
  // An existing help entry only gets a new caption, so repeated calls do not pile up entries in
  // the menu.
  if (TkvMenuItem* item = FindHelpItem(aMenu)) {
    item->Caption = aCaption;
  } else if (aMenu != nullptr) {
    // The handler holds this object's address and reads ContextID when clicked. A later AddHelp
    // therefore changes what opens, and this object must live as long as the menu can be clicked.
    aMenu->AddItem(aCaption, [this] { ShowHelpClick(); }, u"", kHelpImageIndex, true);
  }
}

void TkvHelpContext::AddHelp(const std::u16string& aClassName, TkvHelpMenu* aMenu) {
  if (!CommonStart(aClassName)) return;
  // Only the exact name is looked up. The overload that takes an object also tries its parent
  // classes.
  ContextID = HelpItemIDs()->ReturnID(aClassName);
  if (ContextID > 0) PutEntry(aMenu, u"Show Help for \"" + NiceClassName(aClassName) + u"\"");
}

void TkvHelpContext::AddHelp(const TObject* Sender, TkvHelpMenu* aMenu) {
  // A null sender returns before CommonStart, so SetUpDone stays unset and a later call can still
  // do the setup.
  if (Sender == nullptr || !CommonStart(Sender->ClassName())) return;
  const TClassInfo* info = Sender->ClassInfo();
  ContextID = HelpItemIDs()->ReturnID(info->Name);
  std::u16string caption;
  if (ContextID >= 2) {
    caption = u"Show Help for: \"" + NiceClassName(info->Name) + u"\"";
  } else {
    // Climbs at most four parents and stops at the first one with an ID. If the class and its
    // parent give -1 and the grandparent gives 7, ContextID becomes 7 and the caption names the
    // grandparent as general help. An ID of 1 also ends the search, but adds no entry.
    for (int32_t step = 0; step < 4 && info != nullptr && ContextID < 1; ++step) {
      info = info->Parent;
      if (info == nullptr) break;
      ContextID = HelpItemIDs()->ReturnID(info->Name);
      if (ContextID >= 2) caption = u"Show General Help information for: \"" + NiceClassName(info->Name) + u"\"";
    }
  }
  if (ContextID > 1) PutEntry(aMenu, caption);
}

void TkvHelpContext::AddHelpForObject(TkvHelpMenu* aMenu, const std::u16string& aClassOrBOName) {
  if (!CommonStart(aClassOrBOName)) return;
  ContextID = HelpItemIDs()->ReturnID(aClassOrBOName);
  if (aMenu == nullptr) return;
  // Unlike PutEntry, this method adds without looking for an existing entry, so each call with a
  // menu extends it by a spacer and possibly a help item.
  aMenu->AddSpacer();
  if (ContextID > 1) {
    aMenu->AddItem(u"Show Help for the \"" + aClassOrBOName + u"\" database object", [this] { ShowHelpClick(); }, u"",
                   kHelpImageIndex, true);
  } else if (ContextID < 1) {
    ContextID = HelpItemIDs()->ReturnID(u"TkvFrameworkForm");
    if (ContextID != 1)
      aMenu->AddItem(u"Show general Help about how to use the system data-edit window ... ", [this] { ShowHelpClick(); },
                     u"", kHelpImageIndex, true);
  }
}

void TkvHelpContext::ShowHelpClick() {
  // IDs below 1 are all passed on as -1, giving the hook a single value for "no particular topic".
  if (gShowHelp) gShowHelp(ContextID >= 1 ? ContextID : -1);
}

// ---- The settings window and the class-name list -------------------------------------------

namespace {

// The framework's own window, panel, control and dialog classes.
const char16_t kFrameworkClassNames[] =
    u"TkvAboutForm, TkvAddTextFromCommentsForm, TkvAddTextFromTypesForm, TkvAddTextTemplatesMenu, TkvAllImagesViewGrid, "
    u"TkvBOCalendarWorkSurfaceForm, TkvBOViewGrid, TkvBOWorkSurfaceForm, TkvBaseComboBox, TkvBaseDBLayout, "
    u"TkvBaseHtPanel, TkvBaseInputForm, TkvBaseLayout, TkvBaseListForm, TkvBaseSyntaxEdit, "
    u"TkvBusObjDBLayout, TkvBusObjDBLayoutForm, TkvBusObjExportForm, TkvBusObjForm, TkvButton, "
    u"TkvCDSGrid, TkvCDSGridForm, TkvChangePasswordForm, TkvChart, TkvChartMenu, "
    u"TkvChartPanel, TkvChartSeriesDesignForm, TkvCheckBoxListForm, TkvChildDataGrid, TkvColourEdit, "
    u"TkvComboBox, TkvCompareDatabasesForm, TkvConfirmReplaceDialog, TkvCubePanel, TkvDBCalculatorEdit, "
    u"TkvDBCheckBox, TkvDBDateEdit, TkvDBFileNameEdit, TkvDBHtMemo, TkvDBLayout, "
    u"TkvDBLogOnForm, TkvDBProcedureForm, TkvDBProgressBar, TkvDBPropertiesForm, TkvDBSettingsForm, "
    u"TkvDBSpinEdit, TkvDBSyntaxEdit, TkvDBSyntaxMemoForm, TkvDBTextEdit, TkvDataEdit, "
    u"TkvDataEntryForm, TkvDataEntryPanel, TkvDataGrid, TkvDataviewerForm, TkvDatePickerForm, "
    u"TkvDiagramNavigatorForm, TkvDialogForm, TkvDisconnSyntaxEditForm, TkvDotButton, TkvFilterDialogForm, "
    u"TkvFilterEditPanel, TkvFindDialog, TkvForecastsEntryGrid, TkvForm, TkvFrameworkForm, "
    u"TkvFrameworkTestSelectionForm, TkvGridForm, TkvGridSearchPopupEdit, TkvGridSearchesPanel, TkvHTMLEditorForm, "
    u"TkvHTMLTableDialog, TkvHeightWidthForm, TkvHelpSystemForm, TkvHelpTree, TkvHolderForm, "
    u"TkvHtListView, TkvIDListViewer, TkvIDUsageChart, TkvImageViewerForm, TkvImagesViewGrid, "
    u"TkvIniSettingsForm, TkvKanbanPanel, TkvLayout, TkvLayoutForm, TkvLinkTableForm, "
    u"TkvLinkTableListForm, TkvListGridForm, TkvMainAppForm, TkvMemoForm, TkvMessageLogViewer, "
    u"TkvNamedForm, TkvPageControl, TkvParamsForm, TkvPhotoDescriptionPanel, TkvHelpMenu, "
    u"TkvProgressForm, TkvRadioGroupForm, TkvRapidEntryGridForm, TkvReadOnlyDBLayout, TkvReplaceDialog, "
    u"TkvResourcesTreeForm, TkvSaveablePanel, TkvScriptEditorForm, TkvSearchableCheckListForm, TkvSearchableListForm, "
    u"TkvShortcutLinksBar, TkvShortcutLinksBarButton, TkvSpinEditForm, TkvSplashForm, TkvStatusEditForm, "
    u"TkvStringInputForm, TkvSyntaxEdit, TkvSyntaxMemoForm, TkvSysRegSettingsForm, TkvTabSheetHolderForm, "
    u"TkvTextFindDialog, TkvToolButton, TkvTreeForm, TkvTreeToolBar, TkvTypesEditForm, "
    u"TkvVirtualSQLTree, TkvVirtualTree, TkvWHERESQLParsingForm, TkvWarningForm, TkvWebLinkForm, "
    u"TkvWorkSurfaceForm";

}  // namespace

void TkvSystemSettings::OpenSettingsFormAndSave() {
  // The editor works on a copy of the text. With no window service, a false answer from the editor
  // or a declined confirmation, the INI object stays as it was.
  std::u16string text = Ini()->AsString();
  if (WindowService() == nullptr || !WindowService()->EditIniSettings(u"GlobalSystemSettingsForm", text)) return;
  if (!SimpleCheck(u"Save Changes to System Settings?", false)) return;
  Ini()->SetAsString(text);
  SaveSettings();
}

std::u16string TkvSystemSettings::GetFrameworkClassNames() {
  if (FFrameworkClassNames.empty()) {
    std::vector<std::u16string> names;
    std::u16string word;
    for (const char16_t* c = kFrameworkClassNames;; ++c) {
      // The end of the string takes the same branch as a separator, so the last name is stored
      // before the loop ends. A comma followed by a space, or the break between two literals,
      // yields an empty word, which is skipped.
      if (*c == 0 || *c == u',' || *c == u' ') {
        if (!word.empty()) names.push_back(word);
        word.clear();
        if (*c == 0) break;
      } else {
        word += *c;
      }
    }
    // Sorted without regard to case, unlike the order in the literal: TkvBaseComboBox comes before
    // TkvBOViewGrid, because "a" sorts ahead of "o" once case is ignored.
    std::sort(names.begin(), names.end(),
              [](const std::u16string& A, const std::u16string& B) { return CompareText(A, B) < 0; });
    // Joined with bare commas, without the spaces of the source list. The result is kept, so
    // splitting and sorting happen only on the first call.
    for (size_t i = 0; i < names.size(); ++i) FFrameworkClassNames += (i == 0 ? u"" : u",") + names[i];
  }
  return FFrameworkClassNames;
}
