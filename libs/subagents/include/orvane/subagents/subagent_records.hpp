#pragma once
// The stored model of subagents and their installations, and the journaled records of one
// change of it. A subagent is a named role prompt with the library skills it uses; installed
// for an agent, it becomes files of that agent's own configuration.
//
// JSON forms (part of the stored formats):
//  - `Subagent`, `SubagentSkillReference`, `SubagentInstallation`, `SubagentsState`,
//    `SubagentOperation`: camelCase keys in field order; `SubagentMutation` and
//    `NativeConfigChange`: snake_case keys in field order; the change records: "before", "after".
//  - Writers fail with "invalid_path_text" for a path that is not UTF-8.
//  - Readers take the object form or the array form (the values in field order), ignore
//    unknown keys, and require every key but "before" and "after" of the change records (missing
//    reads as null). Text readers also refuse a repeated key. A record that does not read fails
//    with "subagent_state_invalid" and a message naming the key at fault.
// Plain values, copied freely.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/agent-applications/application_records.hpp"
#include "orvane/agent-contracts/native_config.hpp"
#include "orvane/base/error.hpp"
#include "orvane/content-contracts/library_records.hpp"

namespace orvane::subagents {

using agent_contracts::NativeConfigContent;
using agent_contracts::NativeConfigFile;

// One member skill, by the name key of the library skill's name. JSON {"nameKey"}.
struct SubagentSkillReference {
  std::string name_key;

  friend bool operator==(const SubagentSkillReference&, const SubagentSkillReference&) = default;
};

struct Subagent {
  // The request id (a UUID) of the request that created it.
  std::string id;
  // Stored trimmed; unique among subagents by name key.
  std::string name;
  // Stored trimmed, never empty.
  std::string description;
  // Exactly as given; may be empty.
  std::string role_prompt;
  // 1 when created, raised by 1 on every stored change.
  std::uint64_t revision = 1;
  // Ascending by name key, no duplicates.
  std::vector<SubagentSkillReference> members;

  friend bool operator==(const Subagent&, const Subagent&) = default;
};

// A subagent installed for one agent: exactly the files written into its configuration.
struct SubagentInstallation {
  std::string subagent_id;
  std::string agent_id;
  // The subagent revision that was installed.
  std::uint64_t revision = 0;
  // The home directory the files were planned for.
  std::filesystem::path home_path;
  std::vector<NativeConfigFile> files;

  friend bool operator==(const SubagentInstallation&, const SubagentInstallation&) = default;
};

// None before: created (installed); none after: deleted (uninstalled).
struct SubagentChange {
  std::optional<Subagent> before;
  std::optional<Subagent> after;

  friend bool operator==(const SubagentChange&, const SubagentChange&) = default;
};

struct SubagentInstallationChange {
  std::optional<SubagentInstallation> before;
  std::optional<SubagentInstallation> after;

  friend bool operator==(const SubagentInstallationChange&, const SubagentInstallationChange&) = default;
};

// What one place of an agent configuration file (file path and key path) held from the old
// installations and gets from the new ones. Written only.
struct NativeConfigChange {
  std::filesystem::path home_path;
  std::filesystem::path path;
  std::optional<NativeConfigContent> before;
  std::optional<NativeConfigContent> after;
  // The file's text when the change was planned; none when it did not exist or was not read.
  std::optional<std::string> observed;

  friend bool operator==(const NativeConfigChange&, const NativeConfigChange&) = default;
};

// One journaled change of the subagent state. The observed parts and the before sides are the
// commit's preconditions: the store refuses the batch with "subagent_state_stale" when the
// stored state no longer equals them.
struct SubagentMutation {
  std::vector<SubagentChange> subagents;
  std::vector<SubagentInstallationChange> installations;
  std::vector<Subagent> observed_subagents;
  // For each observed subagent, all of its installations as read.
  std::map<std::string, std::vector<SubagentInstallation>> installation_sets;

  friend bool operator==(const SubagentMutation&, const SubagentMutation&) = default;
};

// The outcome of a committed subagent request as the store records it. Written only.
struct SubagentOperation {
  std::string operation_id;
  agent_applications::ApplicationOperationState state = agent_applications::ApplicationOperationState::Prepared;
  bool cleanup_pending = false;
  std::vector<std::string> subagent_ids;
  std::vector<std::string> agent_ids;

