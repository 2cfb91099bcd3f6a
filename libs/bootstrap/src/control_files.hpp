#pragma once
// The files through which processes sharing a data directory control source operations, and
// their advisory whole-file locks (flock: exclusive only, released by the system when the
// holder dies). Failures are I/O errors: code "io_error" and a message naming the file.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/error.hpp"
#include "orvane/base/unique_fd.hpp"
#include "refresh_status.hpp"

namespace orvane::bootstrap::control_files {

inline constexpr std::string_view io_error_code = "io_error";

base::Error failure(std::string message);

// "refresh.<key>.state", "refresh.<key>.active", "provider.<key>.lock".
std::filesystem::path state_path(const std::filesystem::path& directory, std::string_view key);
std::filesystem::path active_path(const std::filesystem::path& directory, std::string_view key);
std::filesystem::path provider_lock_path(const std::filesystem::path& directory, std::string_view key);

// A key names files inside the data directory only: no '/' and no NUL.
std::expected<void, base::Error> check_key(std::string_view key);

// Creates the directory and its missing parents.
std::expected<void, base::Error> ensure_directory(const std::filesystem::path& directory);

// Opens for reading and writing; when `create`, a missing file is made (0666 before the umask).
// Without `create`, a missing file gives an empty descriptor.
std::expected<base::UniqueFd, base::Error> open_file(const std::filesystem::path& path, bool create);

// True when this descriptor now holds the lock, false when another holder has it.
std::expected<bool, base::Error> try_lock(int fd, const std::filesystem::path& path);
// Waits for the lock.
std::expected<void, base::Error> lock(int fd, const std::filesystem::path& path);
void unlock(int fd);

// True when some other descriptor holds the file's lock. A missing file is not held.
std::expected<bool, base::Error> held_elsewhere(const std::filesystem::path& path);

// A state file with its lock held. A status is rewritten in place under that lock; a lock still
// counts only while the path names the locked file (a file renamed over the path, as earlier
// releases replaced it, has its own lock), so `lock` checks that and starts again on the new file.
class LockedStateFile {
public:
  // Without `create`, none when the file does not exist.
  static std::expected<std::optional<LockedStateFile>, base::Error> lock(const std::filesystem::path& path,
                                                                          bool create);

  // None for an empty file.
  std::expected<std::optional<RefreshStatus>, base::Error> read() const;
  // Truncates the file and writes the status; not flushed to disk: the file tells how operations
  // stand while they run, and a listing takes a status whose process is gone for an interrupted one.
  std::expected<void, base::Error> write(const RefreshStatus& status) const;

private:
  LockedStateFile(std::filesystem::path path, base::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  base::UniqueFd fd_;  // closing it releases the lock
};

}  // namespace orvane::bootstrap::control_files
