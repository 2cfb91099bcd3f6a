#pragma once
// Reading a file that the user names on the command line (a batch of source inputs, a role
// prompt, a description text, synchronization decisions) whole, up to a limit, so that a huge
// file or an endless one (/dev/zero) cannot fill memory. A named file must be a regular file: a
// named pipe, a device or a folder is refused at once (a pipe's open does not wait for a writer);
// standard input ("-", where a command takes it) is read as it comes, up to the same limit.
// Interrupted reads are retried; the system's error text is never passed on.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace orvane::cli {

enum class BoundedReadFailure { Open, NotRegular, Read, TooLarge, NotText };

// At most `limit` bytes of `file` from its start; a longer file is `TooLarge`. With
// `dash_is_standard_input`, the name "-" reads standard input.
std::expected<std::string, BoundedReadFailure> read_bounded(const std::filesystem::path& file, std::size_t limit,
                                                            bool dash_is_standard_input);

// The same, refusing bytes that are not UTF-8 (`NotText`).
std::expected<std::string, BoundedReadFailure> read_bounded_text(const std::filesystem::path& file, std::size_t limit,
                                                                 bool dash_is_standard_input);

// The detail of a refused read: the file (or "standard input") and why, with the limit for a file
// over it ("inputs.json is larger than the limit of 16 MiB (16777216 bytes)").
std::string bounded_read_detail(const std::filesystem::path& file, BoundedReadFailure failure, std::size_t limit,
                                bool dash_is_standard_input);

}  // namespace orvane::cli
