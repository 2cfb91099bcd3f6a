/*
 * Holds plain value types that nest from a single skill entry up to the whole page, each paired
 * with a wire_table overload that fixes its JSON keys and their order. SubagentsSnapshot is the
 * root: it gathers the subagent views, which carry their members and installations, and lists
 * agents, references and storage issues beside them. No state is computed here; the types only
 * carry results to the to_json writers declared at the end. A type and its table must change
 * together, since the table names the fields one by one.
 */
#pragma once
// The read model of the subagents page: every subagent with its members and its state on every
// agent, the agents that can take subagents, the agents that are referenced but cannot, the
// library skills that can be members, and unfinished storage work. JSON objects with camelCase
// keys in field order; absent values are written as null. Writers fail with
// "invalid_path_text" for a path that is not UTF-8.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/agent-contracts/agent_descriptor.hpp"
#include "orvane/base/error.hpp"
#include "orvane/base/wire_record.hpp"
#include "orvane/content-contracts/library_reader.hpp"
#include "orvane/subagents/subagent_records.hpp"

namespace orvane::subagents {

// Serves two places: SubagentView::members and SubagentsSnapshot::members. A problem with one
// skill travels as its reason_code and does not fail the whole read.
struct SubagentMemberView {
  std::string name_key;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> reason_code;

  friend bool operator==(const SubagentMemberView&, const SubagentMemberView&) = default;
};
// The type_identity parameter is an empty tag that selects the overload without a view having to
// exist. Argument-dependent lookup reaches it through the tagged type, so the overload has to stay
// in that type's namespace.
constexpr auto wire_table(std::type_identity<SubagentMemberView>) {
  using R = SubagentMemberView;
  using base::wire::field;
  return base::wire::record<R>("SubagentMemberView", field("nameKey", &R::name_key), field("name", &R::name),
                               field("description", &R::description), field("reasonCode", &R::reason_code));
}

// The short form of a member problem. The reason code is required here, while SubagentMemberView
// leaves it optional, so a member without a problem has no entry of this type.
struct SubagentEntryIssue {
  std::string name_key;
  std::string reason_code;

  friend bool operator==(const SubagentEntryIssue&, const SubagentEntryIssue&) = default;
};
constexpr auto wire_table(std::type_identity<SubagentEntryIssue>) {
  using R = SubagentEntryIssue;
  using base::wire::field;
  return base::wire::record<R>("SubagentEntryIssue", field("nameKey", &R::name_key),
                               field("reasonCode", &R::reason_code));
}

// One subagent on one agent. `configuration_state`: "not_installed", "installed", "outdated",
// "missing", "changed" or "unavailable"; `load_state`: "unverified" or "not_installed".
struct SubagentInstallationView {
  std::string agent_id;
  bool installed = false;
  // Optional, so that "no revision" (null in the JSON) stays distinct from a revision of 0.
  std::optional<std::uint64_t> revision;
  std::string configuration_state;
  // Kept apart from configuration_state, so problems of single members and the state of the
  // configuration can be reported together.
  std::vector<SubagentEntryIssue> dependency_issues;
  std::string load_state;
  std::vector<std::string> diagnostics;

  friend bool operator==(const SubagentInstallationView&, const SubagentInstallationView&) = default;
};
// A new field needs its own entry here: the defaulted operator== picks it up by itself, but the
// JSON would go without it.
constexpr auto wire_table(std::type_identity<SubagentInstallationView>) {
  using R = SubagentInstallationView;
  using base::wire::field;
  return base::wire::record<R>("SubagentInstallationView", field("agentId", &R::agent_id),
                               field("installed", &R::installed), field("revision", &R::revision),
                               field("configurationState", &R::configuration_state),
                               field("dependencyIssues", &R::dependency_issues), field("loadState", &R::load_state),
                               field("diagnostics", &R::diagnostics));
}

struct SubagentView {
  // Nested under a key of its own, not flattened, so its fields cannot collide with those added
  // beside it.
  Subagent subagent;
  std::vector<SubagentMemberView> members;
  std::vector<std::string> agent_ids;
  std::optional<std::string> reason_code;
  // Equality compares this list in order, so the same installations in another order make two
  // views unequal.
  std::vector<SubagentInstallationView> installations;

