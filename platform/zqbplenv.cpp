// The process's environment through POSIX and glibc: folders from the
// environment and the password database, private temporary files, identities,
// errno texts, getrandom, uname and dlopen.
#include "platform/zqbplenv.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <limits.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zqbpl {

namespace {

std::string WithSeparator(std::string Folder) {
  if (Folder.empty() || Folder.back() != '/') Folder.push_back('/');
  return Folder;
}

std::string EnvironmentVariable(const char* Name) {
  const char* Value = std::getenv(Name);
  return Value == nullptr ? std::string() : std::string(Value);
}

// The effective user's password entry: name or home folder.
bool PasswordEntry(std::string* Name, std::string* Home) {
  long Size = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (Size <= 0) Size = 16384;
  std::vector<char> Buffer(static_cast<size_t>(Size));
  passwd Entry{};
  passwd* Found = nullptr;
  for (;;) {
    const int Rc = getpwuid_r(geteuid(), &Entry, Buffer.data(), Buffer.size(), &Found);
    if (Rc == ERANGE && Buffer.size() < (1u << 20)) {
      Buffer.resize(Buffer.size() * 2);
      continue;
    }
    if (Rc != 0 || Found == nullptr) return false;
    break;
  }
  if (Name != nullptr && Entry.pw_name != nullptr) *Name = Entry.pw_name;
  if (Home != nullptr && Entry.pw_dir != nullptr) *Home = Entry.pw_dir;
  return true;
}

std::string UnderHome(const char* Sub) {
  std::string Home = HomeDirectory();
  if (Home.empty()) return std::string();
  if (Home.back() != '/') Home.push_back('/');
  return Home + Sub;
}

// strerror_r comes in a GNU form (returns the text) and an XSI form (returns
// 0 and fills the buffer); both are handled.
[[maybe_unused]] const char* StrErrorResult(int Rc, const char* Buffer) {
  return Rc == 0 ? Buffer : nullptr;
}
[[maybe_unused]] const char* StrErrorResult(const char* Text, const char*) { return Text; }

std::string HexUpper(uint32_t Value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string Text;
  do {
    Text.insert(Text.begin(), kHex[Value & 0xF]);
    Value >>= 4;
  } while (Value != 0);
  return Text;
}

}  // namespace

// ---- Folders ---------------------------------------------------------------

std::string TempDirectory() {
  const std::string Folder = EnvironmentVariable("TMPDIR");
  if (!Folder.empty() && Folder.front() == '/') return WithSeparator(Folder);
  return "/tmp/";
}

bool TryCreateTempFile(const std::string& Directory, const std::string& Prefix, uint16_t Unique,
                       std::string& FileName, int32_t& ErrorCode) {
  const std::string Name = Directory + Prefix + HexUpper(Unique) + ".TMP";
  // O_EXCL with O_CREAT already refuses any existing name, a symbolic link
  // included; O_NOFOLLOW states the intent and guards the call if the flags
  // are ever changed.
  const int Fd = open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (Fd < 0) {
    ErrorCode = errno;
    return false;
  }
  close(Fd);
  FileName = Name;
  ErrorCode = 0;
  return true;
}

bool CreateTempFile(const std::string& Directory, const std::string& Prefix,
                    std::string& FileName, int32_t& ErrorCode, int32_t MaxAttempts) {
  ErrorCode = EEXIST;
  for (int32_t Attempt = 0; Attempt < MaxAttempts; ++Attempt) {
    uint16_t Unique = 0;
    while (Unique == 0 || Unique == 0xFFFF) RandomBytes(&Unique, sizeof Unique);
    if (TryCreateTempFile(Directory, Prefix, Unique, FileName, ErrorCode)) return true;
    if (ErrorCode != EEXIST) return false;
  }
  return false;
}

std::string WindowsDirectory() { return "/"; }

std::string SystemDirectory() { return "/usr/lib"; }

std::string LocalAppDataDirectory() {
  const std::string Folder = EnvironmentVariable("XDG_DATA_HOME");
  if (!Folder.empty() && Folder.front() == '/') return Folder;
  return UnderHome(".local/share");
}

std::string CommonAppDataDirectory() { return "/var/lib"; }

std::string DocumentsDirectory() { return UnderHome("Documents"); }

std::string HomeDirectory() {
  std::string Home = EnvironmentVariable("HOME");
  if (!Home.empty()) return Home;
  PasswordEntry(nullptr, &Home);
  return Home;
}

