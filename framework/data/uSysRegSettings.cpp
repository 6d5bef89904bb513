// The named sessions of the registry stand-in (see uSysRegSettings.h).
#include "framework/data/uSysRegSettings.h"

#include <utility>

#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbinifiles.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbprotect.h"
#include "platform/core/zqbsysutils.h"

namespace {

// Loads, edits and saves the connection settings of one named session in a registry file.
// LoadSettings reads the values into public fields, converts an old password form and writes
// defaults for a new session; SaveSettings writes the fields back and enters the database name in
// the family list. EditSettings hands a copy of the fields to the editor function held here and
// takes them back only when the editor reports changes and the port is valid. The object keeps its
// own store, FReg, which is replaced after each successful write through another store so that it
// sees the new values. A failed load drops FReg, and the key methods then return false.
TkvSysRegSettingsEditor gSysRegEditor;

// The rolling key's affine step of the scrambled DBP form.
constexpr uint32_t kScrambleFactor = 40503;
// Both constants are part of the stored form: with other values DecryptStr could no longer read
// passwords that were written earlier.
constexpr uint32_t kScrambleIncrement = 17209;

// Computed in 32 bits, where the largest case, (255 + 65535) * 40503 + 17209, still fits; the mask
// then keeps the low 16 bits. Key 4 and byte 0x41 (65) give 69 * 40503 + 17209 = 2811916, which
// leaves 59404 (0xE80C).
uint16_t NextScrambleKey(uint16_t Key, uint8_t Scrambled) {
  return uint16_t(((uint32_t(Scrambled) + Key) * kScrambleFactor + kScrambleIncrement) & 0xFFFFu);
}

int ScrambledHexDigit(char16_t C) {
  if (C >= u'0' && C <= u'9') return C - u'0';
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  return -1;
}

// Control characters count as blanks too, since everything up to the space is cut. A text of
// blanks alone gives an empty string.
std::u16string SessionTrimmed(const std::u16string& S) {
  size_t b = 0, e = S.size();
  while (b < e && S[b] <= u' ') ++b;
  while (e > b && S[e - 1] <= u' ') --e;
  return S.substr(b, e - b);
}

// A string value, "" when missing or of another type.
std::u16string ReadSessionText(TRegistryStore& Reg, const std::u16string& Name) {
  try {
    return Reg.ReadString(Name);
  } catch (const Exception&) {
    return u"";
  }
}

// The family list with Name added as " Name," unless an entry already is
// that name (entries compared whole, without regard to case).
bool AddToSessionDatabases(std::u16string& List, const std::u16string& Name) {
  const std::u16string wanted = SessionTrimmed(Name);
  // An empty name would match the empty piece behind the list's last comma, and is not worth an
  // entry anyway.
  if (wanted.empty()) return false;
  size_t start = 0;
  // With the list " Data, Test," the name "data" matches the first piece and nothing is added,
  // while "Dat" matches none and the list becomes " Data, Test, Dat,". The bound includes
  // List.size(), where the last piece is empty and matches nothing.
  while (start <= List.size()) {
    size_t comma = List.find(u',', start);
    if (comma == std::u16string::npos) comma = List.size();
    if (SameText(SessionTrimmed(List.substr(start, comma - start)), wanted)) return false;
    start = comma + 1;
  }
  List += u" " + wanted + u",";
  return true;
}

}  // namespace

void SetSysRegSettingsEditor(TkvSysRegSettingsEditor Editor) { gSysRegEditor = std::move(Editor); }

bool SessionPortOfText(const std::u16string& Text, int32_t& Port) {
  const std::u16string t = SessionTrimmed(Text);
  if (t.empty()) {
    Port = 0;
    return true;
  }
  int32_t value = 0;
  for (char16_t c : t) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
    // Tested after each digit, so value never exceeds 655359 and cannot overflow however long the
    // text is. "70000" fails at its last digit; Port is left untouched on every failure.
    if (value > 65535) return false;
  }
  Port = value;
  return true;
}

