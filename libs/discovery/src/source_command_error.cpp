/*
 * Builds command errors that pair a lifecycle error with an optional operation id, separating
 * failures before an operation starts from those of a running one.
 */
#include "orvane/discovery/source_command_error.hpp"

namespace orvane::discovery::feature {

namespace {
constexpr std::string_view source_busy_prefix = "source_busy:";
}

SourceCommandError SourceCommandError::before_start(SourceLifecycleError error) {
  std::optional<std::string> holder;
  if (const auto* provider = error.provider_error();
      provider != nullptr && provider->code() == "source_busy" && provider->message().starts_with(source_busy_prefix)) {
    // Takes the text after the prefix as the id, so "source_busy:op-7" yields "op-7"; other errors
    // leave it empty.
    holder = std::string(provider->message().substr(source_busy_prefix.size()));
  }
  return SourceCommandError{std::move(holder), std::move(error)};
}

SourceCommandError SourceCommandError::for_operation(std::string operation_id, SourceLifecycleError error) {
  return SourceCommandError{std::move(operation_id), std::move(error)};
}

source_contracts::SourceProviderError source_operation_error(const SourceLifecycleError& error) {
  return error.as_provider_error();
}

}  // namespace orvane::discovery::feature
