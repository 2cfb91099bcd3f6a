/*
 * Reads a user-named file or standard input into memory under a byte limit and words the refusal
 * when that fails. `read_bounded` opens, checks and reads, `read_bounded_text` adds the UTF-8
 * check, and `bounded_read_detail` turns the returned failure into text; it needs the same limit
 * and dash setting as the read, or the message will not fit it.
 */
#include "bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "orvane/base/file_system.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/base/utf8.hpp"

namespace orvane::cli {
namespace {

bool is_standard_input(const std::filesystem::path& file, bool dash_is_standard_input) {
  return dash_is_standard_input && file == "-";
}

std::string limit_text(std::size_t limit) {
  constexpr std::size_t mebibyte = 1024 * 1024;
  const std::string bytes = std::to_string(limit) + " bytes";
  // Whole mebibytes are shown both ways; 1572864, which is one and a half, stays `1572864 bytes`
  // because the division would drop the remainder.
  if (limit >= mebibyte && limit % mebibyte == 0) return std::to_string(limit / mebibyte) + " MiB (" + bytes + ")";
  return bytes;
}

}  // namespace

std::expected<std::string, BoundedReadFailure> read_bounded(const std::filesystem::path& file, std::size_t limit,
                                                            bool dash_is_standard_input) {
  const auto& files = *base::real_file_system();
  // Owns the opened file until the function returns, since `descriptor` merely borrows it; it
  // stays empty for standard input, which is therefore not closed here.
  base::UniqueFd opened;
  int descriptor = STDIN_FILENO;
  std::size_t size = 0;
  if (!is_standard_input(file, dash_is_standard_input)) {
    // Without O_NONBLOCK the open of a named pipe would wait for a writer.
    auto fd = files.open_at(AT_FDCWD, file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (!fd) return std::unexpected(BoundedReadFailure::Open);
    // The type is taken from the open descriptor, not the path, so the file checked is the one
    // read.
    auto status = files.fstat(fd->get());
    if (!status) return std::unexpected(BoundedReadFailure::Read);
    if (!S_ISREG(status->st_mode)) return std::unexpected(BoundedReadFailure::NotRegular);
    size = static_cast<std::size_t>(status->st_size);
    opened = std::move(*fd);
    descriptor = opened.get();
  }
  auto text = files.read_bounded(descriptor, limit, std::min(size, limit));
  if (!text) return std::unexpected(BoundedReadFailure::Read);
  // Judged by the bytes that arrived, not by `fstat`: a file may grow after the check, and for
  // standard input `size` stays 0.
  if (text->size() > limit) return std::unexpected(BoundedReadFailure::TooLarge);
  return std::move(*text);
}

std::expected<std::string, BoundedReadFailure> read_bounded_text(const std::filesystem::path& file, std::size_t limit,
                                                                 bool dash_is_standard_input) {
  auto text = read_bounded(file, limit, dash_is_standard_input);
  if (text && !base::is_valid_utf8(*text)) return std::unexpected(BoundedReadFailure::NotText);
  return text;
}

std::string bounded_read_detail(const std::filesystem::path& file, BoundedReadFailure failure, std::size_t limit,
                                bool dash_is_standard_input) {
  const std::string named = is_standard_input(file, dash_is_standard_input) ? "standard input" : file.string();
  switch (failure) {
    case BoundedReadFailure::Open: return named + " cannot be opened";
    case BoundedReadFailure::NotRegular: return named + " is not a regular file (a folder, a named pipe or a device)";
    case BoundedReadFailure::Read: return named + " cannot be read";
    case BoundedReadFailure::TooLarge: return named + " is larger than the limit of " + limit_text(limit);
    case BoundedReadFailure::NotText: return named + " is not UTF-8 text";
  }
  return named;
}

}  // namespace orvane::cli
