/*
 * Copies a given number of bytes between two descriptors, trying a clone first, then
 * copy_file_range, then reads and writes through a buffer. A way refused as unsupported is
 * switched off in the caller's CopyWays, so later copies with the same object skip it. The buffer
 * also belongs to the caller and is reused. Any other error ends the copy.
 */
#include "state/file_bytes_copy.hpp"

#include <algorithm>
#include <cerrno>
#include <span>
#include <system_error>

namespace orvane::persistence::state::artifacts {

namespace {

// A copy that the kernel cannot make goes through one buffer of this size.
constexpr std::size_t copy_buffer_size = 65'536;

// The errors of a copy call that mean "not here" rather than a failed copy.
bool copy_unsupported(const std::error_code& error) {
  switch (error.value()) {
    case EOPNOTSUPP:
    case ENOTTY:
    case EXDEV:
    case EINVAL:
    case ENOSYS:
      return true;
    default:
      return false;
  }
}

}  // namespace

base::FsResult<CopyEnd> copy_file_bytes(const base::FileSystem& files, int from, int to, std::uint64_t size,
                                        CopyWays& ways, std::vector<std::uint8_t>& buffer) {
  if (size == 0) return CopyEnd::complete;
  if (ways.clone) {
    auto cloned = files.clone_file(from, to);
    if (cloned) return CopyEnd::complete;
    if (!copy_unsupported(cloned.error())) return std::unexpected(cloned.error());
    ways.clone = false;
  }
  std::uint64_t left = size;
  while (ways.kernel_copy && left > 0) {
    // Each call asks for at most 1 GiB, so 2.5 GiB takes at least three.
    auto copied = files.copy_file_range(from, to, static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 30)));
    if (!copied) {
      // Falling back is allowed only before the first byte is copied; after that, even an
      // "unsupported" error is a failure.
      if (left != size || !copy_unsupported(copied.error())) return std::unexpected(copied.error());
      ways.kernel_copy = false;
      break;
    }
    if (*copied == 0) return CopyEnd::source_ended;
    left -= *copied;
  }
  if (left == 0) return CopyEnd::complete;
  if (buffer.empty()) buffer.resize(copy_buffer_size);
  while (left > 0) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    auto got = files.read(from, std::span(buffer.data(), wanted));
    if (!got) return std::unexpected(got.error());
    // Zero bytes with some still left means the source is shorter than size.
    if (*got == 0) return CopyEnd::source_ended;
    if (auto written = files.write_all(to, std::span<const std::uint8_t>(buffer.data(), *got)); !written)
      return std::unexpected(written.error());
    left -= *got;
  }
  return CopyEnd::complete;
}

}  // namespace orvane::persistence::state::artifacts
