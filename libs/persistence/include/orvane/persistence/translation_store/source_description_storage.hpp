#pragma once
// The state database as the store of source descriptions: the same design as the candidate
// translation store, with sources as items and the `source_description_` tables.
//
// A source's source text is its prepared description input (`prepare_input`): a JSON document
// whose top-level "revision" is the source's revision when it was prepared. The input is
// current while that revision is still the source's and the source is present; drafts,
// confirmations and typed descriptions need a current input, and the overlay of a source whose
// input is not current is stale. Nothing is copied to library skills; the memory keeps only
// confirmations of texts that an agent produced. Failures are texts.

#include "orvane/discovery/description_translation_store.hpp"
#include "orvane/persistence/storage/managed_storage.hpp"

namespace orvane::persistence::translation_store::source {

class SourceDescriptionStorage final : public discovery::contracts::SourceDescriptionStore {
public:
  template <typename T>
  using StoreResult = discovery::contracts::StoreResult<T>;
  using Operation = discovery::contracts::DescriptionTranslationOperation;
  using Overlay = discovery::contracts::DescriptionTranslationOverlay;
  using Draft = discovery::contracts::SaveDescriptionTranslationDraft;
  using ItemState = discovery::contracts::DescriptionTranslationItemState;

  explicit SourceDescriptionStorage(ManagedStorage storage) : storage_(std::move(storage)) {}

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
  StoreResult<void> prepare_input(std::string_view source_id, std::string_view input_text) override;

private:
  ManagedStorage storage_;
};

}  // namespace orvane::persistence::translation_store::source
