#include "control_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"

namespace orvane::bootstrap::control_files {

namespace {

base::Error system_failure(std::string_view what, const std::filesystem::path& path, int error_number) {
  return failure(std::string(what) + " " + path.string() + ": " + std::strerror(error_number));
}

std::string file_name(std::string_view prefix, std::string_view key, std::string_view suffix) {
  std::string name;
  name.reserve(prefix.size() + key.size() + suffix.size());
  name.append(prefix).append(key).append(suffix);
  return name;
}

int flock_retrying(int fd, int operation) {
  int result = 0;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

base::Error failure(std::string message) { return base::Error(std::string(io_error_code), std::move(message)); }

std::filesystem::path state_path(const std::filesystem::path& directory, std::string_view key) {
  return directory / file_name("refresh.", key, ".state");
}

std::filesystem::path active_path(const std::filesystem::path& directory, std::string_view key) {
  return directory / file_name("refresh.", key, ".active");
}

std::filesystem::path provider_lock_path(const std::filesystem::path& directory, std::string_view key) {
  return directory / file_name("provider.", key, ".lock");
}

std::expected<void, base::Error> check_key(std::string_view key) {
  if (key.find('/') != std::string_view::npos || key.find('\0') != std::string_view::npos) {
    return std::unexpected(failure("invalid source operation key: " + std::string(key)));
  }
  return {};
}

std::expected<void, base::Error> ensure_directory(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return std::unexpected(failure("cannot create directory " + directory.string() + ": " + error.message()));
  return {};
}

std::expected<base::UniqueFd, base::Error> open_file(const std::filesystem::path& path, bool create) {
  const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
  base::UniqueFd fd(::open(path.c_str(), flags, 0666));
  if (!fd) {
    if (!create && errno == ENOENT) return base::UniqueFd();
    return std::unexpected(system_failure("cannot open", path, errno));
  }
  return fd;
}

std::expected<bool, base::Error> try_lock(int fd, const std::filesystem::path& path) {
  if (flock_retrying(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) return false;
  return std::unexpected(system_failure("cannot lock", path, errno));
}

std::expected<void, base::Error> lock(int fd, const std::filesystem::path& path) {
  if (flock_retrying(fd, LOCK_EX) != 0) return std::unexpected(system_failure("cannot lock", path, errno));
  return {};
}

void unlock(int fd) { (void)::flock(fd, LOCK_UN); }

std::expected<bool, base::Error> held_elsewhere(const std::filesystem::path& path) {
  ORVANE_TRY(fd, open_file(path, /*create=*/false));
  if (!*fd) return false;
  ORVANE_TRY(locked, try_lock(fd->get(), path));
  if (*locked) unlock(fd->get());
  return !*locked;
}

std::expected<std::optional<LockedStateFile>, base::Error> LockedStateFile::lock(const std::filesystem::path& path,
                                                                                  bool create) {
  for (;;) {
    ORVANE_TRY(fd, open_file(path, create));
    if (!*fd) return std::nullopt;
    ORVANE_TRY_VOID(control_files::lock(fd->get(), path));
    // A writer may have replaced the file while this one waited for the old file's lock.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd->get(), &held) != 0) return std::unexpected(system_failure("cannot inspect", path, errno));
    if (::stat(path.c_str(), &named) != 0) {
      if (errno == ENOENT && !create) return std::nullopt;
      if (errno != ENOENT) return std::unexpected(system_failure("cannot inspect", path, errno));
      continue;
    }
    if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return LockedStateFile(path, std::move(*fd));
    }
  }
}

std::expected<std::optional<RefreshStatus>, base::Error> LockedStateFile::read() const {
  // One byte past the reader's bound, so that an oversized file is refused, not cut short.
  std::string text;
  char buffer[4096];
  off_t offset = 0;
  while (text.size() <= base::max_json_document_bytes) {
    const ssize_t n = ::pread(fd_.get(), buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_failure("cannot read", path_, errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  if (text.empty()) return std::nullopt;
  auto status = read_refresh_status(text);
  if (!status) {
    return std::unexpected(failure("cannot read " + path_.string() + ": " + std::string(status.error().message())));
  }
  return std::move(*status);
}

std::expected<void, base::Error> LockedStateFile::write(const RefreshStatus& status) const {
  const std::string text = write_refresh_status(status);
  // Written over the old text, then cut to the new length: emptying the file first frees its
  // block and allocates another (most of a millisecond on ext4), where the text fits in place.
  // Readers take the lock first, so none sees the file between the two steps.
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::pwrite(fd_.get(), text.data() + at, text.size() - at, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_failure("cannot write", path_, errno));
    }
    at += static_cast<std::size_t>(n);
  }
  if (::ftruncate(fd_.get(), static_cast<off_t>(text.size())) != 0)
    return std::unexpected(system_failure("cannot write", path_, errno));
  return {};
}

}  // namespace orvane::bootstrap::control_files
