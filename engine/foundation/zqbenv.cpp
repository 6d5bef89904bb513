// The engine's environment over the platform layer: the locale list comes
// from the system's locale table (platform/zqbpllocale.h), everything else
// from platform/zqbplenv.h, zqbpltime.h and zqbplthread.h.
#include "engine/foundation/zqbenv.h"

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "platform/zqbplenv.h"
#include "platform/zqbpllocale.h"
#include "platform/zqbpltext.h"
#include "platform/zqbplthread.h"
#include "platform/zqbpltime.h"

namespace {

// Bits 20 to 23 of a collation value hold its comparison flags. The locale identifiers built here
// stay below them: the largest one that AddLocale makes itself, 66567, needs 17 bits.
constexpr uint32_t kFlagsMask = 0x00F00000u;
constexpr int32_t kLocalesGrowth = 64;
// The binary collation is no entry of the locale list. Its identifier is 0, and its name depends
// on the character set, so the conversions below handle it before they search the list.
constexpr std::u16string_view kAnsiName = u"ANSI";
constexpr std::u16string_view kUnicodeName = u"UNI";

std::u16string Ascii(const char* Text) { return zqbpl::Utf8ToUtf16(Text); }

// The binary collation's name of a character set; empty for others.
std::u16string_view BinaryName(int32_t CharacterSet) {
  if (CharacterSet == CharacterSetAnsi) return kAnsiName;
  if (CharacterSet == CharacterSetUnicode) return kUnicodeName;
  return std::u16string_view();
}

// Whether LocaleName names the binary collation of the character set.
bool IsBinaryName(std::u16string_view LocaleName, int32_t CharacterSet) {
  const std::u16string_view Binary = BinaryName(CharacterSet);
  // The test for an empty name matters: for a character set without a binary collation, an empty
  // LocaleName would otherwise count as a match.
  return !Binary.empty() && EqualsIgnoreCase(LocaleName, Binary);
}

// Cuts counted text at its first NUL, so "AB\0CD" gives "AB"; text without one is returned whole.
// The result is a view into the caller's characters and must not outlive them.
std::u16string_view UpToNul(std::u16string_view Text) {
  const size_t Nul = Text.find(u'\0');
  return Nul == std::u16string_view::npos ? Text : Text.substr(0, Nul);
}

std::string_view UpToNul(std::string_view Text) {
  const size_t Nul = Text.find('\0');
  return Nul == std::string_view::npos ? Text : Text.substr(0, Nul);
}

}  // namespace

// ---- Collation value -------------------------------------------------------

bool IsCollationFlagSet(uint32_t Collation, int32_t Bit) {
  // Shifting a 32-bit value by a negative count or by 32 and more is undefined, so such a bit
  // reads as not set; the two functions that follow ignore it for the same reason.
  if (Bit < 0 || Bit > 31) return false;
  return (Collation & (1u << Bit)) != 0;
}

void SetCollationFlag(uint32_t& Collation, int32_t Bit) {
  if (Bit >= 0 && Bit <= 31) Collation |= 1u << Bit;
}

void ClearCollationFlag(uint32_t& Collation, int32_t Bit) {
  if (Bit >= 0 && Bit <= 31) Collation &= ~(1u << Bit);
}

void ClearCollationFlags(uint32_t& Collation) { Collation &= ~kFlagsMask; }

// Adds flags and removes none: those already set in Target remain. To replace them, call
// ClearCollationFlags on Target first. The locale part of Source is masked off and does not reach
// Target.
void CopyCollationFlags(uint32_t Source, uint32_t& Target) { Target |= Source & kFlagsMask; }

// ---- Locale identifiers ----------------------------------------------------

uint32_t MakeLocaleID(uint16_t LanguageID, uint16_t SortID) {
  // The sort goes into the upper 16 bits and the language into the lower: language 1031 with sort
  // 1 gives 65536 + 1031 = 66567.
  return (static_cast<uint32_t>(SortID) << 16) | LanguageID;
}

uint16_t MakeLanguageID(uint8_t Primary, uint8_t Sub) {
  // The primary language takes the low 10 bits and the sublanguage the 6 above them: primary 7
  // with sublanguage 1 gives 1024 + 7 = 1031. A sublanguage above 63 loses its upper bits in the
  // cast.
  return static_cast<uint16_t>((static_cast<uint32_t>(Sub) << 10) | Primary);
}

uint16_t PrimaryLanguageID(uint16_t LanguageID) { return LanguageID & 0x3FF; }

uint16_t SubLanguageID(uint16_t LanguageID) { return static_cast<uint16_t>(LanguageID >> 10); }

// ---- Locale list -------------------------------------------------------------

void TZQBEnvironment::Initialize() { EnumerateLocales(); }

