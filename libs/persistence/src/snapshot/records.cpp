/*
 * Replaces the stored library records by those of an import plan, in one fixed sequence of SQL
 * steps on the caller's connection. Stored item ids and translation revisions are read into memory
 * first, because deleting the sources takes those rows with it. Each planned source is then
 * inserted with its candidates, taking its ids either from derivation or from what was stored. The
 * ids written along the way are handed on to the later steps that link origins and intents to
 * them. The first error ends the sequence and is returned, leaving the earlier steps' changes for
 * the caller to roll back.
 */
#include "snapshot/records.hpp"

#include <tuple>
#include <variant>

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/uuid.hpp"
#include "snapshot/snapshot_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/source-contracts/stable_ids.hpp"
#include "orvane/snapshot-format/documents.hpp"
#include "orvane/snapshot-format/paths.hpp"
#include "record_statements.hpp"

namespace orvane::persistence::snapshot::snapshot_import::records {
namespace {

using namespace statements;
using snapshot_format::model::PortableTranslation;
using sync_contracts::PreparedSourceConfiguration;

// What has to outlive the deletion of an item: its id, and its translation revision, which is 0
// when it had no translation row.
struct StoredItem {
  std::string id;
  std::int64_t revision = 0;
};
// (source id, kind, relative path) -> the stored item.
using ItemIndex = std::map<std::tuple<std::string, std::string, std::string>, StoredItem>;

// Must run before the sources are deleted. The LEFT JOIN keeps items without a translation row,
// and COALESCE turns their missing revision into 0.
base::Result<ItemIndex, SnapshotError> item_index(sqlite::Connection& connection) {
  ORVANE_TRY(statement, Sql::prepare(connection,
                                "SELECT i.source_id, i.kind, i.relative_path, i.id, COALESCE(t.revision, 0) FROM items i "
                                "LEFT JOIN candidate_description_translations t ON t.item_id = i.id"));
  ItemIndex index;
  while (true) {
    // A failed step returns its error here, so a false value below means only that the rows have
    // run out.
    ORVANE_TRY(more, Sql::step(*statement));
    if (!*more) break;
    index.insert_or_assign({statement->column_text(0), statement->column_text(1), statement->column_text(2)},
                           StoredItem{statement->column_text(3), statement->column_int64(4)});
  }
  return index;
}

// Fills three consecutive parameters starting at `first`: text, target language, source hash. An
// absent translation binds explicit nulls, so the row does not depend on what the reused statement
// held for the previous candidate.
void bind_translation(sqlite::Statement& statement, int first, const std::optional<PortableTranslation>& translation) {
  if (!translation) {
    for (int offset = 0; offset < 3; ++offset) statement.bind_null(first + offset);
    return;
  }
  statement.bind(first, translation->text).bind(first + 1, translation->target_language).bind(first + 2, translation->source_hash);
}

// The source's row as its prepared configuration says it is restored on this device.
struct LocalSource {
  std::string provider_key;
  std::string locator;
  std::string provider_state;
  std::string metadata;
  std::string status;
  // The deferral code for a deferred source, or the restore-scan code for a resolved one.
  std::string last_error_code;
  // Chooses between derived ids (true) and kept or new ids (false) for the source and its items.
  bool resolved = false;
};

base::Result<LocalSource, SnapshotError> local_source(const std::string& source_key,
                                                      const PreparedSourceConfiguration& prepared) {
  if (const auto* deferred = std::get_if<PreparedSourceConfiguration::Deferred>(&prepared.value)) {
    std::string portable = "portable:" + source_key;
    // The values follow the field order of `LocalSource`. The list stops at the error code, so
    // `resolved` keeps its default of false.
    return LocalSource{portable, portable, R"({"version":1})", R"({"version":1})", "provider_unavailable", deferred->code};
  }
  // Anything not deferred must be a restored configuration, since std::get throws on any other
  // alternative.
  const auto& resolved = std::get<source_contracts::RestoredSourceConfiguration>(prepared.value);
  ORVANE_TRY(state, json(resolved.provider_state));
  ORVANE_TRY(metadata, json(resolved.metadata));
  return LocalSource{resolved.provider_key, resolved.locator, std::move(*state), std::move(*metadata), "failed",
                     std::string(restore_scan_required_code), true};
}

// A resolved source gets the id its provider derives from the provider key, and its candidates
// the ids the provider's scan gives them: the first refresh then updates these rows (decisions
// included) instead of colliding with them. A deferred source has no provider to scan it: it
// keeps the local id of its key or gets a new one.
std::string source_row_id(const std::string& provider_id, const LocalSource& local, const std::string* kept) {
  // The kept id is ignored here, so a resolved source can end up with another id than its stored
  // row had.
  if (local.resolved) return source_contracts::stable_source_id(source_contracts::SourceProviderId::unchecked(provider_id),
                                                                local.provider_key);
  return kept != nullptr ? *kept : base::uuid_v7();
}

// `stored` may be null, and only a deferred source uses it. For a resolved source, a kind that
// does not parse or an id that cannot be derived is an invalid import state; a deferred source's
// kind is not checked here.
base::Result<std::string, SnapshotError> item_row_id(const std::string& source_id, const LocalSource& local,
                                                     const std::string& kind, const std::string& relative_path,
                                                     const StoredItem* stored) {
  if (!local.resolved) return stored != nullptr ? stored->id : base::uuid_v7();
  auto content_kind = content_contracts::parse_content_kind(kind);
  if (!content_kind) return std::unexpected(invalid());
  auto id = source_contracts::stable_candidate_id(source_id, *content_kind, relative_path);
  if (!id) return std::unexpected(invalid());
  return std::move(*id);
}

base::Result<CandidateIndex, SnapshotError> write_sources(sqlite::Connection& connection,
                                                          const snapshot_capture::CapturedSnapshot& captured,
                                                          const sync_contracts::SnapshotImportPlan& plan,
                                                          const ItemIndex& items) {
  // Turns the captured id-to-key map round, to find a local id by source key. If two ids shared a
  // key, the one visited last would win.
  std::map<std::string, std::string> source_ids;
  for (const auto& [id, key] : captured.source_keys) source_ids.insert_or_assign(key, id);

  ORVANE_TRY(insert_source, Sql::prepare(connection,
                                    "INSERT INTO sources (id, provider_id, provider_key, name, locator, revision, "
                                    "provider_state_json, metadata_json, portable_configuration_json, status, "
                                    "last_error_code, last_error_message, present) "
                                    "VALUES (?1, ?2, ?3, ?4, ?5, '', ?6, ?7, ?8, ?9, ?10, NULL, 1)"));
  ORVANE_TRY(insert_item, Sql::prepare(connection,
                                  "INSERT INTO items (id, source_id, kind, name, relative_path, description, "
                                  "content_hash, read_token_json, present) VALUES (?1, ?2, ?3, ?4, ?5, ?6, '', '{}', 0)"));
  ORVANE_TRY(insert_decision, Sql::prepare(connection, "INSERT INTO decisions (item_id, decision) VALUES (?1, ?2)"));
  ORVANE_TRY(insert_translation, Sql::prepare(connection,
                                         "INSERT INTO candidate_description_translations (item_id, draft_text, "
                                         "draft_target_language, draft_source_hash, confirmed_text, "
                                         "confirmed_target_language, confirmed_source_hash, revision) "
                                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));

  CandidateIndex candidates;
  for (const auto& [source_key, source] : plan.snapshot.sources) {
    auto prepared = plan.prepared_sources.find(source_key);
    // Each source in the snapshot needs a prepared configuration, and a missing one ends the
    // import even if earlier sources were already inserted.
    if (prepared == plan.prepared_sources.end()) return std::unexpected(invalid());
    ORVANE_TRY(local, local_source(source_key, prepared->second));
    ORVANE_TRY(portable, json(source_contracts::to_json(source.object.portable_configuration())));
    auto kept = source_ids.find(source_key);
    const std::string source_id =
        source_row_id(source.object.provider_id, *local, kept != source_ids.end() ? &kept->second : nullptr);

    insert_source->bind(1, source_id)
        .bind(2, source.object.provider_id)
        .bind(3, local->provider_key)
        .bind(4, source.object.name)
        .bind(5, local->locator)
        .bind(6, local->provider_state)
        .bind(7, local->metadata)
        .bind(8, *portable)
        .bind(9, local->status)
        .bind(10, local->last_error_code);
    // The source row goes in before its items, which name it in source_id; likewise each item goes
    // in before its decision and translation.
    ORVANE_TRY_VOID(Sql::run_and_reset(*insert_source));

    for (const auto& [candidate_key, candidate] : source.candidates) {
      // The stored item is the one of the local source of this key, whichever id it had.
      const std::string& stored_source = kept != source_ids.end() ? kept->second : source_id;
      // For example, if the key's local source was stored as "a" and its derived id is "b", the
      // lookup uses "a" while the new item is written under "b".
      const auto stored = items.find({stored_source, candidate.kind, candidate.relative_path});
      const StoredItem* kept_item = stored != items.end() ? &stored->second : nullptr;
      ORVANE_TRY(item_id, item_row_id(source_id, *local, candidate.kind, candidate.relative_path, kept_item));
      // A stored revision of 4 gives 5, and an item with no stored translation gives 1. This runs
      // for every candidate, so a revision that cannot go up fails the import even when no
      // translation is written.
      ORVANE_TRY(next, next_revision(kept_item != nullptr ? kept_item->revision : 0));
      insert_item->bind(1, *item_id)
          .bind(2, source_id)
          .bind(3, candidate.kind)
          .bind(4, candidate.name)
          .bind(5, candidate.relative_path)
          .bind(6, candidate.description);
      ORVANE_TRY_VOID(Sql::run_and_reset(*insert_item));
      insert_decision->bind(1, *item_id).bind(2, snapshot_format::to_text(candidate.decision));
      ORVANE_TRY_VOID(Sql::run_and_reset(*insert_decision));
      // One row holds both versions: the draft in parameters 2 to 4, the confirmed text in 5 to 7
      // and the revision in 8. With neither version there is no row.
      if (candidate.draft_translation || candidate.confirmed_translation) {
        insert_translation->bind(1, *item_id);
        bind_translation(*insert_translation, 2, candidate.draft_translation);
        bind_translation(*insert_translation, 5, candidate.confirmed_translation);
        insert_translation->bind(8, *next);
        ORVANE_TRY_VOID(Sql::run_and_reset(*insert_translation));
      }
      // The id is moved out only here, after the last statement that binds it.
      candidates.insert_or_assign({source_key, candidate_key}, std::move(*item_id));
    }
  }
  return candidates;
}

// Shared body of the two `json` overloads, which differ only in whether object keys keep their
// insertion order.
template <class Json>
base::Result<std::string, SnapshotError> compact(const Json& value) {
  auto text = base::compact_json(value);
  if (!text) return std::unexpected(invalid());
  return std::move(*text);
}

}  // namespace

SnapshotError invalid() { return state::StateError::unreadable(std::string(invalid_import_state_text)); }

std::expected<std::string, SnapshotError> json(const nlohmann::json& value) { return compact(value); }
std::expected<std::string, SnapshotError> json(const nlohmann::ordered_json& value) { return compact(value); }

std::expected<void, SnapshotError> write(sqlite::Connection& connection,
                                            const snapshot_capture::CapturedSnapshot& captured,
                                            const sync_contracts::SnapshotImportPlan& plan, const ArtifactHashes& hashes,
                                            const CenterIds& chosen) {
  ORVANE_TRY_VOID(Sql::execute(connection, "DELETE FROM origins; DELETE FROM subagent_skills"));
  // Has to come before the sources are deleted, or the index would be empty and deferred items
  // would lose their ids and translations their revision count.
  ORVANE_TRY(items, item_index(connection));
  // The schema's cascades take every item, decision, candidate translation and source
  // description with their sources.
  ORVANE_TRY_VOID(Sql::execute(connection, "DELETE FROM sources"));
  // The returned item ids are needed by the origins step, so the sources must be written before
  // it.
  ORVANE_TRY(candidates, write_sources(connection, captured, plan, *items));
  // The skill ids returned here feed both origins and intents, which therefore come later.
  ORVANE_TRY(centers, library::skills(connection, plan.snapshot, hashes, chosen));
  ORVANE_TRY_VOID(library::subagents(connection, captured, plan.snapshot));
  ORVANE_TRY_VOID(library::origins(connection, plan.snapshot, *centers, *candidates));
  ORVANE_TRY_VOID(intents(connection, plan.snapshot, *centers));
  ORVANE_TRY_VOID(preferences(connection, plan.snapshot));
  return Sql::execute(connection, "DELETE FROM source_checks; DELETE FROM description_translation_operations");
}

}  // namespace orvane::persistence::snapshot::snapshot_import::records
