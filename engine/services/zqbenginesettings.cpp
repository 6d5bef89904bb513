// Settings of one engine: see zqbenginesettings.h.
#include "engine/services/zqbenginesettings.h"

#include <algorithm>

#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbpattern.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbtype.h"
#include "engine/services/zqbloggedstmts.h"

namespace {

// The compiled defaults. Every build that is to read the same files or talk to
// the same servers must keep them unchanged. Never logged or shown.
constexpr char16_t kBuiltInSignature[] = u"ulmdb_zorbric";  // 13 characters
// Seeds both the file password and the comms password in the constructor. The two UsesDefault...
// methods compare against this same text, so the default and the test for it cannot drift apart.
constexpr char16_t kBuiltInPassword[] = u"kestrelwynd";     // 11 characters

// The operation name that the checked setters, Assign and the per-file list pass to CheckNotOpen.
// It appears in brackets at the end of the error 408 message.
constexpr char16_t kModifyEngine[] = u"MODIFY ENGINE";
constexpr int32_t kMinimumLogFileSize = 262144;
constexpr int32_t kFileSettingsGrowth = 64;

}  // namespace

// ---- TZQBBufferedFileIOSetting ------------------------------------------------

TZQBBufferedFileIOSetting::TZQBBufferedFileIOSetting(const std::u16string& AFileName,
                                                     int32_t AFileBufferBlockSize,
                                                     int32_t AMaximumFileBufferSize,
                                                     int32_t AFileBufferFlushAge,
                                                     bool AFileBufferFlushDisk) {
  // Goes through Update so that the list of five fields is written out in one place. The in-class
  // defaults have already initialised the fields by then.
  Update(AFileName, AFileBufferBlockSize, AMaximumFileBufferSize, AFileBufferFlushAge,
         AFileBufferFlushDisk);
}

// Stores the values as given, without a range check; zero and negative sizes are dealt with only
// when the sizes are converted to bytes. There is no open check here either: the list's Add and
// Assign make it before they call in.
void TZQBBufferedFileIOSetting::Update(const std::u16string& AFileName,
                                       int32_t AFileBufferBlockSize,
                                       int32_t AMaximumFileBufferSize,
                                       int32_t AFileBufferFlushAge, bool AFileBufferFlushDisk) {
  FFileName = AFileName;
  FFileBufferBlockSize = AFileBufferBlockSize;
  FMaximumFileBufferSize = AMaximumFileBufferSize;
  FFileBufferFlushAge = AFileBufferFlushAge;
  FFileBufferFlushDisk = AFileBufferFlushDisk;
}

void TZQBBufferedFileIOSetting::Assign(const TZQBBufferedFileIOSetting& FromSetting) {
  Update(FromSetting.FFileName, FromSetting.FFileBufferBlockSize,
         FromSetting.FMaximumFileBufferSize, FromSetting.FFileBufferFlushAge,
         FromSetting.FFileBufferFlushDisk);
}

int64_t TZQBBufferedFileIOSetting::FileBufferBlockSizeInBytes() const {
  // The operand is widened before the multiplication, so the product is formed in 64 bits. A
  // setting of 8 gives 8192; 0 or a negative setting gives 0.
  return FFileBufferBlockSize > 0 ? int64_t{FFileBufferBlockSize} * 1024 : 0;
}

int64_t TZQBBufferedFileIOSetting::MaximumFileBufferSizeInBytes() const {
  // 2048 gives 2147483648, one more than a signed 32-bit integer can hold, which is why the
  // widening has to come before the multiplication and not after it.
  return FMaximumFileBufferSize > 0 ? int64_t{FMaximumFileBufferSize} * 1048576 : 0;
}

// ---- TZQBBufferedFileIOSettings -----------------------------------------------

TZQBBufferedFileIOSettings::TZQBBufferedFileIOSettings(TZQBEngineManagerSettings* Owner)
    : FOwner(Owner) {}

TZQBBufferedFileIOSettings::~TZQBBufferedFileIOSettings() = default;

// A list built without an owner has nobody to ask and may be changed at any time. With an owner,
// the owner's open state decides, and its exception leaves the list as it was, because the callers
// check before they touch an entry.
void TZQBBufferedFileIOSettings::CheckNotOpen() {
  if (FOwner) FOwner->CheckNotOpen(kModifyEngine);
}

