// The main of every bench driver: Google Benchmark's own run, through a
// console reporter that also keeps each run's real time per iteration and
// prints the ratio of every registered pair at the end (see zqbbenchpeers.h),
// of real time and of CPU time (the latter steadier on a shared machine).
#include "bench/zqbbenchpeers.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zqbbench {

namespace {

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
        FFailed[run.run_name.str()] = true;
        continue;
      }
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
      TFigure& figure = FFigures[run.run_name.str()];
      // A median outranks the single repetitions of the same run.
      if (median || !figure.Median)
        figure = TFigure{run.GetAdjustedRealTime() / unit, run.GetAdjustedCPUTime() / unit, median};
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
          std::printf("\nratio = peer time / our time (above 1: ours is faster)%s; real, CPU\n",
                      figure.Median ? ", medians" : "");
          header = true;
        }
        const bool failed = FFailed.count(name) != 0 || FFailed.count(peer + rest) != 0;
        std::printf("ratio %-48s vs %-40s %8.3f %8.3f%s\n", name.c_str(), (peer + rest).c_str(),
                    other->second.Seconds / figure.Seconds, other->second.Cpu / figure.Cpu,
                    failed ? "  (a run failed)" : "");
      }
    }
    std::fflush(stdout);
  }

 private:
  struct TFigure {
    double Seconds = 0;  // real time per iteration
    double Cpu = 0;      // CPU time per iteration
    bool Median = false;
  };
  std::map<std::string, TFigure> FFigures;
  std::map<std::string, bool> FFailed;
};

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

bool Peer(const char* Ours, const char* PeerName) {
  Pairs().emplace_back(Ours, PeerName);
  return true;
}

}  // namespace zqbbench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zqbbench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
