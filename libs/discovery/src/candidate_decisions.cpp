// Carrying out a batch of candidate decisions: check everything, ask for the preview's token when
// skills leave the library, remove them in one library call, then ingest and record the rest.

#include <algorithm>
#include <map>

#include "orvane/agent-applications/application_projection.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/discovery/discovery_service.hpp"

namespace orvane::discovery {

using content_contracts::ContentBundle;
using content_contracts::FileContentBundle;
using content_contracts::LibraryError;
using sources::CandidateDecision;

namespace {

// The agent ids when the library refused because of frozen agents; empty for every other error,
// which the caller then reports as an incomplete batch.
std::optional<std::vector<std::string>> inactive_agents_of(const LibraryError& error) {
  if (const auto* frozen = error.get_if<LibraryError::FrozenAgents>()) return frozen->agent_ids;
  return std::nullopt;
}

}  // namespace

// What one change will do, settled before anything is written. At most one of `files`, `bundle`,
// `equal_center_id` and `removes_skill` is set, and it picks the step that carries the entry out;
// with none set, only the decision is recorded.
struct DiscoveryService::PlanEntry {
  sources::DecisionChange change;
  sources::StoredItem stored;
  // Content to ingest: named by its files where the source allows, else read whole.
  std::optional<FileContentBundle> files;
  std::optional<ContentBundle> bundle;
  // Managing joins the candidate to this library skill of equal content.
  std::optional<std::string> equal_center_id;
  // Un-managing removes this candidate's own library skill.
  bool removes_skill = false;

