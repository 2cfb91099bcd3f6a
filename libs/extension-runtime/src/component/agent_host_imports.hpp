#pragma once
// `orvane:extension/host@1.0.0` on a call's linker, answered by that call's HostState. Every
// refusal goes back to the guest as a value.

#include "component/component_instance.hpp"
#include "orvane/extension-sdk/host.hpp"

namespace orvane::extension_runtime::component {

inline constexpr std::string_view agent_host_interface = "orvane:extension/host@1.0.0";

void add_agent_host_to_linker(HostLinker& linker, extension_sdk::Host& host);

}  // namespace orvane::extension_runtime::component
