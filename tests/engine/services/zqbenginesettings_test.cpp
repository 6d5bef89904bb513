// Engine settings: the defaults stored files depend on, the open check (error 408) with its
// equality rules, digests in both character sets, log size floor, the statement-logging values
// acting on the logged list, Assign, and the buffered-file overrides.
#include "engine/services/zqbenginesettings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqberror.h"
#include "engine/services/zqbloggedstmts.h"
#include "platform/zqbpltext.h"

namespace {

// The whole message is compared for equality, so a change to the wording, or to the operation
// named in the brackets, fails each test that uses ExpectOpenError. The two literals join into one
// string with a single space between "this" and "operation".
const char16_t kOpenError[] =
    u"ZorbricDB Error #408 The ZorbricDB engine cannot be open when performing this "
    u"operation (MODIFY ENGINE)";

// Runs Action and expects error 408 with the full visible text.
template <typename F>
void ExpectOpenError(F Action) {
  // FAIL() returns from the function it stands in, which is why this helper must return void. It
  // leaves only the helper, so the calling test goes on to its next step. An exception of another
  // type is not caught here and fails the test through the framework.
  try {
    Action();
    FAIL() << "no error raised";
  } catch (const EZQBException& e) {
    EXPECT_EQ(e.ErrorCode(), 408);
    EXPECT_EQ(e.Message(), kOpenError);
  }
}

// The defaults that stored files depend on: the names of the files a fresh
// engine looks for and makes, so that files one engine wrote another finds,
// and the character set their text is stored in.
TEST(EngineManagerSettings, DefaultsNameTheStoredFiles) {
  // A fresh object, with no setter called, shows the values that apply when the application
  // configures nothing.
  TZQBEngineManagerSettings s;
  EXPECT_EQ(s.CharacterSet(), 1);
  const std::pair<std::u16string, const char16_t*> names[] = {
      {s.ConfigName(), u"ZQBConfig"},    {s.ConfigExtension(), u".ZQBCfg"},
      {s.LockExtension(), u".ZQBLck"},   {s.LogExtension(), u".ZQBLog"},
      {s.CatalogName(), u"ZQBDatabase"}, {s.CatalogExtension(), u".ZQBCat"},
      {s.RowExtension(), u".ZQBTbl"},    {s.IndexExtension(), u".ZQBIdx"},
      {s.BlobExtension(), u".ZQBBlb"},   {s.PublishExtension(), u".ZQBPbl"},
      {s.CopyExtension(), u".Old"},      {s.BackupExtension(), u".ZQBBkp"},
      {s.UpdateExtension(), u".ZQBUpd"},
  };
  // Both sides are converted to UTF-8 so that a mismatch prints as readable text.
  for (const auto& [name, expected] : names)
    EXPECT_EQ(zqbpl::Utf16ToUtf8(name), zqbpl::Utf16ToUtf8(expected));
  // Temporary tables go somewhere even when nothing is set.
  EXPECT_FALSE(s.TempTablesPath().empty());
}

// Only the shape of the texts is checked letter by letter: 13 characters with one underscore for
// the signature, 11 lower-case letters for each password. The exact signature is pinned through
// its digest further down.
TEST(EngineManagerSettings, BuiltInTextsHaveTheirFixedForms) {
  TZQBEngineManagerSettings s;
  const std::u16string& sig = s.Signature();
  ASSERT_EQ(sig.size(), 13u);
  int underscores = 0;
  for (char16_t c : sig) {
    if (c == u'_')
      ++underscores;
    else
      EXPECT_TRUE(c >= u'a' && c <= u'z');
  }
  EXPECT_EQ(underscores, 1);
  for (const std::u16string* pw : {&s.EncryptionPassword(), &s.CommsEncryptionPassword()}) {
    ASSERT_EQ(pw->size(), 11u);
    for (char16_t c : *pw) EXPECT_TRUE(c >= u'a' && c <= u'z');
  }
  EXPECT_TRUE(s.UsesDefaultEncryptionPassword());
  EXPECT_TRUE(s.UsesDefaultCommsEncryptionPassword());
  // The built-in signature must never change: files and peers depend on it.
  EXPECT_EQ(s.DefaultSignatureDigest().AsString(), u"EFC1FBD796FC3DB150C3FFFFFA1B4B81");
  // Until a signature is set, the current digest and the default digest are the same value.
  // Setting another one changes only the first, as the digest test below shows.
  EXPECT_TRUE(s.SignatureDigest().Compare(s.DefaultSignatureDigest()));
}

TEST(EngineManagerSettings, NameEqualIgnoringCaseAndTrailingSpacesPassesWhileOpen) {
  TZQBEngineManagerSettings s;
  // SetOpened stands in for a running engine; these tests start none.
  s.SetOpened(true);
  s.SetConfigName(u"zqbconfig ");  // equal: nothing happens, no check
  // The stored name keeps its old spelling: the equal value is dropped, not written over it.
  EXPECT_EQ(s.ConfigName(), u"ZQBConfig");
  ExpectOpenError([&] { s.SetConfigName(u"Other"); });
  EXPECT_EQ(s.ConfigName(), u"ZQBConfig");
  // A refused call leaves nothing behind, so the same call succeeds once the engine is closed.
  s.SetOpened(false);
  s.SetConfigName(u"Other");
  EXPECT_EQ(s.ConfigName(), u"Other");
}

// An equal name or signature passes without the open check, so a case added here needs a value
// that differs from the current one; SetCharacterSet(0) does so against the default 1. As each
// refused call changes nothing, the cases do not depend on each other.
TEST(EngineManagerSettings, EveryCheckedSetterRefusesWhileOpen) {
  TZQBEngineManagerSettings s;
  s.SetOpened(true);
  ExpectOpenError([&] { s.SetCharacterSet(0); });
  ExpectOpenError([&] { s.SetBufferedFileIO(true); });
  ExpectOpenError([&] { s.SetBufferedFileIOFlushInterval(5); });
  ExpectOpenError([&] { s.SetSignature(u"x"); });
  ExpectOpenError([&] { s.SetEncryptionPassword(u"x"); });
  ExpectOpenError([&] { s.SetCommsEncryptionPassword(u"x"); });
  ExpectOpenError([&] { s.SetConfigMemory(true); });
  ExpectOpenError([&] { s.SetConfigMemorySessionIsolation(true); });
  ExpectOpenError([&] { s.SetConfigPath(u"/x"); });
  ExpectOpenError([&] { s.SetConfigExtension(u".x"); });
  ExpectOpenError([&] { s.SetLockExtension(u".x"); });
  ExpectOpenError([&] { s.SetLogExtension(u".x"); });
  // The value 1 lies below the floor, yet the call still raises the error when the engine is open.
  ExpectOpenError([&] { s.SetMaximumLogFileSize(1); });
  ExpectOpenError([&] { s.SetLogCategories(1); });
  ExpectOpenError([&] { s.SetCatalogName(u"x"); });
  ExpectOpenError([&] { s.SetCatalogExtension(u".x"); });
  ExpectOpenError([&] { s.SetRowExtension(u".x"); });
  ExpectOpenError([&] { s.SetIndexExtension(u".x"); });
  ExpectOpenError([&] { s.SetBlobExtension(u".x"); });
  ExpectOpenError([&] { s.SetPublishExtension(u".x"); });
  ExpectOpenError([&] { s.SetCopyExtension(u".x"); });
  ExpectOpenError([&] { s.SetBackupExtension(u".x"); });
  ExpectOpenError([&] { s.SetUpdateExtension(u".x"); });
  ExpectOpenError([&] { s.SetTempTablesPath(u"/x"); });
  ExpectOpenError([&] { s.SetShowPasswords(true); });
  ExpectOpenError([&] { s.SetShowCatalogInfo(false); });
  ExpectOpenError([&] { s.SetCacheModuleLibraries(true); });
  // The override list follows the open state of the settings object it belongs to, so changing it
  // directly is refused as well.
  ExpectOpenError([&] { s.BufferedFileIOSettings().Add(u"*", 8, 1, 1, false); });
  ExpectOpenError([&] { s.BufferedFileIOSettings().Clear(); });
  TZQBEngineManagerSettings other;
  // Assign is refused because the target is open; the source is closed. Both objects still hold
  // the defaults here, so equal contents do not bypass this check.
  ExpectOpenError([&] { s.Assign(&other); });
  s.Assign(nullptr);  // nil source: nothing, no check
  // The statement-logging values change at any time.
  s.SetStatementLogging(true);
  // No statement list is attached to this object, so the calls must work with the engine open and
  // no list to act on.
  s.SetMinStatementExecutionTime(100);
  s.SetMaxLoggedStatements(5);
  EXPECT_TRUE(s.StatementLogging());
  EXPECT_EQ(s.MinStatementExecutionTime(), 100u);
  EXPECT_EQ(s.MaxLoggedStatements(), 5);
}

TEST(EngineManagerSettings, SignatureComparesCaseSensitively) {
  TZQBEngineManagerSettings s;
  std::u16string upper = s.Signature();
  // Subtracting 32 turns "a" (97) into "A" (65); the underscore is left alone, so the two
  // signatures differ only in case.
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  s.SetOpened(true);
  s.SetSignature(s.Signature() + u"  ");  // trailing spaces ignored
  ExpectOpenError([&] { s.SetSignature(upper); });
}

TEST(EngineManagerSettings, MaximumLogFileSizeHasAFloor) {
  struct Case {
    int32_t Value;
    int32_t Expected;
  };
  // Values up to 262144 (256 * 1024), negative ones included, give the floor. 262145 comes back
  // unchanged, so sizes are not rounded to a block, and 1 << 30 shows that large sizes are kept.
  const Case cases[] = {{1000, 262144}, {262144, 262144}, {-5, 262144}, {262143, 262144},
                        {262145, 262145}, {1 << 30, 1 << 30}};
  for (const Case& c : cases) {
    // A new object for each case keeps an earlier result from hiding a call that had no effect.
    TZQBEngineManagerSettings s;
    s.SetMaximumLogFileSize(c.Value);
    EXPECT_EQ(s.MaximumLogFileSize(), c.Expected) << c.Value;
  }
}

TEST(EngineManagerSettings, DigestsFollowTheCharacterSet) {
  TZQBEngineManagerSettings s;
  s.SetSignature(u"abc");
  // UTF-16LE bytes 61 00 62 00 63 00.
  EXPECT_EQ(s.SignatureDigest().AsString(), u"CE1473CF80C6B3FDA8E3DFC006ADC315");
  // The accented letter is one byte in code page 1252 but two in UTF-8, so a wrong conversion
  // would show in the digest.
  s.SetEncryptionPassword(u"caf\u00e9");
  // Changing the character set alone must recompute the digests of texts that were set earlier.
  s.SetCharacterSet(0);
  // ANSI bytes 61 62 63, and 63 61 66 E9 in code page 1252.
  EXPECT_EQ(s.SignatureDigest().AsString(), u"900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(s.EncryptionPasswordDigest().AsString(), u"96F3081B72602A94CADACF3581ACF5CF");
  EXPECT_EQ(s.DefaultSignatureDigest().AsString(), u"4C31256FB57FE973BF50F69501FCC8DA");
  TZQBDigest comms;
  comms.SetAsAnsiString(zqbpl::Utf16ToUtf8(s.CommsEncryptionPassword()));  // ASCII: same bytes
  EXPECT_TRUE(s.CommsEncryptionPasswordDigest().Compare(comms));
  EXPECT_FALSE(s.UsesDefaultEncryptionPassword());

  // A header carrying either digest is accepted; another is not.
  TZQBDigest d;
  // The ANSI form matches because the character set is 0 at this point; the UTF-16 digest of the
  // same text is a different value.
  d.SetAsAnsiString("abc");
  EXPECT_TRUE(s.ValidateSignature(d));
  // The built-in signature stays valid after a custom one has been set.
  d.Assign(s.DefaultSignatureDigest());
  EXPECT_TRUE(s.ValidateSignature(d));
  d.SetAsAnsiString("abd");
  EXPECT_FALSE(s.ValidateSignature(d));

  // Switching back gives the first digests again, since they are computed from the kept text.
  s.SetCharacterSet(1);
  EXPECT_EQ(s.SignatureDigest().AsString(), u"CE1473CF80C6B3FDA8E3DFC006ADC315");
  EXPECT_EQ(s.DefaultSignatureDigest().AsString(), u"EFC1FBD796FC3DB150C3FFFFFA1B4B81");
}

TEST(EngineManagerSettings, StatementLoggingValuesIgnoreOutOfRange) {
  TZQBEngineManagerSettings s;
  EXPECT_EQ(s.MinStatementExecutionTime(), 30000u);
  // A minimum of 0 is kept: every statement is logged.
  s.SetMinStatementExecutionTime(0);
  EXPECT_EQ(s.MinStatementExecutionTime(), 0u);
  // Zero and negative limits are ignored, not clamped, so the default of 128 stays.
  s.SetMaxLoggedStatements(0);
  EXPECT_EQ(s.MaxLoggedStatements(), 128);
  s.SetMaxLoggedStatements(-3);
  EXPECT_EQ(s.MaxLoggedStatements(), 128);
}

TEST(EngineManagerSettings, StatementLoggingValuesActOnTheListOnlyWhileOpen) {
  TZQBLoggedStatements list;
  // The execution times are the second last argument; the limits below are chosen to fall between
  // them.
  for (uint32_t t : {500u, 400u, 300u}) list.Add(u"u", u"p", 1, u"", u"", u"db", u"x", {}, t, 0);
  TZQBEngineManagerSettings s;
  s.SetLoggedStatements(&list);
  // Applied to the list, 350 would drop the 300 entry and a maximum of 1 would leave one entry.
  // Both values are only stored while the engine is closed.
  s.SetMinStatementExecutionTime(350);  // closed: the list stays
  s.SetMaxLoggedStatements(1);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.MaxCount(), 128);
  s.SetOpened(true);
  // With the engine open, raising the minimum to 450 removes the entries of 400 and 300 at once
  // and keeps the one of 500.
  s.SetMinStatementExecutionTime(450);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Statements(0).ExecutionTime(), 500u);
  s.SetMaxLoggedStatements(7);
  EXPECT_EQ(list.MaxCount(), 7);
}

