/*
 * Applies a user's conflict decisions to a three-way merge and reports what is still open.
 * resolve_state does the work in a fixed order: text and field conflicts from the merge first,
 * then broken references, then the remaining snapshot rules, because each stage can be judged only
 * once the one before it is settled. The review function shows the open conflicts with their
 * values on all three sides, while the resolve function returns the finished tree and the
 * decisions only when nothing is open. Both recompute everything from the three inputs, so no
 * state is kept between calls.
 */
#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "resolution_steps.hpp"

namespace orvane::membership_sync {

namespace resolution {

namespace {

using Error = SnapshotResolutionError;
using Choice = sync_contracts::SnapshotConflictChoice;
using sync_contracts::SnapshotConflictFieldEdit;
using sync_contracts::SnapshotJsonChange;

// Ignores the kind, unlike the equality used by contains, because two conflicts of different kinds
// can still write to the same spot.
bool same_place(const SnapshotConflict& a, const SnapshotConflict& b) {
  return a.path == b.path && a.pointer == b.pointer;
}

template <typename List>
bool contains(const List& list, const SnapshotConflict& conflict) {
  return std::find(list.begin(), list.end(), conflict) != list.end();
}

struct QueuedPlace {
  SnapshotConflict place;
  SnapshotConflictValue value;
};

// Only the success of decoding matters here. A broken input is rejected up front, so it cannot
// show up later as a conflict for the user to decide.
std::expected<void, Error> validate_inputs(const SnapshotFileTree& base, const SnapshotFileTree& local,
                                           const SnapshotFileTree& remote) {
  for (const SnapshotFileTree* side : {&base, &local, &remote}) {
    ORVANE_TRY(decoded, snapshot_format::decode_snapshot(*side));
  }
  return {};
}

}  // namespace

// Changes the tree in two rounds: whole values from the chosen sides first, field edits second, so
// an edit wins over a chosen value at the same place. The tree may be partly changed when an error
// is returned. The result lists the decided references with their related places.
std::expected<std::vector<RelationConflict>, Error> apply_relationship_choices(
    const SnapshotFileTree& base, const SnapshotFileTree& local, const SnapshotFileTree& remote,
    SnapshotFileTree& tree, const std::vector<SnapshotConflict>& merge_conflicts,
    const std::vector<SnapshotConflictResolution>& resolutions) {
  // Computed once, before any choice is applied, so every decision is matched against the same
  // list and the order of the resolutions does not affect which conflicts are known.
  std::vector<RelationConflict> references = relationship_conflicts(tree);
  std::vector<RelationConflict> decided;
  std::vector<QueuedPlace> queued;
  std::vector<SnapshotConflictFieldEdit> edits;

  for (const auto& resolution : resolutions) {
    // Merge conflicts were already applied by resolve_state and must not be looked up among the
    // references.
    if (contains(merge_conflicts, resolution.conflict)) continue;
    auto reference = std::find_if(references.begin(), references.end(),
                                  [&](const RelationConflict& entry) { return entry.conflict == resolution.conflict; });
    if (reference == references.end()) return std::unexpected(Error::Kind::UnknownConflict);
    decided.push_back(*reference);

    if (const auto* fields = std::get_if<Choice::Fields>(&resolution.choice.value)) {
      if (fields->edits.empty()) return std::unexpected(Error::Kind::InvalidChoice);
      for (const auto& edit : fields->edits) {
        // Edits may touch only the conflict itself or one of its related places. An empty pointer
        // is refused as well, because it names a whole file and not a field.
        bool known = edit.location == reference->conflict || contains(reference->related, edit.location);
        if (edit.location.pointer.empty() || !known) return std::unexpected(Error::Kind::InvalidChoice);
        edits.push_back(edit);
      }
      continue;
    }
    ORVANE_TRY(value, chosen_value(base, local, remote, resolution));
    queued.push_back({reference->conflict, std::move(*value)});
    // Choosing a side takes the related places from that side too, so both ends of a reference
    // come from the same snapshot. Any other choice has no side to read from and sets only the
    // conflict's own place.
    const SnapshotFileTree* side = nullptr;
    if (std::holds_alternative<Choice::Base>(resolution.choice.value)) side = &base;
    if (std::holds_alternative<Choice::Local>(resolution.choice.value)) side = &local;
    if (std::holds_alternative<Choice::Remote>(resolution.choice.value)) side = &remote;
    if (!side) continue;
    for (const auto& location : reference->related) {
      ORVANE_TRY(related, value_at(*side, location));
      queued.push_back({location, std::move(*related)});
    }
  }

  for (std::size_t i = 0; i < queued.size(); ++i) {
    const auto& [place, value] = queued[i];
    bool edited = std::any_of(edits.begin(), edits.end(),
                              [&](const SnapshotConflictFieldEdit& edit) { return same_place(edit.location, place); });
    // Two decisions may share a related place. If one wants value 1 there and the other 2, they
    // contradict each other, unless a field edit names that place and settles it in the next
    // round. Equal values are simply written twice.
    if (!edited) {
      for (std::size_t j = 0; j < i; ++j) {
        if (same_place(queued[j].place, place) && !same_value(queued[j].value, value)) {
          return std::unexpected(Error::Kind::IncompatibleChoices);
        }
      }
    }
    ORVANE_TRY_VOID(apply_value(tree, place, value));
  }

  for (std::size_t i = 0; i < edits.size(); ++i) {
    const auto& edit = edits[i];
    for (std::size_t j = 0; j < i; ++j) {
      // Two edits of one place are refused even when they agree, so the outcome never depends on
      // their order.
      if (same_place(edits[j].location, edit.location)) return std::unexpected(Error::Kind::Duplicate);
    }
    // Stays empty for a change that is not a Set, and apply_field receives that empty value.
    std::optional<nlohmann::json> value;
    if (const auto* set = std::get_if<SnapshotJsonChange::Set>(&edit.change.value)) value = set->value;
    ORVANE_TRY_VOID(apply_field(tree, edit.location, value));
  }
  return decided;
}

// Returns a state with open conflicts, or one whose tree has passed decoding and has been encoded
// again. A resolution that matches no conflict is an error and is not ignored.
std::expected<ResolvedState, Error> resolve_state(const SnapshotFileTree& base, const SnapshotFileTree& local,
                                                  const SnapshotFileTree& remote, SnapshotTextMerger& merger,
                                                  const std::vector<SnapshotConflictResolution>& resolutions) {
  ORVANE_TRY_VOID(validate_inputs(base, local, remote));
  std::set<SnapshotConflict> named;
  for (const auto& resolution : resolutions) {
    // Each conflict may be decided once. Without this check a later choice would quietly overwrite
    // an earlier one.
    if (!named.insert(resolution.conflict).second) return std::unexpected(Error::Kind::Duplicate);
  }
  ORVANE_TRY(candidate, merge_candidate(base, local, remote, merger));
  // Refers into candidate, which must stay alive for the rest of the function. Only its tree is
  // moved out below, so the list remains usable.
  const std::vector<SnapshotConflict>& merge_conflicts = candidate->conflicts;
  ResolvedState state{{}, {}, std::move(candidate->tree)};

  for (const auto& resolution : resolutions) {
    if (!contains(merge_conflicts, resolution.conflict)) continue;
    ORVANE_TRY(value, chosen_value(base, local, remote, resolution));
    ORVANE_TRY_VOID(apply_value(state.tree, resolution.conflict, *value));
  }

  for (const auto& conflict : merge_conflicts) {
    if (!named.contains(conflict)) state.open.push_back({conflict, {}});
  }
  // References are not examined while merge conflicts remain, since the tree is not final. A
  // resolution for anything other than a merge conflict therefore cannot be matched yet and is
  // refused.
  if (!state.open.empty()) {
    for (const auto& resolution : resolutions) {
      if (!contains(merge_conflicts, resolution.conflict)) return std::unexpected(Error::Kind::UnknownConflict);
    }
    return state;
  }

  // The whole-tree conflict may only appear once the references are decided. A decision on it
  // that the merged tree does not report yet waits until the references hold.
  const SnapshotConflict whole_tree{"", "", SnapshotConflictKind::InvalidReferences};
  std::optional<SnapshotConflictResolution> waiting;
  std::vector<SnapshotConflictResolution> others;
  auto names_whole_tree = [&](const SnapshotConflictResolution& each) { return each.conflict == whole_tree; };
  auto whole_tree_named = std::find_if(resolutions.begin(), resolutions.end(), names_whole_tree);
  if (whole_tree_named != resolutions.end()) {
    auto reported = relationship_conflicts(state.tree);
    bool listed = std::any_of(reported.begin(), reported.end(),
                              [&](const RelationConflict& entry) { return entry.conflict == whole_tree; });
    // If the tree already reports the whole-tree conflict, its resolution is handled with the
    // others. Otherwise it is held back, as apply_relationship_choices would reject it as unknown.
    if (!listed) {
      waiting = *whole_tree_named;
      std::remove_copy_if(resolutions.begin(), resolutions.end(), std::back_inserter(others), names_whole_tree);
    }
  }
  ORVANE_TRY(decided, apply_relationship_choices(base, local, remote, state.tree, merge_conflicts,
                                                 waiting ? others : resolutions));
  state.decided = std::move(*decided);
  for (const auto& resolution : resolutions) {
    // Merge decisions are added after the reference decisions and have no related places.
    if (contains(merge_conflicts, resolution.conflict)) state.decided.push_back({resolution.conflict, {}});
  }

  // Runs at most twice. A second pass happens only after the waiting whole-tree choice has been
  // applied, and waiting is then empty, so every path of that pass returns.
  while (true) {
    ORVANE_TRY(references, relations::conflicts(state.tree));
    if (!references->empty()) {
      // The waiting decision was for a tree whose references hold. Since they do not, it names a
      // conflict that this state does not have.
      if (waiting) return std::unexpected(Error::Kind::UnknownConflict);
      state.open = std::move(*references);
      return state;
    }
    // A tree whose references hold but that still breaks a snapshot rule stays open as the one
    // whole-tree conflict the merge reports for it, so that it can be reviewed and decided.
    auto decoded = snapshot_format::decode_snapshot(state.tree);
    if (!decoded) {
      if (!waiting) {
        state.open.push_back({whole_tree, {}});
        return state;
      }
      ORVANE_TRY(value, chosen_value(base, local, remote, *waiting));
      ORVANE_TRY_VOID(apply_value(state.tree, whole_tree, *value));
      state.decided.push_back({whole_tree, {}});
      waiting.reset();
      continue;
    }
    // The tree is already valid, so the held-back decision had nothing to decide and is rejected.
    if (waiting) return std::unexpected(Error::Kind::UnknownConflict);
    // Encoding the decoded snapshot again gives the tree the codec's own form, whatever the form
    // of the merged or edited files.
    ORVANE_TRY(encoded, snapshot_format::encode_snapshot(*decoded));
    state.tree = std::move(*encoded);
    return state;
  }
}

}  // namespace resolution

// The values come from the three inputs, not from the partly resolved tree, so the user compares
// the original sides. An empty result means that everything is decided.
std::expected<std::vector<SnapshotReviewedConflict>, SnapshotResolutionError> review_snapshot_resolution(
    const SnapshotFileTree& base, const SnapshotFileTree& local, const SnapshotFileTree& remote,
    SnapshotTextMerger& merger, const std::vector<SnapshotConflictResolution>& resolutions) {
  ORVANE_TRY(state, resolution::resolve_state(base, local, remote, merger, resolutions));
  std::vector<SnapshotReviewedConflict> reviewed;
  reviewed.reserve(state->open.size());
  for (const auto& entry : state->open) {
    ORVANE_TRY(base_value, resolution::value_at(base, entry.conflict));
    ORVANE_TRY(local_value, resolution::value_at(local, entry.conflict));
    ORVANE_TRY(remote_value, resolution::value_at(remote, entry.conflict));
    SnapshotReviewedConflict conflict{entry.conflict, std::move(*base_value), std::move(*local_value),
                                      std::move(*remote_value), {}};
    for (const auto& location : entry.related) {
      ORVANE_TRY(related_base, resolution::value_at(base, location));
      ORVANE_TRY(related_local, resolution::value_at(local, location));
      ORVANE_TRY(related_remote, resolution::value_at(remote, location));
      conflict.related.push_back(
          {location, std::move(*related_base), std::move(*related_local), std::move(*related_remote)});
    }
    reviewed.push_back(std::move(conflict));
  }
  return reviewed;
}

// The caller gets either open conflicts or a tree with its decisions, never both. A review with
// open entries leaves the tree unset.
std::expected<ResolvedSnapshotReview, SnapshotResolutionError> resolve_snapshot_review(
    const SnapshotFileTree& base, const SnapshotFileTree& local, const SnapshotFileTree& remote,
    SnapshotTextMerger& merger, const std::vector<SnapshotConflictResolution>& resolutions) {
  ORVANE_TRY(state, resolution::resolve_state(base, local, remote, merger, resolutions));
  ResolvedSnapshotReview review;
  if (!state->open.empty()) {
    for (auto& entry : state->open) review.open.push_back(std::move(entry.conflict));
    return review;
  }
  for (const auto& entry : state->decided) {
    // Read from the final tree, so a decision shows the value that really took effect, including
    // field edits and later choices at the same place.
    ORVANE_TRY(value, resolution::value_at(state->tree, entry.conflict));
    SnapshotResolvedConflict decision{entry.conflict, std::move(*value), {}};
    for (const auto& location : entry.related) {
      ORVANE_TRY(related, resolution::value_at(state->tree, location));
      decision.related.push_back({location, std::move(*related)});
    }
    review.decisions.push_back(std::move(decision));
  }
  // Moved only after the loop, which still reads every decided value from this tree.
  review.tree = std::move(state->tree);
  return review;
}

}  // namespace orvane::membership_sync
