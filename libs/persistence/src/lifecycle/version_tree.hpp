#pragma once
// Writing an artifact directory into the version repository as a git tree, from the
// directory's own file list: one `hash-object` run per batch of files and one `mktree --batch`
// run per folder depth. Neither consults ignore rules or checks paths the way `git add` and
// the index do, so every file (also under a folder named `.git`) becomes a plain blob.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/host-services/host_process_command.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::snapshot_format {
struct SnapshotFile;
}  // namespace orvane::snapshot_format

namespace orvane::persistence::lifecycle::version_ledger {

// Runs a git command through the storage's process runner: its trimmed standard output, or
// "version_git_failed: " with git's trimmed standard error, or the runner's failure text.
std::expected<std::string, LifecycleError> run_git(const state::ManagedStorage& storage,
                                               const host_services::HostProcessCommand& command);
// The lines of a git command's output, each trimmed.
std::vector<std::string> output_lines(std::string_view text);
// A command for git on the storage's version repository ("--git-dir=<repository>" first).
host_services::HostProcessCommand repository_command(const state::ManagedStorage& storage, const std::filesystem::path& git,
                                                     const std::vector<std::string>& arguments);

// One file of an artifact directory as a version records it.
struct TreeFile {
  std::filesystem::path path;
  // Relative to the directory, components joined by "/".
  std::string name;
  bool executable = false;
  // The file's bytes where the caller already holds them (they are not read from `path`).
  const std::vector<std::uint8_t>* bytes = nullptr;
  // The file as a snapshot names it, where the artifact at `path` is not written yet: read where
  // it lies, in the state and with the digest it was named with (not from `path`, which may be
  // empty then).
  const snapshot_format::SnapshotFile* source = nullptr;
};

// The directory's regular files in tree order, by the same rules as `write_tree`.
std::expected<std::vector<TreeFile>, LifecycleError> tree_files(const std::filesystem::path& directory);

// Writes the directory's blobs and trees; the root tree's id.
std::expected<std::string, LifecycleError> write_tree(const state::ManagedStorage& storage, const std::filesystem::path& git,
                                                  const std::filesystem::path& directory);

}  // namespace orvane::persistence::lifecycle::version_ledger
