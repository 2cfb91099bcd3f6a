#pragma once
// Every source provider of a process, by id, with the two kinds of per-provider exclusion: one
// in-process lock per provider, and an operation coordinator that excludes operations on one
// provider across processes. Where both are taken the coordinator's guard comes first and is
// released last.
//
// Besides holding providers, the registry offers the services that reach one provider for a
// saved source: a local copy of a source (or member) for browsing, member checks and reads for
// the library, and the portable form of saved sources (export, restore, the import boundary,
// and the projection that every add, refresh and discovery stores).
//
// Copies are cheap and share the provider table, the lock table and the coordinator; neither
// table changes after `create`. Safe to use from any number of threads.

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/discovery/source_lifecycle_error.hpp"
#include "orvane/discovery/source_provider_operation_guard.hpp"
#include "orvane/source-contracts/source_provider_capability.hpp"
#include "orvane/sources/discovery_records.hpp"

namespace orvane::discovery {

class SourceProviderRegistry final : public source_contracts::SourceMemberCheckCapability {
public:
  using Provider = std::shared_ptr<source_contracts::SourceProviderCapability>;
  // A held in-process provider lock; released when destroyed.
  using ProviderLock = std::unique_lock<std::mutex>;

  // Registers each provider under its descriptor's id, after checking the descriptor's add form
  // (`source_input::validate_add_form`). Provider contract refusals: "provider <descriptor id>
  // is bound as <given id>, expected <descriptor id>", "duplicate source provider id: <id>",
  // "at least one source provider is required".
  static std::expected<SourceProviderRegistry, SourceLifecycleError> create(
      std::vector<std::pair<source_contracts::SourceProviderId, Provider>> providers,
      std::shared_ptr<SourceProviderOperationCoordinator> coordinator);

  // The provider registered under the id, or null.
  Provider provider(std::string_view id) const;
  // Registered ids in ascending order.
  std::vector<std::string> provider_ids() const;
  // The provider's in-process lock, waited for. An id that is not registered gives the provider
  // unavailable case with the id.
  std::expected<ProviderLock, SourceLifecycleError> lock(std::string_view id) const;
  // The provider's cross-process guard from the coordinator; its refusal is returned unchanged.
  std::expected<std::unique_ptr<SourceProviderOperationGuard>, source_contracts::SourceProviderError> acquire(
      const source_contracts::SourceProviderId& provider) const;

  // --- member access -------------------------------------------------------------------------
  // A local directory with the source's content (of one member when a relative path is given).
  // Takes the guard, then the lock. Refusals: provider unavailable (not registered, or
  // "<id>: <reason>" when unavailable), operation not supported "LocalDirectory", or the
  // provider's own error.
  std::expected<source_contracts::PreparedSourceLocation, SourceLifecycleError> prepare_directory(
      const source_contracts::SourceProviderId& provider, const source_contracts::KnownProviderSource& source,
      std::optional<std::string_view> relative_path, const source_contracts::SourceCancellationToken& cancellation) const;

  // One member checked or read for the library, under the guard and the lock. Refusals:
  // "provider_not_found" "source provider was not found: <id>"; the guard's refusal; the
  // availability's code and message; the provider's own error. All not retryable but the last
  // two.
  std::expected<source_contracts::ProviderMemberCheckResult, source_contracts::SourceProviderError> check_member(
      const source_contracts::SourceProviderId& provider, const source_contracts::ProviderMemberCheckRequest& request,
      const source_contracts::SourceCancellationToken& cancellation) override;
  std::expected<content_contracts::ContentBundle, source_contracts::SourceProviderError> read_member(
      const source_contracts::SourceProviderId& provider, const source_contracts::ProviderReadRequest& request,
      const source_contracts::SourceCancellationToken& cancellation) override;
  std::expected<std::optional<content_contracts::FileContentBundle>, source_contracts::SourceProviderError>
  read_member_files(const source_contracts::SourceProviderId& provider,
                    const source_contracts::ProviderReadRequest& request,
                    const source_contracts::SourceCancellationToken& cancellation) override;

  // --- portable configuration ------------------------------------------------------------------
  // The saved source as a snapshot stores it: the provider's portable configuration with the
  // provider id and the source's name. "provider_not_found" "saved source Provider is
  // unavailable" when the id is not registered; the provider's refusal otherwise (the default
  // one is "configuration_export_not_supported"). Takes no guard or lock.
  std::expected<source_contracts::SourceObject, source_contracts::SourceProviderError> export_source_configuration(
      const source_contracts::SourceProviderId& provider, const source_contracts::KnownProviderSource& source) const;

  // This device's configuration of a saved source, optionally at a location the user chose.
  // Refusals: "invalid_saved_configuration" "saved source configuration is invalid" (the object
  // fails the snapshot rules), "invalid_provider_id", "provider_not_found" "saved source
  // Provider is unavailable", the provider's own refusal, and "provider_contract" "restored
  // source configuration is invalid" (`validation::validate_restored`). Takes no guard or lock.
  std::expected<source_contracts::RestoredSourceConfiguration, source_contracts::SourceProviderError>
  restore_source_configuration(const source_contracts::SourceObject& source,
                               std::optional<std::string_view> source_mapping) const;

  // The guards of all these providers (ascending id order), held together until the returned
  // guard is destroyed; keeps source operations out while a snapshot import runs. The first
  // refusal is returned and the guards taken so far are released. No in-process lock is taken.
  std::expected<std::unique_ptr<SourceProviderOperationGuard>, source_contracts::SourceProviderError>
  acquire_import_boundary(const std::set<source_contracts::SourceProviderId>& providers) const;

  // The projection to store for one source a provider returned: the snapshot checks
  // (`validation::validate_projection`), then the portable configuration from the provider's
  // export, checked by the snapshot rules (a failure is the provider contract case
  // "invalid_snapshot: <code>"). A provider that cannot export gives a projection without one;
  // any other export refusal is returned as the provider case.
  std::expected<sources::SourceProjection, SourceLifecycleError> project_source(
      const source_contracts::SourceProviderDescriptor& descriptor,
      const source_contracts::ProviderSourceSnapshot& snapshot) const;

private:
  struct Tables {
    std::map<std::string, Provider, std::less<>> providers;
    std::map<std::string, std::mutex, std::less<>> locks;
  };

  SourceProviderRegistry(std::shared_ptr<Tables> tables, std::shared_ptr<SourceProviderOperationCoordinator> coordinator)
      : tables_(std::move(tables)), coordinator_(std::move(coordinator)) {}

  template <typename Answer, typename Call>
  std::expected<Answer, source_contracts::SourceProviderError> under_member_guard(
      const source_contracts::SourceProviderId& provider, Call call);

  std::shared_ptr<Tables> tables_;
  std::shared_ptr<SourceProviderOperationCoordinator> coordinator_;
};

// A saved source as its provider sees it.
source_contracts::KnownProviderSource known_source(const sources::DiscoverySourceSnapshot& source);
source_contracts::KnownProviderSource known_source(const sources::SourceProjection& projection);

}  // namespace orvane::discovery