TEST(EngineManagerSettings, AssignCopiesEverySetting) {
  TZQBEngineManagerSettings from;
  from.SetCharacterSet(0);
  from.SetSignature(u"abc");
  from.SetEncryptionPassword(u"pw1");
  from.SetCommsEncryptionPassword(u"pw2");
  from.SetConfigName(u"Cfg");
  from.SetConfigPath(u"/data");
  from.SetMaximumLogFileSize(300000);
  from.SetLogCategories(4);
  from.SetRowExtension(u".Rows");
  from.SetShowCatalogInfo(false);
  from.SetStatementLogging(true);
  from.SetMinStatementExecutionTime(10);
  from.SetMaxLoggedStatements(3);
  from.BufferedFileIOSettings().Add(u"*.ZQBIdx", 8, 16, 30, true);

  TZQBEngineManagerSettings to;
  // Two entries are put in the target first, so the count of 1 after Assign proves that the list
  // is replaced and not merged.
  to.BufferedFileIOSettings().Add(u"a", 1, 1, 1, false);
  to.BufferedFileIOSettings().Add(u"b", 1, 1, 1, false);
  to.Assign(&from);
  EXPECT_EQ(to.CharacterSet(), 0);
  EXPECT_EQ(to.Signature(), u"abc");
  // Digests are compared besides the texts, because a copied signature with a stale digest would
  // fail to match stored files.
  EXPECT_TRUE(to.SignatureDigest().Compare(from.SignatureDigest()));
  EXPECT_TRUE(to.DefaultSignatureDigest().Compare(from.DefaultSignatureDigest()));
  EXPECT_TRUE(to.EncryptionPasswordDigest().Compare(from.EncryptionPasswordDigest()));
  EXPECT_TRUE(to.CommsEncryptionPasswordDigest().Compare(from.CommsEncryptionPasswordDigest()));
  EXPECT_EQ(to.CommsEncryptionPassword(), u"pw2");
  EXPECT_EQ(to.ConfigName(), u"Cfg");
  EXPECT_EQ(to.ConfigPath(), u"/data");
  EXPECT_EQ(to.MaximumLogFileSize(), 300000);
  EXPECT_EQ(to.LogCategories(), 4);
  EXPECT_EQ(to.RowExtension(), u".Rows");
  EXPECT_FALSE(to.ShowCatalogInfo());
  EXPECT_TRUE(to.StatementLogging());
  EXPECT_EQ(to.MinStatementExecutionTime(), 10u);
  EXPECT_EQ(to.MaxLoggedStatements(), 3);
  ASSERT_EQ(to.BufferedFileIOSettings().Count(), 1);
  // The numbers 8, 16 and 30 all differ, so two fields swapped while copying would be noticed.
  const TZQBBufferedFileIOSetting& e = to.BufferedFileIOSettings().FileSettings(0);
  EXPECT_EQ(e.FileName(), u"*.ZQBIdx");
  EXPECT_EQ(e.FileBufferBlockSize(), 8);
  EXPECT_EQ(e.MaximumFileBufferSize(), 16);
  EXPECT_EQ(e.FileBufferFlushAge(), 30);
  EXPECT_TRUE(e.FileBufferFlushDisk());
}

