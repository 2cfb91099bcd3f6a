#pragma once
// The records that cross the catalog port, between the library feature (and the subagents
// feature and the runtime) and the store that keeps the library. Plain values.
//
// JSON (camelCase keys in declaration order, every key always written, an absent value as null,
// paths as text): the records the front end sees and the store's journals keep. A path that is
// not UTF-8 cannot be written ("invalid_path_text", "path contains invalid UTF-8 characters").
// Readers (of the records journals keep: source checks and removal impacts) ignore unknown keys,
// refuse a repeated key and fail naming a missing key and its record ("missing field `state` in
// struct ContentSourceSnapshot"), with the code "invalid_catalog_record".

#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/agent-contracts/entry_plan.hpp"
#include "orvane/base/error.hpp"
#include "orvane/base/json_value.hpp"
#include "orvane/base/text_code.hpp"
#include "orvane/base/text_error.hpp"
#include "orvane/catalog/mutation_policy.hpp"
#include "orvane/content-contracts/content_comparison.hpp"
#include "orvane/content-contracts/library_reader.hpp"
#include "orvane/content-contracts/library_records.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"

namespace orvane::catalog::port {

using agent_contracts::AgentEntryPlan;
using content_contracts::CenterSnapshot;
using content_contracts::UnmanagedDecision;
using mutation_policy::FrozenAgentMutation;

inline constexpr std::string_view invalid_catalog_record_code = "invalid_catalog_record";

// The failure of an operation that changes a library skill: a failure text (a bare code, "code:
// message", or a storage fault's display text) with its code, or the refusal of the center
// mutation policy, which travels as itself so callers can show the blocking agents.
class CatalogMutationFailure {
public:
  // The code is the one the text names, "state_failed" when it names none.
  CatalogMutationFailure(std::string text)  // NOLINT: a text is a failure
      : code_(base::text_code(text, "state_failed")), value_(std::move(text)) {}
  CatalogMutationFailure(FrozenAgentMutation frozen)  // NOLINT
      : code_(frozen.code()), value_(std::move(frozen)) {}
  // The error of the store that implements the port folds in as its text, with its code.
  template <class E>
    requires requires(const E& error) {
      { error.message() } -> std::same_as<const std::string&>;
      { error.code() } -> std::convertible_to<std::string_view>;
    }
  CatalogMutationFailure(const E& error)  // NOLINT
      : code_(std::string_view(error.code())), value_(error.message()) {}

  std::string_view code() const { return code_; }
  const std::string* text() const { return std::get_if<std::string>(&value_); }
  const FrozenAgentMutation* frozen() const { return std::get_if<FrozenAgentMutation>(&value_); }
  // The text, or the refusal's display text.
  std::string_view message() const { return text() ? std::string_view(*text()) : frozen()->message(); }

  friend bool operator==(const CatalogMutationFailure&, const CatalogMutationFailure&) = default;

private:
  std::string code_;
  std::variant<std::string, FrozenAgentMutation> value_;
};

// The outcome of a library skill's last source check. The store keeps only the last four; the
// feature shows the first two when nothing is stored.
enum class ContentSourceState : std::uint8_t { NoSource, Unchecked, Unchanged, UpdateAvailable, SourceRemoved, Failed };
std::string_view to_string(ContentSourceState state);
std::optional<ContentSourceState> parse_content_source_state(std::string_view text);

// The last source check of one library skill. Equal when all nine fields are.
struct ContentSourceSnapshot {
  ContentSourceState state = ContentSourceState::NoSource;
  std::optional<std::string> source_id;
  std::optional<std::string> source_name;
  std::optional<std::string> source_revision;
  // The library artifact hash the check compared against, and the hash found in the source.
  std::optional<std::string> checked_artifact_hash;
  std::optional<std::string> observed_content_hash;
  // Needed to apply an update.
  std::optional<std::string> confirmation;
  // The failure code of a failed check, or "source_sync_conflict".
  std::optional<std::string> reason_code;
  // Unix seconds.
  std::optional<std::int64_t> checked_at;

