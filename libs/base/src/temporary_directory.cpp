/*
 * Makes a uniquely named folder and removes it with its contents when the owning object is
 * destroyed. create turns the errno from make_folder into an Error, or wraps the new path in an
 * object. An empty path marks an object that has nothing to remove, and failures during removal
 * are dropped.
 */
#include "orvane/base/temporary_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "orvane/base/file_system.hpp"

namespace orvane::base {

namespace {

// The folder's path, or the errno of its failure.
std::expected<std::string, int> make_folder(std::string_view prefix, const std::filesystem::path& parent) {
  std::error_code error;
  std::filesystem::path base = parent.empty() ? std::filesystem::temp_directory_path(error) : parent;
  if (error) return std::unexpected(error.value());
  // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string; on
  // success it holds the path of the folder made.
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(errno);
  return pattern;
}

}  // namespace

std::expected<TemporaryDirectory, Error> TemporaryDirectory::create(std::string_view prefix,
                                                                    const std::filesystem::path& parent) {
  auto made = make_folder(prefix, parent);
  if (!made)
    return std::unexpected(Error("temporary_directory_failed",
                                 "a temporary folder could not be made: " + std::generic_category().message(made.error())));
  return TemporaryDirectory(Made{}, std::move(*made));
}

TemporaryDirectory::TemporaryDirectory(Made, std::filesystem::path path)
    : path_(std::move(path)), files_(real_file_system()) {}

// The source's path is emptied explicitly, since a moved-from path need not be empty and the
// source's destructor would then remove the folder too.
TemporaryDirectory::TemporaryDirectory(TemporaryDirectory&& other) noexcept
    : path_(std::exchange(other.path_, {})), files_(std::move(other.files_)) {}

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  const FileSystem& files = *files_;
  // Tests leave read-only folders behind (unreadable ones too, which the removal could not
  // open): give the owner every right on each before the removal.
  const auto open_up = [&files](const std::filesystem::path& folder) {
    if (auto info = files.fstatat(AT_FDCWD, folder, 0))
      (void)files.fchmodat(AT_FDCWD, folder, (info->st_mode & 07777) | S_IRWXU, 0);
  };
  std::error_code ignored;
  // The iterator enters a subfolder on the increment, after the body has given the owner rights to
  // it.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are left out because open_up follows them and would change the rights of a folder
    // outside this tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) open_up(it->path());
  }
  open_up(path_);
  (void)files.remove_tree(path_);
}

}  // namespace orvane::base
