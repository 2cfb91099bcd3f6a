#pragma once
// Whether an agent's installed tool accepts a subagent with an empty role prompt: some tools
// accept one only from a certain version on, which the agent's subagent capability names.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/agent-contracts/agent_descriptor.hpp"
#include "orvane/base/error.hpp"

namespace orvane::subagents {

// Passes for a non-empty prompt (white space counts), for a capability without a minimum
// version, and for a minimum that is not a semantic version. Otherwise the detected version
// text (the tool's version output) decides: its first white-space separated word that reads as
// a semantic version once its leading "v"s are dropped must not rank below the minimum
// (precedence, then build metadata). No text, or no such word, fails.
// Failure: "subagent_empty_prompt_version_unsupported".
std::expected<void, base::Error> validate_empty_prompt_version(std::string_view role_prompt,
                                                               const agent_contracts::SubagentCapability& capability,
                                                               const std::optional<std::string>& detected_version);

}  // namespace orvane::subagents
