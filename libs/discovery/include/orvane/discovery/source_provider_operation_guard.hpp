#pragma once
// The exclusion of operations on one provider across processes, which the provider registry takes
// before it works on a provider; the runtime implements the coordinator over its lock files.

#include <expected>
#include <memory>

#include "orvane/source-contracts/source_provider_error.hpp"
#include "orvane/source-contracts/source_provider_id.hpp"

namespace orvane::discovery {

// Held while operations on one provider are excluded; the exclusion ends when it is destroyed.
class SourceProviderOperationGuard {
public:
  virtual ~SourceProviderOperationGuard() = default;
};

// Excludes operations on one provider across processes. The runtime's coordinator waits for an
// exclusive advisory lock on "provider.<id>.lock" in the data directory.
class SourceProviderOperationCoordinator {
public:
  virtual ~SourceProviderOperationCoordinator() = default;
  virtual std::expected<std::unique_ptr<SourceProviderOperationGuard>, source_contracts::SourceProviderError> acquire(
      const source_contracts::SourceProviderId& provider) = 0;
};

}  // namespace orvane::discovery
