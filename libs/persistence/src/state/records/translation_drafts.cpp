/*
 * Keeps description translations in one row per item, in a table chosen by family. A row has draft
 * columns, confirmed columns and a revision that rises with each change made here, so a caller can
 * notice that the row moved on since it was read. Drafts are written, then either discarded or
 * moved to the confirmed columns, while a manual text goes straight to the confirmed ones.
 * Confirmed translations can also be put in a separate memory table. No transaction is opened
 * here; the functions work on the connection they are given.
 */
#include "state/records/translation_drafts.hpp"

#include <string>

#include "orvane/base/try.hpp"

namespace orvane::persistence::state::translation_store::drafts {
namespace {

// The family's draft table in the place of "{drafts}".
std::string with_table(Family family, std::string_view statement) {
  // A table name cannot be a bound parameter in SQL, so it is put into the text; it comes from
  // these two constants only.
  const std::string_view table =
      family == Family::Candidate ? "candidate_description_translations" : "source_descriptions";
  std::string text(statement);
  static constexpr std::string_view slot = "{drafts}";
  // Replaces the first slot only, and the statement must contain one: without it find returns npos
  // and replace throws std::out_of_range.
  text.replace(text.find(slot), slot.size(), table);
  return text;
}

}  // namespace

base::Result<std::optional<std::int64_t>, DiscoveryError> revision_in(sqlite::Connection& connection, Family family,
                                                                      std::string_view item_id) {
  ORVANE_TRY(query, Sql::prepare(connection, with_table(family, "SELECT revision FROM {drafts} WHERE item_id = ?1")));
  query->bind(1, item_id);
  ORVANE_TRY(row, Sql::step(*query));
  // An item without a row gives an empty optional, which check_revision keeps apart from a row
  // with any revision number.
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(query->column_int64(0));
}

// Two empty optionals agree, which is the case of a first save with no row yet. Stored 3 with
// expected 3 passes; stored 3 with expected 2, or with nothing expected, is stale.
base::Result<void, DiscoveryError> check_revision(std::optional<std::int64_t> stored,
                                                  std::optional<std::uint64_t> expected) {
  if (stored.has_value() != expected.has_value()) return stale();
  // The line above leaves both set or both empty, so testing stored is enough before reading
  // expected.
  if (stored && static_cast<std::uint64_t>(*stored) != *expected) return stale();
  return {};
}

// A first draft inserts the row at revision 1, and a later one replaces the draft columns and adds
// 1, leaving the confirmed columns alone. In the conflict branch, excluded is the row that could
// not be inserted, and the bare revision is the stored one. No revision is compared here, so a
// caller that needs the check has to make it before this call, in the same transaction.
base::Result<void, DiscoveryError> write_in(sqlite::Connection& connection, Family family,
                                            const SaveDescriptionTranslationDraft& draft) {
  ORVANE_TRY(upsert, Sql::prepare(connection, with_table(family, "INSERT INTO {drafts} (item_id, draft_text, "
                                                            "draft_target_language, draft_source_hash, draft_agent_id, "
                                                            "revision) VALUES (?1, ?2, ?3, ?4, ?5, 1) "
                                                            "ON CONFLICT(item_id) DO UPDATE SET "
                                                            "draft_text = excluded.draft_text, "
                                                            "draft_target_language = excluded.draft_target_language, "
                                                            "draft_source_hash = excluded.draft_source_hash, "
                                                            "draft_agent_id = excluded.draft_agent_id, "
                                                            "revision = revision + 1")));
  upsert->bind(1, draft.item_id).bind(2, draft.text).bind(3, draft.target_language).bind(4, draft.source_hash);
  upsert->bind(5, draft.agent_id);
  return Sql::run(*upsert);
}

// Clears the draft columns but keeps the row, so confirmed text survives and the revision goes on
// counting (4 becomes 5) instead of starting again at 1.
base::Result<void, DiscoveryError> discard_in(sqlite::Connection& connection, Family family, std::string_view item_id,
                                              std::int64_t revision) {
  ORVANE_TRY(update, Sql::prepare(connection, with_table(family, "UPDATE {drafts} SET draft_text = NULL, "
                                                            "draft_target_language = NULL, draft_source_hash = NULL, "
                                                            "draft_agent_id = NULL, revision = revision + 1 "
                                                            "WHERE item_id = ?1 AND revision = ?2")));
  update->bind(1, item_id).bind(2, revision);
  ORVANE_TRY_VOID(Sql::run(*update));
  // Zero changes means that the item has no row or that its revision is no longer the given one.
  if (connection.changes() != 1) return stale();
  return {};
}

base::Result<void, DiscoveryError> confirm_in(sqlite::Connection& connection, Family family, std::string_view item_id,
                                              std::int64_t revision) {
  // SQL evaluates the right-hand sides against the row as it was before the update, so the
  // confirmed columns receive the old draft even though the same statement sets the draft columns
  // to NULL.
  ORVANE_TRY(update, Sql::prepare(connection, with_table(family, "UPDATE {drafts} SET confirmed_text = draft_text, "
                                                            "confirmed_target_language = draft_target_language, "
                                                            "confirmed_source_hash = draft_source_hash, "
                                                            "confirmed_agent_id = draft_agent_id, "
                                                            "confirmed_at = unixepoch(), draft_text = NULL, "
                                                            "draft_target_language = NULL, draft_source_hash = NULL, "
                                                            "draft_agent_id = NULL, revision = revision + 1 "
                                                            "WHERE item_id = ?1 AND revision = ?2")));
  update->bind(1, item_id).bind(2, revision);
  return Sql::run(*update);
}

// Writes the confirmed columns without passing through a draft, and drops any draft the item had.
// The word 'manual' in the language column, with a NULL agent, marks the text as entered by hand.
// A new row starts at revision 1; an existing one goes up by 1, so a draft revision read earlier
// no longer matches.
base::Result<void, DiscoveryError> set_manual_in(sqlite::Connection& connection, Family family,
                                                 std::string_view item_id, std::string_view text,
                                                 std::string_view source_hash) {
  ORVANE_TRY(upsert, Sql::prepare(connection, with_table(family, "INSERT INTO {drafts} (item_id, confirmed_text, "
                                                            "confirmed_target_language, confirmed_source_hash, "
                                                            "confirmed_agent_id, confirmed_at, revision) VALUES (?1, "
                                                            "?2, 'manual', ?3, NULL, unixepoch(), 1) "
                                                            "ON CONFLICT(item_id) DO UPDATE SET "
                                                            "confirmed_text = excluded.confirmed_text, "
                                                            "confirmed_target_language = 'manual', "
                                                            "confirmed_source_hash = excluded.confirmed_source_hash, "
                                                            "confirmed_agent_id = NULL, "
                                                            "confirmed_at = excluded.confirmed_at, draft_text = NULL, "
                                                            "draft_target_language = NULL, draft_source_hash = NULL, "
                                                            "draft_agent_id = NULL, revision = revision + 1")));
  upsert->bind(1, item_id).bind(2, text).bind(3, source_hash);
  return Sql::run(*upsert);
}

// The memory is keyed by hash, source text and target language, not by item, so items with the
// same text share an entry. As the full text is in the key, two texts with an equal hash stay
// apart. A repeated key overwrites the translation and its time.
base::Result<void, DiscoveryError> remember_in(sqlite::Connection& connection, Family family,
                                               std::string_view source_hash, std::string_view source_text,
                                               std::string_view target_language, std::string_view translated_text) {
  // This statement has no "{drafts}" slot, so it cannot go through with_table, which would throw.
  ORVANE_TRY(upsert, Sql::prepare(connection, operations::sql(family, "INSERT INTO description_translation_memory "
                                                                 "(source_hash, source_text, target_language, "
                                                                 "translated_text, confirmed_at) VALUES (?1, ?2, ?3, "
                                                                 "?4, unixepoch()) ON CONFLICT(source_hash, "
                                                                 "source_text, target_language) DO UPDATE SET "
                                                                 "translated_text = excluded.translated_text, "
                                                                 "confirmed_at = excluded.confirmed_at")));
  upsert->bind(1, source_hash).bind(2, source_text).bind(3, target_language).bind(4, translated_text);
  return Sql::run(*upsert);
}

}  // namespace orvane::persistence::state::translation_store::drafts
