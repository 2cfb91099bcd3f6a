/*
 * Turns the gate's records and enumerations into their wire form. Nearly all of it delegates to
 * the generic writer, which works from the wire tables declared beside the types; only the git
 * state is built by hand, because its keys depend on its kind.
 */
#include <nlohmann/json.hpp>

#include "orvane/git-contracts/git_startup.hpp"

#include "orvane/base/wire_json.hpp"

namespace orvane::git_contracts {

using nlohmann::ordered_json;

std::string_view to_text(StartupGate gate) { return base::wire::text(gate); }
std::string_view to_text(StartupOperationState operation) { return base::wire::text(operation); }
std::string_view to_text(GitInstallerId id) { return base::wire::text(id); }
std::string_view to_text(GitStartupEventKind kind) { return base::wire::text(kind); }

ordered_json to_json(const GitPrerequisiteIssue& issue) { return base::wire::write(issue); }

// The shape text in StartupGitState's wire table describes these same three forms, so the two must
// change together. A field that does not belong to the current kind is left out, not written as
// null: Unknown gives just {"state":"unknown"}.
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

ordered_json to_json(const StartupAllowedActions& actions) { return base::wire::write(actions); }
ordered_json to_json(const GitInstaller& installer) { return base::wire::write(installer); }
ordered_json to_json(const GitRecommendation& recommendation) { return base::wire::write(recommendation); }
ordered_json to_json(const GitPrerequisiteError& error) { return base::wire::write(error); }
ordered_json to_json(const GitStartupSnapshot& snapshot) { return base::wire::write(snapshot); }
ordered_json to_json(const GitStartupEvent& event) { return base::wire::write(event); }

}  // namespace orvane::git_contracts
