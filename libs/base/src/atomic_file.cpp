#include "orvane/base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "orvane/base/sha256.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/base/uuid.hpp"

namespace orvane::base {

Error io_error(std::string_view what, const std::filesystem::path& path, int error_number) {
  return Error("io_error", std::string(what) + " " + path.string() + ": " + std::strerror(error_number));
}

std::expected<void, Error> sync_directory(const std::filesystem::path& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(io_error("cannot open directory", directory, errno));
  if (::fsync(fd.get()) != 0) return std::unexpected(io_error("cannot sync directory", directory, errno));
  return {};
}

std::expected<void, Error> write_file_atomically(const std::filesystem::path& target,
                                                 std::span<const std::uint8_t> bytes, mode_t mode) {
  std::filesystem::path directory = target.parent_path();
  if (directory.empty()) directory = ".";
  std::array<std::uint8_t, 8> nonce{};
  random_bytes(nonce.data(), nonce.size());
  std::filesystem::path temporary = directory / ("." + target.filename().string() + ".tmp-" + to_hex(nonce));

  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(io_error("cannot create", temporary, errno));
  auto fail = [&](std::string_view what, const std::filesystem::path& path) {
    int saved = errno;
    fd.reset();
    ::unlink(temporary.c_str());
    return std::unexpected(io_error(what, path, saved));
  };
  // The process umask must not narrow the mode a caller asked for.
  if (::fchmod(fd.get(), mode) != 0) return fail("cannot set mode of", temporary);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write", temporary);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail("cannot sync", temporary);
  fd.reset();
  if (::rename(temporary.c_str(), target.c_str()) != 0) return fail("cannot rename onto", target);
  return sync_directory(directory);
}

std::expected<void, Error> write_file_atomically(const std::filesystem::path& target, std::string_view text,
                                                 mode_t mode) {
  return write_file_atomically(
      target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

}  // namespace orvane::base
