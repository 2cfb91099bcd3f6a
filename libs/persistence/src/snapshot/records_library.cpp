/*
 * Writes the skills, subagents, origins, agent intents and preferences of a target account
 * snapshot into the database behind the given connection. `skills` has to run first: the map it
 * returns, from name key to center id, is what `origins` and `intents` use to find the center a
 * name key stands for. Stored rows are matched to the target by normalized name, so an object that
 * stays keeps its id. The functions stop at the first failure and open no transaction themselves,
 * so undoing the statements that already ran is up to the caller.
 */
#include <exception>

#include "orvane/base/uuid.hpp"
#include "snapshot/records.hpp"
#include "snapshot/projection.hpp"
#include "state/records/stored_preferences_reader.hpp"
#include "snapshot/snapshot_error.hpp"
#include "orvane/settings-contracts/settings_json.hpp"
#include "orvane/snapshot-format/paths.hpp"
#include "record_statements.hpp"

namespace orvane::persistence::snapshot::snapshot_import::records {

using namespace statements;
using snapshot_format::model::AccountSnapshot;

namespace library {

// An id comes from the stored row first, then from `chosen`, and only then is a new one made.
// `hashes` must have an entry for each target skill; a missing one ends the import as invalid.
std::expected<CenterIds, SnapshotError> skills(sqlite::Connection& connection, const AccountSnapshot& target,
                                                  const ArtifactHashes& hashes, const CenterIds& chosen) {
  // The stored skills are read completely, and the block closes the reading statement, before the
  // deletes and upserts below change the same table.
  std::map<std::string, std::string> stored;
  {
    ORVANE_TRY(statement, Sql::prepare(connection, "SELECT normalized_name, id FROM centers WHERE kind = 'skill'"));
    while (true) {
      ORVANE_TRY(more, Sql::step(*statement));
      if (!*more) break;
      stored.insert_or_assign(statement->column_text(0), statement->column_text(1));
    }
  }
  // Deleting a skill takes its translation, origins, applications, intents, entries, source
  // check and versions with it; one with saved agent originals is refused by the schema.
  ORVANE_TRY(remove, Sql::prepare(connection, "DELETE FROM centers WHERE id = ?1"));
  // With a and b stored and b and c in the target, a is deleted here, b is updated below under its
  // old id, and c is inserted.
  for (const auto& [name_key, id] : stored) {
    if (target.skills.contains(name_key)) continue;
    remove->bind(1, id);
    ORVANE_TRY_VOID(Sql::run_and_reset(*remove));
  }

  // On a known id the row is updated in place. Deleting and inserting it again would take its
  // dependent rows along, as the deletion above does.
  ORVANE_TRY(upsert, Sql::prepare(connection,
                             "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) "
                             "VALUES (?1, 'skill', ?2, ?3, ?4) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
                             "normalized_name = excluded.normalized_name, artifact_hash = excluded.artifact_hash"));
  // The old translation is cleared for every target skill, even one that brings none, so that a
  // translation missing from the target does not linger in the database.
  ORVANE_TRY(clear_translation, Sql::prepare(connection, "DELETE FROM center_description_translations WHERE center_id = ?1"));
  ORVANE_TRY(insert_translation, Sql::prepare(connection,
                                         "INSERT INTO center_description_translations (center_id, confirmed_text, "
                                         "target_language, source_hash) VALUES (?1, ?2, ?3, ?4)"));
  CenterIds centers;
  for (const auto& [name_key, skill] : target.skills) {
    auto hash = hashes.find(name_key);
    if (hash == hashes.end()) return std::unexpected(invalid());
    auto kept = stored.find(name_key);
    auto picked = chosen.find(name_key);
    // A stored id wins over a chosen one because other rows already refer to it.
    const std::string id = kept != stored.end()     ? kept->second
                           : picked != chosen.end() ? picked->second
                                                    : base::uuid_v7();
    upsert->bind(1, id).bind(2, skill.object.name).bind(3, name_key).bind(4, hash->second);
    ORVANE_TRY_VOID(Sql::run_and_reset(*upsert));
    clear_translation->bind(1, id);
    ORVANE_TRY_VOID(Sql::run_and_reset(*clear_translation));
    if (const auto& translation = skill.object.description_translation) {
      insert_translation->bind(1, id)
          .bind(2, translation->text)
          .bind(3, translation->target_language)
          .bind(4, translation->source_hash);
      ORVANE_TRY_VOID(Sql::run_and_reset(*insert_translation));
    }
    // A failure above returns early, so a map that reaches the caller covers all target skills.
    centers.emplace(name_key, id);
  }
  return centers;
}

// Replaces the stored subagents by name key and decides for each whether its revision moves.
// `captured` supplies the local state that the target is compared with; the stored row itself is
// read only for its id and revision.
std::expected<void, SnapshotError> subagents(sqlite::Connection& connection,
                                                const snapshot_capture::CapturedSnapshot& captured,
                                                const AccountSnapshot& target) {
  // What a stored row passes on to its replacement: the id is kept as it is, the revision is kept
  // or advanced.
  struct Stored {
    std::string id;
    std::int64_t revision = 0;
  };
  std::map<std::string, Stored> stored;
  {
    ORVANE_TRY(statement, Sql::prepare(connection, "SELECT normalized_name, id, revision FROM subagents"));
    while (true) {
      ORVANE_TRY(more, Sql::step(*statement));
      if (!*more) break;
      stored.insert_or_assign(statement->column_text(0), Stored{statement->column_text(1), statement->column_int64(2)});
    }
  }
  ORVANE_TRY(remove, Sql::prepare(connection, "DELETE FROM subagents WHERE id = ?1"));
  for (const auto& [name_key, subagent] : stored) {
    if (target.subagents.contains(name_key)) continue;
    remove->bind(1, subagent.id);
    ORVANE_TRY_VOID(Sql::run_and_reset(*remove));
  }

  ORVANE_TRY(upsert, Sql::prepare(connection,
                             "INSERT INTO subagents (id, name, normalized_name, description, role_prompt, revision) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
                             "normalized_name = excluded.normalized_name, description = excluded.description, "
                             "role_prompt = excluded.role_prompt, revision = excluded.revision"));
  ORVANE_TRY(insert_member, Sql::prepare(connection,
                                    "INSERT INTO subagent_skills (subagent_id, skill_kind, skill_name_key) "
                                    "VALUES (?1, ?2, ?3)"));
  for (const auto& [name_key, subagent] : target.subagents) {
    std::string id;
    // A subagent that was not stored before starts at revision 1.
    std::int64_t revision = 1;
    if (auto kept = stored.find(name_key); kept != stored.end()) {
      id = kept->second.id;
      auto local = captured.snapshot.subagents.find(name_key);
      // The revision stays only if the captured subagent equals the target one in full. With
      // revision 4 stored, an equal subagent is written with 4 again, while a different one, or
      // one absent from the capture, gets what `next_revision` derives from 4.
      if (local != captured.snapshot.subagents.end() && local->second == subagent) {
        revision = kept->second.revision;
      } else {
        ORVANE_TRY(next, next_revision(kept->second.revision));
        revision = *next;
      }
    } else {
      id = base::uuid_v7();
    }
    upsert->bind(1, id)
        .bind(2, subagent.object.name)
        .bind(3, name_key)
        .bind(4, subagent.object.description)
        .bind(5, subagent.prompt)
        .bind(6, revision);
    ORVANE_TRY_VOID(Sql::run_and_reset(*upsert));
    // Members are stored by kind and name rather than by center id, which is why this function
    // needs no `CenterIds`.
    for (const auto& member : subagent.object.skills) {
      insert_member->bind(1, id).bind(2, member.kind).bind(3, member.name);
      ORVANE_TRY_VOID(Sql::run_and_reset(*insert_member));
    }
  }
  return {};
}

// Links each skill's center to the items its origins name. A skill without a center or an origin
// without a candidate fails the import instead of being left out.
std::expected<void, SnapshotError> origins(sqlite::Connection& connection, const AccountSnapshot& target,
                                              const CenterIds& centers, const CandidateIndex& candidates) {
  ORVANE_TRY(insert, Sql::prepare(connection, "INSERT INTO origins (center_id, item_id) VALUES (?1, ?2)"));
  for (const auto& [name_key, skill] : target.skills) {
    auto center = centers.find(name_key);
    if (center == centers.end()) return std::unexpected(invalid());
    for (const auto& origin : skill.object.origins) {
      // The index is keyed by a pair, the source key and a key made from kind and relative path,
      // so the same path under two sources finds two separate entries.
      auto item = candidates.find(
          {origin.source_key, snapshot_format::paths::candidate_key(origin.kind, origin.relative_path)});
      if (item == candidates.end()) return std::unexpected(invalid());
      insert->bind(1, center->second).bind(2, item->second);
      ORVANE_TRY_VOID(Sql::run_and_reset(*insert));
    }
  }
  return {};
}

}  // namespace library

std::expected<void, SnapshotError> intents(sqlite::Connection& connection, const AccountSnapshot& target,
                                              const CenterIds& centers) {
  // Agents and intents are rebuilt from nothing rather than compared, so whatever the target does
  // not list is gone afterwards. A target without agents leaves both tables empty.
  ORVANE_TRY_VOID(Sql::execute(connection, "DELETE FROM agent_skill_intents; DELETE FROM account_agents"));
  ORVANE_TRY(insert_agent, Sql::prepare(connection, "INSERT INTO account_agents (agent_id) VALUES (?1)"));
  ORVANE_TRY(insert_intent, Sql::prepare(connection,
                                    "INSERT INTO agent_skill_intents (center_id, agent_id, enabled) VALUES (?1, ?2, ?3)"));
  for (const auto& [agent_id, agent] : target.agents) {
    // The agent row is written even if the agent has no intents, so the agent itself is still
    // recorded.
    insert_agent->bind(1, agent_id);
    ORVANE_TRY_VOID(Sql::run_and_reset(*insert_agent));
    for (const auto& [name_key, enabled] : agent.skill_intents) {
      auto center = centers.find(name_key);
      if (center == centers.end()) return std::unexpected(invalid());
      // A disabled intent is stored as a row of its own, which keeps it distinct from having no
      // intent for that skill.
      insert_intent->bind(1, center->second).bind(2, agent_id).bind(3, enabled);
      ORVANE_TRY_VOID(Sql::run_and_reset(*insert_intent));
    }
  }
  return {};
}

// Applies the target's preferences on top of the stored overrides and writes the result back under
// a new revision. Missing, unreadable or unwritable preferences all end as the same invalid
// failure.
std::expected<void, SnapshotError> preferences(sqlite::Connection& connection, const AccountSnapshot& target) {
  std::int64_t revision = 0;
  std::string stored_text;
  {
    ORVANE_TRY(statement, Sql::prepare(connection, "SELECT revision, overrides_json FROM desktop_preferences WHERE id = 1"));
    ORVANE_TRY(found, Sql::step(*statement));
    if (!*found) return std::unexpected(invalid());
    revision = statement->column_int64(0);
    stored_text = statement->column_text(1);
    // The second step runs the statement to its end and insists that there was exactly one row.
    ORVANE_TRY(another, Sql::step(*statement));
    if (*another) return std::unexpected(invalid());
  }
  auto stored = state::settings::read_stored_preferences(stored_text);
  if (!stored) return std::unexpected(invalid());
  auto next = projection::apply_preferences(target, *stored);
  if (!next) return std::unexpected(invalid());
  // Equal preferences write nothing, so the revision moves only with a real change.
  if (*next == *stored) return {};

  ORVANE_TRY(next_value, next_revision(revision));
  std::string text;
  try {
    text = settings_contracts::write_user_overrides(*next);
  } catch (const std::exception&) {  // text that is not UTF-8 cannot be written as JSON
    return std::unexpected(invalid());
  }
  // Revision and text change in one statement, so neither can be stored without the other.
  ORVANE_TRY(update, Sql::prepare(connection, "UPDATE desktop_preferences SET revision = ?1, overrides_json = ?2 WHERE id = 1"));
  update->bind(1, *next_value).bind(2, text);
  return Sql::run_and_reset(*update);
}

}  // namespace orvane::persistence::snapshot::snapshot_import::records
