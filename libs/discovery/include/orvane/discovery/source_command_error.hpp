#pragma once
// The error of a tracked source command: the lifecycle error, and the id of the operation it
// concerns when there is one (the operation this call started, or the operation that holds the
// provider when the provider is busy). A plain value.

#include <optional>
#include <string>
#include <string_view>

#include "orvane/discovery/source_lifecycle_error.hpp"

namespace orvane::discovery::feature {

struct SourceCommandError {
  std::optional<std::string> operation_id;
  SourceLifecycleError error;

  // A refusal before any operation started. The id is taken from the error only when the
  // provider is busy: code "source_busy" with the message "source_busy:<holder id>".
  static SourceCommandError before_start(SourceLifecycleError error);
  static SourceCommandError for_operation(std::string operation_id, SourceLifecycleError error);

  std::string_view code() const { return error.code(); }
  std::string message() const { return error.message(); }

  friend bool operator==(const SourceCommandError&, const SourceCommandError&) = default;
};

// The provider error that stands for a lifecycle error in an operation's diagnostics.
source_contracts::SourceProviderError source_operation_error(const SourceLifecycleError& error);

}  // namespace orvane::discovery::feature
