/*
 * Builds a fresh sync engine for each run of a simulated device, while the device's data
 * directory, baseline store, clock and hooks outlive the run. The decorators forward calls to the
 * real adapters and share one StepHooks object, so a test that changes a hook affects the next
 * matching step at once. Building a run prepares the remote repository, derives the binding from
 * it, opens the local store, and then assembles the transport, acceptance control and service on
 * top. A pass builds such a run, synchronizes one tree and lets the run go, so what the next pass
 * knows comes from the disk and the cloud.
 */
#pragma once
// One device of the engine's tests: a data directory with its state database (the SQLite
// baseline store) and, per sync run, the real adapters of the local sync repository, the
// transport, the acceptance control, the service client and the text merger, assembled the way
// the runtime does for one operation. Thin decorators sit between the engine and the adapters so
// a test can watch each durable step (and stop the process there), run another device's pass
// right before a push, hold acceptance back or make clearing the journal fail.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/account-contracts/account_secret.hpp"
#include "orvane/base/try.hpp"
#include "orvane/host-services/snapshot_acceptance_control.hpp"
#include "orvane/host-services/snapshot_git_store.hpp"
#include "orvane/host-services/snapshot_git_transport.hpp"
#include "orvane/host-services/snapshot_repository_control.hpp"
#include "orvane/host-services/snapshot_text_merger.hpp"
#include "orvane/host-services/testing/https_test_git.hpp"
#include "orvane/membership-sync/sync_service.hpp"
#include "orvane/persistence/snapshot/sync_baseline.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/snapshot-format/codec.hpp"

namespace orvane::membership_sync::testing {

namespace sc = sync_contracts;
using snapshot_format::SnapshotFileTree;

// A snapshot holding the named skills, each with a SKILL.md that carries its text.
inline SnapshotFileTree library(const std::map<std::string, std::string>& skills) {
  // Skills are keyed by name both in the map and in the snapshot, so equal arguments describe the
  // same snapshot and two libraries differ exactly where a name or text differs.
  snapshot_format::model::AccountSnapshot snapshot;
  for (const auto& [name, text] : skills) {
    snapshot_format::model::PortableSkill skill;
    skill.object.name = name;
    // For {"alpha", "one"} the file reads "---", "description: alpha", "---", "one", each ending
    // in a newline. The name goes into the header unescaped, so keep names plain.
    const std::string body = "---\ndescription: " + name + "\n---\n" + text + "\n";
    skill.files["SKILL.md"] = {std::vector<std::uint8_t>(body.begin(), body.end()), false};
    snapshot.skills[name] = std::move(skill);
  }
  // Encoding must succeed: value() throws on an error, so a skill the codec refuses ends the test
  // here.
  return snapshot_format::encode_snapshot(snapshot).value();
}

// Called after each durable step with its name; a step that returns false fails with
// `snapshot_git_unavailable` instead of running (used to inject a failing journal clear).
struct StepHooks {
  // Runs after the step has succeeded but before the engine sees the result. A hook that throws
  // therefore leaves the step done and its caller uninformed, like a process stopped at that
  // point.
  std::function<void(std::string_view)> after;
  // Used once: the transport empties this slot as it takes the function, so set it again for
  // another push.
  std::function<void()> before_push;
  // Asked only for save_pending_sync and clear_pending_sync; other steps cannot be refused through
  // it. Left empty, it permits both.
  std::function<bool(std::string_view)> allow;
  // Rewrite what the acceptance control reports (hold acceptance back, report another one).
  std::function<void(sc::SnapshotAcceptedState&)> published_filter;
  // Both filters edit a successful answer in place, after the real control has given it. Errors
  // never reach them.
  std::function<void(sc::SnapshotAcceptedState&)> accepted_filter;
  // Reported by the push in place of what the cloud branch points at.
  std::optional<sc::SnapshotGitRevision> pushed_report;
  // Handed out as the repository's latest baseline in place of the stored one.
  std::optional<sc::SnapshotSyncBaseline> forged_latest_baseline;

