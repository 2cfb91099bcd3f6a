#pragma once
// A git that dies: a wrapper script standing for the system git that, for the one git command
// named, loads the kill shim (git_kill_shim.c) so that git is killed with SIGKILL right before
// its Nth call that changes the disk, once per mark file. Every other command, and the named one
// once the mark exists, is the system git untouched.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "git_fixture.hpp"

namespace orvane::persistence::testing {

class DyingGit {
public:
  // `folder`: a folder of the test's own for the script and the mark.
  DyingGit(const std::filesystem::path& folder, const std::string& command, std::size_t kill_at)
      : path_(folder / "git"), mark_(folder / "killed") {
    std::filesystem::create_directories(folder);
    std::filesystem::remove(mark_);
    std::ofstream(path_) << "#!/bin/sh\ncase \" $* \" in *\" " << command << " \"*)\n  LD_PRELOAD='" << ORVANE_GIT_KILL_SHIM
                         << "' ORVANE_GIT_KILL_AT=" << kill_at << " ORVANE_GIT_KILL_MARK='" << mark_.string()
                         << "' exec '" << system_git.string() << "' \"$@\";;\nesac\nexec '" << system_git.string()
                         << "' \"$@\"\n";
    ::chmod(path_.c_str(), 0755);
  }

  const std::filesystem::path& path() const { return path_; }
  // Whether a git was killed.
  bool killed() const { return std::filesystem::exists(mark_); }

private:
  std::filesystem::path path_;
  std::filesystem::path mark_;
};

// The lock files and half-made repositories git or a making of ours left in the data directory.
inline std::vector<std::string> git_leftovers(const std::filesystem::path& root) {
  std::vector<std::string> found;
  std::error_code error;
  if (std::filesystem::exists(root / "versions.git.making")) found.push_back("versions.git.making");
  for (auto it = std::filesystem::recursive_directory_iterator(root / "versions.git", error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    if (it->path().extension() == ".lock") found.push_back(std::filesystem::relative(it->path(), root).string());
  return found;
}

}  // namespace orvane::persistence::testing
