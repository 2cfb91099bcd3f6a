/*
 * Validates the text of a provider id and wraps it in the id type, or returns an error that quotes
 * the refused text.
 */
#include "orvane/source-contracts/source_provider_id.hpp"

namespace orvane::source_contracts {

bool SourceProviderId::is_valid(std::string_view text) {
  // The emptiness test must come first, because front() on an empty view is undefined.
  if (text.empty() || text.front() < 'a' || text.front() > 'z') return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

std::expected<SourceProviderId, SourceProviderError> SourceProviderId::create(std::string text) {
  if (!is_valid(text)) {
    return std::unexpected(SourceProviderError("invalid_provider_id", "invalid source provider id: " + text,
                                               /*retryable=*/false));
  }
  return SourceProviderId(std::move(text));
}

}  // namespace orvane::source_contracts