  // The guard matters because calling an empty std::function throws std::bad_function_call.
  void done(std::string_view step) const {
    if (after) after(step);
  }
  // An unset predicate means permission, so a test needs to write one only to refuse a step, and
  // it should return true for the names it does not care about.
  bool allowed(std::string_view step) const { return !allow || allow(step); }
};

// Reads and commit creation pass straight through. The steps that change the journal or the branch
// are reported by name on success, and the two journal steps can also be refused beforehand.
class WatchedGitStore final : public sc::SnapshotGitStore {
public:
  WatchedGitStore(std::shared_ptr<sc::SnapshotGitStore> inner, std::shared_ptr<StepHooks> hooks)
      : inner_(std::move(inner)), hooks_(std::move(hooks)) {}
  std::expected<std::optional<sc::SnapshotPendingSync>, sc::SnapshotGitError> pending_sync() const override {
    return inner_->pending_sync();
  }
  std::expected<void, sc::SnapshotGitError> save_pending_sync(const std::optional<sc::SnapshotPendingSync>& expected,
                                                              const sc::SnapshotPendingSync& journal) override {
    // The refusal comes before the inner call, so the stored journal stays as it was and no step
    // is reported.
    if (!hooks_->allowed("save_pending_sync")) return std::unexpected(sc::SnapshotGitError::Kind::Unavailable);
    return after(inner_->save_pending_sync(expected, journal), "save_pending_sync");
  }
  std::expected<void, sc::SnapshotGitError> clear_pending_sync(const sc::SnapshotPendingSync& expected) override {
    // Refusing here leaves the finished operation's journal on disk, where the next run finds it.
    if (!hooks_->allowed("clear_pending_sync")) return std::unexpected(sc::SnapshotGitError::Kind::Unavailable);
    return after(inner_->clear_pending_sync(expected), "clear_pending_sync");
  }
  std::expected<std::optional<sc::SnapshotGitRevision>, sc::SnapshotGitError> head() const override {
    return inner_->head();
  }
  std::expected<SnapshotFileTree, sc::SnapshotGitError> read(const sc::SnapshotGitRevision& revision) const override {
    return inner_->read(revision);
  }
  std::expected<bool, sc::SnapshotGitError> holds_tree(const sc::SnapshotGitRevision& revision,
                                                       const SnapshotFileTree& tree) const override {
    return inner_->holds_tree(revision, tree);
  }
  // No step is reported for a new commit: the branch does not point at it until publish, which is
  // the step a test can observe.
  std::expected<sc::SnapshotGitRevision, sc::SnapshotGitError> create_commit(
      const SnapshotFileTree& tree, const std::vector<sc::SnapshotGitRevision>& parents,
      const sc::SnapshotCommitDescription& description) override {
    return inner_->create_commit(tree, parents, description);
  }
  std::expected<void, sc::SnapshotGitError> publish(const std::optional<sc::SnapshotGitRevision>& expected_head,
                                                    const sc::SnapshotGitRevision& revision) override {
    // Publishing is reported but never refused; `allow` is not consulted here.
    return after(inner_->publish(expected_head, revision), "publish");
  }
  std::expected<std::optional<sc::SnapshotGitRevision>, sc::SnapshotGitError> common_ancestor(
      const sc::SnapshotGitRevision& first, const sc::SnapshotGitRevision& second) const override {
    return inner_->common_ancestor(first, second);
  }

private:
  // The inner call has already run when this helper is entered, since its result is the argument.
  // A failure skips the hook, and the result is returned unchanged either way.
  template <class R>
  R after(R result, std::string_view step) {
    if (result) hooks_->done(step);
    return result;
  }
  std::shared_ptr<sc::SnapshotGitStore> inner_;
  std::shared_ptr<StepHooks> hooks_;
};

// Fetches are forwarded untouched; the push can be preceded by other work, reported, and given a
// different answer.
class WatchedTransport final : public sc::SnapshotGitTransport {
public:
  WatchedTransport(std::shared_ptr<sc::SnapshotGitTransport> inner, std::shared_ptr<StepHooks> hooks)
      : inner_(std::move(inner)), hooks_(std::move(hooks)) {}
  std::expected<std::optional<sc::SnapshotGitRevision>, sc::SnapshotGitTransferError> fetch(
      const sc::SnapshotPreparedRepository& remote, const account_contracts::AccountAccess& access) override {
    return inner_->fetch(remote, access);
  }
  std::expected<sc::SnapshotGitRevision, sc::SnapshotGitTransferError> fetch_version(
      const sc::SnapshotPreparedRepository& remote, const account_contracts::AccountAccess& access,
      const sc::SnapshotGitRevision& revision) override {
    return inner_->fetch_version(remote, access, revision);
  }
  std::expected<sc::SnapshotGitRevision, sc::SnapshotGitTransferError> push(
      const sc::SnapshotPreparedRepository& remote, const account_contracts::AccountAccess& access,
      const sc::SnapshotGitPush& push) override {
    // The slot is emptied before the function runs. If that function itself pushes through the
    // same hooks, it does not call itself again, and a later retry goes straight to the real push.
    if (hooks_->before_push) std::exchange(hooks_->before_push, nullptr)();
    auto pushed = inner_->push(remote, access, push);
    if (pushed) hooks_->done("push");
    // The real push has already happened and been reported, so the cloud branch has moved even
    // though the engine is told another revision. A failed push keeps its own error.
    if (pushed && hooks_->pushed_report) return *hooks_->pushed_report;
    return pushed;
  }

private:
  std::shared_ptr<sc::SnapshotGitTransport> inner_;
  std::shared_ptr<StepHooks> hooks_;
};

// Lets a test alter what the engine is told about acceptance while the real control is still
// asked. The cloud's own state does not change.
class WatchedAcceptance final : public sc::SnapshotAcceptanceControl {
public:
  WatchedAcceptance(std::shared_ptr<sc::SnapshotAcceptanceControl> inner, std::shared_ptr<StepHooks> hooks)
      : inner_(std::move(inner)), hooks_(std::move(hooks)) {}
  std::expected<sc::SnapshotAcceptedState, sc::SnapshotRemoteError> published(
      const sc::SnapshotPreparedRepository& remote, const account_contracts::AccountSecret& token,
      const sc::SnapshotGitRevision& candidate) override {
    auto state = inner_->published(remote, token, candidate);
    // The filter gets the state by reference, so what it writes is what the engine receives for
    // this candidate.
    if (state && hooks_->published_filter) hooks_->published_filter(*state);
    return state;
  }
  std::expected<sc::SnapshotAcceptedState, sc::SnapshotRemoteError> accepted(
      const sc::SnapshotPreparedRepository& remote, const account_contracts::AccountSecret& token) override {
    auto state = inner_->accepted(remote, token);
    if (state && hooks_->accepted_filter) hooks_->accepted_filter(*state);
    return state;
  }

private:
  std::shared_ptr<sc::SnapshotAcceptanceControl> inner_;
  std::shared_ptr<StepHooks> hooks_;
};

// Forwards to the device's long-lived baseline store and reports its two writing steps. One read
// can be replaced to make the stored history look different.
class WatchedBaselines final : public sc::SnapshotBaselineStore {
public:
  WatchedBaselines(std::shared_ptr<sc::SnapshotBaselineStore> inner, std::shared_ptr<StepHooks> hooks)
      : inner_(std::move(inner)), hooks_(std::move(hooks)) {}
  std::expected<void, sc::SnapshotBaselineError> observe_sync_generation(const sc::SnapshotSyncBinding& binding) override {
    auto done = inner_->observe_sync_generation(binding);
    if (done) hooks_->done("observe_sync_generation");
    return done;
  }
  std::expected<std::vector<sc::SnapshotSyncBinding>, sc::SnapshotBaselineError> sync_previous_generations(
      const sc::SnapshotSyncBinding& binding) const override {
    return inner_->sync_previous_generations(binding);
  }
  std::expected<std::optional<sc::SnapshotSyncBaseline>, sc::SnapshotBaselineError> sync_generation_baseline(
      const sc::SnapshotSyncBinding& binding) const override {
    // The forged value is returned without asking the real store. sync_baseline below still reads
    // the real one, so the two answers can differ within a run.
    if (hooks_->forged_latest_baseline) return hooks_->forged_latest_baseline;
    return inner_->sync_generation_baseline(binding);
  }
  std::expected<std::optional<sc::SnapshotSyncBaseline>, sc::SnapshotBaselineError> sync_baseline(
      const sc::SnapshotSyncBinding& binding) const override {
    return inner_->sync_baseline(binding);
  }
  std::expected<void, sc::SnapshotBaselineError> confirm_sync_baseline(
      const std::optional<sc::SnapshotSyncBaseline>& expected, const sc::SnapshotSyncBaseline& baseline) override {
    auto done = inner_->confirm_sync_baseline(expected, baseline);
    // By the time the hook runs the new baseline is stored, so stopping here leaves it confirmed
    // with the engine's later steps undone.
    if (done) hooks_->done("confirm_sync_baseline");
    return done;
  }

private:
  std::shared_ptr<sc::SnapshotBaselineStore> inner_;
  std::shared_ptr<StepHooks> hooks_;
};

// The engine of one sync run with the adapters it holds (the store's binding lock included).
struct SyncRunEngine {
  // `store` is the real adapter and `watched_store` the decorator around it: a test can read or
  // prepare state through the first without setting off hooks. The earlier stores are held here as
  // well as by the service, so they stay open for the whole run. The service is declared last and
  // is therefore destroyed first.
  sc::SnapshotSyncBinding binding;
  std::shared_ptr<host_services::GitSnapshotStore> store;
  std::shared_ptr<WatchedGitStore> watched_store;
  std::shared_ptr<host_services::HttpSnapshotRepositoryControl> control;
  std::vector<std::shared_ptr<host_services::GitSnapshotStore>> earlier_stores;
  std::unique_ptr<SnapshotSyncService> service;
};

// Owns what survives between runs of one device: its directory, state database, credentials, hooks
// and clock. Engines are handed out to the caller and not kept, so repeated runs on one object
// behave like restarts on the same data.
class SyncDevice {
public:
  SyncDevice(std::filesystem::path data, std::string origin, std::string ca_pem, std::string account,
             std::string device, account_contracts::AccountSecret token)
      : data_(std::move(data)),
        origin_(std::move(origin)),
        ca_pem_(std::move(ca_pem)),
        access_{std::move(account), std::move(device), std::move(token)} {
    // The directory must exist before the storage is opened in it, and the baseline store needs
    // the opened storage. Failure to open throws from value(), so a constructed device has both.
    std::filesystem::create_directories(data_);
    storage_.emplace(persistence::state::ManagedStorage::open_with_process(data_, process_).value());
    baselines_ = std::make_shared<persistence::snapshot::sync_baseline::ManagedBaselineStore>(*storage_);
  }

