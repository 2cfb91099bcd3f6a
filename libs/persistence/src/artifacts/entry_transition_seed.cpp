/*
 * Builds one transition from the old artifact to the new one for each managed entry row, in the
 * order of the rows. Each transition carries a flag saying whether the entry still matches what
 * its row recorded.
 */
#include "orvane/persistence/artifacts/entry_transition_seed.hpp"

#include "entries/lexical_path.hpp"
#include "orvane/persistence/entries/directory_links.hpp"

namespace orvane::persistence {

namespace em = entry_materialization;

namespace {

// The cheap path comparison comes first, then the entry must redirect to the old artifact or match
// it as an entity, and last its recorded identity must match. An error in any check counts as not
// controlled, so the caller gets a flag and never a failure.
bool is_controlled(const std::filesystem::path& old_artifact, const ManagedEntryRow& row) {
  if (em::lexical_components(row.expected_target_path.native()) != em::lexical_components(old_artifact.native())) {
    return false;
  }
  auto links = em::redirect_points_to(row.entry_path, old_artifact);
  if (!links) return false;
  if (!*links) {
    auto same = em::entity_matches(row.entry_path, old_artifact);
    if (!same || !*same) return false;
  }
  std::optional<std::string_view> recorded;
  if (row.entry_identity_json) recorded = *row.entry_identity_json;
  auto identity = em::matches_recorded_identity(row.entry_path, recorded);
  return identity && *identity;
}

}  // namespace

std::vector<EntryTransition> seed_entry_transitions(const std::filesystem::path& old_artifact,
                                                    const std::filesystem::path& new_artifact,
                                                    const std::vector<ManagedEntryRow>& rows) {
  std::vector<EntryTransition> transitions;
  transitions.reserve(rows.size());
  for (const ManagedEntryRow& row : rows) {
    transitions.push_back(EntryTransition{row.agent_id, row.entry_path, old_artifact, new_artifact,
                                          is_controlled(old_artifact, row), std::nullopt});
  }
  return transitions;
}

}  // namespace orvane::persistence
