#pragma once
// Reading a file that the user names on the command line (a role prompt, a description text) up
// to a limit, so that a huge file or an endless one (/dev/zero) cannot fill memory: at most
// `limit` bytes are read, and a caller that reads `limit` bytes knows the file was longer than
// it accepts. Interrupted reads are retried; the system's error text is never passed on.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace orvane::cli {

enum class BoundedReadFailure { Open, Read };

// Reads `file` from its start; with `dash_is_standard_input`, the name "-" reads standard input.
std::expected<std::string, BoundedReadFailure> read_bounded(const std::filesystem::path& file, std::size_t limit,
                                                            bool dash_is_standard_input);

}  // namespace orvane::cli