  friend bool operator==(const ContentSourceSnapshot&, const ContentSourceSnapshot&) = default;
};

// One subagent that names a skill about to be removed.
struct RemovalSubagentReference {
  std::string subagent_id;
  std::string name;
  std::uint64_t revision = 0;
  std::vector<std::string> agent_ids;

  friend bool operator==(const RemovalSubagentReference&, const RemovalSubagentReference&) = default;
};

// What removing one library skill would touch: shown by the preview, kept by the journal.
// Edits in a skill's working copy (what the agents' links show) that no version holds.
struct UnsavedEdits {
  std::filesystem::path working_copy;
  std::string content_hash;
  // From the saved content to the working copy, in byte order of the paths.
  std::vector<content_contracts::ContentChange> changes;

  friend bool operator==(const UnsavedEdits&, const UnsavedEdits&) = default;
};

struct ContentRemovalImpact {
  std::string center_id;
  std::string name;
  std::string artifact_hash;
  // Sorted by agent id.
  std::vector<std::string> direct_agent_ids;
  // In agent-id order.
  std::vector<std::filesystem::path> managed_entry_paths;
  std::optional<std::string> source_id;
  std::optional<std::string> source_item_id;
  std::uint64_t version_count = 0;
  // Missing on reading means none.
  std::vector<RemovalSubagentReference> subagents;
  // What removing the skill deletes that is in no version; missing on reading means none.
  std::optional<UnsavedEdits> unsaved_edits;

  friend bool operator==(const ContentRemovalImpact&, const ContentRemovalImpact&) = default;
};

// What the removal commits: the previewed impact and the decision the origin item gets (none
// when the skill has no origin item).
struct ContentRemovalPlan {
  ContentRemovalImpact impact;
  std::optional<UnmanagedDecision> decision;

  friend bool operator==(const ContentRemovalPlan&, const ContentRemovalPlan&) = default;
};

struct ContentRemovalResult {
  std::string operation_id;
  std::string removed_center_id;
  // Entries left in place because they were not the managed links the store expected.
  std::vector<std::string> preserved_unknown_entries;

  friend bool operator==(const ContentRemovalResult&, const ContentRemovalResult&) = default;
};

// One stored version of a library skill. `reason`: "baseline", "source_sync",
// "center_changes", "conflict_resolution" or "version_restore". `current` is set by whoever
// builds the version history; the store answers false.
struct ContentVersion {
  std::string id;
  std::string center_id;
  std::string artifact_hash;
  std::string git_revision;
  std::string reason;
  std::int64_t created_at = 0;
  bool current = false;

  friend bool operator==(const ContentVersion&, const ContentVersion&) = default;
};

// One unfinished mutation of managed state (the library reader's record) and its JSON form.
using content_contracts::StorageIssue;
using content_contracts::to_json;

// The result of a journaled change: its mutation id, what it touched (for content changes: the
// agents whose entries moved, sorted, once each) and the changed thing.
template <class T>
struct OperationResult {
  std::string operation_id;
  std::vector<std::string> affected;
  T value;

  friend bool operator==(const OperationResult&, const OperationResult&) = default;
};

// Where a library skill came from: its saved source and its origin item. Not written as JSON.
struct StoredOriginSource {
  std::string id;
  std::string provider_id;
  std::string provider_key;
  std::string name;
  std::string locator;
  std::string revision;
  base::JsonValue provider_state;
  base::JsonValue metadata;

  friend bool operator==(const StoredOriginSource&, const StoredOriginSource&) = default;
};
struct StoredContentOrigin {
  StoredOriginSource source;
  std::string item_id;
  content_contracts::ContentKind item_kind = content_contracts::ContentKind::Skill;
  source_contracts::ProviderSourceMember item;

  friend bool operator==(const StoredContentOrigin&, const StoredContentOrigin&) = default;
};

// One pending discovered candidate that competes with a library skill of its name.
struct ContentConflict {
  std::string item_id;
  std::string item_name;
  // Empty when the candidate has none yet.
  std::string content_hash;
  std::string source_name;
  std::string relative_path;

