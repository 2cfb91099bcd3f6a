#pragma once
// The error of every source lifecycle step (adding, refreshing, discovering and removing
// sources) and of the provider registry's services. One of nine cases; `code()` is the code by
// which the case is reported and `message()` its display text:
//
//   persistence              "persistence"              "discovery state failed: " + message
//     (a storage port's failure: its own code, such as "busy", stays in `storage_error()`)
//   provider contract        "provider_contract"        "source provider contract failed: " + message
//   provider not found       "provider_not_found"       "source provider was not found: " + id
//   provider unavailable     "provider_unavailable"     "source provider is not available: " + text
//   source not found         "source_not_found"         "source was not found: " + id
//   operation not supported  "operation_not_supported"  "source operation is not supported: " + message
//   mutation guard           the guard error's code     the guard error's message
//   library                  "library_failed"           the library error's display text
//   provider                 the provider error's code  the provider error's message
//
// The provider case carries the provider's record whole. A case that answers another code than
// the failure it was made from names that failure's code as its cause. A plain value.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/base/error_cause.hpp"
#include "orvane/content-contracts/library_error.hpp"
#include "orvane/source-contracts/source_provider_error.hpp"
#include "orvane/sources/discovery_mutation_error.hpp"
#include "orvane/sources/storage_error.hpp"

namespace orvane::discovery {

class SourceLifecycleError : public base::Caused {
public:
  enum class Kind : std::uint8_t {
    Persistence,
    ProviderContract,
    ProviderNotFound,
    ProviderUnavailable,
    SourceNotFound,
    OperationNotSupported,
    MutationGuard,
    Library,
    Provider,
  };

  // The provider case; implicit so that a provider's failure passes on unchanged.
  SourceLifecycleError(source_contracts::SourceProviderError error);  // NOLINT: implicit on purpose
  // The cases of a storage port's, the mutation guard's and the library's failures, as
  // `from_storage`, `mutation_guard` and `library` make them; implicit for the same reason.
  SourceLifecycleError(sources::StorageError error);  // NOLINT
  SourceLifecycleError(sources::DiscoveryMutationError error);  // NOLINT: as above
  SourceLifecycleError(content_contracts::LibraryError error);  // NOLINT: as above

  static SourceLifecycleError persistence(std::string message);
  // The persistence case of a storage port's failure, keeping it whole.
  static SourceLifecycleError from_storage(sources::StorageError error);
  static SourceLifecycleError provider_contract(std::string message);
  static SourceLifecycleError provider_not_found(std::string provider_id);
  static SourceLifecycleError provider_unavailable(std::string text);
  static SourceLifecycleError source_not_found(std::string source_id);
  static SourceLifecycleError operation_not_supported(std::string message);
  static SourceLifecycleError mutation_guard(sources::DiscoveryMutationError error);
  static SourceLifecycleError library(content_contracts::LibraryError error);

  Kind kind() const { return kind_; }
  std::string_view code() const;
  // The display text.
  std::string message() const;
  // The text the case was built with (empty for the last three cases).
  std::string_view detail() const { return detail_; }

  // The carried records of the last three cases, or null.
  const source_contracts::SourceProviderError* provider_error() const;
  const sources::DiscoveryMutationError* mutation_error() const;
  const content_contracts::LibraryError* library_error() const;
  // The storage port's failure that a persistence case was built from, or null.
  const sources::StorageError* storage_error() const;

  // The provider error that stands for this error where only provider errors fit (an
  // operation's diagnostics, a member check): the provider case as it is, every other case as
  // {code(), message(), no field, not retryable, not a warning}.
  source_contracts::SourceProviderError as_provider_error() const;

  friend bool operator==(const SourceLifecycleError&, const SourceLifecycleError&) = default;

private:
  using Payload = std::variant<std::monostate, source_contracts::SourceProviderError, sources::DiscoveryMutationError,
                               content_contracts::LibraryError, sources::StorageError>;
  // Its constructors are defined in the source: each builds the payload's variant, which every
  // includer would otherwise instantiate.
  SourceLifecycleError(Kind kind, std::string detail, Payload payload = {});

  Kind kind_;
  std::string detail_;
  Payload payload_;
};

}  // namespace orvane::discovery
