#pragma once
// The desktop's side of the runtime's background account sync: the sink the "account-sync"
// thread reports each pass to. After a "confirmed" pass it re-applies the saved preferences;
// after every reported pass it invalidates all account-dependent data (discovery, skills,
// subagents, settings, account, in that order).
//
// The sink holds the runtime only weakly: it never keeps the runtime alive, and once the runtime
// is gone a late re-application answers false without touching any setting. The state, window
// and emitter it is given must outlive the runtime (they are the application's).

#include <expected>
#include <memory>
#include <optional>

#include "orvane/bootstrap/runtime_account.hpp"
#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/desktop/api_error.hpp"
#include "orvane/desktop/commands.hpp"

namespace orvane::desktop::account::background {

class Events final : public bootstrap::AccountSyncEventSink {
public:
  Events(DesktopState& state, WindowActions& window, std::shared_ptr<EventEmitter> events,
         std::weak_ptr<bootstrap::Runtime> runtime)
      : state_(state), window_(window), events_(std::move(events)), runtime_(std::move(runtime)) {}

  bool apply_presentation() override;
  void publish(const sync_contracts::SnapshotSyncOwner& owner,
               const std::optional<sync_contracts::SnapshotSyncReport>& report) override;

private:
  DesktopState& state_;
  WindowActions& window_;
  std::shared_ptr<EventEmitter> events_;
  std::weak_ptr<bootstrap::Runtime> runtime_;
};

// Asks the runtime for its one background thread with a new sink; a later call starts nothing.
// "runtime_closing" after the quit request.
std::expected<void, ApiError> start(DesktopState& state, WindowActions& window, std::shared_ptr<EventEmitter> events,
                                    const std::shared_ptr<bootstrap::Runtime>& runtime);

}  // namespace orvane::desktop::account::background
