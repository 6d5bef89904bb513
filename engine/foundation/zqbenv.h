// The engine's environment: the system's locales, from which collations are
// named; the collation value; code pages and ANSI text conversion; folders,
// temporary files, identities, the tick count, sleeping, the last error and
// library loading. The process has one instance, Environment, created and
// initialized when the foundation library is loaded and freed at exit.
// Threading: the locale list is filled once in Initialize and only read
// afterwards, so every thread may use the lookups without a lock; the other
// operations are static and re-entrant. Nothing raises except RaiseLastError.
//
// Collation value (32-bit, stored in catalogues, values and settings):
//   bits  0..15  language identifier   } the locale identifier (LCID);
//   bits 16..19  sort identifier       } 0 = the character set's binary
//                                          collation ("ANSI" / "UNI")
//   bit  20      ignore case       name suffix "_CI"
//   bit  21      ignore accents    name suffix "_AI"
//   bit  22      ignore kana type  name suffix "_KI"
//   bit  23      ignore width      name suffix "_WI"
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqbtype.h"

// ---- Collation value -------------------------------------------------------

// Bit numbers of the insensitivity flags.
constexpr int32_t CollationIgnoreCaseBit = 20;
constexpr int32_t CollationIgnoreAccentBit = 21;
constexpr int32_t CollationIgnoreKanaBit = 22;
constexpr int32_t CollationIgnoreWidthBit = 23;

// Bit is a bit number 0..31; others are ignored (never set, never found).
bool IsCollationFlagSet(uint32_t Collation, int32_t Bit);
void SetCollationFlag(uint32_t& Collation, int32_t Bit);
void ClearCollationFlag(uint32_t& Collation, int32_t Bit);
// Clears bits 20..23, leaving the locale identifier.
void ClearCollationFlags(uint32_t& Collation);
// Sets in Target each of bits 20..23 set in Source; Target's own stay.
void CopyCollationFlags(uint32_t Source, uint32_t& Target);

// ---- Locale identifiers (language, sort and flag fields) ------------------

uint32_t MakeLocaleID(uint16_t LanguageID, uint16_t SortID);
uint16_t MakeLanguageID(uint8_t Primary, uint8_t Sub);
uint16_t PrimaryLanguageID(uint16_t LanguageID);
uint16_t SubLanguageID(uint16_t LanguageID);

// One system locale. The short name (abbreviated language name) is the
// collation name.
class TZQBLocale : public TZQBBaseObject {
 public:
  TZQBLocale() = default;
  TZQBLocale(const TZQBLocale&) = delete;
  TZQBLocale& operator=(const TZQBLocale&) = delete;

  uint32_t ID() const { return FID; }
  void SetID(uint32_t Value) { FID = Value; }
  const std::u16string& Name() const { return FName; }
  void SetName(const std::u16string& Value) { FName = Value; }
  const std::u16string& ShortName() const { return FShortName; }
  void SetShortName(const std::u16string& Value) { FShortName = Value; }

 private:
  uint32_t FID = 0;
  std::u16string FName;
  std::u16string FShortName;
};

using TZQBLocales = std::vector<std::unique_ptr<TZQBLocale>>;

enum class TZQBOSPlatform { opUnknown, opWindows9x, opWindowsNT };

class TZQBEnvironment : public TZQBBaseObject {
 public:
  // Create: no locales.
  TZQBEnvironment() = default;
  ~TZQBEnvironment() override = default;
  TZQBEnvironment(const TZQBEnvironment&) = delete;
  TZQBEnvironment& operator=(const TZQBEnvironment&) = delete;

  // Calls EnumerateLocales.
  virtual void Initialize();
  // Adds every locale the system enumerates (by its language identifier,
  // abbreviated name and display name).
  virtual void EnumerateLocales();
  // Nothing when ShortName is empty. Appends the locale; 1068/1091 get "L"
  // after the short name, 2092/2115 "C". German (Germany) is followed at once
  // by 66567 "DEP" "German (German Phone Book)".
  void AddLocale(uint32_t LocaleID, const std::u16string& ShortName, const std::u16string& Name);

  int32_t NumLocales() const { return FNumLocales; }
  const TZQBLocales& Locales() const { return FLocales; }

  // ---- Lookups (linear, first match wins; names by EqualsIgnoreCase) ------
  bool ValidLocale(uint32_t LocaleID) const;
  bool ValidLocaleName(std::u16string_view LocaleName, int32_t CharacterSet) const;
  uint32_t ConvertLocaleNameToID(std::u16string_view LocaleName, int32_t CharacterSet) const;
  std::u16string ConvertIDToLocaleName(uint32_t LocaleID, int32_t CharacterSet) const;
  // NumLocales + 1 entries: the binary name ("ANSI", "UNI", or empty for
  // another character set), then the short names in list order.
  void GetLocaleNames(TZQBStringsArray& List, int32_t CharacterSet) const;
  // Locale name of ID without its flags, then "_CI", "_AI", "_KI", "_WI".
  std::u16string GetCollationName(uint32_t ID, int32_t CharacterSet) const;