std::string ModuleFileName() {
  Dl_info Info{};
  link_map* Map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&ModuleFileName), &Info, reinterpret_cast<void**>(&Map),
              RTLD_DL_LINKMAP) != 0 &&
      Map != nullptr && Map->l_name != nullptr && Map->l_name[0] == '/') {
    // Code in a shared library: the loader's absolute name of it.
    return Map->l_name;
  }
  // Code in the executable itself (the loader knows it by no name).
  char Buffer[PATH_MAX];
  const ssize_t N = readlink("/proc/self/exe", Buffer, sizeof Buffer - 1);
  if (N <= 0) return std::string();
  return std::string(Buffer, static_cast<size_t>(N));
}

// ---- Identities ------------------------------------------------------------

std::string ComputerName() {
  char Buffer[HOST_NAME_MAX + 1];
  if (gethostname(Buffer, sizeof Buffer) != 0) return std::string();
  Buffer[HOST_NAME_MAX] = '\0';
  std::string Name(Buffer);
  if (Name.size() > 15) Name.resize(15);
  return Name;
}

std::string UserName() {
  std::string Name;
  PasswordEntry(&Name, nullptr);
  return Name;
}

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

bool KernelVersion(uint32_t& Major, uint32_t& Minor) {
  utsname Name{};
  if (uname(&Name) != 0) return false;
  const char* P = Name.release;
  auto ReadNumber = [&P](uint32_t& Value) {
    if (*P < '0' || *P > '9') return false;
    Value = 0;
    while (*P >= '0' && *P <= '9') {
      if (Value < 100000) Value = Value * 10 + static_cast<uint32_t>(*P - '0');
      ++P;
    }
    return true;
  };
  if (!ReadNumber(Major)) return false;
  if (*P != '.') return false;
  ++P;
  return ReadNumber(Minor);
}

// ---- Errors ----------------------------------------------------------------

int32_t LastErrorCode() { return errno; }

void SetLastErrorCode(int32_t Code) { errno = Code; }

std::string ErrorText(int32_t Code) {
  const int Saved = errno;
  char Buffer[256];
  Buffer[0] = '\0';
  const char* Text = StrErrorResult(strerror_r(Code, Buffer, sizeof Buffer), Buffer);
  errno = Saved;
  if (Text == nullptr) return std::string();
  std::string Result(Text);
  if (Result.rfind("Unknown error", 0) == 0) return std::string();
  while (!Result.empty() && (Result.back() == '\n' || Result.back() == '\r')) Result.pop_back();
  return Result;
}

// ---- Random values ---------------------------------------------------------

void RandomBytes(void* Buffer, size_t Size) {
  auto* P = static_cast<unsigned char*>(Buffer);
  while (Size > 0) {
    const ssize_t N = getrandom(P, Size, 0);
    if (N < 0) {
      if (errno == EINTR) continue;
      // No kernel source (never on a supported kernel): abort rather than
      // hand out predictable values.
      std::abort();
    }
    P += N;
    Size -= static_cast<size_t>(N);
  }
}

std::string NewGUIDText() {
  static constexpr char kHex[] = "0123456789ABCDEF";
  uint8_t Bytes[16];
  RandomBytes(Bytes, sizeof Bytes);
  Bytes[6] = static_cast<uint8_t>((Bytes[6] & 0x0F) | 0x40);  // version 4 (random)
  Bytes[8] = static_cast<uint8_t>((Bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string Text = "{";
  for (int I = 0; I < 16; ++I) {
    if (I == 4 || I == 6 || I == 8 || I == 10) Text.push_back('-');
    Text.push_back(kHex[Bytes[I] >> 4]);
    Text.push_back(kHex[Bytes[I] & 0x0F]);
  }
  Text.push_back('}');
  return Text;
}

// ---- Shared libraries ------------------------------------------------------

void* LoadSharedLibrary(const std::string& FileName) {
  if (FileName.empty() || FileName.front() != '/' ||
      FileName.find('\0') != std::string::npos) {
    errno = EINVAL;
    return nullptr;
  }
  errno = 0;
  void* Library = dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The loader leaves no errno of its own: a file that cannot be reached
  // gives access()'s error, any other failure (not a library, unresolved
  // symbols) an invalid executable format.
  if (Library == nullptr && access(FileName.c_str(), R_OK) == 0) errno = ENOEXEC;
  return Library;
}

void* SharedLibrarySymbol(void* Library, const char* Name) {
  if (Library == nullptr || Name == nullptr) return nullptr;
  dlerror();
  return dlsym(Library, Name);
}

void FreeSharedLibrary(void* Library) {
  if (Library != nullptr) dlclose(Library);
}

}  // namespace zqbpl
