// INI texts, INI files and the registry stand-in (see zqbinifiles.h).
#include "platform/core/zqbinifiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"
#include "platform/zqbplenv.h"

namespace {

// Parses INI text into sections held in file order, with an index from folded section name to
// position, and writes them back as text. TIniFile loads through ReadIniFileBytes and SetText, and
// saves the whole text with WriteFileReplacing when UpdateFile is called; until then a changed key
// lives in memory only. TRegistryStore lays registry keys over such a file: a key path is a
// section, a value carries a type prefix, and each value written is saved at once. Sections and
// index have to change together, as the index holds positions.
bool IsBlank(char16_t C) { return C == u' ' || C == u'\t'; }

std::u16string TrimText(const std::u16string& S) {
  size_t b = 0, e = S.size();
  while (b < e && (IsBlank(S[b]) || S[b] == u'\r' || S[b] == u'\n')) ++b;
  while (e > b && (IsBlank(S[e - 1]) || S[e - 1] == u'\r' || S[e - 1] == u'\n')) --e;
  return S.substr(b, e - b);
}

// A closing line end adds no empty last line, while empty lines in between are kept: "a", CR LF,
// CR LF, "b", CR LF gives "a", "" and "b".
std::vector<std::u16string> SplitLines(const std::u16string& Text) {
  std::vector<std::u16string> lines;
  std::u16string line;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char16_t c = Text[i];
    if (c == u'\r' || c == u'\n') {
      lines.push_back(line);
      line.clear();
      if (c == u'\r' && i + 1 < Text.size() && Text[i + 1] == u'\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A section name as SameText compares it.
std::u16string FoldedName(const std::u16string& Name) {
  // Only ASCII letters are folded, so "Fonts" and "FONTS" share an index entry while "é" and "É"
  // do not.
  std::u16string folded = Name;
  for (char16_t& c : folded)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return folded;
}

std::u16string Decimal(uint64_t Value) { return ZQBFromUtf8(std::to_string(Value)); }

std::atomic<size_t> gIniTextBound{kDefaultIniTextBound};

}  // namespace

size_t IniTextBound() { return gIniTextBound.load(std::memory_order_relaxed); }
void SetIniTextBound(size_t Value) { gIniTextBound.store(Value, std::memory_order_relaxed); }

TIniFileRead ReadIniFileBytes(const std::string& FileName, std::string& Bytes, std::u16string& Error) {
  Bytes.clear();
  Error.clear();
  const std::u16string name = ZQBFromUtf8(FileName);
  // Without blocking: a FIFO put in the file's place must not stall the reader.
  const int fd = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return TIniFileRead::Missing;
    Error = u"Cannot open file " + name;
    return TIniFileRead::Refused;
  }
  const size_t bound = IniTextBound();
  struct stat st {};
  TIniFileRead result = TIniFileRead::Read;
  // fstat on the open descriptor judges the very file that will be read, where a check by path
  // could see another one.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Error = u"The file " + name + u" is not a regular file";
    result = TIniFileRead::Refused;
  } else if (uint64_t(st.st_size) > bound) {
    Error = u"The file " + name + u" is too large for an INI text (" + Decimal(uint64_t(st.st_size)) +
            u" bytes; the bound is " + Decimal(bound) + u")";
    result = TIniFileRead::Refused;
  } else {
    // At most one byte past the bound, for a file that grew since.
    Bytes.resize(size_t(st.st_size) + 1 <= bound ? size_t(st.st_size) + 1 : bound + 1);
    size_t got = 0;
    // read may give fewer bytes than asked, so the loop runs to the end of the file. A 40-byte
    // file gets a 41-byte buffer, fills 40, and the next read returns 0. If the file grew, the
    // buffer doubles up to bound + 1 bytes, enough to prove it too long without reading the rest.
    while (got < Bytes.size()) {
      const ssize_t n = ::read(fd, Bytes.data() + got, Bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Error = u"Cannot read file " + name;
        result = TIniFileRead::Refused;
        break;
      }
      if (n == 0) break;
      got += size_t(n);
      if (got == Bytes.size() && got <= bound) Bytes.resize(std::min(bound + 1, Bytes.size() * 2));
    }
    Bytes.resize(got);
    if (result == TIniFileRead::Read && got > bound) {
      Error = u"The file " + name + u" is too large for an INI text (more than " + Decimal(bound) + u" bytes)";
      result = TIniFileRead::Refused;
    }
  }
  ::close(fd);
  if (result != TIniFileRead::Read) Bytes.clear();
  return result;
}

TMemIniFile::~TMemIniFile() = default;

// Shorter names come first and equal lengths are compared as raw bytes. It is a consistent order
// for lookups, not an alphabetical one: "B" comes before "AA".
bool TMemIniFile::TNameOrder::operator()(const std::u16string& A, const std::u16string& B) const {
  if (A.size() != B.size()) return A.size() < B.size();
  return std::memcmp(A.data(), B.data(), A.size() * sizeof(char16_t)) < 0;
}

void TMemIniFile::Clear() {
  FSections.clear();
  FIndex.clear();
}

// The pointer leads into FSections, so it must not be kept across a call that adds or erases a
// section.
TMemIniFile::TSection* TMemIniFile::FindSection(const std::u16string& Section) {
  const auto found = FIndex.find(FoldedName(Section));
  return found == FIndex.end() ? nullptr : &FSections[found->second];
}

const TMemIniFile::TSection* TMemIniFile::FindSection(const std::u16string& Section) const {
  const auto found = FIndex.find(FoldedName(Section));
  return found == FIndex.end() ? nullptr : &FSections[found->second];
}

// The caller has made sure that the name is absent. The index entry comes first because
// FSections.size() is the new section's position only before the push_back.
TMemIniFile::TSection& TMemIniFile::AddSection(const std::u16string& Section) {
  FIndex.emplace(FoldedName(Section), FSections.size());
  FSections.push_back({Section, {}});
  return FSections.back();
}

std::u16string TMemIniFile::ReadString(const std::u16string& Section, const std::u16string& Ident,
                                       const std::u16string& Default) {
  // The first match wins, which matters because SetText keeps repeated keys: after a=1 and a=2 the
  // result is 1.
  if (const TSection* s = FindSection(Section))
    for (const auto& k : s->Keys)
      if (SameText(k.Name, Ident)) return k.Value;
  return Default;
}

void TMemIniFile::WriteString(const std::u16string& Section, const std::u16string& Ident,
                              const std::u16string& Value) {
  TSection* s = FindSection(Section);
  if (s == nullptr) s = &AddSection(Section);
  for (auto& k : s->Keys)
    if (SameText(k.Name, Ident)) {
      k.Value = Value;
      return;
    }
  s->Keys.push_back({Ident, Value});
}

// Takes a sign, then decimal digits or hexadecimal ones after $ or 0x. Value is written only on
// success, so callers may leave it unset: "-12" gives -12, "0x1F" gives 31, and "", "$" and "12a"
// give False.
bool TryIniTextToInt(const std::u16string& Text, int32_t& Value) {
  std::u16string t = TrimText(Text);
  bool negative = false;
  size_t at = 0;
  if (at < t.size() && (t[at] == u'-' || t[at] == u'+')) negative = t[at++] == u'-';
  int base = 10;
  if (at < t.size() && t[at] == u'$') {
    base = 16;
    ++at;
  } else if (at + 1 < t.size() && t[at] == u'0' && (t[at + 1] == u'x' || t[at + 1] == u'X')) {
    base = 16;
    at += 2;
  }
  if (at >= t.size()) return false;
  int64_t v = 0;
  for (; at < t.size(); ++at) {
    const char16_t c = t[at];
    int d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return false;
    v = v * base + d;
    // Checked at each digit, so v stays within 32 bits before the next multiplication and cannot
    // overflow its 64.
    if (v > 0xFFFFFFFFLL) return false;
  }
  // The negative side reaches one further: "-2147483648" is accepted and "2147483648" is not,
  // though "$80000000" passes as a bit pattern.
  if (base == 10 && v > (negative ? 2147483648LL : 2147483647LL)) return false;
  // Hexadecimal texts carry the 32 bits as written ($FFFFFFFF is -1).
  Value = negative ? int32_t(uint32_t(-v)) : int32_t(uint32_t(v));
  return true;
}

int32_t TMemIniFile::ReadInteger(const std::u16string& Section, const std::u16string& Ident,
                                 int32_t Default) {
  int32_t v;
  return TryIniTextToInt(ReadString(Section, Ident, u""), v) ? v : Default;
}

void TMemIniFile::WriteInteger(const std::u16string& Section, const std::u16string& Ident, int32_t Value) {
  WriteString(Section, Ident, ZQBFromUtf8(std::to_string(Value)));
}

bool TMemIniFile::ReadBool(const std::u16string& Section, const std::u16string& Ident, bool Default) {
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TMemIniFile::WriteBool(const std::u16string& Section, const std::u16string& Ident, bool Value) {
  WriteString(Section, Ident, Value ? u"1" : u"0");
}

double TMemIniFile::ReadFloat(const std::u16string& Section, const std::u16string& Ident, double Default) {
  const std::string t = ZQBToUtf8(TrimText(ReadString(Section, Ident, u"")));
  if (t.empty()) return Default;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // strtod stops at the first character it cannot use; text left over, as in "1.5 cm", gives
  // Default instead of 1.5.
  return (end != nullptr && *end == 0) ? v : Default;
}

void TMemIniFile::WriteFloat(const std::u16string& Section, const std::u16string& Ident, double Value) {
  std::ostringstream out;
  out.precision(15);
  out << Value;
  WriteString(Section, Ident, ZQBFromUtf8(out.str()));
}

bool TMemIniFile::SectionExists(const std::u16string& Section) const { return FindSection(Section) != nullptr; }

bool TMemIniFile::ValueExists(const std::u16string& Section, const std::u16string& Ident) const {
  if (const TSection* s = FindSection(Section))
    for (const auto& k : s->Keys)
      if (SameText(k.Name, Ident)) return true;
  return false;
}

void TMemIniFile::EraseSection(const std::u16string& Section) {
  const auto found = FIndex.find(FoldedName(Section));
  if (found == FIndex.end()) return;
  const size_t at = found->second;
  FIndex.erase(found);
  FSections.erase(FSections.begin() + std::ptrdiff_t(at));
  // Later sections moved down by one: with positions 0, 1 and 2, erasing 1 turns 2 into 1. Without
  // this the index would point at the wrong section.
  for (auto& [name, place] : FIndex)
    if (place > at) --place;
}

void TMemIniFile::DeleteKey(const std::u16string& Section, const std::u16string& Ident) {
  if (TSection* s = FindSection(Section))
    for (auto it = s->Keys.begin(); it != s->Keys.end(); ++it)
      if (SameText(it->Name, Ident)) {
        s->Keys.erase(it);
        return;
      }
}

void TMemIniFile::ReadSections(TStrings* Strings) const {
  Strings->Clear();
  for (const auto& s : FSections) Strings->Add(s.Name);
}

void TMemIniFile::ReadSection(const std::u16string& Section, TStrings* Strings) const {
  Strings->Clear();
  if (const TSection* s = FindSection(Section))
    for (const auto& k : s->Keys) Strings->Add(k.Name);
}

std::u16string TMemIniFile::Text() const {
  std::u16string out;
  for (const auto& s : FSections) {
    out += u"[" + s.Name + u"]\r\n";
    for (const auto& k : s.Keys) out += k.Name + u"=" + k.Value + u"\r\n";
    out += u"\r\n";
  }
  return out;
}

void TMemIniFile::SetText(const std::u16string& Value) {
  const size_t bound = IniTextBound();
  // Tested before Clear, so a refused text leaves the present content in place.
  if (Value.size() > bound)
    throw EConvertError(u"The INI text is too long (" + Decimal(Value.size()) + u" characters; the bound is " +
                        Decimal(bound) + u")");
  Clear();
  TSection* current = nullptr;
  // One pass over the text: lines end at CR, LF or CR LF; each line is
  // taken trimmed, in place, and copied once into its section or key.
  const char16_t* text = Value.data();
  const size_t size = Value.size();
  auto trimmed = [text](size_t& B, size_t& E) {
    while (B < E && IsBlank(text[B])) ++B;
    while (E > B && IsBlank(text[E - 1])) --E;
  };
  for (size_t at = 0; at < size;) {
    size_t end = at;
    while (end < size && text[end] != u'\r' && text[end] != u'\n') ++end;
    size_t b = at, e = end;
    at = end < size && text[end] == u'\r' && end + 1 < size && text[end + 1] == u'\n' ? end + 2 : end + 1;
    trimmed(b, e);
    if (b == e || text[b] == u';') continue;
    if (e - b >= 2 && text[b] == u'[' && text[e - 1] == u']') {
      size_t nb = b + 1, ne = e - 1;
      trimmed(nb, ne);
      const std::u16string name(text + nb, ne - nb);
      // A header seen again continues the earlier section, so its keys are appended there.
      current = FindSection(name);
      if (current == nullptr) current = &AddSection(name);
      continue;
    }
    // Keys ahead of the first header belong to no section and are dropped.
    if (current == nullptr) continue;
    size_t eq = b;
    while (eq < e && text[eq] != u'=') ++eq;
    // The first "=" splits the line: "path = a=b" gives key "path" and value "a=b". With no "="
    // the whole line is the key and the value is empty.
    size_t kb = b, ke = eq, vb = eq < e ? eq + 1 : e, ve = e;
    trimmed(kb, ke);
    trimmed(vb, ve);
    current->Keys.push_back({std::u16string(text + kb, ke - kb), std::u16string(text + vb, ve - vb)});
  }
}

void TMemIniFile::GetStrings(TStrings* List) const {
  List->Clear();
  for (const auto& line : SplitLines(Text())) List->Add(line);
}

void TMemIniFile::SetStrings(const TStrings* List) { SetText(List->Text()); }

// ---- TIniFile -------------------------------------------------------------------------------

TIniFile::TIniFile(std::string FileName, bool Secret, TIniRefusal OnRefusal)
    : FFileName(std::move(FileName)), FSecret(Secret) {
  std::string data;
  // A missing file is an empty one; a refused one leaves FRefusal set.
  if (ReadIniFileBytes(FFileName, data, FRefusal) == TIniFileRead::Read) {
    try {
      SetText(ZQBFromUtf8(data));
    } catch (const EConvertError& e) {
      FRefusal = e.Message();
    }
  }
  if (!FRefusal.empty() && OnRefusal == TIniRefusal::Raise) throw EConvertError(FRefusal);
}

void TIniFile::UpdateFile() {
  // A file that could not be read must not be replaced by the text in memory, which lacks its
  // content.
  if (!FRefusal.empty()) throw EConvertError(FRefusal);
  if (!WriteFileReplacing(FFileName, ZQBToUtf8(Text()), FSecret))
    throw EConvertError(u"Cannot write file " + ZQBFromUtf8(FFileName));
}

// ---- Folders and files ----------------------------------------------------------------------

std::string ConfigDirectory() {
  // An empty variable counts as unset. This one is used as it stands, while XDG_CONFIG_HOME gets a
  // subfolder added: /x gives /x/ulmex.
  if (const char* v = std::getenv("ULMEX_CONFIG_DIR"); v != nullptr && *v != 0) return v;
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v != nullptr && *v != 0) return std::string(v) + "/ulmex";
  return zqbpl::HomeDirectory() + "/.config/ulmex";
}

std::string DocumentsFolder() {
  if (const char* v = std::getenv("XDG_DOCUMENTS_DIR"); v != nullptr && *v != 0) return v;
  return zqbpl::HomeDirectory() + "/Documents";
}

std::string ProfileFileName(const std::string& BareName) { return ConfigDirectory() + "/" + BareName; }

// Writes a temporary file beside the target and renames it over the target, so a reader finds the
// old content or the new, not a half-written file. Sharing the folder keeps the rename within one
// file system. False means the target was not replaced.
bool WriteFileReplacing(const std::string& FileName, const std::string& Data, bool Secret) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target(FileName);
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  std::string unique;
  {
    uint8_t bytes[8];
    zqbpl::RandomBytes(bytes, sizeof bytes);
    static const char kHex[] = "0123456789abcdef";
    for (uint8_t b : bytes) {
      unique += kHex[b >> 4];
      unique += kHex[b & 15];
    }
  }
  const fs::path temp = fs::path(FileName + ".tmp" + unique);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    // Done before the data goes in, since narrowing the mode afterwards would leave a span in
    // which others could read it.
    if (Secret) fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    out.write(Data.data(), std::streamsize(Data.size()));
    // A full disk may show only when the buffer is flushed, so the stream is tested after this and
    // before the rename.
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temp, ec);
      return false;
    }
  }
  // A successful rename resets ec, so an earlier failure noted in it does not count here.
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

