// Opening files, folders and web addresses (see zqbshell.h).
#include "platform/core/zqbshell.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/core/zqbsysutils.h"

namespace {

TShellOpener* gOpener = nullptr;

std::string Lower(std::string S) {
  std::transform(S.begin(), S.end(), S.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return S;
}

bool HasRunnableSuffix(const std::string& Name) {
  static const char* const kSuffixes[] = {".desktop", ".sh", ".bash", ".csh", ".zsh", ".py", ".pl", ".rb",
                                          ".exe", ".bat", ".cmd", ".com", ".jar", ".appimage", ".run", ".bin"};
  const std::string lower = Lower(Name);
  for (const char* suffix : kSuffixes) {
    const std::string s(suffix);
    if (lower.size() > s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0) return true;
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
  if (target.empty() || target.find("://") != std::string::npos) return TShellTarget::Refused;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return TShellTarget::Missing;
  if (S_ISDIR(st.st_mode)) return TShellTarget::Folder;
  if (!S_ISREG(st.st_mode)) return TShellTarget::Refused;
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 || HasRunnableSuffix(target)) return TShellTarget::Executable;
  return TShellTarget::File;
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