void TZQBEnvironment::EnumerateLocales() {
  for (const zqbpl::TZQBSystemLocale& L : zqbpl::SystemLocales()) {
    // The system reports each locale as 8 hexadecimal digits; the engine
    // keeps the language identifier (the last four).
    const uint32_t LocaleID = L.ID & 0xFFFF;
    // The order of the system table becomes the order of the list, which decides the result of
    // FindLocaleByName when names repeat and the order in GetLocaleNames.
    AddLocale(LocaleID, Ascii(L.ShortName), Ascii(L.Name));
  }
}

void TZQBEnvironment::AddLocale(uint32_t LocaleID, const std::u16string& ShortName,
                                const std::u16string& Name) {
  // A locale without a short name is left out, since the engine finds locales by that name and an
  // empty one could not be told from the empty result for an unknown identifier.
  if (ShortName.empty()) return;
  std::u16string Short = ShortName;
  // 1068 and 2092 share the primary language 44, and 1091 and 2115 share 67. The added letter
  // keeps the names within each pair apart even if the system gives both the same one; otherwise a
  // search by name would stop at the first.
  if (LocaleID == 1068 || LocaleID == 1091) {
    Short += u"L";
  } else if (LocaleID == 2092 || LocaleID == 2115) {
    Short += u"C";
  }
  AppendLocale(LocaleID, Short, Name);
  const uint16_t Language = static_cast<uint16_t>(LocaleID & 0xFFFF);
  // Language 1031 splits into primary 7 and sublanguage 1. The test for a zero sort restricts this
  // to the plain locale. The extra entry goes through AppendLocale directly and so is not examined
  // here again.
  if ((LocaleID >> 16) == 0 && PrimaryLanguageID(Language) == 7 && SubLanguageID(Language) == 1) {
    // The German phone-book sort (66567), listed right after German (Germany).
    AppendLocale(MakeLocaleID(MakeLanguageID(7, 1), 1), u"DEP", u"German (German Phone Book)");
  }
}

void TZQBEnvironment::AppendLocale(uint32_t LocaleID, const std::u16string& ShortName,
                                   const std::u16string& Name) {
  if (FNumLocales == FLocalesCapacity) {
    // Room is requested in steps of 64 entries instead of one by one. FNumLocales must stay equal
    // to the size of FLocales, as this test and GetLocaleNames rely on it.
    FLocalesCapacity = RoundUpToMultiple(FNumLocales + 1, kLocalesGrowth);
    FLocales.reserve(static_cast<size_t>(FLocalesCapacity));
  }
  auto Locale = std::make_unique<TZQBLocale>();
  Locale->SetID(LocaleID);
  Locale->SetName(Name);
  Locale->SetShortName(ShortName);
  // The list owns its locales through pointers, so the addresses returned by the two Find methods
  // remain valid when the vector grows and moves its elements.
  FLocales.push_back(std::move(Locale));
  ++FNumLocales;
}

const TZQBLocale* TZQBEnvironment::FindLocaleByID(uint32_t LocaleID) const {
  for (const auto& L : FLocales) {
    if (L->ID() == LocaleID) return L.get();
  }
  return nullptr;
}

const TZQBLocale* TZQBEnvironment::FindLocaleByName(std::u16string_view ShortName) const {
  for (const auto& L : FLocales) {
    // The search ignores case and returns the first match in list order. The binary names are not
    // in the list, so callers test for them separately.
    if (EqualsIgnoreCase(L->ShortName(), ShortName)) return L.get();
  }
  return nullptr;
}

bool TZQBEnvironment::ValidLocale(uint32_t LocaleID) const {
  // 0 stands for the binary collation, which has no list entry and is valid without a search.
  return LocaleID == 0 || FindLocaleByID(LocaleID) != nullptr;
}

bool TZQBEnvironment::ValidLocaleName(std::u16string_view LocaleName,
                                      int32_t CharacterSet) const {
  return IsBinaryName(LocaleName, CharacterSet) || FindLocaleByName(LocaleName) != nullptr;
}

uint32_t TZQBEnvironment::ConvertLocaleNameToID(std::u16string_view LocaleName,
                                                int32_t CharacterSet) const {
  // 0 is the answer for the binary name and for an unknown name alike. Callers who need to tell
  // them apart ask ValidLocaleName first.
  if (IsBinaryName(LocaleName, CharacterSet)) return 0;
  const TZQBLocale* L = FindLocaleByName(LocaleName);
  return L == nullptr ? 0 : L->ID();
}

std::u16string TZQBEnvironment::ConvertIDToLocaleName(uint32_t LocaleID,
                                                      int32_t CharacterSet) const {
  // An empty result means an identifier that is not in the list, or 0 with a character set that
  // has no binary collation.
  if (LocaleID == 0) return std::u16string(BinaryName(CharacterSet));
  const TZQBLocale* L = FindLocaleByID(LocaleID);
  return L == nullptr ? std::u16string() : L->ShortName();
}

