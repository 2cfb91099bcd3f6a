/*
 * Lets processes that share a data directory run, list and cancel source operations through lock
 * files and small status files. `monitor` claims a key, records it as running and hands the locks
 * to a `CancellationMonitor`; `begin` is the same step for a control request. Listings combine the
 * stored state with a test of the active lock, and both `status` and `request_cancel` start from
 * such a listing. Since a listing can be outdated as soon as it is made, `request_cancel` checks
 * again under the state lock before it writes.
 */
#include "refresh_cancellation.hpp"

#include <algorithm>
#include <system_error>

#include "control_files.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/base/uuid.hpp"
#include "cancellation_monitor.hpp"

namespace orvane::bootstrap {

namespace files = control_files;
using source_contracts::SourceProviderError;

namespace {

constexpr std::string_view state_prefix = "refresh.";
constexpr std::string_view state_suffix = ".state";
constexpr std::string_view unknown_holder = "unknown";

files::ControlFailure busy(std::string_view holder) { return files::failure("source_busy:" + std::string(holder)); }

// Works on a copy and appends to the failures already recorded, so earlier texts survive and the
// state file is not touched.
RefreshStatus interrupted(RefreshStatus status) {
  status.state = "failed";
  status.failures.emplace_back(refresh_interrupted);
  return status;
}

// The key of a state file's name, or none for any other entry.
std::optional<std::string> state_file_key(const std::string& name) {
  // The length test guards the subtraction below. "refresh.state" has 13 characters and matches
  // both prefix and suffix by sharing a dot, but 8 + 6 = 14 are needed; without the test 13 - 14
  // would wrap around.
  if (!base::is_valid_utf8(name) || name.size() < state_prefix.size() + state_suffix.size()) return std::nullopt;
  if (!name.starts_with(state_prefix) || !name.ends_with(state_suffix)) return std::nullopt;
  // For "refresh.abc.state" this takes 17 - 8 - 6 = 3 characters from position 8, giving "abc".
  return name.substr(state_prefix.size(), name.size() - state_prefix.size() - state_suffix.size());
}

// A state file that cannot be read belongs to no operation that could still end well; it is
// listed as interrupted instead of hiding every other operation behind its error.
RefreshStatus unreadable() { return interrupted(RefreshStatus{"", "failed", {}, false, false, {}}); }

// The status of one key as a listing shows it; none when the file is gone or empty.
std::optional<RefreshStatus> listed_status(const std::filesystem::path& directory, const std::string& key) {
  // Two levels of result: a failed lock is reported as interrupted, while an empty result means
  // there is no file, since listing must not create one.
  auto file = files::LockedStateFile::lock(files::state_path(directory, key), /*create=*/false);
  if (!file) return unreadable();
  if (!*file) return std::nullopt;
  auto status = (*file)->read();
  if (!status) return unreadable();
  if (!*status) return std::nullopt;
  // A recorded end is final, so the active lock matters only for a status that still says running.
  if ((*status)->state != "running") return std::move(**status);
  // Checked while the state lock is held, so an operation that is just finishing is not taken
  // for one that died: it records its end before it lets go of its active lock.
  auto alive = files::held_elsewhere(files::active_path(directory, key));
  if (alive && *alive) return std::move(**status);
  return interrupted(std::move(**status));
}

}  // namespace

ProviderOperationLock::~ProviderOperationLock() {
  // Runs before the member is destroyed, so the descriptor is still open when the lock is
  // released.
  if (file_) files::unlock(file_.get());
}

RefreshCancellation::RefreshCancellation(std::filesystem::path data_directory,
                                         std::chrono::milliseconds monitor_interval)
    : data_directory_(std::move(data_directory)), monitor_interval_(monitor_interval) {}

std::expected<std::unique_ptr<CancellationMonitor>, files::ControlFailure> RefreshCancellation::monitor(
    const source_contracts::SourceCancellationToken& token, std::string_view key, std::string_view target,
    std::optional<std::string_view> operation_id, bool take_provider_lock) const {
  // The key becomes part of file names, so it is checked before any path is built from it.
  ORVANE_TRY_VOID(files::check_key(key));
  ORVANE_TRY_VOID(files::ensure_directory(data_directory_));

  // Owned locally until the monitor takes it over, so each early return below releases the
  // provider lock.
  std::optional<ProviderOperationLock> provider_lock;
  if (take_provider_lock) {
    const auto path = files::provider_lock_path(data_directory_, key);
    ORVANE_TRY(file, files::open_file(path, /*create=*/true));
    ORVANE_TRY(locked, files::try_lock(file->get(), path));
    if (!*locked) {
      // Name the holder only when it is a live operation of this key; a provider operation
      // waiting in `acquire`, or one of another key, is "unknown".
      std::string holder(unknown_holder);
      // This lookup only improves the message. Whatever fails in it, the call still ends as busy,
      // with "source_busy:unknown".
      if (auto state = files::LockedStateFile::lock(files::state_path(data_directory_, key), true); state && *state) {
        auto status = (*state)->read();
        auto alive = files::held_elsewhere(files::active_path(data_directory_, key));
        if (status && *status && (*status)->state == "running" && alive && *alive) holder = (*status)->id;
      }
      return std::unexpected(busy(holder));
    }
    // Wrapped only once the lock is held, because the wrapper's destructor unlocks.
    provider_lock.emplace(std::move(*file));
  }

  // The state lock is held until the new status is written, so a listing cannot see the active
  // lock taken while the file still holds the previous operation's status.
  ORVANE_TRY(state, files::LockedStateFile::lock(files::state_path(data_directory_, key), /*create=*/true));
  const auto active_path = files::active_path(data_directory_, key);
  ORVANE_TRY(active, files::open_file(active_path, /*create=*/true));
  ORVANE_TRY(active_locked, files::try_lock(active->get(), active_path));
  // Applies even when no provider lock was asked for: one key carries one operation at a time.
  if (!*active_locked) {
    auto current = (*state)->read();
    return std::unexpected(busy(current && *current ? std::string_view((*current)->id) : unknown_holder));
  }

  std::string id = operation_id ? std::string(*operation_id) : base::uuid_v7();
  // Written after the active lock is won; the other way round, a refused start would overwrite the
  // status of the operation that is running.
  ORVANE_TRY_VOID((*state)->write(RefreshStatus{id, "running", {std::string(target)}, true, false, {}}));
  // Lets go of the state file before the monitor starts, as its thread has to read that same file.
  state->reset();

  std::unique_ptr<CancellationMonitor> monitor(new CancellationMonitor(
      data_directory_, std::string(key), std::move(id), token, std::move(*active), std::move(provider_lock)));
  // A monitor that cannot start is dropped: that records the operation as interrupted and
  // releases its locks.
  ORVANE_TRY_VOID(monitor->start(monitor_interval_));
  return monitor;
}

std::expected<std::unique_ptr<sources::SourceOperationSession>, SourceProviderError> RefreshCancellation::begin(
    const sources::SourceOperationControlRequest& request,
    const source_contracts::SourceCancellationToken& cancellation) {
  std::optional<std::string_view> id;
  // The view points into the request, which outlives the call. Left unset, it makes `monitor`
  // generate an id.
  if (!request.operation_id.empty()) id = request.operation_id;
  ORVANE_TRY(session,
             monitor(cancellation, request.provider_id.text(), request.provider_display, id, request.provider_lock));
  return std::unique_ptr<sources::SourceOperationSession>(std::move(*session));
}

std::expected<std::vector<KeyedRefreshStatus>, files::ControlFailure> RefreshCancellation::statuses() const {
  std::vector<KeyedRefreshStatus> listed;
  std::error_code error;
  // A false result has two meanings: with an error set the check itself failed, without one the
  // directory is simply missing and the list is empty.
  if (!std::filesystem::exists(data_directory_, error)) {
    if (error) {
      return std::unexpected(
          base::caused_by(files::failure("cannot list " + data_directory_.string() + ": " + error.message()), error));
    }
    return listed;
  }
  std::filesystem::directory_iterator entries(data_directory_, error);
  // An error also ends the loop, so it is tested again afterwards; entries gathered until then are
  // discarded instead of being returned as a partial list.
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    auto key = state_file_key(entries->path().filename().string());
    if (!key) continue;
    // Each state file is locked only for its own reading, so the list is not one consistent moment
    // across keys.
    if (auto status = listed_status(data_directory_, *key)) listed.push_back({std::move(*key), std::move(*status)});
  }
  if (error) {
    return std::unexpected(
        base::caused_by(files::failure("cannot list " + data_directory_.string() + ": " + error.message()), error));
  }
  return listed;
}