// Called just before each push_back, and does nothing while there is spare capacity. With 0
// entries it reserves 64; with 64 entries, 65 is rounded up to 128. Reallocation moves only the
// owning pointers, so an entry's address, such as one returned by Find, stays valid while the list
// grows.
void TZQBBufferedFileIOSettings::Grow() {
  // The capacity grows to the next multiple of 64 entries.
  if (FFileSettings.size() == FFileSettings.capacity())
    FFileSettings.reserve(static_cast<size_t>(
        RoundUpToMultiple(static_cast<int32_t>(FFileSettings.size()) + 1, kFileSettingsGrowth)));
}

void TZQBBufferedFileIOSettings::Add(const std::u16string& AFileName,
                                     int32_t AFileBufferBlockSize,
                                     int32_t AMaximumFileBufferSize,
                                     int32_t AFileBufferFlushAge, bool AFileBufferFlushDisk) {
  CheckNotOpen();
  // Compares the mask texts with each other and does no wildcard matching, so "*.a" and "b*.a" are
  // separate entries even though some files match both. An overwritten entry keeps its position,
  // and with it its precedence in Find; to give it the last word, remove it and add it again.
  for (auto& setting : FFileSettings) {
    if (EqualsIgnoreCase(setting->FileName(), AFileName)) {
      setting->Update(AFileName, AFileBufferBlockSize, AMaximumFileBufferSize,
                      AFileBufferFlushAge, AFileBufferFlushDisk);
      return;
    }
  }
  Grow();
  FFileSettings.push_back(std::make_unique<TZQBBufferedFileIOSetting>(
      AFileName, AFileBufferBlockSize, AMaximumFileBufferSize, AFileBufferFlushAge,
      AFileBufferFlushDisk));
}

// Takes the mask text as it was added, not the name of a file the mask would match. The entry
// object is destroyed, so a pointer that Find returned for it must no longer be used.
bool TZQBBufferedFileIOSettings::Remove(const std::u16string& AFileName) {
  CheckNotOpen();
  for (auto it = FFileSettings.begin(); it != FFileSettings.end(); ++it) {
    if (EqualsIgnoreCase((*it)->FileName(), AFileName)) {
      FFileSettings.erase(it);
      // Returns at once because erase has invalidated the iterator. One removal is enough, since
      // Add never appends a second entry with an equal mask.
      return true;
    }
  }
  return false;
}

void TZQBBufferedFileIOSettings::Clear() {
  CheckNotOpen();
  FFileSettings.clear();
}

// Reuses the entry objects already here: it trims or extends the list to the source's length, then
// overwrites by position. From 5 entries to 2, three are dropped; from 1 to 3, two blank ones are
// appended, and then all three are filled. A pointer obtained earlier from Find may therefore
// survive but describe another mask. FOwner is not copied.
void TZQBBufferedFileIOSettings::Assign(const TZQBBufferedFileIOSettings& FromSettings) {
  CheckNotOpen();
  if (&FromSettings == this) return;
  const size_t count = FromSettings.FFileSettings.size();
  // The minimum keeps resize from ever enlarging the vector. Enlarging would append null pointers,
  // which the copying loop below would dereference; missing entries are created as real objects
  // instead.
  FFileSettings.resize(std::min(FFileSettings.size(), count));
  while (FFileSettings.size() < count) {
    Grow();
    FFileSettings.push_back(std::make_unique<TZQBBufferedFileIOSetting>());
  }
  for (size_t i = 0; i < count; ++i) FFileSettings[i]->Assign(*FromSettings.FFileSettings[i]);
}

TZQBBufferedFileIOSetting* TZQBBufferedFileIOSettings::Find(const std::u16string& AFileName) const {
  // From the last to the first: a later entry overrides an earlier one.
  for (auto it = FFileSettings.rbegin(); it != FFileSettings.rend(); ++it) {
    // The stored FileName is the pattern and AFileName the text tested against it. With "*.a"
    // added first and "b*" second, the file "b1.a" gets the settings of "b*", because the search
    // starts at the end. The result still belongs to the list.
    if (MatchWildcard(AFileName, (*it)->FileName(), u'\0', false)) return it->get();
  }
  return nullptr;
}

