#pragma once
// A fingerprint of a file's metadata. Code that reads a file another process may change at the
// same time takes one observation before and one after reading; when the two differ the read is
// torn and the caller reports or retries by its own rules.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace orvane::host_services {

struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct FileObservation {
  FileTime modified;
  std::optional<FileTime> created;  // absent where the filesystem keeps no birth time
  std::uint64_t size = 0;
  std::int64_t device = 0;
  std::uint64_t inode = 0;
  FileTime changed;
  std::uint32_t mode = 0;  // file type and permission bits
  bool is_dir = false;
  bool is_symlink = false;  // only when the metadata was taken without following links

  // From one statx record; fails when it holds no modification time. A missing birth time is no error.
  static std::expected<FileObservation, std::error_code> read(const struct statx& metadata);

  friend bool operator==(const FileObservation&, const FileObservation&) = default;
};

// statx of the path (following symbolic links or not) and read.
std::expected<FileObservation, std::error_code> observe_file(const std::filesystem::path& path, bool follow_links = true);
// statx of an open file and read.
std::expected<FileObservation, std::error_code> observe_open_file(int fd);

}  // namespace orvane::host_services
