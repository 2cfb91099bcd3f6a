#pragma once
// What becomes of each discovered candidate: managed (its content taken into the library),
// ignored, or pending again; name conflicts with library skills, compared by content; and the
// preview of a batch, whose confirmation token the commit asks for when the batch takes skills
// out of the library. Holds no state between calls; reached through the discovery feature, which
// holds the candidates' mutation guard while a batch or a resolution runs.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/content-contracts/content_comparison.hpp"
#include "orvane/content-contracts/library_capability.hpp"
#include "orvane/discovery/batch_decision_error.hpp"
#include "orvane/discovery/candidate_content.hpp"
#include "orvane/discovery/discovery_error.hpp"
#include "orvane/discovery/source_lifecycle_error.hpp"
#include "orvane/sources/discovery_ports.hpp"

namespace orvane::discovery {

// One subagent that uses a library skill.
struct RemovalSubagentReference {
  std::string subagent_id;
  std::string name;
  std::uint64_t revision = 0;
  std::vector<std::string> agent_ids;
  friend bool operator==(const RemovalSubagentReference&, const RemovalSubagentReference&) = default;
};

// What removing one library skill would touch.
struct ContentRemovalImpact {
  std::string center_id;
  std::string name;
  std::string artifact_hash;
  std::vector<std::string> direct_agent_ids;
  std::vector<std::string> managed_entry_paths;
  std::optional<std::string> source_id;
  std::optional<std::string> source_item_id;
  std::uint64_t version_count = 0;
  std::vector<RemovalSubagentReference> subagents;
  friend bool operator==(const ContentRemovalImpact&, const ContentRemovalImpact&) = default;
};

// The catalog's reader of removal impacts. A failure is a `DiscoveryError`, a text:
// "subagent_state_stale" and "subagent_skill_referenced" are refusals by subagents, any other
// text is a message.
class ContentRemovalReader {
public:
  virtual ~ContentRemovalReader() = default;
  virtual std::expected<ContentRemovalImpact, DiscoveryError> removal_impact(std::string_view center_id) const = 0;
};

// One library skill a batch would remove.
struct RemovalImpact {
  ContentRemovalImpact references;
  std::string item_id;
  std::string center_id;
  std::string name;
  std::string source_id;
  std::string source_location;
  std::string relative_path;
  sources::CandidateDecision decision = sources::CandidateDecision::Pending;
  friend bool operator==(const RemovalImpact&, const RemovalImpact&) = default;
};

struct DecisionPreview {
  // 64 lowercase hex digits over the batch's changes, candidates, library skills and impacts.
  std::string confirmation;
  // In item-id order.
  std::vector<RemovalImpact> removals;
  friend bool operator==(const DecisionPreview&, const DecisionPreview&) = default;
};

// {"centerId","name","artifactHash","directAgentIds","managedEntryPaths","sourceId","sourceItemId",
// "versionCount","subagents"}; subagents {"subagentId","name","revision","agentIds"}.
nlohmann::ordered_json to_json(const ContentRemovalImpact& impact);
// {"references","itemId","centerId","name","kind","sourceId","sourceLocation","relativePath","decision"}.
nlohmann::ordered_json to_json(const RemovalImpact& impact);
// {"confirmation","removals"}.
nlohmann::ordered_json to_json(const DecisionPreview& preview);

// The changes in item-id (byte) order, one per id; an id given twice with different decisions
// is refused ("preflight_failed" "candidate has conflicting decisions in one batch").
std::expected<std::vector<sources::DecisionChange>, BatchDecisionError> normalized_changes(
    const std::vector<sources::DecisionChange>& changes);

// The refusal for a removal reader's failure text.
BatchDecisionError removal_error(std::string item_id, std::string text);

class DiscoveryService {
public:
  template <typename T>
  using Result = base::Result<T, BatchDecisionError>;

