/*
 * Gives a store interface its database-backed methods, once for each of two table families. The
 * operation methods pass straight on to the functions in `operations`, adding the object's
 * `storage_` and `family_`, so the lease and claim rules live there. Overlay reads, the lookup of
 * reusable text and the discarding of a draft are composed here, from `overlay_query_` and the row
 * helpers. Lookups go through `read`, while `discard_draft` runs in a managed unit of work.
 */
#include "orvane/persistence/state/operation_storage.hpp"

#include "orvane/base/try.hpp"
#include "state/records/operations.hpp"
#include "state/records/translation_drafts.hpp"

namespace orvane::persistence::state::translation_store {

using sqlite::Connection;

template <class Interface>
auto OperationStorage<Interface>::claim_operation(const Operation& operation, std::string_view owner_id, std::int64_t,
                                                  std::int64_t lease_until_ms)
    -> base::Result<std::optional<Operation>, DiscoveryError> {
  return operations::claim(storage_, family_, operation, owner_id, lease_until_ms);
}

template <class Interface>
auto OperationStorage<Interface>::operation(std::string_view operation_id)
    -> base::Result<std::optional<Operation>, DiscoveryError> {
  return operations::operation(storage_, family_, operation_id);
}

template <class Interface>
auto OperationStorage<Interface>::set_item_state(std::string_view operation_id, std::string_view item_id,
                                                 ItemState state, std::optional<std::string_view> error_code,
                                                 std::string_view owner_id, std::int64_t now_ms)
    -> base::Result<void, DiscoveryError> {
  return operations::set_item_state(storage_, family_, operation_id, item_id, state, error_code, owner_id, now_ms);
}

template <class Interface>
auto OperationStorage<Interface>::renew_operation(std::string_view operation_id, std::string_view owner_id,
                                                  std::int64_t now_ms, std::int64_t lease_until_ms)
    -> base::Result<bool, DiscoveryError> {
  return operations::renew(storage_, family_, operation_id, owner_id, now_ms, lease_until_ms);
}

template <class Interface>
auto OperationStorage<Interface>::request_cancel(std::string_view operation_id) -> base::Result<bool, DiscoveryError> {
  return operations::request_cancel(storage_, family_, operation_id);
}

template <class Interface>
auto OperationStorage<Interface>::cancel_requested(std::string_view operation_id)
    -> base::Result<bool, DiscoveryError> {
  return operations::cancel_requested(storage_, family_, operation_id);
}

template <class Interface>
auto OperationStorage<Interface>::expired_operations(std::int64_t now_ms)
    -> base::Result<std::vector<Operation>, DiscoveryError> {
  return operations::expired(storage_, family_, now_ms);
}

template <class Interface>
auto OperationStorage<Interface>::expire_operation(const Operation& operation, std::int64_t now_ms)
    -> base::Result<bool, DiscoveryError> {
  return operations::expire(storage_, family_, operation, now_ms);
}

// Lists the overlays in item id order. A clause is appended to `overlay_query_`, so that query has
// to alias its main table as `t` and end where an ORDER BY, or the WHERE that `find_overlay`
// appends, can follow.
template <class Interface>
auto OperationStorage<Interface>::overlays() -> base::Result<std::vector<Overlay>, DiscoveryError> {
  return read(storage_, [&](Connection& connection) -> base::Result<std::vector<Overlay>, DiscoveryError> {
    ORVANE_TRY(query, Sql::prepare(connection, std::string(overlay_query_) + " ORDER BY t.item_id"));
    std::vector<Overlay> overlays;
    while (true) {
      ORVANE_TRY(row, Sql::step(*query));
      if (!*row) break;
      // One row that `row_overlay` rejects, such as one with revision 0, fails the whole listing;
      // the overlays gathered so far are dropped.
      ORVANE_TRY(overlay, row_overlay(*query));
      overlays.push_back(std::move(*overlay));
    }
    return overlays;
  });
}

template <class Interface>
auto OperationStorage<Interface>::overlay(std::string_view item_id)
    -> base::Result<std::optional<Overlay>, DiscoveryError> {
  return read(storage_, [&](Connection& connection) { return find_overlay(connection, overlay_query_, item_id); });
}

// Looks up an earlier translation of the same source. The text is compared as well as its hash, so
// a row whose hash matches but whose text differs is not reused, and the target language must
// match too. Having no such row is a normal result, returned as an empty optional.
template <class Interface>
auto OperationStorage<Interface>::reusable(std::string_view source_hash, std::string_view source_text,
                                           std::string_view target_language)
    -> base::Result<std::optional<std::string>, DiscoveryError> {
  return read(storage_, [&](Connection& connection) -> base::Result<std::optional<std::string>, DiscoveryError> {
    ORVANE_TRY(query, Sql::prepare(connection, operations::sql(family_, "SELECT translated_text FROM "
                                                                   "description_translation_memory WHERE source_hash = "
                                                                   "?1 AND source_text = ?2 AND target_language = ?3")));
    query->bind(1, source_hash).bind(2, source_text).bind(3, target_language);
    ORVANE_TRY(row, Sql::step(*query));
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(query->column_text(0));
  });
}

// Discards the draft and reads the overlay again in the same unit of work, so the caller gets the
// row as the discard left it. An `expected_revision` too large for a signed 64-bit column fails as
// stale before the draft is touched, and an item with no overlay row afterwards is an error.
template <class Interface>
auto OperationStorage<Interface>::discard_draft(std::string_view item_id, std::uint64_t expected_revision)
    -> base::Result<Overlay, DiscoveryError> {
  return storage_.state_store().managed_uow([&](Connection& connection) -> base::Result<Overlay, DiscoveryError> {
    ORVANE_TRY(revision, stored_revision(expected_revision));
    ORVANE_TRY_VOID(translation_store::drafts::discard_in(connection, family_, item_id, *revision));
    return overlay_in(connection, overlay_query_, item_id);
  });
}

// The member templates are defined in this source file, so other translation units can link only
// against the instantiations listed here. A further interface needs its own line.
template class OperationStorage<discovery::contracts::DescriptionTranslationStore>;
template class OperationStorage<discovery::contracts::SourceDescriptionStore>;

}  // namespace orvane::persistence::state::translation_store
