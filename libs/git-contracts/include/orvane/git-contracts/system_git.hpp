#pragma once
// What is known about the system git, and the port that offers it. Consumers take the
// executable from SystemGitReady and decline git work while the status is unavailable.

#include <filesystem>
#include <string>
#include <type_traits>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/wire_record.hpp"

namespace orvane::git_contracts {

// A usable git.
struct SystemGitReady {
  std::filesystem::path path;  // absolute and canonical
  std::string version;         // the trimmed output of "--version", e.g. "git version 2.39.5"
  friend bool operator==(const SystemGitReady&, const SystemGitReady&) = default;
};

// Why no git is usable: code "git_unavailable" or "git_check_failed", and an English message.
struct GitPrerequisiteIssue {
  std::string code;
  std::string message;
  friend bool operator==(const GitPrerequisiteIssue&, const GitPrerequisiteIssue&) = default;
};

constexpr auto wire_table(std::type_identity<GitPrerequisiteIssue>) {
  using base::wire::field;
  return base::wire::record<GitPrerequisiteIssue>("GitPrerequisiteIssue", field("code", &GitPrerequisiteIssue::code),
                                                  field("message", &GitPrerequisiteIssue::message));
}

nlohmann::ordered_json to_json(const GitPrerequisiteIssue& issue);

// Ready or Unavailable.
using SystemGitStatus = std::variant<SystemGitReady, GitPrerequisiteIssue>;

inline const SystemGitReady* ready_git(const SystemGitStatus& status) { return std::get_if<SystemGitReady>(&status); }
inline const GitPrerequisiteIssue* git_issue(const SystemGitStatus& status) {
  return std::get_if<GitPrerequisiteIssue>(&status);
}

// Safe to call from any thread.
class SystemGitCapability {
public:
  virtual ~SystemGitCapability() = default;
  // The remembered status, verified cheaply: no program runs.
  virtual SystemGitStatus status() = 0;
  // A full new detection; the result is remembered and returned.
  virtual SystemGitStatus recheck() = 0;
};

}  // namespace orvane::git_contracts
