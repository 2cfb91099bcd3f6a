#pragma once
// The public form of source operations and of the discovery state. Source providers write
// technical messages (local paths, tool output); before any record leaves the back end (a
// command result, an event, command-line output) every provider message is replaced by the
// public message of its code, and free-text fields that could carry provider output are removed.
//
// Each projection takes its record by value and returns it rewritten; none can fail, and a
// projected record projected again is unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/discovery/discovery_snapshot.hpp"
#include "orvane/discovery/source_lifecycle_service.hpp"
#include "orvane/source-contracts/source_provider_descriptor.hpp"
#include "orvane/source-contracts/source_provider_error.hpp"
#include "orvane/sources/discovery_records.hpp"
#include "orvane/sources/source_operation_records.hpp"

namespace orvane::bootstrap {

// A source provider error as both programs show it: its code, field and flags unchanged, its
// message the public message of its code.
// JSON: {"code","message","field","retryable","warning_only"} in that order; "field" is null when
// absent; "warning_only" is written only when true.
struct PublicSourceError {
  std::string code;
  std::string message;
  std::optional<std::string> field;
  bool retryable = false;
  bool warning_only = false;
  // The provider's own text where it names what the user must mend in their own folder (a path
  // that is missing, unreadable or holds what cannot be taken); written as "detail" after
  // "message", left out when absent. Other texts stay private.
  std::optional<std::string> detail;

  static PublicSourceError from(const source_contracts::SourceProviderError& error);

  friend bool operator==(const PublicSourceError&, const PublicSourceError&) = default;
};

// One failed source of a batch add: its position in the request and its public error.
struct SourceAddFailure {
  std::uint64_t index = 0;
  PublicSourceError error;
  friend bool operator==(const SourceAddFailure&, const SourceAddFailure&) = default;
};

// The public result of a batch add. "warnings" holds what went wrong after the sources were
// stored (recording the operation); the key is written only when there is one.
struct SourceAddBatchReport {
  std::vector<discovery::SourceAddSuccess> succeeded;
  std::vector<SourceAddFailure> failed;
  std::vector<PublicSourceError> warnings;

  static SourceAddBatchReport from(const discovery::SourceAddBatchReport& report);

  friend bool operator==(const SourceAddBatchReport&, const SourceAddBatchReport&) = default;
};

// The public result of a refresh.
struct RefreshReport {
  std::uint64_t processed = 0;
  std::vector<PublicSourceError> diagnostics;
  bool cancelled = false;
  std::vector<sources::SourceUpdateResult> updates;
  friend bool operator==(const RefreshReport&, const RefreshReport&) = default;
};

// The public result of removing a source.
struct RemoveReport {
  std::vector<PublicSourceError> diagnostics;
  friend bool operator==(const RemoveReport&, const RemoveReport&) = default;
};

std::vector<PublicSourceError> public_source_errors(const std::vector<source_contracts::SourceProviderError>& errors);

nlohmann::ordered_json to_json(const PublicSourceError& error);
// {"index","error"}.
nlohmann::ordered_json to_json(const SourceAddFailure& failure);
// {"succeeded","failed"}, then "warnings" when not empty.
nlohmann::ordered_json to_json(const SourceAddBatchReport& report);
// {"processed","diagnostics","cancelled","updates"}; "updates" is left out when empty.
nlohmann::ordered_json to_json(const RefreshReport& report);
// {"diagnostics"}.
nlohmann::ordered_json to_json(const RemoveReport& report);

namespace public_projection {

// The operation's message becomes absent; each diagnostic gets the public message of its code.
sources::SourceOperation source_operation(sources::SourceOperation operation);

// One saved source of the discovery state: "last_error_message" becomes absent
// ("last_error_code" stays).
sources::DiscoverySourceSnapshot discovery_source(sources::DiscoverySourceSnapshot source);

// Unavailable providers get the public message of their code, saved sources lose their last
// error message, operations are projected as `source_operation`; the rest is unchanged.
discovery::feature::DiscoverySnapshot discovery_snapshot(discovery::feature::DiscoverySnapshot snapshot);

// An unavailable provider's message becomes the public message of its code.
source_contracts::SourceProviderAvailability provider_availability(
    source_contracts::SourceProviderAvailability availability);

// Each diagnostic of each previewed source gets the public message of its code.
sources::SourceOperationPreview source_operation_preview(sources::SourceOperationPreview preview);

// Each diagnostic of the progress's source gets the public message of its code.
sources::SourceOperationProgress source_operation_progress(sources::SourceOperationProgress progress);

}  // namespace public_projection

}  // namespace orvane::bootstrap