  friend bool operator==(const SubagentOperation&, const SubagentOperation&) = default;
};

// What the feature hands to the store for one request. Not serialized.
struct SubagentBatch {
  // A UUID; also the operation id.
  std::string request_id;
  // Not empty: tells a repeated request id of the same request from another request.
  std::string fingerprint;
  SubagentMutation mutation;
  std::vector<NativeConfigChange> native_changes;

  friend bool operator==(const SubagentBatch&, const SubagentBatch&) = default;
};

// The whole stored subagent state, each list in the store's order. The operations below are
// pure: they read this value and return a record or a failure code (subagent_codes.hpp).
struct SubagentsState {
  std::vector<Subagent> subagents;
  std::vector<SubagentInstallation> installations;

  // "subagent_not_found" when no subagent has the id.
  std::expected<Subagent, base::Error> subagent(std::string_view id) const;
  // The first installation of that subagent for that agent.
  std::optional<SubagentInstallation> installation(std::string_view subagent_id, std::string_view agent_id) const;
  // A mutation that changes nothing and records the subagent and all its installations (in
  // state order) as observed; "subagent_not_found".
  std::expected<SubagentMutation, base::Error> observe(std::string_view id) const;
  // The mutation that creates (no subagent has the id) or edits one subagent. Name and
  // description are trimmed, members become sorted unique name keys that must match library
  // skills (of which only the names are read). Saving the stored values again gives a mutation
  // without changes. Never touches installations.
  // Failures, checked in this order: "subagent_name_invalid", "subagent_description_required",
  // "subagent_prompt_invalid", "subagent_name_conflict", "subagent_state_stale" (an edit without
  // the stored revision, or a create with one), "subagent_member_unavailable",
  // "subagent_state_invalid" (the revision cannot be raised).
  std::expected<SubagentMutation, base::Error> save(
      std::string_view id, std::string_view name, std::string_view description, std::string_view role_prompt,
      const std::vector<std::string>& member_names, std::optional<std::uint64_t> expected_revision,
      const std::vector<content_contracts::CenterSnapshot>& library_skills) const;
  // The mutation that deletes one subagent with all its installations (in state order);
  // "subagent_not_found", "subagent_state_stale".
  std::expected<SubagentMutation, base::Error> delete_subagent(std::string_view id,
                                                               std::uint64_t expected_revision) const;

  friend bool operator==(const SubagentsState&, const SubagentsState&) = default;
};

inline constexpr std::size_t max_subagent_name_bytes = 256;
inline constexpr std::size_t max_subagent_description_bytes = 65'536;
inline constexpr std::size_t max_subagent_prompt_bytes = 1'048'576;

nlohmann::ordered_json to_json(const SubagentSkillReference& reference);
nlohmann::ordered_json to_json(const Subagent& subagent);
std::expected<nlohmann::ordered_json, base::Error> to_json(const SubagentInstallation& installation);
std::expected<nlohmann::ordered_json, base::Error> to_json(const SubagentsState& state);
nlohmann::ordered_json to_json(const SubagentChange& change);
std::expected<nlohmann::ordered_json, base::Error> to_json(const SubagentInstallationChange& change);
std::expected<nlohmann::ordered_json, base::Error> to_json(const NativeConfigChange& change);
std::expected<nlohmann::ordered_json, base::Error> to_json(const SubagentMutation& mutation);
nlohmann::ordered_json to_json(const SubagentOperation& operation);

std::expected<SubagentSkillReference, base::Error> subagent_skill_reference_from_json(const nlohmann::ordered_json& value);
std::expected<Subagent, base::Error> subagent_from_json(const nlohmann::ordered_json& value);
std::expected<SubagentInstallation, base::Error> subagent_installation_from_json(const nlohmann::ordered_json& value);
std::expected<SubagentsState, base::Error> subagents_state_from_json(const nlohmann::ordered_json& value);
std::expected<SubagentChange, base::Error> subagent_change_from_json(const nlohmann::ordered_json& value);
std::expected<SubagentInstallationChange, base::Error> subagent_installation_change_from_json(
    const nlohmann::ordered_json& value);
std::expected<SubagentMutation, base::Error> subagent_mutation_from_json(const nlohmann::ordered_json& value);

// Text readers: strict JSON (a repeated key is refused); no size bound of their own, the
// caller bounds what it reads.
std::expected<Subagent, base::Error> read_subagent(std::string_view text);
std::expected<SubagentInstallation, base::Error> read_subagent_installation(std::string_view text);
std::expected<SubagentsState, base::Error> read_subagents_state(std::string_view text);
std::expected<SubagentMutation, base::Error> read_subagent_mutation(std::string_view text);

}  // namespace orvane::subagents
