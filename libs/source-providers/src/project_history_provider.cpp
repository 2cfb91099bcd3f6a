/*
 * Finds project folders through history locators, scans them for skills, and later rescans or
 * checks the saved sources. Discovery locates projects, narrows them to an optional directory,
 * normalises and scans them, and stores the locators' ids in each source's metadata. Refresh does
 * not ask the locators again: it works from the saved record, and those stored ids decide whether
 * a source is frozen. When several projects are handled, one failure becomes an entry in the
 * result's errors, while cancellation discards the whole result. The home folder, the locators and
 * the two frozen sets are filled at construction and only read by the methods here.
 */
#include "project_history_provider.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "directory_listing.hpp"
#include "orvane/base/try.hpp"
#include "orvane/source-contracts/stable_ids.hpp"
#include "orvane/source-providers/local_content.hpp"
#include "member_check.hpp"
#include "portable.hpp"
#include "orvane/source-providers/project_projection.hpp"
#include "text.hpp"

namespace orvane::source_providers {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using source_contracts::KnownProviderSource;
using source_contracts::ProviderOperationContext;
using source_contracts::ProviderRefreshCoverage;
using source_contracts::ProviderRefreshResult;
using source_contracts::ProviderSourceDiscoveryResult;
using source_contracts::ProviderSourceSnapshot;
using source_contracts::SourceProviderError;

namespace {

source_contracts::SourceProviderId history_provider_id() {
  return source_contracts::SourceProviderId::unchecked(std::string(project_history_provider_id));
}

using detail::canonical_or_given;

// Not retryable. Calls about one source fail with it through `admit`, while a refresh of all
// sources records it per source and goes on.
SourceProviderError frozen_history_error() {
  return {"agent_unavailable", "Agent extension is inactive; history source is frozen", false};
}

SourceProviderError invalid_scope() {
  return {"invalid_input", "scan root must be a real absolute directory", false};
}

// Lets the entry points that receive only a token share the code of the `_with_context` ones:
// progress reports go nowhere and parallelism is the default.
ProviderOperationContext plain_context(const source_contracts::SourceCancellationToken& cancellation) {
  return {cancellation, std::make_shared<source_contracts::NoopSourceProviderProgressReporter>(),
          source_contracts::default_scan_parallelism};
}

// The canonical scope directory of a directory request.
std::expected<fs::path, SourceProviderError> scope_directory(std::string_view path, const fs::path& home) {
  // A relative path is refused before anything is looked up.
  if (!path.starts_with('/')) return std::unexpected(invalid_scope());
  const std::string text(path);
  const auto metadata = detail::lstat_path(text);
  if (!metadata) return std::unexpected(provider_error(SourceAccessError::io(metadata.error())));
  // The metadata is that of the entry itself, so a link to a directory is refused here. Links
  // higher up in the path pass and are resolved by `canonical` below.
  if (!S_ISDIR(metadata->st_mode)) return std::unexpected(invalid_scope());
  std::error_code error;
  fs::path canonical = fs::canonical(text, error);
  if (error) return std::unexpected(provider_error(SourceAccessError::io(error)));
  // Compared after resolving, so another spelling of home, such as "/home/u/x/.." for "/home/u",
  // is refused too. Folders below home are accepted.
  if (detail::same_path(canonical.native(), home.native())) {
    return std::unexpected(SourceProviderError("invalid_input", "home is not a project scan root", false));
  }
  return canonical;
}

// Writes the object form {"id", "name"}, which is the form `frozen` looks for when it reads the
// metadata back.
Json locators_json(const std::vector<agent_contracts::HistoryCapability>& locators) {
  Json list = Json::array();
  for (const auto& locator : locators) list.push_back({{"id", locator.id}, {"name", locator.name}});
  return list;
}

}  // namespace

// A null `locators` becomes an empty set, so discovery can use the pointer without a check and
// simply has no locator to ask. `home` is made canonical where possible because scopes and project
// paths are compared with it.
ProjectHistoryProvider::ProjectHistoryProvider(fs::path home, std::shared_ptr<const HistoryLocatorSet> locators,
                                               std::set<std::string> frozen_agents,
                                               std::set<std::string> frozen_locators)
    : home_(canonical_or_given(home)),
      locators_(locators ? std::move(locators) : std::make_shared<const HistoryLocatorSet>(
                                                     std::vector<std::shared_ptr<agent_contracts::HistoryLocatorCapability>>{})),
      frozen_agents_(std::move(frozen_agents)),
      frozen_locators_(std::move(frozen_locators)) {}

// One frozen agent is enough: with locators "a" and "b" and only "b" frozen, the source is frozen.
// Metadata of another shape, or an entry without a string "id", does not count as frozen and
// raises no error.
bool ProjectHistoryProvider::frozen(const KnownProviderSource& source) const {
  if (!source.metadata->is_object()) return false;
  const auto locators = source.metadata->find("locators");
  if (locators == source.metadata->end() || !locators->is_array()) return false;
  return std::ranges::any_of(*locators, [&](const Json& locator) {
    if (!locator.is_object()) return false;
    const auto id = locator.find("id");
    return id != locator.end() && id->is_string() && frozen_agents_.contains(id->get<std::string>());
  });
}

// The gate for work on a single source: a targeted refresh, a member check and a release pass
// through it before doing anything else. The refresh of all sources calls `frozen` itself, since
// one frozen source must not end the loop.
auto ProjectHistoryProvider::admit(const KnownProviderSource& source) const -> Result<void> {
  if (frozen(source)) return std::unexpected(frozen_history_error());
  return {};
}

source_contracts::SourceProviderDescriptor ProjectHistoryProvider::descriptor() const {
  using namespace source_contracts;
  SourceProviderDescriptor descriptor;
  SourcePresentation presentation;
  presentation.icon = "folder";
  presentation.note_key = "discovery.projectNote";
  presentation.discover_all_label_key = "discovery.scanHistoricalProjects";
  presentation.discover_directory_label_key = "discovery.addSpecifiedDirectory";
  presentation.refresh_all_sources = true;
  presentation.empty_source_visibility = EmptySourceVisibility::HiddenAlways;
  descriptor.presentation = presentation;
  descriptor.id = history_provider_id();
  descriptor.display_name = "Historical projects";
  descriptor.display_name_key = "discovery.history";
  descriptor.tab_visible = true;
  descriptor.tab_order = 1;
  descriptor.availability = SourceProviderAvailability::available();
  descriptor.discovery_mode = SourceDiscoveryMode::Provider;
  // `All` leaves the scope in `discover_with_context` unset; `Directory` fills it and filters the
  // located projects.
  descriptor.discovery_scopes = {SourceDiscoveryScope::All, SourceDiscoveryScope::Directory};
  // `Provider` corresponds to a refresh without a target, `Source` to one with a target.
  descriptor.refresh_scopes = {SourceRefreshScope::Provider, SourceRefreshScope::Source};
  descriptor.removable = true;
  descriptor.supported_kinds = {content_contracts::ContentKind::Skill};
  return descriptor;
}

auto ProjectHistoryProvider::restore_configuration(const source_contracts::SourceObject& source,
                                                   std::optional<std::string_view> local_path) const
    -> Result<source_contracts::RestoredSourceConfiguration> {
  return portable::restore::restore_history(source, home_.native(), local_path);
}

auto ProjectHistoryProvider::export_configuration(const KnownProviderSource& source) const
    -> Result<source_contracts::PortableSourceConfiguration> {
  // "locators" is the one metadata key handed over to be carried along; it keeps the agent ids
  // with the exported source.
  ORVANE_TRY(object, portable::local(source, home_.native(), project_history_provider_id, {"locators"}));
  return object->portable_configuration();
}

auto ProjectHistoryProvider::add(const source_contracts::SourceAddInput&,
                                 const source_contracts::SourceCancellationToken&) const -> Result<ProviderSourceSnapshot> {
  return std::unexpected(SourceProviderError("operation_not_supported",
                                             "project history sources are joined through source discovery", false));
}

auto ProjectHistoryProvider::add_with_context(const source_contracts::SourceAddInput& input,
                                              const ProviderOperationContext& context) const
    -> Result<ProviderSourceSnapshot> {
  return add(input, context.cancellation);
}

auto ProjectHistoryProvider::discover(const source_contracts::ProviderSourceDiscoveryRequest& request,
                                      const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<ProviderSourceDiscoveryResult> {
  return discover_with_context(request, plain_context(cancellation));
}

auto ProjectHistoryProvider::discover_with_context(const source_contracts::ProviderSourceDiscoveryRequest& request,
                                                   const ProviderOperationContext& context) const
    -> Result<ProviderSourceDiscoveryResult> {
  std::optional<fs::path> scope;
  if (const auto* directory = std::get_if<source_contracts::ProviderSourceDiscoveryRequest::Directory>(&request.value)) {
    // Checked before the locators run, so an unusable directory fails the request without a
    // search.
    ORVANE_TRY(canonical, scope_directory(directory->path, home_));
    scope = std::move(*canonical);
  }
  // Locators only read the flag; the token itself is what sets it.
  const auto flag = std::const_pointer_cast<std::atomic<bool>>(context.cancellation.flag());
  // The search always starts from home, even for a directory request; the scope is applied to its
  // answer afterwards.
  auto located = locators_->locate_cancellable(home_, flag);
  if (!located || context.cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
  if (scope) {
    std::erase_if(located->projects,
                  [&](const HistoryProject& project) { return !detail::path_within(project.path.native(), scope->native()); });
  }

  ProviderSourceDiscoveryResult result;
  // Taken from the unfiltered results, so a locator's trouble is reported even if none of its
  // projects lie in the scope.
  result.errors = history_diagnostics(located->results);
  auto normalized = normalize_history_projects(located->projects, home_);
  std::ranges::move(normalized.problems, std::back_inserter(result.errors));

  std::vector<ProjectScanRequest> requests;
  for (const auto& project : normalized.projects) {
    const std::string& text = project.root.native();
    // The path becomes the provider key and its last part the name, both kept as text. A path that
    // is not UTF-8 is therefore reported in escaped form and left out, and the other projects go
    // on.
    if (!detail::is_valid_utf8(text)) {
      result.errors.emplace_back("unsupported_path", "project path is not UTF-8: " + detail::escape_ascii(text), false);
      continue;
    }
    // Matched against the exact text of the normalised root. Such a project is left out without an
    // error.
    if (frozen_locators_.contains(text)) continue;
    const std::string name = project.root.filename().native();
    // "/home/u/app" is named "app"; the root "/" has no last part and is named "project".
    requests.push_back({project.root, text, name.empty() ? "project" : name,
                        Json{{"locators", locators_json(project.locators)}, {"version", 1}}});
  }
  auto scanned = scan_projects(requests, context.cancellation, context.progress, context.parallelism);
  for (auto& project : scanned) {
    if (context.cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
    if (project.outcome) {
      result.snapshots.push_back(std::move(*project.outcome));
    } else {
      // The id is derived from the provider id and the provider key, so the error names the source
      // even though no snapshot exists for it.
      result.errors.push_back(provider_error(project.outcome.error())
                                  .with_field(source_contracts::stable_source_id(history_provider_id(), project.request.provider_key)));
    }
  }
  // Projects missing from the scan's answer mean it was cancelled.
  if (context.cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
  return result;
}

auto ProjectHistoryProvider::rescan(const KnownProviderSource& source, const ProviderOperationContext& context) const
    -> Result<ProviderSourceSnapshot> {
  // The fallback serves for metadata that is no object or lacks the key. A key stored as null is
  // returned as null.
  const auto saved = [&](const char* key, Json fallback) {
    if (!source.metadata->is_object()) return fallback;
    const auto found = source.metadata->find(key);
    return found == source.metadata->end() ? fallback : *found;
  };
  // Key and name come from the saved record, not from the path, so a rescan keeps the source's
  // identity. The metadata is built anew: "icon" and "locators" survive, other saved keys do not,
  // and "version" is 1.
  const ProjectScanRequest request{
      fs::path(source.locator), source.provider_key, source.name,
      Json{{"icon", saved("icon", nullptr)}, {"locators", saved("locators", Json::array())}, {"version", 1}}};
  ORVANE_TRY(snapshot, scan_project(request, context.cancellation, context.progress, context.parallelism));
  return std::move(*snapshot);
}

auto ProjectHistoryProvider::refresh(std::optional<std::string_view> target, const std::vector<KnownProviderSource>& sources,
                                     const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<ProviderRefreshResult> {
  return refresh_with_context(target, sources, plain_context(cancellation));
}

auto ProjectHistoryProvider::refresh_with_context(std::optional<std::string_view> target,
                                                  const std::vector<KnownProviderSource>& sources,
                                                  const ProviderOperationContext& context) const
    -> Result<ProviderRefreshResult> {
  ProviderRefreshResult result;
  result.coverage.kind = ProviderRefreshCoverage::Kind::Targeted;
  if (target) {
    const auto found = std::ranges::find(sources, *target, &KnownProviderSource::source_id);
    if (found == sources.end()) return std::unexpected(SourceProviderError("source_not_found", "project not found", false));
    // With a target, a frozen source fails the whole call, and so does a failed rescan.
    ORVANE_TRY_VOID(admit(*found));
    ORVANE_TRY(snapshot, rescan(*found, context));
    result.coverage.source_ids = {found->source_id};
    result.snapshots.push_back(std::move(*snapshot));
    return result;
  }
  for (const auto& source : sources) {
    // A frozen source gets an error but stays out of the coverage, because its folder was not
    // looked at.
    if (frozen(source)) {
      result.errors.push_back(frozen_history_error().with_field(source.source_id));
      continue;
    }
    // Recorded before the rescan, so a source whose rescan fails is still covered. With A frozen,
    // B failing and C succeeding, the coverage is B and C, the errors are for A and B, and the one
    // snapshot is C's.
    result.coverage.source_ids.push_back(source.source_id);
    auto snapshot = rescan(source, context);
    // Tested before the outcome is looked at, so a cancelled rescan is not filed as that source's
    // own error and the snapshots gathered so far are dropped.
    if (context.cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
    if (snapshot) {
      result.snapshots.push_back(std::move(*snapshot));
    } else {
      result.errors.push_back(std::move(snapshot).error().with_field(source.source_id));
    }
  }
  return result;
}

auto ProjectHistoryProvider::check_member(const source_contracts::ProviderMemberCheckRequest& request,
                                          const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<source_contracts::ProviderMemberCheckResult> {
  ORVANE_TRY_VOID(admit(request.source));
  // The check compares against a snapshot taken now, not a stored one. `link_is_missing` keeps its
  // default of false, so a member path that is a link is not reported as `Missing` on that ground.
  ORVANE_TRY(snapshot, local_snapshot(request.source.locator, request.source.provider_key, request.source.name));
  return local_member_check(*snapshot, request, cancellation);
}

auto ProjectHistoryProvider::release(const KnownProviderSource& source) const -> Result<void> {
  // Nothing is deleted or changed here; the call only refuses a frozen source.
  return admit(source);
}

}  // namespace orvane::source_providers
