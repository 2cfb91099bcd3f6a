#pragma once
// GitSnapshotStore: the private bare git repository of one sync binding, in which the sync
// engine keeps its snapshot commits and its branch "refs/heads/account".
//
// Layout under the data directory:
//   account-sync/<binding key>.lock   the binding's lock file, held exclusively by one store
//   account-sync/<binding key>.git    the bare repository, stamped by "snapshot-owner"
// The binding key is the lowercase hex SHA-256 of the binding's compact JSON. A repository in a
// shape this system did not make is refused ("snapshot_git_repository_invalid"), never repaired.
// Every operation checks the repository again before it runs git (its objects and git's view of
// it only the first time: the binding lock keeps other stores out), and every git process is a
// controlled command run through the host process runner with the store's cancellation flag.
//
// Every tree the store writes or reads decodes as a valid snapshot. Operations may run from
// several threads at once; the binding lock keeps other stores, in any process, out.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "orvane/base/file_system.hpp"
#include "orvane/base/temporary_directory.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/git-contracts/system_git.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/sync-contracts/baseline.hpp"
#include "orvane/sync-contracts/port.hpp"

namespace orvane::host_services {

using sync_contracts::SnapshotGitError;
using sync_contracts::SnapshotGitRevision;

// The committer identity of every sync commit. The e-mail is a build setting under a reserved,
// non-resolving domain.
inline constexpr std::string_view snapshot_committer_name = "Account synchronization";
std::string_view snapshot_committer_email();

// A git command pinned to one bare repository and cut off from the machine's git
// configuration, hooks, prompts and locale: its own empty global configuration, HOME and
// XDG_CONFIG_HOME in the isolation folder, LC_ALL=C, and every inherited variable whose
// upper-cased name begins with "GIT_" removed. git flushes the objects and refs it writes itself
// (`core.fsync`), so nothing of the rest of the disk is flushed for them. Time-out 120 s, output cap
// 288 MiB per stream.
HostProcessCommand controlled_command(const std::filesystem::path& program, const std::filesystem::path& git_directory,
                                      const std::filesystem::path& isolation_directory);

// One argument: the prefix directly followed by the path's bytes ("--template=/x").
std::string path_option(std::string_view prefix, const std::filesystem::path& path);

// Exactly one object id followed by one newline, else "snapshot_git_revision_invalid".
std::expected<SnapshotGitRevision, SnapshotGitError> read_revision(std::span<const std::uint8_t> output);

// The repository's configuration holds only the allow-listed sections and keys.
std::expected<void, SnapshotGitError> validate_snapshot_configuration(const std::filesystem::path& repository);

// The binding's key: lowercase hex SHA-256 of its compact JSON.
std::expected<std::string, SnapshotGitError> snapshot_binding_key(const sync_contracts::SnapshotSyncBinding& binding);

struct SnapshotCommitter {
  std::string name;
  std::string email;
};

class GitSnapshotStore final : public sync_contracts::SnapshotGitStore {
public:
  // Opens, locks, if need be creates, and checks the binding's repository under `base`.
  // "snapshot_git_busy" while another store of the binding lives, in any process.
  static std::expected<std::unique_ptr<GitSnapshotStore>, SnapshotGitError> open_bound(
      git_contracts::SystemGitReady git, HostProcess process, const std::filesystem::path& base,
      const sync_contracts::SnapshotSyncBinding& binding);

  // Opens one repository path without a binding lock (open_bound's second half).
  static std::expected<std::unique_ptr<GitSnapshotStore>, SnapshotGitError> open(
      git_contracts::SystemGitReady git, HostProcess process, const std::filesystem::path& repository,
      const SnapshotCommitter& committer);

  ~GitSnapshotStore() override = default;
  GitSnapshotStore(const GitSnapshotStore&) = delete;
  GitSnapshotStore& operator=(const GitSnapshotStore&) = delete;

  const std::filesystem::path& repository() const { return repository_; }
  // The store's private folder: git's working, home and configuration folder.
  const std::filesystem::path& isolation_directory() const { return isolation_.path(); }
  // Set it to make every later git run fail with "snapshot_git_cancelled" before starting.
  const std::shared_ptr<std::atomic<bool>>& cancellation() const { return cancel_; }

