#pragma once
// The stores of the description features: `DescriptionTranslationStore` for candidate items
// and its extension `SourceDescriptionStore` for sources. The state database implements both;
// the two programs share it, so the stores are the only exclusion between their operations.
//
// Every failure is a `DiscoveryError`, a text: one of the `store_error` codes or the message of
// the underlying database, connection or JSON failure. A call that fails changes nothing.
// Results that say nothing happened (false, nothing) are not failures. Every call is atomic on
// its own and may be made from any thread.
//
// Claims: each item of an operation is claimed for (item id, target language); a claim is
// released when its item reaches a terminal state or the operation is expired, and an
// operation without claims is finished. The claiming process holds a lease (owner id and a
// deadline in Unix milliseconds): live while the deadline is later than the caller's current
// time. Every successful write of an item's stored translation raises its revision by one.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/discovery/description_translation_records.hpp"
#include "orvane/discovery/discovery_error.hpp"

namespace orvane::discovery::contracts {

class DescriptionTranslationStore {
public:
  virtual ~DescriptionTranslationStore() = default;

  // Nothing stored under the id: stores the operation with the owner, the deadline and a
  // cleared cancel flag, claims every item, and returns nothing; any item claimed already for
  // the language fails the whole call with "translation_busy". Stored already: returns it
  // unchanged when it `matches_request` the new one, else "translation_request_mismatch".
  virtual base::Result<std::optional<DescriptionTranslationOperation>, DiscoveryError> claim_operation(
      const DescriptionTranslationOperation& operation, std::string_view owner_id, std::int64_t now_ms,
      std::int64_t lease_until_ms) = 0;
  // As last written, finished operations included.
  virtual base::Result<std::optional<DescriptionTranslationOperation>, DiscoveryError> operation(
      std::string_view operation_id) = 0;
  // Only while the owner's lease is live ("translation_interrupted") and the item is open
  // ("translation_stale"; "translation_candidate_not_found" for an item the operation lacks).
  // A terminal state releases the item's claim.
  virtual base::Result<void, DiscoveryError> set_item_state(std::string_view operation_id, std::string_view item_id,
                                                            DescriptionTranslationItemState state,
                                                            std::optional<std::string_view> error_code,
                                                            std::string_view owner_id, std::int64_t now_ms) = 0;
  // True only when the owner's lease was live and the operation still holds a claim.
  virtual base::Result<bool, DiscoveryError> renew_operation(std::string_view operation_id, std::string_view owner_id,
                                                             std::int64_t now_ms, std::int64_t lease_until_ms) = 0;
  // Raises the cancel flag of an operation that still holds a claim.
  virtual base::Result<bool, DiscoveryError> request_cancel(std::string_view operation_id) = 0;
  // False for an unknown operation.
  virtual base::Result<bool, DiscoveryError> cancel_requested(std::string_view operation_id) = 0;
  // Operations whose deadline is at or before `now_ms` and that still hold a claim.
  virtual base::Result<std::vector<DescriptionTranslationOperation>, DiscoveryError> expired_operations(
      std::int64_t now_ms) = 0;
  // Stores the given operation (its open items already marked by the caller) and releases all
  // its claims, when its lease is still lapsed and it still holds a claim: at most once.
  virtual base::Result<bool, DiscoveryError> expire_operation(const DescriptionTranslationOperation& operation,
                                                              std::int64_t now_ms) = 0;
  // `save_draft` and `set_item_state` (no error code) together, or neither.
  virtual base::Result<DescriptionTranslationOverlay, DiscoveryError> save_operation_draft(
      std::string_view operation_id, std::string_view owner_id, std::int64_t now_ms,
      const SaveDescriptionTranslationDraft& draft, DescriptionTranslationItemState state) = 0;
  // The item's current source text must equal `source_text`; sets the item's state, stores the
  // draft's text as the confirmed translation and remembers it; all or nothing.
  virtual base::Result<DescriptionTranslationOverlay, DiscoveryError> save_operation_confirmed(
      std::string_view operation_id, std::string_view owner_id, std::int64_t now_ms,
      const SaveDescriptionTranslationDraft& draft, std::string_view source_text,
      DescriptionTranslationItemState state) = 0;
  // Every stored translation, by item id.
  virtual base::Result<std::vector<DescriptionTranslationOverlay>, DiscoveryError> overlays() = 0;
  virtual base::Result<std::optional<DescriptionTranslationOverlay>, DiscoveryError> overlay(
      std::string_view item_id) = 0;
  // The remembered translation of exactly this source text into this language.
  virtual base::Result<std::optional<std::string>, DiscoveryError> reusable(std::string_view source_hash,
                                                                            std::string_view source_text,
                                                                            std::string_view target_language) = 0;
  // A typed text as the confirmed translation (language "manual", no agent), clearing the
  // draft; "translation_busy" while the item holds any claim, "translation_stale" when its
  // current source text differs from `source_text`.
  virtual base::Result<DescriptionTranslationOverlay, DiscoveryError> set_description(std::string_view item_id,
                                                                                      std::string_view source_text,
                                                                                      std::string_view source_hash,
                                                                                      std::string_view text) = 0;
  // Under the draft's expected-revision rule, else "translation_stale".
  virtual base::Result<DescriptionTranslationOverlay, DiscoveryError> save_draft(
      const SaveDescriptionTranslationDraft& draft) = 0;
  // Clears the draft at exactly that revision, else "translation_stale".
  virtual base::Result<DescriptionTranslationOverlay, DiscoveryError> discard_draft(
      std::string_view item_id, std::uint64_t expected_revision) = 0;
  // At exactly that revision, with a non-blank draft made from `source_hash`: the draft becomes
  // the confirmed translation and is remembered; else "translation_stale".
  virtual base::Result<DescriptionTranslationOverlay, DiscoveryError> confirm(std::string_view item_id,
                                                                              std::string_view source_text,
                                                                              std::string_view source_hash,
                                                                              std::uint64_t expected_revision) = 0;
};

class SourceDescriptionStore : public DescriptionTranslationStore {
public:
  // Stores the input as the source's current source text, bound to the source's current
  // revision ("translation_invalid_result", "translation_stale", "translation_busy").
  virtual base::Result<void, DiscoveryError> prepare_input(std::string_view source_id, std::string_view input_text) = 0;
};

}  // namespace orvane::discovery::contracts
