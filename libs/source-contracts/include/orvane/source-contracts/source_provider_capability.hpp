#pragma once
// The interface every source provider implements: the built-in local providers, the
// extension-backed providers, the built-in skills provider and the frozen provider of an
// inactive extension. Operations keep their slot order; the ones with a default behave as
// documented, so a provider overrides only what it supports.
//
// Providers are shared handles called from operation threads and from their own scan threads:
// implementations must be safe for concurrent calls (every operation is const). Cancellation is
// cooperative: a provider polls its token and answers `SourceProviderError::cancelled()`.
// Every error is a `SourceProviderError`; every default error has no field, is not retryable and
// not a warning.

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/file_content_bundle.hpp"
#include "orvane/source-contracts/source_add_input.hpp"
#include "orvane/source-contracts/source_cancellation_token.hpp"
#include "orvane/source-contracts/source_provider_descriptor.hpp"
#include "orvane/source-contracts/source_provider_error.hpp"
#include "orvane/source-contracts/source_provider_id.hpp"

namespace orvane::source_contracts {

// The parallelism with which the plain (context-less) forms run their scans.
inline constexpr std::size_t default_scan_parallelism = 5;

// The records the operations take and answer are only named here: source_provider_records.hpp and
// portable_source_configuration.hpp hold them (and JSON with them).
struct KnownProviderSource;
struct PortableSourceConfiguration;
struct PreparedSourceLocation;
struct ProviderMemberCheckRequest;
struct ProviderMemberCheckResult;
struct ProviderProgressBatch;
struct ProviderReadRequest;
struct ProviderRefreshResult;
struct ProviderSourceDiscoveryRequest;
struct ProviderSourceDiscoveryResult;
struct ProviderSourceSnapshot;
struct RestoredSourceConfiguration;
struct SourceMemberVersions;
struct SourceObject;

// Receives the progress batches of a running scan, from whatever thread the provider scans on.
// An error ends the scan: the provider stops and fails its operation with that error.
class SourceProviderProgressReporter {
public:
  virtual ~SourceProviderProgressReporter() = default;
  virtual std::expected<void, SourceProviderError> report(ProviderProgressBatch batch) = 0;
};

// Drops every batch (of any size) and always succeeds.
class NoopSourceProviderProgressReporter final : public SourceProviderProgressReporter {
public:
  std::expected<void, SourceProviderError> report(ProviderProgressBatch batch) override;
};

// What an operation hands to the context forms of add, refresh and discover.
struct ProviderOperationContext {
  const SourceCancellationToken& cancellation;
  std::shared_ptr<SourceProviderProgressReporter> progress;
  // Scan workers the operation allows; providers use at most this many and treat 0 as 1.
  std::size_t parallelism = default_scan_parallelism;
};

class SourceProviderCapability {
public:
  template <typename T>
  using Result = base::Result<T, SourceProviderError>;

  virtual ~SourceProviderCapability() = default;

