#pragma once
// Runs one `subagents` command against the runtime. Texts go to the subagents feature exactly as
// typed; it checks them. The role prompt is read here, whole, from the named file.

#include <expected>
#include <string>

#include "orvane/bootstrap/runtime_operations.hpp"
#include "output.hpp"
#include "subagents_commands.hpp"

namespace orvane::cli::subagents {

// The largest role prompt accepted, in bytes.
inline constexpr std::size_t max_role_prompt_bytes = 1'048'576;

CommandResult execute(bootstrap::Runtime& runtime, const SubagentsCommand& command);

// The role prompt of a definition: empty without `--prompt-file`, else the file's bytes as they
// are (a byte-order mark kept), which must be UTF-8 and at most 1 MiB.
std::expected<std::string, CommandError> prompt(const DefinitionInput& definition);

}  // namespace orvane::cli::subagents
