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

// A forked process that made a folder `prefix` + random under `parent` as the program does, put a
// file "content" in it, said where on a pipe and waits to be killed. It is killed when this goes,
// so that a failed test leaves no process behind.
class FolderHeldElsewhere {
public:
  FolderHeldElsewhere(std::string_view prefix, const std::filesystem::path& parent) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe");
    process_ = ::fork();
    if (process_ < 0) throw std::runtime_error("fork");
    if (process_ == 0) {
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
    folder_ = path;
  }
  FolderHeldElsewhere(const FolderHeldElsewhere&) = delete;
  FolderHeldElsewhere& operator=(const FolderHeldElsewhere&) = delete;
  ~FolderHeldElsewhere() { kill(); }

  const std::filesystem::path& folder() const { return folder_; }
  // SIGKILL, as a crash or a power cut leaves the folder: no destructor runs there.
  void kill() {
    if (process_ <= 0) return;
    ::kill(process_, SIGKILL);
    int status = 0;
    ::waitpid(process_, &status, 0);
    process_ = -1;
  }

private:
  pid_t process_ = -1;
  std::filesystem::path folder_;
};

}  // namespace orvane::base::testing