  DiscoveryService(std::shared_ptr<ContentRemovalReader> removals, std::shared_ptr<sources::DiscoveryRepository> repository,
                   std::shared_ptr<content_contracts::LibraryCapability> library, std::shared_ptr<CandidateContent> content);

  // Carries out one batch; the item ids of the batch in item-id order. Everything is checked
  // before the first write; from the removal batch on, `Incomplete` says how far it got.
  // A candidate managed by being joined to a library skill of equal content (it has no skill of
  // its own) is un-managed by recording its new decision.
  Result<std::vector<std::string>> set_confirmed_decisions(const std::vector<sources::DecisionChange>& changes,
                                                           std::optional<std::string_view> confirmation);
  // Reads only.
  Result<DecisionPreview> preview_decisions(const std::vector<sources::DecisionChange>& changes);
  // Reads the content of every candidate the batch would newly manage, as the commit will: the
  // first one that cannot be taken (a link inside it, a name that is not UTF-8) is refused with
  // its item id and the entry at fault, before the user confirms anything.
  Result<void> check_managed_content(const std::vector<sources::DecisionChange>& changes);

  // The candidate's name conflict with a library skill, if any (none for a managed candidate).
  std::expected<std::optional<sources::DiscoveryConflict>, SourceLifecycleError> project_conflict(
      const sources::StoredItem& item);
  // For each item, "unsafe_content" when it is a pending candidate whose entries hold what taking
  // it in would refuse (a link, a special file, a name that is not UTF-8), found without reading
  // its files; none otherwise, and none for any other failure to look (the read says it when it
  // is asked for). One answer per item, in their order.
  std::vector<std::optional<std::string>> layout_refusals(std::span<const sources::StoredItem* const> items);
  // Replaces the library skill's content by the candidate's, or takes the candidate in under a
  // new name. Equal content joins the candidate to that skill.
  Result<std::string> resolve_conflict(std::string_view item_id, sources::ConflictResolution resolution,
                                       std::optional<std::string_view> new_name);
  // The library skill of the candidate's name first, the candidate second.
  Result<content_contracts::ContentComparison> compare_candidate(std::string_view item_id);

private:
  struct PlanEntry;
  Result<sources::StoredItem> stored_candidate(std::string_view item_id);
  Result<content_contracts::ContentBundle> candidate_bundle(const sources::StoredItem& item);
  Result<std::optional<content_contracts::FileContentBundle>> candidate_files(const sources::StoredItem& item);
  // A candidate whose name a library skill holds: the id of that skill when its measured content
  // is the candidate's (the candidate joins it), else the conflict.
  Result<std::string> equal_named_skill(std::string_view item_id, const content_contracts::LibraryError& refusal,
                                        const std::string& name, const std::string& candidate_hash);
  // The resolution of content held whole or named by its files (`ContentBundle` or
  // `FileContentBundle`), with the same checks, refusals and records.
  template <class Bundle>
  Result<std::string> resolve_conflict_with(const sources::StoredItem& item, sources::ConflictResolution resolution,
                                            std::optional<std::string_view> new_name, Bundle bundle);
  template <class Bundle>
  Result<void> ingest_renamed_conflict(std::string_view item_id, std::optional<std::string_view> new_name,
                                       Bundle bundle);
  // The preview of changes already normalized; each candidate read is kept in `read`, in the
  // changes' order, when it is given.
  Result<DecisionPreview> preview_normalized(const std::vector<sources::DecisionChange>& normalized,
                                             std::vector<sources::StoredItem>* read);
  // The plan of normalized changes over the candidates their preview read, in the same order.
  Result<std::vector<PlanEntry>> plan(const std::vector<sources::DecisionChange>& normalized,
                                      std::vector<sources::StoredItem> stored);

  std::shared_ptr<ContentRemovalReader> removals_;
  std::shared_ptr<sources::DiscoveryRepository> repository_;
  std::shared_ptr<content_contracts::LibraryCapability> library_;
  std::shared_ptr<CandidateContent> content_;
};

}  // namespace orvane::discovery
