#pragma once
// The desktop's one shared state, made at set-up and reached by every command and handler.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "orvane/desktop/guarded.hpp"
#include "orvane/desktop/navigation_leave.hpp"
#include "orvane/desktop/runtime_host.hpp"
#include "orvane/settings-contracts/preferences.hpp"

namespace orvane::desktop {

struct ShutdownFlags {
  std::atomic<bool> quitting{false};    // a shutdown is in progress
  std::atomic<bool> exit_ready{false};  // the runtime may stop: every exit request goes through
};

// The copy of the effective preferences the window acts on, and the language it resolved to.
struct PublishedPreferences {
  settings_contracts::Preferences preferences;
  std::string language = "zh-CN";
};

struct DesktopState {
  explicit DesktopState(std::shared_ptr<RuntimeHost> runtime_host) : host(std::move(runtime_host)) {}

  std::shared_ptr<RuntimeHost> host;
  std::shared_ptr<ShutdownFlags> flags = std::make_shared<ShutdownFlags>();
  NavigationLeave navigation;
  Guarded<PublishedPreferences> preferences;
  std::atomic<std::uint64_t> startup_generation{0};
  std::atomic<bool> interface_settled{false};
  std::atomic<bool> initialization_started{false};
};

}  // namespace orvane::desktop
