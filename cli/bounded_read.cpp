#include "bounded_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "orvane/base/file_system.hpp"
#include "orvane/base/unique_fd.hpp"

namespace orvane::cli {

std::expected<std::string, BoundedReadFailure> read_bounded(const std::filesystem::path& file, std::size_t limit,
                                                            bool dash_is_standard_input) {
  const auto& files = *base::real_file_system();
  base::UniqueFd opened;
  int descriptor = STDIN_FILENO;
  if (!(dash_is_standard_input && file == "-")) {
    auto fd = files.open_at(AT_FDCWD, file, O_RDONLY | O_CLOEXEC);
    if (!fd) return std::unexpected(BoundedReadFailure::Open);
    opened = std::move(*fd);
    descriptor = opened.get();
  }
  if (limit == 0) return std::string();
  // At most `limit` bytes: one past a bound of `limit` - 1.
  auto text = files.read_bounded(descriptor, limit - 1);
  if (!text) return std::unexpected(BoundedReadFailure::Read);
  return std::move(*text);
}

}  // namespace orvane::cli
