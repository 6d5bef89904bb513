// INI texts, INI files and the registry stand-in (see zqbinifiles.h).
#include "platform/core/zqbinifiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"
#include "platform/zqbplenv.h"

namespace {

bool IsBlank(char16_t C) { return C == u' ' || C == u'\t'; }

std::u16string TrimText(const std::u16string& S) {
  size_t b = 0, e = S.size();
  while (b < e && (IsBlank(S[b]) || S[b] == u'\r' || S[b] == u'\n')) ++b;
  while (e > b && (IsBlank(S[e - 1]) || S[e - 1] == u'\r' || S[e - 1] == u'\n')) --e;
  return S.substr(b, e - b);
}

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

std::string ReadWholeFile(const std::string& FileName, bool& Found) {
  std::ifstream in(FileName, std::ios::binary);
  Found = bool(in);
  if (!in) return {};
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TMemIniFile::~TMemIniFile() = default;

TMemIniFile::TSection* TMemIniFile::FindSection(const std::u16string& Section) {
  for (auto& s : FSections)
    if (SameText(s.Name, Section)) return &s;
  return nullptr;
}

const TMemIniFile::TSection* TMemIniFile::FindSection(const std::u16string& Section) const {
  for (const auto& s : FSections)
    if (SameText(s.Name, Section)) return &s;
  return nullptr;
}

std::u16string TMemIniFile::ReadString(const std::u16string& Section, const std::u16string& Ident,
                                       const std::u16string& Default) {
  if (const TSection* s = FindSection(Section))
    for (const auto& k : s->Keys)
      if (SameText(k.Name, Ident)) return k.Value;
  return Default;
}

void TMemIniFile::WriteString(const std::u16string& Section, const std::u16string& Ident,
                              const std::u16string& Value) {
  TSection* s = FindSection(Section);
  if (s == nullptr) {
    FSections.push_back({Section, {}});
    s = &FSections.back();
  }
  for (auto& k : s->Keys)
    if (SameText(k.Name, Ident)) {
      k.Value = Value;
      return;
    }
  s->Keys.push_back({Ident, Value});
}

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
    if (v > 0xFFFFFFFFLL) return false;
  }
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
  for (auto it = FSections.begin(); it != FSections.end(); ++it)
    if (SameText(it->Name, Section)) {
      FSections.erase(it);
      return;
    }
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
  FSections.clear();
  TSection* current = nullptr;
  for (const auto& raw : SplitLines(Value)) {
    const std::u16string line = TrimText(raw);
    if (line.empty() || line[0] == u';') continue;
    if (line.front() == u'[' && line.back() == u']') {
      const std::u16string name = TrimText(line.substr(1, line.size() - 2));
      current = FindSection(name);
      if (current == nullptr) {
        FSections.push_back({name, {}});
        current = &FSections.back();
      }
      continue;
    }
    if (current == nullptr) continue;
    const size_t eq = line.find(u'=');
    std::u16string name = eq == std::u16string::npos ? line : TrimText(line.substr(0, eq));
    std::u16string value = eq == std::u16string::npos ? u"" : TrimText(line.substr(eq + 1));
    current->Keys.push_back({std::move(name), std::move(value)});
  }
}

void TMemIniFile::GetStrings(TStrings* List) const {
  List->Clear();
  for (const auto& line : SplitLines(Text())) List->Add(line);
}

void TMemIniFile::SetStrings(const TStrings* List) { SetText(List->Text()); }

// ---- TIniFile -------------------------------------------------------------------------------

TIniFile::TIniFile(std::string FileName, bool Secret) : FFileName(std::move(FileName)), FSecret(Secret) {
  bool found = false;
  const std::string data = ReadWholeFile(FFileName, found);
  if (found) SetText(ZQBFromUtf8(data));
}

void TIniFile::UpdateFile() {
  if (!WriteFileReplacing(FFileName, ZQBToUtf8(Text()), FSecret))
    throw EConvertError(u"Cannot write file " + ZQBFromUtf8(FFileName));
}

// ---- Folders and files ----------------------------------------------------------------------

std::string ConfigDirectory() {
  if (const char* v = std::getenv("ULMEX_CONFIG_DIR"); v != nullptr && *v != 0) return v;
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v != nullptr && *v != 0) return std::string(v) + "/ulmex";
  return zqbpl::HomeDirectory() + "/.config/ulmex";
}

std::string DocumentsFolder() {
  if (const char* v = std::getenv("XDG_DOCUMENTS_DIR"); v != nullptr && *v != 0) return v;
  return zqbpl::HomeDirectory() + "/Documents";
}

std::string ProfileFileName(const std::string& BareName) { return ConfigDirectory() + "/" + BareName; }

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
    if (Secret) fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    out.write(Data.data(), std::streamsize(Data.size()));
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temp, ec);
      return false;
    }
  }
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

// ---- TRegistryStore -------------------------------------------------------------------------

namespace {

std::u16string NormalKey(const std::u16string& Key) {
  std::u16string k = Key;
  while (!k.empty() && k.front() == u'\\') k.erase(0, 1);
  while (!k.empty() && k.back() == u'\\') k.pop_back();
  return k;
}

}  // namespace

TRegistryStore::TRegistryStore(std::string FileName)
    : FIni(FileName.empty() ? ConfigDirectory() + "/registry.ini" : std::move(FileName), true) {}

bool TRegistryStore::OpenKey(const std::u16string& Key, bool CanCreate) {
  const std::u16string k = NormalKey(Key);
  if (!FIni.SectionExists(k)) {
    if (!CanCreate) return false;
    // An empty section marks the key; written with the first value.
    FIni.WriteString(k, u"", u"");
    FIni.DeleteKey(k, u"");
  }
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
  const std::u16string prefix = FCurrentKey.empty() ? u"" : FCurrentKey + u"\\";
  for (int32_t i = 0; i < all.Count(); ++i) {
    const std::u16string s = all.Strings(i);
    if (s.size() <= prefix.size() || CompareText(s.substr(0, prefix.size()), prefix) != 0) continue;
    const std::u16string rest = s.substr(prefix.size());
    if (rest.find(u'\\') == std::u16string::npos) Strings->Add(rest);
  }
}
