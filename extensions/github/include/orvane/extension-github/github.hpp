#pragma once
// The built-in GitHub source guest: pure text work that turns what a user typed into one canonical
// repository and answers the provider's planning questions with plans the host's git backend runs.
// It reads no file and no network.

#include <expected>
#include <string>
#include <string_view>

#include "orvane/extension-sdk/component_call.hpp"

namespace orvane::extension_github {

// The host that the three accepted location forms name.
inline constexpr std::string_view github_host = "github.com";

// One export of the source world ("identity", "normalize-input", "plan-add", "plan-refresh",
// "plan-read", "plan-discover"). Refusals are guest errors with a snake_case code; a name that is
// none of these is the runtime's "unknown operation".
std::expected<std::string, extension_sdk::ComponentCallError> call(std::string_view operation,
                                                                   std::string_view input);

}  // namespace orvane::extension_github