TEST(BufferedFileIOSettings, FindTakesTheLastMatchingEntry) {
  {
    TZQBEngineManagerSettings s;
    s.BufferedFileIOSettings().Add(u"*.ZQBIdx", 8, 1, 1, false);
    s.BufferedFileIOSettings().Add(u"*", 16, 1, 1, false);
    // Both patterns match, and matching ignores case. The later "*" wins with 16 although
    // "*.ZQBIdx" is more specific, so general patterns have to be added first.
    const TZQBBufferedFileIOSetting* f = s.BufferedFileIOSettings().Find(u"Customers.zqbidx");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FileBufferBlockSize(), 16);
  }
  {
    TZQBEngineManagerSettings s;
    s.BufferedFileIOSettings().Add(u"*", 16, 1, 1, false);
    s.BufferedFileIOSettings().Add(u"*.ZQBIdx", 8, 1, 1, false);
    EXPECT_EQ(s.BufferedFileIOSettings().Find(u"Customers.zqbidx")->FileBufferBlockSize(), 8);
    // The last entry does not match this name, so the search falls back to "*".
    EXPECT_EQ(s.BufferedFileIOSettings().Find(u"Customers.ZQBTbl")->FileBufferBlockSize(), 16);
  }
  TZQBEngineManagerSettings empty;
  // Find returns null when nothing matches, so a caller must test the pointer before using it.
  EXPECT_EQ(empty.BufferedFileIOSettings().Find(u"x"), nullptr);
}

