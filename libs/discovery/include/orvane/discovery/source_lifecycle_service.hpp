#pragma once
// How sources come and go: adding a batch of sources through a provider's add form, refreshing
// saved sources, discovering new ones, and the smaller services that reach a saved source's
// provider (its web address, a local copy, the input for describing it, member versions).
//
// Every scan ends with at most one write, in one transaction, behind the gate of the operation
// that runs it: a cancelled token, or a gate that answers false (the token is then cancelled),
// writes nothing. A run that fails writes nothing either. Sources and candidates that vanish
// from a provider are marked absent by storage and keep their decisions.
//
// Exclusion: adds, single refreshes and discoveries hold the provider's in-process lock for the
// whole call; the operation that runs them holds the provider's cross-process guard. A refresh
// of a list of sources takes the cross-process guards of all its providers itself.
//
// Shared by the runtime's worker threads; every call is synchronous and may block on a provider.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/content-contracts/library_capability.hpp"
#include "orvane/discovery/source_lifecycle_error.hpp"
#include "orvane/discovery/candidate_content.hpp"
#include "orvane/discovery/source_provider_registry.hpp"
#include "orvane/source-contracts/source_provider_capability.hpp"
#include "orvane/sources/discovery_ports.hpp"
#include "orvane/sources/discovery_records.hpp"

namespace orvane::discovery {

// What a refresh covers: all saved sources of one provider, one saved source, or a list of
// saved sources (in the caller's order; a repeated id is refreshed once).
struct RefreshTarget {
  struct Provider {
    source_contracts::SourceProviderId provider_id;
  };
  struct Source {
    std::string source_id;
  };
  struct Sources {
    std::vector<std::string> source_ids;
  };
  std::variant<Provider, Source, Sources> value;
};

// What a discovery looks through: everything the provider can find, or one directory.
struct SourceDiscoveryTarget {
  source_contracts::SourceProviderId provider_id;
  std::optional<std::string> directory;
};

// The result of a refresh or discovery run.
struct RefreshReport {
  // One per committed source whose provider offers member versions, in commit order.
  std::vector<sources::SourceUpdateResult> updates;
  // The providers' own diagnostics and the per-source failures of a list refresh.
  std::vector<source_contracts::SourceProviderError> diagnostics;
  std::uint64_t processed = 0;  // sources written
  std::uint64_t succeeded = 0;  // sources the providers returned (a list refresh: written)
  std::uint64_t failed = 0;     // diagnostics that are not warnings
  bool cancelled = false;
};

struct SourceAddSuccess {
  std::size_t index = 0;  // the input's position in the request
  std::string source_id;
  friend bool operator==(const SourceAddSuccess&, const SourceAddSuccess&) = default;
};

struct SourceAddFailure {
  std::size_t index = 0;
  source_contracts::SourceProviderError error;
  friend bool operator==(const SourceAddFailure&, const SourceAddFailure&) = default;
};

// Per input of an add batch whether it became a source; both lists ascending by index.
struct SourceAddBatchReport {
  std::vector<SourceAddSuccess> succeeded;
  std::vector<SourceAddFailure> failed;
  // Problems after the sources were stored (recording the operation); warnings only.
  std::vector<source_contracts::SourceProviderError> warnings;
};

// What removing a source left behind: at most the provider's failure to release what it kept for
// the source (the source is removed all the same), and a problem with recording the removal
// after it was committed.
struct RemoveReport {
  std::vector<source_contracts::SourceProviderError> warnings;
};

// {"index":..,"sourceId":..}.
nlohmann::ordered_json to_json(const SourceAddSuccess& success);

// How an operation runs a scan: its token (polled by the providers), the gate around its one
// write (optional), where progress goes, and how many scan workers a provider may use.
struct ScanControl {
  source_contracts::SourceCancellationToken cancellation;
  sources::RefreshGate* gate = nullptr;
  std::shared_ptr<source_contracts::SourceProviderProgressReporter> progress =
      std::make_shared<source_contracts::NoopSourceProviderProgressReporter>();
  std::size_t concurrency = source_contracts::default_scan_parallelism;
};

class SourceLifecycleService {
public:
  // Without a library and a removal coordinator sources cannot be removed.
  SourceLifecycleService(std::shared_ptr<sources::DiscoveryStateRepository> discovery_state,
                         SourceProviderRegistry registry);
  SourceLifecycleService(std::shared_ptr<sources::DiscoveryStateRepository> discovery_state,
                         std::shared_ptr<content_contracts::LibraryCapability> library,
                         std::shared_ptr<sources::SourceRemovalCoordinator> removal, SourceProviderRegistry registry);

