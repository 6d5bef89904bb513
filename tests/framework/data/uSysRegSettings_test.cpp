// The named sessions of the registry stand-in: the scrambled password form
// and back, the defaults of a new session (only for what it lacks), the
// stored password's forms, saving with the family list, and editing with
// the port's check, on a registry file of a scratch folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSysRegSettings.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbinifiles.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbprotect.h"
#include "platform/core/zqbsysutils.h"
#include "tests/platform/zqbtestfolder.h"

namespace {

// Records the messages and notices; answers nothing else.
class TSessionDialogs : public TkvDialogService {
 public:
  // Messages holds what needs the user's attention, Notices the timed ones, so a test can tell an
  // error from a confirmation.
  std::vector<std::u16string> Messages, Notices;
  void ShowTimedMessage(const std::u16string& Text, int32_t) override { Notices.push_back(Text); }
  void ShowMessage(const std::u16string& Text) override { Messages.push_back(Text); }
  bool SimpleCheck(const std::u16string&, bool) override { return false; }
  bool InputQuery(const std::u16string&, const std::u16string&, std::u16string&) override { return false; }
  // Returns the proposed index, as if the user had accepted the default.
  int32_t SelectItemFromList(const std::vector<std::u16string>&, int32_t D, const std::u16string&) override { return D; }
  TkvLogOnResult ShowLogOnForm() override { return {}; }
  void ShowDatabasePicker(TkvDatabasePick&) override {}
  std::u16string ExpandWhereMacros(const std::u16string&, std::vector<std::u16string>&,
                                   std::vector<std::u16string>&) override {
    return u"";
  }
  bool ShowProcedureParams(TZQBStoredProc*, const std::u16string&, const std::u16string&) override { return false; }
  void ShowException(const std::u16string&) override {}
};

// Gives each test its own registry file and recording dialogs, and undoes the global hooks
// afterwards.
class SessionSettings : public TScratchFolderTest {
 protected:
  SessionSettings() : TScratchFolderTest("kvreg") {}
  void SetUp() override {
    TScratchFolderTest::SetUp();
    // Keeps the program's configuration inside the scratch folder, so a test neither reads nor
    // changes the settings of the user who runs it.
    setenv("ULMEX_CONFIG_DIR", Path("user").c_str(), 1);
    SetProtectionKeyFile({});
    SetDialogService(&Dialogs);
  }
  void TearDown() override {
    // The service was given the address of a member of this fixture, so it has to be withdrawn
    // before the fixture is destroyed.
    SetDialogService(nullptr);
    // An editor set by a test captures that test's locals by reference and must not be called once
    // the test has ended.
    SetSysRegSettingsEditor({});
    TScratchFolderTest::TearDown();
  }
  std::string RegFile() const { return Path("user") + "/registry.ini"; }
  // A settings object whose log lines (formatted) land in Log.
  std::unique_ptr<TkvSysRegSettings> Open(const std::u16string& Name) {
    return std::make_unique<TkvSysRegSettings>(
        nullptr, Name, RegFile(),
        [this](const std::u16string& Msg, const std::vector<Variant>& Args) { Log.push_back(Format(Msg, Args)); });
  }
  // A value of a key, "(none)" when missing.
  std::u16string Value(const std::u16string& Key, const std::u16string& Name) {
    // Opens the file anew on each call, so the tests see what was really written and not what a
    // settings object holds in memory.
    TRegistryStore reg(RegFile());
    if (!reg.OpenKey(Key, false) || !reg.ValueExists(Name)) return u"(none)";
    try {
      // ReadString raises for a value stored as a number, such as Port; that one is read as an
      // integer and returned as text, so 12010 gives "12010".
      return reg.ReadString(Name);
    } catch (const Exception&) {
      return ZQBFromUtf8(std::to_string(reg.ReadInteger(Name)));
    }
  }
  // Writes strings only, which is how a test gets a Port of the wrong type. A failed ASSERT leaves
  // just this helper, not the calling test.
  void Store(const std::u16string& Key, const std::vector<std::pair<std::u16string, std::u16string>>& Values) {
    TRegistryStore reg(RegFile());
    ASSERT_TRUE(reg.OpenKey(Key, true));
    for (const auto& [name, value] : Values) reg.WriteString(name, value);
  }

