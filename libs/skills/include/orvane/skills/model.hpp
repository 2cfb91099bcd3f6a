#pragma once
// The records the skills feature hands to both programs: the library list (`SkillsSnapshot`,
// one `SkillRow` per library skill with each agent's application and the per-skill switch),
// the requests and preview facts whose digests guard changes, and the source-conflict preview.
//
// JSON: camelCase keys in declaration order (the agent-conflict `PreviewFacts` keep snake_case
// keys); an optional value is written as null unless noted "left out". A path that is not UTF-8
// cannot be written ("path contains invalid UTF-8 characters"); such writers return
// `base::Error`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/agent-applications/application_records.hpp"
#include "orvane/agent-contracts/agent_descriptor.hpp"
#include "orvane/agent-contracts/agent_provider_error.hpp"
#include "orvane/base/error.hpp"
#include "orvane/catalog/port_records.hpp"
#include "orvane/content-contracts/skill_content_relation.hpp"

namespace orvane::skills::model {

using agent_applications::ApplicationAction;
using agent_applications::ApplicationState;
using agent_contracts::AgentDescriptor;
using catalog::port::CenterSnapshot;

// What a switch does, and what an application request asks for: "enable" / "disable".
enum class SkillApplicationCommand : std::uint8_t { Enable, Disable };
std::string_view to_string(SkillApplicationCommand command);
std::optional<SkillApplicationCommand> parse_skill_application_command(std::string_view text);

// "off" (no agent has the skill enabled), "on" (every agent has), "mixed".
enum class SkillAggregateState : std::uint8_t { Off, On, Mixed };
std::string_view to_string(SkillAggregateState state);

// The per-skill switch across the agents of a row.
struct MasterControl {
  // Never set by the feature; when set it is written first, otherwise left out.
  std::optional<std::string> disabled_reason;
  SkillAggregateState state = SkillAggregateState::Off;
  SkillApplicationCommand command = SkillApplicationCommand::Enable;
  // Identifies what the switch was computed from.
  std::string revision;

  friend bool operator==(const MasterControl&, const MasterControl&) = default;
};

// One skill in one agent, as shown.
struct SkillApplicationSnapshot {
  ApplicationState state = ApplicationState::Disabled;
  bool relation_exists = false;
  std::optional<std::string> reason_code;
  std::vector<ApplicationAction> actions;
  // The entry's path as the text it is written as: a row of a thousand-skill library holds one
  // per agent, and a path also keeps each of its components apart.
  std::optional<std::string> entry_path;
  // Only for an unmanaged directory of the skill's name; left out when unknown.
  std::optional<content_contracts::SkillContentRelation> content_relation;
  // The agent's extension failed to plan the entry: state "unavailable", the failure's code as
  // reason, and this (written "extensionFailure": extensionId, operation, code, message); left
  // out otherwise.
  std::optional<agent_contracts::ExtensionCallFailure> extension_failure;

  friend bool operator==(const SkillApplicationSnapshot&, const SkillApplicationSnapshot&) = default;
};

struct AgentApplicationDetail {
  AgentDescriptor agent;
  SkillApplicationSnapshot application;
  std::string revision;

  friend bool operator==(const AgentApplicationDetail&, const AgentApplicationDetail&) = default;
};

struct SkillRow {
  std::string id;
  std::string name;
  std::string artifact_hash;
  std::vector<AgentApplicationDetail> applications;
  // None when the row has no agents (written null).
  std::optional<MasterControl> master;

  friend bool operator==(const SkillRow&, const SkillRow&) = default;
};

struct BuiltInDescriptions {
  std::string zh_cn;
  std::string en;

  friend bool operator==(const BuiltInDescriptions&, const BuiltInDescriptions&) = default;
};

// A built-in skill the runtime offers; the feature only defines it.
struct BuiltInSkill {
  std::string id;
  std::string item_id;
  std::string name;
  BuiltInDescriptions descriptions;
  std::optional<std::string> center_id;
  std::optional<std::string> conflicting_center_id;
  bool hidden = false;
  std::vector<std::string> installed_agent_ids;
  bool update_available = false;
  bool name_conflict = false;
  bool source_missing = false;

