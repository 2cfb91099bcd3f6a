/*
 * Ties one running operation to its state file on disk: a background watch polls the file and
 * turns a recorded cancel request into a raised token, while the operation itself calls in around
 * its commit and at its end. Reads and writes go through a `LockedStateFile`, and a status is
 * changed only if its id is this operation's, so a successor's record under the same key is left
 * alone. The watch and the monitor share one signal, which the destructor uses to stop polling
 * before it settles the file and gives up the locks.
 */
#include "cancellation_monitor.hpp"

#include <condition_variable>
#include <mutex>

#include "control_files.hpp"
#include "orvane/base/helper_task.hpp"
#include "orvane/base/try.hpp"

namespace orvane::bootstrap {

namespace files = control_files;
using source_contracts::SourceProviderError;

namespace detail {

// Wakes the monitor thread at once when the operation ends, instead of after its next sleep.
struct MonitorSignal {
  std::mutex mutex;
  std::condition_variable wake;
  // Guarded by `mutex`; it goes from false to true once and is never reset.
  bool stop = false;
};

}  // namespace detail

namespace {

// Reads the operation's own state file until stopped; sets the token once a cancellation was
// requested. Read failures and a missing status are ignored: the next poll tries again.
void watch(std::filesystem::path state_path, std::string operation_id, source_contracts::SourceCancellationToken token,
           std::shared_ptr<detail::MonitorSignal> signal, std::chrono::milliseconds interval) {
  std::unique_lock lock(signal->mutex);
  while (!signal->stop) {
    // The mutex is dropped during file work, so the destructor can set `stop` without waiting for
    // a slow read or a contended file lock.
    lock.unlock();
    if (auto file = files::LockedStateFile::lock(state_path, /*create=*/false); file && *file) {
      auto status = (*file)->read();
      // The id check keeps a cancel request meant for another operation from raising this token.
      // Polling goes on after the token is raised, so `cancel` may be called repeatedly.
      if (status && *status && (*status)->id == operation_id && (*status)->cancel_requested) token.cancel();
    }
    lock.lock();
    // The predicate is tested before sleeping, so a stop set during the file read is not lost.
    // With an interval of 500 ms, a stop arriving 20 ms into the wait ends it there, while a
    // cancel request written just after a read waits about 500 ms to be seen.
    signal->wake.wait_for(lock, interval, [&] { return signal->stop; });
  }
}

}  // namespace

// `state_path_` reads `key` before `key_` moves from it, which relies on `state_path_` being
// declared first in the class: members initialise in declaration order, not in the order written
// here.
CancellationMonitor::CancellationMonitor(std::filesystem::path data_directory, std::string key,
                                         std::string operation_id, source_contracts::SourceCancellationToken token,
                                         base::UniqueFd active_file, std::optional<ProviderOperationLock> provider_lock)
    : state_path_(files::state_path(data_directory, key)),
      key_(std::move(key)),
      operation_id_(std::move(operation_id)),
      token_(std::move(token)),
      signal_(std::make_shared<detail::MonitorSignal>()),
      active_file_(std::move(active_file)),
      provider_lock_(std::move(provider_lock)) {}

// The task captures copies and the shared signal, never `this`. If starting fails, `watching_`
// stays unset and the destructor has nothing to wait for.
std::expected<void, files::ControlFailure> CancellationMonitor::start(std::chrono::milliseconds interval) {
  // Most operations end before the watch's first sleep does: a helper left waiting by the work
  // before (the state database's digest) watches, where one is there, rather than a new thread.
  ORVANE_TRY(started, base::start_on_helper([state_path = state_path_, operation_id = operation_id_, token = token_,
                                             signal = signal_, interval] {
    watch(state_path, operation_id, token, signal, interval);
  }));
  watching_ = std::move(*started);
  return {};
}

// Stops the watch first, then marks an operation that never recorded its end as failed, and
// releases the locks last.
CancellationMonitor::~CancellationMonitor() {
  {
    std::lock_guard lock(signal_->mutex);
    signal_->stop = true;
  }
  signal_->wake.notify_all();
  if (watching_) watching_->wait();

  if (!finished_) {
    if (auto file = files::LockedStateFile::lock(state_path_, /*create=*/false); file && *file) {
      auto status = (*file)->read();
      if (status && *status && (*status)->id == operation_id_) {
        RefreshStatus& interrupted = **status;
        interrupted.state = "failed";
        interrupted.failures = {std::string(refresh_interrupted)};
        interrupted.cancellable = false;
        (void)(*file)->write(interrupted);
      }
    }
  }
  // Only now may another operation take the key, and a listing count this one as ended.
  files::unlock(active_file_.get());
  active_file_.reset();
  provider_lock_.reset();
}

// True means the commit may go ahead, false that a cancel request came first. Check and write
// happen under one file lock, so a request recorded under that lock is either seen here or comes
// after `cancellable` became false.
std::expected<bool, sources::OperationStateError> CancellationMonitor::before_commit() {
  ORVANE_TRY(file, files::LockedStateFile::lock(state_path_, /*create=*/true));
  ORVANE_TRY(status, (*file)->read());
  if (!*status) {
    return std::unexpected(
        sources::OperationStateError("operation_state_unavailable", std::string(operation_state_unavailable)));
  }
  if ((*status)->id != operation_id_)
    return std::unexpected(sources::OperationStateError("operation_state_changed", std::string(operation_state_changed)));
  if ((*status)->cancel_requested) return false;
  (*status)->cancellable = false;
  ORVANE_TRY_VOID((*file)->write(**status));
  return true;
}

std::expected<void, sources::OperationStateError> CancellationMonitor::after_commit() {
  ORVANE_TRY(file, files::LockedStateFile::lock(state_path_, /*create=*/true));
  ORVANE_TRY(status, (*file)->read());
  // Unlike `before_commit`, a missing or foreign status is no error here: the commit has already
  // happened and there is nothing of this operation's to update.
  if (!*status || (*status)->id != operation_id_) return {};
  (*status)->cancellable = false;
  ORVANE_TRY_VOID((*file)->write(**status));
  return {};
}

// Reads the file directly instead of the token, so a request the watch has not polled yet is still
// found. A missing status or another operation's counts as no request.
std::expected<bool, SourceProviderError> CancellationMonitor::cancel_requested() {
  ORVANE_TRY(file, files::LockedStateFile::lock(state_path_, /*create=*/true));
  ORVANE_TRY(status, (*file)->read());
  return *status && (*status)->id == operation_id_ && (*status)->cancel_requested;
}

std::expected<void, files::ControlFailure> CancellationMonitor::record_end(
    sources::SourceOperationState state, const std::vector<std::string>& failures) {
  ORVANE_TRY(file, files::LockedStateFile::lock(state_path_, /*create=*/true));
  ORVANE_TRY(status, (*file)->read());
  if (*status && (*status)->id == operation_id_) {
    (*status)->state = std::string(sources::to_text(state));
    (*status)->cancellable = false;
    (*status)->failures = failures;
    ORVANE_TRY_VOID((*file)->write(**status));
  }
  // Reached also when the status is missing or foreign, since no record remains to settle. A
  // failed lock, read or write returns earlier and leaves `finished_` false, so the destructor
  // still tries to record the interruption.
  finished_ = true;
  return {};
}

std::expected<void, SourceProviderError> CancellationMonitor::finish(sources::SourceOperationState state,
                                                                     const std::vector<std::string>& failures) {
  return record_end(state, failures);
}

std::expected<void, sources::OperationStateError> CancellationMonitor::finish(
    sources::SourceOperationState state, const std::vector<SourceProviderError>& failures) {
  std::vector<std::string> messages;
  messages.reserve(failures.size());
  for (const SourceProviderError& failure : failures) messages.emplace_back(failure.message());
  auto ended = record_end(state, messages);
  // Set even when `record_end` failed, so after this overload the destructor does not write the
  // interrupted state; the caller gets the error instead. The string overload leaves the flag as
  // `record_end` set it.
  finished_ = true;
  if (!ended) return std::unexpected(ended.error());
  return {};
}

}  // namespace orvane::bootstrap
