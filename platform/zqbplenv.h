// The process's environment at the operating system's edge: the temporary
// folder and private temporary files, well-known folders, computer and user
// names, process identity, the calling thread's last error and error texts,
// random bytes and GUIDs, the kernel version, and loading shared libraries.
// Texts are UTF-8 (file names as the kernel takes them). Every function is
// thread-safe and none raises; failures give empty results or false.
#pragma once

#include <cstdint>
#include <string>

namespace zqbpl {

// ---- Folders ---------------------------------------------------------------

// $TMPDIR when set to an absolute path, else "/tmp/"; always ends in '/'.
std::string TempDirectory();

// Creates a new empty file Directory + Prefix + Unique in upper-case
// hexadecimal + ".TMP" (Directory must end in '/'), with O_CREAT | O_EXCL |
// O_NOFOLLOW and mode 0600, so a name planted by someone else (a file or a
// symbolic link) is never opened. Unique is drawn at random from 1..65534
// and drawn again while the name exists. True with FileName on success;
// false with ErrorCode (an errno value) when the folder refuses, or when
// MaxAttempts names in a row already exist (EEXIST).
bool CreateTempFile(const std::string& Directory, const std::string& Prefix,
                    std::string& FileName, int32_t& ErrorCode, int32_t MaxAttempts = 1024);

// One attempt of CreateTempFile with the given Unique; false with ErrorCode
// EEXIST when the name is taken (by a file, a folder or a symbolic link,
// dangling or not).
bool TryCreateTempFile(const std::string& Directory, const std::string& Prefix, uint16_t Unique,
                       std::string& FileName, int32_t& ErrorCode);

// The well-known folders the engine asks for: the system folders and the
// user's shell folders. None is created.
std::string WindowsDirectory();       // "/"
std::string SystemDirectory();        // "/usr/lib"
std::string LocalAppDataDirectory();  // $XDG_DATA_HOME, else ~/.local/share
std::string CommonAppDataDirectory(); // "/var/lib"
std::string DocumentsDirectory();     // ~/Documents
// The user's home folder: $HOME when set, else the password database's; empty
// when neither is known.
std::string HomeDirectory();

// Absolute file name of the module that contains this code (the executable
// or the shared library it was linked into); empty when unknown.
std::string ModuleFileName();

// ---- Identities ------------------------------------------------------------

// Host name cut to 15 bytes; empty on failure.
std::string ComputerName();
// Name of the effective user; empty when the password database has none.
std::string UserName();
uint32_t ProcessId();

// Kernel version: Major and Minor of the release text ("6.1.0-18-amd64" gives
// 6 and 1); false when uname fails or the text has no such numbers.
bool KernelVersion(uint32_t& Major, uint32_t& Minor);

// ---- Errors ----------------------------------------------------------------

// The calling thread's last error (errno).
int32_t LastErrorCode();
void SetLastErrorCode(int32_t Code);
// The system's text of an errno value, without a trailing line break; empty
// for a value the system has no text for.
std::string ErrorText(int32_t Code);

// ---- Random values ---------------------------------------------------------

// Fills Buffer with Size bytes from the kernel's random source (getrandom).
void RandomBytes(void* Buffer, size_t Size);
// A new random (version 4) GUID, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in
// upper-case hexadecimal.
std::string NewGUIDText();

// ---- Shared libraries ------------------------------------------------------

// Loads a shared library with dlopen(RTLD_NOW | RTLD_LOCAL). Only absolute
// file names are accepted: the library search path is never consulted, so a
// library cannot be planted in a folder searched before the intended one.
// nullptr when the name is not absolute (errno EINVAL) or loading failed
// (errno ENOENT or EACCES when the file cannot be read, ENOEXEC when it is
// no loadable library).
void* LoadSharedLibrary(const std::string& FileName);
// Address of an exported symbol; nullptr when Library is nullptr or the
// library exports no such name.
void* SharedLibrarySymbol(void* Library, const char* Name);
// Releases a library loaded by LoadSharedLibrary; nullptr is ignored.
void FreeSharedLibrary(void* Library);

}  // namespace zqbpl