  friend bool operator==(const ContentConflict&, const ContentConflict&) = default;
};

// Replacing an agent's own directory with the managed link to the library copy.
struct AgentConflictMutationRequest {
  std::string request_id;
  std::string fingerprint;
  CenterSnapshot center;
  AgentEntryPlan entry;
  // What the preview saw.
  std::string center_hash;
  std::string entry_hash;
  std::string entry_identity;
  std::optional<std::string> candidate_item_id;
  std::optional<std::string> candidate_revision;
  std::optional<std::filesystem::path> git_executable;
  // The other two forms, which the library feature never sends: move the agent's folder to this
  // name in its skill directory instead of saving it, or make its content the library's.
  std::optional<std::string> rename_to;
  bool adopt_agent_content = false;

  friend bool operator==(const AgentConflictMutationRequest&, const AgentConflictMutationRequest&) = default;
};

// One library skill sharing the artifact whose local edits are kept.
struct SourceConflictPreservationCenter {
  std::string id;
  std::string name;
  std::vector<std::filesystem::path> managed_entry_paths;

  friend bool operator==(const SourceConflictPreservationCenter&, const SourceConflictPreservationCenter&) = default;
};

// Keeping a library copy's local edits as a new artifact when its source changed too.
struct SourceConflictPreservationRequest {
  std::string center_id;
  std::string saved_artifact_hash;
  std::string actual_content_hash;
  std::string source_revision;
  std::string source_content_hash;
  std::vector<SourceConflictPreservationCenter> centers;
  std::optional<ContentSourceSnapshot> expected_source_check;
  ContentSourceSnapshot pending_source_check;
  std::optional<std::filesystem::path> git_executable;

  friend bool operator==(const SourceConflictPreservationRequest&, const SourceConflictPreservationRequest&) = default;
};

struct SourceConflictPreservationResult {
  std::string operation_id;
  // The library skills moved to the new artifact.
  std::vector<std::string> affected;
  bool version_recorded = false;

  friend bool operator==(const SourceConflictPreservationResult&, const SourceConflictPreservationResult&) = default;
};

// Exporting a saved agent original to a folder.
struct AgentOriginalExportRequest {
  std::string center_id;
  std::string original_id;
  std::filesystem::path destination;
  std::string request_id;
  std::string fingerprint;

  friend bool operator==(const AgentOriginalExportRequest&, const AgentOriginalExportRequest&) = default;
};

// --- JSON ------------------------------------------------------------------------------------
// Path text, or "invalid_path_text" for a path that is not UTF-8.
std::expected<std::string, base::Error> path_text(const std::filesystem::path& path);

nlohmann::ordered_json to_json(ContentSourceState state);
nlohmann::ordered_json to_json(const ContentSourceSnapshot& snapshot);
nlohmann::ordered_json to_json(const RemovalSubagentReference& reference);
std::expected<nlohmann::ordered_json, base::Error> to_json(const ContentRemovalImpact& impact);
nlohmann::ordered_json to_json(const ContentRemovalResult& result);
nlohmann::ordered_json to_json(const ContentVersion& version);
// {"operationId","affected","value"} with the skill's camelCase form as value.
nlohmann::ordered_json to_json(const OperationResult<CenterSnapshot>& result);

// "unknown variant `x`, expected one of `no_source`, ..." for another string.
std::expected<ContentSourceState, base::Error> content_source_state_from_json(const nlohmann::json& value);
std::expected<ContentSourceSnapshot, base::Error> content_source_snapshot_from_json(const nlohmann::json& value);
std::expected<RemovalSubagentReference, base::Error> removal_subagent_reference_from_json(const nlohmann::json& value);
std::expected<ContentRemovalImpact, base::Error> content_removal_impact_from_json(const nlohmann::json& value);
// Text is read strictly: a repeated key is refused ("invalid_json").
std::expected<ContentSourceSnapshot, base::Error> read_content_source_snapshot(std::string_view text);
std::expected<ContentRemovalImpact, base::Error> read_content_removal_impact(std::string_view text);

}  // namespace orvane::catalog::port
