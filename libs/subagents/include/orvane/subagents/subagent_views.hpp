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
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/agent-contracts/agent_descriptor.hpp"
#include "orvane/base/error.hpp"
#include "orvane/content-contracts/library_reader.hpp"
#include "orvane/subagents/subagent_records.hpp"

namespace orvane::subagents {

struct SubagentMemberView {
  std::string name_key;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> reason_code;

  friend bool operator==(const SubagentMemberView&, const SubagentMemberView&) = default;
};

struct SubagentEntryIssue {
  std::string name_key;
  std::string reason_code;

  friend bool operator==(const SubagentEntryIssue&, const SubagentEntryIssue&) = default;
};

// One subagent on one agent. `configuration_state`: "not_installed", "installed", "outdated",
// "missing", "changed" or "unavailable"; `load_state`: "unverified" or "not_installed".
struct SubagentInstallationView {
  std::string agent_id;
  bool installed = false;
  std::optional<std::uint64_t> revision;
  std::string configuration_state;
  std::vector<SubagentEntryIssue> dependency_issues;
  std::string load_state;
  std::vector<std::string> diagnostics;

  friend bool operator==(const SubagentInstallationView&, const SubagentInstallationView&) = default;
};

struct SubagentView {
  Subagent subagent;
  std::vector<SubagentMemberView> members;
  std::vector<std::string> agent_ids;
  std::optional<std::string> reason_code;
  std::vector<SubagentInstallationView> installations;

  friend bool operator==(const SubagentView&, const SubagentView&) = default;
};

struct SubagentAgentView {
  agent_contracts::AgentDescriptor agent;
  agent_contracts::SubagentCapability capability;

  friend bool operator==(const SubagentAgentView&, const SubagentAgentView&) = default;
};

enum class AgentReferenceState : std::uint8_t { NotFound, ProbeFailed, TargetUnavailable };
// "not_found", "probe_failed", "target_unavailable".
std::string_view to_string(AgentReferenceState state);

struct AgentReferenceView {
  agent_contracts::AgentDescriptor agent;
  AgentReferenceState state = AgentReferenceState::NotFound;

  friend bool operator==(const AgentReferenceView&, const AgentReferenceView&) = default;
};

struct SubagentsSnapshot {
  std::vector<SubagentView> subagents;
  std::vector<SubagentAgentView> agents;
  std::vector<AgentReferenceView> agent_references;
  std::vector<SubagentMemberView> members;
  std::vector<content_contracts::StorageIssue> storage_issues;

  friend bool operator==(const SubagentsSnapshot&, const SubagentsSnapshot&) = default;
};

nlohmann::ordered_json to_json(const SubagentMemberView& view);
nlohmann::ordered_json to_json(const SubagentInstallationView& view);
nlohmann::ordered_json to_json(const SubagentView& view);
std::expected<nlohmann::ordered_json, base::Error> to_json(const SubagentAgentView& view);
std::expected<nlohmann::ordered_json, base::Error> to_json(const AgentReferenceView& view);
std::expected<nlohmann::ordered_json, base::Error> to_json(const SubagentsSnapshot& snapshot);

}  // namespace orvane::subagents
