#pragma once
// The state database as the store of candidate description translations: one row per item in
// `candidate_description_translations` (a draft group, a confirmed group and a revision), the
// translation memory of confirmed machine translations keyed by the exact source text, and the
// translation operations with one claim per (item, target language) and an owner lease.
//
// An item's current source text is its `description` in `items`, exactly as stored. A
// confirmed translation is also copied to the library skill that has the item as its origin.
// Both programs open the same database: every write is one BEGIN IMMEDIATE unit of work and
// every conditional write decides and writes in one step. Failures are texts (see
// `DescriptionTranslationStore`). Copies are cheap and share the storage's connection.

#include "orvane/persistence/state/operation_storage.hpp"

namespace orvane::persistence::state::translation_store {

class DescriptionTranslationStorage final : public OperationStorage<discovery::contracts::DescriptionTranslationStore> {
public:
  explicit DescriptionTranslationStorage(ManagedStorage storage);

  base::Result<Overlay, DiscoveryError> save_operation_draft(std::string_view operation_id, std::string_view owner_id,
                                                             std::int64_t now_ms, const Draft& draft,
                                                             ItemState state) override;
  base::Result<Overlay, DiscoveryError> save_operation_confirmed(std::string_view operation_id,
                                                                 std::string_view owner_id, std::int64_t now_ms,
                                                                 const Draft& draft, std::string_view source_text,
                                                                 ItemState state) override;
  base::Result<Overlay, DiscoveryError> set_description(std::string_view item_id, std::string_view source_text,
                                                        std::string_view source_hash, std::string_view text) override;
  base::Result<Overlay, DiscoveryError> save_draft(const Draft& draft) override;
  base::Result<Overlay, DiscoveryError> confirm(std::string_view item_id, std::string_view source_text,
                                                std::string_view source_hash, std::uint64_t expected_revision) override;
};

}  // namespace orvane::persistence::state::translation_store
