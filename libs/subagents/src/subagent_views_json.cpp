/*
 * Turns the read model's views into ordered JSON by passing each one to the shared wire layer,
 * without logic of its own.
 */
#include <nlohmann/json.hpp>

#include "orvane/agent-contracts/agent_descriptor_wire.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/wire_json.hpp"
#include "orvane/subagents/subagent_records_wire.hpp"
#include "orvane/subagents/subagent_views.hpp"

namespace orvane::subagents {
using Ordered = nlohmann::ordered_json;

std::string_view to_string(AgentReferenceState state) { return base::wire::text(state); }

Ordered to_json(const SubagentMemberView& view) { return base::wire::write(view); }

Ordered to_json(const SubagentInstallationView& view) { return base::wire::write(view); }

Ordered to_json(const SubagentView& view) { return base::wire::write(view); }

// Returns `expected`, unlike the member, installation and subagent views, so callers must check
// for an error. The snapshot, which contains agent views, can fail in the same way.
std::expected<Ordered, base::Error> to_json(const SubagentAgentView& view) { return base::wire::write(view); }

std::expected<Ordered, base::Error> to_json(const AgentReferenceView& view) { return base::wire::write(view); }

std::expected<Ordered, base::Error> to_json(const SubagentsSnapshot& snapshot) { return base::wire::write(snapshot); }

}  // namespace orvane::subagents