// FReg is built from the member FRegistryFile because the parameter has been moved from by then;
// FRegistryFile must therefore stay declared before FReg. OnlogChange is set before the body runs,
// so the load below can already log.
TkvSysRegSettings::TkvSysRegSettings(TComponent* aOwner, const std::u16string& aAppName, std::string RegistryFile,
                                     TLogChangeEvent OnLog)
    : TComponent(aOwner),
      OnlogChange(std::move(OnLog)),
      FRegistryFile(std::move(RegistryFile)),
      FReg(std::make_unique<TRegistryStore>(FRegistryFile)) {
  TraceMessage(u"TkvSysRegSettings object created for Application: " + aAppName);
  if (!aAppName.empty()) SetAppName(aAppName);
}

TkvSysRegSettings::~TkvSysRegSettings() {
  FReg.reset();
  TraceMessage(u"TkvSysRegSettings object Destroy ");
}

void TkvSysRegSettings::DoLogChange(const std::u16string& aMessage, const std::vector<Variant>& Args) {
  // Calling an empty std::function throws, so a missing listener is skipped.
  if (OnlogChange) OnlogChange(aMessage, Args);
}

void TkvSysRegSettings::SetAppName(const std::u16string& Value) {
  FAppName = Value;
  LoadSettings();
}

std::u16string TkvSysRegSettings::DatabasePath() {
  if (FDatabasePath.empty()) FDatabasePath = ZQBFromUtf8(ProgramFolder()) + u"Database";
  return FDatabasePath;
}

std::u16string TkvSysRegSettings::StoredFormOf(const std::u16string& aPassword) {
  return aPassword.empty() ? u"" : ProtectText(aPassword);
}

std::u16string TkvSysRegSettings::StoredPassword(const std::u16string& aStored, const std::u16string& aAppName,
                                                 bool& Rewrite) {
  Rewrite = false;
  if (aStored.empty()) return u"";
  std::u16string clear;
  // Rewrite stays false here, so a protected value that cannot be opened remains in the registry
  // as it is instead of being replaced by an empty one.
  if (IsProtectedText(aStored)) return UnprotectText(aStored, clear) ? clear : u"";
  // The length of the session name is the starting key, so the name passed must be the one the
  // value was stored under.
  clear = DecryptStr(aStored, uint16_t(aAppName.size()));
  // A text that does not decode gives "" and is not rewritten, which keeps the stored value.
  Rewrite = !clear.empty();
  return clear;
}

void TkvSysRegSettings::LoadSettings() {
  if (FReg == nullptr) {
    DoLogChange(u"   failed, could not open registry key ");
    return;
  }
  // Read afresh: other objects and processes may have written since.
  FReg = std::make_unique<TRegistryStore>(FRegistryFile);
  DoLogChange(u"   Loading registry settings for: \"%s\"", {Variant(FAppName)});
  // The key is created when missing, so loading an unknown session name already adds it to the
  // registry.
  if (!FReg->OpenKey(MainRegistryKey(), true)) {
    DoLogChange(u"   failed, could not open registry key ");
    FReg.reset();
    return;
  }
  TRegistryStore& reg = *FReg;
  FDatabasePath = ReadSessionText(reg, u"DatabasePath");
  DatabaseName = ReadSessionText(reg, u"DatabaseName");
  RemoteIP = ReadSessionText(reg, u"RemoteIP");
  bool rewrite = false;
  DatabasePassword = StoredPassword(ReadSessionText(reg, u"DBP"), FAppName, rewrite);
  // Empty: the engine's own default signature.
  Signature = ReadSessionText(reg, u"Signature");
  const std::u16string user = ReadSessionText(reg, u"LoginUser");
  LoginUser = user.empty() ? u"Administrator" : user;
  bool portStored = false;
  try {
    portStored = reg.ValueExists(u"Port");
    // A stored port of another type throws and is treated as absent; it is then replaced only if
    // the session also has no database name.
    Port = portStored ? reg.ReadInteger(u"Port") : kDefaultSessionPort;
  } catch (const Exception&) {
    portStored = false;
    Port = kDefaultSessionPort;
  }
  try {
    if (rewrite) reg.WriteString(u"DBP", StoredFormOf(DatabasePassword));
    // ReadSessionText gives "" for a missing value and for one of another type, so both count as a
    // new session.
    if (DatabaseName.empty()) {
      // A new session: the defaults of what it lacks.
      if (!reg.ValueExists(u"DatabasePath")) reg.WriteString(u"DatabasePath", DatabasePath());
      DatabaseName = u"Data";
      reg.WriteString(u"DatabaseName", DatabaseName);
      // Asks whether the value exists, not whether it is empty, because an empty RemoteIP is a
      // valid choice that must not turn into 127.0.0.1.
      if (!reg.ValueExists(u"RemoteIP")) {
        RemoteIP = u"127.0.0.1";
        reg.WriteString(u"RemoteIP", RemoteIP);
      }
      if (!reg.ValueExists(u"DBP")) reg.WriteString(u"DBP", u"");
      if (!portStored) {
        Port = kDefaultSessionPort;
        reg.WriteInteger(u"Port", Port);
      }
      if (!reg.ValueExists(u"Signature")) reg.WriteString(u"Signature", u"");
      DoLogChange(u"   new registry settings created for this App with default values");
    }
  } catch (const Exception& e) {
    DoLogChange(u"   failed, could not open registry key ");
    DoLogChange(e.Message());
    // From here on HasRegistry is false and a later LoadSettings returns at once; SaveSettings
    // still works, as it opens a store of its own.
    FReg.reset();
    return;
  }
  DoLogChange(u"   completed loading registry settings.");
}

