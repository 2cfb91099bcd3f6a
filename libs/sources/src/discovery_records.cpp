/*
 * Turns discovery records into ordered JSON, reads decisions back from JSON, and counts what
 * changed between two member lists of a source. Writers build outward from the smallest record: a
 * state writes its sources, a source its items, an item its conflict and read issue. Readers go
 * the other way, from text to a value to checked fields, and stop at the first failure.
 * Enumeration texts come from shared tables that serve both directions.
 */
#include "orvane/sources/discovery_records.hpp"

#include <nlohmann/json.hpp>

#include <array>

#include "orvane/base/enum_text.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"

namespace orvane::sources {

namespace {

using base::json_fields::Json;
using Ordered = nlohmann::ordered_json;
constexpr std::string_view discovery_code = invalid_discovery_record_code;

// Each table is indexed by the enumerator's numeric value, so its order and length must match the
// enumeration. A reordered table would silently write the wrong text, and a missing entry would be
// read past the end.
constexpr std::array<std::string_view, 3> decision_texts = {"pending", "managed", "ignored"};
constexpr std::array<std::string_view, 2> resolution_texts = {"use_current", "rename"};
constexpr std::array<std::string_view, 3> status_texts = {"ready", "failed", "provider_unavailable"};

// Keeps the key with a null value when the text is absent, unlike the fields guarded by an `if` in
// the writers, whose key is left out.
Ordered optional_text(const std::optional<std::string>& value) { return value ? Ordered(*value) : Ordered(nullptr); }

Ordered string_list(const std::vector<std::string>& values) {
  // Made an array explicitly, because a default JSON value is null: an empty list must give []
  // rather than null.
  Ordered list = Ordered::array();
  for (const auto& value : values) list.push_back(value);
  return list;
}

}  // namespace

std::string_view to_text(CandidateDecision decision) { return decision_texts[static_cast<std::size_t>(decision)]; }
std::string_view to_text(ConflictResolution resolution) {
  return resolution_texts[static_cast<std::size_t>(resolution)];
}
std::string_view to_text(SourceStatus status) { return status_texts[static_cast<std::size_t>(status)]; }

// Reads through the same table that `to_text` writes from, so a changed text changes both
// directions together.
std::optional<CandidateDecision> candidate_decision_from_text(std::string_view text) {
  return base::enum_from_text<CandidateDecision>(decision_texts, text);
}
std::optional<ConflictResolution> conflict_resolution_from_text(std::string_view text) {
  return base::enum_from_text<ConflictResolution>(resolution_texts, text);
}
std::optional<SourceStatus> source_status_from_text(std::string_view text) {
  return base::enum_from_text<SourceStatus>(status_texts, text);
}

// Counts members by key: a key just in `current` is added, one just in `previous` is deleted, and
// one in both with a different version is updated. From {a:1, b:1, c:1} to {b:2, c:1, d:1} the
// walk deletes a, updates b, passes c and adds d, giving 1 of each. A renamed member therefore
// counts as one deleted and one added.
SourceChangeCounts SourceChangeCounts::compare(const source_contracts::SourceMemberVersions& previous,
                                               const source_contracts::SourceMemberVersions& current) {
  SourceChangeCounts counts;
  const auto& before = previous.members;
  const auto& after = current.members;
  // With nothing before, every current member is new; if both sides are empty, all counts stay 0.
  if (before.empty()) {
    counts.added = after.size();
    return counts;
  }
  if (after.empty()) {
    counts.deleted = before.size();
    return counts;
  }
  // Both maps are sorted by key: walk them together.
  auto left = before.begin();
  auto right = after.begin();
  while (left != before.end() || right != after.end()) {
    // The end tests come first so that neither iterator is dereferenced at its end. The smaller
    // key moves alone: since the other side is already past that key, it cannot appear there
    // later.
    if (right == after.end() || (left != before.end() && left->first < right->first)) {
      ++counts.deleted;
      ++left;
    } else if (left == before.end() || right->first < left->first) {
      ++counts.added;
      ++right;
    } else {
      // Same key on both sides: equal versions count as nothing, and both sides advance either
      // way.
      if (left->second != right->second) ++counts.updated;
      ++left;
      ++right;
    }
  }
  return counts;
}

// As in the other writers here, the order of the assignments is the order of the keys in the
// output, since an ordered JSON object keeps insertion order.
Ordered to_json(const ContentReadIssue& issue) {
  Ordered object = Ordered::object();
  object["code"] = issue.code;
  object["retryable"] = issue.retryable;
  return object;
}

Ordered to_json(const DiscoveryConflict& conflict) {
  Ordered object = Ordered::object();
  object["itemId"] = conflict.item_id;
  object["candidateName"] = conflict.candidate_name;
  object["candidateHash"] = conflict.candidate_hash;
  object["existing"] = content_contracts::to_json(conflict.existing);
  // Without a relation the key is missing, not null.
  if (conflict.relation) object["relation"] = content_contracts::to_string(*conflict.relation);
  return object;
}

// Keys are in snake_case except "contentReadIssue", so the spelling cannot be derived from a
// single rule. An absent description, conflict or read issue drops its key, while an absent
// content hash is written as null.
Ordered to_json(const StoredItem& item) {
  Ordered object = Ordered::object();
  object["id"] = item.id;
  object["source_id"] = item.source_id;
  object["source_provider_id"] = item.source_provider_id;
  object["source_provider_key"] = item.source_provider_key;
  object["source_name"] = item.source_name;
  object["source_locator"] = item.source_locator;
  object["source_revision"] = item.source_revision;
  object["source_provider_state"] = base::json_fields::ordered_copy(item.source_provider_state);
  object["source_metadata"] = base::json_fields::ordered_copy(item.source_metadata);
  object["name"] = item.name;
  object["kind"] = content_contracts::to_string(item.kind);
  object["relative_path"] = item.relative_path;
  if (item.description) object["description"] = *item.description;
  object["content_hash"] = optional_text(item.content_hash);
  object["read_token"] = base::json_fields::ordered_copy(item.read_token);
  object["decision"] = to_text(item.decision);
  if (item.conflict) object["conflict"] = to_json(*item.conflict);
  object["name_conflict"] = item.name_conflict;
  if (item.content_read_issue) object["contentReadIssue"] = to_json(*item.content_read_issue);
  return object;
}

Ordered to_json(const BatchProgress& progress) {
  Ordered object = Ordered::object();
  object["completed"] = string_list(progress.completed);
  object["failed"] = optional_text(progress.failed);
  object["notStarted"] = string_list(progress.not_started);
  return object;
}

Ordered to_json(const SourceChangeCounts& counts) {
  Ordered object = Ordered::object();
  object["added"] = counts.added;
  object["updated"] = counts.updated;
  object["deleted"] = counts.deleted;
  return object;
}

Ordered to_json(const SourceUpdateResult& result) {
  Ordered object = Ordered::object();
  object["sourceId"] = result.source_id;
  object["revision"] = result.revision;
  // The key stays when there are no counts, so null (no counts known) differs from an object of
  // three zeros (compared, nothing changed).
  object["counts"] = result.counts ? to_json(*result.counts) : Ordered(nullptr);
  return object;
}

Ordered to_json(const DiscoverySourceSnapshot& source) {
  Ordered object = Ordered::object();
  object["id"] = source.id;
  object["provider_id"] = source.provider_id;
  object["provider_key"] = source.provider_key;
  object["name"] = source.name;
  object["locator"] = source.locator;
  object["revision"] = source.revision;
  object["provider_state"] = base::json_fields::ordered_copy(source.provider_state);
  object["metadata"] = base::json_fields::ordered_copy(source.metadata);
  if (source.portable_configuration) {
    object["portable_configuration"] = source_contracts::to_json(*source.portable_configuration);
  }
  object["status"] = to_text(source.status);
  object["last_error_code"] = optional_text(source.last_error_code);
  object["last_error_message"] = optional_text(source.last_error_message);
  // Built as an array first, so a source without candidates still has "items" as [].
  Ordered items = Ordered::array();
  for (const auto& item : source.items) items.push_back(to_json(item));
  object["items"] = std::move(items);
  return object;
}

Ordered to_json(const DiscoveryStateSnapshot& state) {
  Ordered sources = Ordered::array();
  for (const auto& source : state.sources) sources.push_back(to_json(source));
  return sources;
}

std::expected<CandidateDecision, base::Error> candidate_decision_from_json(const Json& value) {
  // The accepted texts are listed here as well as in `decision_texts`, which the parser passed in
  // uses; a new decision has to be added to both.
  return base::json_fields::read_variant(value, "decision", {"pending", "managed", "ignored"}, candidate_decision_from_text, discovery_code);
}

std::expected<ConflictResolution, base::Error> conflict_resolution_from_json(const Json& value) {
  return base::json_fields::read_variant(value, "resolution", {"use_current", "rename"}, conflict_resolution_from_text, discovery_code);
}

std::expected<DecisionChange, base::Error> decision_change_from_json(const Json& value) {
  // Checked first because the field lookups below need an object. Then "item_id" and "decision"
  // are required in that order, so when both are bad the error is about "item_id".
  ORVANE_TRY_VOID(base::json_fields::require_object(value, "a decision change", discovery_code));
  ORVANE_TRY(item_id, base::json_fields::require_string(value, "item_id", discovery_code));
  ORVANE_TRY(decision_value, base::json_fields::require_field(value, "decision", discovery_code));
  ORVANE_TRY(decision, candidate_decision_from_json(**decision_value));
  return DecisionChange{std::move(*item_id), *decision};
}

// All or nothing: the first bad element fails the whole call and the changes read before it are
// dropped. Order and repeated item ids are kept, and an empty array gives an empty list.
std::expected<std::vector<DecisionChange>, base::Error> decision_changes_from_json(const Json& value) {
  if (!value.is_array()) return base::json_fields::refuse(discovery_code, "decision changes must be a JSON array");
  std::vector<DecisionChange> changes;
  for (const Json& element : value) {
    ORVANE_TRY(change, decision_change_from_json(element));
    changes.push_back(std::move(*change));
  }
  return changes;
}

std::expected<DecisionChange, base::Error> read_decision_change(std::string_view text) {
  // A parse failure is returned as it is, with the parser's own code, before any field is looked
  // at.
  ORVANE_TRY(value, base::strict_json(text));
  return decision_change_from_json(*value);
}

}  // namespace orvane::sources
