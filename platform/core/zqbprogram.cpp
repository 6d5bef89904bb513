// Facts of the running program (see zqbprogram.h).
#include "platform/core/zqbprogram.h"

#include <fstream>

#include "platform/zqbplenv.h"
#include "platform/zqbplfile.h"

// Answers come from the module's file name, procfs and the local clock, and nothing is kept here
// between calls.
std::string ProgramFileName() { return zqbpl::ModuleFileName(); }

std::string ProgramFolder() {
  const std::string name = zqbpl::ModuleFileName();
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string("./") : name.substr(0, slash + 1);
}

bool RunningUnderDebugger() {
  std::ifstream in("/proc/self/status");
  std::string line;
  // stol skips the blank after the 10-character label; 0 means no tracer.
  while (std::getline(in, line))
    if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10)) != 0;
  return false;
}

// 43200000 ms gives 0.5 + 25569, noon on 1970-01-01.
double LocalNow() { return double(zqbpl::LocalTimeMilliseconds()) / 86400000.0 + 25569.0; }
