// The main of every bench driver: Google Benchmark's own run, through a
// console reporter that also keeps each run's real time per iteration and
// prints the ratio of every registered pair at the end (see zqbbenchpeers.h),
// of real time and of CPU time (the latter steadier on a shared machine); a
// pair whose runs both count bytes compares bytes per second.
#include "bench/zqbbenchpeers.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zqbbench {

namespace {

// A run's name without the parts that only say how it was run
// ("iterations:", "min_time:", "repeats:", "threads:", "real_time",
// "manual_time"), so that a pair whose sides were run differently still meets.
std::string PairingName(const std::string& Name) {
  static const char* const kRunParts[] = {"iterations:", "min_time:", "min_warmup_time:",
                                          "repeats:",    "threads:",  "real_time",
                                          "manual_time"};
  std::string out;
  size_t start = 0;
  while (start <= Name.size()) {
    size_t end = Name.find('/', start);
    if (end == std::string::npos) end = Name.size();
    const std::string part = Name.substr(start, end - start);
    bool runPart = false;
    for (const char* prefix : kRunParts)
      runPart = runPart || part.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
    if (!runPart || start == 0) out += (start == 0 ? "" : "/") + part;
    start = end + 1;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>>& Pairs() {
  static std::vector<std::pair<std::string, std::string>> pairs;
  return pairs;
}

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Reports) override {
    ConsoleReporter::ReportRuns(Reports);
    for (const Run& run : Reports) {
      if (run.error_occurred) {
        FFailed[PairingName(run.run_name.str())] = true;
        continue;
      }
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
      TFigure& figure = FFigures[PairingName(run.run_name.str())];
      // A median outranks the single repetitions of the same run.
      if (median || !figure.Median) {
        auto rate = run.counters.find("bytes_per_second");
        auto server = run.counters.find(kServerCpuCounter);
        figure = TFigure{run.GetAdjustedRealTime() / unit, run.GetAdjustedCPUTime() / unit, median,
                         rate != run.counters.end() ? double(rate->second) : 0.0,
                         server != run.counters.end() ? double(server->second) : 0.0};
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    bool header = false;
    for (const auto& [ours, peer] : Pairs()) {
      for (const auto& [name, figure] : FFigures) {
        if (name.compare(0, ours.size(), ours) != 0) continue;
        const std::string rest = name.substr(ours.size());
        if (!rest.empty() && rest[0] != '/') continue;
        auto other = FFigures.find(peer + rest);
        if (other == FFigures.end()) continue;
        if (!header) {
          std::printf("\nratio = peer time / our time (above 1: ours is faster)%s; real, CPU"
                      " (this process), and the servers' CPU per operation where both read it\n",
                      figure.Median ? ", medians" : "");
          header = true;
        }
        const bool failed = FFailed.count(name) != 0 || FFailed.count(peer + rest) != 0;
        // Runs that both count bytes compare their rates (their work may
        // differ in size); the others their times.
        double real = other->second.Seconds / figure.Seconds;
        double cpu = other->second.Cpu / figure.Cpu;
        if (figure.BytesPerSecond > 0 && other->second.BytesPerSecond > 0) {
          real = figure.BytesPerSecond / other->second.BytesPerSecond;
          cpu = real * (figure.Seconds / figure.Cpu) / (other->second.Seconds / other->second.Cpu);
        }
        std::string server;
        if (figure.ServerCpu > 0 && other->second.ServerCpu > 0)
          server = " " + std::to_string(other->second.ServerCpu / figure.ServerCpu).substr(0, 5) + " server";
        std::printf("ratio %-48s vs %-40s %8.3f %8.3f%s%s\n", name.c_str(), (peer + rest).c_str(),
                    real, cpu, server.c_str(), failed ? "  (a run failed)" : "");
      }
    }
    std::fflush(stdout);
  }

 private:
  struct TFigure {
    double Seconds = 0;  // real time per iteration
    double Cpu = 0;      // CPU time per iteration
    bool Median = false;
    double BytesPerSecond = 0;  // 0 when the run counts no bytes
    double ServerCpu = 0;       // the server's CPU per operation; 0 when not read
  };
  std::map<std::string, TFigure> FFigures;
  std::map<std::string, bool> FFailed;
};

// The scratch folders the tests' worlds make in the temporary folder for
// this process ("zqblock_<pid>_..."): a benchmark that keeps its world until
// the process ends never destroys it, so they go when the process exits.
// With Everything, the bench folders of this process too
// ("zqbbench-<name>-<pid>", see BenchFolder).
void RemoveWorldFolders(bool Everything) {
  std::error_code ec;
  const std::string pid = std::to_string(getpid());
  const std::string prefix = "zqblock_" + pid + "_";
  const std::string bench = "zqbbench-", suffix = "-" + pid;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  std::vector<std::filesystem::path> leftovers;
  for (const auto& entry : std::filesystem::directory_iterator(temporary, ec)) {
    const std::string name = entry.path().filename().string();
    const bool ours = name.compare(0, prefix.size(), prefix) == 0 ||
                      (Everything && name.compare(0, bench.size(), bench) == 0 && name.size() > suffix.size() &&
                       name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
    if (ours) leftovers.push_back(entry.path());
  }
  for (const auto& path : leftovers) std::filesystem::remove_all(path, ec);
}

// Never destroyed: a signal may come while the process exits.
std::vector<void (*)()>& StopActions() {
  static auto* actions = new std::vector<void (*)()>;
  return *actions;
}
std::mutex& StopActionsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// A run stopped by SIGINT, SIGTERM or SIGHUP (an interrupted benchmark,
// which may have written gigabytes) removes its folders first, then ends
// by the same signal; the drivers' stop actions (AtStopSignal) run before. The signals are taken off every thread before any
// starts and waited for by one thread of their own.
void RemoveFoldersOnStopSignals() {
  static sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  if (pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0) return;
  std::thread([] {
    int signal = 0;
    if (sigwait(&stops, &signal) != 0) return;
    std::fprintf(stderr, "stopped by signal %d: removing this run's folders\n", signal);
    std::vector<void (*)()> actions;
    {
      std::lock_guard<std::mutex> guard(StopActionsLock());
      actions = StopActions();
    }
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) (*it)();
    RemoveWorldFolders(true);
    std::signal(signal, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    std::raise(signal);
    std::_Exit(128 + signal);
  }).detach();
}

}  // namespace

const std::filesystem::path& BenchFolder(const std::string& Name) {
  // Paths never move once made: the map is only added to.
  static std::map<std::string, std::filesystem::path> folders;
  auto it = folders.find(Name);
  if (it != folders.end()) return it->second;
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path path = std::filesystem::path(tmp != nullptr && *tmp ? tmp : "/tmp") /
                               ("zqbbench-" + Name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  if (folders.empty())
    std::atexit([] {
      std::error_code ec;
      for (const auto& [name, folder] : folders) std::filesystem::remove_all(folder, ec);
    });
  return folders.emplace(Name, std::move(path)).first->second;
}

void AtStopSignal(void (*Action)()) {
  std::lock_guard<std::mutex> guard(StopActionsLock());
  StopActions().push_back(Action);
}

bool Peer(const char* Ours, const char* PeerName) {
  Pairs().emplace_back(Ours, PeerName);
  return true;
}

double ProcessCpuSeconds(int Pid, int* ParentPid) {
  const std::string path = Pid == 0 ? std::string("/proc/self/stat") : "/proc/" + std::to_string(Pid) + "/stat";
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return -1;
  char text[1024];
  const size_t size = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[size] = 0;
  // The name in parentheses may hold blanks: the fields start after the last ")".
  const char* fields = std::strrchr(text, ')');
  if (fields == nullptr) return -1;
  // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime
  char state = 0;
  int parent = 0;
  unsigned long long skip = 0, user = 0, system = 0;
  if (std::sscanf(fields + 1, " %c %d %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &state, &parent,
                  &skip, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &skip, &user, &system) != 13)
    return -1;
  if (ParentPid != nullptr) *ParentPid = parent;
  return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

double ProcessTreeCpuSeconds(int Pid) {
  double total = std::max(ProcessCpuSeconds(Pid), 0.0);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    int parent = 0;
    const double cpu = ProcessCpuSeconds(std::atoi(name.c_str()), &parent);
    if (cpu > 0 && parent == Pid) total += cpu;
  }
  return total;
}

}  // namespace zqbbench

int main(int argc, char** argv) {
  // Registered first, so that it runs after the objects the runs made.
  std::atexit([] { zqbbench::RemoveWorldFolders(false); });
  zqbbench::RemoveFoldersOnStopSignals();
  // Another output format than the console's (--benchmark_format=json or
  // csv) gets the library's own reporter and no ratio lines, so that its
  // output stays what the format says.
  bool console = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string flag = "--benchmark_format=";
    if (arg.compare(0, flag.size(), flag) == 0) console = arg.substr(flag.size()) == "console";
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!console) {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  zqbbench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