std::expected<std::optional<RefreshStatus>, files::ControlFailure> RefreshCancellation::refresh_status(
    std::optional<std::string_view> operation_id) const {
  ORVANE_TRY(listed, statuses());
  if (operation_id) {
    for (KeyedRefreshStatus& entry : *listed) {
      // Unreadable state files are listed with an empty id, so they cannot be found by a real one.
      if (entry.status.id == *operation_id) return std::move(entry.status);
    }
    return std::nullopt;
  }
  // Version 7 ids sort by time, so the greatest is the newest operation.
  auto newest = std::max_element(listed->begin(), listed->end(),
                                 [](const auto& a, const auto& b) { return a.status.id < b.status.id; });
  // Reached with an empty list. An unreadable file's empty id sorts below all others, so it is
  // chosen only when no entry has a non-empty id.
  if (newest == listed->end()) return std::nullopt;
  return std::move(newest->status);
}

std::expected<std::optional<sources::SourceOperationControlStatus>, SourceProviderError> RefreshCancellation::status(
    std::optional<std::string_view> operation_id) {
  ORVANE_TRY(found, refresh_status(operation_id));
  if (!*found) return std::nullopt;
  return control_status(**found);
}

std::expected<sources::SourceOperationControlStatus, SourceProviderError> RefreshCancellation::request_cancel(
    std::optional<std::string_view> operation_id) {
  auto refuse = [](std::string_view text) { return std::unexpected(sources::source_operation_control_error(std::string(text))); };
  ORVANE_TRY(listed, statuses());

  // Points into the listing, which must stay unchanged until the end of the call.
  const KeyedRefreshStatus* selected = nullptr;
  for (const KeyedRefreshStatus& entry : *listed) {
    if (operation_id) {
      if (entry.status.id == *operation_id) {
        selected = &entry;
        break;
      }
    } else if (entry.status.state == "running") {
      if (selected != nullptr) return refuse(multiple_operations_active);
      selected = &entry;
    }
  }
  if (selected == nullptr) return refuse(operation_not_found);

  // The operation may have ended since the listing, or another may have started on the key, so
  // everything is read again under the lock.
  ORVANE_TRY(state, files::LockedStateFile::lock(files::state_path(data_directory_, selected->key), /*create=*/false));
  if (!*state) return refuse(operation_no_longer_active);
  ORVANE_TRY(current, (*state)->read());

  const auto active_path = files::active_path(data_directory_, selected->key);
  ORVANE_TRY(active, files::open_file(active_path, /*create=*/true));
  ORVANE_TRY(locked, files::try_lock(active->get(), active_path));
  // Winning the active lock proves that nobody runs the operation. The brief hold cannot make a
  // starting `monitor` call on this key fail, because that call needs the state lock first.
  if (*locked) {
    files::unlock(active->get());
    return refuse(operation_no_longer_active);
  }

  // The id comparison catches a newer operation on the same key, which must not be cancelled in
  // place of the one selected.
  if (!*current || (*current)->state != "running" || (*current)->id != selected->status.id) {
    return refuse(operation_no_longer_active);
  }
  RefreshStatus& status = **current;
  // Must come before the cancellable test: a successful request clears that flag, so a repeated
  // request would otherwise be refused as committing.
  if (status.cancel_requested) return control_status(status);
  if (!status.cancellable) return refuse(operation_committing);
  status.cancellable = false;
  status.cancel_requested = true;
  ORVANE_TRY_VOID((*state)->write(status));
  return control_status(status);
}

