/*
 * Maps the enumerations and records of a source operation to their JSON names, as constexpr
 * descriptions holding no state. A table is chosen by overload on an empty `std::type_identity`
 * tag, so no record has to be built to ask for it, and argument-dependent lookup finds it through
 * the record's own namespace. Record tables pair a key with a member pointer, and a member that is
 * itself a record or enumeration here has its own table. Return types are deduced, so code that
 * uses a table must include this header rather than declare the function.
 */
#pragma once
// The wire tables of source_operation_records.hpp (wire_record.hpp): only the sources that write or
// read those records as JSON, or make their TypeScript types, include them.

#include <type_traits>

#include "orvane/base/wire_record.hpp"
#include "orvane/sources/source_operation_records.hpp"

namespace orvane::sources {

// Texts carry no enumerator beside them, so position alone ties them together: `RefreshSources`
// has the value 2 and takes the third text. A new enumerator needs its text at the same place.
constexpr auto wire_table(std::type_identity<SourceOperationKind>) {
  return base::wire::enumeration<SourceOperationKind>(
      "SourceOperationKind", {"add_source", "discover_sources", "refresh_sources", "remove_source", "check_content"});
}

// The state database stores these texts, so changing one leaves saved operations with a state that
// no longer reads back.
constexpr auto wire_table(std::type_identity<SourceOperationState>) {
  return base::wire::enumeration<SourceOperationState>("SourceOperationState",
                                                       {"running", "completed", "partial", "failed", "cancelled"});
}

constexpr auto wire_table(std::type_identity<SourceCheckOutcome>) {
  return base::wire::enumeration<SourceCheckOutcome>("SourceCheckOutcome",
                                                     {"unchanged", "update_available", "source_removed", "failed"});
}

// A scan has no counterpart of the operation state "partial", so the two lists can't be shared.
constexpr auto wire_table(std::type_identity<SourcePreviewPhase>) {
  return base::wire::enumeration<SourcePreviewPhase>("SourcePreviewPhase",
                                                     {"scanning", "completed", "failed", "cancelled"});
}

// `omitted` drops the key when there is no source id: a scope of provider "p" alone is
// {"providerId":"p"}, without a null.
constexpr auto wire_table(std::type_identity<SourceOperationScope>) {
  using R = SourceOperationScope;
  using base::wire::field;
  return base::wire::record<R>("SourceOperationScope", field("providerId", &R::provider_id),
                               field("sourceId", &R::source_id, base::wire::omitted));
}

constexpr auto wire_table(std::type_identity<RefreshOperationResult>) {
  return base::wire::record<RefreshOperationResult>(
      "RefreshOperationResult", base::wire::field("processed", &RefreshOperationResult::processed));
}

// The order of the fields is the order of the keys written; the compiler does not compare it with
// the struct's declaration.
constexpr auto wire_table(std::type_identity<SourceCheckResult>) {
  using R = SourceCheckResult;
  using base::wire::field;
  return base::wire::record<R>("SourceCheckResult", field("contentId", &R::content_id),
                               field("originId", &R::origin_id), field("outcome", &R::outcome),
                               field("sourceRevision", &R::source_revision, base::wire::omitted),
                               field("checkedAt", &R::checked_at))
      .described("a source check result");
}

constexpr auto wire_table(std::type_identity<SourceOperation>) {
  using R = SourceOperation;
  using base::wire::field;
  using base::wire::omitted;
  // `message` is optional too but lacks `omitted`, so its key stays and holds null when there is
  // no message, unlike the two results below.
  return base::wire::record<R>("SourceOperation", field("id", &R::id), field("kind", &R::kind),
                               field("state", &R::state), field("message", &R::message),
                               field("diagnostics", &R::diagnostics), field("targets", &R::targets),
                               field("sourceScope", &R::source_scope),
                               field("refreshResult", &R::refresh_result, omitted),
                               field("checkResult", &R::check_result, omitted),
                               field("cancellable", &R::cancellable), field("cancelRequested", &R::cancel_requested));
}

constexpr auto wire_table(std::type_identity<SourceOperationPreviewItem>) {
  using R = SourceOperationPreviewItem;
  using base::wire::field;
  return base::wire::record<R>("SourceOperationPreviewItem", field("id", &R::id), field("name", &R::name),
                               field("kind", &R::kind), field("relativePath", &R::relative_path),
                               field("description", &R::description, base::wire::omitted));
}

constexpr auto wire_table(std::type_identity<SourceOperationPreviewSource>) {
  using R = SourceOperationPreviewSource;
  using base::wire::field;
  // `discovered` is written from its own member and not counted from `items`, so whoever fills the
  // record keeps the two in step.
  return base::wire::record<R>("SourceOperationPreviewSource", field("sourceId", &R::source_id),
                               field("providerKey", &R::provider_key), field("name", &R::name),
                               field("locator", &R::locator), field("phase", &R::phase),
                               field("discovered", &R::discovered), field("items", &R::items),
                               field("diagnostics", &R::diagnostics));
}

constexpr auto wire_table(std::type_identity<SourceOperationPreview>) {
  using R = SourceOperationPreview;
  using base::wire::field;
  return base::wire::record<R>("SourceOperationPreview", field("operationId", &R::operation_id),
                               field("sequence", &R::sequence), field("providerId", &R::provider_id),
                               field("sources", &R::sources));
}

// Differs from the whole preview in its last key: "source" holds one object where the preview's
// "sources" holds an array.
constexpr auto wire_table(std::type_identity<SourceOperationProgress>) {
  using R = SourceOperationProgress;
  using base::wire::field;
  return base::wire::record<R>("SourceOperationProgress", field("operationId", &R::operation_id),
                               field("sequence", &R::sequence), field("providerId", &R::provider_id),
                               field("source", &R::source));
}

}  // namespace orvane::sources
