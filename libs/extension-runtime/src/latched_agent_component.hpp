#pragma once
// A user agent's component that does not run an operation again once it has failed by a trap,
// its fuel or its deadline: every later call of that operation answers the same failure until
// `call_failure_retry_after` has passed since it failed. A guest that loops in `skill-target`
// thus costs its fuel once, not once per skill. A trap or fuel failure is also handed to
// `FailedCalls::keep`, so that later processes answer it without running the guest at all; a
// deadline depends on how busy the machine was, and is kept in this process alone. The other
// operations run as before, and any other failure (a guest's own error, a limit of the host) is
// the call's alone.

#include <memory>

#include "orvane/extension-runtime/agent_component.hpp"

namespace orvane::extension_runtime {

std::shared_ptr<const AgentComponent> latched_agent_component(std::shared_ptr<const AgentComponent> inner,
                                                              FailedCalls calls);

}  // namespace orvane::extension_runtime
