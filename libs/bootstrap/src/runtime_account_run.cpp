// One account synchronisation: the engine is assembled for the call (the cloud repository
// provisioned, the binding's local repository opened under its lock, the transport, acceptance
// control, text merger and service with its history control and earlier generations), one pass
// runs, everything is dropped, and the attempt is recorded in the owner's sync activity.
#include "orvane/bootstrap/runtime_operations.hpp"

#include <future>
#include <utility>

#include "orvane/base/try.hpp"
#include "orvane/discovery/discovery_feature.hpp"
#include "orvane/host-services/snapshot_acceptance_control.hpp"
#include "orvane/host-services/snapshot_git_store.hpp"
#include "orvane/host-services/snapshot_git_transport.hpp"
#include "orvane/host-services/snapshot_repository_control.hpp"
#include "orvane/host-services/snapshot_text_merger.hpp"
#include "orvane/membership-sync/membership_sync_feature.hpp"
#include "orvane/membership-sync/sync_coordinator.hpp"
#include "orvane/membership-sync/sync_service.hpp"
#include "orvane/persistence/snapshot/sync_baseline.hpp"
#include "orvane/persistence/state/discovery_repository.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/bootstrap/runtime_error_value.hpp"
#include "runtime_account_run.hpp"
#include "runtime_account_state.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {
namespace account_run {

using sync_contracts::SnapshotSyncBinding;

constexpr std::string_view git_required_detail = "Git is required for account synchronization.";

std::expected<sync_contracts::SnapshotPreparedRepository, AccountSyncFailure> prepare_repository(
    host_services::HttpSnapshotRepositoryControl& control, const account_contracts::AccountAccess& access,
    const std::optional<sync_contracts::SnapshotGitRevision>& revision) {
  std::optional<std::uint64_t> retained_generation;
  if (revision) {
    ORVANE_TRY(lookup, control.history_version(access.account_id, access.access_token, *revision));
    ORVANE_TRY_VOID(lookup->validate(access.account_id, *revision));
    retained_generation = lookup->generation;
  }
  ORVANE_TRY(prepared, control.prepare(access.account_id, access.access_token));
  if (retained_generation && *retained_generation != prepared->generation)
    return std::unexpected(AccountSyncFailure("snapshot_remote_generation_changed"));
  return std::move(*prepared);
}

// The account's feature, identity and configuration, in that order; the first two are kept in `run`.
struct AccountSteps {
  AccountServiceConfiguration configuration;
  std::optional<std::string> certificate;

  std::optional<std::string_view> pem() const {
    return certificate ? std::optional<std::string_view>(*certificate) : std::nullopt;
  }
};

std::expected<AccountSteps, AccountSyncFailure> account_steps(AccountSyncRun& run, Runtime::State& state) {
  ORVANE_TRY(feature, built_account_feature(*state.account, state.data_dir));
  run.account = *feature;
  ORVANE_TRY_VOID(run.account->require_sync());
  ORVANE_TRY(access, run.account->access_identity());
  run.access.emplace(std::move(*access));
  ORVANE_TRY(configuration, resolved_account_configuration(*state.account));
  ORVANE_TRY(certificate, configuration->certificate());
  return AccountSteps{std::move(*configuration), std::move(*certificate)};
}

// The cloud repository, the binding's repository and transport, the earlier generations and the
// service over them, kept in `run`.
std::expected<void, AccountSyncFailure> service_steps(AccountSyncRun& run, Runtime::State& state,
                                                      const git_contracts::SystemGitReady& git,
                                                      const AccountSteps& account,
                                                      const std::optional<sync_contracts::SnapshotGitRevision>& revision,
                                                      bool for_pass) {
  const AccountServiceConfiguration& configuration = account.configuration;
  const std::optional<std::string_view> pem = account.pem();
  ORVANE_TRY(control, host_services::HttpSnapshotRepositoryControl::create(configuration.service_origin,
                                                                          configuration.sync_origin, pem));
  run.control = *control;
  ORVANE_TRY(prepared, prepare_repository(*run.control, *run.access, revision));
  ORVANE_TRY(binding, SnapshotSyncBinding::make(configuration.service_origin, *prepared));
  run.binding.emplace(std::move(*binding));

  // The binding's repository and transport first: a pass asks the cloud for its head from here
  // on, while the library is read and the earlier generations are looked up.
  ORVANE_TRY(store, host_services::GitSnapshotStore::open_bound(git, state.process, state.data_dir, *run.binding));
  std::shared_ptr<host_services::GitSnapshotStore> local = std::move(*store);
  ORVANE_TRY(transport, host_services::GitSnapshotTransport::create(local, configuration.sync_origin,
                                                                    run.access->account_id, pem,
                                                                    state.account->git_stall_time,
                                                                    state.account->git_progress));
  if (for_pass) {
    (*transport)->ask_head_ahead({run.binding->account_id, run.binding->git_uri,
                                  std::string(sync_contracts::sync_branch), run.binding->generation},
                                 *run.access);
    // What the pass asks git of its head before comparing it with the library, found while the
    // library is still read; a failure here is met again, in its place, by the pass.
    (void)local->look_up_head();
  }

  // Earlier generations, listed while the session is held, opened after.
  auto baselines = std::make_shared<persistence::snapshot::sync_baseline::ManagedBaselineStore>(*state.storage);
  std::vector<SnapshotSyncBinding> earlier;
  {
    ORVANE_TRY(guard, run.account->guard_access(*run.access));
    ORVANE_TRY_VOID(baselines->observe_sync_generation(*run.binding));
    ORVANE_TRY(listed, baselines->sync_previous_generations(*run.binding));
    earlier = std::move(*listed);
  }
  std::vector<std::pair<SnapshotSyncBinding, std::shared_ptr<host_services::GitSnapshotStore>>> earlier_stores;
  for (const SnapshotSyncBinding& previous : earlier) {
    ORVANE_TRY(held, host_services::GitSnapshotStore::open_bound(git, state.process, state.data_dir, previous));
    earlier_stores.emplace_back(previous, std::move(*held));
  }

  auto acceptance = std::make_shared<host_services::GitSnapshotAcceptanceControl>(*transport, run.control);
  auto merger = std::make_shared<host_services::GitSnapshotTextMerger>(git, state.process);

  membership_sync::SnapshotSyncService service(local, *transport, acceptance, baselines, merger);
  service = std::move(service).with_history(run.control);
  for (auto& [previous, held] : earlier_stores) service = std::move(service).with_previous_generation(previous, held);
  run.service = std::make_unique<membership_sync::SnapshotSyncService>(std::move(service));
  run.baselines = std::move(baselines);
  return {};
}

}  // namespace account_run