  friend bool operator==(const BuiltInSkill&, const BuiltInSkill&) = default;
};

// A configured agent that the library does not act on here, and why: its program was not found
// ("agent_not_installed"), failed its probe ("agent_probe_failed") or was not looked for
// ("agent_probe_not_granted"), its skill root is refused (the agent's own unavailability code,
// such as "unsafe_root"), or, in a change over every agent, its extension failed its call (that
// failure's code). The runtime adds the agents whose extension is not active
// ("agent_extension_inactive"), whose linked skills are frozen.
struct LeftOutAgent {
  AgentDescriptor agent;
  std::string code;
  std::string message;

  friend bool operator==(const LeftOutAgent&, const LeftOutAgent&) = default;
};

// The library list.
struct SkillsSnapshot {
  std::vector<AgentDescriptor> agents;
  std::vector<SkillRow> skills;
  // Empty as the feature builds it; the runtime fills it.
  std::vector<BuiltInSkill> built_ins;
  std::vector<catalog::port::StorageIssue> storage_issues;
  // Every configured agent the same scan left out, so that none vanishes without a word.
  std::vector<LeftOutAgent> left_out_agents;

  friend bool operator==(const SkillsSnapshot&, const SkillsSnapshot&) = default;
};

// The answer of an enable or disable request: the operation, "<skill id>:<agent id>" per agent
// it covered and the skill's row afterwards, with the agents an "all_detected" request could not
// reach.
struct SkillApplicationsResult : catalog::port::OperationResult<SkillRow> {
  std::vector<LeftOutAgent> left_out_agents;

  friend bool operator==(const SkillApplicationsResult&, const SkillApplicationsResult&) = default;
};

// --- requests and facts that are digested -----------------------------------------------------
// Every detected agent (`kind` "all_detected"), or one ("agent" with `agentId`).
struct SkillApplicationTarget {
  std::optional<std::string> agent_id;

  friend bool operator==(const SkillApplicationTarget&, const SkillApplicationTarget&) = default;
};

struct SkillApplicationRequest {
  std::string center_id;
  SkillApplicationTarget target;
  SkillApplicationCommand command = SkillApplicationCommand::Enable;
  std::string revision;
  std::string request_id;

  friend bool operator==(const SkillApplicationRequest&, const SkillApplicationRequest&) = default;
};

// An enable or disable with the defaults still to fill in, as the command line and the desktop's
// switch for one agent ask for it: the feature completes it into a `SkillApplicationRequest`, a
// missing revision being the current switch revision of the agents in scope and a missing request
// id a new UUID v7.
struct SkillApplicationDraft {
  std::string center_id;
  SkillApplicationTarget target;
  SkillApplicationCommand command = SkillApplicationCommand::Enable;
  std::optional<std::string> revision = std::nullopt;
  std::optional<std::string> request_id = std::nullopt;
};

struct AgentConflictRequest {
  std::string center_id;
  std::string agent_id;
  std::optional<std::string> candidate_item_id;
  // Always "use_center".
  std::string choice = "use_center";
  std::string preview_token;
  std::string request_id;

  friend bool operator==(const AgentConflictRequest&, const AgentConflictRequest&) = default;
};

// The facts of an agent-conflict preview (snake_case keys).
struct PreviewFacts {
  CenterSnapshot center;
  agent_contracts::AgentEntryPlan entry;
  std::string center_hash;
  std::string entry_hash;
  std::string entry_identity;
  std::optional<std::string> candidate_item_id;
  std::optional<std::string> candidate_revision;
  std::string choice = "use_center";

  friend bool operator==(const PreviewFacts&, const PreviewFacts&) = default;
};

struct RestoreAgentOriginalRequest {
  std::string center_id;
  std::string agent_id;
  std::string original_id;
  std::string confirmation;
  std::string request_id;

