/*
 * Tells whether a center may be changed, and counts the stored rows that depend on each agent or
 * source provider. The change check gathers the agents related to the center and then asks an
 * optional policy. The two counts each pass a grouped query to one shared reader, which fills a
 * map. Nothing here writes to the database.
 */
#include "orvane/persistence/state/managed_storage.hpp"

#include "orvane/base/try.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "state/database/database_steps.hpp"

namespace orvane::persistence::state {
namespace {

using Counts = std::map<std::string, std::uint64_t>;

// The query must give the key in column 0 and its count in column 1. Both callers group by the
// key, so no count is replaced by a later row; no rows give an empty map.
std::expected<Counts, StateError> count_groups(const StateStore& store, std::string_view sql) {
  ORVANE_TRY(held, store.persistence_connection());
  ORVANE_TRY(statement, DatabaseSql::prepare(held->connection(), sql));
  Counts counts;
  while (true) {
    ORVANE_TRY(row, DatabaseSql::step(*statement));
    if (!*row) return counts;
    counts[statement->column_text(0)] = static_cast<std::uint64_t>(statement->column_int64(1));
  }
}

}  // namespace

// Without a policy the change is allowed before the database is read. A database failure comes
// back as a text, never as permission.
CenterMutationCheck ManagedStorage::validate_center_mutation(std::string_view center_id) const {
  if (!center_mutation_policy_) return CenterMutationAllowed{};
  std::vector<std::string> related;
  {
    // The inner scope ends the hold on the connection before the policy runs. UNION lists an agent
    // once even when several tables name it.
    auto held = state_store_.connection();
    if (!held) return std::string(held.error().message());
    auto statement = held->connection().prepare(
        "SELECT agent_id FROM agent_applications WHERE center_id = ?1"
        " UNION SELECT agent_id FROM managed_entries WHERE center_id = ?1"
        " UNION SELECT i.agent_id FROM subagent_installations i"
        " JOIN subagent_skills s ON s.subagent_id = i.subagent_id"
        " JOIN centers c ON c.kind = s.skill_kind AND c.normalized_name = s.skill_name_key"
        " WHERE c.id = ?1");
    if (!statement) return std::string(statement.error().message());
    statement->bind(1, center_id);
    while (true) {
      auto row = statement->step();
      if (!row) return std::string(row.error().message());
      if (!*row) break;
      related.push_back(statement->column_text(0));
    }
  }
  auto allowed = center_mutation_policy_->validate(related);
  if (!allowed) return allowed.error();
  return CenterMutationAllowed{};
}

// UNION ALL keeps repeats, so an agent with two applications and one managed entry counts 3.
// Sources without an agentId give NULL and are left out.
std::expected<Counts, StateError> ManagedStorage::extension_relationship_counts() const {
  return count_groups(state_store_,
                      "SELECT agent_id, COUNT(*) FROM ("
                      " SELECT agent_id FROM agent_applications"
                      " UNION ALL SELECT agent_id FROM managed_entries"
                      " UNION ALL SELECT agent_id FROM subagent_installations"
                      " UNION ALL SELECT json_extract(metadata_json, '$.agentId') AS agent_id FROM sources"
                      " WHERE provider_id = 'agent-filesystem')"
                      " WHERE agent_id IS NOT NULL GROUP BY agent_id");
}

// One source with two items and one origin between them adds 4 to its provider's count.
std::expected<Counts, StateError> ManagedStorage::source_extension_relationship_counts() const {
  return count_groups(state_store_,
                      "SELECT provider_id, COUNT(*) FROM ("
                      " SELECT provider_id FROM sources"
                      " UNION ALL SELECT s.provider_id FROM items i JOIN sources s ON s.id = i.source_id"
                      " UNION ALL SELECT s.provider_id FROM origins o JOIN items i ON i.id = o.item_id"
                      " JOIN sources s ON s.id = i.source_id)"
                      " GROUP BY provider_id");
}

}  // namespace orvane::persistence::state
