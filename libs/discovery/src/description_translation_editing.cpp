// Editing the stored translation of one item: runs on the caller's thread without the
// feature's lock; the store's revision and source text checks decide which write wins.

#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/discovery/description_translation.hpp"
#include "translation_steps.hpp"

namespace orvane::discovery::translation {

using ErrorKind = DescriptionTranslationError::Kind;

namespace {

// Drops the store's own message, so a write that fails in the store reaches the caller as Stale,
// with no finer reason.
DescriptionTranslationError stale(const std::string&) { return ErrorKind::Stale; }

}  // namespace

// Replaces the draft text in guarded steps: read the item's current text, check that the overlay
// was made from it, then write under expected_revision. The event goes out last, so a step that
// fails publishes nothing.
auto DescriptionTranslationFeature::save_draft(std::string_view item_id, std::string_view text,
                                               std::uint64_t expected_revision)
    -> Result<DescriptionTranslationOverlay> {
  Shared& shared = *handle_->shared;
  ORVANE_TRY(current, shared.current_text(item_id));
  ORVANE_TRY(overlay, mapped(shared.ports.store->overlay(item_id), storage_failed));
  // The first draft of an item always comes from an agent run.
  if (!*overlay) return std::unexpected(ErrorKind::Stale);
  // The overlay carries the hash of the text it was translated from. If the description has
  // changed since, the edit belongs to an outdated source and is refused before the store is asked
  // to write.
  if (description_hash(*current) != (*overlay)->source_hash) return std::unexpected(ErrorKind::Stale);
  // An edit changes only the text: language and agent stay those of what it replaces.
  const contracts::SaveDescriptionTranslationDraft draft{expected_revision,
                                                         std::string(item_id),
                                                         (*overlay)->source_hash,
                                                         (*overlay)->target_language,
                                                         std::string(base::trim_white_space(text)),
                                                         (*overlay)->agent_id.value_or("")};
  ORVANE_TRY(saved, mapped(shared.ports.store->save_draft(draft), stale));
  shared.ports.events->publish("draft", item_id);
  return std::move(*saved);
}

// Doesn't read the current text: dropping a draft is guarded by the revision alone, so it still
// works when the description has changed.
auto DescriptionTranslationFeature::discard_draft(std::string_view item_id, std::uint64_t expected_revision)
    -> Result<DescriptionTranslationOverlay> {
  Shared& shared = *handle_->shared;
  ORVANE_TRY(discarded, mapped(shared.ports.store->discard_draft(item_id, expected_revision), stale));
  shared.ports.events->publish("discard", item_id);
  return std::move(*discarded);
}

auto DescriptionTranslationFeature::confirm(std::string_view item_id, std::uint64_t expected_revision)
    -> Result<DescriptionTranslationOverlay> {
  Shared& shared = *handle_->shared;
  ORVANE_TRY(current, shared.current_text(item_id));
  // The text and its hash come from the same read, so the store receives a matching pair to set
  // against the overlay.
  ORVANE_TRY(confirmed,
             mapped(shared.ports.store->confirm(item_id, *current, description_hash(*current), expected_revision), stale));
  shared.ports.events->publish("confirm", item_id);
  return std::move(*confirmed);
}

// Takes no expected revision; the text and hash read here are what the store gets to detect a
// description that changed in the meantime.
auto DescriptionTranslationFeature::set_description(std::string_view item_id, std::string_view text)
    -> Result<DescriptionTranslationOverlay> {
  Shared& shared = *handle_->shared;
  const std::string_view trimmed = base::trim_white_space(text);
  // The limit counts bytes after trimming, not characters, so multi-byte UTF-8 text reaches it
  // with fewer letters. Text of white space alone trims to nothing and is refused before any state
  // is read.
  if (trimmed.empty() || trimmed.size() > max_description_bytes) return std::unexpected(ErrorKind::Invalid);
  ORVANE_TRY(current, shared.current_text(item_id));
  // Operations whose owner has gone release their claims first.
  ORVANE_TRY_VOID(shared.recover_expired());
  auto typed = shared.ports.store->set_description(item_id, *current, description_hash(*current), trimmed);
  // The store's message is compared here because Busy and Stale must reach the caller as different
  // outcomes; any other message ends as StorageFailed.
  if (!typed) {
    if (typed.error().message() == contracts::store_error::stale) return std::unexpected(ErrorKind::Stale);
    if (typed.error().message() == contracts::store_error::busy) return std::unexpected(ErrorKind::Busy);
    return std::unexpected(ErrorKind::StorageFailed);
  }
  shared.ports.events->publish("manual", item_id);
  return std::move(*typed);
}

}  // namespace orvane::discovery::translation
