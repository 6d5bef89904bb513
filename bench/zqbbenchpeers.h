// Side-by-side figures: every bench driver names which of its runs is held
// against which peer, and the shared main (zqbbenchpeers.cpp) prints, after
// the usual table, one line per pair with the peer's time over ours (above
// 1 means ours is faster). With --benchmark_repetitions the medians are
// compared; otherwise the single runs.
#pragma once

#include <filesystem>
#include <string>

namespace zqbbench {

// The scratch folder of one benchmark driver: "zqbbench-<Name>-<pid>" under
// TMPDIR (or /tmp), made at the first call and removed with everything in it
// when the process exits.
const std::filesystem::path& BenchFolder(const std::string& Name);

// Ours and Peer are benchmark names without their arguments: every run whose
// name is Ours followed by nothing or by "/..." is matched with the run of
// Peer with the same rest ("BM_CRC32_Engine/65536" with "BM_CRC32_Zlib/65536"); the
// parts of a name that only say how it was run ("iterations:1", "min_time:",
// "repeats:", "threads:", "real_time") are left out of the match.
// Returns true, so that a driver can register at namespace scope.
bool Peer(const char* Ours, const char* PeerName);

}  // namespace zqbbench

#define ZQB_BENCH_PEER_CAT2(a, b) a##b
#define ZQB_BENCH_PEER_CAT(a, b) ZQB_BENCH_PEER_CAT2(a, b)
#define ZQB_BENCH_PEER(Ours, PeerName)                                                   \
  [[maybe_unused]] static const bool ZQB_BENCH_PEER_CAT(ZqbBenchPeer, __LINE__) = \
      ::zqbbench::Peer(Ours, PeerName)