std::expected<std::unique_ptr<discovery::SourceProviderOperationGuard>, SourceProviderError> RefreshCancellation::acquire(
    const source_contracts::SourceProviderId& provider) {
  // The lambda gathers all control failures so that they are converted to a provider error in one
  // place below.
  auto lock = [&]() -> std::expected<std::unique_ptr<discovery::SourceProviderOperationGuard>, files::ControlFailure> {
    ORVANE_TRY_VOID(files::check_key(provider.text()));
    ORVANE_TRY_VOID(files::ensure_directory(data_directory_));
    const auto path = files::provider_lock_path(data_directory_, provider.text());
    ORVANE_TRY(file, files::open_file(path, /*create=*/true));
    // Blocks until the holder lets go, unlike the attempt in `monitor`. No state file is locked
    // meanwhile, so listings and cancellation go on.
    ORVANE_TRY_VOID(files::lock(file->get(), path));
    return std::make_unique<ProviderOperationLock>(std::move(*file));
  }();
  if (!lock) {
    return std::unexpected(base::caused_by(
        SourceProviderError("source_io",
                            "provider " + provider.text() + " operation lock failed: " + std::string(lock.error().message()),
                            /*retryable=*/true),
        lock.error()));
  }
  return std::move(*lock);
}

}  // namespace orvane::bootstrap
