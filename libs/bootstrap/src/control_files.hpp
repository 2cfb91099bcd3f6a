#pragma once
// The files through which processes sharing a data directory control source operations, and
// their advisory whole-file locks (flock: exclusive only, released by the system when the
// holder dies). Failures are I/O errors: code "io_error" and a message naming the file.
// Where a port answers a source operation's failure, one passes on as that (`control_error`).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/error.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/source-contracts/source_provider_error.hpp"
#include "refresh_status.hpp"

namespace orvane::bootstrap::control_files {

inline constexpr std::string_view io_error_code = "io_error";

// A failure of the control files (or of the monitor thread they start), code and cause kept.
class ControlFailure : public base::Error {
public:
  ControlFailure(base::Error error) : base::Error(std::move(error)) {}  // NOLINT: implicit, a step's failure passes on

  // As the source operation's failure, worded by `control_error`; implicit, so that the control's
  // ports pass a file's failure on with ORVANE_TRY.
  operator source_contracts::SourceProviderError() const;  // NOLINT: implicit on purpose
};

// A failure of the control's files as the source operation's: the control error with the file's
// text, except that no thread to run on stays the retryable "thread_unavailable".
source_contracts::SourceProviderError control_error(const base::Error& error);

ControlFailure failure(std::string message);

// "refresh.<key>.state", "refresh.<key>.active", "provider.<key>.lock".
std::filesystem::path state_path(const std::filesystem::path& directory, std::string_view key);
std::filesystem::path active_path(const std::filesystem::path& directory, std::string_view key);
std::filesystem::path provider_lock_path(const std::filesystem::path& directory, std::string_view key);

// A key names files inside the data directory only: no '/' and no NUL.
std::expected<void, ControlFailure> check_key(std::string_view key);

// Creates the directory and its missing parents.
std::expected<void, ControlFailure> ensure_directory(const std::filesystem::path& directory);

// Opens for reading and writing; when `create`, a missing file is made (0666 before the umask).
// Without `create`, a missing file gives an empty descriptor.
std::expected<base::UniqueFd, ControlFailure> open_file(const std::filesystem::path& path, bool create);

// True when this descriptor now holds the lock, false when another holder has it.
std::expected<bool, ControlFailure> try_lock(int fd, const std::filesystem::path& path);
// Waits for the lock.
std::expected<void, ControlFailure> lock(int fd, const std::filesystem::path& path);
void unlock(int fd);

// True when some other descriptor holds the file's lock. A missing file is not held.
std::expected<bool, ControlFailure> held_elsewhere(const std::filesystem::path& path);

// A state file with its lock held. A status is rewritten in place under that lock; a lock still
// counts only while the path names the locked file (a file renamed over the path, as earlier
// releases replaced it, has its own lock), so `lock` checks that and starts again on the new file.
class LockedStateFile {
public:
  // Without `create`, none when the file does not exist.
  static std::expected<std::optional<LockedStateFile>, ControlFailure> lock(const std::filesystem::path& path,
                                                                             bool create);

  // None for an empty file.
  std::expected<std::optional<RefreshStatus>, ControlFailure> read() const;
  // Truncates the file and writes the status; not flushed to disk: the file tells how operations
  // stand while they run, and a listing takes a status whose process is gone for an interrupted one.
  std::expected<void, ControlFailure> write(const RefreshStatus& status) const;

private:
  LockedStateFile(std::filesystem::path path, base::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  base::UniqueFd fd_;  // closing it releases the lock
};

}  // namespace orvane::bootstrap::control_files
