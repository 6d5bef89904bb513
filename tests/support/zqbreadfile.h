// A file's whole content for tests that compare or search what the engine
// wrote: read in blocks, not a character at a time (the tests' own code is
// unoptimised and instrumented, where a per-character stream iterator costs
// more than the engine's work on the file). A file that cannot be opened
// reads as empty.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zqbtest {

// The bytes of Path as a string.
inline std::string ReadFileText(const std::filesystem::path& Path) {
  std::string result;
  std::ifstream in(Path, std::ios::binary);
  if (!in) return result;
  // (In blocks until the end, not by the file's size: files of /proc
  // report none.)
  constexpr std::size_t block = 64 * 1024;
  for (;;) {
    const std::size_t have = result.size();
    result.resize(have + block);
    in.read(result.data() + have, std::streamsize(block));
    const std::size_t got = std::size_t(in.gcount());
    result.resize(have + got);
    if (got < block) break;
  }
  return result;
}

// The bytes of Path as a vector of Byte (char, unsigned char, uint8_t).
template <typename Byte = char>
std::vector<Byte> ReadFileBytes(const std::filesystem::path& Path) {
  const std::string text = ReadFileText(Path);
  return std::vector<Byte>(text.begin(), text.end());
}

}  // namespace zqbtest