// ---- Log categories -----------------------------------------------------------

bool IsLogCategoryIncluded(int32_t Categories, int32_t Category) {
  // The conversion to unsigned comes before the remainder, so the bit number is within 0 to 31 for
  // any input: category 35 uses bit 3, and -1 uses bit 31. Categories 32 apart therefore share a
  // bit.
  const uint32_t bit = static_cast<uint32_t>(Category) % 32u;
  return (static_cast<uint32_t>(Categories) >> bit & 1u) != 0;
}

void IncludeLogCategory(int32_t& Categories, int32_t Category) {
  const uint32_t bit = static_cast<uint32_t>(Category) % 32u;
  // Works in unsigned arithmetic so that bit 31 can be set without shifting into a sign bit. Bits
  // already set stay set, so including a category twice changes nothing.
  Categories = static_cast<int32_t>(static_cast<uint32_t>(Categories) | (1u << bit));
}

// ---- TZQBEngineManagerSettings --------------------------------------------------

TZQBEngineManagerSettings::TZQBEngineManagerSettings()
    : FBufferedFileIOSettings(std::make_unique<TZQBBufferedFileIOSettings>(this)),
      FSignatureDigest(std::make_unique<TZQBDigest>()),
      FDefaultSignatureDigest(std::make_unique<TZQBDigest>()),
      FEncryptionPasswordDigest(std::make_unique<TZQBDigest>()),
      FCommsEncryptionPasswordDigest(std::make_unique<TZQBDigest>()) {
  // Gives a value to the members that have no initialiser in the class. The fields are assigned
  // directly, since the setters would compare with values not yet set. FConfigPath is left empty.
  FBufferedFileIOFlushInterval = 60;
  // Must agree with the SetAsUnicodeString calls below, which bypass ComputeDigest. With another
  // default set here, the digests would not match the character set until they were next
  // recomputed.
  FCharacterSet = CharacterSetUnicode;
  FConfigName = u"ZQBConfig";
  FConfigExtension = u".ZQBCfg";
  FLockExtension = u".ZQBLck";
  FLogExtension = u".ZQBLog";
  FMaximumLogFileSize = 16777216;
  // Has to be cleared first, because IncludeLogCategory reads the old value before adding its bit.
  // The three calls that follow set bits 0, 1 and 2, which makes the default 7.
  FLogCategories = 0;
  IncludeLogCategory(FLogCategories, 0);  // information
  IncludeLogCategory(FLogCategories, 1);  // warning
  IncludeLogCategory(FLogCategories, 2);  // error
  FCatalogName = u"ZQBDatabase";
  FCatalogExtension = u".ZQBCat";
  // Read once, at construction; a later change of the environment's temporary directory does not
  // reach this object.
  FTempTablesPath = TZQBEnvironment::GetTempDirectory();
  FSignature = kBuiltInSignature;
  FSignatureDigest->SetAsUnicodeString(FSignature);
  FDefaultSignatureDigest->SetAsUnicodeString(kBuiltInSignature);
  FEncryptionPassword = kBuiltInPassword;
  FEncryptionPasswordDigest->SetAsUnicodeString(FEncryptionPassword);
  FCommsEncryptionPassword = kBuiltInPassword;
  FCommsEncryptionPasswordDigest->SetAsUnicodeString(FCommsEncryptionPassword);
  FRowExtension = u".ZQBTbl";
  FIndexExtension = u".ZQBIdx";
  FBlobExtension = u".ZQBBlb";
  FPublishExtension = u".ZQBPbl";
  FCopyExtension = u".Old";
  FBackupExtension = u".ZQBBkp";
  FUpdateExtension = u".ZQBUpd";
  FShowPasswords = false;
  FShowCatalogInfo = true;
  FMinStatementExecutionTime = 30000;
  FMaxLoggedStatements = 128;
}

// Defined here and not in the header because the header only forward-declares TZQBDigest, and
// destroying the unique_ptr members needs the complete type.
TZQBEngineManagerSettings::~TZQBEngineManagerSettings() = default;

