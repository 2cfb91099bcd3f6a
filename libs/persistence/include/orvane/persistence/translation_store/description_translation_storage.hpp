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

#include "orvane/discovery/description_translation_store.hpp"
#include "orvane/persistence/storage/managed_storage.hpp"

namespace orvane::persistence::translation_store {

class DescriptionTranslationStorage final : public discovery::contracts::DescriptionTranslationStore {
public:
  template <typename T>
  using StoreResult = discovery::contracts::StoreResult<T>;
  using Operation = discovery::contracts::DescriptionTranslationOperation;
  using Overlay = discovery::contracts::DescriptionTranslationOverlay;
  using Draft = discovery::contracts::SaveDescriptionTranslationDraft;
  using ItemState = discovery::contracts::DescriptionTranslationItemState;

  explicit DescriptionTranslationStorage(ManagedStorage storage) : storage_(std::move(storage)) {}

  StoreResult<std::optional<Operation>> claim_operation(const Operation& operation, std::string_view owner_id,
                                                        std::int64_t now_ms, std::int64_t lease_until_ms) override;
  StoreResult<std::optional<Operation>> operation(std::string_view operation_id) override;
  StoreResult<void> set_item_state(std::string_view operation_id, std::string_view item_id, ItemState state,
                                   std::optional<std::string_view> error_code, std::string_view owner_id,
                                   std::int64_t now_ms) override;
  StoreResult<bool> renew_operation(std::string_view operation_id, std::string_view owner_id, std::int64_t now_ms,
                                    std::int64_t lease_until_ms) override;
  StoreResult<bool> request_cancel(std::string_view operation_id) override;
  StoreResult<bool> cancel_requested(std::string_view operation_id) override;
  StoreResult<std::vector<Operation>> expired_operations(std::int64_t now_ms) override;
  StoreResult<bool> expire_operation(const Operation& operation, std::int64_t now_ms) override;
  StoreResult<Overlay> save_operation_draft(std::string_view operation_id, std::string_view owner_id,
                                            std::int64_t now_ms, const Draft& draft, ItemState state) override;
  StoreResult<Overlay> save_operation_confirmed(std::string_view operation_id, std::string_view owner_id,
                                                std::int64_t now_ms, const Draft& draft, std::string_view source_text,
                                                ItemState state) override;
  StoreResult<std::vector<Overlay>> overlays() override;
  StoreResult<std::optional<Overlay>> overlay(std::string_view item_id) override;
  StoreResult<std::optional<std::string>> reusable(std::string_view source_hash, std::string_view source_text,
                                                   std::string_view target_language) override;
  StoreResult<Overlay> set_description(std::string_view item_id, std::string_view source_text,
                                       std::string_view source_hash, std::string_view text) override;
  StoreResult<Overlay> save_draft(const Draft& draft) override;
  StoreResult<Overlay> discard_draft(std::string_view item_id, std::uint64_t expected_revision) override;
  StoreResult<Overlay> confirm(std::string_view item_id, std::string_view source_text, std::string_view source_hash,
                               std::uint64_t expected_revision) override;

private:
  ManagedStorage storage_;
};

}  // namespace orvane::persistence::translation_store
