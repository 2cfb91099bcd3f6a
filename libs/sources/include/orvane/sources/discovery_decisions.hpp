#pragma once
// The decisions on discovered candidates and what comes of them: a requested decision, a name
// conflict with a library skill, the progress of a batch of decisions and what a refresh changed.
// Plain values with no JSON inside them, for the many callers that carry these and none of the
// stored records (discovery_records.hpp, which includes this header). JSON forms as there.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/content-contracts/library_records.hpp"
#include "orvane/content-contracts/skill_content_relation.hpp"

namespace orvane::source_contracts {
struct SourceMemberVersions;
}  // namespace orvane::source_contracts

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

nlohmann::ordered_json to_json(const ContentReadIssue& issue);
nlohmann::ordered_json to_json(const DiscoveryConflict& conflict);
nlohmann::ordered_json to_json(const BatchProgress& progress);
nlohmann::ordered_json to_json(const SourceChangeCounts& counts);
nlohmann::ordered_json to_json(const SourceUpdateResult& result);

// "item_id" (a string) and "decision" are required; other keys are ignored.
std::expected<DecisionChange, base::Error> read_decision_change(std::string_view text);
std::expected<DecisionChange, base::Error> decision_change_from_json(const nlohmann::json& value);
std::expected<std::vector<DecisionChange>, base::Error> decision_changes_from_json(const nlohmann::json& value);
std::expected<CandidateDecision, base::Error> candidate_decision_from_json(const nlohmann::json& value);
std::expected<ConflictResolution, base::Error> conflict_resolution_from_json(const nlohmann::json& value);

}  // namespace orvane::sources