  // 1. Gated by "member_versions". Default: no versions.
  virtual Result<std::optional<SourceMemberVersions>> member_versions(const KnownProviderSource& source,
                                                                      const SourceCancellationToken& cancellation) const;
  // 2. Gated by "local_directory". Default: "source_management_not_supported".
  virtual Result<PreparedSourceLocation> prepare_directory(const KnownProviderSource& source,
                                                           std::optional<std::string_view> member_relative_path,
                                                           const SourceCancellationToken& cancellation) const;
  // 3. Gated by "description_input". Default: no README.
  virtual Result<std::optional<std::string>> description_readme(const KnownProviderSource& source,
                                                                const SourceCancellationToken& cancellation) const;
  // 4. Gated by "remote_address". Default: "source_management_not_supported".
  virtual Result<std::string> browser_address(const KnownProviderSource& source) const;
  // 5. Required; never fails.
  virtual SourceProviderDescriptor descriptor() const = 0;
  // 6. Default: "configuration_restore_not_supported".
  virtual Result<RestoredSourceConfiguration> restore_configuration(const SourceObject& source,
                                                                    std::optional<std::string_view> local_path) const;
  // 7. Default: "configuration_export_not_supported".
  virtual Result<PortableSourceConfiguration> export_configuration(const KnownProviderSource& source) const;
  // 8. Required.
  virtual Result<ProviderSourceSnapshot> add(const SourceAddInput& input,
                                             const SourceCancellationToken& cancellation) const = 0;
  // 9. Default: `add` with the context's token (progress and parallelism unused).
  virtual Result<ProviderSourceSnapshot> add_with_context(const SourceAddInput& input,
                                                          const ProviderOperationContext& context) const;
  // 10. Default: `add_with_context` for each input in order; one failure does not stop the rest.
  virtual std::vector<Result<ProviderSourceSnapshot>> add_many_with_context(
      const std::vector<SourceAddInput>& inputs, const ProviderOperationContext& context) const;
  // 11. Required. `target` is a saved source id for a targeted refresh.
  virtual Result<ProviderRefreshResult> refresh(std::optional<std::string_view> target,
                                                const std::vector<KnownProviderSource>& sources,
                                                const SourceCancellationToken& cancellation) const = 0;
  // 12. Default: `refresh` with the context's token.
  virtual Result<ProviderRefreshResult> refresh_with_context(std::optional<std::string_view> target,
                                                             const std::vector<KnownProviderSource>& sources,
                                                             const ProviderOperationContext& context) const;
  // 13. Default: "operation_not_supported".
  virtual Result<ProviderSourceDiscoveryResult> discover(const ProviderSourceDiscoveryRequest& request,
                                                         const SourceCancellationToken& cancellation) const;
  // 14. Default: "operation_not_supported", without calling `discover`.
  virtual Result<ProviderSourceDiscoveryResult> discover_with_context(const ProviderSourceDiscoveryRequest& request,
                                                                      const ProviderOperationContext& context) const;
  // 15. Required.
  virtual Result<content_contracts::ContentBundle> read(const ProviderReadRequest& request,
                                                        const SourceCancellationToken& cancellation) const = 0;
  // 16. Default: `default_check_member`.
  virtual Result<ProviderMemberCheckResult> check_member(const ProviderMemberCheckRequest& request,
                                                         const SourceCancellationToken& cancellation) const;
  // 17. Required: frees what the provider keeps for a source that is being removed.
  virtual Result<void> release(const KnownProviderSource& source) const = 0;

  // After the slots: `read` of a member whose files lie in a folder on this machine, naming the
  // files with the digest of their bytes instead of holding them, so that content of any size is
  // taken in with bounded memory. The same checks and refusals as `read`; the content hash is
  // that of the bundle `read` gives. None when the provider hands content only through `read`
  // (the default).
  virtual Result<std::optional<content_contracts::FileContentBundle>> read_files(
      const ProviderReadRequest& request, const SourceCancellationToken& cancellation) const;
  // What `read` would refuse in the member's layout (a link or a special file inside it, a path
  // that is not UTF-8), found from its entries alone without reading a file, so that a listing
  // can show it on every candidate cheaply. Nothing when the layout is one `read` takes, or when
  // the provider cannot tell without reading (the default).
  virtual Result<void> inspect(const ProviderReadRequest& request, const SourceCancellationToken& cancellation) const;

  // What the provider declares of itself (id, add form, capabilities), for the tables that are
  // built before any provider is used: `descriptor` without looking at its availability, which
  // may have to wait (for the system's git to answer). The availability it carries means
  // nothing. Default: `descriptor`.
  virtual SourceProviderDescriptor declared_descriptor() const;
};

// The default member check: one refresh (targeted when the descriptor lists the "source" refresh
// scope), the source's error if the refresh reported one, then at most one read of the member
// whose reported relative path equals the request's byte for byte (`read_files` where the
// provider names files, else `read`). `Present` carries the hash measured from the content read.
// Writes nothing of the source's or the library's.
std::expected<ProviderMemberCheckResult, SourceProviderError> default_check_member(
    const SourceProviderCapability& provider, const ProviderMemberCheckRequest& request,
    const SourceCancellationToken& cancellation);

// The narrow port through which the library feature checks or reads one member without knowing
// the providers; the discovery feature's provider registry implements it.
class SourceMemberCheckCapability {
public:
  virtual ~SourceMemberCheckCapability() = default;

  virtual std::expected<ProviderMemberCheckResult, SourceProviderError> check_member(
      const SourceProviderId& provider, const ProviderMemberCheckRequest& request,
      const SourceCancellationToken& cancellation) = 0;
  virtual std::expected<content_contracts::ContentBundle, SourceProviderError> read_member(
      const SourceProviderId& provider, const ProviderReadRequest& request,
      const SourceCancellationToken& cancellation) = 0;
  // `read_member` through the provider's `read_files`: the member's files named, not held; none
  // when the provider hands content only whole. Default: none.
  virtual std::expected<std::optional<content_contracts::FileContentBundle>, SourceProviderError> read_member_files(
      const SourceProviderId& provider, const ProviderReadRequest& request,
      const SourceCancellationToken& cancellation);
};

}  // namespace orvane::source_contracts
