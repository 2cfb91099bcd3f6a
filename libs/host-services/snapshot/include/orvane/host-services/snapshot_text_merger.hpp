#pragma once
// GitSnapshotTextMerger: the three-way line merge of one text file, by git's file merge. A clean
// merge gives the merged bytes; conflicting changes give none, never a text with markers.
//
// Each call works in its own temporary folder (removed on every path), so calls may run in
// parallel. Git runs with an empty global configuration, HOME and XDG_CONFIG_HOME in that
// folder, no prompts and no inherited "GIT_" variable.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/git-contracts/system_git.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/sync-contracts/port.hpp"

namespace orvane::host_services {

// The merger's one failure; a conflict is no failure.
inline constexpr std::string_view text_merge_failed_code = "snapshot_text_merge_unavailable";

class GitSnapshotTextMerger final : public sync_contracts::SnapshotTextMerger {
public:
  GitSnapshotTextMerger(git_contracts::SystemGitReady git, HostProcess process,
                        std::chrono::nanoseconds timeout = std::chrono::seconds(30))
      : git_(std::move(git)), process_(std::move(process)), timeout_(timeout) {}

  std::expected<std::optional<std::vector<std::uint8_t>>, base::Error> merge(
      const std::vector<std::uint8_t>& base, const std::vector<std::uint8_t>& local,
      const std::vector<std::uint8_t>& remote) override;

  // Where each call's temporary folder is made (the system's when empty); for tests.
  void set_temporary_parent(std::filesystem::path parent) { temporary_parent_ = std::move(parent); }

private:
  git_contracts::SystemGitReady git_;
  HostProcess process_;
  std::chrono::nanoseconds timeout_;
  std::filesystem::path temporary_parent_;
};

}  // namespace orvane::host_services
