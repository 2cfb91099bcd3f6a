/*
 * Names, opens, locks, reads and rewrites the files through which processes sharing a data
 * directory coordinate source operations. The path builders expect a key that `check_key` has
 * accepted. `LockedStateFile::lock` yields an object that owns the locked descriptor, and `read`
 * and `write` work through that descriptor, so a read followed by a write is one step to other
 * users of the lock. System errors arrive as `std::error_code`, become a `ControlFailure` naming
 * the path, and turn into a provider error through `control_error`.
 */
#include "control_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <system_error>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/file_system.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "orvane/sources/discovery_ports.hpp"

namespace orvane::bootstrap::control_files {

namespace {

ControlFailure system_failure(std::string_view what, const std::filesystem::path& path, int error_number) {
  return failure(std::string(what) + " " + path.string() + ": " + std::strerror(error_number));
}
// A system call on `path`, its failure worded as above.
template <class T>
std::expected<T, ControlFailure> on(std::string_view what, const std::filesystem::path& path,
                                    std::expected<T, std::error_code> call) {
  return base::failure_as(std::move(call),
                          [&](std::error_code error) { return system_failure(what, path, error.value()); });
}

// The key goes into the name as given; checking it is left to `check_key`.
std::string file_name(std::string_view prefix, std::string_view key, std::string_view suffix) {
  std::string name;
  name.reserve(prefix.size() + key.size() + suffix.size());
  name.append(prefix).append(key).append(suffix);
  return name;
}

// The refresh state files are the Runtime's own, opened before any feature's file system exists.
const base::FileSystem& files() { return *base::real_file_system(); }

}  // namespace

ControlFailure failure(std::string message) { return base::Error(std::string(io_error_code), std::move(message)); }

ControlFailure::operator source_contracts::SourceProviderError() const { return control_error(*this); }

source_contracts::SourceProviderError control_error(const base::Error& error) {
  // This code passes through unchanged so that a caller can still recognise it and retry.
  if (error.code() == base::thread_unavailable_code)
    return source_contracts::SourceProviderError(std::string(error.code()), std::string(error.message()),
                                                 /*retryable=*/true);
  // The remaining failures take the control error's wording, with the original attached as their
  // cause.
  return base::caused_by(sources::source_operation_control_error(std::string(error.message())), error);
}

std::filesystem::path state_path(const std::filesystem::path& directory, std::string_view key) {
  return directory / file_name("refresh.", key, ".state");
}

std::filesystem::path active_path(const std::filesystem::path& directory, std::string_view key) {
  return directory / file_name("refresh.", key, ".active");
}

std::filesystem::path provider_lock_path(const std::filesystem::path& directory, std::string_view key) {
  return directory / file_name("provider.", key, ".lock");
}

std::expected<void, ControlFailure> check_key(std::string_view key) {
  // A '/' would start another path component, and a NUL would end the path early at the system
  // call. A key such as ".." passes: between prefix and suffix it is just part of one file name,
  // "refresh....state".
  if (key.find('/') != std::string_view::npos || key.find('\0') != std::string_view::npos) {
    return std::unexpected(failure("invalid source operation key: " + std::string(key)));
  }
  return {};
}

std::expected<void, ControlFailure> ensure_directory(const std::filesystem::path& directory) {
  // The data directory may be, or lie below, a link the user made.
  if (auto made = files().create_directories_through_links(directory); !made) {
    return std::unexpected(base::caused_by(
        failure("cannot create directory " + directory.string() + ": " + made.error().message()), made.error()));
  }
  return {};
}

std::expected<base::UniqueFd, ControlFailure> open_file(const std::filesystem::path& path, bool create) {
  // AT_FDCWD makes a relative path start at the working directory. The mode counts only when
  // O_CREAT makes the file.
  auto fd = files().open_at(AT_FDCWD, path, O_RDWR | (create ? O_CREAT : 0), 0666);
  if (!fd) {
    // Absence is an ordinary answer only without `create`. With it, ENOENT means for instance a
    // missing parent directory, and is reported.
    if (!create && fd.error().value() == ENOENT) return base::UniqueFd();
    return std::unexpected(system_failure("cannot open", path, fd.error().value()));
  }
  return std::move(*fd);
}

std::expected<bool, ControlFailure> try_lock(int fd, const std::filesystem::path& path) {
  // A flock belongs to the open file description, so a second open of the same file conflicts even
  // within one process.
  auto locked = files().flock(fd, LOCK_EX | LOCK_NB);
  if (locked) return true;
  if (locked.error().value() == EWOULDBLOCK) return false;
  return std::unexpected(system_failure("cannot lock", path, locked.error().value()));
}

std::expected<void, ControlFailure> lock(int fd, const std::filesystem::path& path) {
  // Blocks with no time limit until the holder lets go.
  return on("cannot lock", path, files().flock(fd, LOCK_EX));
}

void unlock(int fd) { (void)files().flock(fd, LOCK_UN); }

// Finds out by trying to take the lock itself, so the answer describes only the moment of the
// probe. It is also true when this process holds the lock through another descriptor.
std::expected<bool, ControlFailure> held_elsewhere(const std::filesystem::path& path) {
  ORVANE_TRY(fd, open_file(path, /*create=*/false));
  if (!*fd) return false;
  ORVANE_TRY(locked, try_lock(fd->get(), path));
  if (*locked) unlock(fd->get());
  return !*locked;
}

std::expected<std::optional<LockedStateFile>, ControlFailure> LockedStateFile::lock(const std::filesystem::path& path,
                                                                                     bool create) {
  // Each new round closes the descriptor of the last one, which drops the lock on the replaced
  // file.
  for (;;) {
    ORVANE_TRY(fd, open_file(path, create));
    if (!*fd) return std::nullopt;
    // Qualified because plain `lock` would name this member function.
    ORVANE_TRY_VOID(control_files::lock(fd->get(), path));
    // A writer may have replaced the file while this one waited for the old file's lock.
    ORVANE_TRY(held, on("cannot inspect", path, files().fstat(fd->get())));
    // Flags of 0 follow a symbolic link, as the open did, so both sides of the comparison describe
    // the link's target.
    auto named = files().fstatat(AT_FDCWD, path, 0);
    if (!named) {
      const int error_number = named.error().value();
      // The file was removed during the wait. Without `create` that equals a missing file; with
      // it, the next round makes a new one.
      if (error_number == ENOENT && !create) return std::nullopt;
      if (error_number != ENOENT) return std::unexpected(system_failure("cannot inspect", path, error_number));
      continue;
    }
    // Device and inode together identify a file. If inode 41 is locked but the path now names 42,
    // the loop goes round and locks 42.
    if (held->st_dev == named->st_dev && held->st_ino == named->st_ino) {
      return LockedStateFile(path, std::move(*fd));
    }
  }
}

std::expected<std::optional<RefreshStatus>, ControlFailure> LockedStateFile::read() const {
  // One byte past the reader's bound, so that an oversized file is refused, not cut short.
  std::string text;
  std::uint8_t buffer[4096];
  off_t offset = 0;
  while (text.size() <= base::max_json_document_bytes) {
    // `pread` takes its own offset, so a repeated read starts at the beginning again. A 5000-byte
    // file arrives as 4096, then 904, then 0 bytes.
    ORVANE_TRY(n, on("cannot read", path_, files().pread(fd_.get(), buffer, offset)));
    if (*n == 0) break;
    text.append(reinterpret_cast<const char*>(buffer), *n);
    offset += static_cast<off_t>(*n);
  }
  // A file just made by `lock` with `create` has no text yet, which is no status rather than a
  // parse failure.
  if (text.empty()) return std::nullopt;
  auto status = read_refresh_status(text);
  if (!status) {
    return std::unexpected(base::caused_by(
        failure("cannot read " + path_.string() + ": " + std::string(status.error().message())), status.error()));
  }
  return std::move(*status);
}

std::expected<void, ControlFailure> LockedStateFile::write(const RefreshStatus& status) const {
  const std::string text = write_refresh_status(status);
  // Written over the old text, then cut to the new length: emptying the file first frees its
  // block and allocates another (most of a millisecond on ext4), where the text fits in place.
  // Readers take the lock first, so none sees the file between the two steps.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  ORVANE_TRY_VOID(on("cannot write", path_, files().write_all_at(fd_.get(), bytes, 0)));
  // If 250 bytes replace 300, the write covers the first 250 and this cut removes the last 50,
  // which would otherwise trail the new status.
  ORVANE_TRY_VOID(on("cannot write", path_, files().ftruncate(fd_.get(), static_cast<off_t>(text.size()))));
  return {};
}

}  // namespace orvane::bootstrap::control_files
