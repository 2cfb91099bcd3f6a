#pragma once
// Reading directories and metadata without following symbolic links, the one way the walkers
// of this library touch the file system.

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/source-providers/source_access_error.hpp"

namespace orvane::source_providers::detail {

enum class EntryKind { Directory, Regular, Symlink, Other };

EntryKind kind_of(mode_t mode);

struct DirectoryChild {
  std::string name;
  EntryKind kind = EntryKind::Other;
};

// The entries of a directory except "." and "..", sorted by the bytes of their names. The
// directory itself is opened without following a link.
std::expected<std::vector<DirectoryChild>, std::error_code> list_directory(const std::string& path);
// The same for a directory already open; `directory` stays open and its position is not used.
std::expected<std::vector<DirectoryChild>, std::error_code> list_open_directory(int directory);

// A directory's entries as `list_directory` gives them, read from a descriptor opened for reading,
// which stays open (to look at and open the entries by name) until this goes: a walk lists each
// folder with the descriptor it opened it by, not a second one.
class ListedDirectory {
public:
  static std::expected<ListedDirectory, std::error_code> of(base::UniqueFd directory);

  int fd() const { return ::dirfd(stream_.get()); }
  const std::vector<DirectoryChild>& children() const { return children_; }
  std::vector<DirectoryChild> take_children() && { return std::move(children_); }

private:
  struct Close {
    void operator()(DIR* stream) const { ::closedir(stream); }
  };
  ListedDirectory(std::unique_ptr<DIR, Close> stream, std::vector<DirectoryChild> children)
      : stream_(std::move(stream)), children_(std::move(children)) {}

  std::unique_ptr<DIR, Close> stream_;
  std::vector<DirectoryChild> children_;
};

std::expected<struct stat, std::error_code> lstat_path(const std::string& path);

// The calling thread's errno as an error code.
inline std::error_code last_error() { return {errno, std::generic_category()}; }

std::string join_path(const std::string& base, std::string_view name);

// The root check of both walkers: the root's own metadata (a link is not a directory), its
// canonical path, and that path's UTF-8 text.
std::expected<std::string, SourceAccessError> checked_canonical_root(const std::string& root);

// A system error about one path, shown as "{path}: {message}".
SourceAccessError io_error_at(const std::string& path, std::error_code error);
// A file call about `path`, its failure as `io_error_at` words it.
template <class T>
base::Result<T, SourceAccessError> file_call(const std::string& path, base::Result<T, std::error_code> result) {
  return base::failure_as(std::move(result), [&path](std::error_code error) { return io_error_at(path, error); });
}

}  // namespace orvane::source_providers::detail
