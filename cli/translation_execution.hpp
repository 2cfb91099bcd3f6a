#pragma once
// Runs the `discover translation` and `discover source description` commands. A `run` starts an
// operation whose results are confirmed at once and waits in the foreground, polling it, until
// it ends; the first Ctrl-C asks the back end to cancel it and the wait goes on. A `set` stores
// a text typed by hand, from `--text`, a file or standard input.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "orvane/bootstrap/runtime_operations.hpp"
#include "output.hpp"
#include "translation_commands.hpp"

namespace orvane::cli {

namespace translation {

// The longest description file or standard input read; the store takes far less (65536 bytes
// after trimming), so anything longer is refused unread rather than read whole.
inline constexpr std::size_t max_description_read_bytes = 1'048'576;
inline constexpr std::chrono::milliseconds poll_interval{200};

CommandResult execute(bootstrap::Runtime& runtime, const TranslationCommand& command);

// `--text` as typed, or the UTF-8 text of `--text-file` ("-": standard input), untrimmed.
std::expected<std::string, CommandError> read_description(const std::optional<std::string>& text,
                                                          const std::optional<std::string>& text_file);

}  // namespace translation

namespace source_description {

CommandResult execute(bootstrap::Runtime& runtime, const SourceDescriptionCommand& command);

}  // namespace source_description

}  // namespace orvane::cli