// ---- TRegistryStore -------------------------------------------------------------------------

namespace {

// "\Software\App\" becomes "Software\App"; backslashes inside stay, and "\" alone becomes the
// empty name.
std::u16string NormalKey(const std::u16string& Key) {
  std::u16string k = Key;
  while (!k.empty() && k.front() == u'\\') k.erase(0, 1);
  while (!k.empty() && k.back() == u'\\') k.pop_back();
  return k;
}

}  // namespace

// TIniRefusal::Keep makes an unreadable store show as OpenKey returning False instead of an
// exception here; the true asks for a file that only its owner can read and write.
TRegistryStore::TRegistryStore(std::string FileName)
    : FIni(FileName.empty() ? ConfigDirectory() + "/registry.ini" : std::move(FileName), true, TIniRefusal::Keep) {}

bool TRegistryStore::OpenKey(const std::u16string& Key, bool CanCreate) {
  if (!FIni.Refusal().empty()) return false;
  const std::u16string k = NormalKey(Key);
  if (!FIni.SectionExists(k)) {
    if (!CanCreate) return false;
    // An empty section marks the key; written with the first value.
    FIni.WriteString(k, u"", u"");
    FIni.DeleteKey(k, u"");
  }
  // Set only once the key is known to exist, so a failed call leaves the key opened before as the
  // current one.
  FCurrentKey = k;
  FOpen = true;
  return true;
}

