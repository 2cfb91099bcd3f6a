/*
 * Gives the fallback behaviour of a source provider's optional operations, and the generic check
 * of one saved member. The fallbacks either succeed, mostly with an empty value, or refuse with an
 * error that is not retryable. The context forms of add and refresh pass only the cancellation
 * token on to the plain calls, so progress is not reported on that path. The member check runs
 * refresh, snapshot lookup, member lookup and content read through one provider, each step working
 * on what the one before it found.
 */
#include "orvane/source-contracts/source_provider_capability.hpp"

#include <algorithm>

#include "orvane/base/try.hpp"
#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/source-contracts/portable_source_configuration.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"
#include "orvane/source-contracts/stable_ids.hpp"

namespace orvane::source_contracts {

namespace {

using content_contracts::ContentBundle;
using content_contracts::ContentKind;

// Not retryable because asking again cannot give a provider an operation it lacks.
SourceProviderError unsupported(std::string_view code, std::string_view message) {
  return SourceProviderError(code, message, /*retryable=*/false);
}

}  // namespace

// Drops the batch and answers success, so a scan that checks the result carries on as if the batch
// had been delivered.
std::expected<void, SourceProviderError> NoopSourceProviderProgressReporter::report(ProviderProgressBatch) {
  return {};
}

auto SourceProviderCapability::member_versions(const KnownProviderSource&, const SourceCancellationToken&) const
    -> Result<std::optional<SourceMemberVersions>> {
  // An empty optional inside a success: having no versions is not a failure, so callers must test
  // both layers.
  return std::optional<SourceMemberVersions>{};
}

auto SourceProviderCapability::prepare_directory(const KnownProviderSource&, std::optional<std::string_view>,
                                                 const SourceCancellationToken&) const
    -> Result<PreparedSourceLocation> {
  // Shares its code with the browser address refusal; only the message tells the two apart.
  return std::unexpected(unsupported("source_management_not_supported", "local source browsing is unavailable"));
}

auto SourceProviderCapability::description_readme(const KnownProviderSource&, const SourceCancellationToken&) const
    -> Result<std::optional<std::string>> {
  return std::optional<std::string>{};
}

auto SourceProviderCapability::browser_address(const KnownProviderSource&) const -> Result<std::string> {
  return std::unexpected(unsupported("source_management_not_supported", "source browser address is unavailable"));
}

auto SourceProviderCapability::restore_configuration(const SourceObject&, std::optional<std::string_view>) const
    -> Result<RestoredSourceConfiguration> {
  return std::unexpected(
      unsupported("configuration_restore_not_supported", "this Provider cannot restore saved configuration"));
}

auto SourceProviderCapability::export_configuration(const KnownProviderSource&) const
    -> Result<PortableSourceConfiguration> {
  return std::unexpected(unsupported("configuration_export_not_supported",
                                     "saved source configuration cannot be exported by this Provider"));
}

auto SourceProviderCapability::add_with_context(const SourceAddInput& input,
                                                const ProviderOperationContext& context) const
    -> Result<ProviderSourceSnapshot> {
  return add(input, context.cancellation);
}

// Results match the inputs by index. A failed add becomes an entry and does not end the loop:
// three inputs whose second fails give success, error, success. The loop does not look at the
// token itself, so after a cancellation each remaining input still goes through add_with_context.
auto SourceProviderCapability::add_many_with_context(const std::vector<SourceAddInput>& inputs,
                                                     const ProviderOperationContext& context) const
    -> std::vector<Result<ProviderSourceSnapshot>> {
  std::vector<Result<ProviderSourceSnapshot>> results;
  results.reserve(inputs.size());
  for (const auto& input : inputs) results.push_back(add_with_context(input, context));
  return results;
}

auto SourceProviderCapability::refresh_with_context(std::optional<std::string_view> target,
                                                    const std::vector<KnownProviderSource>& sources,
                                                    const ProviderOperationContext& context) const
    -> Result<ProviderRefreshResult> {
  return refresh(target, sources, context.cancellation);
}

auto SourceProviderCapability::read_files(const ProviderReadRequest&, const SourceCancellationToken&) const
    -> Result<std::optional<content_contracts::FileContentBundle>> {
  // Success without a bundle makes default_check_member fall back to read.
  return std::nullopt;
}

// Succeeds without looking at the request, so a provider that has something to verify must
// override it.
auto SourceProviderCapability::inspect(const ProviderReadRequest&, const SourceCancellationToken&) const -> Result<void> {
  return {};
}

SourceProviderDescriptor SourceProviderCapability::declared_descriptor() const { return descriptor(); }

auto SourceMemberCheckCapability::read_member_files(const SourceProviderId&, const ProviderReadRequest&,
                                                    const SourceCancellationToken&)
    -> std::expected<std::optional<content_contracts::FileContentBundle>, SourceProviderError> {
  return std::nullopt;
}

auto SourceProviderCapability::discover(const ProviderSourceDiscoveryRequest&, const SourceCancellationToken&) const
    -> Result<ProviderSourceDiscoveryResult> {
  return std::unexpected(unsupported("operation_not_supported", "source discovery is not supported"));
}

auto SourceProviderCapability::discover_with_context(const ProviderSourceDiscoveryRequest&,
                                                     const ProviderOperationContext&) const
    -> Result<ProviderSourceDiscoveryResult> {
  return std::unexpected(unsupported("operation_not_supported", "source discovery is not supported"));
}

auto SourceProviderCapability::check_member(const ProviderMemberCheckRequest& request,
                                            const SourceCancellationToken& cancellation) const
    -> Result<ProviderMemberCheckResult> {
  return default_check_member(*this, request, cancellation);
}

// Refreshes the source, finds the member in the fresh snapshot and hashes its content as it is
// now. A failing step ends the check with its error. Missing is a success, answered only once a
// snapshot of this source is in hand, so that an incomplete refresh is not taken for a removed
// member.
std::expected<ProviderMemberCheckResult, SourceProviderError> default_check_member(
    const SourceProviderCapability& provider, const ProviderMemberCheckRequest& request,
    const SourceCancellationToken& cancellation) {
  const std::string& source_id = request.source.source_id;
  // A provider without single-source refresh gets no target, but the source list still holds just
  // this one.
  const bool targeted = provider.descriptor().has_refresh_scope(SourceRefreshScope::Source);
  std::optional<std::string_view> target;
  if (targeted) target = source_id;

  ORVANE_TRY(refreshed, provider.refresh(target, {request.source}, cancellation));
  ProviderRefreshResult& result = *refreshed;

  // Without a target only errors naming this source are its errors; with one, an error that
  // names no source also concerns it.
  for (const auto& error : result.errors) {
    // For source "s1", an error with field "s1" ends the check in both modes, and one without a
    // field ends it only when targeted. An error naming "s2" is passed over and goes back with the
    // result.
    const auto& field = error.field;
    if ((field && *field == source_id) || (targeted && !field)) return std::unexpected(error);
  }

  // Snapshots carry no source id, so the provider key identifies the source; the first match is
  // used.
  auto snapshot = std::ranges::find_if(result.snapshots, [&](const ProviderSourceSnapshot& candidate) {
    return candidate.provider_key == request.source.provider_key;
  });
  if (snapshot == result.snapshots.end()) {
    return std::unexpected(SourceProviderError("source_check_incomplete",
                                               "source refresh completed without an inspectable snapshot",
                                               /*retryable=*/true));
  }

  // Paths are compared exactly as reported: "tools//lint" does not find "tools/lint", although
  // both give the same candidate id.
  auto member = std::ranges::find_if(snapshot->members, [&](const ProviderSourceMember& candidate) {
    return candidate.relative_path == request.relative_path;
  });
  if (member == snapshot->members.end()) {
    return ProviderMemberCheckResult{ProviderMemberCheckResult::Missing{std::move(*snapshot), std::move(result.errors)}};
  }

  // Also refuses a member path such as "../x" before the provider is asked to read it.
  ORVANE_TRY(item_id, stable_candidate_id(source_id, ContentKind::Skill, member->relative_path));

  ProviderReadRequest read_request;
  // Built from the fresh snapshot, since the revision and state saved in the request may be
  // outdated by the refresh. The fields are copied because the snapshot itself is still to be
  // returned.
  read_request.source = KnownProviderSource{source_id,          snapshot->provider_key, snapshot->name,
                                            snapshot->locator,  snapshot->revision,     snapshot->provider_state,
                                            snapshot->metadata};
  read_request.item_id = std::move(*item_id);
  read_request.name = member->name;
  read_request.kind = ContentKind::Skill;
  read_request.relative_path = member->relative_path;
  read_request.expected_content_hash = member->content_hash;
  read_request.read_token = member->read_token;

  // Measured from the named files where the provider names them: content of any size is
  // checked without being held.
  ORVANE_TRY(named, provider.read_files(read_request, cancellation));
  // A copy, so that the snapshot's own entry keeps the hash the refresh reported while this one
  // gets the measured hash; the two may differ.
  ProviderSourceMember measured = *member;
  if (*named) {
    measured.content_hash = (*named)->content_hash();
  } else {
    ORVANE_TRY(bundle, provider.read(read_request, cancellation));
    measured.content_hash = bundle->content_hash();
  }
  return ProviderMemberCheckResult{
      ProviderMemberCheckResult::Present{std::move(*snapshot), std::move(measured), std::move(result.errors)}};
}

}  // namespace orvane::source_contracts