  // Both are filled through references while a settings object works, so they have to outlive it;
  // the objects are locals of the tests or smaller scopes.
  TSessionDialogs Dialogs;
  std::vector<std::u16string> Log;
};

TEST(SessionPassword, ScrambledFormRoundTripsPerKey) {
  struct TCase {
    std::u16string Text;
    uint16_t Key;
  };
  // The keys include both ends of the 16-bit range, and the texts include an empty one and
  // characters of two and three UTF-8 bytes.
  const std::vector<TCase> cases = {
      {u"", 5}, {u"x", 5}, {u"secret pw", 5}, {u"secret pw", 4}, {u"P\u00e4ssw\u00f6rd \u20ac\u4e2d", 0}, {u"a\"'b", 65535},
  };
  for (const TCase& c : cases) {
    const std::u16string hex = TkvSysRegSettings::EncryptStr(c.Text, c.Key);
    // The length is counted in UTF-8 bytes, not characters: the fifth text has 11 characters but
    // 17 bytes, so its form has 34 digits.
    EXPECT_EQ(hex.size(), 2 * ZQBToUtf8(c.Text).size()) << "two digits per UTF-8 byte";
    for (char16_t ch : hex) EXPECT_TRUE((ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'F'));
    EXPECT_EQ(TkvSysRegSettings::DecryptStr(hex, c.Key), c.Text);
    // Lower-case digits read the same; a last lone digit is ignored.
    std::u16string lower = hex;
    for (char16_t& ch : lower)
      if (ch >= u'A' && ch <= u'F') ch = char16_t(ch - u'A' + u'a');
    // The appended 7 makes the number of digits odd; it has no partner and must not add a
    // character or spoil the rest.
    EXPECT_EQ(TkvSysRegSettings::DecryptStr(lower + u"7", c.Key), c.Text);
  }
  // The key is the length of the session name, so "Alpha" and "Delta" share key 5, while a name of
  // four characters uses key 4.
  EXPECT_NE(TkvSysRegSettings::EncryptStr(u"secret pw", 5), TkvSysRegSettings::EncryptStr(u"secret pw", 4))
      << "a session name of another length scrambles otherwise";
  // Four equal letters: if the key stayed the same from byte to byte, the first two digit pairs
  // would be equal.
  EXPECT_NE(TkvSysRegSettings::EncryptStr(u"aaaa", 5).substr(0, 2), TkvSysRegSettings::EncryptStr(u"aaaa", 5).substr(2, 2))
      << "the key rolls";
  // One bad pair empties the whole result; the valid pair 12 after it is not returned as a partial
  // password.
  EXPECT_EQ(TkvSysRegSettings::DecryptStr(u"4G12", 5), u"") << "a pair that is not hex";
  EXPECT_EQ(TkvSysRegSettings::DecryptStr(u"plain words", 5), u"");
}

TEST(SessionPassword, PortTextIsAWholeNumberOfAPort) {
  // An empty text counts as port 0, blanks around the number are accepted, and 65535 is the
  // highest port.
  const std::vector<std::pair<std::u16string, int32_t>> good = {{u"", 0}, {u"12010", 12010}, {u" 80 ", 80}, {u"65535", 65535}};
  for (const auto& [text, port] : good) {
    int32_t p = -1;
    EXPECT_TRUE(SessionPortOfText(text, p)) << ZQBToUtf8(text);
    EXPECT_EQ(p, port);
  }
  // Includes the first values outside the range on both sides, -1 and 65536, and a number too
  // large for 32 bits.
  for (const std::u16string& bad : {u"12a", u"abc", u"-1", u"65536", u"1.5", u"99999999999"}) {
    // Starts at 7 to show that a refused text leaves the caller's port untouched.
    int32_t p = 7;
    EXPECT_FALSE(SessionPortOfText(bad, p)) << ZQBToUtf8(bad);
    EXPECT_EQ(p, 7);
  }
}

TEST_F(SessionSettings, ANewSessionGetsTheDefaultsWrittenWithoutAPasswordAndAPrivateFile) {
  auto s = Open(u"Alpha");
  // The middle line appears only for a session without stored settings; the reload further down
  // counts on its absence.
  EXPECT_EQ(Log, (std::vector<std::u16string>{u"   Loading registry settings for: \"Alpha\"",
                                              u"   new registry settings created for this App with default values",
                                              u"   completed loading registry settings."}));
  // The folder name is appended directly to ProgramFolder(), with no separator added.
  const std::u16string folder = ZQBFromUtf8(ProgramFolder()) + u"Database";
  EXPECT_EQ(s->MainRegistryKey(), u"SOFTWARE\\Ulmex\\Alpha");
  EXPECT_EQ(s->DatabaseName, u"Data");
  EXPECT_EQ(s->RemoteIP, u"127.0.0.1");
  EXPECT_EQ(s->Port, 12010);
  EXPECT_EQ(s->DatabasePath(), folder);
  EXPECT_EQ(s->Signature, u"") << "the engine's own default";
  EXPECT_EQ(s->DatabasePassword, u"") << "no built-in password";
  const std::u16string key = u"SOFTWARE\\Ulmex\\Alpha";
  EXPECT_EQ(Value(key, u"DatabasePath"), folder);
  EXPECT_EQ(Value(key, u"DatabaseName"), u"Data");
  EXPECT_EQ(Value(key, u"RemoteIP"), u"127.0.0.1");
  EXPECT_EQ(Value(key, u"Port"), u"12010");
  // Empty and yet present: Value() would give "(none)" if the load had not written the entry. The
  // same goes for DBP below.
  EXPECT_EQ(Value(key, u"Signature"), u"");
  EXPECT_EQ(Value(key, u"DBP"), u"");
  // The family list of databases is the work of SaveSettings, not of a load.
  EXPECT_EQ(Value(u"SOFTWARE\\Ulmex", u"Databases"), u"(none)") << "not written at load";
  struct stat st {};
  ASSERT_EQ(stat(RegFile().c_str(), &st), 0);
  // The mask drops the file type bits; 0600 lets only the owner read and write the file that holds
  // the passwords.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Loaded again it is no longer new.
  Log.clear();
  auto again = Open(u"Alpha");
  // The opening and the closing line, without the one about default values.
  EXPECT_EQ(Log.size(), 2u);
  EXPECT_EQ(again->DatabaseName, u"Data");
  // A name-less object loads nothing.
  TkvSysRegSettings none(nullptr, u"", RegFile());
  EXPECT_EQ(none.DatabaseName, u"");
  EXPECT_EQ(none.Port, 0);
  // DatabasePath() falls back to the default folder even when nothing was loaded, while the plain
  // fields stay empty or 0.
  EXPECT_EQ(none.DatabasePath(), folder);
}

TEST_F(SessionSettings, DefaultsGoOnlyWhereValuesAreMissing) {
  // No database name, but an in-process address (empty), a password and a
  // signature: those stay.
  Store(u"SOFTWARE\\Ulmex\\Beta", {{u"RemoteIP", u""},
                                   {u"DBP", ProtectText(u"beta pw")},
                                   {u"Signature", u"own signature"},
                                   {u"DatabasePath", u"/srv/beta"}});
  // The missing DatabaseName makes the session count as new, so defaults are filled in, but only
  // for entries that do not exist. The empty RemoteIP exists and therefore stays empty instead of
  // becoming 127.0.0.1.
  auto s = Open(u"Beta");
  EXPECT_EQ(s->DatabaseName, u"Data");
  EXPECT_EQ(s->RemoteIP, u"");
  EXPECT_EQ(s->DatabasePassword, u"beta pw");
  EXPECT_EQ(s->Signature, u"own signature");
  EXPECT_EQ(s->DatabasePath(), u"/srv/beta");
  EXPECT_EQ(s->Port, 12010);
  EXPECT_EQ(Value(u"SOFTWARE\\Ulmex\\Beta", u"RemoteIP"), u"");
  EXPECT_EQ(Value(u"SOFTWARE\\Ulmex\\Beta", u"DatabasePath"), u"/srv/beta");
  // Port was missing from the stored entries, so its default was written to the file too.
  EXPECT_EQ(Value(u"SOFTWARE\\Ulmex\\Beta", u"Port"), u"12010");

  // A session with a name and a port of the wrong type: 12010 in memory
  // only, nothing written at load.
  Store(u"SOFTWARE\\Ulmex\\Gamma", {{u"DatabaseName", u"g"}, {u"Port", u"not a number"}});
  // The whole file is compared later, so an unwanted write to any key would show.
  const std::string before = ReadText("user/registry.ini");
  auto g = Open(u"Gamma");
  EXPECT_EQ(g->Port, 12010);
  // RemoteIP is missing here as well, but a session that has a DatabaseName is not new and gets no
  // default address.
  EXPECT_EQ(g->RemoteIP, u"");
  EXPECT_EQ(g->Signature, u"");
  EXPECT_EQ(ReadText("user/registry.ini"), before);
}

TEST_F(SessionSettings, StoredPasswordFormsReadByOneRule) {
  // One stored form of the password, what the load must make of it, and whether the load replaces
  // it in the registry.
  struct TCase {
    const char* Name;
    std::u16string Stored;
    std::u16string Expected;
    bool Rewritten;  // stored protected afterwards
  };
  // "Delta" has 5 characters: the scrambling key of its password.
  const std::vector<TCase> cases = {
      {"protected", ProtectText(u"delta pw"), u"delta pw", false},
      {"scrambled", TkvSysRegSettings::EncryptStr(u"delta pw", 5), u"delta pw", true},
      {"clear text is not the scrambled form", u"delta pw", u"", false},
      {"protected for another key", u"ZQBP1:00112233445566778899AABBCCDDEEFF00112233445566778899", u"", false},
      {"empty", u"", u"", false},
  };
  for (const TCase& c : cases) {
    // DatabaseName is stored too, so that the session is not taken for a new one. Each case
    // overwrites the DBP of the one before.
    Store(u"SOFTWARE\\Ulmex\\Delta", {{u"DatabaseName", u"d"}, {u"DBP", c.Stored}});
    auto s = Open(u"Delta");
    EXPECT_EQ(s->DatabasePassword, c.Expected) << c.Name;
    const std::u16string now = Value(u"SOFTWARE\\Ulmex\\Delta", u"DBP");
    if (c.Rewritten) {
      std::u16string clear;
      // The rewritten value is checked by unprotecting it, which also proves that it is no longer
      // in the scrambled form.
      EXPECT_TRUE(UnprotectText(now, clear)) << c.Name;
      EXPECT_EQ(clear, c.Expected) << c.Name;
    } else {
      // A password that cannot be read loads as empty, but its stored text is left alone: the load
      // does not overwrite it with nothing.
      EXPECT_EQ(now, c.Stored) << c.Name;
    }
  }
  // The password never reaches the log.
  for (const std::u16string& line : Log) EXPECT_EQ(line.find(u"delta pw"), std::u16string::npos);
}

TEST_F(SessionSettings, SavingWritesTheValuesAndListsEachDatabaseOnce) {
  auto s = Open(u"Alpha");
  // Drops the lines of the load, so that the comparison after saving sees only what SaveSettings
  // logged.
  Log.clear();
  s->DatabaseName = u"Data";
  s->DatabasePassword = u"alpha pw";
  s->RemoteIP = u"10.0.0.2";
  s->Port = 12011;
  s->Signature = u"sig";
  s->SetDatabasePath(u"/srv/alpha");
  ASSERT_TRUE(s->SaveSettings());
  const std::u16string key = u"SOFTWARE\\Ulmex\\Alpha";
  EXPECT_EQ(Value(key, u"DatabasePath"), u"/srv/alpha");
  EXPECT_EQ(Value(key, u"RemoteIP"), u"10.0.0.2");
  EXPECT_EQ(Value(key, u"Port"), u"12011");
  EXPECT_EQ(Value(key, u"Signature"), u"sig");
  std::u16string clear;
  EXPECT_TRUE(UnprotectText(Value(key, u"DBP"), clear));
  EXPECT_EQ(clear, u"alpha pw");
  EXPECT_EQ(Log, (std::vector<std::u16string>{u"New settings saved for  \"Alpha\""}));
  EXPECT_EQ(Dialogs.Notices.back(), u"New settings saved to the computer's Registry");
  // Searches the raw file, so the clear password would be found under any key.
  EXPECT_EQ(ReadText("user/registry.ini").find("alpha pw"), std::string::npos);

  // The family list: whole entries, each once; a name inside a longer one
  // still counts; an empty name is never listed.
  struct TStep {
    // The name to save under and the family list expected afterwards. The steps build on each
    // other, so their order matters.
    std::u16string Name;
    std::u16string List;
  };
  const std::vector<TStep> steps = {
      {u"Data", u" Data,"},
      {u"DataArchive", u" Data, DataArchive,"},
      {u"data", u" Data, DataArchive,"},
      {u"", u" Data, DataArchive,"},
      {u"Arch", u" Data, DataArchive, Arch,"},
  };
  // The first step repeats the name saved above and must not list it twice. "data" equals "Data"
  // when case is ignored. "Arch" is part of "DataArchive" but no entry of its own yet, so it is
  // added. Each entry is written as a blank, the name and a comma.
  for (const TStep& step : steps) {
    s->DatabaseName = step.Name;
    ASSERT_TRUE(s->SaveSettings());
    EXPECT_EQ(Value(u"SOFTWARE\\Ulmex", u"Databases"), step.List) << ZQBToUtf8(step.Name);
  }
  // The sessions are the family key's sub-keys.
  Open(u"Beta");
  // An object without a name loads no session but can still open keys of the registry.
  TkvSysRegSettings lister(nullptr, u"", RegFile());
  ASSERT_TRUE(lister.OpenKey(u"SOFTWARE\\Ulmex", false));
  TStringList names;
  ASSERT_TRUE(lister.GetKeyNames(&names));
  EXPECT_EQ(names.Text(), u"Alpha\r\nBeta\r\n");
}

TEST_F(SessionSettings, EditingSavesWhatChangedAndRefusesAPortWithLetters) {
  auto s = Open(u"Alpha");
  // Copies taken before the editor changes anything, so they show what the settings object offered
  // for editing.
  std::vector<TkvSysRegSettingsEdit> shown;
  std::u16string nextPort;
  bool change = false;
  // Plays the user: change and nextPort are captured by reference, so the test sets the next
  // answer before each edit. RemoteIP is always cleared, which shows whether the other fields of
  // an edit were taken over.
  SetSysRegSettingsEditor([&](TkvSysRegSettingsEdit& v) {
    shown.push_back(v);
    v.ChangesMade = change;
    v.Port = nextPort;
    v.RemoteIP = u"";
  });
  // Closed without saving: nothing written.
  const std::string before = ReadText("user/registry.ini");
  // True means that the session's key could be opened, not that something was saved; the notice
  // tells that nothing was.
  EXPECT_TRUE(s->ConfirmSettings());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].AppName, u"Alpha");
  EXPECT_EQ(shown[0].Port, u"12010");
  EXPECT_EQ(shown[0].DatabaseName, u"Data");
  EXPECT_EQ(Dialogs.Notices.back(), u"No changes made");
  EXPECT_EQ(ReadText("user/registry.ini"), before);
  // Letters in the port box: a clear error and nothing saved.
  change = true;
  nextPort = u"12a";
  // The port is checked before anything is stored, so the edit is refused as a whole: the cleared
  // RemoteIP does not reach the file either.
  s->EditSettings();
  EXPECT_EQ(Dialogs.Messages.back(),
            u"The port \"12a\" is not a whole number from 0 to 65535: the settings were not saved");
  EXPECT_EQ(ReadText("user/registry.ini"), before);
  EXPECT_EQ(s->Port, 12010);
  // A good port is saved with the rest.
  nextPort = u"12020";
  s->EditSettings();
  EXPECT_EQ(s->Port, 12020);
  EXPECT_EQ(Value(u"SOFTWARE\\Ulmex\\Alpha", u"Port"), u"12020");
  EXPECT_EQ(Value(u"SOFTWARE\\Ulmex\\Alpha", u"RemoteIP"), u"");
  // The reset writes the password at once, protected.
  ASSERT_TRUE(s->SetRegistryPassword(u"Alpha", u"new alpha pw"));
  EXPECT_EQ(s->DatabasePassword, u"new alpha pw");
  std::u16string clear;
  EXPECT_TRUE(UnprotectText(Value(u"SOFTWARE\\Ulmex\\Alpha", u"DBP"), clear));
  EXPECT_EQ(clear, u"new alpha pw");
  // The call does not create a key for an unknown session.
  EXPECT_FALSE(s->SetRegistryPassword(u"Nobody", u"x")) << "the key must exist";
}