  const std::filesystem::path& data() const { return data_; }
  const account_contracts::AccountAccess& access() const { return access_; }
  std::shared_ptr<sc::SnapshotBaselineStore> baselines() const { return baselines_; }
  // The device's state database and content store (its library, when a test uses the real one).
  persistence::state::ManagedStorage& storage() { return *storage_; }
  // Public so that tests can set hooks at any time. Change the object's fields and do not replace
  // the pointer: an engine already built keeps the object it was given.
  std::shared_ptr<StepHooks> hooks = std::make_shared<StepHooks>();

  // Provisions, opens the binding's repository (and those of earlier generations the state
  // database saw), and builds the engine.
  std::expected<SyncRunEngine, std::string> engine() {
    // Here and in the steps below, a failure is turned into its code string and returned. Adapters
    // opened so far are released on the way out.
    auto control = host_services::HttpSnapshotRepositoryControl::create(origin_, origin_, ca_pem_);
    if (!control) return std::unexpected(std::string(control.error().code()));
    // Preparation has to precede the binding, which is made from the repository description
    // returned here; without it there is no key for the local store.
    auto prepared = (*control)->prepare(access_.account_id, access_.access_token);
    if (!prepared) return std::unexpected(std::string(prepared.error().code()));
    auto binding = sc::SnapshotSyncBinding::make(origin_, *prepared);
    if (!binding) return std::unexpected(std::string(binding.error().code()));
    auto opened = host_services::GitSnapshotStore::open_bound(git(), *process_, data_, *binding);
    if (!opened) return std::unexpected(std::string(opened.error().code()));
    std::shared_ptr<host_services::GitSnapshotStore> store = std::move(*opened);
    auto transport = host_services::GitSnapshotTransport::create(store, origin_, access_.account_id, ca_pem_);
    if (!transport) return std::unexpected(std::string(transport.error().code()));
    // Acceptance gets the real transport, not the watched one, so transfers it makes do not count
    // as engine pushes in the hooks.
    auto acceptance = std::make_shared<host_services::GitSnapshotAcceptanceControl>(*transport, *control);
    auto watched_store = std::make_shared<WatchedGitStore>(store, hooks);
    SnapshotSyncService service(watched_store, std::make_shared<WatchedTransport>(*transport, hooks),
                                std::make_shared<WatchedAcceptance>(acceptance, hooks),
                                std::make_shared<WatchedBaselines>(baselines_, hooks),
                                std::make_shared<host_services::GitSnapshotTextMerger>(git(), *process_));
    // The with_ functions are called on an rvalue and return the service, so the result must be
    // assigned back or the addition is lost.
    service = std::move(service).with_history(*control);
    // The service pointer stays null until the earlier generations have been added; an error
    // return in between discards this half-built run.
    SyncRunEngine engine{*binding, store, watched_store, *control, {}, nullptr};
    auto earlier = baselines_->sync_previous_generations(*binding);
    if (!earlier) return std::unexpected(std::string(earlier.error().code()));
    // Earlier generations are read from the real baseline store, so forging a baseline through the
    // hooks does not affect which repositories are attached.
    for (const sc::SnapshotSyncBinding& previous : *earlier) {
      auto key = host_services::snapshot_binding_key(previous);
      // Passes over a generation for which no key can be made or whose repository,
      // account-sync/<key>.git under the data directory, is absent. Such a generation is not an
      // error; one that exists but fails to open is.
      if (!key || !std::filesystem::exists(data_ / "account-sync" / (*key + ".git"))) continue;
      auto old = host_services::GitSnapshotStore::open_bound(git(), *process_, data_, previous);
      if (!old) return std::unexpected(std::string(old.error().code()));
      std::shared_ptr<host_services::GitSnapshotStore> held = std::move(*old);
      engine.earlier_stores.push_back(held);
      service = std::move(service).with_previous_generation(previous, held);
    }
    // Moved to the heap last, because the additions above replace the service by value.
    engine.service = std::make_unique<SnapshotSyncService>(std::move(service));
    return engine;
  }