  // The repository is still exactly what this system made.
  std::expected<void, SnapshotGitError> validate_repository() const;
  // The repository is valid and the revision names a commit in it.
  std::expected<void, SnapshotGitError> validate_commit(const SnapshotGitRevision& revision) const;
  // The commit a reference names, peeled by git (`REF^{commit}`): known as a commit from then on.
  std::expected<SnapshotGitRevision, SnapshotGitError> resolve_commit(std::string_view reference) const;

  // The store's controlled command with the commit identity, and the given arguments appended.
  HostProcessCommand command() const;
  HostProcessCommand arguments(std::initializer_list<std::string_view> values) const;
  // The run's output whatever its exit status; runner failures mapped to the store's codes.
  std::expected<HostProcessOutput, SnapshotGitError> run(const HostProcessCommand& command) const;
  // As run, with standard error handed to the observer as git writes it.
  std::expected<HostProcessOutput, SnapshotGitError> run_observing_stderr(const HostProcessCommand& command,
                                                                          const StderrObserver& observer) const;
  // As run, with standard output handed to the observer in pieces and never kept.
  std::expected<HostProcessOutput, SnapshotGitError> run_passing_stdout(const HostProcessCommand& command,
                                                                        const StdoutObserver& observer) const;
  // Standard output of a run that exited with 0, else "snapshot_git_unavailable".
  std::expected<std::vector<std::uint8_t>, SnapshotGitError> success(const HostProcessCommand& command) const;

  // The pending-sync journal "sync-operation.json" in the repository, with the pin ref
  // "refs/orvane/pending-sync" that keeps every commit it names. The three slots take the
  // store's operation lock; after an exception escaped one of them they answer
  // "snapshot_git_unavailable". The pin moves before the file is written and goes after the
  // file is removed, and git's objects and refs are flushed before the journal names them.
  std::expected<std::optional<sync_contracts::SnapshotPendingSync>, SnapshotGitError> pending_sync() const override;
  std::expected<void, SnapshotGitError> save_pending_sync(
      const std::optional<sync_contracts::SnapshotPendingSync>& expected,
      const sync_contracts::SnapshotPendingSync& journal) override;
  std::expected<void, SnapshotGitError> clear_pending_sync(const sync_contracts::SnapshotPendingSync& expected) override;

  std::expected<std::optional<SnapshotGitRevision>, SnapshotGitError> head() const override;
  std::expected<snapshot_format::SnapshotFileTree, SnapshotGitError> read(
      const SnapshotGitRevision& revision) const override;
  // As read, without handing the files back (a tree read or written before is not copied); the
  // skills' member files are listed and measured, their bytes left in git.
  std::expected<void, SnapshotGitError> check_readable(const SnapshotGitRevision& revision) const;
  // Compares the commit's tree id with the one computed here from the files' bytes; when they
  // are equal, a later read of the commit gives back `tree` without asking git, and its digest
  // is known.
  std::expected<bool, SnapshotGitError> holds_tree(const SnapshotGitRevision& revision,
                                                   const snapshot_format::SnapshotFileTree& tree) const override;
  // Finds what comparing the branch head with a tree asks git (that it names a commit, and the
  // commit's root tree id) ahead of the comparison, while the caller still reads its tree: both
  // are kept, as a commit never changes. The comparison itself asks again on a failure here.
  std::expected<void, SnapshotGitError> look_up_head() const;
  // Hashed once per commit: a commit's tree never changes.
  std::expected<std::string, SnapshotGitError> snapshot_digest(const SnapshotGitRevision& revision) const override;
  std::expected<SnapshotGitRevision, SnapshotGitError> create_commit(
      const snapshot_format::SnapshotFileTree& tree, const std::vector<SnapshotGitRevision>& parents,
      const sync_contracts::SnapshotCommitDescription& description) override;
  std::expected<void, SnapshotGitError> publish(const std::optional<SnapshotGitRevision>& expected_head,
                                                const SnapshotGitRevision& revision) override;
  std::expected<std::optional<SnapshotGitRevision>, SnapshotGitError> common_ancestor(
      const SnapshotGitRevision& first, const SnapshotGitRevision& second) const override;

private:
  GitSnapshotStore(git_contracts::SystemGitReady git, HostProcess process, std::filesystem::path repository,
                   SnapshotCommitter committer, base::TemporaryDirectory isolation);