TEST(BufferedFileIOSettings, AddUpdatesRemoveKeepsOrder) {
  TZQBEngineManagerSettings s;
  TZQBBufferedFileIOSettings& list = s.BufferedFileIOSettings();
  list.Add(u"a.*", 1, 1, 1, false);
  list.Add(u"b.*", 2, 2, 2, false);
  list.Add(u"c.*", 3, 3, 3, false);
  list.Add(u"B.*", 20, 2048, 2, true);  // differs only in case: updates
  ASSERT_EQ(list.Count(), 3);
  // The update happens in place: the entry keeps index 1, which matters because order decides
  // which pattern wins.
  EXPECT_EQ(list.FileSettings(1).FileBufferBlockSize(), 20);
  // Sizes in bytes do not overflow 32 bits.
  EXPECT_EQ(list.FileSettings(1).MaximumFileBufferSizeInBytes(), int64_t{2048} * 1048576);
  // The block size is held in units of 1024 bytes, the maximum size above in units of 1048576.
  // 2048 of the latter make 2147483648, one more than a signed 32-bit integer holds.
  EXPECT_EQ(list.FileSettings(1).FileBufferBlockSizeInBytes(), 20 * 1024);
  EXPECT_FALSE(list.Remove(u"zz"));
  EXPECT_EQ(list.Count(), 3);
  // Remove ignores case too. The later entries move down by one, so "b.*" is now at index 0 and
  // "c.*" at index 1.
  EXPECT_TRUE(list.Remove(u"A.*"));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.FileSettings(0).FileBufferBlockSize(), 20);
  EXPECT_EQ(list.FileSettings(1).FileBufferBlockSize(), 3);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(LogCategories, BitModThirtyTwo) {
  int32_t categories = 0;
  IncludeLogCategory(categories, 1);
  // 33 mod 32 is 1, so this sets a bit that is already set and changes nothing.
  IncludeLogCategory(categories, 33);  // the same bit
  IncludeLogCategory(categories, 31);
  EXPECT_TRUE(IsLogCategoryIncluded(categories, 1));
  EXPECT_TRUE(IsLogCategoryIncluded(categories, 31));
  EXPECT_FALSE(IsLogCategoryIncluded(categories, 0));
  // Bit 1 gives 2 and bit 31 gives 0x80000000, the sign bit. The stored value is therefore
  // negative, and code must test bits instead of comparing it with zero.
  EXPECT_EQ(categories, static_cast<int32_t>(0x80000002u));
}

}  // namespace
