/*
 * Derives the narrower reads of discovery state from the full snapshot, and the special saves of
 * an operation from the ordinary load and save. Revisions and catalogs both go through the
 * provider filter, which goes through `snapshot()`, so they share its order and its failures. A
 * failed storage call ends the method at once with that error.
 */
#include "orvane/sources/discovery_ports.hpp"

#include "orvane/base/try.hpp"
#include "orvane/sources/discovery_records.hpp"

namespace orvane::sources {

SourceProviderError source_operation_control_error(std::string message) {
  // Decided before `message` is moved from. The colon is part of the match: "source_busy: held"
  // gives "source_busy", while a bare "source_busy" gives "state_failed".
  const bool busy = message.starts_with("source_busy:");
  return SourceProviderError(busy ? "source_busy" : "state_failed", std::move(message), /*retryable=*/true);
}

std::expected<DiscoveryStateSnapshot, StorageError> DiscoveryStateRepository::provider_snapshot(
    std::string_view provider_id) {
  ORVANE_TRY(whole, snapshot());
  // Filters the loaded copy in place and keeps the order; a provider without sources gives an
  // empty list, not an error.
  std::erase_if(whole->sources, [&](const DiscoverySourceSnapshot& source) { return source.provider_id != provider_id; });
  return std::move(*whole);
}

std::expected<std::vector<std::string>, StorageError> DiscoveryStateRepository::provider_revisions(
    std::string_view provider_id) {
  ORVANE_TRY(sources, provider_snapshot(provider_id));
  std::vector<std::string> revisions;
  for (const DiscoverySourceSnapshot& source : sources->sources) revisions.push_back(source.revision);
  return revisions;
}

std::expected<std::vector<SourceCatalog>, StorageError> DiscoveryStateRepository::provider_catalogs(
    std::string_view provider_id) {
  ORVANE_TRY(sources, provider_snapshot(provider_id));
  std::vector<SourceCatalog> catalogs;
  for (const DiscoverySourceSnapshot& source : sources->sources) {
    SourceCatalog& catalog = catalogs.emplace_back(SourceCatalog{source.id, source.metadata, {}});
    for (const StoredItem& item : source.items) catalog.items.push_back({item.id, item.content_hash});
  }
  return catalogs;
}

std::expected<void, StorageError> SourceOperationRepository::save_source_operation_unflushed(
    const SourceOperation& operation) {
  return save_source_operation(operation);
}

std::expected<bool, StorageError> SourceOperationRepository::save_cancel_request(const SourceOperation& operation) {
  ORVANE_TRY(stored, source_operation(operation.id));
  // An operation that is unknown or has already ended is left untouched, and false tells the
  // caller so.
  if (!*stored || (*stored)->state != SourceOperationState::Running) return false;
  // Starts from the stored record and takes just the two cancel flags from the argument, so an
  // older copy held by the caller cannot overwrite stored diagnostics or results.
  SourceOperation flagged = **stored;
  flagged.cancellable = operation.cancellable;
  flagged.cancel_requested = operation.cancel_requested;
  ORVANE_TRY(saved, save_source_operation(flagged));
  return true;
}

}  // namespace orvane::sources
