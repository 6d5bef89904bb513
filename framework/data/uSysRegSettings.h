// The named sessions of the current user: one registry key per session,
// SOFTWARE\Ulmex\<session> of the registry stand-in (registry.ini of the
// configuration folder, mode 0600), with the values
//   DatabasePath (string): the engine's configuration and catalogue folder;
//   DatabaseName (string), RemoteIP (string: empty runs in the process),
//   Port (32-bit integer), Signature (string: empty is the engine's own
//   default), DBP (string: the log-on password), LoginUser (string, read
//   only: the engine user, "Administrator" when absent);
// and the family list SOFTWARE\Ulmex / Databases: entries " name,", each
// database name that a session saved, once.
//
// DBP is written protected (ProtectText, zqbprotect.h; empty for no
// password). Reading takes one rule: a protected value is unprotected (one
// this user's key does not open reads as empty); any other value is the
// older scrambled hex form, read with DecryptStr under the session name's
// length, and rewritten protected at once. The password is never traced,
// logged or shown.
//
// A new session (no DatabaseName) gets the defaults written for the values
// it lacks: DatabasePath the program's folder + "Database", DatabaseName
// "Data", RemoteIP "127.0.0.1", Port 12010, Signature and DBP empty (no
// built-in password: the first connect asks for it). Values already stored
// stay as they are.
//
// EditSettings shows the installed editor (the utility's dialog) with the
// values; what it changed is saved. Without an editor nothing changes.
//
// Threading: an object belongs to the thread that uses it; the editor is
// installed on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/zqbclasses.h"
#include "platform/core/zqbvariant.h"

class TRegistryStore;
class TStrings;
class TkvSysRegSettings;

inline constexpr int32_t kDefaultSessionPort = 12010;
inline constexpr char16_t kUlmexRegistryKey[] = u"SOFTWARE\\Ulmex";

// The values the edit window shows and gives back; ChangesMade when the
// user asked to save them. Port is the text of the port box.
struct TkvSysRegSettingsEdit {
  std::u16string AppName;
  std::u16string DatabaseName;
  std::u16string DatabasePath;
  std::u16string RemoteIP;
  std::u16string Port;
  std::u16string DatabasePassword;
  bool ChangesMade = false;
  // The settings being edited (for the password reset, which writes at once).
  TkvSysRegSettings* Settings = nullptr;
};
using TkvSysRegSettingsEditor = std::function<void(TkvSysRegSettingsEdit& Values)>;
// The installed edit window (none: EditSettings changes nothing).
void SetSysRegSettingsEditor(TkvSysRegSettingsEditor Editor);

// The port of a port box's text: empty is 0; False for anything but a whole
// number from 0 to 65535.
bool SessionPortOfText(const std::u16string& Text, int32_t& Port);

class TkvSysRegSettings : public TComponent {
  ZQB_CLASS(TkvSysRegSettings, TComponent)
 public:
  // A log line: a format text and its arguments.
  using TLogChangeEvent = std::function<void(const std::u16string& aMessage, const std::vector<Variant>& Args)>;

  // Loads the session when aAppName is not empty (OnLog sees the loading's
  // lines). RegistryFile: the stand-in's file ("" = the user's).
  TkvSysRegSettings(TComponent* aOwner, const std::u16string& aAppName, std::string RegistryFile = {},
                    TLogChangeEvent OnLog = {});
  ~TkvSysRegSettings() override;

  const std::u16string& AppName() const { return FAppName; }
  // Sets the session name and loads it.
  void SetAppName(const std::u16string& Value);
  // The stored folder; when empty the program's folder + "Database", which
  // then becomes the stored folder.
  std::u16string DatabasePath();
  void SetDatabasePath(const std::u16string& Value) { FDatabasePath = Value; }
  const std::string& RegistryFile() const { return FRegistryFile; }

  std::u16string DatabaseName;
  std::u16string DatabasePassword;
  std::u16string RemoteIP;
  int32_t Port = 0;
  std::u16string Signature;
  std::u16string LoginUser = u"Administrator";
  TLogChangeEvent OnlogChange;

  void LoadSettings();
  // Writes the values to the session key and the database name to the
  // family list. False (with the error shown) when nothing or not all could
  // be written.
  bool SaveSettings();
  // Opens (creating) the session key and edits it; "Unable to open registry
  // key "%s"" when it cannot.
  bool ConfirmSettings();
  void EditSettings();
  // Writes a new password to the session aAppName's DBP at once (the key
  // must exist); False when it does not or cannot be written.
  bool SetRegistryPassword(const std::u16string& aAppName, const std::u16string& aPassword);

  std::u16string MainRegistryKey() const { return std::u16string(kUlmexRegistryKey) + u"\\" + FAppName; }
  // On the object's registry object; False when the key cannot be opened or
  // the object lost its registry at a failed load.
  bool OpenKey(const std::u16string& aKey, bool aCanCreate);
  void CloseKey();
  bool GetKeyNames(TStrings* aStrings);
  // Whether the object can still reach the registry.
  bool HasRegistry() const { return FReg != nullptr; }

  // The older scrambled DBP form: the UTF-8 bytes of S scrambled with a
  // rolling key that starts at Key, as upper-case hex; and back (lower case
  // read too, a last lone digit ignored, a pair that is not hex gives "").
  static std::u16string EncryptStr(const std::u16string& S, uint16_t Key);
  static std::u16string DecryptStr(const std::u16string& S, uint16_t Key);
  // The password of a stored DBP text of the session aAppName (see above);
  // Rewrite when it was in the older form and should be stored protected.
  static std::u16string StoredPassword(const std::u16string& aStored, const std::u16string& aAppName, bool& Rewrite);
  // The DBP text of a password (protected; "" for none).
  static std::u16string StoredFormOf(const std::u16string& aPassword);

 private:
  void DoLogChange(const std::u16string& aMessage, const std::vector<Variant>& Args = {});
  std::u16string FAppName;
  std::u16string FDatabasePath;
  std::string FRegistryFile;
  std::unique_ptr<TRegistryStore> FReg;
};
