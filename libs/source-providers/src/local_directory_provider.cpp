/*
 * Turns a folder that the user names by path into a source of skills, and scans it again on
 * request. Adding runs the path through required_input and canonical_local_root, then the home and
 * data directory checks, and only then scans it. Refreshing starts from the locators and keys
 * already held by the known sources, and reports a failed folder beside the ones that worked. The
 * plain add and refresh only build a context and hand over to their _with_context forms. The
 * methods are const and read home_ and data_dir_, which the constructor sets.
 */
#include "orvane/source-providers/local_directory_provider.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "directory_listing.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/source-contracts/stable_ids.hpp"
#include "orvane/source-providers/local_content.hpp"
#include "member_check.hpp"
#include "portable.hpp"
#include "orvane/source-providers/project_projection.hpp"
#include "text.hpp"

namespace orvane::source_providers {

using source_contracts::KnownProviderSource;
using source_contracts::ProviderOperationContext;
using source_contracts::ProviderRefreshResult;
using source_contracts::ProviderSourceSnapshot;
using source_contracts::SourceProviderError;
using source_contracts::SourceProviderId;

namespace {

SourceProviderId local_provider_id() { return SourceProviderId::unchecked(std::string(local_directory_provider_id)); }

using detail::canonical_or_given;

nlohmann::json version_one() { return nlohmann::json{{"version", 1}}; }

// Paths are raw bytes, so the path is made valid UTF-8 before it goes into the message. The false
// marks the error as not worth retrying, and the field name matches the "path" key of the add
// form.
SourceProviderError invalid_path(std::string_view why, std::string_view path) {
  return SourceProviderError("invalid_input", std::string(why) + base::to_valid_utf8(path), false).with_field("path");
}

// The data directory as a source would list the library's own store as candidates, and a
// folder that contains it would too; neither is ever what the user means.
std::expected<void, SourceProviderError> outside_data_directory(const std::filesystem::path& root,
                                                                const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) return {};
  // The root is already canonical when it gets here, so the data directory is put in the same
  // form; otherwise a link in its path could hide an overlap.
  const auto data = canonical_or_given(*data_dir);
  // Containment is tested both ways. With data in /srv/app/data, both /srv/app/data/x and /srv/app
  // are refused, while /srv/other passes.
  if (!detail::path_within(root.native(), data.native()) && !detail::path_within(data.native(), root.native())) return {};
  return std::unexpected(invalid_path(
      "local source must not be the data directory, a folder inside it or a folder that contains it: ", root.native()));
}

}  // namespace

// A missing key and a blank value give the same error. The value is returned as typed, not
// trimmed, so a path with a leading space later fails the absolute path check.
std::expected<std::string, SourceProviderError> required_input(const source_contracts::SourceAddInput& input,
                                                               std::string_view key) {
  const auto it = input.find(std::string(key));
  if (it != input.end() && !base::is_blank(it->second)) return it->second;
  return std::unexpected(
      SourceProviderError("invalid_input", "source field is required: " + std::string(key), false).with_field(key));
}

std::expected<std::filesystem::path, SourceProviderError> canonical_local_root(std::string_view path) {
  // A relative path would depend on the working directory of the process. "~/work" is refused too,
  // since nothing here expands the tilde.
  if (!path.starts_with('/')) {
    return std::unexpected(SourceProviderError("invalid_input", "local source must use an absolute path", false));
  }
  // lstat describes the entry itself rather than what it links to. With stat the link check below
  // could never be true.
  auto metadata = detail::lstat_path(std::string(path));
  if (!metadata) {
    // A folder that is not there is a mistyped path, not a read to retry.
    const int error = metadata.error().value();
    if (error == ENOENT || error == ENOTDIR) return std::unexpected(invalid_path("local source does not exist: ", path));
    // Other failures, such as a denied permission, may pass, so they are marked retryable and keep
    // the system error as their cause.
    return std::unexpected(base::caused_by(SourceProviderError("source_io", metadata.error().message(), true),
                                           metadata.error()));
  }
  if (S_ISLNK(metadata->st_mode)) {
    return std::unexpected(SourceProviderError("unsafe_source", "local source must be a real directory", false));
  }
  if (!S_ISDIR(metadata->st_mode)) return std::unexpected(invalid_path("local source is not a folder: ", path));
  std::error_code error;
  // Links in parent folders are resolved here: if /a/link points to /b, then /a/link/proj becomes
  // /b/proj. The folder can vanish after the lstat, and the error_code overload reports that
  // without throwing.
  auto canonical = std::filesystem::canonical(std::string(path), error);
  if (error) return std::unexpected(base::caused_by(SourceProviderError("source_io", error.message(), true), error));
  return canonical;
}