void TZQBEnvironment::GetLocaleNames(TZQBStringsArray& List, int32_t CharacterSet) const {
  List.clear();
  List.reserve(static_cast<size_t>(FNumLocales) + 1);
  // The binary name always takes the first place, even when it is empty, so the locale at index i
  // of FLocales stands at i + 1 in List.
  List.emplace_back(BinaryName(CharacterSet));
  for (const auto& L : FLocales) List.push_back(L->ShortName());
}

std::u16string TZQBEnvironment::GetCollationName(uint32_t ID, int32_t CharacterSet) const {
  uint32_t LocaleID = ID;
  // The list holds identifiers without flags, so they are cleared from a copy for the search,
  // while ID keeps them for the tests below. For 66567 with the ignore-case flag the name is "DEP"
  // and the result "DEP_CI"; several suffixes follow in the fixed order of the tests.
  ClearCollationFlags(LocaleID);
  std::u16string Result = ConvertIDToLocaleName(LocaleID, CharacterSet);
  if (IsCollationFlagSet(ID, CollationIgnoreCaseBit)) Result += u"_CI";
  if (IsCollationFlagSet(ID, CollationIgnoreAccentBit)) Result += u"_AI";
  if (IsCollationFlagSet(ID, CollationIgnoreKanaBit)) Result += u"_KI";
  if (IsCollationFlagSet(ID, CollationIgnoreWidthBit)) Result += u"_WI";
  return Result;
}

// ---- Code pages --------------------------------------------------------------

uint32_t TZQBEnvironment::LocaleToCodePage(uint32_t LocaleID) {
  if (LocaleID == 0) return 0;
  // Asks the system's table, not the list of this object, so it does not depend on
  // EnumerateLocales. An unknown locale gives 0, the same as the binary collation.
  const zqbpl::TZQBSystemLocale* L = zqbpl::FindSystemLocale(LocaleID);
  return L == nullptr ? 0 : L->AnsiCodePage;
}

std::u16string TZQBEnvironment::MapStringToUnicode(std::string_view Value, uint32_t CodePage) {
  // Value may be a fixed-size field with leftover bytes after its terminator; the cut keeps these
  // out of the conversion. MapStringToAnsi does the same in the other direction.
  return zqbpl::MultiByteToWide(CodePage, UpToNul(Value));
}

std::string TZQBEnvironment::MapStringToAnsi(std::u16string_view Value, uint32_t CodePage) {
  return zqbpl::WideToMultiByte(CodePage, UpToNul(Value));
}

// ---- Folders, names and identities -------------------------------------------

std::u16string TZQBEnvironment::GetTempDirectory() {
  return zqbpl::Utf8ToUtf16(zqbpl::TempDirectory());
}

std::u16string TZQBEnvironment::GetTempFileName() {
  std::string Name;
  int32_t ErrorCode = 0;
  if (!zqbpl::CreateTempFile(zqbpl::TempDirectory(), "zqb", Name, ErrorCode)) {
    // The empty result only tells that it failed. The reason is stored as the last error, where
    // GetLastError and RaiseLastError pick it up.
    zqbpl::SetLastErrorCode(ErrorCode);
    return std::u16string();
  }
  return zqbpl::Utf8ToUtf16(Name);
}

std::u16string TZQBEnvironment::GetWindowsDirectory() {
  return zqbpl::Utf8ToUtf16(zqbpl::WindowsDirectory());
}

std::u16string TZQBEnvironment::GetSystemDirectory() {
  return zqbpl::Utf8ToUtf16(zqbpl::SystemDirectory());
}

std::u16string TZQBEnvironment::GetAppDataDirectory() {
  return zqbpl::Utf8ToUtf16(zqbpl::LocalAppDataDirectory());
}

std::u16string TZQBEnvironment::GetCommonDataDirectory() {
  return zqbpl::Utf8ToUtf16(zqbpl::CommonAppDataDirectory());
}

std::u16string TZQBEnvironment::GetDocumentsDirectory() {
  return zqbpl::Utf8ToUtf16(zqbpl::DocumentsDirectory());
}

std::u16string TZQBEnvironment::GetModuleFileName() {
  return zqbpl::Utf8ToUtf16(zqbpl::ModuleFileName());
}

std::u16string TZQBEnvironment::GetComputerName() {
  return zqbpl::Utf8ToUtf16(zqbpl::ComputerName());
}

std::u16string TZQBEnvironment::GetUserName() {
  std::u16string Name = zqbpl::Utf8ToUtf16(zqbpl::UserName());
  // The name is limited to 256 UTF-16 units, counted after the conversion and not in UTF-8 bytes.
  if (Name.size() > 256) Name.resize(256);
  return Name;
}

