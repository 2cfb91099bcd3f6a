#pragma once
// Reading directories and metadata without following symbolic links, the one way the walkers
// of this library touch the file system.

#include <sys/stat.h>

#include <cerrno>
#include <expected>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/base/try.hpp"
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