  // ---- Code pages -----------------------------------------------------------
  // The locale's default ANSI code page; 0 for locale 0, an unknown locale or
  // a Unicode-only locale.
  static uint32_t LocaleToCodePage(uint32_t LocaleID);
  // Conversions of the text up to its first NUL; empty for empty text, an
  // unknown code page or a failed conversion. Code page 0 is 1252.
  static std::u16string MapStringToUnicode(std::string_view Value, uint32_t CodePage);
  static std::string MapStringToAnsi(std::u16string_view Value, uint32_t CodePage);

  // ---- Folders, names and identities -----------------------------------------
  // The temporary folder with a trailing separator.
  static std::u16string GetTempDirectory();
  // A new empty file in the temporary folder, named "zqb" + Unique in
  // hexadecimal + ".TMP" (Unique random in 1..65534). It is created
  // exclusively with owner-only access, never through an existing name or
  // link, so the caller may then open it for writing; empty on failure.
  static std::u16string GetTempFileName();
  static std::u16string GetWindowsDirectory();
  static std::u16string GetSystemDirectory();
  static std::u16string GetAppDataDirectory();
  static std::u16string GetCommonDataDirectory();
  static std::u16string GetDocumentsDirectory();
  static std::u16string GetModuleFileName();
  static std::u16string GetComputerName();
  static std::u16string GetUserName();
  static uint32_t GetProcessID();
  static uint32_t GetThreadID();
  static int32_t GetLastError();
  static void SetLastError(int32_t Value);
  static uint32_t GetTickCount();
  // Major and minor version joined by a decimal point and read back as a
  // number (6.2 for 6 and 2; 0 when unknown).
  static double GetOSVersion();
  static TZQBOSPlatform GetOSPlatform();

  // Properties.
  static std::u16string TempDirectory() { return GetTempDirectory(); }
  static std::u16string TempFileName() { return GetTempFileName(); }
  static std::u16string WindowsDirectory() { return GetWindowsDirectory(); }
  static std::u16string SystemDirectory() { return GetSystemDirectory(); }
  static std::u16string AppDataDirectory() { return GetAppDataDirectory(); }
  static std::u16string CommonDataDirectory() { return GetCommonDataDirectory(); }
  static std::u16string DocumentsDirectory() { return GetDocumentsDirectory(); }
  static std::u16string ModuleFileName() { return GetModuleFileName(); }
  static std::u16string ComputerName() { return GetComputerName(); }
  static std::u16string UserName() { return GetUserName(); }
  static uint32_t ProcessID() { return GetProcessID(); }
  static uint32_t ThreadID() { return GetThreadID(); }
  static int32_t LastError() { return GetLastError(); }
  static uint32_t TickCount() { return GetTickCount(); }
  static double OSVersion() { return GetOSVersion(); }
  static TZQBOSPlatform OSPlatform() { return GetOSPlatform(); }

  // ---- Time, errors and libraries ---------------------------------------------
  // EndTicks - BeginTicks modulo 2^32: right across one wrap.
  static uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks);
  static void Sleep(uint32_t Value);
  static void YieldThread();
  // The system's text for an error code, without a trailing line break;
  // empty when the system has none.
  static std::u16string ErrorMessage(int32_t ErrorCode);
  // Raises EZQBPlainException with ErrorMessage(GetLastError()).
  [[noreturn]] static void RaiseLastError();
  // Loads a library by its absolute file name; 0 when it could not be loaded
  // (a relative name is refused), the reason left in the last error.
  static uintptr_t LoadLibrary(const std::u16string& LibraryFileName);
  static bool LibraryLoaded(uintptr_t Handle) { return Handle != 0; }
  // Sets Handle to 0, then releases the library; nothing for 0.
  static void FreeLibrary(uintptr_t& Handle);
  // The library's export of exactly this name; nullptr when none.
  static void* GetFunctionPtr(uintptr_t Handle, const std::u16string& FunctionName);
  // There is no shell folder dialog: always False, Directory unchanged.
  static bool SelectDirectory(std::u16string& Directory, uintptr_t ParentWindow);

 private:
  void AppendLocale(uint32_t LocaleID, const std::u16string& ShortName,
                    const std::u16string& Name);
  const TZQBLocale* FindLocaleByID(uint32_t LocaleID) const;
  const TZQBLocale* FindLocaleByName(std::u16string_view ShortName) const;

  int32_t FNumLocales = 0;
  int32_t FLocalesCapacity = 0;
  TZQBLocales FLocales;
};

// The process's environment, created and initialized when the foundation
// library is loaded; nil after it was freed at exit.
extern TZQBEnvironment* Environment;
