#pragma once
// The discovery state that moves between the discovery feature, the state database, the runtime
// and the two programs: stored candidates and the decisions on them, name conflicts with
// library skills, the progress of a batch of decisions, what a refresh changed, and the
// projection of all saved sources with their candidates. Plain values.
//
// JSON: writers give compact text with the keys in declaration order; readers of text go
// through the strict reader (a repeated key is refused). Reader failures are `base::Error`
// values with the code "invalid_discovery_record" (or "invalid_json" / "metadata_too_large").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/content-contracts/library_records.hpp"
#include "orvane/content-contracts/skill_content_relation.hpp"
#include "orvane/source-contracts/portable_source_configuration.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"

namespace orvane::sources {

inline constexpr std::string_view invalid_discovery_record_code = "invalid_discovery_record";

// A candidate without a stored decision counts as pending.
enum class CandidateDecision : std::uint8_t { Pending, Managed, Ignored };
// The answer to a name conflict.
enum class ConflictResolution : std::uint8_t { UseCurrent, Rename };
enum class SourceStatus : std::uint8_t { Ready, Failed, ProviderUnavailable };

// "pending" / "managed" / "ignored"; "use_current" / "rename"; "ready" / "failed" / "provider_unavailable".
std::string_view to_text(CandidateDecision decision);
std::string_view to_text(ConflictResolution resolution);
std::string_view to_text(SourceStatus status);
// Exact texts only.
std::optional<CandidateDecision> candidate_decision_from_text(std::string_view text);
std::optional<ConflictResolution> conflict_resolution_from_text(std::string_view text);
std::optional<SourceStatus> source_status_from_text(std::string_view text);

// One requested decision: {"item_id":...,"decision":...}.
struct DecisionChange {
  std::string item_id;
  CandidateDecision decision = CandidateDecision::Pending;
  friend bool operator==(const DecisionChange&, const DecisionChange&) = default;
};

// Why a candidate's content could not be read: {"code":...,"retryable":...}.
struct ContentReadIssue {
  std::string code;
  bool retryable = false;
  friend bool operator==(const ContentReadIssue&, const ContentReadIssue&) = default;
};

// A candidate whose name a library skill already uses.
struct DiscoveryConflict {
  std::string item_id;
  std::string candidate_name;
  std::string candidate_hash;
  content_contracts::CenterSnapshot existing;
  std::optional<content_contracts::SkillContentRelation> relation;  // key left out when absent
  friend bool operator==(const DiscoveryConflict&, const DiscoveryConflict&) = default;
};

// A discovered candidate as stored, with its source's stored fields repeated in it.
struct StoredItem {
  std::string id;
  std::string source_id;
  std::string source_provider_id;
  std::string source_provider_key;
  std::string source_name;
  std::string source_locator;
  std::string source_revision;
  nlohmann::json source_provider_state;
  nlohmann::json source_metadata;
  std::string name;
  content_contracts::ContentKind kind = content_contracts::ContentKind::Skill;
  std::string relative_path;
  std::optional<std::string> description;   // key left out when absent
  std::optional<std::string> content_hash;  // null when absent
  nlohmann::json read_token;
  CandidateDecision decision = CandidateDecision::Pending;
  std::optional<DiscoveryConflict> conflict;          // key left out when absent
  bool name_conflict = false;
  std::optional<ContentReadIssue> content_read_issue;  // key "contentReadIssue", left out when absent
  friend bool operator==(const StoredItem&, const StoredItem&) = default;
};

// How far a batch of decisions got.
struct BatchProgress {
  std::vector<std::string> completed;
  std::optional<std::string> failed;  // null when none failed
  std::vector<std::string> not_started;
  friend bool operator==(const BatchProgress&, const BatchProgress&) = default;
};

// What a refresh changed in one source's members.
struct SourceChangeCounts {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t deleted = 0;

  // Compares the member maps (key -> version) of one source's previous and current versions.
  static SourceChangeCounts compare(const source_contracts::SourceMemberVersions& previous,
                                    const source_contracts::SourceMemberVersions& current);

  friend bool operator==(const SourceChangeCounts&, const SourceChangeCounts&) = default;
};

// One refreshed source. `counts` is absent (written as null) when the provider could not compare
// the member versions before and after the refresh.
struct SourceUpdateResult {
  std::string source_id;
  std::string revision;
  std::optional<SourceChangeCounts> counts;
  friend bool operator==(const SourceUpdateResult&, const SourceUpdateResult&) = default;
};

// One candidate to be stored for a source (the item columns of the state database).
struct ProjectionItem {
  std::string id;
  content_contracts::ContentKind kind = content_contracts::ContentKind::Skill;
  std::string name;
  std::string relative_path;
  std::optional<std::string> description;
  std::optional<std::string> content_hash;
  nlohmann::json read_token;
  friend bool operator==(const ProjectionItem&, const ProjectionItem&) = default;
};

// One saved source with its candidates: as stored (`StoredItem`s) or as to be stored
// (`ProjectionItem`s).
template <typename Item>
struct DiscoverySource {
  std::string id;
  std::string provider_id;
  std::string provider_key;
  std::string name;
  std::string locator;
  std::string revision;
  nlohmann::json provider_state;
  nlohmann::json metadata;
  std::optional<source_contracts::PortableSourceConfiguration> portable_configuration;  // left out when absent
  SourceStatus status = SourceStatus::Ready;
  std::optional<std::string> last_error_code;     // null when absent
  std::optional<std::string> last_error_message;  // null when absent
  std::vector<Item> items;
  friend bool operator==(const DiscoverySource&, const DiscoverySource&) = default;
};

using DiscoverySourceSnapshot = DiscoverySource<StoredItem>;
using SourceProjection = DiscoverySource<ProjectionItem>;

// Every saved source.
struct DiscoveryStateSnapshot {
  std::vector<DiscoverySourceSnapshot> sources;
  friend bool operator==(const DiscoveryStateSnapshot&, const DiscoveryStateSnapshot&) = default;
};

nlohmann::ordered_json to_json(const ContentReadIssue& issue);
nlohmann::ordered_json to_json(const DiscoveryConflict& conflict);
nlohmann::ordered_json to_json(const StoredItem& item);
nlohmann::ordered_json to_json(const BatchProgress& progress);
nlohmann::ordered_json to_json(const SourceChangeCounts& counts);
nlohmann::ordered_json to_json(const SourceUpdateResult& result);
nlohmann::ordered_json to_json(const DiscoverySourceSnapshot& source);
// The list of sources, as one JSON array.
nlohmann::ordered_json to_json(const DiscoveryStateSnapshot& state);

// Compact text of any record of this library that has a `to_json`. Text that is not valid UTF-8
// (which no JSON document can carry) is written with U+FFFD in place of the bad bytes.
template <typename Record>
std::string write_json(const Record& record) {
  return base::json_fields::compact_text(to_json(record));
}

// "item_id" (a string) and "decision" are required; other keys are ignored.
std::expected<DecisionChange, base::Error> read_decision_change(std::string_view text);
std::expected<DecisionChange, base::Error> decision_change_from_json(const nlohmann::json& value);
std::expected<std::vector<DecisionChange>, base::Error> decision_changes_from_json(const nlohmann::json& value);
std::expected<CandidateDecision, base::Error> candidate_decision_from_json(const nlohmann::json& value);
std::expected<ConflictResolution, base::Error> conflict_resolution_from_json(const nlohmann::json& value);

}  // namespace orvane::sources
