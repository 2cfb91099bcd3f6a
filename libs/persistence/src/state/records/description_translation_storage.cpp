/*
 * Keeps the draft and the confirmed translation of candidate descriptions, one row per item with a
 * revision. Every write here runs its checks and statements inside one managed_uow callback and
 * returns the overlay read back after them. Drafts stay in their own columns, while confirmed text
 * is also copied to the origins. A write based on outdated data ends as stale, or is refused by
 * the revision check, before it changes the translation row.
 */
#include "orvane/persistence/state/description_translation_storage.hpp"

#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/persistence/state/skill_metadata.hpp"
#include "state/records/operations.hpp"
#include "state/records/translation_drafts.hpp"

namespace orvane::persistence::state::translation_store {
namespace {

namespace store_error = discovery::contracts::store_error;
using operations::Family;
using sqlite::Connection;
using Overlay = DescriptionTranslationOverlay;

// Draft and confirmed columns stand side by side, so an item can have both at once. The
// description comes from the items row as it is now, and the inner join gives no overlay for a
// translation whose item row is gone.
constexpr std::string_view overlay_query =
    "SELECT t.item_id, t.draft_text, t.draft_target_language, t.draft_source_hash, t.draft_agent_id, "
    "t.confirmed_text, t.confirmed_target_language, t.confirmed_source_hash, t.confirmed_agent_id, t.revision, "
    "i.description FROM candidate_description_translations t JOIN items i ON i.id = t.item_id";

// The item's description must be present and byte-equal to the given source text.
base::Result<void, DiscoveryError> require_description(Connection& connection, std::string_view item_id,
                                                       std::string_view source_text) {
  // An unknown item, a null description and a changed one all end as stale. This stops a
  // translation from being confirmed for a text that the item no longer has.
  ORVANE_TRY(query, Sql::prepare(connection, "SELECT description FROM items WHERE id = ?1"));
  query->bind(1, item_id);
  ORVANE_TRY(row, Sql::step(*query));
  if (!*row) return stale();
  const auto description = query->column_optional_text(0);
  if (!description || *description != source_text) return stale();
  return {};
}

base::Result<Overlay, DiscoveryError> save_draft_in(Connection& connection,
                                                    const SaveDescriptionTranslationDraft& draft) {
  // The stored revision is compared with the one the caller last saw before anything is written,
  // so a draft based on an older view cannot replace newer work.
  ORVANE_TRY(revision, drafts::revision_in(connection, Family::Candidate, draft.item_id));
  ORVANE_TRY_VOID(drafts::check_revision(*revision, draft.expected_revision));
  ORVANE_TRY_VOID(drafts::write_in(connection, Family::Candidate, draft));
  return overlay_in(connection, overlay_query, draft.item_id);
}

// The shared last step of the three paths that store confirmed text. The overlay is read after the
// copy, so the result shows the state that the whole write left behind.
base::Result<Overlay, DiscoveryError> copied_to_origins(Connection& connection, std::string_view item_id) {
  ORVANE_TRY_VOID(
      pass_on<discovery::DiscoveryError>(skill_metadata::copy_confirmed_to_origins(connection, item_id)));
  return overlay_in(connection, overlay_query, item_id);
}

}  // namespace

using Store = DescriptionTranslationStorage;

Store::DescriptionTranslationStorage(ManagedStorage storage)
    : OperationStorage(std::move(storage), TableFamily::Candidate, overlay_query) {}

// The draft goes in first, then the state of the operation's item. Both share one unit of work,
// and a failure to set the state fails the call even though the draft statement has already run.
base::Result<Overlay, DiscoveryError> Store::save_operation_draft(std::string_view operation_id,
                                                                  std::string_view owner_id, std::int64_t now_ms,
                                                                  const Draft& draft, ItemState state) {
  return storage_.state_store().managed_uow([&](Connection& connection) -> base::Result<Overlay, DiscoveryError> {
    ORVANE_TRY(overlay, save_draft_in(connection, draft));
    ORVANE_TRY_VOID(operations::set_item_state_in(connection, Family::Candidate, operation_id, draft.item_id, state,
                                                  std::nullopt, owner_id, now_ms));
    return std::move(*overlay);
  });
}

// Stores an operation's result directly as confirmed, without a draft in between.
// draft.expected_revision is not used here; the comparison with the item's description takes its
// place, and it runs before the item state and the translation are written.
base::Result<Overlay, DiscoveryError> Store::save_operation_confirmed(std::string_view operation_id,
                                                                      std::string_view owner_id, std::int64_t now_ms,
                                                                      const Draft& draft, std::string_view source_text,
                                                                      ItemState state) {
  return storage_.state_store().managed_uow([&](Connection& connection) -> base::Result<Overlay, DiscoveryError> {
    ORVANE_TRY_VOID(require_description(connection, draft.item_id, source_text));
    ORVANE_TRY_VOID(operations::set_item_state_in(connection, Family::Candidate, operation_id, draft.item_id, state,
                                                  std::nullopt, owner_id, now_ms));
    // A first confirmation inserts the row at revision 1. On an existing row, the plain name
    // revision means the stored value, so a row at revision 4 becomes 5, and its draft columns are
    // cleared because the confirmed text replaces them. The higher revision makes a later save or
    // confirm that still expects 4 fail.
    ORVANE_TRY(upsert, Sql::prepare(connection, "INSERT INTO candidate_description_translations (item_id, confirmed_text, "
                                           "confirmed_target_language, confirmed_source_hash, confirmed_agent_id, "
                                           "confirmed_at, revision) VALUES (?1, ?2, ?3, ?4, ?5, unixepoch(), 1) ON "
                                           "CONFLICT(item_id) DO UPDATE SET confirmed_text = excluded.confirmed_text, "
                                           "confirmed_target_language = excluded.confirmed_target_language, "
                                           "confirmed_source_hash = excluded.confirmed_source_hash, "
                                           "confirmed_agent_id = excluded.confirmed_agent_id, confirmed_at = "
                                           "excluded.confirmed_at, draft_text = NULL, draft_target_language = NULL, "
                                           "draft_source_hash = NULL, draft_agent_id = NULL, revision = revision + 1"));
    upsert->bind(1, draft.item_id).bind(2, draft.text).bind(3, draft.target_language).bind(4, draft.source_hash);
    upsert->bind(5, draft.agent_id);
    ORVANE_TRY_VOID(Sql::run(*upsert));
    // The source text given here is the one just found equal to the item's description, so the
    // remembered pair belongs to the current wording.
    ORVANE_TRY_VOID(drafts::remember_in(connection, Family::Candidate, draft.source_hash, source_text,
                                        draft.target_language, draft.text));
    return copied_to_origins(connection, draft.item_id);
  });
}

// Takes a text typed in by hand, which has no agent and no expected revision.
base::Result<Overlay, DiscoveryError> Store::set_description(std::string_view item_id, std::string_view source_text,
                                                             std::string_view source_hash, std::string_view text) {
  return storage_.state_store().managed_uow([&](Connection& connection) -> base::Result<Overlay, DiscoveryError> {
    ORVANE_TRY(claimed, operations::claimed_in(connection, Family::Candidate, item_id));
    // An item claimed by an operation is refused before anything is written, so a manual text does
    // not compete with a translation still under way.
    if (*claimed) return std::unexpected(std::string(store_error::busy));
    ORVANE_TRY_VOID(require_description(connection, item_id, source_text));
    ORVANE_TRY_VOID(drafts::set_manual_in(connection, Family::Candidate, item_id, text, source_hash));
    return copied_to_origins(connection, item_id);
  });
}

base::Result<Overlay, DiscoveryError> Store::save_draft(const Draft& draft) {
  // The same step as in save_operation_draft, but with no operation item to update.
  return storage_.state_store().managed_uow([&](Connection& connection) { return save_draft_in(connection, draft); });
}

// Turns the stored draft into the confirmed text. The caller names the revision and the source
// hash it was looking at, and the draft must match both.
base::Result<Overlay, DiscoveryError> Store::confirm(std::string_view item_id, std::string_view source_text,
                                                     std::string_view source_hash, std::uint64_t expected_revision) {
  return storage_.state_store().managed_uow([&](Connection& connection) -> base::Result<Overlay, DiscoveryError> {
    // SQLite integers are signed 64-bit, so the unsigned revision has to pass this conversion,
    // which can fail, before it is bound.
    ORVANE_TRY(revision, stored_revision(expected_revision));
    ORVANE_TRY(query, Sql::prepare(connection, "SELECT draft_text, draft_target_language, draft_source_hash, draft_agent_id "
                                          "FROM candidate_description_translations WHERE item_id = ?1 AND revision = ?2"));
    // The revision is part of the lookup, so a missing row and one that has moved on look alike:
    // expecting 3 when the row is at 4 finds nothing and ends as stale.
    query->bind(1, item_id).bind(2, *revision);
    ORVANE_TRY(row, Sql::step(*query));
    if (!*row) return stale();
    const auto draft_text = query->column_optional_text(0);
    const std::string language = query->column_text(1);
    const std::string draft_hash = query->column_text(2);
    // A row can exist without a draft, for instance after a confirmation cleared it. A draft made
    // from another source text, or one that is only white space, is not confirmed either.
    if (!draft_text || draft_hash != source_hash || base::is_blank(*draft_text)) return stale();
    // The draft's text and language were copied out above, so remember_in does not depend on what
    // the row holds after this step.
    ORVANE_TRY_VOID(drafts::confirm_in(connection, Family::Candidate, item_id, *revision));
    ORVANE_TRY_VOID(
        drafts::remember_in(connection, Family::Candidate, source_hash, source_text, language, *draft_text));
    return copied_to_origins(connection, item_id);
  });
}

}  // namespace orvane::persistence::state::translation_store
