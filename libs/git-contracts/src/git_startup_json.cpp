#include <nlohmann/json.hpp>

#include "orvane/git-contracts/git_startup.hpp"

namespace orvane::git_contracts {

using nlohmann::ordered_json;

std::string_view to_text(StartupGate gate) {
  switch (gate) {
    case StartupGate::Pending: return "pending";
    case StartupGate::Satisfied: return "satisfied";
    case StartupGate::Skipped: return "skipped";
  }
  return "pending";
}

std::string_view to_text(StartupOperationState operation) {
  switch (operation) {
    case StartupOperationState::Idle: return "idle";
    case StartupOperationState::Checking: return "checking";
    case StartupOperationState::Installing: return "installing";
    case StartupOperationState::Terminating: return "terminating";
    case StartupOperationState::AwaitingSystem: return "awaiting_system";
    case StartupOperationState::Failed: return "failed";
  }
  return "idle";
}

std::string_view to_text(GitInstallerId id) {
  switch (id) {
    case GitInstallerId::Homebrew: return "homebrew";
    case GitInstallerId::XcodeCommandLineTools: return "xcode-command-line-tools";
    case GitInstallerId::Winget: return "winget";
    case GitInstallerId::Apt: return "apt";
  }
  return "homebrew";
}

std::string_view to_text(GitStartupEventKind kind) {
  switch (kind) {
    case GitStartupEventKind::Progress: return "progress";
    case GitStartupEventKind::Completed: return "completed";
    case GitStartupEventKind::Invalidated: return "invalidated";
  }
  return "progress";
}

ordered_json to_json(const GitPrerequisiteIssue& issue) {
  ordered_json json = ordered_json::object();
  json["code"] = issue.code;
  json["message"] = issue.message;
  return json;
}

ordered_json to_json(const StartupGitState& git) {
  ordered_json json = ordered_json::object();
  switch (git.state) {
    case StartupGitState::Kind::Unknown:
      json["state"] = "unknown";
      break;
    case StartupGitState::Kind::Ready:
      json["state"] = "ready";
      json["version"] = git.version;
      break;
    case StartupGitState::Kind::Unavailable:
      json["state"] = "unavailable";
      json["code"] = git.code;
      break;
  }
  return json;
}

ordered_json to_json(const StartupAllowedActions& actions) {
  ordered_json json = ordered_json::object();
  json["install"] = actions.install;
  json["recheck"] = actions.recheck;
  json["skip"] = actions.skip;
  json["copy"] = actions.copy;
  json["official"] = actions.official;
  json["openGuide"] = actions.open_guide;
  return json;
}

ordered_json to_json(const GitInstaller& installer) {
  ordered_json json = ordered_json::object();
  json["id"] = to_text(installer.id);
  json["name"] = installer.name;
  json["command"] = installer.command;
  return json;
}

ordered_json to_json(const GitRecommendation& recommendation) {
  ordered_json json = ordered_json::object();
  json["reference"] = recommendation.reference;
  json["installer"] = to_json(recommendation.installer);
  return json;
}

ordered_json to_json(const GitPrerequisiteError& error) {
  ordered_json json = ordered_json::object();
  json["code"] = error.code();
  json["message"] = error.message();
  return json;
}

ordered_json to_json(const GitStartupSnapshot& snapshot) {
  ordered_json json = ordered_json::object();
  json["revision"] = snapshot.revision;
  json["git"] = to_json(snapshot.git);
  json["gate"] = to_text(snapshot.gate);
  json["operation"] = to_text(snapshot.operation);
  json["recommendation"] = snapshot.recommendation ? to_json(*snapshot.recommendation) : ordered_json(nullptr);
  json["allowedActions"] = to_json(snapshot.allowed_actions);
  json["officialUrl"] = snapshot.official_url;
  json["error"] = snapshot.error ? to_json(*snapshot.error) : ordered_json(nullptr);
  return json;
}

ordered_json to_json(const GitStartupEvent& event) {
  ordered_json json = ordered_json::object();
  json["revision"] = event.revision;
  json["kind"] = to_text(event.kind);
  json["gitChanged"] = event.git_changed;
  return json;
}

}  // namespace orvane::git_contracts
