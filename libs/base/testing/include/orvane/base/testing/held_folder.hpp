#pragma once
// A temporary folder held by a process of its own, for the tests of the sweeps that remove the
// folders of killed processes and keep those of live ones.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "orvane/base/temporary_directory.hpp"

namespace orvane::base::testing {

struct FolderHeldElsewhere {
  std::filesystem::path folder;
  pid_t process = -1;
};

// A forked process makes a folder `prefix` + random under `parent` as the program does, puts a
// file "content" in it, says where on a pipe and waits to be killed.
inline FolderHeldElsewhere folder_held_by_a_second_process(std::string_view prefix,
                                                           const std::filesystem::path& parent) {
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    ::close(ends[0]);
    auto made = TemporaryDirectory::create(prefix, parent);
    if (!made) ::_exit(3);
    std::ofstream(made->path() / "content") << "work in progress";
    const std::string path = made->path().string() + "\n";
    if (::write(ends[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) ::_exit(4);
    for (;;) ::pause();
  }
  ::close(ends[1]);
  std::string path;
  char c = 0;
  while (::read(ends[0], &c, 1) == 1 && c != '\n') path += c;
  ::close(ends[0]);
  return {path, child};
}

// SIGKILL, as a crash or a power cut leaves the folder: no destructor runs.
inline void kill_and_reap(pid_t process) {
  ::kill(process, SIGKILL);
  int status = 0;
  ::waitpid(process, &status, 0);
}

}  // namespace orvane::base::testing