  std::expected<void, SnapshotGitError> initialize() const;
  // read's git half; without `members` (a check) the skills' member files stay empty, nothing is
  // kept and no tree is handed back.
  std::expected<snapshot_format::SnapshotFileTree, SnapshotGitError> read_files(const SnapshotGitRevision& revision,
                                                                                bool members) const;
  // The revision a direct (not symbolic) reference names, absent when there is no such reference.
  std::expected<std::optional<SnapshotGitRevision>, SnapshotGitError> direct_reference(std::string_view name) const;

  // The journal's helpers, called under the operation lock.
  // With `pin`, the pin the journal was checked against is handed back there (none without a journal).
  std::expected<std::optional<sync_contracts::SnapshotPendingSync>, SnapshotGitError> read_operation(
      std::optional<SnapshotGitRevision>* pin = nullptr) const;
  std::expected<void, SnapshotGitError> validate_operation(const sync_contracts::SnapshotPendingSync& journal) const;
  std::expected<void, SnapshotGitError> require_ancestor(const SnapshotGitRevision& ancestor,
                                                         const SnapshotGitRevision& descendant) const;
  std::expected<std::optional<SnapshotGitRevision>, SnapshotGitError> operation_pin() const;
  std::expected<SnapshotGitRevision, SnapshotGitError> pin_candidates(const std::optional<SnapshotGitRevision>& pin,
                                                                      const SnapshotGitRevision& revision);

  git_contracts::SystemGitReady git_;
  HostProcess process_;
  std::filesystem::path repository_;
  SnapshotCommitter committer_;
  base::TemporaryDirectory isolation_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  base::UniqueFd binding_lock_;
  mutable std::mutex operation_mutex_;
  mutable bool operation_poisoned_ = false;  // an exception escaped while the lock was held
  mutable std::atomic<bool> storage_checked_{false};  // the objects were walked once
  // Revisions already found to name commits: an object never changes type, and the binding
  // lock keeps other stores from removing it.
  mutable std::mutex commits_mutex_;
  mutable std::set<SnapshotGitRevision> known_commits_;
  // Merge bases found, by the pair asked: commits never change, so neither does their base.
  mutable std::map<std::pair<SnapshotGitRevision, SnapshotGitRevision>, std::optional<SnapshotGitRevision>>
      known_ancestors_;
  // The last trees read or written, by commit, newest last: a commit's tree never changes, and
  // one pass reads the same few commits (local, cloud, candidate, baseline) several times.
  static constexpr std::size_t remembered_trees = 4;
  mutable std::mutex read_mutex_;
  mutable std::vector<std::pair<SnapshotGitRevision, snapshot_format::SnapshotFileTree>> recent_trees_;
  // The last tree a commit was compared with and found not to hold, with its objects' ids: a pass
  // compares the library with the head and then reads the head, whose folders are mostly the
  // library's, so only those whose ids differ are listed.
  struct ComparedTree;
  mutable std::shared_ptr<const ComparedTree> compared_;
  // Reads that wrote members' files, each into its own folder of the isolation folder.
  mutable std::atomic<unsigned> reads_{0};
  // Ids of the blobs and folders git listed or wrote here: a commit asks git only about the rest.
  // Objects are never removed while the binding lock is held (no gc runs on this repository).
  mutable std::unordered_set<std::string> present_objects_;
  // Root tree ids of commits compared here, by commit.
  mutable std::map<SnapshotGitRevision, std::string> tree_ids_;
  // The commit's root tree id as git names it, kept.
  std::expected<std::string, SnapshotGitError> stored_tree_id(const SnapshotGitRevision& revision) const;
  // Snapshot digests of commits' trees, by commit.
  mutable std::map<SnapshotGitRevision, std::string> digests_;
  // Under read_mutex_.
  const snapshot_format::SnapshotFileTree* remembered_tree(const SnapshotGitRevision& revision) const;
  void remember_tree(const SnapshotGitRevision& revision, snapshot_format::SnapshotFileTree tree) const;
  const base::FileSystem* file_system_ = base::real_file_system().get();

public:
  // The file system the journal is flushed and written through (a test wraps the real one).
  void set_file_system(const base::FileSystem& file_system) { file_system_ = &file_system; }
  const base::FileSystem& file_system() const { return *file_system_; }
};

}  // namespace orvane::host_services
