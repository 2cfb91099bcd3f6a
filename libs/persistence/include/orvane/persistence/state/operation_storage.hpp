#pragma once
// What the store of candidate description translations and the store of source descriptions
// share: the translation operations with one claim per (item, target language) and an owner
// lease, the overlays and the translation memory. The two differ in their tables (`TableFamily`)
// and in the overlay query, which finds an item's current source text. Failures are texts.

#include <cstdint>
#include <string_view>

#include "orvane/discovery/description_translation_store.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::persistence::state::translation_store {

using discovery::DiscoveryError;

// Candidate translations (`description_translation_*`, `candidate_description_translations`) or
// source descriptions (`source_description_*`, `source_descriptions`).
enum class TableFamily : std::uint8_t { Candidate, Source };

template <class Interface>
class OperationStorage : public Interface {
public:
  using Operation = discovery::contracts::DescriptionTranslationOperation;
  using Overlay = discovery::contracts::DescriptionTranslationOverlay;
  using Draft = discovery::contracts::SaveDescriptionTranslationDraft;
  using ItemState = discovery::contracts::DescriptionTranslationItemState;

  base::Result<std::optional<Operation>, DiscoveryError> claim_operation(const Operation& operation,
                                                                         std::string_view owner_id, std::int64_t now_ms,
                                                                         std::int64_t lease_until_ms) override;
  base::Result<std::optional<Operation>, DiscoveryError> operation(std::string_view operation_id) override;
  base::Result<void, DiscoveryError> set_item_state(std::string_view operation_id, std::string_view item_id,
                                                    ItemState state, std::optional<std::string_view> error_code,
                                                    std::string_view owner_id, std::int64_t now_ms) override;
  base::Result<bool, DiscoveryError> renew_operation(std::string_view operation_id, std::string_view owner_id,
                                                     std::int64_t now_ms, std::int64_t lease_until_ms) override;
  base::Result<bool, DiscoveryError> request_cancel(std::string_view operation_id) override;
  base::Result<bool, DiscoveryError> cancel_requested(std::string_view operation_id) override;
  base::Result<std::vector<Operation>, DiscoveryError> expired_operations(std::int64_t now_ms) override;
  base::Result<bool, DiscoveryError> expire_operation(const Operation& operation, std::int64_t now_ms) override;
  base::Result<std::vector<Overlay>, DiscoveryError> overlays() override;
  base::Result<std::optional<Overlay>, DiscoveryError> overlay(std::string_view item_id) override;
  base::Result<std::optional<std::string>, DiscoveryError> reusable(std::string_view source_hash,
                                                                    std::string_view source_text,
                                                                    std::string_view target_language) override;
  // The item's draft dropped at `expected_revision` (stale when the item is not at it).
  base::Result<Overlay, DiscoveryError> discard_draft(std::string_view item_id,
                                                      std::uint64_t expected_revision) override;

protected:
  // `overlay_query` selects the overlay columns (see the store modules) and ends before a WHERE;
  // it must outlive the store.
  OperationStorage(ManagedStorage storage, TableFamily family, std::string_view overlay_query)
      : storage_(std::move(storage)), family_(family), overlay_query_(overlay_query) {}

  ManagedStorage storage_;
  TableFamily family_;
  std::string_view overlay_query_;
};

extern template class OperationStorage<discovery::contracts::DescriptionTranslationStore>;
extern template class OperationStorage<discovery::contracts::SourceDescriptionStore>;

}  // namespace orvane::persistence::state::translation_store
