/*
 * Keeps the providers by id with one lock for each, and runs the calls that need them. create
 * checks the providers and fills both tables. Directory and member calls take the coordinator's
 * guard, then the provider's lock, then ask the current descriptor whether the provider is
 * available, and only then call it. Export and restore take neither guard nor lock. project_source
 * turns a provider's snapshot into a checked projection and adds the exported configuration where
 * there is one.
 */
#include "orvane/discovery/source_provider_registry.hpp"

#include "orvane/base/try.hpp"
#include "projection_checks.hpp"
#include "source_input.hpp"
#include "orvane/snapshot-format/validate.hpp"

namespace orvane::discovery {

using source_contracts::SourceManagementCapability;
using source_contracts::SourceProviderError;
using source_contracts::SourceProviderId;

namespace {

SourceProviderError saved_provider_unavailable() {
  return SourceProviderError("provider_not_found", "saved source Provider is unavailable", false);
}

// Holds several guards as one.
class GuardSet final : public SourceProviderOperationGuard {
public:
  explicit GuardSet(std::vector<std::unique_ptr<SourceProviderOperationGuard>> guards) : guards_(std::move(guards)) {}

private:
  // Not read anywhere in the class: the guards do their work by staying alive and are destroyed
  // with the set.
  std::vector<std::unique_ptr<SourceProviderOperationGuard>> guards_;
};

}  // namespace

// Checks and moves the providers one by one. The first refusal drops the tables built so far, so a
// caller gets a complete registry or none.
std::expected<SourceProviderRegistry, SourceLifecycleError> SourceProviderRegistry::create(
    std::vector<std::pair<SourceProviderId, Provider>> providers,
    std::shared_ptr<SourceProviderOperationCoordinator> coordinator) {
  auto tables = std::make_shared<Tables>();
  for (auto& [id, provider] : providers) {
    // The declared form: whether a provider can be used now is asked when it is used.
    const auto descriptor = provider->declared_descriptor();
    ORVANE_TRY_VOID(source_input::validate_add_form(descriptor));
    const std::string& described = descriptor.id.text();
    // The provider's own id decides. One that describes itself as a but is handed in as b is
    // refused with "provider a is bound as b, expected a".
    if (id.text() != described) {
      return std::unexpected(SourceLifecycleError::provider_contract("provider " + described + " is bound as " + id.text() +
                                                                     ", expected " + described));
    }
    // The two ids are equal by now, so a failed emplace means that an earlier provider has the
    // same id.
    if (!tables->providers.emplace(described, std::move(provider)).second) {
      return std::unexpected(SourceLifecycleError::provider_contract("duplicate source provider id: " + described));
    }
  }
  if (tables->providers.empty()) {
    return std::unexpected(SourceLifecycleError::provider_contract("at least one source provider is required"));
  }
  // Creating the locks up front lets lock() be a plain lookup that adds nothing to the map.
  // Callers rely on the match between the tables: a successful lock() means provider() finds the
  // same id.
  for (const auto& [id, provider] : tables->providers) tables->locks.try_emplace(id);
  return SourceProviderRegistry(std::move(tables), std::move(coordinator));
}

SourceProviderRegistry::Provider SourceProviderRegistry::provider(std::string_view id) const {
  const auto found = tables_->providers.find(id);
  // An unknown id gives null, which a caller must test unless it already holds the lock for that
  // id.
  return found == tables_->providers.end() ? nullptr : found->second;
}

std::vector<std::string> SourceProviderRegistry::provider_ids() const {
  std::vector<std::string> ids;
  for (const auto& [id, provider] : tables_->providers) ids.push_back(id);
  return ids;
}

// The lock lasts as long as the returned object, so a caller keeps it in a named variable until
// the provider's work is done.
std::expected<SourceProviderRegistry::ProviderLock, SourceLifecycleError> SourceProviderRegistry::lock(
    std::string_view id) const {
  const auto found = tables_->locks.find(id);
  if (found == tables_->locks.end()) return std::unexpected(SourceLifecycleError::provider_unavailable(std::string(id)));
  return ProviderLock(found->second);
}

std::expected<std::unique_ptr<SourceProviderOperationGuard>, SourceProviderError> SourceProviderRegistry::acquire(
    const SourceProviderId& provider) const {
  return coordinator_->acquire(provider);
}

std::expected<source_contracts::PreparedSourceLocation, SourceLifecycleError> SourceProviderRegistry::prepare_directory(
    const SourceProviderId& provider_id, const source_contracts::KnownProviderSource& source,
    std::optional<std::string_view> relative_path, const source_contracts::SourceCancellationToken& cancellation) const {
  // The guard comes before the lock. Keep that order, which the other guarded calls share, because
  // two calls taking them in opposite order could wait for each other.
  ORVANE_TRY(guard, acquire(provider_id));
  ORVANE_TRY(held, lock(provider_id.text()));
  // Not null, since the lock for this id was found just above.
  const auto found = provider(provider_id.text());
  // Asked under the lock and anew for this call, because create looked only at the declared form.
  const auto descriptor = found->descriptor();
  if (const auto* unavailable = descriptor.availability.unavailability()) {
    return std::unexpected(SourceLifecycleError::provider_unavailable(provider_id.text() + ": " + unavailable->message));
  }
  if (!descriptor.has_capability(SourceManagementCapability::LocalDirectory)) {
    return std::unexpected(SourceLifecycleError::operation_not_supported(
        std::string(source_contracts::message_name(SourceManagementCapability::LocalDirectory))));
  }
  return found->prepare_directory(source, relative_path, cancellation);
}

// Does for the member calls what prepare_directory does for directories, but answers with provider
// errors. Answer appears only in the return type, so callers must name it, while Call is deduced.
template <typename Answer, typename Call>
std::expected<Answer, SourceProviderError> SourceProviderRegistry::under_member_guard(const SourceProviderId& provider_id,
                                                                                     Call call) {
  // Looked up before the guard is taken, so an unknown id is refused without going to the
  // coordinator, and as provider_not_found where lock() would say provider_unavailable.
  const auto found = provider(provider_id.text());
  if (!found) {
    return std::unexpected(
        SourceProviderError("provider_not_found", "source provider was not found: " + provider_id.text(), false));
  }
  ORVANE_TRY(guard, acquire(provider_id));
  auto held = lock(provider_id.text());
  // lock() fails with a lifecycle error, so its code and text are carried over into the provider
  // error that this function returns.
  if (!held) return std::unexpected(SourceProviderError(held.error().code(), held.error().message(), false));
  const auto descriptor = found->descriptor();
  if (const auto* unavailable = descriptor.availability.unavailability()) {
    // The provider's own code is kept here, whereas prepare_directory reports
    // provider_unavailable.
    return std::unexpected(SourceProviderError(unavailable->code, unavailable->message, false));
  }
  return call(*found);
}

std::expected<source_contracts::ProviderMemberCheckResult, SourceProviderError> SourceProviderRegistry::check_member(
    const SourceProviderId& provider, const source_contracts::ProviderMemberCheckRequest& request,
    const source_contracts::SourceCancellationToken& cancellation) {
  // The lambda can capture request and cancellation by reference because it is run before
  // under_member_guard returns.
  return under_member_guard<source_contracts::ProviderMemberCheckResult>(
      provider, [&](const source_contracts::SourceProviderCapability& found) {
        return found.check_member(request, cancellation);
      });
}

std::expected<content_contracts::ContentBundle, SourceProviderError> SourceProviderRegistry::read_member(
    const SourceProviderId& provider, const source_contracts::ProviderReadRequest& request,
    const source_contracts::SourceCancellationToken& cancellation) {
  return under_member_guard<content_contracts::ContentBundle>(
      provider, [&](const source_contracts::SourceProviderCapability& found) { return found.read(request, cancellation); });
}

// An empty optional is a successful answer and is passed on as it is; refusals travel in the
// expected.
std::expected<std::optional<content_contracts::FileContentBundle>, SourceProviderError>
SourceProviderRegistry::read_member_files(const SourceProviderId& provider,
                                          const source_contracts::ProviderReadRequest& request,
                                          const source_contracts::SourceCancellationToken& cancellation) {
  return under_member_guard<std::optional<content_contracts::FileContentBundle>>(
      provider,
      [&](const source_contracts::SourceProviderCapability& found) { return found.read_files(request, cancellation); });
}

// Takes no lock: project_source comes through here while a refresh already holds the provider's
// lock, and taking it again could block on the caller's own lock.
std::expected<source_contracts::SourceObject, SourceProviderError> SourceProviderRegistry::export_source_configuration(
    const SourceProviderId& provider_id, const source_contracts::KnownProviderSource& source) const {
  const auto found = provider(provider_id.text());
  if (!found) return std::unexpected(saved_provider_unavailable());
  ORVANE_TRY(configuration, found->export_configuration(source));
  // The provider id and the source's name are added here to the provider's configuration to make
  // the saved object.
  return std::move(*configuration).source_object(provider_id.text(), source.name);
}

std::expected<source_contracts::RestoredSourceConfiguration, SourceProviderError>
SourceProviderRegistry::restore_source_configuration(const source_contracts::SourceObject& source,
                                                     std::optional<std::string_view> source_mapping) const {
  // The saved object is checked as a whole before any of its fields is used, the provider id
  // included.
  if (!snapshot_format::validate_source_object(source)) {
    return std::unexpected(SourceProviderError("invalid_saved_configuration", "saved source configuration is invalid", false));
  }
  // The id is text from a saved object, so it goes through the checking create and not through
  // unchecked, which the service uses for ids from its own state.
  ORVANE_TRY(provider_id, SourceProviderId::create(source.provider_id));
  const auto found = provider(provider_id->text());
  if (!found) return std::unexpected(saved_provider_unavailable());
  ORVANE_TRY(restored, found->restore_configuration(source, source_mapping));
  // The provider's answer is checked as well before a caller can use it.
  ORVANE_TRY_VOID(validation::validate_restored(*restored));
  return std::move(*restored);
}

std::expected<std::unique_ptr<SourceProviderOperationGuard>, SourceProviderError>
SourceProviderRegistry::acquire_import_boundary(const std::set<SourceProviderId>& providers) const {
  std::vector<std::unique_ptr<SourceProviderOperationGuard>> guards;
  // The set gives the ids in sorted order and without repeats, so overlapping calls take shared
  // guards in the same order: {a, b} and {a, c} both begin with a, and neither can hold a guard
  // the other is waiting for while wanting one of its own. An empty set gives a guard that holds
  // nothing.
  for (const auto& provider_id : providers) {
    ORVANE_TRY(guard, acquire(provider_id));  // on a failure the guards taken so far go with `guards`
    guards.push_back(std::move(*guard));
  }
  return std::make_unique<GuardSet>(std::move(guards));
}

// Validates the snapshot first, then exports the configuration from the resulting projection,
// since the export needs the source's id, key and state from it.
std::expected<sources::SourceProjection, SourceLifecycleError> SourceProviderRegistry::project_source(
    const source_contracts::SourceProviderDescriptor& descriptor,
    const source_contracts::ProviderSourceSnapshot& snapshot) const {
  ORVANE_TRY(projection, validation::validate_projection(descriptor, snapshot));
  auto exported = export_source_configuration(descriptor.id, known_source(*projection));
  if (!exported) {
    // Export is optional: this one code lets the projection through without a configuration set
    // here, while any other export error refuses the source.
    if (exported.error().code() == "configuration_export_not_supported") return std::move(*projection);
    return std::unexpected(SourceLifecycleError(std::move(exported).error()));
  }
  // This is the check that restore_source_configuration makes first, so a configuration that would
  // be turned down there is refused before it is stored.
  if (auto checked = snapshot_format::validate_source_object(*exported); !checked) {
    return std::unexpected(
        SourceLifecycleError::provider_contract("invalid_snapshot: " + std::string(checked.error().code())));
  }
  projection->portable_configuration = exported->portable_configuration();
  return std::move(*projection);
}

source_contracts::KnownProviderSource known_source(const sources::DiscoverySourceSnapshot& source) {
  // The values are matched by position, so their order must follow the fields of
  // KnownProviderSource, here and in the overload below.
  return {source.id,       source.provider_key,   source.name,    source.locator,
          source.revision, source.provider_state, source.metadata};
}

source_contracts::KnownProviderSource known_source(const sources::SourceProjection& projection) {
  return {projection.id,       projection.provider_key,   projection.name,    projection.locator,
          projection.revision, projection.provider_state, projection.metadata};
}

}  // namespace orvane::discovery
