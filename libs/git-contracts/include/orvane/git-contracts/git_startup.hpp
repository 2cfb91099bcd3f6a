#pragma once
// The records of the git start-up gate: the snapshot the front end renders as the git screen,
// the change notices forwarded to the window as "startup://git", the recommended installer and
// the gate's error. Each declares its wire table (JSON keys camelCase, in the order declared
// here; absent optional values written as null, never left out).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/wire_record.hpp"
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

constexpr auto wire_table(std::type_identity<StartupGitState>) {
  return base::wire::written_by_hand<StartupGitState>(
      "StartupGitState",
      R"({ state: "unknown" } | { state: "ready"; version: string } | { state: "unavailable"; code: string })");
}

enum class StartupGate : std::uint8_t { Pending, Satisfied, Skipped };
enum class StartupOperationState : std::uint8_t { Idle, Checking, Installing, Terminating, AwaitingSystem, Failed };
// "apt" names the distribution's package; it is recommended for copying and never run.
enum class GitInstallerId : std::uint8_t { Homebrew, XcodeCommandLineTools, Winget, Apt };
enum class GitStartupEventKind : std::uint8_t { Progress, Completed, Invalidated };

constexpr auto wire_table(std::type_identity<StartupGate>) {
  return base::wire::enumeration<StartupGate>("StartupGate", {"pending", "satisfied", "skipped"});
}
constexpr auto wire_table(std::type_identity<StartupOperationState>) {
  return base::wire::enumeration<StartupOperationState>(
      "StartupOperationState", {"idle", "checking", "installing", "terminating", "awaiting_system", "failed"});
}
constexpr auto wire_table(std::type_identity<GitInstallerId>) {
  return base::wire::enumeration<GitInstallerId>("GitInstallerId",
                                                 {"homebrew", "xcode-command-line-tools", "winget", "apt"});
}
constexpr auto wire_table(std::type_identity<GitStartupEventKind>) {
  return base::wire::enumeration<GitStartupEventKind>("GitStartupEventKind", {"progress", "completed", "invalidated"});
}

std::string_view to_text(StartupGate gate);
std::string_view to_text(StartupOperationState operation);
std::string_view to_text(GitInstallerId id);
std::string_view to_text(GitStartupEventKind kind);

struct StartupAllowedActions {
  bool install = false;
  bool recheck = false;
  bool skip = false;
  bool copy = false;       // the installer's command text may be copied
  bool official = false;   // the official download page may be opened
  bool open_guide = false; // "openGuide": the installation guide may be opened
  friend bool operator==(const StartupAllowedActions&, const StartupAllowedActions&) = default;
};

constexpr auto wire_table(std::type_identity<StartupAllowedActions>) {
  using R = StartupAllowedActions;
  using base::wire::field;
  return base::wire::record<R>("StartupAllowedActions", field("install", &R::install), field("recheck", &R::recheck),
                               field("skip", &R::skip), field("copy", &R::copy), field("official", &R::official),
                               field("openGuide", &R::open_guide));
}

struct GitInstaller {
  GitInstallerId id = GitInstallerId::Homebrew;
  std::string name;     // shown to the user
  std::string command;  // shown and copied, e.g. "brew install git"
  friend bool operator==(const GitInstaller&, const GitInstaller&) = default;
};

constexpr auto wire_table(std::type_identity<GitInstaller>) {
  using base::wire::field;
  return base::wire::record<GitInstaller>("GitInstaller", field("id", &GitInstaller::id),
                                          field("name", &GitInstaller::name), field("command", &GitInstaller::command));
}

struct GitRecommendation {
  std::uint64_t reference = 0;  // the install request must repeat it
  GitInstaller installer;
  friend bool operator==(const GitRecommendation&, const GitRecommendation&) = default;
};

constexpr auto wire_table(std::type_identity<GitRecommendation>) {
  using base::wire::field;
  return base::wire::record<GitRecommendation>("GitRecommendation", field("reference", &GitRecommendation::reference),
                                               field("installer", &GitRecommendation::installer));
}

// A failed gate operation (codes such as "installer_busy", "recommendation_stale").
class GitPrerequisiteError {
public:
  GitPrerequisiteError(std::string code, std::string message) : code_(std::move(code)), message_(std::move(message)) {}
  std::string_view code() const { return code_; }
  std::string_view message() const { return message_; }
  friend bool operator==(const GitPrerequisiteError&, const GitPrerequisiteError&) = default;
  friend constexpr auto wire_table(std::type_identity<GitPrerequisiteError>) {
    using base::wire::field;
    return base::wire::record<GitPrerequisiteError>("GitPrerequisiteError",
                                                    field("code", &GitPrerequisiteError::code_),
                                                    field("message", &GitPrerequisiteError::message_));
  }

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

constexpr auto wire_table(std::type_identity<GitStartupSnapshot>) {
  using R = GitStartupSnapshot;
  using base::wire::field;
  return base::wire::record<R>("GitStartupSnapshot", field("revision", &R::revision), field("git", &R::git),
                               field("gate", &R::gate), field("operation", &R::operation),
                               field("recommendation", &R::recommendation),
                               field("allowedActions", &R::allowed_actions), field("officialUrl", &R::official_url),
                               field("error", &R::error));
}

struct GitStartupEvent {
  std::uint64_t revision = 0;  // the snapshot revision after the change
  GitStartupEventKind kind = GitStartupEventKind::Progress;
  bool git_changed = false;
  friend bool operator==(const GitStartupEvent&, const GitStartupEvent&) = default;
};

constexpr auto wire_table(std::type_identity<GitStartupEvent>) {
  using base::wire::field;
  return base::wire::record<GitStartupEvent>("GitStartupEvent", field("revision", &GitStartupEvent::revision),
                                             field("kind", &GitStartupEvent::kind),
                                             field("gitChanged", &GitStartupEvent::git_changed));
}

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
