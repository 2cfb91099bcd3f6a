/*
 * Lets an extension look at files below a fixed set of roots. Each query passes its path through
 * checked_path() first and then works on the resolved path it returns, not on the one given.
 * Refusals are short codes, which path_kind() folds into Denied. The limits bound how much a
 * single read or listing gives back.
 */
#include "orvane/extension-runtime/source_host.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "orvane/base/file_system.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/extension-runtime/agent_host.hpp"

namespace orvane::extension_runtime {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> source_refusal(std::string_view code) { return std::unexpected(std::string(code)); }

}  // namespace

SourceHostState::SourceHostState(std::vector<fs::path> file_roots, bool file_access, SourceHostLimits limits)
    : file_roots_(std::move(file_roots)), file_access_(file_access), limits_(limits) {}

std::expected<fs::path, ExtensionRuntimeError> SourceHostState::checked_path(std::string_view path) const {
  if (!file_access_) return source_refusal("permission_denied");
  const fs::path given(path);
  if (!given.is_absolute()) return source_refusal("path_not_absolute");
  std::error_code error;
  // Resolving follows symbolic links and `..`, so a path is judged by where it really leads: with
  // the root /data, /data/../etc/hosts becomes /etc/hosts and is refused. canonical() needs an
  // existing path, so a missing one ends as source_io.
  fs::path canonical = fs::canonical(given, error);
  if (error) return source_refusal("source_io");
  for (const fs::path& root : file_roots_) {
    if (path_is_within(canonical, root)) return canonical;
  }
  return source_refusal("path_outside_grant");
}

extension_sdk::PathKind SourceHostState::path_kind(std::string_view path) const {
  auto checked = checked_path(path);
  if (!checked) return extension_sdk::PathKind::Denied;
  auto status = base::real_file_system()->fstatat(AT_FDCWD, *checked, 0);
  if (!status) return extension_sdk::PathKind::Missing;
  if (S_ISDIR(status->st_mode)) return extension_sdk::PathKind::Directory;
  if (S_ISREG(status->st_mode)) return extension_sdk::PathKind::File;
  // Sockets, pipes and devices are neither kind, and are reported as Missing.
  return extension_sdk::PathKind::Missing;
}

std::expected<std::vector<std::uint8_t>, ExtensionRuntimeError> SourceHostState::read_file(
    std::string_view path) const {
  ORVANE_TRY(checked, checked_path(path));
  const base::FileSystem& files = *base::real_file_system();
  // Without O_NONBLOCK, opening a named pipe would wait for a writer; O_NOCTTY keeps a terminal
  // from becoming the process's controlling one. The type is checked on the open descriptor, so it
  // is that of the very file being read.
  auto file = files.open_at(AT_FDCWD, *checked, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file) return source_refusal("source_io");
  auto status = files.fstat(file->get());
  if (!status) return source_refusal("source_io");
  if (!S_ISREG(status->st_mode) || static_cast<std::uint64_t>(status->st_size) > limits_.max_file_bytes) {
    return source_refusal("file_too_large");
  }
  // A file that grows while it is read is still held to the bound.
  auto bytes = files.read_bounded_bytes(file->get(), limits_.max_file_bytes, static_cast<std::size_t>(status->st_size));
  if (!bytes) return source_refusal("source_io");
  if (bytes->size() > limits_.max_file_bytes) return source_refusal("file_too_large");
  return std::move(*bytes);
}

std::expected<std::vector<std::string>, ExtensionRuntimeError> SourceHostState::list_directory(
    std::string_view path) const {
  ORVANE_TRY(checked, checked_path(path));
  const int descriptor = ::open(checked->c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return source_refusal("source_io");
  DIR* directory = ::fdopendir(descriptor);
  // On success the stream owns the descriptor and closedir() closes it; on failure it is still
  // ours to close.
  if (directory == nullptr) {
    ::close(descriptor);
    return source_refusal("source_io");
  }
  std::vector<std::string> names;
  std::size_t seen = 0;
  // The limit counts names read, including those dropped for invalid UTF-8, so it bounds the work
  // as well as the result. Sorting comes afterwards: a limit of 3 on five entries gives the first
  // three the system returns, in order, not the three smallest.
  while (seen < limits_.max_listing_entries) {
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    ++seen;
    if (base::is_valid_utf8(name)) names.emplace_back(name);
  }
  ::closedir(directory);
  std::ranges::sort(names);
  return names;
}

}  // namespace orvane::extension_runtime
