#pragma once
// A library skill's confirmed description translation, kept in step with the discovered item
// it came from, and what the catalog shows of a library skill: its description and its record.
//
// The copy routines run inside the caller's transaction and never commit; their failures are
// the database's text. `read` and `skill` take the connection lock themselves.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/catalog/model.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/sqlite/connection.hpp"

namespace orvane::persistence::state::skill_metadata {

// The largest `SKILL.md` whose description is read.
inline constexpr std::uintmax_t max_manifest_bytes = 1'048'576;

inline constexpr std::string_view center_content_missing = "center_content_missing";
inline constexpr std::string_view skill_metadata_unavailable = "skill_metadata_unavailable";

// Creates or overwrites the skill's translation with the item's confirmed one; nothing when the
// item has no confirmed translation.
std::expected<void, StateError> copy_confirmed_to_center(sqlite::Connection& connection, std::string_view center_id,
                                                          std::string_view item_id);
// The same for every library skill whose origin is the item (at most one).
std::expected<void, StateError> copy_confirmed_to_origins(sqlite::Connection& connection, std::string_view item_id);

// The skill's confirmed translation, else the description of its `SKILL.md` on one line.
// Content that is missing, a link or not a regular file gives "center_content_missing"; a file
// above 1 MiB gives neither field; one that cannot be read or is not UTF-8 fails with
// "skill_metadata_unavailable".
std::expected<catalog::model::SkillMetadata, StateError> read(const ManagedStorage& storage,
                                                              const catalog::model::CenterSnapshot& center);

}  // namespace orvane::persistence::state::skill_metadata

namespace orvane::persistence::state {

// One library skill by id, with its smallest origin item id (as the listing gives it); nothing when there
// is no such row.
std::expected<std::optional<catalog::model::CenterSnapshot>, StateError> skill(const ManagedStorage& storage,
                                                                                std::string_view center_id);
// The same for each id, in order, read under one connection lock in one read transaction.
std::expected<std::vector<std::optional<catalog::model::CenterSnapshot>>, StateError> skills(
    const ManagedStorage& storage, const std::vector<std::string_view>& center_ids);

}  // namespace orvane::persistence::state