  // True only for a step out of Managed: Managed to Ignored or Pending counts, Managed to Managed
  // and Pending to Ignored do not.
  bool unmanages() const {
    return stored.decision == CandidateDecision::Managed && change.decision != CandidateDecision::Managed;
  }
};

DiscoveryService::DiscoveryService(std::shared_ptr<ContentRemovalReader> removals,
                                   std::shared_ptr<sources::DiscoveryRepository> repository,
                                   std::shared_ptr<content_contracts::LibraryCapability> library,
                                   std::shared_ptr<CandidateContent> content)
    : removals_(std::move(removals)),
      repository_(std::move(repository)),
      library_(std::move(library)),
      content_(std::move(content)) {}

DiscoveryService::Result<sources::StoredItem> DiscoveryService::stored_candidate(std::string_view item_id) {
  ORVANE_TRY(item, CandidateSteps(item_id).of(repository_->item(item_id)));
  // Its own code: the batch is not at fault, one id in it names nothing.
  if (!item->has_value())
    return std::unexpected(preflight_with_code(std::string(item_id), "candidate_missing", "candidate was not found"));
  return std::move(**item);
}

DiscoveryService::Result<ContentBundle> DiscoveryService::candidate_bundle(const sources::StoredItem& item) {
  return CandidateSteps(item.id).refused(content_->bundle(item));
}

DiscoveryService::Result<std::optional<FileContentBundle>> DiscoveryService::candidate_files(
    const sources::StoredItem& item) {
  return CandidateSteps(item.id).refused(content_->files(item));
}

// Decides what a refused preflight means. Only a name conflict can end well: if the library skill
// holding the name has the candidate's content, its id is returned so the candidate can join it.
// Different content gives a Conflict that carries both sides, and any other refusal is passed on
// as a failed preflight.
DiscoveryService::Result<std::string> DiscoveryService::equal_named_skill(std::string_view item_id,
                                                                          const LibraryError& refusal,
                                                                          const std::string& name,
                                                                          const std::string& candidate_hash) {
  const std::string id(item_id);
  const auto* taken = refusal.get_if<LibraryError::NameConflict>();
  if (taken == nullptr) return std::unexpected(preflight_failed(id, refusal));
  const CandidateSteps steps(id);
  ORVANE_TRY(existing, steps.of(library_->center_by_name(taken->name)));
  if (!existing->has_value()) {
    // The skill that caused the conflict can be gone by the time it is looked up. The refusal then
    // no longer describes the library, so the batch stops instead of guessing.
    return std::unexpected(preflight_with_code(id, "stale_candidate", "conflicting Skill was removed"));
  }
  // The measured hash is compared, not `artifact_hash` itself, since a skill may be stored under a
  // legacy hash that would never equal the candidate's.
  ORVANE_TRY(measured, steps.of(library_->measured_content_hash(taken->artifact_hash)));
  if (*measured != candidate_hash) {
    return std::unexpected(BatchDecisionError::Conflict{
        sources::DiscoveryConflict{id, name, candidate_hash, **existing, content_contracts::SkillContentRelation::Different}});
  }
  return (*existing)->id;
}

namespace {

// A skill is there to be linked into agents' folders under its name: a name no agent can hold
// (a colon, a reserved device name) is refused when it would enter the library, not at its first
// enable.
std::expected<void, BatchDecisionError> entry_name_refusal(const sources::StoredItem& item) {
  if (agent_applications::is_safe_entry_name(item.name)) return {};
  return std::unexpected(preflight_with_code(
      item.id, "unsafe_skill_name",
      "Skill name cannot be used as an Agent entry: " + item.name + "; rename its folder in the source"));
}

}  // namespace

// A trial read of the content of every candidate that would newly become managed. What is read is
// thrown away; only a refusal matters. Name conflicts with the library or within the batch are not
// looked for here, `plan` does that.
DiscoveryService::Result<void> DiscoveryService::check_managed_content(
    const std::vector<sources::DecisionChange>& changes) {
  for (const auto& change : changes) {
    if (change.decision != CandidateDecision::Managed) continue;
    ORVANE_TRY(stored, stored_candidate(change.item_id));
    // Already managed, so no content would be ingested and there is nothing to read.
    if (stored->decision == CandidateDecision::Managed) continue;
    ORVANE_TRY_VOID(entry_name_refusal(*stored));
    std::optional<FileContentBundle> named;
    if (library_->takes_named_files()) {
      ORVANE_TRY(files, candidate_files(*stored));
      named = std::move(*files);
    }
    // Reached with no files either because the library does not take them or because the source
    // cannot name them; the whole read is then the one that has to work.
    if (!named) ORVANE_TRY_VOID(candidate_bundle(*stored));
  }
  return {};
}

// Turns each change into an entry, or returns the first refusal. `stored[index]` must be the
// candidate of `normalized[index]`, and is moved out. The removals, ingests and records are left
// to the caller, so a refusal here comes before any of them.
DiscoveryService::Result<std::vector<DiscoveryService::PlanEntry>> DiscoveryService::plan(
    const std::vector<sources::DecisionChange>& normalized, std::vector<sources::StoredItem> stored) {
  std::vector<PlanEntry> entries;
  // Holds only content that will be ingested. Preflight compares a candidate with the library, so
  // two newcomers that clash with each other have to be caught here.
  std::map<std::string, std::string> hash_by_name_key;
  for (std::size_t index = 0; index < normalized.size(); ++index) {
    const auto& change = normalized[index];
    PlanEntry entry{change, std::move(stored[index]), std::nullopt, std::nullopt, std::nullopt, false};

    if (change.decision == CandidateDecision::Managed && entry.stored.decision != CandidateDecision::Managed) {
      ORVANE_TRY_VOID(entry_name_refusal(entry.stored));
      // Named by its files, the content is never held in memory whatever its size.
      std::optional<FileContentBundle> named;
      if (library_->takes_named_files()) {
        ORVANE_TRY(files, candidate_files(entry.stored));
        named = std::move(*files);
      }
      if (named) {
        auto accepted = library_->preflight(&*named);
        // Null both when the content was accepted and when it was refused for another reason, so
        // the branches below test `accepted` first. It points into `accepted` and is valid only as
        // long as that is.
        const auto* taken = accepted ? nullptr : accepted.error().get_if<LibraryError::NameConflict>();
        if (accepted) {
          entry.files = std::move(*named);
        } else if (taken != nullptr && !taken->artifact_hash.starts_with(content_contracts::content_hash_prefix)) {
          // A skill stored under a legacy hash is matched by the bytes themselves: read whole.
          named.reset();
        } else {
          // Refusals other than a name conflict come here too; `equal_named_skill` hands those
          // back as errors, so going on means an equal skill was found.
          ORVANE_TRY(center, equal_named_skill(change.item_id, accepted.error(), named->name, named->content_hash()));
          entry.equal_center_id = std::move(*center);
        }
      }
      // Three ways lead here: the library takes no named files, the source offered none, or the
      // legacy hash case above dropped them. Preflight runs on the bundle itself, as the earlier
      // answer was about the files or was never asked for.
      if (!named) {
        ORVANE_TRY(bundle, candidate_bundle(entry.stored));
        auto accepted = library_->preflight(&*bundle);
        if (accepted) {
          entry.bundle = std::move(*bundle);
        } else {
          ORVANE_TRY(center, equal_named_skill(change.item_id, accepted.error(), bundle->name, bundle->content_hash()));
          entry.equal_center_id = std::move(*center);
        }
      }
    }

    if (entry.bundle || entry.files) {
      const std::string& name = entry.files ? entry.files->name : entry.bundle->name;
      const std::string key = content_contracts::name_key(name);
      const std::string hash = entry.files ? entry.files->content_hash() : entry.bundle->content_hash();
      // `emplace` keeps the first hash seen for a key. Two candidates with one key and hashes h1,
      // h1 both pass; with h1, h2 the second one refuses the whole batch.
      const auto [found, inserted] = hash_by_name_key.emplace(key, hash);
      if (!inserted && found->second != hash) {
        return std::unexpected(preflight_with_code(entry.files ? entry.files->origin : entry.bundle->origin,
                                                   "skill_name_conflict",
                                                   "different Skill contents in this batch have the same name"));
      }
    }

    if (entry.unmanages()) {
      // A candidate that is the origin of no library skill leaves `removes_skill` false, and its
      // new decision is recorded like any other.
      ORVANE_TRY(center, CandidateSteps(change.item_id).of(library_->center_by_origin(change.item_id)));
      entry.removes_skill = center->has_value();
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Runs in stages: preview, token check, plan, removals, then the rest in order. A refusal up to
// the plan leaves everything as it was. After that nothing is rolled back, so failures mostly come
// as Incomplete, which sorts the batch's ids into failed, completed and not started.
DiscoveryService::Result<std::vector<std::string>> DiscoveryService::set_confirmed_decisions(
    const std::vector<sources::DecisionChange>& changes, std::optional<std::string_view> confirmation) {
  // Normalized once, each candidate read once: the plan takes what the preview read.
  ORVANE_TRY(normalized, normalized_changes(changes));
  std::vector<sources::StoredItem> stored;
  stored.reserve(normalized->size());
  ORVANE_TRY(preview, preview_normalized(*normalized, &stored));
  // Without a token the batch may run only if it removes nothing. A token that is given must match
  // the fresh preview even when there are no removals.
  if (!confirmation) {
    if (!preview->removals.empty()) return std::unexpected(BatchDecisionError::ConfirmationRequired{});
  } else if (*confirmation != preview->confirmation) {
    return std::unexpected(BatchDecisionError::PreviewStale{});
  }
  ORVANE_TRY(entries, plan(*normalized, std::move(stored)));

  std::vector<content_contracts::ManagedRemovalRequest> removals;
  for (const auto& entry : *entries) {
    if (entry.removes_skill) {
      // The target decision travels with the request, because the loop below records none for
      // these entries. Managed cannot occur here: `removes_skill` is set only when the change
      // leaves Managed.
      removals.push_back({entry.change.item_id, entry.change.decision == CandidateDecision::Ignored
                                                    ? content_contracts::UnmanagedDecision::Ignored
                                                    : content_contracts::UnmanagedDecision::Pending});
    }
  }
  if (!removals.empty()) {
    auto removed = library_->remove_managed_batch(removals);
    if (!removed) {
      const auto& failure = removed.error();
      if (auto agents = inactive_agents_of(failure.error)) {
        return std::unexpected(BatchDecisionError::InactiveAgents{std::move(*agents)});
      }
      BatchDecisionError::Incomplete incomplete{failure.failed, failure.removed, {}, std::string(failure.message())};
      // Everything neither failed nor removed counts as not started, including entries that remove
      // nothing. With removals a, b, c and an ingest d, where a is removed and b fails: failed b,
      // completed a, not started c and d.
      for (const auto& entry : *entries) {
        const std::string& id = entry.change.item_id;
        if (id != failure.failed && std::ranges::find(failure.removed, id) == failure.removed.end()) {
          incomplete.not_started.push_back(id);
        }
      }
      return std::unexpected(std::move(incomplete));
    }
  }

  std::vector<std::string> completed;
  // Builds the report for a failure at `index`. Removals ran before the loop, so those after
  // `index` are already completed: for ingest m1, removal r1, ingest m2 with m1 failing, r1 is
  // completed and m2 not started. It moves `completed` away, so it may be called once, right
  // before returning.
  const auto incomplete_at = [&](std::size_t index, std::string failure) {
    BatchDecisionError::Incomplete incomplete{(*entries)[index].change.item_id, std::move(completed), {},
                                              std::move(failure)};
    for (std::size_t later = index + 1; later < entries->size(); ++later) {
      const auto& rest = (*entries)[later];
      (rest.removes_skill ? incomplete.completed : incomplete.not_started).push_back(rest.change.item_id);
    }
    return incomplete;
  };
  // False past the end as well, which lets the batching loop below use it as its only stop
  // condition.
  const auto ingests = [&](std::size_t index) {
    if (index >= entries->size() || (*entries)[index].removes_skill) return false;
    return (*entries)[index].files.has_value() || (*entries)[index].bundle.has_value();
  };
  for (std::size_t index = 0; index < entries->size();) {
    auto& entry = (*entries)[index];
    if (ingests(index)) {
      // Neighbouring ingests go to the library as one batch, whichever kind their content is.
      std::size_t end = index;
      // A removal, a join or a plain decision ends the batch. Ingest, ingest, ignore, ingest gives
      // two library calls, with two contents and then one, and keeps the entries in order.
      std::vector<content_contracts::LibraryContent> contents;
      for (; ingests(end); ++end) {
        auto& taken = (*entries)[end];
        if (taken.files)
          contents.emplace_back(std::move(*taken.files));
        else
          contents.emplace_back(std::move(*taken.bundle));
      }
      auto results = library_->ingest_batch(std::move(contents));
      for (std::size_t offset = 0; offset < results.size(); ++offset) {
        if (!results[offset]) {
          return std::unexpected(base::caused_by(
              BatchDecisionError(incomplete_at(index + offset, std::string(results[offset].error().message()))),
              results[offset].error()));
        }
        completed.push_back((*entries)[index + offset].change.item_id);
      }
      // Fewer results than contents, all successful, means the library stopped early. With three
      // contents and two results, the entry at `index + 2` is named as the failed one.
      if (results.size() != end - index)
        return std::unexpected(incomplete_at(index + results.size(), "the library took in only part of the batch"));
      index = end;
      continue;
    }
    std::optional<std::string> failure;
    if (entry.removes_skill) {
      // Carried out by the removal batch.
    } else if (entry.equal_center_id) {
      auto joined = library_->associate_origin(*entry.equal_center_id, entry.change.item_id);
      if (!joined) failure = std::string(joined.error().message());
    } else {
      // Covers what has no library step: a candidate set to Ignored or Pending without a library
      // skill to remove, or one that stays Managed.
      auto recorded = repository_->set_decision(entry.change.item_id, entry.change.decision);
      if (!recorded) failure = recorded.error().message();
    }
    if (failure) return std::unexpected(incomplete_at(index, std::move(*failure)));
    completed.push_back(entry.change.item_id);
    ++index;
  }
  return completed;
}

}  // namespace orvane::discovery
