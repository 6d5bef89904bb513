// Opening files, folders and web addresses (see zqbshell.h).
#include "platform/core/zqbshell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/core/zqbsysutils.h"

namespace {

TShellOpener* gOpener = nullptr;

std::string Lower(std::string S) {
  std::transform(S.begin(), S.end(), S.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return S;
}

// Blanks, dots and invisible characters at the end of a name: desktops
// and other systems drop them or look past them when they judge a name.
bool IsTrailingNoise(char16_t C) {
  return C <= u' ' || C == u'.' || C == 0x7F || C == 0xA0 || C == 0x1680 || C == 0x180E ||
         (C >= 0x2000 && C <= 0x200F) || C == 0x2028 || C == 0x2029 || C == 0x202F || C == 0x205F ||
         C == 0x2060 || C == 0x3000 || C == 0xFEFF;
}

// The last part of a path without the noise at its end, in lower case.
std::string JudgedLeaf(const std::string& Path) {
  std::u16string leaf = ZQBFromUtf8(Path);
  const size_t slash = leaf.find_last_of(u'/');
  if (slash != std::u16string::npos) leaf.erase(0, slash + 1);
  while (!leaf.empty() && IsTrailingNoise(leaf.back())) leaf.pop_back();
  return Lower(ZQBToUtf8(leaf));
}

bool HasRunnableSuffix(const std::string& Path) {
  static const char* const kSuffixes[] = {".desktop", ".sh",  ".bash", ".csh", ".zsh", ".py",  ".pl",
                                          ".rb",      ".exe", ".bat",  ".cmd", ".com", ".jar", ".appimage",
                                          ".run",     ".bin", ".ps1",  ".jnlp", ".deb"};
  const std::string lower = JudgedLeaf(Path);
  for (const char* suffix : kSuffixes) {
    const std::string s(suffix);
    if (lower.size() > s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0) return true;
  }
  return false;
}

// What the file holds makes it runnable whatever its name: a program (ELF,
// or a Windows program that an emulator would start), a script ("#!" on its
// first line) or a desktop entry ("[Desktop Entry]" as its first group).
// Fd is the regular file opened for reading.
bool HasRunnableContent(int Fd) {
  char head[4096];
  ssize_t got = 0;
  while (got < ssize_t(sizeof head)) {
    const ssize_t n = ::read(Fd, head + got, sizeof head - size_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  const std::string text(head, size_t(std::max<ssize_t>(got, 0)));
  size_t at = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;  // a byte order mark
  if (text.compare(at, 2, "#!") == 0 || text.compare(0, 4, "\x7F" "ELF") == 0 || text.compare(0, 2, "MZ") == 0)
    return true;
  // A desktop entry: its first line that is neither empty nor a comment.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t first = 0;
    while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
    line.erase(0, first);
    if (!line.empty() && line[0] != '#') return Lower(line) == "[desktop entry]";
    at = end + 1;
  }
  return false;
}

}  // namespace

TShellTarget ClassifyShellTarget(const std::u16string& Target) {
  const std::string target = ZQBToUtf8(Target);
  const std::string lower = Lower(target);
  if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0) {
    // No blanks or control characters inside an address.
    for (unsigned char c : target)
      if (c <= ' ') return TShellTarget::Refused;
    return TShellTarget::WebAddress;
  }
  if (target.empty() || target.find("://") != std::string::npos || target.find('\0') != std::string::npos)
    return TShellTarget::Refused;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return TShellTarget::Missing;
  if (S_ISDIR(st.st_mode)) return TShellTarget::Folder;
  if (!S_ISREG(st.st_mode)) return TShellTarget::Refused;
  // The name as given and the name of the file it leads to (links
  // followed) are both judged: the desktop may go by either.
  if (HasRunnableSuffix(target)) return TShellTarget::Executable;
  if (char* real = ::realpath(target.c_str(), nullptr)) {
    const std::string resolved(real);
    std::free(real);
    if (HasRunnableSuffix(resolved)) return TShellTarget::Executable;
  }
  // Opened without blocking (the name could have become a FIFO since) and
  // judged by what was opened.
  const int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return TShellTarget::Refused;
  struct stat opened {};
  TShellTarget kind = TShellTarget::File;
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
    kind = TShellTarget::Refused;
  else if ((opened.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 || HasRunnableContent(fd))
    kind = TShellTarget::Executable;
  ::close(fd);
  return kind;
}

TShellOpener::~TShellOpener() = default;

bool TShellOpener::Open(const std::u16string& Target, std::u16string& Error) {
  const TShellTarget kind = ClassifyShellTarget(Target);
  switch (kind) {
    case TShellTarget::Missing:
      Error = u"The file \"" + Target + u"\" does not exist";
      return false;
    case TShellTarget::Executable:
      Error = u"\"" + Target + u"\" is a program and is not opened";
      return false;
    case TShellTarget::Refused:
      Error = u"\"" + Target + u"\" is neither a file, a folder nor a web address";
      return false;
    default:
      return DoOpen(Target, kind, Error);
  }
}

bool TShellOpener::Print(const std::u16string& FileName, std::u16string& Error) {
  if (ClassifyShellTarget(FileName) != TShellTarget::File) {
    Error = u"\"" + FileName + u"\" is not a file that can be printed";
    return false;
  }
  return DoPrint(FileName, Error);
}

void SetShellOpener(TShellOpener* Opener) { gOpener = Opener; }
TShellOpener* ShellOpener() { return gOpener; }

bool ShellOpen(const std::u16string& Target, std::u16string& Error) {
  if (gOpener == nullptr) {
    Error = u"No desktop to open " + Target;
    return false;
  }
  return gOpener->Open(Target, Error);
}

bool ShellPrint(const std::u16string& FileName, std::u16string& Error) {
  if (gOpener == nullptr) {
    Error = u"No desktop to open " + FileName;
    return false;
  }
  return gOpener->Print(FileName, Error);
}
