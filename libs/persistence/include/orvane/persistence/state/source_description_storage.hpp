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

#include "orvane/persistence/state/operation_storage.hpp"

namespace orvane::persistence::state::translation_store::source {

class SourceDescriptionStorage final : public OperationStorage<discovery::contracts::SourceDescriptionStore> {
public:
  explicit SourceDescriptionStorage(ManagedStorage storage);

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
  base::Result<void, DiscoveryError> prepare_input(std::string_view source_id, std::string_view input_text) override;
};

}  // namespace orvane::persistence::state::translation_store::source
