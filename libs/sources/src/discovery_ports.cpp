#include "orvane/sources/discovery_ports.hpp"

namespace orvane::sources {

SourceProviderError source_operation_control_error(std::string message) {
  const bool busy = message.starts_with("source_busy:");
  return SourceProviderError(busy ? "source_busy" : "state_failed", std::move(message), /*retryable=*/true);
}

}  // namespace orvane::sources
