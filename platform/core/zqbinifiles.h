// INI texts, INI files, the registry stand-in and the folders they live in.
// TMemIniFile holds sections and keys in the order of their creation, finds
// both without regard to case and keeps a section with the empty name
// (written "[]"). Its text form is "[name]" CR LF, then key=value CR LF
// lines, then one empty line per section. Reading a text trims every line,
// skips empty lines and lines starting with ";", opens a section at a line
// "[...]" and drops lines before the first section; the blanks around the
// first "=" go. Integers read decimal or hexadecimal ("$" or "0x"); Booleans
// are written "1" / "0". TIniFile is the same bound to a file: it reads the
// file at creation and UpdateFile writes it whole (temporary name, flush,
// rename), raising EConvertError when it cannot. TRegistryStore stands in
// for the current user's registry: one INI file "registry.ini" in the
// configuration folder, a section per key path, string values written
// "s:<text>" and integers "i:<n>"; it is written at every change.
//
// Folders: ConfigDirectory is $ULMEX_CONFIG_DIR, else $XDG_CONFIG_HOME/ulmex,
// else ~/.config/ulmex; files that carry secrets there are mode 0600.
// ProfileFileName resolves a bare profile-file name ("DatabaseSettings.ini")
// into that folder.
//
// Threading: none; an object belongs to the thread that uses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/zqbclasses.h"

class TStrings;

class TMemIniFile : public TObject {
  ZQB_CLASS(TMemIniFile, TObject)
 public:
  TMemIniFile() = default;
  ~TMemIniFile() override;

  virtual std::u16string ReadString(const std::u16string& Section, const std::u16string& Ident,
                                    const std::u16string& Default);
  virtual void WriteString(const std::u16string& Section, const std::u16string& Ident,
                           const std::u16string& Value);
  int32_t ReadInteger(const std::u16string& Section, const std::u16string& Ident, int32_t Default);
  virtual void WriteInteger(const std::u16string& Section, const std::u16string& Ident, int32_t Value);
  bool ReadBool(const std::u16string& Section, const std::u16string& Ident, bool Default);
  virtual void WriteBool(const std::u16string& Section, const std::u16string& Ident, bool Value);
  // Decimal point "." (the fixed locale of this platform); a text that is
  // not a number gives the default.
  double ReadFloat(const std::u16string& Section, const std::u16string& Ident, double Default);
  virtual void WriteFloat(const std::u16string& Section, const std::u16string& Ident, double Value);

  bool SectionExists(const std::u16string& Section) const;
  bool ValueExists(const std::u16string& Section, const std::u16string& Ident) const;
  void EraseSection(const std::u16string& Section);
  void DeleteKey(const std::u16string& Section, const std::u16string& Ident);
  void ReadSections(TStrings* Strings) const;
  void ReadSection(const std::u16string& Section, TStrings* Strings) const;
  void Clear() { FSections.clear(); }

  // The text form (see above), and its reading.
  std::u16string Text() const;
  void SetText(const std::u16string& Value);
  // The text form as lines (without the line ends), and its reading.
  void GetStrings(TStrings* List) const;
  void SetStrings(const TStrings* List);

 private:
  struct TKey {
    std::u16string Name;
    std::u16string Value;
  };
  struct TSection {
    std::u16string Name;
    std::vector<TKey> Keys;
  };
  TSection* FindSection(const std::u16string& Section);
  const TSection* FindSection(const std::u16string& Section) const;

  std::vector<TSection> FSections;
};

class TIniFile : public TMemIniFile {
  ZQB_CLASS(TIniFile, TMemIniFile)
 public:
  // Reads FileName (UTF-8) when it exists. Secret: the file is written with
  // mode 0600.
  explicit TIniFile(std::string FileName, bool Secret = false);
  const std::string& FileName() const { return FFileName; }
  // Writes the whole file; EConvertError "Cannot write file <name>" when the
  // write fails (the old file stays as it was).
  void UpdateFile();

 private:
  std::string FFileName;
  bool FSecret;
};

// The integer of a text as INI files read it (decimal, "$" or "0x"
// hexadecimal, optional sign); False when it is none.
bool TryIniTextToInt(const std::u16string& Text, int32_t& Value);

class TRegistryStore : public TObject {
  ZQB_CLASS(TRegistryStore, TObject)
 public:
  // The store of FileName, or registry.ini in ConfigDirectory when empty.
  explicit TRegistryStore(std::string FileName = {});
  // Key paths are separated by "\"; a leading one is dropped. False when the
  // key does not exist and CanCreate is False.
  bool OpenKey(const std::u16string& Key, bool CanCreate);
  void CloseKey() { FCurrentKey.clear(); FOpen = false; }
  bool KeyExists(const std::u16string& Key) const;
  bool ValueExists(const std::u16string& Name) const;
  // EConvertError "Invalid data type for '<name>'" when the value holds
  // another type; "" / 0 when it is missing.
  std::u16string ReadString(const std::u16string& Name) const;
  int32_t ReadInteger(const std::u16string& Name) const;
  // Raise EConvertError when no key is open or the file cannot be written.
  void WriteString(const std::u16string& Name, const std::u16string& Value);
  void WriteInteger(const std::u16string& Name, int32_t Value);
  // The names of the direct sub-keys of the open key.
  void GetKeyNames(TStrings* Strings) const;
  const std::u16string& CurrentPath() const { return FCurrentKey; }

 private:
  void CheckOpen() const;
  TIniFile FIni;
  std::u16string FCurrentKey;
  bool FOpen = false;
};

std::string ConfigDirectory();
// The user's Documents folder ($XDG_DOCUMENTS_DIR, else ~/Documents).
std::string DocumentsFolder();
std::string ProfileFileName(const std::string& BareName);
// Writes Data to FileName through a temporary name in the same folder,
// flushed and renamed over it; Secret makes it mode 0600. False on failure.
bool WriteFileReplacing(const std::string& FileName, const std::string& Data, bool Secret);
