// The child's side of the kill tests of statements (ALTER TABLE, CREATE,
// ALTER and DROP INDEX): a sync-point hook that stops a forked child at the
// Occurrence-th pass of a named point, reports 'S' and waits to be killed;
// and a listing of a folder's files for the message of a failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/zqbforkedchild.h"

namespace zqbkilltest {

// Set in the child before the statement runs.
inline zqbtest::TForkedChild* GChild = nullptr;
inline std::string GPoint;
inline int GOccurrence = 0;
inline int GSeen = 0;

// In the child: at the Occurrence-th pass of the point, report and wait to
// be killed.
inline void StopAt(const char* Name) {
  if (GChild == nullptr || GPoint != Name || ++GSeen != GOccurrence) return;
  GChild->Report('S');
  GChild->Hold();
}

// The files of a folder with their first four bytes (a table file's
// checksum).
inline std::string Listing(const std::string& Folder) {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    uint32_t head = 0;
    in.read(reinterpret_cast<char*>(&head), 4);
    text += entry.path().filename().string() + " " + std::to_string(head) + "\n";
  }
  return text;
}

}  // namespace zqbkilltest
