#pragma once
// A storage with a real process runner and the system git, and a way to ask git about the
// version repository from the test.

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "orvane/host-services/host_process.hpp"
#include "persistence_fixture.hpp"

namespace orvane::persistence::testing {

inline const std::filesystem::path system_git = "/usr/bin/git";

// Standard output of a shell command line (the test's own paths only).
inline std::string shell_output(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return output;
  std::array<char, 4096> buffer{};
  while (std::size_t read = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) output.append(buffer.data(), read);
  return output;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes, bool executable = false) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

// A storage whose stores can run programs.
inline state::ManagedStorage open_git_storage(const std::filesystem::path& root) {
  auto opened = state::ManagedStorage::open_with_process(root, std::make_shared<host_services::HostProcess>());
  EXPECT_TRUE(opened.has_value());
  return std::move(*opened);
}

// git on the storage's version repository, without the user's configuration.
inline std::string version_git(const std::filesystem::path& root, const std::string& arguments) {
  return shell_output("GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git --git-dir='" +
                      (root / "versions.git").string() + "' " + arguments + " 2>&1");
}

class GitStorageTest : public StorageTest {
protected:
  state::ManagedStorage open_git_storage() { return testing::open_git_storage(root); }
  std::string git(const std::string& arguments) { return version_git(root, arguments); }
};

}  // namespace orvane::persistence::testing