// The home is resolved once here, while data_dir_ is kept as given and resolved at each check.
LocalDirectoryProvider::LocalDirectoryProvider(std::filesystem::path home, std::optional<std::filesystem::path> data_dir)
    : home_(canonical_or_given(home)), data_dir_(std::move(data_dir)) {}

source_contracts::SourceProviderDescriptor LocalDirectoryProvider::descriptor() const {
  using namespace source_contracts;
  SourceProviderDescriptor descriptor;
  SourcePresentation presentation;
  presentation.icon = "folder";
  presentation.refresh_all_sources = false;
  presentation.empty_source_visibility = EmptySourceVisibility::HiddenAlways;
  descriptor.presentation = presentation;
  descriptor.id = local_provider_id();
  descriptor.display_name = "Local path";
  descriptor.display_name_key = "discovery.localDirectory";
  descriptor.tab_visible = false;
  descriptor.tab_order = 100;
  descriptor.display_group = SourceProviderId::unchecked("project-history").text();
  descriptor.availability = SourceProviderAvailability::available();
  descriptor.discovery_mode = SourceDiscoveryMode::Configured;
  // These match the two modes of refresh: Provider is a call without a target, Source a call with
  // one.
  descriptor.refresh_scopes = {SourceRefreshScope::Provider, SourceRefreshScope::Source};
  descriptor.removable = true;
  descriptor.supported_kinds = {content_contracts::ContentKind::Skill};
  // A folder is added by its path.
  SourceInputField path;
  // add_with_context looks the value up under this same key, so both must change together.
  path.key = "path";
  path.label = "Local path";
  path.label_key = "discovery.localDirectory";
  path.kind = SourceInputFieldKind::Text;
  path.cardinality = SourceInputFieldCardinality::Single;
  path.required = true;
  descriptor.add_form = SourceInputForm{{path}};
  return descriptor;
}

auto LocalDirectoryProvider::restore_configuration(const source_contracts::SourceObject& source,
                                                   std::optional<std::string_view> local_path) const
    -> Result<source_contracts::RestoredSourceConfiguration> {
  ORVANE_TRY_VOID(portable::restore::definition(source, local_directory_provider_id, {}));
  return portable::restore::local_state(source, home_.native(), local_path);
}

auto LocalDirectoryProvider::export_configuration(const KnownProviderSource& source) const
    -> Result<source_contracts::PortableSourceConfiguration> {
  // Export and restore are both given home_ and the same provider id, so a change to one side has
  // to be matched on the other.
  ORVANE_TRY(object, portable::local(source, home_.native(), local_directory_provider_id, {}));
  return object->portable_configuration();
}