  // One pass over `tree`; the code of its failure otherwise.
  std::expected<SnapshotSyncOutcome, std::string> pass(const SnapshotFileTree& tree) {
    // A failed build and a failed synchronization both come back as a plain code string, so
    // callers can compare either without knowing which stage failed.
    ORVANE_TRY(run, engine());
    auto outcome = run->service->synchronize(run->binding, access_, tree, ++clock_);
    if (!outcome) return std::unexpected(std::string(outcome.error().code()));
    return std::move(*outcome);
  }

  // An empty result means that no baseline is stored for the binding; a failing read throws from
  // value().
  std::optional<sc::SnapshotSyncBaseline> baseline(const sc::SnapshotSyncBinding& binding) const {
    return baselines_->sync_baseline(binding).value();
  }
  // Builds a complete run just to read the journal, which includes preparing the remote
  // repository. An empty result can therefore mean either that no journal exists or that the
  // engine could not be built.
  std::optional<sc::SnapshotPendingSync> journal() {
    auto run = engine();
    if (!run) return std::nullopt;
    return run->store->pending_sync().value();
  }

  static git_contracts::SystemGitReady git() { return {host_services::testing::https_test_git(), "git version"}; }
  // Draws on the same counter as pass(), so times stay strictly increasing when a test mixes
  // passes with direct engine calls.
  std::int64_t next_time() { return ++clock_; }

private:
  std::filesystem::path data_;
  std::string origin_;
  std::string ca_pem_;
  account_contracts::AccountAccess access_;
  // Declared before the storage that is opened with it: members are initialized in this order and
  // destroyed in reverse, so it is ready for the constructor body and this reference is released
  // after the storage.
  std::shared_ptr<host_services::HostProcess> process_ = std::make_shared<host_services::HostProcess>();
  // Optional because it can be opened only in the constructor body, once the directory exists. The
  // baseline store below is built on it and, by declaration order, the device gives up that store
  // first.
  std::optional<persistence::state::ManagedStorage> storage_;
  std::shared_ptr<persistence::snapshot::sync_baseline::ManagedBaselineStore> baselines_;
  // A plain counter with a fixed start, not the system clock, so the times are the same on
  // repeated test runs. The first value handed out is 1'700'000'001, since it is incremented
  // before use.
  std::int64_t clock_ = 1'700'000'000;
};

}  // namespace orvane::membership_sync::testing
