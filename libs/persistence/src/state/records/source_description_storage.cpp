/*
 * Stores descriptions of sources as drafts and confirmed texts, tied by hash to the prepared input
 * they were made from. An input has to be prepared first; draft, confirm and manual writes then
 * check it against the source's current revision and report stale on a mismatch. Each public write
 * runs in one unit of work, and all but the preparation return the overlay read back afterwards.
 * Writes for an operation also set the item's state in that unit, while manual edits and changed
 * inputs are refused as busy when the item is claimed.
 */
#include <nlohmann/json.hpp>

#include "orvane/persistence/state/source_description_storage.hpp"

#include "orvane/base/error_cause.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "state/records/operations.hpp"
#include "state/records/translation_drafts.hpp"

namespace orvane::persistence::state::translation_store::source {
namespace {

namespace store_error = discovery::contracts::store_error;
using operations::Family;
using sqlite::Connection;
using Overlay = DescriptionTranslationOverlay;

// The failure when an input was never prepared, or when the source to prepare for is unknown or no
// longer present.
constexpr std::string_view no_row = "Query returned no rows";

// The current source text is the input only while it was prepared for the source's revision.
constexpr std::string_view overlay_query =
    "SELECT t.item_id, t.draft_text, t.draft_target_language, t.draft_source_hash, t.draft_agent_id, "
    "t.confirmed_text, t.confirmed_target_language, t.confirmed_source_hash, t.confirmed_agent_id, t.revision, "
    "CASE WHEN i.source_revision = s.revision THEN i.input_text ELSE NULL END FROM source_descriptions t "
    "JOIN sources s ON s.id = t.item_id LEFT JOIN source_description_inputs i ON i.source_id = t.item_id";

// The input is stored, still current for a present source, and the text the hash was made of.
base::Result<void, DiscoveryError> validate_input(Connection& connection, std::string_view source_id,
                                                  std::string_view input_text, std::string_view source_hash) {
  // One query covers a missing input, a different text, a moved revision and an absent source;
  // each of them gives 0.
  ORVANE_TRY(query, Sql::prepare(connection, "SELECT EXISTS(SELECT 1 FROM source_description_inputs i JOIN sources s ON "
                                        "s.id = i.source_id WHERE i.source_id = ?1 AND i.input_text = ?2 AND "
                                        "i.source_revision = s.revision AND s.present = 1)"));
  query->bind(1, source_id).bind(2, input_text);
  ORVANE_TRY(current, single_integer(*query));
  // The hash is computed again from the text, so a hash made from another text is stale even when
  // the text itself matches.
  if (*current == 0 || source_hash_of(input_text) != source_hash) return stale();
  return {};
}

// The draft carries only a hash, so the stored input supplies the text to check it against. Input
// and revision are both tested before the write, and a failed test leaves the stored draft
// untouched.
base::Result<Overlay, DiscoveryError> save_draft_in(Connection& connection,
                                                    const SaveDescriptionTranslationDraft& draft) {
  ORVANE_TRY(input, Sql::prepare(connection, "SELECT input_text FROM source_description_inputs WHERE source_id = ?1"));
  input->bind(1, draft.item_id);
  ORVANE_TRY(found, Sql::step(*input));
  if (!*found) return std::unexpected(std::string(no_row));
  ORVANE_TRY_VOID(validate_input(connection, draft.item_id, input->column_text(0), draft.source_hash));
  ORVANE_TRY(revision, drafts::revision_in(connection, Family::Source, draft.item_id));
  ORVANE_TRY_VOID(drafts::check_revision(*revision, draft.expected_revision));
  ORVANE_TRY_VOID(drafts::write_in(connection, Family::Source, draft));
  return overlay_in(connection, overlay_query, draft.item_id);
}

// Turns the stored draft into the confirmed text. Without an expected revision the current one is
// accepted, which suits an operation that has just saved the draft in the same unit of work.
base::Result<Overlay, DiscoveryError> confirm_in(Connection& connection, std::string_view source_id,
                                                 std::string_view input_text, std::string_view source_hash,
                                                 std::optional<std::uint64_t> expected_revision) {
  ORVANE_TRY_VOID(validate_input(connection, source_id, input_text, source_hash));
  ORVANE_TRY(overlay, find_overlay(connection, overlay_query, source_id));
  if (!*overlay) return stale();
  const Overlay& current = **overlay;
  if (expected_revision && *expected_revision != current.revision) return stale();
  // The overlay must carry this input's hash, so a draft left from an earlier input cannot be
  // confirmed against the new one. A missing or blank draft is stale too.
  if (current.source_hash != source_hash || !current.draft_text || base::is_blank(*current.draft_text)) return stale();
  ORVANE_TRY(revision, stored_revision(current.revision));
  ORVANE_TRY_VOID(drafts::confirm_in(connection, Family::Source, source_id, *revision));
  // A text typed or edited without an agent is no machine translation to reuse.
  if (current.agent_id && !current.agent_id->empty()) {
    ORVANE_TRY_VOID(drafts::remember_in(connection, Family::Source, source_hash, input_text, current.target_language,
                                        *current.draft_text));
  }
  return overlay_in(connection, overlay_query, source_id);
}

// The input's top-level "revision", which must be a string.
base::Result<std::string, DiscoveryError> input_revision(std::string_view input_text) {
  auto document = base::strict_json(input_text);
  if (!document) return std::unexpected(base::caused_by(StoreError(std::string(document.error().message())), document.error()));
  // A document that is not an object takes the end iterator as well, so [1], {} and {"revision":
  // 3} all fail as invalid results, while {"revision": "3"} gives the text 3.
  const auto revision = document->is_object() ? document->find("revision") : document->end();
  if (revision == document->end() || !revision->is_string())
    return std::unexpected(std::string(store_error::invalid_result));
  return revision->get<std::string>();
}

}  // namespace

using Store = SourceDescriptionStorage;

Store::SourceDescriptionStorage(ManagedStorage storage)
    : OperationStorage(std::move(storage), TableFamily::Source, overlay_query) {}

base::Result<Overlay, DiscoveryError> Store::save_operation_draft(std::string_view operation_id,
                                                                  std::string_view owner_id, std::int64_t now_ms,
                                                                  const Draft& draft, ItemState state) {
  return storage_.state_store().managed_uow([&](Connection& connection) -> base::Result<Overlay, DiscoveryError> {
    // The draft is checked and written before the item's state moves, so a stale draft leaves the
    // item in its earlier state.
    ORVANE_TRY_VOID(save_draft_in(connection, draft));
    ORVANE_TRY_VOID(operations::set_item_state_in(connection, Family::Source, operation_id, draft.item_id, state,
                                                  std::nullopt, owner_id, now_ms));
    return overlay_in(connection, overlay_query, draft.item_id);
  });
}

// Saved as a draft first (so the draft's expected revision is tested), then confirmed.
base::Result<Overlay, DiscoveryError> Store::save_operation_confirmed(std::string_view operation_id,
                                                                      std::string_view owner_id, std::int64_t now_ms,
                                                                      const Draft& draft, std::string_view source_text,
                                                                      ItemState state) {
  return storage_.state_store().managed_uow([&](Connection& connection) -> base::Result<Overlay, DiscoveryError> {
    // The draft save looks only at the stored input, so the caller's own text is compared here,
    // before anything is written.
    ORVANE_TRY_VOID(validate_input(connection, draft.item_id, source_text, draft.source_hash));
    ORVANE_TRY_VOID(save_draft_in(connection, draft));
    ORVANE_TRY_VOID(operations::set_item_state_in(connection, Family::Source, operation_id, draft.item_id, state,
                                                  std::nullopt, owner_id, now_ms));
    // The draft save has already tested the expected revision, so none is passed and the
    // confirmation goes by the revision now stored.
    return confirm_in(connection, draft.item_id, source_text, draft.source_hash, std::nullopt);
  });
}

base::Result<Overlay, DiscoveryError> Store::set_description(std::string_view item_id, std::string_view source_text,
                                                             std::string_view source_hash, std::string_view text) {
  return storage_.state_store().managed_uow([&](Connection& connection) -> base::Result<Overlay, DiscoveryError> {
    // Staleness is tested before the claim, so an outdated text reports stale even while an
    // operation holds the item.
    ORVANE_TRY_VOID(validate_input(connection, item_id, source_text, source_hash));
    ORVANE_TRY(claimed, operations::claimed_in(connection, Family::Source, item_id));
    if (*claimed) return std::unexpected(std::string(store_error::busy));
    ORVANE_TRY_VOID(drafts::set_manual_in(connection, Family::Source, item_id, text, source_hash));
    return overlay_in(connection, overlay_query, item_id);
  });
}

base::Result<Overlay, DiscoveryError> Store::save_draft(const Draft& draft) {
  return storage_.state_store().managed_uow([&](Connection& connection) { return save_draft_in(connection, draft); });
}

// The caller has to name the revision it saw; if the stored one differs, the confirmation is stale
// and nothing is written.
base::Result<Overlay, DiscoveryError> Store::confirm(std::string_view item_id, std::string_view source_text,
                                                     std::string_view source_hash, std::uint64_t expected_revision) {
  return storage_.state_store().managed_uow([&](Connection& connection) {
    return confirm_in(connection, item_id, source_text, source_hash, expected_revision);
  });
}

base::Result<void, DiscoveryError> Store::prepare_input(std::string_view source_id, std::string_view input_text) {
  // Parsed before the unit of work opens, so malformed input starts no transaction.
  ORVANE_TRY(revision, input_revision(input_text));
  return storage_.state_store().managed_uow([&](Connection& connection) -> base::Result<void, DiscoveryError> {
    ORVANE_TRY(source, Sql::prepare(connection, "SELECT revision FROM sources WHERE id = ?1 AND present = 1"));
    source->bind(1, source_id);
    ORVANE_TRY(found, Sql::step(*source));
    if (!*found) return std::unexpected(std::string(no_row));
    // The input names the revision it was built from. With "r1" in the text and "r2" on the source
    // it is already outdated and is not stored.
    if (source->column_text(0) != *revision) return stale();
    ORVANE_TRY(stored, Sql::prepare(connection, "SELECT input_text FROM source_description_inputs WHERE source_id = ?1"));
    stored->bind(1, source_id);
    ORVANE_TRY(has_input, Sql::step(*stored));
    // An input never changes under a running operation.
    if (*has_input && stored->column_text(0) != input_text) {
      // Reached only for a different text. The same text may be prepared again during an
      // operation: it carries the same revision, so the write below leaves the row as it was.
      ORVANE_TRY(claimed, operations::claimed_in(connection, Family::Source, source_id));
      if (*claimed) return std::unexpected(std::string(store_error::busy));
    }
    // There is one row for each source. Its revision column comes from the text itself, and the
    // overlay query compares that column with the source to notice that the source has moved on.
    ORVANE_TRY(upsert, Sql::prepare(connection, "INSERT INTO source_description_inputs (source_id, input_text, "
                                           "source_revision) VALUES (?1, ?2, ?3) ON CONFLICT(source_id) DO UPDATE SET "
                                           "input_text = excluded.input_text, source_revision = "
                                           "excluded.source_revision"));
    upsert->bind(1, source_id).bind(2, input_text).bind(3, *revision);
    return Sql::run(*upsert);
  });
}

}  // namespace orvane::persistence::state::translation_store::source
