// A PostgreSQL server for the side-by-side figures of the server
// benchmarks: initdb on a scratch folder under /tmp, trust authentication
// for the user "bench", listening on 127.0.0.1 and a free port, stopped and
// removed at exit. Its tools run as "postgres" when this process is root
// (PostgreSQL refuses to run as root). Extra settings go to the server's
// command line ("-c name=value").
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/engine/remote/zqbremoteworld.h"

namespace zqbbench {

struct TPostgresServer {
  std::string Folder;
  std::string As;  // the command prefix that runs a tool as the owner
  int Port = 0;
  bool Running = false;

  explicit TPostgresServer(const std::vector<std::string>& Settings = {}) {
    char pattern[] = "/tmp/zqbbench-pgXXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    Folder = std::string(pattern) + "/data";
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
        As + "pg_ctl -D " + Folder + " -o \"" + options + "\" -w -l " + Folder + "/run.log start > /dev/null";
    Running = std::system(start.c_str()) == 0;
  }
  ~TPostgresServer() {
    if (Running) (void)std::system((As + "pg_ctl -D " + Folder + " -m fast -w stop > /dev/null 2>&1").c_str());
    std::error_code ec;
    if (!Folder.empty()) std::filesystem::remove_all(std::filesystem::path(Folder).parent_path(), ec);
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
