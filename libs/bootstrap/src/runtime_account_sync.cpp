// The sync owner, the sync status, the account's history pages and the background sync thread.
#include "orvane/bootstrap/runtime_operations.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

#include "orvane/base/try.hpp"
#include "orvane/host-services/snapshot_repository_control.hpp"
#include "orvane/bootstrap/runtime_error_value.hpp"
#include "runtime_account_state.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {

// Callers vary only the code; the detail text is the same for each failure built here.
RuntimeError account_sync_failure(std::string_view code) {
  return RuntimeError::public_code(std::string(code), std::string(account_sync_failure_detail));
}

namespace account_sync {

constexpr std::uint64_t first_wait_seconds = 1;
constexpr std::uint64_t signed_out_wait_seconds = 60;
constexpr std::uint64_t success_wait_seconds = 60;
constexpr std::uint64_t retry_floor_seconds = 60;
constexpr std::uint64_t retry_ceiling_seconds = 900;
constexpr std::uint64_t failure_wait_seconds = 300;

constexpr std::string_view worker_unavailable_code = "snapshot_sync_worker_unavailable";
constexpr std::string_view worker_unavailable_detail = "Account synchronization worker could not start";

RuntimeError worker_unavailable() {
  return RuntimeError::public_code(std::string(worker_unavailable_code), std::string(worker_unavailable_detail));
}

// The store's own code travels as the detail, under one fixed public code for a status that can't
// be read.
RuntimeError activity_error(const sync_contracts::SnapshotBaselineError& error) {
  return RuntimeError::public_code("snapshot_sync_status_unavailable", std::string(error.code()));
}

}  // namespace account_sync

// Retryable failures double the previous wait, held between 60 and 900 seconds: from 1 the waits
// run 60, 120, 240, 480, then 900, since 960 is cut. Success and non-retryable failure ignore
// `previous`, but their 60 or 300 becomes the base of the next doubling, so a retryable failure
// after a 300 waits 600.
std::uint64_t next_background_sync_wait(std::uint64_t previous, bool succeeded, bool retryable) {
  using namespace account_sync;
  if (succeeded) return success_wait_seconds;
  if (!retryable) return failure_wait_seconds;
  // Saturates first: a wrapped product could come out small and be raised only to the floor
  // instead of reaching the ceiling.
  const std::uint64_t doubled = previous > UINT64_MAX / 2 ? UINT64_MAX : previous * 2;
  return std::min(std::max(doubled, retry_floor_seconds), retry_ceiling_seconds);
}

std::uint64_t next_background_sync_wait(std::uint64_t previous, const std::expected<void, RuntimeError>& pass) {
  // `!pass` must be tested before `error()`, which may not be called on an expected that holds a
  // value.
  return next_background_sync_wait(previous, pass.has_value(), !pass && pass.error().retryable());
}

void BackgroundSyncState::stop() {
  {
    // The flag changes under the mutex that `wait` holds while testing it, so a stop can't slip in
    // between that test and the sleep and lose its wake-up.
    std::lock_guard lock(control_mutex);
    stopped = true;
  }
  wake.notify_all();
}

