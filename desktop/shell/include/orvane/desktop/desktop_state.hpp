#pragma once
// The desktop's one shared state, made at set-up and reached by every command and handler.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "orvane/desktop/guarded.hpp"
#include "orvane/desktop/login_item.hpp"
#include "orvane/desktop/maintenance.hpp"
#include "orvane/desktop/navigation_leave.hpp"
#include "orvane/desktop/runtime_host.hpp"
#include "orvane/desktop/update_source.hpp"
#include "orvane/desktop/usage_events.hpp"
#include "orvane/settings-contracts/preferences.hpp"

namespace orvane::desktop {

struct ShutdownFlags {
  std::atomic<bool> quitting{false};    // a shutdown is in progress
  std::atomic<bool> exit_ready{false};  // the runtime may stop: every exit request goes through
};

// The copy of the effective preferences the window acts on, and the language it resolved to.
struct PublishedPreferences {
  settings_contracts::Preferences preferences;
  maintenance::ResolvedLanguage language = maintenance::ResolvedLanguage::Chinese;
};

// What the build and the start-up fixed for the native settings and the maintenance links.
struct HostSettings {
  std::optional<LoginItem> login_item;  // none when no configuration folder could be named
  std::string product_name;
  std::string version;
  maintenance::ProductSettings product = maintenance::build_settings();
  UpdateSourceOptions update = UpdateSourceOptions(manifest_url(maintenance::build_settings().website_origin));
  UsageEndpoint usage{maintenance::build_settings().analytics_endpoint, std::nullopt};
};

// The outcome of starting the forwarding of git start-up events, once per process.
struct GitForwarding {
  std::mutex mutex;
  bool started = false;
  std::optional<ApiError> error;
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
  HostSettings settings;
  GitForwarding git_forwarding;
};

}  // namespace orvane::desktop
