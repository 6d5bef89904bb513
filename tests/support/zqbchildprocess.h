// Child processes that never outlive the test that made them. A child is
// put in a process group of its own, so that a stop reaches whatever it
// started, and is killed by the kernel when the thread that forked it ends: a test
// that aborts (a failed check, a sanitizer report) takes its children with
// it. A program started here holds none of the test's descriptors: its
// standard output and error go to a pipe of the test's, so that a runner
// that waits for the end of the test's output never waits for a child.
//
// Fork only from the thread that owns the child for its whole life (the
// kernel's parent-death signal follows the forking thread, not the process).
// Linux only: prctl(PR_SET_PDEATHSIG) and close_range.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zqbtest {

// In a child right after fork, before anything else: a process group of its
// own, and death with its parent. Parent is the forking process's pid, read
// before the fork; a parent that died before the signal was armed ends the
// child at once.
inline void BindChildToParent(pid_t Parent) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != Parent) _exit(127);
}

// Starts Program with Args (argv[0] is Program) as a child bound to this
// process; its standard input reads nothing and its standard output and
// error go to OutputFd (the write end of a pipe of the caller's), which the
// caller closes after the call. Cores > 0 keeps the child on the first
// Cores processors. The child's pid, or -1.
inline pid_t SpawnProgram(const std::string& Program, const std::vector<std::string>& Args, int OutputFd,
                          int Cores = 0) {
  // Everything the child needs is made before the fork: after it only calls
  // that allocate nothing are made.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(Program.c_str()));
  for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = 0; c < Cores; ++c) CPU_SET(c, &set);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    BindChildToParent(parent);
    if (Cores > 0) sched_setaffinity(0, sizeof set, &set);
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing < 0 || dup2(nothing, 0) < 0 || dup2(OutputFd, 1) < 0 || dup2(OutputFd, 2) < 0) _exit(127);
    // None of the test's other descriptors: its output pipes, sockets,
    // files and their locks stay the test's.
    close_range(3, ~0U, 0);
    execv(Program.c_str(), argv.data());
    _exit(127);
  }
  // Also set here: whichever side runs first, the group exists before the
  // caller may signal it.
  if (pid > 0) setpgid(pid, pid);
  return pid;
}

}  // namespace zqbtest
