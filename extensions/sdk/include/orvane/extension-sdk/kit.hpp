#pragma once
// One agent guest's entry point: `call` runs an operation of the agent world for the agent that
// `profile` describes, with the host's answers as its only view of the machine. The contract is
// the component's (component_call.hpp): the input bound is checked first, a name that is not
// exactly one of the fourteen operations is a runtime failure, a refusal is a guest failure with
// a snake_case code, and a successful answer (compact JSON, keys in byte order) above the output
// bound is a runtime failure.

#include <expected>
#include <string>
#include <string_view>

#include "orvane/extension-sdk/agent_profile.hpp"
#include "orvane/extension-sdk/component_call.hpp"
#include "orvane/extension-sdk/host.hpp"

namespace orvane::extension_sdk {

std::expected<std::string, ComponentCallError> call(const AgentProfile& profile, Host& host,
                                                    std::string_view operation, std::string_view input);

// The arguments every agent reserves for itself, in their fixed order.
const std::vector<std::string>& reserved_arguments();

}  // namespace orvane::extension_sdk
