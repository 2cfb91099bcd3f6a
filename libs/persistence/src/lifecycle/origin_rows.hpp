#pragma once
// The readers of one row of a library skill's origin connection, the query that joins the
// skill's origin item with its source. Columns: 0 s.id, 1 s.provider_id, 2 s.provider_key,
// 3 s.name, 4 s.locator, 5 s.revision, 6 s.provider_state_json, 7 s.metadata_json, 8 i.id,
// 9 i.name, 10 i.kind, 11 i.relative_path, 12 i.description, 13 i.content_hash,
// 14 i.read_token_json. The provider id and the item id are read by the caller.
//
// A JSON column that does not parse, or an item kind other than "skill", fails the row read as
// a conversion failure of the database layer.

#include <expected>

#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/sqlite/connection.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"

namespace orvane::persistence::lifecycle {

std::expected<source_contracts::KnownProviderSource, LifecycleError> known_source_row(sqlite::Statement& row);
std::expected<source_contracts::ProviderSourceMember, LifecycleError> source_member_row(sqlite::Statement& row);

}  // namespace orvane::persistence::lifecycle
