#pragma once
// The records of the git start-up gate: the snapshot the front end renders as the git screen,
// the change notices forwarded to the window as "startup://git", the recommended installer and
// the gate's error. Their JSON keys are camelCase, written in the order declared here; absent
// optional values are written as null, never left out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "orvane/git-contracts/system_git.hpp"

namespace orvane::git_contracts {

// {"state": "unknown"} | {"state": "ready", "version": ...} | {"state": "unavailable", "code": ...}
struct StartupGitState {
  enum class Kind : std::uint8_t { Unknown, Ready, Unavailable };
  Kind state = Kind::Unknown;
  std::string version;  // Ready only
  std::string code;     // Unavailable only

  static StartupGitState unknown() { return {}; }
  static StartupGitState ready(std::string version) { return {Kind::Ready, std::move(version), {}}; }
  static StartupGitState unavailable(std::string code) { return {Kind::Unavailable, {}, std::move(code)}; }
  friend bool operator==(const StartupGitState&, const StartupGitState&) = default;
};

enum class StartupGate : std::uint8_t { Pending, Satisfied, Skipped };
enum class StartupOperationState : std::uint8_t { Idle, Checking, Installing, Terminating, AwaitingSystem, Failed };
// "apt" names the distribution's package; it is recommended for copying and never run.
enum class GitInstallerId : std::uint8_t { Homebrew, XcodeCommandLineTools, Winget, Apt };
enum class GitStartupEventKind : std::uint8_t { Progress, Completed, Invalidated };

std::string_view to_text(StartupGate gate);                    // "pending", "satisfied", "skipped"
std::string_view to_text(StartupOperationState operation);     // "idle", ..., "awaiting_system", "failed"
std::string_view to_text(GitInstallerId id);                   // "homebrew", "xcode-command-line-tools", ...
std::string_view to_text(GitStartupEventKind kind);            // "progress", "completed", "invalidated"

struct StartupAllowedActions {
  bool install = false;
  bool recheck = false;
  bool skip = false;
  bool copy = false;       // the installer's command text may be copied
  bool official = false;   // the official download page may be opened
  bool open_guide = false; // "openGuide": the installation guide may be opened
  friend bool operator==(const StartupAllowedActions&, const StartupAllowedActions&) = default;
};

struct GitInstaller {
  GitInstallerId id = GitInstallerId::Homebrew;
  std::string name;     // shown to the user
  std::string command;  // shown and copied, e.g. "brew install git"
  friend bool operator==(const GitInstaller&, const GitInstaller&) = default;
};

struct GitRecommendation {
  std::uint64_t reference = 0;  // the install request must repeat it
  GitInstaller installer;
  friend bool operator==(const GitRecommendation&, const GitRecommendation&) = default;
};

// A failed gate operation (codes such as "installer_busy", "recommendation_stale").
class GitPrerequisiteError {
public:
  GitPrerequisiteError(std::string code, std::string message) : code_(std::move(code)), message_(std::move(message)) {}
  std::string_view code() const { return code_; }
  std::string_view message() const { return message_; }
  friend bool operator==(const GitPrerequisiteError&, const GitPrerequisiteError&) = default;

private:
  std::string code_;
  std::string message_;
};

struct GitStartupSnapshot {
  std::uint64_t revision = 0;
  StartupGitState git;
  StartupGate gate = StartupGate::Pending;
  StartupOperationState operation = StartupOperationState::Idle;
  std::optional<GitRecommendation> recommendation;
  StartupAllowedActions allowed_actions;
  std::string official_url;
  std::optional<GitPrerequisiteError> error;
  friend bool operator==(const GitStartupSnapshot&, const GitStartupSnapshot&) = default;
};

struct GitStartupEvent {
  std::uint64_t revision = 0;  // the snapshot revision after the change
  GitStartupEventKind kind = GitStartupEventKind::Progress;
  bool git_changed = false;
  friend bool operator==(const GitStartupEvent&, const GitStartupEvent&) = default;
};

// A successful installation: the git found afterwards, or none when a system installer took over.
using GitInstallOutcome = std::optional<SystemGitReady>;

nlohmann::ordered_json to_json(const StartupGitState& git);
nlohmann::ordered_json to_json(const StartupAllowedActions& actions);
nlohmann::ordered_json to_json(const GitInstaller& installer);
nlohmann::ordered_json to_json(const GitRecommendation& recommendation);
nlohmann::ordered_json to_json(const GitPrerequisiteError& error);
nlohmann::ordered_json to_json(const GitStartupSnapshot& snapshot);
nlohmann::ordered_json to_json(const GitStartupEvent& event);

}  // namespace orvane::git_contracts
