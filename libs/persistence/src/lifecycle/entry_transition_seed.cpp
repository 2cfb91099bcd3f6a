/*
 * Decides for the managed entries of a skill whether a content change may move them. The target a
 * row expects is compared with the old artifact first; only if they agree is the entry on disk
 * tested against that target and then against its recorded identity. A failure that comes from the
 * system ends the whole run, while other failures just leave the entry uncontrolled.
 */
#include "lifecycle/entry_transition_seed.hpp"

#include "state/links/lexical_path.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/directory_links.hpp"

namespace orvane::persistence::lifecycle {

namespace em = agents;

namespace {

// A check that fails answers "not controlled", unless the disk failed it.
base::Result<bool, state::EntryFailure> checked(base::Result<bool, state::EntryFailure> answer) {
  // The ORVANE_TRY of the callers thus returns early only for system failures; the rest reach them
  // as a plain false.
  if (!answer && !state::failed_in_system(answer.error())) return false;
  return answer;
}

// The row's own spelling of its target when it names the old artifact: a link made under another
// spelling of the data directory (a link the user made, or the folder it leads to) names that.
base::Result<std::optional<std::filesystem::path>, state::EntryFailure> recorded_old_target(
    const std::filesystem::path& old_artifact, const ManagedEntryRow& row, const base::FileSystem& files) {
  // Equal path components settle the question without asking the file system.
  if (state::lexical_components(row.expected_target_path.native()) == state::lexical_components(old_artifact.native()))
    return std::optional<std::filesystem::path>(old_artifact);
  ORVANE_TRY(same, checked(state::names_same_folder(row.expected_target_path, old_artifact, files)));
  if (!*same) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(row.expected_target_path);
}

base::Result<bool, state::EntryFailure> is_controlled(const std::filesystem::path& old_target,
                                                      const ManagedEntryRow& row, const base::FileSystem& files) {
  // Matching the target is not enough: whether by link or by equal content, the entry must still
  // pass the identity check at the end.
  ORVANE_TRY(links, checked(state::redirect_points_to(row.entry_path, old_target, files)));
  if (!*links) {
    ORVANE_TRY(same, checked(state::entity_matches(row.entry_path, old_target, files)));
    if (!*same) return false;
  }
  std::optional<std::string_view> recorded;
  if (row.entry_identity_json) recorded = *row.entry_identity_json;
  return checked(state::is_recorded_entry(row.entry_path, recorded, old_target, files));
}

}  // namespace

std::expected<std::vector<EntryTransition>, LifecycleError> seed_entry_transitions(const std::filesystem::path& old_artifact,
                                                    const std::filesystem::path& new_artifact,
                                                    const std::vector<ManagedEntryRow>& rows,
                                                    const base::FileSystem& files) {
  std::vector<EntryTransition> transitions;
  transitions.reserve(rows.size());
  for (const ManagedEntryRow& row : rows) {
    ORVANE_TRY(old_target, recorded_old_target(old_artifact, row, files));
    bool controlled = false;
    if (*old_target) {
      ORVANE_TRY(checked_entry, is_controlled(**old_target, row, files));
      controlled = *checked_entry;
    }
    // Uncontrolled rows get a transition too, so positions match the rows: two rows of which the
    // second was taken over give controlled true, then false. An uncontrolled one carries
    // old_artifact as its old target, even when the row's own spelling had matched.
    transitions.push_back(EntryTransition{row.agent_id, row.entry_path, controlled ? **old_target : old_artifact,
                                          new_artifact, controlled, std::nullopt});
  }
  return transitions;
}

}  // namespace orvane::persistence::lifecycle