void TZQBEngineManagerSettings::RaiseEngineOpenError(const std::u16string& Operation) {
  throw EZQBException(
      408, FormatMessageText(u"The %s %s cannot be open when performing this operation (%s)",
                             {u"ZorbricDB", u"engine", Operation}));
}

// Callers run this before they change a field, so when it raises, the settings are still as they
// were. FOpened is only what the owner last reported through SetOpened.
void TZQBEngineManagerSettings::CheckNotOpen(const std::u16string& Operation) {
  if (FOpened) RaiseEngineOpenError(Operation);
}

// The same text gives different digests in the two character sets, so every digest here has to be
// made in the current FCharacterSet. The signature and password setters use this after storing
// their new text.
void TZQBEngineManagerSettings::ComputeDigest(TZQBDigest& Digest, const std::u16string& Text) const {
  if (FCharacterSet == CharacterSetAnsi)
    Digest.SetAsAnsiString(TZQBEnvironment::MapStringToAnsi(Text, 0));
  else
    Digest.SetAsUnicodeString(Text);
}

void TZQBEngineManagerSettings::SetName(std::u16string& Field, const std::u16string& Value) {
  // A value that differs from the stored one only in case counts as unchanged: the old spelling
  // stays, and no open check is made.
  if (EqualsIgnoreCase(Field, Value)) return;
  CheckNotOpen(kModifyEngine);
  Field = Value;
}

void TZQBEngineManagerSettings::SetFlag(bool& Field, bool Value) {
  if (Field == Value) return;
  CheckNotOpen(kModifyEngine);
  Field = Value;
}

void TZQBEngineManagerSettings::SetCharacterSet(int32_t Value) {
  if (Value == FCharacterSet) return;
  CheckNotOpen(kModifyEngine);
  // Anything other than the ANSI value is stored as Unicode, so 7 becomes Unicode. The field must
  // be set before the four calls below, because ComputeDigest reads it to choose the encoding.
  FCharacterSet = Value == CharacterSetAnsi ? CharacterSetAnsi : CharacterSetUnicode;
  ComputeDigest(*FDefaultSignatureDigest, kBuiltInSignature);
  ComputeDigest(*FSignatureDigest, FSignature);
  ComputeDigest(*FEncryptionPasswordDigest, FEncryptionPassword);
  ComputeDigest(*FCommsEncryptionPasswordDigest, FCommsEncryptionPassword);
}

void TZQBEngineManagerSettings::SetBufferedFileIO(bool Value) { SetFlag(FBufferedFileIO, Value); }

void TZQBEngineManagerSettings::SetBufferedFileIOFlushInterval(int32_t Value) {
  if (Value == FBufferedFileIOFlushInterval) return;
  CheckNotOpen(kModifyEngine);
  // Stored without a range check, zero and negative values included.
  FBufferedFileIOFlushInterval = Value;
}

void TZQBEngineManagerSettings::SetSignature(const std::u16string& Value) {
  // The comparison is case-sensitive, unlike that of the names and extensions, because a change of
  // case alone alters the bytes and so the digest.
  if (EqualsCaseSensitive(FSignature, Value)) return;
  CheckNotOpen(kModifyEngine);
  FSignature = Value;
  ComputeDigest(*FSignatureDigest, FSignature);
}

void TZQBEngineManagerSettings::SetEncryptionPassword(const std::u16string& Value) {
  if (EqualsCaseSensitive(FEncryptionPassword, Value)) return;
  CheckNotOpen(kModifyEngine);
  FEncryptionPassword = Value;
  ComputeDigest(*FEncryptionPasswordDigest, FEncryptionPassword);
}

void TZQBEngineManagerSettings::SetCommsEncryptionPassword(const std::u16string& Value) {
  if (EqualsCaseSensitive(FCommsEncryptionPassword, Value)) return;
  CheckNotOpen(kModifyEngine);
  FCommsEncryptionPassword = Value;
  ComputeDigest(*FCommsEncryptionPasswordDigest, FCommsEncryptionPassword);
}

void TZQBEngineManagerSettings::SetConfigMemory(bool Value) { SetFlag(FConfigMemory, Value); }

void TZQBEngineManagerSettings::SetConfigMemorySessionIsolation(bool Value) {
  SetFlag(FConfigMemorySessionIsolation, Value);
}

