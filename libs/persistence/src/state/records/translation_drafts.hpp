#pragma once
// The drafts of both description stores, written once: a draft row per item (candidate
// translations in `candidate_description_translations`, source descriptions in
// `source_descriptions`) whose revision every change counts up, and the memory of confirmed
// machine translations (`description_translation_memory`, `source_description_memory`). Each
// runs inside the caller's unit of work; failures are texts, "stale" for a revision that does
// not match.

#include <cstdint>
#include <optional>
#include <string_view>

#include "state/records/operations.hpp"

namespace orvane::persistence::state::translation_store::drafts {

using operations::Family;

// The item's stored revision; none without a row.
base::Result<std::optional<std::int64_t>, DiscoveryError> revision_in(sqlite::Connection& connection, Family family,
                                                                      std::string_view item_id);
// A draft's expected revision against the stored one: both absent, or both present and equal.
base::Result<void, DiscoveryError> check_revision(std::optional<std::int64_t> stored,
                                                  std::optional<std::uint64_t> expected);
// The draft saved as the item's draft (a new row at revision 1, or the next revision).
base::Result<void, DiscoveryError> write_in(sqlite::Connection& connection, Family family,
                                            const SaveDescriptionTranslationDraft& draft);
// The item's draft dropped at `revision`; stale when the item is not at it.
base::Result<void, DiscoveryError> discard_in(sqlite::Connection& connection, Family family, std::string_view item_id,
                                              std::int64_t revision);
// The item's draft made its confirmed text at `revision` (no change when the item is not at it).
base::Result<void, DiscoveryError> confirm_in(sqlite::Connection& connection, Family family, std::string_view item_id,
                                              std::int64_t revision);
// A text typed by hand as the item's confirmed text ("manual", no agent), its draft dropped.
base::Result<void, DiscoveryError> set_manual_in(sqlite::Connection& connection, Family family,
                                                 std::string_view item_id, std::string_view text,
                                                 std::string_view source_hash);
// A confirmed translation remembered for reuse by its source text and language.
base::Result<void, DiscoveryError> remember_in(sqlite::Connection& connection, Family family,
                                               std::string_view source_hash, std::string_view source_text,
                                               std::string_view target_language, std::string_view translated_text);

}  // namespace orvane::persistence::state::translation_store::drafts
