#pragma once
// A user agent's component that answers a call from its kept answer (kept_call_answers.hpp) when
// a host made for that call, asked the kept requests again, answers each as it did then: the
// component is then neither built nor run. Otherwise the call runs, and an answer without a halt
// whose requests can be asked again is kept, in this process and through `KeptAnswers::keep`.

#include <memory>

#include "orvane/extension-runtime/agent_component.hpp"

namespace orvane::extension_runtime {

// Kept answers of one component, at most this many (the latest).
inline constexpr std::size_t max_kept_answers = 64;
// A call that asked the host more than this is not kept.
inline constexpr std::size_t max_kept_requests = 64;

// `settings` are the component's own: they make the host each replay asks.
std::shared_ptr<const AgentComponent> replaying_agent_component(std::shared_ptr<const AgentComponent> inner,
                                                                KeptAnswers answers, AgentComponentSettings settings);

}  // namespace orvane::extension_runtime