void TZQBEngineManagerSettings::SetConfigPath(const std::u16string& Value) {
  SetName(FConfigPath, Value);
}
void TZQBEngineManagerSettings::SetConfigName(const std::u16string& Value) {
  SetName(FConfigName, Value);
}
void TZQBEngineManagerSettings::SetConfigExtension(const std::u16string& Value) {
  SetName(FConfigExtension, Value);
}
void TZQBEngineManagerSettings::SetLockExtension(const std::u16string& Value) {
  SetName(FLockExtension, Value);
}
void TZQBEngineManagerSettings::SetLogExtension(const std::u16string& Value) {
  SetName(FLogExtension, Value);
}

void TZQBEngineManagerSettings::SetMaximumLogFileSize(int32_t Value) {
  if (Value == FMaximumLogFileSize) return;
  CheckNotOpen(kModifyEngine);
  // The earlier equality test looks at the value as passed, not as raised to the minimum. Passing
  // 100000 stores 262144; passing 100000 again still differs from the stored value, so it goes
  // through the open check again and raises error 408 if the owner is open by then.
  FMaximumLogFileSize = Value > kMinimumLogFileSize - 1 ? Value : kMinimumLogFileSize;
}

void TZQBEngineManagerSettings::SetLogCategories(int32_t Value) {
  if (Value == FLogCategories) return;
  CheckNotOpen(kModifyEngine);
  // Replaces the whole bit set. To add one category, apply IncludeLogCategory to a copy of
  // LogCategories and pass the result in.
  FLogCategories = Value;
}

void TZQBEngineManagerSettings::SetCatalogName(const std::u16string& Value) {
  SetName(FCatalogName, Value);
}
void TZQBEngineManagerSettings::SetCatalogExtension(const std::u16string& Value) {
  SetName(FCatalogExtension, Value);
}
void TZQBEngineManagerSettings::SetRowExtension(const std::u16string& Value) {
  SetName(FRowExtension, Value);
}
void TZQBEngineManagerSettings::SetIndexExtension(const std::u16string& Value) {
  SetName(FIndexExtension, Value);
}
void TZQBEngineManagerSettings::SetBlobExtension(const std::u16string& Value) {
  SetName(FBlobExtension, Value);
}
void TZQBEngineManagerSettings::SetPublishExtension(const std::u16string& Value) {
  SetName(FPublishExtension, Value);
}
void TZQBEngineManagerSettings::SetCopyExtension(const std::u16string& Value) {
  SetName(FCopyExtension, Value);
}
void TZQBEngineManagerSettings::SetBackupExtension(const std::u16string& Value) {
  SetName(FBackupExtension, Value);
}
void TZQBEngineManagerSettings::SetUpdateExtension(const std::u16string& Value) {
  SetName(FUpdateExtension, Value);
}
void TZQBEngineManagerSettings::SetTempTablesPath(const std::u16string& Value) {
  SetName(FTempTablesPath, Value);
}

void TZQBEngineManagerSettings::SetShowPasswords(bool Value) { SetFlag(FShowPasswords, Value); }
void TZQBEngineManagerSettings::SetShowCatalogInfo(bool Value) { SetFlag(FShowCatalogInfo, Value); }
void TZQBEngineManagerSettings::SetCacheModuleLibraries(bool Value) {
  SetFlag(FCacheModuleLibraries, Value);
}

void TZQBEngineManagerSettings::SetMinStatementExecutionTime(uint32_t Value) {
  // 0 is a minimum of its own: every statement is logged. A minimum that
  // was not given at all is the caller's to leave out.
  if (Value == FMinStatementExecutionTime) return;
  FMinStatementExecutionTime = Value;
  // Acts on the list only when the owner is open and has handed one over. A session's copy has no
  // list, so there only the stored value changes.
  if (FOpened && FLoggedStatements) FLoggedStatements->Clear(Value);
}

void TZQBEngineManagerSettings::SetMaxLoggedStatements(int32_t Value) {
  // A value below 1 is dropped silently and the previous maximum stays in force; no error tells
  // the caller.
  if (Value < 1 || Value == FMaxLoggedStatements) return;
  FMaxLoggedStatements = Value;
  if (FOpened && FLoggedStatements) FLoggedStatements->SetMaxCount(Value);
}

