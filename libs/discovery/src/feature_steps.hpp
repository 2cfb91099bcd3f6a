#pragma once
// Steps that the discovery feature's operations share.

#include <optional>
#include <string>
#include <vector>

#include "orvane/discovery/discovery_feature.hpp"

namespace orvane::discovery::feature::detail {

// The caller's id as given, else a new lowercase UUID v7.
std::string choose_operation_id(std::optional<std::string> given);

// A new record in state "running".
sources::SourceOperation running_operation(std::string id, sources::SourceOperationKind kind,
                                           std::vector<std::string> targets, sources::SourceOperationScope scope,
                                           bool cancellable);

// A problem that came after the operation's change was committed, kept as a warning of the result.
source_contracts::SourceProviderError committed_warning(const SourceLifecycleError& error);

// A failure of the operation repository.
inline SourceLifecycleError repository_failure(sources::StorageError message) {
  return SourceLifecycleError::from_storage(std::move(message));
}

}  // namespace orvane::discovery::feature::detail