bool TRegistryStore::KeyExists(const std::u16string& Key) const { return FIni.SectionExists(NormalKey(Key)); }

bool TRegistryStore::ValueExists(const std::u16string& Name) const {
  return FOpen && FIni.ValueExists(FCurrentKey, Name);
}

void TRegistryStore::CheckOpen() const {
  if (!FOpen) throw EConvertError(u"No registry key is open");
}

std::u16string TRegistryStore::ReadString(const std::u16string& Name) const {
  if (!FOpen) return u"";
  const std::u16string v = const_cast<TIniFile&>(FIni).ReadString(FCurrentKey, Name, u"");
  if (v.empty()) return u"";
  // The prefix keeps the type: the string 5 is stored as "s:5" and the integer as "i:5", and
  // reading one as the other raises. An absent value has no prefix and was answered above.
  if (v.rfind(u"s:", 0) != 0) throw EConvertError(u"Invalid data type for '" + Name + u"'");
  return v.substr(2);
}

int32_t TRegistryStore::ReadInteger(const std::u16string& Name) const {
  if (!FOpen) return 0;
  const std::u16string v = const_cast<TIniFile&>(FIni).ReadString(FCurrentKey, Name, u"");
  if (v.empty()) return 0;
  int32_t n = 0;
  if (v.rfind(u"i:", 0) != 0 || !TryIniTextToInt(v.substr(2), n))
    throw EConvertError(u"Invalid data type for '" + Name + u"'");
  return n;
}

