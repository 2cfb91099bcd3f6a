#pragma once
// Copies of a test's folders that keep what the state database records of them, for sweeps that
// make the same starting state before each of their runs.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace orvane::persistence::testing {

// Copies `from` to `to`, which does not exist: each file's bytes, mode and modification time; a
// folder's mode set after its contents, so that a read-only one copies. A symbolic link is the same
// link again (a second name of it, not followed): the state database holds the identities of the
// links it made, and a link is never changed in place, only replaced.
inline void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  const fs::file_status status = fs::symlink_status(from);
  if (fs::is_symlink(status)) {
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0)
      throw fs::filesystem_error("cannot link", from, to, std::error_code(errno, std::generic_category()));
    return;
  }
  if (fs::is_directory(status)) {
    fs::create_directory(to);
    for (const auto& entry : fs::directory_iterator(from)) copy_tree(entry.path(), to / entry.path().filename());
    fs::permissions(to, status.permissions());
  } else {
    fs::copy_file(from, to);
  }
  fs::last_write_time(to, fs::last_write_time(from));
}

// The state of `folders`, made once by `make` and kept in `kept`, then copied back for every run,
// the first one too, so that each meets the same files. Not for a state whose records name a
// folder by its identity: a copied folder is another one.
class KeptFolders {
public:
  KeptFolders(std::filesystem::path kept, std::vector<std::filesystem::path> folders)
      : kept_(std::move(kept)), folders_(std::move(folders)) {}

  template <class Make>
  void restore(Make make) {
    if (!made_) {
      clear();
      make();
      std::filesystem::remove_all(kept_);
      std::filesystem::create_directories(kept_);
      for (const auto& folder : folders_) copy_tree(folder, kept_ / folder.filename());
      made_ = true;
    }
    clear();
    for (const auto& folder : folders_) copy_tree(kept_ / folder.filename(), folder);
  }

private:
  void clear() const {
    for (const auto& folder : folders_) std::filesystem::remove_all(folder);
  }

  std::filesystem::path kept_;
  std::vector<std::filesystem::path> folders_;
  bool made_ = false;
};

}  // namespace orvane::persistence::testing