TEST_F(SessionSettings, ARegistryThatCannotBeWrittenIsReportedNotUsed) {
  // The registry file's folder is a plain file: nothing can be written.
  WriteText("blocked", "not a folder");
  // Built directly because Open() would use the fixture's usable registry file.
  TkvSysRegSettings s(nullptr, u"Alpha", Path("blocked") + "/registry.ini",
                      [this](const std::u16string& Msg, const std::vector<Variant>& Args) { Log.push_back(Format(Msg, Args)); });
  // Guards the index below: without a second line Log[1] would be out of range.
  ASSERT_GE(Log.size(), 2u);
  EXPECT_EQ(Log[1], u"   failed, could not open registry key ");
  EXPECT_FALSE(s.HasRegistry());
  EXPECT_FALSE(s.OpenKey(u"SOFTWARE\\Ulmex", false));
  TStringList names;
  EXPECT_FALSE(s.GetKeyNames(&names));
  // Returns false with a message and raises nothing, since the key cannot be opened.
  EXPECT_FALSE(s.ConfirmSettings());
  EXPECT_EQ(Dialogs.Messages.back(), u"Unable to open registry key \"SOFTWARE\\Ulmex\\Alpha\"");
  // Saving reports the error instead of the saved notice.
  Dialogs.Notices.clear();
  EXPECT_FALSE(s.SaveSettings());
  // Only the beginning is fixed; the rest is the text of the error that occurred.
  EXPECT_EQ(Dialogs.Messages.back().rfind(u"Writing registry settings generated an error: ", 0), 0u);
  EXPECT_TRUE(Dialogs.Notices.empty());
}

}  // namespace
