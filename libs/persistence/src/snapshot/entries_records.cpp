/*
 * Brings the database rows for managed links in line with a planned import. Forgotten relations
 * are deleted first; then each target loses its old rows and, unless it is a removal or its skill
 * is gone, gets a new entry row and a new application row. The new row stores the link's identity,
 * taken from the staged step or read from disk, so a link created without one has to be in place
 * by then. No transaction is started here, so undoing the earlier statements after a failure is up
 * to the caller.
 */
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "snapshot/snapshot_error.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/state/entry_identity.hpp"
#include "snapshot/entries.hpp"
#include "snapshot/record_statements.hpp"

namespace orvane::persistence::snapshot::snapshot_import::entries {
namespace {

namespace fs = std::filesystem;
namespace em = agents;
using sql = records::statements::Sql;

// Paths may hold arbitrary bytes, while these columns hold text, so a path that is not valid UTF-8
// is an error and is not stored altered.
std::expected<std::string, SnapshotError> text_of(const fs::path& path) {
  if (!base::is_valid_utf8(path.native())) return std::unexpected(records::invalid());
  return path.native();
}

// The identity the link has after the import, as recorded while it was staged.
std::expected<state::EntryIdentity, SnapshotError> identity_after(const EntryTarget& target) {
  if (const auto* keep = std::get_if<EntryChange::Keep>(&target.change.value)) return keep->identity;
  if (const auto* replace = std::get_if<EntryChange::Replace>(&target.change.value)) {
    // A replacement with no staged identity never got that far, so there is nothing true to
    // record.
    if (!replace->replacement.staged) return std::unexpected(records::invalid());
    return *replace->replacement.staged;
  }
  // std::get throws on a Remove, which is why write() skips removals before it calls this.
  const auto& creation = std::get<EntryChange::Create>(target.change.value).creation;
  if (creation.staged) return *creation.staged;
  auto read = state::links::identity(target.entry.entry_path);
  if (!read) return std::unexpected(records::invalid());
  return *read;
}

// The row ids of the stored managed entries by agent and entry path.
using StoredEntryRows = std::map<std::pair<std::string, std::string>, std::vector<std::int64_t>>;

// Maps each pair to a list, since several rows may share it. The typeof filter leaves out values
// that are not text, because SQLite would convert a number when it is read as text and it could
// then match a path.
std::expected<StoredEntryRows, SnapshotError> stored_entry_rows(sqlite::Connection& connection) {
  ORVANE_TRY(statement, sql::prepare(connection, "SELECT rowid, agent_id, entry_path FROM managed_entries "
                                                 "WHERE typeof(agent_id) = 'text' AND typeof(entry_path) = 'text'"));
  StoredEntryRows rows;
  while (true) {
    ORVANE_TRY(more, sql::step(*statement));
    if (!*more) return rows;
    rows[{statement->column_text(1), statement->column_text(2)}].push_back(statement->column_int64(0));
  }
}

}  // namespace

std::expected<void, SnapshotError> write(const Entries& entries, sqlite::Connection& connection) {
  ORVANE_TRY(forget, sql::prepare(connection,
                             "DELETE FROM agent_applications WHERE agent_id=?1 AND center_id IN "
                             "(SELECT id FROM centers WHERE normalized_name=?2)"));
  for (const auto& [agent_id, key] : entries.forgotten_relations) {
    // Each prepared statement is run and reset in turn, so it can be bound again for the next
    // pair.
    forget->bind(1, agent_id).bind(2, key);
    ORVANE_TRY_VOID(sql::run_and_reset(*forget));
  }

  // The rows the loop replaces, found in one pass: no index leads from an entry's path to its
  // row, so a delete by path scanned the agent's rows once per entry (quadratic in the
  // library). The loop never deletes a row it inserted, since no two targets share a path.
  ORVANE_TRY(stored_rows, stored_entry_rows(connection));
  ORVANE_TRY(drop_entry, sql::prepare(connection, "DELETE FROM managed_entries WHERE rowid=?1"));
  ORVANE_TRY(center, sql::prepare(connection, "SELECT id FROM centers WHERE kind='skill' AND normalized_name=?1"));
  ORVANE_TRY(drop_application, sql::prepare(connection, "DELETE FROM agent_applications WHERE center_id=?1 AND agent_id=?2"));
  ORVANE_TRY(insert_entry, sql::prepare(connection,
                                   "INSERT INTO managed_entries(agent_id,entry_name,center_id,entry_path,"
                                   "expected_target_path,expected_artifact_hash,entry_identity_json) "
                                   "VALUES(?1,?2,?3,?4,?5,?6,?7)"));
  ORVANE_TRY(insert_application, sql::prepare(connection,
                                         "INSERT INTO agent_applications(center_id,agent_id,applied_artifact_hash) "
                                         "VALUES(?1,?2,?3)"));
  for (const auto& target : entries.targets) {
    const auto& plan = target.entry;
    ORVANE_TRY(entry_path, text_of(plan.entry_path));
    if (auto rows = stored_rows->find({plan.agent_id, *entry_path}); rows != stored_rows->end()) {
      // SQLite may give a rowid freed here to a later insert. That row stays, as the rowid is
      // listed under this path alone and is not visited again.
      for (const std::int64_t rowid : rows->second) {
        drop_entry->bind(1, rowid);
        ORVANE_TRY_VOID(sql::run_and_reset(*drop_entry));
      }
    }

    center->bind(1, target.skill_key);
    ORVANE_TRY(found, sql::step(*center));
    // The text is copied out before the reset, after which the column can no longer be read. The
    // reset itself is needed before the next target can be bound.
    const std::string center_id = *found ? center->column_text(0) : std::string();
    center->reset();
    center->clear_bindings();
    // A skill the import removed took its rows with it.
    if (!*found) continue;

    // For a removal this delete completes the work; for the other changes it makes room for the
    // row inserted below.
    drop_application->bind(1, center_id).bind(2, plan.agent_id);
    ORVANE_TRY_VOID(sql::run_and_reset(*drop_application));
    if (std::holds_alternative<EntryChange::Remove>(target.change.value)) continue;

    ORVANE_TRY(identity, identity_after(target));
    if (!plan.entry_path.has_filename()) return std::unexpected(records::invalid());
    ORVANE_TRY(entry_name, text_of(plan.entry_path.filename()));
    ORVANE_TRY(target_path, text_of(plan.target_path));
    // The values follow the column order of the INSERT. The target path comes from the plan, so a
    // kept link retains the spelling it was stored with.
    insert_entry->bind(1, plan.agent_id)
        .bind(2, *entry_name)
        .bind(3, center_id)
        .bind(4, *entry_path)
        .bind(5, *target_path)
        .bind(6, target.hash)
        .bind(7, state::links::to_json_text(*identity));
    ORVANE_TRY_VOID(sql::run_and_reset(*insert_entry));
    // The same hash goes into both rows, so the applied content and the content expected behind
    // the link agree.
    insert_application->bind(1, center_id).bind(2, plan.agent_id).bind(3, target.hash);
    ORVANE_TRY_VOID(sql::run_and_reset(*insert_application));
  }
  return {};
}

}  // namespace orvane::persistence::snapshot::snapshot_import::entries