  const SourceProviderRegistry& registry() const { return registry_; }
  // A new reader of candidates' content over this service's registry (sharing its tables).
  std::shared_ptr<CandidateContent> content_resolver() const {
    return std::make_shared<ProviderContentResolver>(registry_);
  }

  // The saved sources, with the sources of unregistered or unavailable providers shown as
  // "provider_unavailable" (last error code "provider_unavailable", last error message the
  // reason). Nothing is written.
  std::expected<sources::DiscoveryStateSnapshot, SourceLifecycleError> snapshot() const;

  // The gated write of an add: true when the projections were stored, false when the operation
  // was cancelled first.
  std::expected<bool, SourceLifecycleError> commit(const source_contracts::SourceCancellationToken& cancellation,
                                                   sources::RefreshGate* gate,
                                                   const std::vector<sources::SourceProjection>& projections) const;

  // Adds one source per input through the provider's add form, in one provider call and one
  // transaction. Inputs the form refuses, and inputs the provider refuses, become failures of the
  // report; the others succeed (two inputs naming one source both succeed, and it is stored
  // once). The whole batch fails, storing nothing, without inputs ("invalid_input" "at least one
  // source input is required"), for an unregistered provider, a provider without add form
  // ("provider <id> cannot be added manually"), an unavailable one, a wrong number of provider
  // outcomes ("provider returned a mismatched add outcome count"), a returned source that fails
  // the snapshot checks, a cancellation ("cancelled"), or a storage failure.
  std::expected<SourceAddBatchReport, SourceLifecycleError> add_sources_with_progress_control(
      const source_contracts::SourceProviderId& provider, const std::vector<source_contracts::SourceAddInput>& inputs,
      const ScanControl& control) const;

  // Refreshes saved sources. A provider or source target is one provider call whose result must
  // account for the target ("provider returned invalid targeted refresh coverage"); a complete
  // result of a whole provider makes the provider's other sources absent unless it retains them.
  // A list refreshes source by source, grouped per provider in ascending id order, and turns
  // each provider's or source's problem into a diagnostic instead of failing the run.
  std::expected<RefreshReport, SourceLifecycleError> refresh_sources_with_progress_control(
      const RefreshTarget& target, const ScanControl& control) const;

  // Asks one provider for sources; stores the found sources that have candidates or are already
  // saved. Never makes a source absent.
  std::expected<RefreshReport, SourceLifecycleError> discover_sources_with_progress_control(
      const SourceDiscoveryTarget& target, const ScanControl& control) const;

  // Removes a present source with all its candidates and decisions; library skills taken from
  // its candidates stay and lose only their origin links, in the same transaction. A registered
  // provider must declare its sources removable; its guard and lock are held from before the
  // items are read until after it released what it keeps for the source (a release failure is
  // the report's warning). A source whose provider is not registered is removed without it.
  // Any failure leaves everything as it was.
  std::expected<RemoveReport, SourceLifecycleError> remove_source(std::string_view source_id) const;

  // --- member access ---------------------------------------------------------------------------
  // The saved source with the id ("source_not_found" otherwise).
  std::expected<sources::DiscoverySourceSnapshot, SourceLifecycleError> managed_source(std::string_view source_id) const;
  // The source's web address, for providers declaring "remote_address".
  std::expected<std::string, SourceLifecycleError> source_browser_address(std::string_view source_id) const;
  // A local copy of the source, or of one of its stored candidates.
  std::expected<source_contracts::PreparedSourceLocation, SourceLifecycleError> prepare_source_directory(
      std::string_view source_id, std::optional<std::string_view> item_id,
      const source_contracts::SourceCancellationToken& cancellation) const;
  // The compact JSON text {"readme","repository","revision","skills"} from which an agent
  // describes a source, for providers declaring "description_input". The README is cut to 32766
  // characters and the skills list stays within 31744 bytes.
  std::expected<std::string, SourceLifecycleError> source_description_input(std::string_view source_id) const;
  // Source id -> member versions at the source's saved revision, for the sources whose provider
  // declares "member_versions" and answers for that revision. Provider failures are skipped.
  std::map<std::string, source_contracts::SourceMemberVersions> read_member_versions(
      const std::vector<std::pair<source_contracts::SourceProviderId, source_contracts::KnownProviderSource>>& sources,
      const source_contracts::SourceCancellationToken& cancellation) const;

private:
  std::expected<RefreshReport, SourceLifecycleError> refresh_listed(const std::vector<std::string>& source_ids,
                                                                    const ScanControl& control) const;

  std::shared_ptr<sources::DiscoveryStateRepository> discovery_state_;
  std::shared_ptr<content_contracts::LibraryCapability> library_;
  std::shared_ptr<sources::SourceRemovalCoordinator> removal_;
  SourceProviderRegistry registry_;
};

}  // namespace orvane::discovery