bool TkvSysRegSettings::SaveSettings() {
  TRegistryStore reg(FRegistryFile);
  const std::u16string key = MainRegistryKey();
  if (!reg.OpenKey(key, true)) {
    const std::u16string text =
        Format(u"Unable to create registry key \"%s\" cannot save-settings needed for the database", {key});
    ShowMessage(text);
    DoLogChange(text);
    return false;
  }
  try {
    // Calls the method rather than reading the field, so an empty folder is saved as the default
    // one.
    reg.WriteString(u"DatabasePath", DatabasePath());
    reg.WriteString(u"DatabaseName", DatabaseName);
    reg.WriteInteger(u"Port", Port);
    reg.WriteString(u"RemoteIP", RemoteIP);
    reg.WriteString(u"Signature", Signature);
    reg.WriteString(u"DBP", StoredFormOf(DatabasePassword));
    // The family key holds the session keys, so it exists once one does.
    if (reg.OpenKey(kUlmexRegistryKey, true)) {
      std::u16string list = ReadSessionText(reg, u"Databases");
      if (AddToSessionDatabases(list, DatabaseName)) reg.WriteString(u"Databases", list);
    }
  } catch (const Exception& e) {
    DoLogChange(u"Writing registry settings generated an error");
    DoLogChange(e.Message());
    // Not all was written: said so instead of the saved notice.
    ShowMessage(u"Writing registry settings generated an error: " + e.Message());
    return false;
  }
  // The object's own registry sees what was written.
  if (FReg != nullptr) FReg = std::make_unique<TRegistryStore>(FRegistryFile);
  DoLogChange(u"New settings saved for  \"%s\"", {Variant(FAppName)});
  ShowTimedMessage(u"New settings saved to the computer's Registry");
  return true;
}

bool TkvSysRegSettings::ConfirmSettings() {
  if (!OpenKey(MainRegistryKey(), true)) {
    const std::u16string text = Format(u"Unable to open registry key \"%s\"", {MainRegistryKey()});
    ShowMessage(text);
    DoLogChange(text);
    return false;
  }
  // The result tells only that the key could be opened; it is true as well when the user changed
  // nothing or the port was refused.
  EditSettings();
  return true;
}

