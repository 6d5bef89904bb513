// A PostgreSQL server for the side-by-side figures of the server
// benchmarks: initdb on a scratch folder under /tmp, trust authentication
// for the user "bench", listening on 127.0.0.1 and a free port, stopped and
// removed by Stop (and at the latest by its destructor). Its tools run as "postgres" when this process is root
// (PostgreSQL refuses to run as root). Extra settings go to the server's
// command line ("-c name=value"). With ZQB_BENCH_SERVER_CPUS set (a
// taskset CPU list, "0-3"), the server and its processes run on those CPUs
// only, so that a driver can keep its clients on others.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench/zqbbenchpeers.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace zqbbench {

struct TPostgresServer {
  std::string Folder;
  std::string As;  // the command prefix that runs a tool as the owner
  int Port = 0;
  bool Running = false;
  int Pid = 0;  // the postmaster's, once started
  std::mutex StopLock;
  // True until the constructor is done: a stop from another thread (a
  // signal's) waits for the start it would otherwise miss.
  std::atomic<bool> Starting{true};

  explicit TPostgresServer(const std::vector<std::string>& Settings = {}) {
    {
      std::lock_guard<std::mutex> guard(RegistryLock());
      Registry().push_back(this);
      static const bool armed = (AtStopSignal(&StopAll), true);
      (void)armed;
    }
    struct TStarted {
      std::atomic<bool>& Flag;
      ~TStarted() { Flag = false; }
    } started{Starting};
    char pattern[] = "/tmp/zqbbench-pgXXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    Folder = std::string(pattern) + "/data";
    std::string pin;
    if (const char* cpus = std::getenv("ZQB_BENCH_SERVER_CPUS"); cpus != nullptr && *cpus != 0)
      pin = "taskset -c " + std::string(cpus) + " ";
    if (geteuid() == 0) {
      As = "runuser -u postgres -- ";
      if (std::system(("chown postgres " + std::string(pattern)).c_str()) != 0) return;
    }
    Port = zqbremotetest::FreePort();
    const std::string init = As + "initdb -A trust -U bench -D " + Folder + " > /dev/null 2>&1";
    if (std::system(init.c_str()) != 0) return;
    std::string options = "-p " + std::to_string(Port) + " -k /tmp -c listen_addresses=127.0.0.1";
    for (const auto& setting : Settings) options += " -c " + setting;
    const std::string start =
        As + pin + "pg_ctl -D " + Folder + " -o \"" + options + "\" -w -l " + Folder + "/run.log start > /dev/null";
    // Whatever pg_ctl answers, a postmaster that came up is stopped by Stop.
    const int status = std::system(start.c_str());
    Pid = PostmasterPid();
    Running = status == 0 && Pid > 0;
  }
  ~TPostgresServer() {
    Stop();
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto& all = Registry();
    for (auto it = all.begin(); it != all.end(); ++it)
      if (*it == this) {
        all.erase(it);
        break;
      }
  }

  // Stops every server of this process that is not yet destroyed (a stop
  // signal's action, see AtStopSignal).
  static void StopAll() {
    std::lock_guard<std::mutex> guard(RegistryLock());
    for (TPostgresServer* server : Registry()) try {
        server->Stop();
      } catch (...) {
      }
  }

  // Stops the server (a fast shutdown, bounded; then SIGQUIT and SIGKILL to
  // the postmaster) and removes its folder. Idempotent.
  void Stop() {
    for (int i = 0; i < 12000 && Starting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> guard(StopLock);
    if (Pid == 0) Pid = PostmasterPid();
    if (Pid > 0) {
      (void)std::system((As + "pg_ctl -D " + Folder + " -m fast -w -t 30 stop > /dev/null 2>&1").c_str());
      // The postmaster is no child of ours (pg_ctl starts it detached): its
      // end is its pid leaving /proc, or a zombie's.
      auto alive = [&] { return Alive(Pid); };
      for (int signal : {SIGQUIT, SIGKILL}) {
        for (int i = 0; i < 200 && alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (alive()) kill(Pid, signal);
      }
      for (int i = 0; i < 200 && alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      Pid = 0;
    }
    Running = false;
    std::error_code ec;
    if (!Folder.empty()) std::filesystem::remove_all(std::filesystem::path(Folder).parent_path(), ec);
    Folder.clear();
  }
  // True while process Pid exists and has not ended (a zombie has).
  static bool Alive(int Pid) {
    std::FILE* file = std::fopen(("/proc/" + std::to_string(Pid) + "/stat").c_str(), "r");
    if (file == nullptr) return false;
    char text[512];
    const size_t size = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[size] = 0;
    const char* state = std::strrchr(text, ')');
    return state != nullptr && state[1] == ' ' && state[2] != 'Z' && state[2] != 'X';
  }
  // Never destroyed: StopAll may run from an exit handler after the
  // function statics are gone.
  static std::mutex& RegistryLock() {
    static auto* lock = new std::mutex;
    return *lock;
  }
  static std::vector<TPostgresServer*>& Registry() {
    static auto* all = new std::vector<TPostgresServer*>;
    return *all;
  }
  TPostgresServer(const TPostgresServer&) = delete;
  TPostgresServer& operator=(const TPostgresServer&) = delete;

  // The postmaster's process ID (the first line of its pid file); 0 when
  // it cannot be read.
  int PostmasterPid() const {
    std::FILE* file = std::fopen((Folder + "/postmaster.pid").c_str(), "r");
    if (file == nullptr) return 0;
    int pid = 0;
    if (std::fscanf(file, "%d", &pid) != 1) pid = 0;
    std::fclose(file);
    return pid;
  }

  std::string ConnInfo(const std::string& Database = "postgres") const {
    return "host=127.0.0.1 port=" + std::to_string(Port) + " dbname=" + Database + " user=bench";
  }
};

}  // namespace zqbbench
