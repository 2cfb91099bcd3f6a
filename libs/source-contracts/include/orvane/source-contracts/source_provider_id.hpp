#pragma once
// The identifier of a source provider: a lowercase ASCII letter, then lowercase letters, digits
// or hyphens ("local-directory", "agent-filesystem", "project-history"). Ordered and compared as
// text, so it can key ordered maps; its display and JSON forms are the bare text.

#include <compare>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include "orvane/source-contracts/source_provider_error.hpp"

namespace orvane::source_contracts {

class SourceProviderId {
public:
  // The empty text; only a placeholder until a real id is assigned.
  SourceProviderId() = default;

  // Validates the text; refuses with "invalid_provider_id",
  // "invalid source provider id: {text}", not retryable.
  static std::expected<SourceProviderId, SourceProviderError> create(std::string text);
  static std::expected<SourceProviderId, SourceProviderError> create(std::string_view text) {
    return create(std::string(text));
  }
  static std::expected<SourceProviderId, SourceProviderError> create(const char* text) {
    return create(std::string(text));
  }
  // For texts this program already validated (built-in ids, records it wrote itself).
  static SourceProviderId unchecked(std::string text) { return SourceProviderId(std::move(text)); }

  static bool is_valid(std::string_view text);

  const std::string& text() const { return text_; }

  friend bool operator==(const SourceProviderId&, const SourceProviderId&) = default;
  friend auto operator<=>(const SourceProviderId&, const SourceProviderId&) = default;
  friend bool operator==(const SourceProviderId& id, std::string_view text) { return id.text_ == text; }
  friend std::ostream& operator<<(std::ostream& out, const SourceProviderId& id) { return out << id.text_; }

private:
  explicit SourceProviderId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace orvane::source_contracts