uint32_t TZQBEnvironment::GetProcessID() { return zqbpl::ProcessId(); }

uint32_t TZQBEnvironment::GetThreadID() { return zqbpl::CurrentThreadId(); }

int32_t TZQBEnvironment::GetLastError() { return zqbpl::LastErrorCode(); }

void TZQBEnvironment::SetLastError(int32_t Value) { zqbpl::SetLastErrorCode(Value); }

uint32_t TZQBEnvironment::GetTickCount() { return zqbpl::GetTickCount(); }

double TZQBEnvironment::GetOSVersion() {
  uint32_t Major = 0;
  uint32_t Minor = 0;
  if (!zqbpl::KernelVersion(Major, Minor)) return 0;
  // "Major.Minor" read back as a number: the minor digits are a fraction.
  double Fraction = Minor;
  while (Fraction >= 1) Fraction /= 10;
  // For 5.15 the loop takes 15 to 1.5 and then 0.15, giving 5.15. As with any number, trailing
  // zeros do not count: minor 10 ends as 0.1, so 6.10 gives 6.1. A minor of 0 skips the loop.
  return Major + Fraction;
}

TZQBOSPlatform TZQBEnvironment::GetOSPlatform() { return TZQBOSPlatform::opUnknown; }

// ---- Time, errors and libraries -------------------------------------------------

uint32_t TZQBEnvironment::CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) {
  // The result stays right when the tick counter wraps once between the two readings: from
  // 0xFFFFFFF0 to 0x00000010 it is 32.
  return EndTicks - BeginTicks;  // unsigned: modulo 2^32
}

void TZQBEnvironment::Sleep(uint32_t Value) { zqbpl::SleepMilliseconds(Value); }

void TZQBEnvironment::YieldThread() { zqbpl::YieldThread(); }

std::u16string TZQBEnvironment::ErrorMessage(int32_t ErrorCode) {
  return zqbpl::Utf8ToUtf16(zqbpl::ErrorText(ErrorCode));
}

// Does not return. The last error is read at the time of the call, so call this before anything
// else that might set it.
void TZQBEnvironment::RaiseLastError() { throw EZQBPlainException(ErrorMessage(GetLastError())); }

uintptr_t TZQBEnvironment::LoadLibrary(const std::u16string& LibraryFileName) {
  // The library pointer travels as an integer, and a null pointer becomes 0, which FreeLibrary and
  // GetFunctionPtr take to mean no library.
  return reinterpret_cast<uintptr_t>(
      zqbpl::LoadSharedLibrary(zqbpl::Utf16ToUtf8(LibraryFileName)));
}

void TZQBEnvironment::FreeLibrary(uintptr_t& Handle) {
  if (Handle == 0) return;
  void* Library = reinterpret_cast<void*>(Handle);
  // The caller's handle is cleared before the library is released, so a second call with the same
  // variable returns at the test above.
  Handle = 0;
  zqbpl::FreeSharedLibrary(Library);
}

void* TZQBEnvironment::GetFunctionPtr(uintptr_t Handle, const std::u16string& FunctionName) {
  if (Handle == 0) return nullptr;
  const std::string Name = zqbpl::Utf16ToUtf8(FunctionName);
  // c_str() would end at an embedded NUL and look up a shorter, different name, so such a name is
  // refused.
  if (Name.find('\0') != std::string::npos) return nullptr;
  return zqbpl::SharedLibrarySymbol(reinterpret_cast<void*>(Handle), Name.c_str());
}

bool TZQBEnvironment::SelectDirectory(std::u16string& /*Directory*/, uintptr_t /*ParentWindow*/) {
  return false;
}

// ---- The process's instance ------------------------------------------------------

namespace {

// Creates and initializes the instance when the library is loaded and frees
// it at exit. The locale table it reads is constant data, so the order of
// static initialization does not matter.
struct EnvironmentLifetime {
  EnvironmentLifetime() : Instance(std::make_unique<TZQBEnvironment>()) {
    // The locales are loaded before the pointer is published, so code that finds Environment set
    // also finds the list filled.
    Instance->Initialize();
    Environment = Instance.get();
  }
  ~EnvironmentLifetime() {
    // The reverse of the constructor: the pointer is cleared before the object goes, so code that
    // runs later during exit sees nullptr and not a dangling address.
    Environment = nullptr;
    Instance.reset();
  }
  std::unique_ptr<TZQBEnvironment> Instance;
};

}  // namespace

// Set to nullptr by constant initialisation, before any constructor runs, so it cannot overwrite
// the address that TheEnvironment stores.
TZQBEnvironment* Environment = nullptr;

namespace {
// Static objects of other source files may be constructed before this one or destroyed after it;
// during those times Environment is nullptr.
EnvironmentLifetime TheEnvironment;
}  // namespace
