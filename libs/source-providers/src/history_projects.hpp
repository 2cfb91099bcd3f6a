#pragma once
// The three steps from the agents' history to project folders worth scanning: asking every
// active agent where it was used (`HistoryLocatorSet`), lifting each named folder to the top of
// its git repository and merging folders that lie inside one another
// (`normalize_history_projects`), and turning unreadable history indexes into diagnostics
// (`history_diagnostics`). Path tests compare whole components. Stateless apart from the
// locator handles; any thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "orvane/agent-contracts/history_locator.hpp"
#include "orvane/source-contracts/source_provider_error.hpp"

namespace orvane::source_providers {

// A project folder and the agents whose history named it, ordered by agent id.
struct HistoryProject {
  std::filesystem::path path;
  std::vector<agent_contracts::HistoryCapability> locators;
  friend bool operator==(const HistoryProject&, const HistoryProject&) = default;
};

// A folder to scan: a repository's top or a project without repository, and its agents.
struct NormalizedProject {
  std::filesystem::path root;
  std::vector<agent_contracts::HistoryCapability> locators;
  friend bool operator==(const NormalizedProject&, const NormalizedProject&) = default;
};

struct LocatedHistory {
  std::vector<agent_contracts::HistoryIndexResult> results;
  std::vector<HistoryProject> projects;  // ordered by path, component-wise
};

class HistoryLocatorSet {
public:
  explicit HistoryLocatorSet(std::vector<std::shared_ptr<agent_contracts::HistoryLocatorCapability>> locators)
      : locators_(std::move(locators)) {}

  // Runs the locators two at a time, each of a pair on its own thread, and gathers every
  // plausible project folder they name (absolute, a real directory and no link, not the home,
  // no component of the skip list) once, with the agents that named it. Nothing when the flag
  // is set before a pair or after the last one.
  std::optional<LocatedHistory> locate_cancellable(const std::filesystem::path& home,
                                                   const agent_contracts::CancelFlag& cancelled) const;

  const std::vector<std::shared_ptr<agent_contracts::HistoryLocatorCapability>>& locators() const {
    return locators_;
  }

private:
  std::vector<std::shared_ptr<agent_contracts::HistoryLocatorCapability>> locators_;
};

struct NormalizedProjects {
  std::vector<NormalizedProject> projects;  // sorted component-wise
  // "project_normalization_failed", one per dropped project, in project order.
  std::vector<source_contracts::SourceProviderError> problems;
};

// Each project's root is the highest folder below the home that holds a ".git" directory or
// file (the project itself without one). A ".git" that is a link, of another kind or that
// cannot be examined drops the project with a retryable "project_normalization_failed" whose
// field is the project's source id. Roots that lie inside one another are merged into the
// first kept one when both have a repository or both have none; a root without repository
// that contains a repository root (or the other way round) is dropped.
NormalizedProjects normalize_history_projects(const std::vector<HistoryProject>& projects,
                                              const std::filesystem::path& home);

// "history_index_unavailable" "<agent name> history index is unavailable" (field = agent id,
// retryable) for each index that is unreadable or incompatible.
std::vector<source_contracts::SourceProviderError> history_diagnostics(
    const std::vector<agent_contracts::HistoryIndexResult>& results);

}  // namespace orvane::source_providers
