#include "bounded_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "orvane/base/unique_fd.hpp"

namespace orvane::cli {

std::expected<std::string, BoundedReadFailure> read_bounded(const std::filesystem::path& file, std::size_t limit,
                                                            bool dash_is_standard_input) {
  base::UniqueFd opened;
  int descriptor = STDIN_FILENO;
  if (!(dash_is_standard_input && file == "-")) {
    opened = base::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!opened) return std::unexpected(BoundedReadFailure::Open);
    descriptor = opened.get();
  }
  std::string text;
  char buffer[65536];
  while (text.size() < limit) {
    const std::size_t wanted = std::min(sizeof buffer, limit - text.size());
    const ssize_t got = ::read(descriptor, buffer, wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(BoundedReadFailure::Read);
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace orvane::cli
