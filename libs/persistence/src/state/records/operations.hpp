#pragma once
// The statements on description operations and their claims, written once for both table
// families: candidate translations (`description_translation_operations`, `..._claims`) and
// source descriptions (`source_description_operations`, `..._claims`). Failures are texts:
// a fixed store code, or the database's or JSON reader's message ("busy" for a busy database).
//
// The `_in` routines run inside the caller's unit of work; the others open their own (or, for
// reads, only take the connection lock).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/discovery/description_translation_store.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/operation_storage.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/sqlite/connection.hpp"
#include "orvane/sqlite/steps.hpp"

namespace orvane::persistence::state::translation_store {

using discovery::DiscoveryError;
using discovery::contracts::DescriptionTranslationItemState;
using discovery::contracts::DescriptionTranslationOperation;
using discovery::contracts::DescriptionTranslationOverlay;
using discovery::contracts::SaveDescriptionTranslationDraft;

// The statement steps of the store modules: every failure becomes its display text ("busy" for
// a busy database).
using Sql = sqlite::Steps<static_cast<std::string (*)(const sqlite::SqliteFailure&)>(&detail::sqlite_message),
                          base::Result<void, DiscoveryError>::error_type>;
// A query of one integer column that yields one row (COUNT, EXISTS).
base::Result<std::int64_t, DiscoveryError> single_integer(sqlite::Statement& statement);
// A read outside a transaction: `work` gets the connection under its lock.
template <class Work>
auto read(const ManagedStorage& storage, Work&& work) -> decltype(work(std::declval<sqlite::Connection&>())) {
  ORVANE_TRY(held, storage.state_store().persistence_connection());
  return work(held->connection());
}

// The lowercase hex SHA-256 of the text's bytes.
std::string source_hash_of(std::string_view text);

// Builds an overlay from the eleven columns, from `first` on: item id, draft text, language,
// source hash, agent, confirmed text, language, source hash, agent, revision, current source
// text (NULL: the overlay is stale unless its source hash is empty).
base::Result<DescriptionTranslationOverlay, DiscoveryError> row_overlay(const sqlite::Statement& row, int first = 0);
// The overlay of one item by a store's overlay query (see `OperationStorage`); the second form
// fails when the item has none.
base::Result<std::optional<DescriptionTranslationOverlay>, DiscoveryError> find_overlay(sqlite::Connection& connection,
                                                                                        std::string_view overlay_query,
                                                                                        std::string_view item_id);
base::Result<DescriptionTranslationOverlay, DiscoveryError> overlay_in(sqlite::Connection& connection,
                                                                       std::string_view overlay_query,
                                                                       std::string_view item_id);
// The store's "stale" failure, and an expected revision as stored (stale beyond the column's range).
std::unexpected<std::string> stale();
base::Result<std::int64_t, DiscoveryError> stored_revision(std::uint64_t revision);

namespace operations {

using Family = TableFamily;

// The statement for the family: unchanged for candidates; for sources every
// "description_translation_" becomes "source_description_".
std::string sql(Family family, std::string_view statement);

base::Result<std::optional<DescriptionTranslationOperation>, DiscoveryError> operation_in(
    sqlite::Connection& connection, Family family, std::string_view operation_id);
base::Result<void, DiscoveryError> set_item_state_in(sqlite::Connection& connection, Family family,
                                                     std::string_view operation_id, std::string_view item_id,
                                                     DescriptionTranslationItemState state,
                                                     std::optional<std::string_view> error_code,
                                                     std::string_view owner_id, std::int64_t now_ms);

base::Result<std::optional<DescriptionTranslationOperation>, DiscoveryError> claim(
    const ManagedStorage& storage, Family family, const DescriptionTranslationOperation& operation,
    std::string_view owner_id, std::int64_t lease_until_ms);
base::Result<std::optional<DescriptionTranslationOperation>, DiscoveryError> operation(const ManagedStorage& storage,
                                                                                       Family family,
                                                                                       std::string_view operation_id);
base::Result<void, DiscoveryError> set_item_state(const ManagedStorage& storage, Family family,
                                                  std::string_view operation_id, std::string_view item_id,
                                                  DescriptionTranslationItemState state,
                                                  std::optional<std::string_view> error_code, std::string_view owner_id,
                                                  std::int64_t now_ms);
base::Result<bool, DiscoveryError> renew(const ManagedStorage& storage, Family family, std::string_view operation_id,
                                         std::string_view owner_id, std::int64_t now_ms, std::int64_t lease_until_ms);
base::Result<bool, DiscoveryError> request_cancel(const ManagedStorage& storage, Family family,
                                                  std::string_view operation_id);
base::Result<bool, DiscoveryError> cancel_requested(const ManagedStorage& storage, Family family,
                                                    std::string_view operation_id);
base::Result<std::vector<DescriptionTranslationOperation>, DiscoveryError> expired(const ManagedStorage& storage,
                                                                                   Family family, std::int64_t now_ms);
base::Result<bool, DiscoveryError> expire(const ManagedStorage& storage, Family family,
                                          const DescriptionTranslationOperation& operation, std::int64_t now_ms);
// Whether the item holds a claim in any language.
base::Result<bool, DiscoveryError> claimed_in(sqlite::Connection& connection, Family family, std::string_view item_id);

}  // namespace operations
}  // namespace orvane::persistence::state::translation_store
