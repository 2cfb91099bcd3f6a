#pragma once
// A user component built on its first call rather than when its agent is made: a start whose
// answers were kept (KeptComponent::start_answers) needs no guest, so it pays for reading and
// preparing the component only when a command calls it. The first call takes the bytes and the
// compiled form from `fetch`; a fetch or build that fails is every call's runtime failure.

#include <cstdint>
#include <memory>
#include <span>

#include "orvane/extension-runtime/agent_component.hpp"

namespace orvane::extension_runtime {

std::shared_ptr<const AgentComponent> deferred_agent_component(AgentComponentLoader loader, ComponentFetch fetch,
                                                               AgentComponentSettings settings);

// A fetch that hands on a copy of bytes already read, with the settings' compiled form.
ComponentFetch fetch_of_copies(std::span<const std::uint8_t> wasm, const AgentComponentSettings& settings);

}  // namespace orvane::extension_runtime
