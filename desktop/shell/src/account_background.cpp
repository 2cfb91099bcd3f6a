/*
 * Starts the runtime's background account sync with a sink that answers its passes. A reported
 * pass marks the pages' account data as out of date, and the saved preferences can be applied to
 * the window through the same sink.
 */
#include "orvane/bootstrap/runtime_account.hpp"
#include "orvane/desktop/account_background.hpp"
#include "orvane/desktop/native_desktop.hpp"

namespace orvane::desktop::account::background {

bool Events::apply_presentation() {
  // Keeps the runtime alive during the call. A runtime already gone gives false, as a failed apply
  // does.
  const std::shared_ptr<bootstrap::Runtime> runtime = runtime_.lock();
  if (!runtime) return false;
  return apply_saved_preferences(*runtime, state_, window_).has_value();
}

// Every reported pass, whatever its outcome, may have changed what the pages show.
void Events::publish(const sync_contracts::SnapshotSyncOwner&, const std::optional<sync_contracts::SnapshotSyncReport>&) {
  events_->invalidate_account_data();
}

std::expected<void, ApiError> start(DesktopState& state, WindowActions& window, std::shared_ptr<EventEmitter> events,
                                    const std::shared_ptr<bootstrap::Runtime>& runtime) {
  if (!runtime) return std::unexpected(ApiError::simple("internal", "no runtime"));
  // The runtime receives this sink, so a strong pointer back could keep the runtime alive for
  // good.
  auto sink = std::make_shared<Events>(state, window, std::move(events), std::weak_ptr<bootstrap::Runtime>(runtime));
  auto started = bootstrap::Runtime::start_background_account_sync(runtime, std::move(sink));
  if (!started) return std::unexpected(ApiError::from_runtime(started.error()));
  return {};
}

}  // namespace orvane::desktop::account::background
