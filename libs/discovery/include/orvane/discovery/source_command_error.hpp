#pragma once
// The error of a tracked source command: the lifecycle error, and the id of the operation it
// concerns when there is one (the operation this call started, or the operation that holds the
// provider when the provider is busy). A plain value.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "orvane/discovery/source_lifecycle_error.hpp"

namespace orvane::discovery::feature {

namespace detail {
template <class E>
concept lifecycle_failure =
    std::same_as<E, SourceLifecycleError> || std::same_as<E, source_contracts::SourceProviderError> ||
    std::same_as<E, sources::StorageError> || std::same_as<E, sources::DiscoveryMutationError> ||
    std::same_as<E, content_contracts::LibraryError>;
}  // namespace detail

struct SourceCommandError {
  std::optional<std::string> operation_id;
  SourceLifecycleError error;

  SourceCommandError(std::optional<std::string> operation, SourceLifecycleError failure)
      : operation_id(std::move(operation)), error(std::move(failure)) {}
  // A failure before any operation started, as `before_start` makes it: a lifecycle error, or one
  // of the failures a lifecycle error wraps as it stands. Implicit, so that such a step's failure
  // passes on with ORVANE_TRY.
  template <class E>
    requires detail::lifecycle_failure<std::remove_cvref_t<E>>
  SourceCommandError(E&& failure)  // NOLINT: implicit on purpose
      : SourceCommandError(before_start(SourceLifecycleError(std::forward<E>(failure)))) {}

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
