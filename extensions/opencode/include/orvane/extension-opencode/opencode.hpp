#pragma once
// The built-in OpenCode agent guest: the agent's data and its own steps over the shared kit.

#include <expected>
#include <string>
#include <string_view>

#include "orvane/extension-sdk/component_call.hpp"
#include "orvane/extension-sdk/host.hpp"

// Named only: its header brings the JSON library, which the callers of `call` do without.
namespace orvane::extension_sdk {
class AgentProfile;
}  // namespace orvane::extension_sdk

namespace orvane::extension_opencode {

const extension_sdk::AgentProfile& profile();

// One operation of the agent world (see orvane/extension-sdk/kit.hpp).
std::expected<std::string, extension_sdk::ComponentCallError> call(extension_sdk::Host& host,
                                                                   std::string_view operation,
                                                                   std::string_view input);

}  // namespace orvane::extension_opencode