  friend bool operator==(const RestoreAgentOriginalRequest&, const RestoreAgentOriginalRequest&) = default;
};

struct ExportAgentOriginalRequest {
  std::string center_id;
  std::string original_id;
  std::filesystem::path destination;
  std::string request_id;

  friend bool operator==(const ExportAgentOriginalRequest&, const ExportAgentOriginalRequest&) = default;
};

// --- source conflicts -------------------------------------------------------------------------
struct SourceConflictAffectedCenter {
  std::string center_id;
  std::string name;
  std::vector<std::filesystem::path> managed_entry_paths;

  friend bool operator==(const SourceConflictAffectedCenter&, const SourceConflictAffectedCenter&) = default;
};

struct SourceConflictPreview {
  std::string keep_center_confirmation;
  std::string save_center_then_sync_confirmation;
  std::string center_id;
  std::string saved_artifact_hash;
  std::string actual_content_hash;
  std::string source_revision;
  std::string source_content_hash;
  std::vector<SourceConflictAffectedCenter> affected_centers;
  bool git_available = false;

  friend bool operator==(const SourceConflictPreview&, const SourceConflictPreview&) = default;
};

// "keep_center" / "save_center_then_sync".
enum class SourceConflictResolution : std::uint8_t { KeepCenter, SaveCenterThenSync };
std::string_view to_string(SourceConflictResolution resolution);

// --- JSON -------------------------------------------------------------------------------------
nlohmann::ordered_json to_json(const MasterControl& control);
std::expected<nlohmann::ordered_json, base::Error> to_json(const SkillApplicationSnapshot& snapshot);
std::expected<nlohmann::ordered_json, base::Error> to_json(const AgentApplicationDetail& detail);
std::expected<nlohmann::ordered_json, base::Error> to_json(const SkillRow& row);
nlohmann::ordered_json to_json(const BuiltInSkill& skill);
// {"agent","code","message"}.
std::expected<nlohmann::ordered_json, base::Error> to_json(const LeftOutAgent& agent);
std::expected<nlohmann::ordered_json, base::Error> to_json(const std::vector<LeftOutAgent>& agents);
// {"agents","total","skills","builtIns","storageIssues","leftOutAgents"}.
std::expected<nlohmann::ordered_json, base::Error> to_json(const SkillsSnapshot& snapshot);
nlohmann::ordered_json to_json(const SkillApplicationTarget& target);
nlohmann::ordered_json to_json(const SkillApplicationRequest& request);
// All five keys required, other keys ignored, a key given twice refused; the target is tagged
// by `kind` ("all_detected", or "agent" with `agentId`). Code "invalid_application_request",
// the message the reader's ("missing field `requestId`", "unknown variant `x`, expected
// `agent` or `all_detected`").
std::expected<SkillApplicationRequest, base::Error> read_skill_application_request(std::string_view text);
std::expected<SkillApplicationRequest, base::Error> skill_application_request_from_json(const nlohmann::json& value);
// {"operationId","affected","value"}.
std::expected<nlohmann::ordered_json, base::Error> to_json(const catalog::port::OperationResult<SkillRow>& result);
// The same keys, then "leftOutAgents".
std::expected<nlohmann::ordered_json, base::Error> to_json(const SkillApplicationsResult& result);
nlohmann::ordered_json to_json(const AgentConflictRequest& request);
std::expected<nlohmann::ordered_json, base::Error> to_json(const PreviewFacts& facts);
nlohmann::ordered_json to_json(const RestoreAgentOriginalRequest& request);
std::expected<nlohmann::ordered_json, base::Error> to_json(const ExportAgentOriginalRequest& request);
std::expected<nlohmann::ordered_json, base::Error> to_json(const SourceConflictAffectedCenter& center);
std::expected<nlohmann::ordered_json, base::Error> to_json(const SourceConflictPreview& preview);

}  // namespace orvane::skills::model