void TRegistryStore::WriteString(const std::u16string& Name, const std::u16string& Value) {
  CheckOpen();
  FIni.WriteString(FCurrentKey, Name, u"s:" + Value);
  // The whole file is rewritten for each value. If that raises, the new value is still held in
  // memory.
  FIni.UpdateFile();
}

void TRegistryStore::WriteInteger(const std::u16string& Name, int32_t Value) {
  CheckOpen();
  FIni.WriteString(FCurrentKey, Name, u"i:" + ZQBFromUtf8(std::to_string(Value)));
  FIni.UpdateFile();
}

void TRegistryStore::GetKeyNames(TStrings* Strings) const {
  Strings->Clear();
  TStringList all;
  FIni.ReadSections(&all);
  // Lists the direct subkeys only. With "Software" open the prefix is "Software\": "Software\App"
  // yields "App", "Software\App\Fonts" is skipped for the backslash left in "App\Fonts", and
  // "Software" itself is too short.
  const std::u16string prefix = FCurrentKey.empty() ? u"" : FCurrentKey + u"\\";
  for (int32_t i = 0; i < all.Count(); ++i) {
    const std::u16string s = all.Strings(i);
    if (s.size() <= prefix.size() || CompareText(s.substr(0, prefix.size()), prefix) != 0) continue;
    const std::u16string rest = s.substr(prefix.size());
    if (rest.find(u'\\') == std::u16string::npos) Strings->Add(rest);
  }
}
