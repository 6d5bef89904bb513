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
// Reading a text takes time in proportion to its length: sections are found
// through an ordered map of their names (compared as SameText does), their
// order of creation kept beside it. A text longer than the INI text bound
// (IniTextBound, 32 MiB by default: characters of a text, bytes of a file)
// is refused with EConvertError before anything is read or changed, and so
// is a file that is not a regular one (a FIFO or a device would block).
//
// Folders: ConfigDirectory is $ULMEX_CONFIG_DIR, else $XDG_CONFIG_HOME/ulmex,
// else ~/.config/ulmex; files that carry secrets there are mode 0600.
// ProfileFileName resolves a bare profile-file name ("DatabaseSettings.ini")
// into that folder.
//
// Threading: none; an object belongs to the thread that uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/core/zqbclasses.h"

class TStrings;

// The longest INI text read: characters of a text, bytes of a file.
constexpr size_t kDefaultIniTextBound = size_t(32) << 20;
size_t IniTextBound();
void SetIniTextBound(size_t Value);

enum class TIniFileRead { Read, Missing, Refused };
// Reads FileName whole when it is a regular file of at most IniTextBound
// bytes. Missing when it does not exist; Refused, with Error, when it is
// too long, not a regular file or cannot be read.
TIniFileRead ReadIniFileBytes(const std::string& FileName, std::string& Bytes, std::u16string& Error);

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
  void Clear();

  // The text form (see above), and its reading. A text longer than
  // IniTextBound raises EConvertError and changes nothing.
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
  TSection& AddSection(const std::u16string& Section);

  // Any strict order of the folded names will do: length, then the bytes.
  struct TNameOrder {
    bool operator()(const std::u16string& A, const std::u16string& B) const;
  };
  // In order of creation; FIndex maps each name, upper-cased as SameText
  // compares, to its place there.
  std::vector<TSection> FSections;
  std::map<std::u16string, size_t, TNameOrder> FIndex;
};

// What a TIniFile does with a file it refuses to read: raise the error
// from the constructor, or keep it (Refusal) and start empty.
enum class TIniRefusal { Raise, Keep };

class TIniFile : public TMemIniFile {
  ZQB_CLASS(TIniFile, TMemIniFile)
 public:
  // Reads FileName (UTF-8) when it exists. Secret: the file is written with
  // mode 0600. A file ReadIniFileBytes refuses raises its EConvertError, or
  // with TIniRefusal::Keep is kept as Refusal.
  explicit TIniFile(std::string FileName, bool Secret = false, TIniRefusal OnRefusal = TIniRefusal::Raise);
  const std::string& FileName() const { return FFileName; }
  // Why the file was not read (empty when it was, or when it is missing).
  const std::u16string& Refusal() const { return FRefusal; }
  // Writes the whole file; EConvertError "Cannot write file <name>" when the
  // write fails (the old file stays as it was). A refused file is never
  // written over: its refusal is raised.
  void UpdateFile();

 private:
  std::string FFileName;
  bool FSecret;
  std::u16string FRefusal;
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
  // key does not exist and CanCreate is False, and always when the file was
  // refused (Refusal): such a store is neither read nor written.
  bool OpenKey(const std::u16string& Key, bool CanCreate);
  const std::u16string& Refusal() const { return FIni.Refusal(); }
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
