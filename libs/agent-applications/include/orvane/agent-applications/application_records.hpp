#pragma once
// The agent-independent vocabulary of skill applications: what to do at one agent's entry, the
// outcome of an application request, what is found at an entry now, and the planned changes of
// one request.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/agent-contracts/entry_plan.hpp"
#include "orvane/base/error.hpp"
#include "orvane/base/wire_record.hpp"
#include "orvane/content-contracts/library_records.hpp"

namespace orvane::agent_applications {

inline constexpr std::string_view invalid_application_record_code = "invalid_application_record";

// What to do at one agent's entry.
struct ApplicationPlan {
  enum class Kind : std::uint8_t { Noop, Enable, Disable, RepairMissing, RetargetManaged, AdoptSameContent };

  Kind kind = Kind::Noop;
  // Only for `Disable`: remove the managed link from the entry (else leave the entry alone).
  bool remove_entry = false;

  static ApplicationPlan noop() { return {Kind::Noop, false}; }
  static ApplicationPlan enable() { return {Kind::Enable, false}; }
  static ApplicationPlan disable(bool remove_entry) { return {Kind::Disable, remove_entry}; }
  static ApplicationPlan repair_missing() { return {Kind::RepairMissing, false}; }
  static ApplicationPlan retarget_managed() { return {Kind::RetargetManaged, false}; }
  static ApplicationPlan adopt_same_content() { return {Kind::AdoptSameContent, false}; }

  friend bool operator==(const ApplicationPlan&, const ApplicationPlan&) = default;
};

// "Noop", "Enable", "RepairMissing", "RetargetManaged", "AdoptSameContent", or
// {"Disable":{"remove_entry":bool}}.
nlohmann::ordered_json to_json(const ApplicationPlan& plan);
// Accepts the same forms; any other case name is an unknown variant.
std::expected<ApplicationPlan, base::Error> application_plan_from_json(const nlohmann::ordered_json& value);

// The states of an application request's journal entry.
enum class ApplicationOperationState : std::uint8_t { Prepared, Committed, Completed, RolledBack };
std::string_view to_string(ApplicationOperationState state);
std::optional<ApplicationOperationState> parse_application_operation_state(std::string_view text);

// The outcome of one application request.
struct ApplicationOperation {
  std::string operation_id;
  std::string center_id;
  std::vector<std::string> agent_ids;
  ApplicationOperationState state = ApplicationOperationState::Prepared;

  friend bool operator==(const ApplicationOperation&, const ApplicationOperation&) = default;
};

// {"operationId","centerId","agentIds","state"} in that order.
nlohmann::ordered_json to_json(const ApplicationOperation& operation);

// Per-agent state of a skill, as shown to the user.
enum class ApplicationState : std::uint8_t { Disabled, Enabled, NeedsAttention, Unavailable };
constexpr auto wire_table(std::type_identity<ApplicationState>) {
  return base::wire::enumeration<ApplicationState>("ApplicationState",
                                                   {"disabled", "enabled", "needs_attention", "unavailable"});
}
std::string_view to_string(ApplicationState state);

// An action the user may take on one agent's application.
enum class ApplicationAction : std::uint8_t { Enable, Disable, Reveal };
constexpr auto wire_table(std::type_identity<ApplicationAction>) {
  return base::wire::enumeration<ApplicationAction>("ApplicationAction", {"enable", "disable", "reveal"});
}
std::string_view to_string(ApplicationAction action);

// The library's record that a skill is applied to an agent.
struct AppliedSkillRelation {
  std::string center_id;
  std::string agent_id;
  // The content hash the application was made with.
  std::string applied_artifact_hash;

  friend bool operator==(const AppliedSkillRelation&, const AppliedSkillRelation&) = default;
};

// What is found now at an agent's entry path, compared with the recorded managed entry.
struct EntryObservation {
  enum class Kind : std::uint8_t { Missing, Current, Outdated, TargetMissing, Occupied };
  // What occupies the entry, for `Occupied`.
  enum class Found : std::uint8_t { Link, Directory, File, Other };

  Kind kind = Kind::Missing;
  Found found = Found::Other;

  static EntryObservation missing() { return {Kind::Missing, Found::Other}; }
  static EntryObservation current() { return {Kind::Current, Found::Other}; }
  static EntryObservation outdated() { return {Kind::Outdated, Found::Other}; }
  static EntryObservation target_missing() { return {Kind::TargetMissing, Found::Other}; }
  static EntryObservation occupied(Found found) { return {Kind::Occupied, found}; }

  friend bool operator==(const EntryObservation&, const EntryObservation&) = default;
};

// "link", "directory", "file", "other".
std::string_view to_string(EntryObservation::Found found);

// Evidence that an unmanaged entry may be adopted because its content equals the library copy.
struct SameContentAdoption {
  // The entry's identity when the adoption was planned; the store compares it again.
  std::string entry_identity;
  std::string content_hash;

  friend bool operator==(const SameContentAdoption&, const SameContentAdoption&) = default;
};

// {"entry_identity","content_hash"}; both required, unknown keys ignored.
nlohmann::ordered_json to_json(const SameContentAdoption& adoption);
std::expected<SameContentAdoption, base::Error> same_content_adoption_from_json(const nlohmann::ordered_json& value);

// One agent's change inside a batch.
struct ApplicationChange {
  agent_contracts::AgentEntryPlan entry;
  std::optional<AppliedSkillRelation> relation;
  std::optional<SameContentAdoption> adoption;
  // What the planner saw; the store refuses the change when the entry no longer looks so.
  EntryObservation observation;
  ApplicationPlan plan;

  friend bool operator==(const ApplicationChange&, const ApplicationChange&) = default;
};

// The planned changes of one application request.
struct ApplicationBatch {
  content_contracts::CenterSnapshot center;
  std::vector<ApplicationChange> changes;
  // A UUID; it becomes the operation id.
  std::string request_id;
  // Digest of the request's facts; a repeated request id must come with the same fingerprint.
  std::string fingerprint;

  friend bool operator==(const ApplicationBatch&, const ApplicationBatch&) = default;
};

}  // namespace orvane::agent_applications