bool TZQBEngineManagerSettings::ValidateSignature(const TZQBDigest& DigestToValidate) const {
  // The default digest is kept apart from the current one so that it still matches after
  // SetSignature has replaced the latter. Both follow the current character set, so a digest made
  // from the same signature in the other set does not match.
  return DigestToValidate.Compare(*FSignatureDigest) ||
         DigestToValidate.Compare(*FDefaultSignatureDigest);
}

bool TZQBEngineManagerSettings::UsesDefaultEncryptionPassword() const {
  // Compares the text and not the digest, so the answer does not depend on the character set. It
  // is also true when the built-in text was set explicitly.
  return EqualsCaseSensitive(FEncryptionPassword, kBuiltInPassword);
}

bool TZQBEngineManagerSettings::UsesDefaultCommsEncryptionPassword() const {
  return EqualsCaseSensitive(FCommsEncryptionPassword, kBuiltInPassword);
}

void TZQBEngineManagerSettings::Assign(const TZQBEngineManagerSettings* FromSettings) {
  if (!FromSettings) return;
  // Comes before the self-assignment test, so assigning an open object to itself raises error 408
  // too, while a null source returns quietly even when open. FOpened and FLoggedStatements are not
  // copied below: they describe this object's owner, not the source's.
  CheckNotOpen(kModifyEngine);
  if (FromSettings == this) return;
  const TZQBEngineManagerSettings& from = *FromSettings;
  FCharacterSet = from.FCharacterSet;
  FBufferedFileIO = from.FBufferedFileIO;
  // Copies the entries into this object's own list, which keeps this object as its owner. Its open
  // check asks this object again and passes, since the check above has just succeeded.
  FBufferedFileIOSettings->Assign(*from.FBufferedFileIOSettings);
  FBufferedFileIOFlushInterval = from.FBufferedFileIOFlushInterval;
  FSignature = from.FSignature;
  // Copying the digests is enough because the character set they were computed in was copied as
  // well. A new setting that has a digest needs both its text and its digest copied here.
  FSignatureDigest->Assign(*from.FSignatureDigest);
  FDefaultSignatureDigest->Assign(*from.FDefaultSignatureDigest);
  FEncryptionPassword = from.FEncryptionPassword;
  FEncryptionPasswordDigest->Assign(*from.FEncryptionPasswordDigest);
  FCommsEncryptionPassword = from.FCommsEncryptionPassword;
  FCommsEncryptionPasswordDigest->Assign(*from.FCommsEncryptionPasswordDigest);
  FConfigMemory = from.FConfigMemory;
  FConfigMemorySessionIsolation = from.FConfigMemorySessionIsolation;
  FConfigPath = from.FConfigPath;
  FConfigName = from.FConfigName;
  FConfigExtension = from.FConfigExtension;
  FLockExtension = from.FLockExtension;
  FLogExtension = from.FLogExtension;
  // Needs no new minimum check: the source's value is either the default or has been through its
  // setter.
  FMaximumLogFileSize = from.FMaximumLogFileSize;
  FLogCategories = from.FLogCategories;
  FCatalogName = from.FCatalogName;
  FCatalogExtension = from.FCatalogExtension;
  FRowExtension = from.FRowExtension;
  FIndexExtension = from.FIndexExtension;
  FBlobExtension = from.FBlobExtension;
  FPublishExtension = from.FPublishExtension;
  FCopyExtension = from.FCopyExtension;
  FBackupExtension = from.FBackupExtension;
  FUpdateExtension = from.FUpdateExtension;
  FTempTablesPath = from.FTempTablesPath;
  FShowPasswords = from.FShowPasswords;
  FShowCatalogInfo = from.FShowCatalogInfo;
  FCacheModuleLibraries = from.FCacheModuleLibraries;
  FStatementLogging = from.FStatementLogging;
  FMinStatementExecutionTime = from.FMinStatementExecutionTime;
  FMaxLoggedStatements = from.FMaxLoggedStatements;
  FDeferredWriteLimit = from.FDeferredWriteLimit;
}
