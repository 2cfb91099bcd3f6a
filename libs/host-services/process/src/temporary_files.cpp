/*
 * Provides the temporary files and input descriptors that a child process run uses, and reads
 * captured output back. Anonymous files vanish with their last descriptor, while a named file is
 * removed by its owning object. Failures to create, write or read come back as process errors
 * instead of exceptions; only the size query returns a plain error number.
 */
#include "temporary_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "orvane/base/file_system.hpp"
#include "orvane/base/try.hpp"

namespace orvane::host_services {
namespace {

ProcessError io_failed() { return ProcessError(std::string(process_codes::io_failed)); }

std::filesystem::path temporary_directory() {
  std::error_code error;
  std::filesystem::path directory = std::filesystem::temp_directory_path(error);
  // When the system's temporary directory cannot be determined, "/tmp" stands in, so the failure
  // shows only if creating a file there fails too.
  return error ? std::filesystem::path("/tmp") : directory;
}

// A child's standard streams are the runner's own descriptors, made before any caller's file
// system is at hand.
const base::FileSystem& files() { return *base::real_file_system(); }

}  // namespace

std::expected<base::UniqueFd, ProcessError> anonymous_temporary_file() {
  std::filesystem::path directory = temporary_directory();
  if (auto opened = files().open_at(AT_FDCWD, directory, O_TMPFILE | O_RDWR, 0600)) return std::move(*opened);
  // Filesystems without O_TMPFILE: create a unique name and remove it at once.
  std::string pattern = (directory / "orvane-process-XXXXXX").string();
  // The call writes the chosen name over the X characters, so the pattern must be a mutable string
  // and afterwards holds the name to unlink. The close-on-exec flag keeps the descriptor out of
  // programs started meanwhile.
  base::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(io_failed());
  (void)files().unlinkat(AT_FDCWD, pattern, 0);
  return fd;
}

std::expected<NamedTemporaryFile, ProcessError> NamedTemporaryFile::create() {
  std::string pattern = (temporary_directory() / "orvane-stream-XXXXXX").string();
  base::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(io_failed());
  return NamedTemporaryFile(std::move(fd), std::filesystem::path(pattern));
}

NamedTemporaryFile::NamedTemporaryFile(NamedTemporaryFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)) {
  // A moved-from path may still hold its text, and then both destructors would remove the file. An
  // empty path marks the object that no longer owns it.
  other.path_.clear();
}

NamedTemporaryFile::~NamedTemporaryFile() {
  // The name goes before the descriptor closes. Descriptors already open on the file keep working
  // after that.
  if (!path_.empty()) (void)files().unlinkat(AT_FDCWD, path_, 0);
}

std::expected<base::UniqueFd, ProcessError> input_stdio(const HostProcessCommand& command) {
  if (!command.stdin_bytes()) {
    auto null = files().open_at(AT_FDCWD, "/dev/null", O_RDONLY);
    if (!null) return std::unexpected(io_failed());
    return std::move(*null);
  }
  ORVANE_TRY(file, anonymous_temporary_file());
  if (!files().write_all(file->get(), *command.stdin_bytes())) return std::unexpected(io_failed());
  // Writing leaves the offset at the end, and a child inheriting the descriptor would read nothing
  // from there.
  if (::lseek(file->get(), 0, SEEK_SET) != 0) return std::unexpected(io_failed());
  return file;
}

std::expected<std::uint64_t, int> file_size(int fd) {
  auto metadata = files().fstat(fd);
  if (!metadata) return std::unexpected(metadata.error().value());
  return static_cast<std::uint64_t>(metadata->st_size);
}

std::expected<std::vector<std::uint8_t>, ProcessError> read_limited(int fd, std::uint64_t limit) {
  // The offset may stand anywhere after the capture was written, so reading starts over from the
  // first byte.
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(io_failed());
  // One byte past the cap tells an oversized capture.
  const auto cap = static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX));
  auto bytes = files().read_bounded_bytes(fd, cap);
  if (!bytes) return std::unexpected(io_failed());
  // An oversized capture is refused as a whole, not cut to the limit.
  if (bytes->size() > limit) return std::unexpected(ProcessError(std::string(process_codes::output_too_large)));
  return std::move(*bytes);
}

}  // namespace orvane::host_services
