#pragma once
// Runs one `discover` command against the runtime: the command's texts become the typed
// requests of discovery (provider ids, source input maps, decisions, refresh targets), checked
// before the one runtime call, so a refused command changes nothing. Source operations run to
// their end inside the call; their progress goes to the runtime's sink.

#include <cstddef>
#include <string_view>

#include "discover_commands.hpp"
#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"
#include "orvane/sources/discovery_records.hpp"
#include "output.hpp"

namespace orvane::cli {

// The largest batch file of `source add-batch` read: a batch of a hundred thousand inputs stays
// far below it.
inline constexpr std::size_t max_source_inputs_bytes = 16 * 1024 * 1024;

CommandResult execute_discover(bootstrap::Runtime& runtime, const discover::DiscoverCommand& command);

namespace decision {
// "ITEM_ID=DECISION": the item id before the first "=", unchanged; the decision one of
// "pending", "managed", "ignored" in any letter case.
std::expected<sources::DecisionChange, CommandError> parse_decision(std::string_view text);
}  // namespace decision

// "KEY=VALUE" pairs into one map; the value may be empty or hold further "="; a key given
// twice is refused.
std::expected<source_contracts::SourceAddInput, CommandError> parse_source_inputs(
    const std::vector<std::string>& inputs);

// A JSON array of objects whose values are all strings, one source input map each; `file` is the
// `--file` value ("-" for standard input) that the refusals name. A text that is not JSON is
// refused with the line and column where it stops being JSON, never with the reader's own text.
std::expected<std::vector<source_contracts::SourceAddInput>, CommandError> parse_source_input_batch(
    std::string_view text, std::string_view file);

}  // namespace orvane::cli
