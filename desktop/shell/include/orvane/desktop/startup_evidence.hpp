#pragma once
// Start-up evidence for acceptance runs: with ORVANE_DESKTOP_ACCEPTANCE=1, a private directory
// (ORVANE_DESKTOP_SMOKE_DIR) and a 64-digit hex token (ORVANE_DESKTOP_SMOKE_TOKEN), the program
// keeps "startup.json" in that directory up to date with the start-up stages it reached, and
// ends when a file "quit" holding exactly the token appears there. Without them nothing is
// recorded and `record` does nothing.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvane/bootstrap/product.hpp"
#include "orvane/desktop/shell_error.hpp"

namespace orvane::desktop {

class StartupEvidence {
public:
  // Nothing when recording stays off; the set-up failure's text when the configuration is bad.
  // `on_quit` runs on the watcher thread once the quit file holds the token.
  static std::expected<std::unique_ptr<StartupEvidence>, ShellError> install(
      const bootstrap::EnvironmentLookup& environment, std::string_view version, std::function<void()> on_quit,
      std::chrono::milliseconds quit_poll = std::chrono::milliseconds(50));

  ~StartupEvidence();
  StartupEvidence(const StartupEvidence&) = delete;
  StartupEvidence& operator=(const StartupEvidence&) = delete;

  // "failed" sets the flag; any other stage is added once, in the order first reached.
  void record(std::string_view stage);

  const std::filesystem::path& directory() const { return directory_; }

private:
  StartupEvidence(std::filesystem::path directory, nlohmann::json document);
  void write_locked();

  std::filesystem::path directory_;
  std::mutex mutex_;
  nlohmann::json document_;
  std::atomic<bool> stopping_{false};
  std::thread quit_watcher_;
};

}  // namespace orvane::desktop
