#pragma once
// The failure codes of the subagent model. Each failure is a `base::Error` whose code is one of
// these texts and whose message is the same text, unless a record reader names the key at fault.

#include <string_view>

namespace orvane::subagents {

inline constexpr std::string_view subagent_not_found_code = "subagent_not_found";
inline constexpr std::string_view subagent_name_invalid_code = "subagent_name_invalid";
// A name no agent can install: it would be a path, not a file name.
inline constexpr std::string_view subagent_native_name_invalid_code = "subagent_native_name_invalid";
inline constexpr std::string_view subagent_description_required_code = "subagent_description_required";
inline constexpr std::string_view subagent_description_too_long_code = "subagent_description_too_long";
inline constexpr std::string_view subagent_prompt_invalid_code = "subagent_prompt_invalid";
inline constexpr std::string_view subagent_name_conflict_code = "subagent_name_conflict";
inline constexpr std::string_view subagent_state_stale_code = "subagent_state_stale";
// Also the code of every record that does not read (the message names the key at fault).
inline constexpr std::string_view subagent_state_invalid_code = "subagent_state_invalid";
inline constexpr std::string_view subagent_member_unavailable_code = "subagent_member_unavailable";
inline constexpr std::string_view subagent_empty_prompt_version_unsupported_code =
    "subagent_empty_prompt_version_unsupported";

}  // namespace orvane::subagents
