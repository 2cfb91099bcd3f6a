/*
 * Turns failures from storage, guarded mutations, the library and source providers into one error
 * value that callers can ask for a code, a message and the original error. Each value pairs a kind
 * with a detail text and a payload: the factories for plain failures fill the detail, while those
 * that wrap a foreign error put it in the payload. The kind then decides where code() and
 * message() read from, so kind and payload have to be set together. Wrapped errors are also
 * recorded as the cause of the new one.
 */
#include "orvane/discovery/source_lifecycle_error.hpp"

#include "orvane/base/error_cause.hpp"

namespace orvane::discovery {

using source_contracts::SourceProviderError;

// The provider error is moved into the payload first, so its cause is read back through
// provider_error() and not from the parameter, which has been moved from by then.
SourceLifecycleError::SourceLifecycleError(SourceProviderError error)
    : kind_(Kind::Provider), payload_(std::move(error)) {
  // The provider's code is kept, and so is what it named as its cause.
  name_cause(std::string(provider_error()->cause()));
}
SourceLifecycleError::SourceLifecycleError(sources::StorageError error)
    : SourceLifecycleError(from_storage(std::move(error))) {}
SourceLifecycleError::SourceLifecycleError(sources::DiscoveryMutationError error)
    : SourceLifecycleError(mutation_guard(std::move(error))) {}
SourceLifecycleError::SourceLifecycleError(content_contracts::LibraryError error)
    : SourceLifecycleError(library(std::move(error))) {}
SourceLifecycleError::SourceLifecycleError(Kind kind, std::string detail, Payload payload)
    : kind_(kind), detail_(std::move(detail)), payload_(std::move(payload)) {}

SourceLifecycleError SourceLifecycleError::persistence(std::string message) {
  return {Kind::Persistence, std::move(message)};
}
// Reported as "persistence" like every storage failure; the store's own code stays with it.
SourceLifecycleError SourceLifecycleError::from_storage(sources::StorageError error) {
  // The text and the error are both copied here because the last line still needs `error` as the
  // cause; moving it into the payload would leave that call with an emptied object.
  std::string detail = error.message();
  SourceLifecycleError made{Kind::Persistence, std::move(detail), error};
  return base::caused_by(std::move(made), error);
}
SourceLifecycleError SourceLifecycleError::provider_contract(std::string message) {
  return {Kind::ProviderContract, std::move(message)};
}
SourceLifecycleError SourceLifecycleError::provider_not_found(std::string provider_id) {
  return {Kind::ProviderNotFound, std::move(provider_id)};
}
SourceLifecycleError SourceLifecycleError::provider_unavailable(std::string text) {
  return {Kind::ProviderUnavailable, std::move(text)};
}
SourceLifecycleError SourceLifecycleError::source_not_found(std::string source_id) {
  return {Kind::SourceNotFound, std::move(source_id)};
}
SourceLifecycleError SourceLifecycleError::operation_not_supported(std::string message) {
  return {Kind::OperationNotSupported, std::move(message)};
}
SourceLifecycleError SourceLifecycleError::mutation_guard(sources::DiscoveryMutationError error) {
  // The detail stays empty, since message() and code() take both texts from the payload for this
  // kind.
  SourceLifecycleError made{Kind::MutationGuard, {}, error};
  return base::caused_by(std::move(made), error);
}
SourceLifecycleError SourceLifecycleError::library(content_contracts::LibraryError error) {
  // The detail is empty here too: message() asks the library error, while code() answers a fixed
  // "library_failed" whatever the library's own failure was.
  SourceLifecycleError made{Kind::Library, {}, error};
  return base::caused_by(std::move(made), error);
}

std::string_view SourceLifecycleError::code() const {
  switch (kind_) {
    case Kind::Persistence: return "persistence";
    case Kind::ProviderContract: return "provider_contract";
    case Kind::ProviderNotFound: return "provider_not_found";
    case Kind::ProviderUnavailable: return "provider_unavailable";
    case Kind::SourceNotFound: return "source_not_found";
    case Kind::OperationNotSupported: return "operation_not_supported";
    // Dereferenced without a test, which holds because mutation_guard() is where this kind is
    // paired with its payload; building the kind without that payload would make this a null
    // access.
    case Kind::MutationGuard: return mutation_error()->code();
    case Kind::Library: return "library_failed";
    case Kind::Provider: return provider_error()->code();
  }
  // Reached for a value outside the listed kinds. The switch has no default, so a compiler that
  // checks enum switches can point out a kind added later.
  return "persistence";
}

// Kinds with a detail put a fixed prefix before it: source_not_found("s1") reads "source was not
// found: s1". The three wrapping kinds repeat the wrapped error's text without a prefix.
std::string SourceLifecycleError::message() const {
  switch (kind_) {
    case Kind::Persistence: return "discovery state failed: " + detail_;
    case Kind::ProviderContract: return "source provider contract failed: " + detail_;
    case Kind::ProviderNotFound: return "source provider was not found: " + detail_;
    case Kind::ProviderUnavailable: return "source provider is not available: " + detail_;
    case Kind::SourceNotFound: return "source was not found: " + detail_;
    case Kind::OperationNotSupported: return "source operation is not supported: " + detail_;
    case Kind::MutationGuard: return std::string(mutation_error()->message());
    case Kind::Library: return std::string(library_error()->message());
    case Kind::Provider: return std::string(provider_error()->message());
  }
  return detail_;
}

// Null when the payload holds something else, so callers can use it as a test. The pointer leads
// into this object and is valid no longer than it.
const SourceProviderError* SourceLifecycleError::provider_error() const {
  return std::get_if<SourceProviderError>(&payload_);
}
const sources::DiscoveryMutationError* SourceLifecycleError::mutation_error() const {
  return std::get_if<sources::DiscoveryMutationError>(&payload_);
}
const content_contracts::LibraryError* SourceLifecycleError::library_error() const {
  return std::get_if<content_contracts::LibraryError>(&payload_);
}
// The persistence kind alone does not promise a result here: from_storage() stores the error,
// persistence() passes just a text.
const sources::StorageError* SourceLifecycleError::storage_error() const {
  return std::get_if<sources::StorageError>(&payload_);
}

// A provider error comes back as a copy, with its own code and retryable flag. Any other kind is
// rebuilt from code() and message(): source_not_found("s1") becomes code "source_not_found", not
// retryable, with this error as its cause.
SourceProviderError SourceLifecycleError::as_provider_error() const {
  if (const auto* error = provider_error()) return *error;
  return base::caused_by(SourceProviderError(code(), message(), /*retryable=*/false), *this);
}

}  // namespace orvane::discovery