  friend bool operator==(const SubagentView&, const SubagentView&) = default;
};
constexpr auto wire_table(std::type_identity<SubagentView>) {
  using R = SubagentView;
  using base::wire::field;
  return base::wire::record<R>("SubagentView", field("subagent", &R::subagent), field("members", &R::members),
                               field("agentIds", &R::agent_ids), field("reasonCode", &R::reason_code),
                               field("installations", &R::installations));
}

struct SubagentAgentView {
  agent_contracts::AgentDescriptor agent;
  agent_contracts::SubagentCapability capability;

  friend bool operator==(const SubagentAgentView&, const SubagentAgentView&) = default;
};
constexpr auto wire_table(std::type_identity<SubagentAgentView>) {
  using R = SubagentAgentView;
  using base::wire::field;
  return base::wire::record<R>("SubagentAgentView", field("agent", &R::agent),
                               field("capability", &R::capability));
}

enum class AgentReferenceState : std::uint8_t { NotFound, ProbeFailed, TargetUnavailable };
// The texts stand in the order of the enumerators, so a new state has to go in at the same place
// in both.
constexpr auto wire_table(std::type_identity<AgentReferenceState>) {
  return base::wire::enumeration<AgentReferenceState>("AgentReferenceState",
                                                      {"not_found", "probe_failed", "target_unavailable"});
}
// "not_found", "probe_failed", "target_unavailable".
std::string_view to_string(AgentReferenceState state);

struct AgentReferenceView {
  agent_contracts::AgentDescriptor agent;
  // The initializer gives a default-made view a defined state; without it the value would be
  // indeterminate after default initialization.
  AgentReferenceState state = AgentReferenceState::NotFound;

  friend bool operator==(const AgentReferenceView&, const AgentReferenceView&) = default;
};
constexpr auto wire_table(std::type_identity<AgentReferenceView>) {
  using R = AgentReferenceView;
  using base::wire::field;
  return base::wire::record<R>("AgentReferenceView", field("agent", &R::agent), field("state", &R::state));
}

// Subagent views refer to agents by id alone, while the descriptors sit in agents and
// agent_references, so a reader joins the two on the agent's id.
struct SubagentsSnapshot {
  std::vector<SubagentView> subagents;
  std::vector<SubagentAgentView> agents;
  std::vector<AgentReferenceView> agent_references;
  std::vector<SubagentMemberView> members;
  std::vector<content_contracts::StorageIssue> storage_issues;

  friend bool operator==(const SubagentsSnapshot&, const SubagentsSnapshot&) = default;
};
constexpr auto wire_table(std::type_identity<SubagentsSnapshot>) {
  using R = SubagentsSnapshot;
  using base::wire::field;
  return base::wire::record<R>("SubagentsSnapshot", field("subagents", &R::subagents), field("agents", &R::agents),
                               field("agentReferences", &R::agent_references), field("members", &R::members),
                               field("storageIssues", &R::storage_issues));
}

nlohmann::ordered_json to_json(const SubagentMemberView& view);
nlohmann::ordered_json to_json(const SubagentInstallationView& view);
nlohmann::ordered_json to_json(const SubagentView& view);
// From here on the writers return an expected: their types hold an AgentDescriptor, directly or,
// for the snapshot, through its agents and references. Check the result before using the JSON.
std::expected<nlohmann::ordered_json, base::Error> to_json(const SubagentAgentView& view);
std::expected<nlohmann::ordered_json, base::Error> to_json(const AgentReferenceView& view);
std::expected<nlohmann::ordered_json, base::Error> to_json(const SubagentsSnapshot& snapshot);

}  // namespace orvane::subagents
