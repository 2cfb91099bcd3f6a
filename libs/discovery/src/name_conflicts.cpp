// A candidate whose name (by name key) a library skill already holds: the projection the query
// shows, the user's answer to it, and the file-level comparison of the two.

#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/discovery/discovery_service.hpp"

namespace orvane::discovery {

using content_contracts::ContentBundle;
using content_contracts::LibraryError;
using sources::CandidateDecision;

namespace {

using content_contracts::CenterSnapshot;
using content_contracts::FileContentBundle;
using content_contracts::LibraryCapability;

// The library's operations for either kind of content.
std::expected<CenterSnapshot, LibraryError> ingest_content(LibraryCapability& library, ContentBundle bundle) {
  return library.ingest(std::move(bundle));
}
// Content named by files goes in as a batch of one. An empty answer is turned into an error, since
// taking the front of an empty vector is undefined.
std::expected<CenterSnapshot, LibraryError> ingest_content(LibraryCapability& library, FileContentBundle bundle) {
  std::vector<content_contracts::LibraryContent> one;
  one.emplace_back(std::move(bundle));
  auto results = library.ingest_batch(std::move(one));
  if (results.empty()) return std::unexpected(LibraryError::repository("content named by files was not taken in"));
  return std::move(results.front());
}
std::expected<CenterSnapshot, LibraryError> replace_with_content(LibraryCapability& library, std::string_view center_id,
                                                                 ContentBundle bundle) {
  return library.replace_content(center_id, std::move(bundle));
}
// Overloads of the same name let resolve_conflict_with be written once for both kinds of bundle.
std::expected<CenterSnapshot, LibraryError> replace_with_content(LibraryCapability& library, std::string_view center_id,
                                                                 FileContentBundle bundle) {
  return library.replace_content_files(center_id, std::move(bundle));
}

}  // namespace

// The cheap tests come first: a managed candidate or a name that no library skill holds ends here
// without touching content. Only a real clash costs a read and a hash.
std::expected<std::optional<sources::DiscoveryConflict>, SourceLifecycleError> DiscoveryService::project_conflict(
    const sources::StoredItem& item) {
  using Conflict = std::optional<sources::DiscoveryConflict>;
  if (item.decision == CandidateDecision::Managed) return Conflict();
  ORVANE_TRY(existing, library_->center_by_name(item.name));
  if (!existing->has_value()) return Conflict();

  const auto unreadable = [&](const CandidateContentError& error) {
    // The content error's code is passed on unchanged, because the query uses it to tell an
    // unreadable candidate from a failure of its own. The text gains the source name and item id.
    return std::unexpected(SourceLifecycleError(source_contracts::SourceProviderError(
        std::string(error.code()), item.source_name + " (" + item.id + "): " + error.message(), true)));
  };
  // Its files named where its source can: only their hash is needed, in bounded memory.
  auto files = content_->files(item);
  if (!files) return unreadable(files.error());
  std::string candidate_hash;
  // Three outcomes are possible: an error, a list of files, or success without one, meaning that
  // the source cannot name files and the whole bundle has to be read.
  if (*files) {
    candidate_hash = (*files)->content_hash();
  } else {
    auto bundle = content_->bundle(item);
    if (!bundle) return unreadable(bundle.error());
    candidate_hash = bundle->content_hash();
  }
  ORVANE_TRY(measured, library_->measured_content_hash((*existing)->artifact_hash));
  return Conflict(sources::DiscoveryConflict{item.id, item.name, candidate_hash, **existing,
                                             content_contracts::relation_from_hashes(*measured, candidate_hash)});
}

// Answers once per item, in the order given, but only pending items are inspected; the others get
// an empty answer.
std::vector<std::optional<std::string>> DiscoveryService::layout_refusals(
    std::span<const sources::StoredItem* const> items) {
  std::vector<const sources::StoredItem*> pending;
  for (const sources::StoredItem* item : items)
    if (item->decision == CandidateDecision::Pending) pending.push_back(item);
  const auto inspected = content_->inspect(pending);
  std::vector<std::optional<std::string>> refusals;
  refusals.reserve(items.size());
  // The iterator moves on only for pending items. For pending A, managed B, pending C the
  // inspection holds two answers: A takes the first, B none, C the second. Both loops must
  // therefore test the same condition, or answers land on the wrong items.
  auto next = inspected.begin();
  for (const sources::StoredItem* item : items) {
    if (item->decision != CandidateDecision::Pending) {
      refusals.emplace_back();
      continue;
    }
    const auto& answer = *next++;
    // Read failures with other codes are dropped here, so they do not show up as layout refusals.
    if (answer || answer.error().code() != "unsafe_content") refusals.emplace_back();
    else refusals.emplace_back(std::string(answer.error().code()));
  }
  return refusals;
}

DiscoveryService::Result<std::string> DiscoveryService::resolve_conflict(std::string_view item_id,
                                                                         sources::ConflictResolution resolution,
                                                                         std::optional<std::string_view> new_name) {
  ORVANE_TRY(item, stored_candidate(item_id));
  // Named by its files where the source and the library allow, the content is never held in
  // memory whatever its size.
  if (library_->takes_named_files()) {
    // An empty result is no failure: it falls through to reading the whole bundle below, and both
    // ways end in the same template.
    ORVANE_TRY(files, candidate_files(*item));
    if (*files) return resolve_conflict_with(*item, resolution, new_name, std::move(**files));
  }
  ORVANE_TRY(bundle, candidate_bundle(*item));
  return resolve_conflict_with(*item, resolution, new_name, std::move(*bundle));
}

// Settles the clash by the library as it is now, not as the query showed it. With the name free,
// the candidate is simply taken in; with equal content it is joined to the existing skill;
// otherwise the user's answer decides between a new name and replacing the library's content.
// Success returns the candidate's id in each case.
template <class Bundle>
DiscoveryService::Result<std::string> DiscoveryService::resolve_conflict_with(const sources::StoredItem& item,
                                                                              sources::ConflictResolution resolution,
                                                                              std::optional<std::string_view> new_name,
                                                                              Bundle bundle) {
  const std::string_view item_id = item.id;
  const CandidateSteps steps(item_id);
  // Looks up the name that the bundle carries, in normalized form, and not the one stored with the
  // candidate.
  ORVANE_TRY(existing, steps.of(library_->center_by_name(content_contracts::normalize_name(bundle.name))));

  if (!existing->has_value()) {
    // The clash is gone, so there is nothing left to resolve unless the candidate still waits for
    // a decision. Otherwise it was settled in the meantime, and ingesting it again is refused.
    if (item.decision != CandidateDecision::Pending) {
      return std::unexpected(preflight_with_code(std::string(item_id), "stale_candidate", "candidate is no longer pending"));
    }
    if (resolution == sources::ConflictResolution::Rename) {
      ORVANE_TRY_VOID(ingest_renamed_conflict(item_id, new_name, std::move(bundle)));
      return std::string(item_id);
    }
    // Must precede the ingest, which moves the bundle away; a refusal here leaves the library
    // without the new content.
    ORVANE_TRY_VOID(steps.of(library_->preflight(&bundle)));
    ORVANE_TRY_VOID(steps.of(ingest_content(*library_, std::move(bundle))));
    return std::string(item_id);
  }

  const auto& center = **existing;
  ORVANE_TRY(measured, steps.of(library_->measured_content_hash(center.artifact_hash)));
  // Compared before the resolution is looked at, so even a Rename answer makes no second copy of
  // content that the library already has under this name.
  if (*measured == bundle.content_hash()) {
    // The same content is already in the library: the candidate is managed by that skill.
    if (item.decision != CandidateDecision::Managed) {
      ORVANE_TRY_VOID(steps.of(library_->associate_origin(center.id, item_id)));
    }
    return std::string(item_id);
  }
  if (resolution == sources::ConflictResolution::Rename) {
    ORVANE_TRY_VOID(ingest_renamed_conflict(item_id, new_name, std::move(bundle)));
    return std::string(item_id);
  }
  // Reached by any resolution other than Rename once the contents differ: the skill keeps its
  // center id and receives the candidate's content.
  std::expected<CenterSnapshot, LibraryError> replaced = replace_with_content(*library_, center.id, std::move(bundle));
  if (!replaced) {
    // Frozen agents are reported as a case of their own with their ids, so the caller can name
    // them; other library errors become a general preflight failure.
    if (const auto* frozen = replaced.error().get_if<LibraryError::FrozenAgents>()) {
      return std::unexpected(BatchDecisionError::InactiveAgents{frozen->agent_ids});
    }
    return std::unexpected(preflight_failed(item_id, replaced.error()));
  }
  return std::string(item_id);
}

template <class Bundle>
DiscoveryService::Result<void> DiscoveryService::ingest_renamed_conflict(std::string_view item_id,
                                                                         std::optional<std::string_view> new_name,
                                                                         Bundle bundle) {
  const CandidateSteps steps(item_id);
  // A missing name and one that normalizes to nothing end in the same refusal below.
  const std::string name = new_name ? content_contracts::normalize_name(*new_name) : std::string();
  if (name.empty()) {
    return std::unexpected(preflight_with_code(std::string(item_id), "conflict_unresolved", "new name is required"));
  }
  // The new name may clash as well, so it is looked up before anything is written; the conflict is
  // then reported instead of overwriting the other skill.
  ORVANE_TRY(taken, steps.of(library_->center_by_name(name)));
  if (taken->has_value()) {
    return std::unexpected(preflight_with_code(std::string(item_id), "skill_name_conflict", "new Skill name is already in use"));
  }
  // The bundle takes the normalized name, the same one just checked, so the check and the ingest
  // agree.
  bundle.name = name;
  ORVANE_TRY_VOID(steps.of(ingest_content(*library_, std::move(bundle))));
  return {};
}

// Compares file by file, so it loads both bundles in full and does not use the hash-only way of
// project_conflict. It changes neither side.
DiscoveryService::Result<content_contracts::ContentComparison> DiscoveryService::compare_candidate(
    std::string_view item_id) {
  ORVANE_TRY(item, stored_candidate(item_id));
  ORVANE_TRY(bundle, candidate_bundle(*item));
  const CandidateSteps steps(item_id);
  ORVANE_TRY(existing, steps.of(library_->center_by_name(bundle->name)));
  // A comparison needs two sides, so a name that no library skill holds is an error here, whereas
  // project_conflict reports it as no conflict.
  if (!existing->has_value()) return std::unexpected(preflight_failed(item_id, "same-name library Skill was not found"));
  ORVANE_TRY(library_bundle, steps.of(library_->content_bundle(**existing)));
  // The library's bundle is the first argument and the candidate's the second; swapping them would
  // turn the direction of the comparison around.
  ORVANE_TRY(comparison, steps.of(content_contracts::ContentComparison::between(*library_bundle, *bundle)));
  return std::move(*comparison);
}

}  // namespace orvane::discovery
