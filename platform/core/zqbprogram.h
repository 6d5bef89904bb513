// Facts of the running program: the four numbers of its version (major,
// minor, release, build), set by the build (ZQB_VERSION_MAJOR ...) in place
// of a program file's version resource, and their texts; its folder; whether
// a debugger is attached (the TracerPid of the process's procfs status).
#pragma once

#include <cstdint>
#include <string>

#ifndef ZQB_VERSION_MAJOR
#define ZQB_VERSION_MAJOR 1
#endif
#ifndef ZQB_VERSION_MINOR
#define ZQB_VERSION_MINOR 0
#endif
#ifndef ZQB_VERSION_RELEASE
#define ZQB_VERSION_RELEASE 0
#endif
#ifndef ZQB_VERSION_BUILD
#define ZQB_VERSION_BUILD 0
#endif

struct TProgramVersion {
  uint16_t Major, Minor, Release, Build;
};

inline constexpr TProgramVersion kProgramVersion{ZQB_VERSION_MAJOR, ZQB_VERSION_MINOR, ZQB_VERSION_RELEASE,
                                                 ZQB_VERSION_BUILD};
// The platform text of a 64-bit program.
inline constexpr char16_t kProgramPlatformText[] = u"64bit-Exe";

// "major.minor.release.build" in decimal (the FileVersion text).
inline std::u16string ProgramFileVersionText() {
  const std::string t = std::to_string(kProgramVersion.Major) + "." + std::to_string(kProgramVersion.Minor) + "." +
                        std::to_string(kProgramVersion.Release) + "." + std::to_string(kProgramVersion.Build);
  return std::u16string(t.begin(), t.end());
}

// The running program's file name, and its folder with a trailing "/".
std::string ProgramFileName();
std::string ProgramFolder();
// True when a debugger traces the process.
bool RunningUnderDebugger();
// The local date and time now, as days since 1899-12-30 with the time of day
// as the fraction.
double LocalNow();