auto LocalDirectoryProvider::add(const source_contracts::SourceAddInput& input,
                                 const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<ProviderSourceSnapshot> {
  const ProviderOperationContext context{cancellation,
                                         std::make_shared<source_contracts::NoopSourceProviderProgressReporter>(),
                                         source_contracts::default_scan_parallelism};
  return add_with_context(input, context);
}

auto LocalDirectoryProvider::add_with_context(const source_contracts::SourceAddInput& input,
                                              const ProviderOperationContext& context) const
    -> Result<ProviderSourceSnapshot> {
  ORVANE_TRY(path, required_input(input, "path"));
  ORVANE_TRY(root, canonical_local_root(*path));
  // Only the home itself is refused here: with home /home/u, /home/u/work goes on. This runs
  // before the data directory check, so a home that contains the data directory gets this message.
  if (detail::same_path(root->native(), canonical_or_given(home_).native())) {
    return std::unexpected(SourceProviderError("invalid_input", "home is not a project root", false));
  }
  ORVANE_TRY_VOID(outside_data_directory(*root, data_dir_));
  if (context.cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
  // The name is the last path component, so /srv/work gives "work". The root "/" has none, and it
  // takes the fixed label, as does a name that is not valid UTF-8.
  const std::string file_name = root->filename().native();
  ProjectScanRequest request{*root, base::to_valid_utf8(root->native()),
                             file_name.empty() || !detail::is_valid_utf8(file_name) ? "Local path" : file_name,
                             version_one()};
  ORVANE_TRY(snapshot, scan_project(request, context.cancellation, context.progress, context.parallelism));
  return std::move(*snapshot);
}

auto LocalDirectoryProvider::refresh(std::optional<std::string_view> target, const std::vector<KnownProviderSource>& sources,
                                     const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<ProviderRefreshResult> {
  const ProviderOperationContext context{cancellation,
                                         std::make_shared<source_contracts::NoopSourceProviderProgressReporter>(),
                                         source_contracts::default_scan_parallelism};
  return refresh_with_context(target, sources, context);
}

auto LocalDirectoryProvider::refresh_with_context(std::optional<std::string_view> target,
                                                  const std::vector<KnownProviderSource>& sources,
                                                  const ProviderOperationContext& context) const
    -> Result<ProviderRefreshResult> {
  // These point into the caller's sources, which must stay unchanged until the requests are built.
  std::vector<const KnownProviderSource*> selected;
  if (target) {
    for (const auto& source : sources) {
      if (source.source_id == *target) {
        selected.push_back(&source);
        break;
      }
    }
    // An unknown target fails the whole call before anything is scanned.
    if (selected.empty()) {
      return std::unexpected(
          SourceProviderError("source_not_found", "source was not found: " + std::string(*target), false));
    }
  } else {
    for (const auto& source : sources) selected.push_back(&source);
  }
  std::vector<ProjectScanRequest> requests;
  requests.reserve(selected.size());
  for (const auto* source : selected) {
    // The stored key and name are reused rather than worked out again from the folder, so a
    // refresh does not rename a source.
    requests.push_back({source->locator, source->provider_key, source->name, version_one()});
  }
  auto results = scan_projects(requests, context.cancellation, context.progress, context.parallelism);

  ProviderRefreshResult refreshed;
  std::vector<std::string> left_as_they_were;
  for (auto& result : results) {
    // Cancelling drops the whole refresh, including snapshots already gathered, so interrupted
    // scans are not reported as failures of their folders.
    if (context.cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
    if (result.outcome) {
      refreshed.snapshots.push_back(std::move(*result.outcome));
      continue;
    }
    std::string source_id;
    // A result carries its request but no source id, so the id is found again through the provider
    // key.
    for (const auto& source : sources) {
      if (source.provider_key == result.request.provider_key) {
        source_id = source.source_id;
        break;
      }
    }
    // If the lookup yields no id, one is derived from the provider id and the key, so the error
    // still names a source.
    if (source_id.empty()) source_id = source_contracts::stable_source_id(local_provider_id(), result.request.provider_key);
    // The id is used here before the next line moves it away.
    refreshed.errors.push_back(provider_error(result.outcome.error()).with_field(source_id));
    left_as_they_were.push_back(std::move(source_id));
  }
  if (target) {
    refreshed.coverage = {source_contracts::ProviderRefreshCoverage::Kind::Targeted, {std::string(*target)}};
  } else {
    // Names the sources that failed, so a missing snapshot can be told from a source that is gone.
    // If B fails among A, B and C, there are two snapshots, one error and a coverage listing B.
    refreshed.coverage = {source_contracts::ProviderRefreshCoverage::Kind::Provider, std::move(left_as_they_were)};
  }
  return refreshed;
}

auto LocalDirectoryProvider::check_member(const source_contracts::ProviderMemberCheckRequest& request,
                                          const source_contracts::SourceCancellationToken& cancellation) const
    -> Result<source_contracts::ProviderMemberCheckResult> {
  // If the member snapshot fails, its error is returned and no comparison is made.
  ORVANE_TRY(snapshot, local_member_snapshot(request.source, request.relative_path));
  return local_member_check(*snapshot, request, cancellation);
}

// The provider keeps nothing per source, so there is nothing to free and the folder is left alone.
auto LocalDirectoryProvider::release(const KnownProviderSource&) const -> Result<void> { return {}; }

}  // namespace orvane::source_providers
