// Adding a batch of sources through a provider's add form: one provider call, one transaction.

#include <algorithm>
#include <map>

#include "lifecycle_steps.hpp"
#include "orvane/base/try.hpp"
#include "source_input.hpp"
#include "orvane/discovery/source_lifecycle_service.hpp"

namespace orvane::discovery {

using source_contracts::ProviderSourceSnapshot;
using source_contracts::SourceAddInput;
using source_contracts::SourceProviderError;

namespace {

// Two parallel lists: inputs[n] stood at position indices[n] of the caller's batch. If input 1 of
// three is refused, indices is {0, 2}, and the provider's second outcome is reported under index
// 2.
struct ValidInputs {
  std::vector<std::size_t> indices;
  std::vector<SourceAddInput> inputs;
};

// The inputs the form accepts; the refused ones become failures of the report.
std::expected<ValidInputs, SourceLifecycleError> validate_add_inputs(
    const source_contracts::SourceProviderDescriptor& descriptor, const std::vector<SourceAddInput>& inputs,
    SourceAddBatchReport& report) {
  ValidInputs valid;
  for (std::size_t index = 0; index < inputs.size(); ++index) {
    auto checked = source_input::validate_source_input(descriptor, inputs[index]);
    if (checked) {
      valid.indices.push_back(index);
      valid.inputs.push_back(inputs[index]);
    } else if (const auto* refusal = checked.error().provider_error()) {
      report.failed.push_back({index, *refusal});
    } else {
      // An error that is not a provider error says nothing about this one input, so it ends the
      // whole batch instead of becoming a failure entry.
      return std::unexpected(std::move(checked).error());
    }
  }
  return valid;
}

// The projections to store, ascending by source id; a later input naming the same source as an
// earlier one replaces its projection, and both count as succeeded.
std::expected<std::vector<sources::SourceProjection>, SourceLifecycleError> project_add_outcomes(
    const SourceProviderRegistry& registry, const source_contracts::SourceProviderDescriptor& descriptor,
    const std::vector<std::size_t>& indices,
    const std::vector<std::expected<ProviderSourceSnapshot, SourceProviderError>>& outcomes,
    SourceAddBatchReport& report) {
  // Keyed by source id, which both removes duplicates and gives the ascending order of the result.
  std::map<std::string, sources::SourceProjection> projections;
  for (std::size_t at = 0; at < indices.size(); ++at) {
    const std::size_t index = indices[at];
    const auto& outcome = outcomes[at];
    if (!outcome) {
      // One cancelled outcome ends the batch before anything is stored, even if other inputs had
      // already succeeded.
      if (outcome.error().code() == "cancelled") return std::unexpected(SourceProviderError::cancelled());
      report.failed.push_back({index, outcome.error()});
      continue;
    }
    auto projection = registry.project_source(descriptor, *outcome);
    if (!projection) {
      const auto* refusal = projection.error().provider_error();
      if (refusal == nullptr) return std::unexpected(std::move(projection).error());
      report.failed.push_back({index, *refusal});
      continue;
    }
    // Recorded per input, not per projection: inputs 0 and 2 naming the same source give two
    // succeeded entries but a single projection to store.
    report.succeeded.push_back({index, projection->id});
    projections.insert_or_assign(projection->id, std::move(*projection));
  }
  std::vector<sources::SourceProjection> ordered;
  ordered.reserve(projections.size());
  for (auto& [id, projection] : projections) ordered.push_back(std::move(projection));
  return ordered;
}

}  // namespace

// Checks the provider, validates the inputs, makes one provider call, then projects and commits
// the results together. Refusals of single inputs collect in the report along the way, and an
// error at any later step discards that report.
std::expected<SourceAddBatchReport, SourceLifecycleError> SourceLifecycleService::add_sources_with_progress_control(
    const source_contracts::SourceProviderId& provider_id, const std::vector<SourceAddInput>& inputs,
    const ScanControl& control) const {
  if (inputs.empty()) {
    return std::unexpected(SourceProviderError("invalid_input", "at least one source input is required", false));
  }
  const auto provider = registry_.provider(provider_id.text());
  if (!provider) return std::unexpected(SourceLifecycleError::provider_not_found(provider_id.text()));
  // The lock stays in held until the function returns, so it covers the provider call as well as
  // the commit. The descriptor is read only after it is taken.
  ORVANE_TRY(held, registry_.lock(provider_id.text()));
  const auto descriptor = provider->descriptor();
  if (!descriptor.add_form) {
    return std::unexpected(
        SourceLifecycleError::operation_not_supported("provider " + provider_id.text() + " cannot be added manually"));
  }
  if (const auto* unavailable = descriptor.availability.unavailability()) {
    return std::unexpected(
        SourceLifecycleError::provider_unavailable(descriptor.id.text() + ": " + unavailable->message));
  }

  SourceAddBatchReport report;
  ORVANE_TRY(valid, validate_add_inputs(descriptor, inputs, report));
  // Called even when every input was refused, so that the provider sees every batch.
  const auto outcomes = provider->add_many_with_context(valid->inputs, detail::provider_context(control));
  // Must precede the projection step, which reads outcomes by the positions of valid->indices and
  // would run past the end of a shorter list.
  if (outcomes.size() != valid->inputs.size()) {
    return std::unexpected(SourceLifecycleError::provider_contract("provider returned a mismatched add outcome count"));
  }
  if (control.cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
  ORVANE_TRY(projections, project_add_outcomes(registry_, descriptor, valid->indices, outcomes, report));
  ORVANE_TRY(written, commit(control.cancellation, control.gate, *projections));
  // A commit that reports false wrote nothing because of cancellation, so the caller gets an error
  // and not a report listing sources that were never stored.
  if (!*written) return std::unexpected(SourceProviderError::cancelled());

  const auto by_index = [](const auto& a, const auto& b) { return a.index < b.index; };
  std::stable_sort(report.succeeded.begin(), report.succeeded.end(), by_index);
  // Failures arrive in two passes, first from validation and then from the provider and
  // projection. If validation refuses input 2 and the provider refuses input 0, the list reads 2,
  // 0 until it is sorted.
  std::stable_sort(report.failed.begin(), report.failed.end(), by_index);
  return report;
}

}  // namespace orvane::discovery
