/*
 * Opens files that must be regular, for reading and writing (created when absent) or for reading
 * only. Both entry points go through open_regular, which opens first and then inspects the
 * descriptor, so the file examined is the very one handed back.
 */
#include "orvane/host-services/protected_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "orvane/base/file_system.hpp"

namespace orvane::host_services {
namespace {

// O_NONBLOCK keeps a planted FIFO from hanging the open; it is cleared once the file is known
// to be regular.
std::expected<base::UniqueFd, ProtectedFileError> open_regular(const std::filesystem::path& path, int flags) {
  const base::FileSystem& files = *base::real_file_system();
  // A symbolic link as the last path component makes the open fail. Mode 0600 matters only when
  // O_CREAT makes the file.
  auto fd = files.open_at(AT_FDCWD, path, flags | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (!fd) {
    // Opening a directory for writing fails with EISDIR; opened read-only it succeeds and is
    // turned away by the mode check below.
    if (fd.error().value() == EISDIR) return std::unexpected(ProtectedFileError::not_regular());
    return std::unexpected(ProtectedFileError::system(fd.error().value()));
  }
  auto metadata = files.fstat(fd->get());
  if (!metadata) return std::unexpected(ProtectedFileError::system(metadata.error().value()));
  if (!S_ISREG(metadata->st_mode)) return std::unexpected(ProtectedFileError::not_regular());
  // The flags are read first so that clearing O_NONBLOCK leaves the others as they were.
  int status = ::fcntl(fd->get(), F_GETFL);
  if (status < 0 || ::fcntl(fd->get(), F_SETFL, status & ~O_NONBLOCK) != 0)
    return std::unexpected(ProtectedFileError::system(errno));
  return std::move(*fd);
}

}  // namespace

ProtectedFileError ProtectedFileError::system(int error_number) {
  ProtectedFileError error;
  error.error_number_ = error_number;
  error.message_ = std::strerror(error_number);
  return error;
}

ProtectedFileError ProtectedFileError::not_regular() {
  ProtectedFileError error;
  error.message_ = "regular private file required";
  return error;
}

std::expected<base::UniqueFd, ProtectedFileError> open_protected_file(const std::filesystem::path& path) {
  return open_regular(path, O_RDWR | O_CREAT);
}

std::expected<base::UniqueFd, ProtectedFileError> read_protected_file(const std::filesystem::path& path) {
  return open_regular(path, O_RDONLY);
}

}  // namespace orvane::host_services
