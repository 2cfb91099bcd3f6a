/*
 * Gathers what removing one skill would affect into a single impact record. The first half of
 * skill_removal_impact fills it from the database through one held connection; the second half
 * adds the working copy's edits and the subagents, which are looked up through the storage
 * instead. The halves cannot be swapped, because add_unsaved_edits takes the skill id and artifact
 * hash from the record that the queries filled. The first step that fails ends the read with its
 * error, so a half-filled record is not returned.
 */
#include "lifecycle/removal_impact.hpp"

#include <algorithm>

#include "orvane/base/try.hpp"
#include "lifecycle/bound_statements.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "agents/subagent_port.hpp"
#include "orvane/content-contracts/content_comparison.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/working_folders.hpp"

namespace orvane::persistence::lifecycle::removal {
namespace {

// Column 0 of every row, as text.
std::expected<std::vector<std::string>, LifecycleError> column_texts(sqlite::Connection& connection, std::string_view sql,
                                                                 std::string_view center_id) {
  ORVANE_TRY(statement, bound_statements::Sql::prepare(connection, sql));
  statement->bind(1, center_id);
  std::vector<std::string> values;
  while (true) {
    ORVANE_TRY(row, bound_statements::Sql::step(*statement));
    // Running out of rows is the normal end, so a query that matches nothing gives an empty list
    // and not an error.
    if (!*row) return values;
    values.push_back(statement->column_text(0));
  }
}

// The working copy's edits, which removing the skill deletes with it. One that cannot be read is
// listed without its changes: what it holds is not known, only that it is not the saved content.
std::expected<void, LifecycleError> add_unsaved_edits(const state::ManagedStorage& storage,
                                                      catalog::port::ContentRemovalImpact& impact) {
  // The id and hash are read from `impact`, so the caller must have filled both before this call.
  const auto folder = storage.working_path(impact.center_id, impact.artifact_hash);
  auto copy = state::working_folders::working_copy(storage, impact.center_id, impact.artifact_hash);
  if (!copy) {
    impact.unsaved_edits = catalog::port::UnsavedEdits{folder, "", {}};
    return {};
  }
  // An absent working copy and one not marked as edited are treated alike: unsaved_edits stays
  // unset.
  if (!*copy || !(*copy)->edited) return {};
  auto saved = state::FileArtifactStore(storage.content_root(), storage.file_system_handle())
                   .observe_bundle(impact.artifact_hash, "", "");
  if (!saved) return std::unexpected(StoreError::of(saved.error()));
  // If the store has no bundle for the hash, the working copy is compared with an empty bundle
  // instead of the call failing.
  impact.unsaved_edits = catalog::port::UnsavedEdits{
      folder, (*copy)->content_hash,
      content_contracts::changes_between(saved->value_or(content_contracts::FileContentBundle{}), (*copy)->files)};
  return {};
}

}  // namespace

std::expected<catalog::port::ContentRemovalImpact, LifecycleError> skill_removal_impact(const state::ManagedStorage& storage,
                                                                                    std::string_view center_id) {
  catalog::port::ContentRemovalImpact impact;
  {
    // The block ends the life of `held` before the working copy and the subagents are read, so the
    // connection is not kept during that work.
    ORVANE_TRY(held, storage.state_store().connection());
    sqlite::Connection& connection = held->connection();
    ORVANE_TRY(skill, bound_statements::Sql::prepare(connection,
        "SELECT id, name, artifact_hash FROM centers WHERE id = ?1 AND kind = 'skill'"));
    skill->bind(1, center_id);
    ORVANE_TRY(row, bound_statements::Sql::step(*skill));
    // A center of another kind also ends here, since the query asks for kind 'skill' as well as
    // the id.
    if (!*row) return std::unexpected(std::string("skill_not_found"));
    impact.center_id = skill->column_text(0);
    impact.name = skill->column_text(1);
    impact.artifact_hash = skill->column_text(2);

    // Inner joins drop an origin whose item or source row is missing. With several origins the
    // lowest item id wins, so repeated reads name the same source; with none, both source fields
    // stay unset.
    ORVANE_TRY(origin, bound_statements::Sql::prepare(connection,
        "SELECT s.id, i.id FROM origins o JOIN items i ON i.id = o.item_id JOIN sources s ON s.id = i.source_id"
        " WHERE o.center_id = ?1 ORDER BY i.id LIMIT 1"));
    origin->bind(1, center_id);
    ORVANE_TRY(found, bound_statements::Sql::step(*origin));
    if (*found) {
      impact.source_id = origin->column_text(0);
      impact.source_item_id = origin->column_text(1);
    }

    ORVANE_TRY(agents, column_texts(connection, "SELECT agent_id FROM agent_applications WHERE center_id = ?1", center_id));
    // The query sets no order, so sorting here is what makes two reads of the same rows
    // comparable.
    std::ranges::stable_sort(*agents);
    impact.direct_agent_ids = std::move(*agents);
    ORVANE_TRY(paths, column_texts(connection, "SELECT entry_path FROM managed_entries WHERE center_id = ?1", center_id));
    for (auto& path : *paths) impact.managed_entry_paths.emplace_back(std::move(path));
    // Sorted after conversion, because paths compare by component and not by character: "a/b"
    // comes before "a-b" here, while as plain text "a-b" would come first.
    std::ranges::stable_sort(impact.managed_entry_paths);
    ORVANE_TRY(count, column_texts(connection, "SELECT COUNT(*) FROM content_versions WHERE center_id = ?1", center_id));
    // COUNT(*) yields one row even when nothing matches, so no versions arrives as the text "0"
    // and three as "3". The empty test keeps front() from being called on an empty list.
    impact.version_count = count->empty() ? 0 : std::stoull(count->front());
  }
  ORVANE_TRY_VOID(add_unsaved_edits(storage, impact));
  ORVANE_TRY(references, agents::subagent_port::removal_references(storage, center_id));
  for (auto& reference : *references)
    impact.subagents.push_back({std::move(reference.subagent_id), std::move(reference.name), reference.revision,
                                std::move(reference.agent_ids)});
  return impact;
}

}  // namespace orvane::persistence::lifecycle::removal
