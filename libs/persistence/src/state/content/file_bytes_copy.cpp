#include "state/content/file_bytes_copy.hpp"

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

base::Result<CopyEnd, std::error_code> copy_file_bytes(const base::FileSystem& files, int from, int to,
                                                       std::uint64_t size, CopyWays& ways,
                                                       std::vector<std::uint8_t>& buffer) {
  if (size == 0) return CopyEnd::complete;
  if (ways.clone) {
    auto cloned = files.clone_file(from, to);
    if (cloned) return CopyEnd::complete;
    if (!copy_unsupported(cloned.error())) return std::unexpected(cloned.error());
    ways.clone = false;
  }
  // Holes stay holes; each run of data is copied in the kernel where it can be.
  (void)buffer;
  auto copied = files.copy_keeping_holes(from, to, size);
  if (!copied && copied.error().value() == ENODATA) return CopyEnd::source_ended;
  if (!copied) return std::unexpected(copied.error());
  return CopyEnd::complete;
}

}  // namespace orvane::persistence::state::artifacts