void TkvSysRegSettings::EditSettings() {
  TkvSysRegSettingsEdit values;
  values.AppName = FAppName;
  values.DatabasePassword = DatabasePassword;
  values.DatabasePath = DatabasePath();
  values.DatabaseName = DatabaseName;
  values.RemoteIP = RemoteIP;
  values.Port = ZQBFromUtf8(std::to_string(Port));
  values.Settings = this;
  // The editor works on the copy in values and must set ChangesMade itself; otherwise everything
  // it entered is dropped.
  if (gSysRegEditor) gSysRegEditor(values);
  if (!values.ChangesMade) {
    ShowTimedMessage(u"No changes made");
    return;
  }
  int32_t port = 0;
  // Checked before the first field is assigned, so a port such as "70000" leaves the object as it
  // was. " 80 " is accepted as 80.
  if (!SessionPortOfText(values.Port, port)) {
    ShowMessage(Format(u"The port \"%s\" is not a whole number from 0 to 65535: the settings were not saved",
                       {values.Port}));
    return;
  }
  FDatabasePath = values.DatabasePath;
  DatabaseName = values.DatabaseName;
  Port = port;
  RemoteIP = values.RemoteIP;
  // Replaces the password in memory even if the editor reset it through Settings, so such an
  // editor has to put the new password into values as well.
  DatabasePassword = values.DatabasePassword;
  SaveSettings();
}

bool TkvSysRegSettings::SetRegistryPassword(const std::u16string& aAppName, const std::u16string& aPassword) {
  TRegistryStore reg(FRegistryFile);
  if (!reg.OpenKey(std::u16string(kUlmexRegistryKey) + u"\\" + aAppName, false)) return false;
  try {
    reg.WriteString(u"DBP", StoredFormOf(aPassword));
  } catch (const Exception&) {
    return false;
  }
  // Keeps the loaded session in step; otherwise its next SaveSettings would write the old password
  // back.
  if (SameText(aAppName, FAppName)) DatabasePassword = aPassword;
  // The new store has no key open, so a caller that used OpenKey before must open its key again.
  if (FReg != nullptr) FReg = std::make_unique<TRegistryStore>(FRegistryFile);
  return true;
}

bool TkvSysRegSettings::OpenKey(const std::u16string& aKey, bool aCanCreate) {
  return FReg != nullptr && FReg->OpenKey(aKey, aCanCreate);
}

void TkvSysRegSettings::CloseKey() {
  if (FReg != nullptr) FReg->CloseKey();
}

bool TkvSysRegSettings::GetKeyNames(TStrings* aStrings) {
  if (FReg == nullptr) return false;
  FReg->GetKeyNames(aStrings);
  return true;
}

std::u16string TkvSysRegSettings::EncryptStr(const std::u16string& S, uint16_t Key) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  const std::string bytes = ZQBToUtf8(S);
  std::u16string out;
  out.reserve(bytes.size() * 2);
  uint16_t key = Key;
  for (char ch : bytes) {
    // The high byte of the key masks each byte, and the masked result then drives the next key.
    // "AB" under key 4 gives 41 first, as 4 >> 8 is 0; the key becomes 0xE80C, and 0x42 ^ 0xE8
    // makes AA, so the text is "41AA".
    const uint8_t scrambled = uint8_t(uint8_t(ch) ^ uint8_t(key >> 8));
    out += kHex[scrambled >> 4];
    out += kHex[scrambled & 15];
    key = NextScrambleKey(key, scrambled);
  }
  return out;
}

std::u16string TkvSysRegSettings::DecryptStr(const std::u16string& S, uint16_t Key) {
  std::string bytes;
  bytes.reserve(S.size() / 2);
  uint16_t key = Key;
  for (size_t i = 0; i + 1 < S.size(); i += 2) {
    const int hi = ScrambledHexDigit(S[i]), lo = ScrambledHexDigit(S[i + 1]);
    if (hi < 0 || lo < 0) return u"";
    const uint8_t scrambled = uint8_t(hi * 16 + lo);
    bytes += char(uint8_t(scrambled ^ uint8_t(key >> 8)));
    // Fed with the scrambled byte, as in EncryptStr, so both directions run through the same keys.
    // Passing the clear byte would break everything after the first pair.
    key = NextScrambleKey(key, scrambled);
  }
  return ZQBFromUtf8(bytes);
}
