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

// Action runs when a stop signal (SIGINT, SIGTERM, SIGHUP) ends the run,
// before this run's folders are removed: a driver that started servers stops
// them there. Actions run on the signal's own thread, last added first.
void AtStopSignal(void (*Action)());

// Ours and Peer are benchmark names without their arguments: every run whose
// name is Ours followed by nothing or by "/..." is matched with the run of
// Peer with the same rest ("BM_CRC32_Engine/65536" with "BM_CRC32_Zlib/65536"); the
// parts of a name that only say how it was run ("iterations:1", "min_time:",
// "repeats:", "threads:", "real_time") are left out of the match.
// Returns true, so that a driver can register at namespace scope.
bool Peer(const char* Ours, const char* PeerName);

// The counter a run sets to its server's CPU time per operation, in
// microseconds; a pair whose runs both set it gets the peer's over ours
// printed beside the times.
inline constexpr const char* kServerCpuCounter = "server-cpu-us/op";

// The CPU time (user + system, seconds) process Pid has used, from
// /proc/<Pid>/stat (every thread of it, the ended ones too; 0: this
// process); -1 when it cannot be read. ParentPid, when given, gets its
// parent's process ID.
double ProcessCpuSeconds(int Pid, int* ParentPid = nullptr);
// The CPU time of process Pid and of every process whose parent it is (a
// server's workers), as far as /proc shows them now.
double ProcessTreeCpuSeconds(int Pid);

}  // namespace zqbbench

#define ZQB_BENCH_PEER_CAT2(a, b) a##b
#define ZQB_BENCH_PEER_CAT(a, b) ZQB_BENCH_PEER_CAT2(a, b)
#define ZQB_BENCH_PEER(Ours, PeerName)                                                   \
  [[maybe_unused]] static const bool ZQB_BENCH_PEER_CAT(ZqbBenchPeer, __LINE__) = \
      ::zqbbench::Peer(Ours, PeerName)
