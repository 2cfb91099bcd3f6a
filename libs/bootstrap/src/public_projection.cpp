/*
 * Replaces provider error texts with the fixed text that `public_message` gives for the error's
 * code, and turns the results into JSON. There are two routes. `PublicSourceError` values can
 * carry the original text as a separate detail, while the functions in `public_projection` keep
 * the type of the operation, snapshot or preview they are given and overwrite or clear its texts.
 * The latter take their argument by value and hand it back changed, so a caller's own object is
 * altered only if it was moved in. JSON is built with the ordered type, so keys come out in the
 * order they are assigned.
 */
#include "orvane/bootstrap/public_projection.hpp"

#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/bootstrap/public_messages.hpp"

namespace orvane::bootstrap {

using source_contracts::SourceProviderError;

namespace {

using Ordered = nlohmann::ordered_json;

// Only code, message and retryable go through the constructor; field and warning_only are copied
// by hand, and a member not copied here would be lost. The original message is dropped for every
// code, including those that keep it as detail in `PublicSourceError::from`.
SourceProviderError with_public_message(const SourceProviderError& error) {
  SourceProviderError projected(error.code(), public_message(error.code()), error.retryable);
  projected.field = error.field;
  projected.warning_only = error.warning_only;
  return projected;
}

void project_all(std::vector<SourceProviderError>& errors) {
  for (SourceProviderError& error : errors) error = with_public_message(error);
}

Ordered to_json_list(const std::vector<PublicSourceError>& errors) {
  Ordered list = Ordered::array();
  for (const PublicSourceError& error : errors) list.push_back(to_json(error));
  return list;
}

}  // namespace

namespace {

// Codes whose provider text is about the user's own source folder, not the provider's insides.
bool names_own_folder(std::string_view code) {
  // The match is exact and anything unlisted yields false, so a new code keeps its provider text
  // hidden until it is added here.
  return code == "invalid_input" || code == "unsafe_source" || code == "unsafe_content" || code == "source_io";
}

}  // namespace

PublicSourceError PublicSourceError::from(const SourceProviderError& error) {
  PublicSourceError projected{std::string(error.code()), std::string(public_message(error.code())), error.field,
                              error.retryable, error.warning_only, std::nullopt};
  // With code "source_io" and text "cannot open a.md", detail becomes that text beside the public
  // message. With empty text or an unlisted code it stays unset.
  if (names_own_folder(error.code()) && !error.message().empty()) projected.detail = std::string(error.message());
  return projected;
}

std::vector<PublicSourceError> public_source_errors(const std::vector<SourceProviderError>& errors) {
  std::vector<PublicSourceError> projected;
  projected.reserve(errors.size());
  for (const SourceProviderError& error : errors) projected.push_back(PublicSourceError::from(error));
  return projected;
}

// "field" is written even when unset, as null, whereas "detail" and "warning_only" appear only
// when they have something to say; readers must treat those two as optional.
Ordered to_json(const PublicSourceError& error) {
  Ordered json = Ordered::object();
  json["code"] = error.code;
  json["message"] = error.message;
  if (error.detail) json["detail"] = *error.detail;
  json["field"] = error.field ? Ordered(*error.field) : Ordered(nullptr);
  json["retryable"] = error.retryable;
  if (error.warning_only) json["warning_only"] = true;
  return json;
}

SourceAddBatchReport SourceAddBatchReport::from(const discovery::SourceAddBatchReport& report) {
  SourceAddBatchReport projected;
  projected.succeeded = report.succeeded;
  for (const auto& failure : report.failed) {
    // The index is carried over rather than renumbered, so it keeps the meaning it had in the
    // discovery report.
    projected.failed.push_back(SourceAddFailure{failure.index, PublicSourceError::from(failure.error)});
  }
  projected.warnings = public_source_errors(report.warnings);
  return projected;
}

Ordered to_json(const SourceAddBatchReport& report) {
  Ordered json = Ordered::object();
  // Assigning the arrays before filling them makes an empty list come out as [] instead of a
  // missing key. Warnings are the exception and are left out when empty.
  json["succeeded"] = Ordered::array();
  for (const auto& success : report.succeeded) json["succeeded"].push_back(discovery::to_json(success));
  json["failed"] = Ordered::array();
  for (const auto& failure : report.failed) json["failed"].push_back(to_json(failure));
  if (!report.warnings.empty()) json["warnings"] = to_json_list(report.warnings);
  return json;
}

Ordered to_json(const SourceAddFailure& failure) {
  Ordered json = Ordered::object();
  json["index"] = failure.index;
  json["error"] = to_json(failure.error);
  return json;
}

// The desktop's refresh body is written in one place, over records keyed as provider errors.
Ordered to_json(const RefreshReport& report) {
  // `refresh_report_json` takes provider errors, so the public ones are converted back, already
  // carrying their public message. A provider error has no place for the detail, which is why it
  // is added afterwards.
  std::vector<SourceProviderError> diagnostics;
  diagnostics.reserve(report.diagnostics.size());
  for (const PublicSourceError& error : report.diagnostics) {
    SourceProviderError& keyed = diagnostics.emplace_back(error.code, error.message, error.retryable);
    keyed.field = error.field;
    keyed.warning_only = error.warning_only;
  }
  Ordered json = sources::refresh_report_json(report.processed, diagnostics, report.cancelled, report.updates);
  // Details are matched by position, which relies on the "diagnostics" array holding one entry per
  // diagnostic in the same order.
  for (std::size_t at = 0; at < report.diagnostics.size(); ++at)
    if (const auto& detail = report.diagnostics[at].detail) json["diagnostics"][at]["detail"] = *detail;
  return json;
}

Ordered to_json(const RemoveReport& report) {
  Ordered json = Ordered::object();
  json["diagnostics"] = to_json_list(report.diagnostics);
  return json;
}

namespace public_projection {

sources::SourceOperation source_operation(sources::SourceOperation operation) {
  // Only the free text of the operation is cleared; its diagnostics stay, each with the public
  // message for its code.
  operation.message.reset();
  project_all(operation.diagnostics);
  return operation;
}

sources::DiscoverySourceSnapshot discovery_source(sources::DiscoverySourceSnapshot source) {
  source.last_error_message.reset();
  return source;
}

discovery::feature::DiscoverySnapshot discovery_snapshot(discovery::feature::DiscoverySnapshot snapshot) {
  for (auto& provider : snapshot.providers) provider.availability = provider_availability(std::move(provider.availability));
  for (auto& source : snapshot.sources) source = discovery_source(std::move(source));
  for (auto& operation : snapshot.operations) operation = source_operation(std::move(operation));
  return snapshot;
}

source_contracts::SourceProviderAvailability provider_availability(
    source_contracts::SourceProviderAvailability availability) {
  // Other states yield a null pointer here and pass through unchanged.
  if (auto* unavailable = std::get_if<source_contracts::SourceProviderAvailability::Unavailable>(&availability.state)) {
    unavailable->message = std::string(public_message(unavailable->code));
  }
  return availability;
}

sources::SourceOperationPreview source_operation_preview(sources::SourceOperationPreview preview) {
  for (sources::SourceOperationPreviewSource& source : preview.sources) project_all(source.diagnostics);
  return preview;
}

sources::SourceOperationProgress source_operation_progress(sources::SourceOperationProgress progress) {
  project_all(progress.source.diagnostics);
  return progress;
}

}  // namespace public_projection

}  // namespace orvane::bootstrap