bool BackgroundSyncState::wait(std::uint64_t seconds) {
  std::unique_lock lock(control_mutex);
  if (stopped) return false;
  // A wait of years is as good as forever; keep the deadline representable.
  const std::uint64_t capped = std::min<std::uint64_t>(seconds, 86'400ULL * 365);
  const auto deadline = std::chrono::steady_clock::now() + second * static_cast<std::int64_t>(capped);
  // The predicate keeps a spurious wake-up from ending the wait early; it ends at the deadline or
  // on stop, and the flag is then read with the lock held again.
  wake.wait_until(lock, deadline, [&] { return stopped; });
  return !stopped;
}

// --- the owner, the status and history pages ---------------------------------------------------

Runtime::Result<std::optional<sync_contracts::SnapshotSyncOwner>> Runtime::account_sync_owner() {
  using Owner = std::optional<sync_contracts::SnapshotSyncOwner>;
  // Of the account's failures only the code reaches the user.
  return [&]() -> std::expected<Owner, AccountSyncFailure> {
    ORVANE_TRY(snapshot, account_snapshot());
    const auto* signed_in = std::get_if<account_contracts::AccountSnapshot::SignedIn>(&snapshot->state);
    // Being signed out is a success holding an empty owner, so callers have to test both the
    // result and the optional inside it.
    if (signed_in == nullptr) return Owner();
    ORVANE_TRY(configuration, resolved_account_configuration());
    return Owner(sync_contracts::SnapshotSyncOwner{signed_in->account_id, signed_in->device_id,
                                                   configuration->service_origin});
  }();
}

// Tells the worker that could not start and the attempt that could not be recorded apart from
// stored activity before reading the store, which would otherwise answer with an older outcome as
// if it were current.
Runtime::Result<std::optional<sync_contracts::SnapshotSyncActivity>> Runtime::account_sync_status() {
  using Activity = std::optional<sync_contracts::SnapshotSyncActivity>;
  ORVANE_TRY(owner, account_sync_owner());
  if (!*owner) return Activity();
  BackgroundSyncState& background = *state_->account->background;
  if (background.worker_unavailable.load(std::memory_order_acquire))
    return std::unexpected(account_sync::worker_unavailable());
  {
    std::lock_guard lock(background.unrecorded_mutex);
    // An empty mark equals no owner, and a mark left by another account does not block this one.
    if (background.unrecorded_owner == **owner)
      return std::unexpected(RuntimeError::public_code("snapshot_sync_status_unavailable",
                                                       "snapshot_baseline_storage_unavailable"));
  }
  ORVANE_TRY(activity, base::failure_as(state_->account->activity.read(**owner), account_sync::activity_error));
  ORVANE_TRY(again, account_sync_owner());
  // A sign-out or account switch during the read yields no activity, so the previous owner's
  // outcome isn't shown for the new one.
  if (*again != *owner) return Activity();
  return std::move(*activity);
}

namespace account_sync {

// The page the identity fetched, returned only while that identity is still the stored session.
std::expected<sync_contracts::SnapshotHistoryPage, AccountSyncFailure> current_history(
    AccountRuntimeState& account, const std::filesystem::path& data_dir, std::string_view cursor) {
  ORVANE_TRY(feature, built_account_feature(account, data_dir));
  ORVANE_TRY(configuration, resolved_account_configuration(account));
  ORVANE_TRY(access, (*feature)->access_identity());
  ORVANE_TRY(certificate, configuration->certificate());
  // The certificate is passed as a view into the local `certificate`, which has to stay alive
  // through this call.
  ORVANE_TRY(control, host_services::HttpSnapshotRepositoryControl::create(
                          configuration->service_origin, configuration->sync_origin,
                          *certificate ? std::optional<std::string_view>(**certificate) : std::nullopt));
  // The result is kept unexamined until the guard has run, so a changed session is reported ahead
  // of the page or of the fetch's own error.
  auto page = (*control)->history(access->account_id, access->access_token, cursor);
  ORVANE_TRY_VOID((*feature)->guard_access(*access));
  return page;
}

}  // namespace account_sync

Runtime::Result<sync_contracts::SnapshotHistoryPage> Runtime::account_history_page(std::string_view cursor) {
  // Checked before the gate and any account work, so a malformed cursor costs no request.
  if (!sync_contracts::valid_history_cursor(cursor))
    return std::unexpected(account_sync_failure("snapshot_history_invalid_request"));
  auto lease = state_->gate.enter();
  // The gate's own error is replaced by the account's busy code; once granted, the lease is held
  // until the page has been fetched and guarded.
  if (!lease) return std::unexpected(account_sync_failure(AccountError(AccountError::Kind::Busy).code()));
  return account_sync::current_history(*state_->account, state_->data_dir, cursor);
}

// --- the background thread -------------------------------------------------------------------

struct AccountSyncWorker {
  // One pass for the signed-in owner; returns the next wait in seconds.
  static std::uint64_t tick(Runtime& runtime, AccountSyncEventSink& sink, std::uint64_t previous) {
    auto owner = runtime.account_sync_owner();
    // A failed owner lookup is treated like being signed out: nothing is published, and any longer
    // retry wait falls back to 60 seconds.
    if (!owner || !*owner) return account_sync::signed_out_wait_seconds;
    auto report = runtime.synchronize_account();
    auto again = runtime.account_sync_owner();
    // The owner is read again because a pass can outlast a sign-out or switch; its result then
    // goes unpublished, though it still sets the next wait.
    if (again && *again && **again == **owner) {
      // The sink is asked to apply the presentation only after a confirmed pass. A refusal is
      // noted in the activity before publishing, and the pass still counts as a success for the
      // next wait.
      if (report && std::holds_alternative<sync_contracts::SnapshotSyncReport::Confirmed>(report->value) &&
          !sink.apply_presentation())
        (void)runtime.state_->account->activity.presentation_problem(**owner, *report);
      // A failed pass is published as an empty report, without its error.
      sink.publish(**owner, report ? std::optional(*report) : std::nullopt);
    }
    return next_background_sync_wait(previous, report.has_value(), !report && report.error().retryable());
  }

  // Holds the runtime weakly while waiting and strongly only during a tick, so an idle worker
  // doesn't keep it alive. The shared `state` stays valid for the wait even after the runtime is
  // gone.
  static void run(TaskLease lease, std::shared_ptr<BackgroundSyncState> state, std::weak_ptr<Runtime> weak,
                  std::shared_ptr<AccountSyncEventSink> sink) {
    std::uint64_t wait = account_sync::first_wait_seconds;
    while (state->wait(wait)) {
      std::shared_ptr<Runtime> runtime = weak.lock();
      if (!runtime) break;
      wait = tick(*runtime, *sink, wait);
    }
    (void)lease;  // released last, with the state, the reference and the sink
  }
};

// The gate is entered on the caller's thread, so a refusal is returned here, and the lease then
// moves into the worker for its whole life.
Runtime::Result<void> Runtime::start_background_account_sync(const std::shared_ptr<Runtime>& runtime,
                                                             std::shared_ptr<AccountSyncEventSink> sink) {
  ORVANE_TRY(entered, runtime->state_->gate.enter());
  std::shared_ptr<BackgroundSyncState> background = runtime->state_->account->background;
  // The exchange lets one caller through; a later call succeeds without a second thread, and its
  // lease and sink are dropped.
  if (background->started.exchange(true)) return {};
  try {
    std::thread worker([lease = std::move(*entered), background, weak = std::weak_ptr<Runtime>(runtime),
                        sink = std::move(sink)]() mutable {
      ::pthread_setname_np(::pthread_self(), "account-sync");
      AccountSyncWorker::run(std::move(lease), std::move(background), std::move(weak), std::move(sink));
    });
    background->worker_unavailable.store(false, std::memory_order_release);
    worker.detach();
    return {};
  } catch (const std::system_error&) {
    // Marked before `started` is cleared: in the other order a second caller could start a worker
    // and clear the mark, only for this store to report it unavailable. Clearing `started` lets a
    // later call try again.
    background->worker_unavailable.store(true, std::memory_order_release);
    background->started.store(false);
    return std::unexpected(account_sync::worker_unavailable());
  }
}

}  // namespace orvane::bootstrap