std::expected<std::unique_ptr<AccountSyncRun>, RuntimeError> AccountSyncRun::assemble(
    Runtime::State& state, std::optional<sync_contracts::SnapshotGitRevision> revision, bool for_pass) {
  auto run = std::make_unique<AccountSyncRun>();

  ORVANE_TRY(lease, state.gate.enter());
  run->lease.emplace(std::move(*lease));

  ORVANE_TRY(account, account_run::account_steps(*run, state));
  const git_contracts::SystemGitStatus git_status = state.system_git->status();
  const auto* git = git_contracts::ready_git(git_status);
  if (git == nullptr)
    return std::unexpected(RuntimeError::public_code("git_required", std::string(account_run::git_required_detail)));
  ORVANE_TRY_VOID(account_run::service_steps(*run, state, *git, *account, revision, for_pass));
  run->now = static_cast<std::int64_t>(state.account->clock->now_seconds());
  return run;
}

}  // namespace orvane::bootstrap

namespace orvane::bootstrap {
namespace account_run {

// The pass itself, over the engine of the call.
std::expected<sync_contracts::SnapshotSyncReport, RuntimeError> pass(
    Runtime::State& state, AccountSyncRun& run, std::future<membership_sync::MembershipSyncFeature::LibraryRead> library) {
  membership_sync::SnapshotSyncCoordinator coordinator(*state.membership_sync, *run.service, *run.baselines,
                                                       run.account);
  ORVANE_TRY(outcome, coordinator.synchronize(*run.binding, *run.access, run.now, std::move(library)));
  return outcome->report();
}

// Records the attempt; a store that refuses marks the owner so that its status fails until a
// later record for it succeeds. Never changes the call's result.
void record_attempt(AccountRuntimeState& account, const sync_contracts::SnapshotSyncOwner& owner,
                    const std::expected<sync_contracts::SnapshotSyncReport, RuntimeError>& result) {
  membership_sync::AccountSyncActivity::Outcome outcome =
      result ? membership_sync::AccountSyncActivity::Outcome(*result)
             : membership_sync::AccountSyncActivity::Outcome(
                   sync_contracts::SnapshotSyncProblem{result.error().stable_code(), result.error().retryable()});
  const auto recorded = account.activity.record(owner, outcome, account.clock->now_seconds());
  BackgroundSyncState& background = *account.background;
  std::lock_guard lock(background.unrecorded_mutex);
  if (!recorded) background.unrecorded_owner = owner;
  else if (background.unrecorded_owner == owner) background.unrecorded_owner.reset();
}

}  // namespace account_run

Runtime::Result<sync_contracts::SnapshotSyncReport> Runtime::synchronize_account() {
  // Held until the attempt is recorded: the pass's own lease goes with its engine, and a quit
  // must not end the process between the pass and its record. Refused while closing, the pass
  // below is refused too and recorded as before.
  auto recording = state_->gate.enter();
  ORVANE_TRY(owner, account_sync_owner());
  // An import or a sync apply of this process may have restored the built-in skills source in a
  // form that the next opening refreshes: the pass captures the library as any process sees it,
  // or every other process would find a change to commit and push.
  if (recording && !state_->storage->state_store().write_refusal())
    (void)initialize_builtin_source(*state_->discovery, *state_->discovery_state);
  std::optional<sync_contracts::SnapshotSyncOwner> recorded_owner = std::move(*owner);
  auto result = [&]() -> Result<sync_contracts::SnapshotSyncReport> {
    // The library is read while the service is asked for access and the repository is opened;
    // the pass takes what was read (a call that fails before waits for the read to end).
    std::future<membership_sync::MembershipSyncFeature::LibraryRead> library;
    if (recording)
      library = std::async(std::launch::async,
                           [feature = state_->membership_sync] { return feature->snapshot_tree(); });
    // The cloud's head is asked while the library is read; the pass's fetch takes it.
    ORVANE_TRY(run, AccountSyncRun::assemble(*state_, std::nullopt, /*for_pass=*/true));
    recorded_owner = sync_contracts::SnapshotSyncOwner{(*run)->access->account_id, (*run)->access->device_id,
                                                       (*run)->binding->service_origin};
    return account_run::pass(*state_, **run, std::move(library));
  }();
  if (recorded_owner) account_run::record_attempt(*state_->account, *recorded_owner, result);
  return result;
}

}  // namespace orvane::bootstrap
