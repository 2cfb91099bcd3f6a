// The member check of an extension source. It gives what the default check (one refresh, then
// one read) gives; a git source whose remote has not moved is spared the scan of every member.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/try.hpp"
#include "orvane/source-contracts/stable_ids.hpp"
#include "git_skill_scan.hpp"
#include "orvane/source-providers/wasm_source_provider.hpp"

namespace orvane::source_providers {
namespace {

using source_contracts::ProviderMemberCheckResult;
using source_contracts::ProviderSourceSnapshot;
using source_contracts::SourceProviderError;
namespace protocol = wasm_source::protocol;

// The description the scan reads from the bundle's manifest.
std::optional<std::string> bundle_description(const content_contracts::ContentBundle& bundle) {
  // Only the entry whose path is exactly SKILL.md counts, so docs/SKILL.md is passed over. The
  // view borrows the bundle's bytes and must not outlive the bundle.
  for (const auto& file : bundle.files) {
    if (file.path != "SKILL.md") continue;
    return manifest_description(std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
  }
  // A bundle without a manifest has no description; that is not an error.
  return std::nullopt;
}

}  // namespace

// Has three outcomes: an error, a snapshot, or an empty optional meaning "undecided", on which
// check_member falls back to the default check.
auto WasmSourceProvider::unmoved_git_member(const source_contracts::ProviderMemberCheckRequest& request,
                                            const source_contracts::SourceCancellationToken& cancellation,
                                            GitMemberListing& listing) const
    -> Result<std::optional<ProviderSourceSnapshot>> {
  const auto& source = request.source;
  const std::optional<ProviderSourceSnapshot> undecided;
  if (cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
  // Whatever the plan refuses, the default check refuses in the same words.
  auto plan = invoke(source);
  if (!plan || !protocol::check_refresh_plan(source, *plan)) return undecided;
  // These are the conditions execute_plan sets for a git plan. A plan that misses one, say with
  // subpath "skills", is left undecided here, so the default check words the refusal. The test for
  // a remote must stay ahead of the dereferences.
  if (plan->backend != "git" || !source_->git_access() || !plan->remote || *plan->remote != plan->locator ||
      !protocol::valid_remote(*plan->remote) || !plan->subpath.value_or("").empty())
    return undecided;
  // The fallback to HEAD must match the one in execute_plan, or the two checks would compare
  // different references. The listing is handed in to be used again by the read in check_member.
  auto snapshot = github_.unmoved_member(source_->descriptor().id, plan->provider_key, plan->name, *plan->remote,
                                         plan->reference.value_or("HEAD"), source.revision, request.relative_path,
                                         cancellation, &listing);
  // A refresh names the source in its failures; only cancellation stands alone.
  if (!snapshot && snapshot.error().code() == "cancelled") return std::unexpected(std::move(snapshot.error()));
  if (!snapshot) return std::unexpected(std::move(snapshot.error()).with_field(source.source_id));
  // As in execute_plan, state and metadata come from the fresh plan, not from the saved source.
  if (*snapshot) {
    (*snapshot)->provider_state = plan->provider_state;
    (*snapshot)->metadata = plan->metadata;
  }
  return std::move(*snapshot);
}

auto WasmSourceProvider::check_member(const source_contracts::ProviderMemberCheckRequest& request,
                                      const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<ProviderMemberCheckResult> {
  // Declared here because it must outlive both calls: unmoved_git_member passes it on to be
  // filled, and read_listed takes it by pointer.
  GitMemberListing listing;
  ORVANE_TRY(unmoved, unmoved_git_member(request, cancellation, listing));
  if (!*unmoved) return source_contracts::default_check_member(*this, request, cancellation);
  ProviderSourceSnapshot& snapshot = **unmoved;
  // This is a copy, so later changes to it do not reach the snapshot. front() needs the snapshot
  // to hold at least one member.
  source_contracts::ProviderSourceMember member = snapshot.members.front();
  auto item_id = source_contracts::stable_candidate_id(request.source.source_id, content_contracts::ContentKind::Skill,
                                                       member.relative_path);
  if (!item_id)
    return std::unexpected(SourceProviderError(item_id.error().code(), item_id.error().message(), false));
  source_contracts::ProviderReadRequest read_request;
  // Apart from the source id, the fields come from the fresh snapshot, so the read uses the
  // revision and plan data just obtained.
  read_request.source = source_contracts::KnownProviderSource{
      request.source.source_id, snapshot.provider_key,   snapshot.name,    snapshot.locator,
      snapshot.revision,        snapshot.provider_state, snapshot.metadata};
  read_request.item_id = std::move(*item_id);
  read_request.name = member.name;
  read_request.kind = content_contracts::ContentKind::Skill;
  read_request.relative_path = member.relative_path;
  read_request.expected_content_hash = member.content_hash;
  read_request.read_token = member.read_token;
  ORVANE_TRY(bundle, read_listed(read_request, cancellation, &listing));
  member.description = bundle_description(*bundle);
  // The member was copied out above, so the description has to be set in both places.
  snapshot.members.front().description = member.description;
  // The hash computed from the bundle that was read replaces the listed one in the returned
  // member.
  member.content_hash = bundle->content_hash();
  return ProviderMemberCheckResult{ProviderMemberCheckResult::Present{std::move(snapshot), std::move(member), {}}};
}

}  // namespace orvane::source_providers
