#pragma once
// Starts a peer command directly (posix_spawnp + wait4), never through the process runner a
// benchmark may be timing, and answers its exit status (-1 when it could not start or did not exit)
// and its peak resident memory: the kernel's high-water mark of the process and of the children it
// waited for (`ru_maxrss`), so a shell's peak is that of the largest command it ran.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace orvane::bench {

struct MeasuredRun {
  int status = -1;
  double peak_mib = 0;
};

inline MeasuredRun run_measured(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return {};
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

inline int run_peer(const std::vector<std::string>& arguments) { return run_measured(arguments).status; }

}  // namespace orvane::bench
