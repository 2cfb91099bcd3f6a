#pragma once
// The interfaces through which the cloud sync engine and the backup use cases reach storage,
// git, the network and the library, in declaration order (the three error types of this
// module: port_errors.hpp). Implementations live with the state database (baselines, capture,
// apply), the host adapters (sync repository, transport, service controls, merger, activity
// and backup folders), the source provider registry (source configuration, import boundary) and
// the engine itself (device planner and session). Every interface is handed over as a shared handle; each
// implementation says whether it may be used from several threads.
//
// The compare-and-swap operations (`save_pending_sync`, `clear_pending_sync`, `publish`,
// `confirm_sync_baseline`, `SnapshotSyncActivityStore::compare_and_swap`) are how two devices or
// two processes avoid losing each other's update: the loser gets a stale or head-changed error
// and starts again from a fresh read.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/account-contracts/account_records.hpp"
#include "orvane/base/try.hpp"
#include "orvane/account-contracts/account_secret.hpp"
#include "orvane/agent-contracts/agent_provider_error.hpp"
#include "orvane/agent-contracts/entry_plan.hpp"
#include "orvane/agent-contracts/native_config.hpp"
#include "orvane/base/error.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "orvane/snapshot-format/model.hpp"
#include "orvane/snapshot-format/snapshot_error.hpp"
#include "orvane/source-contracts/portable_source_configuration.hpp"
#include "orvane/source-contracts/source_provider_error.hpp"
#include "orvane/source-contracts/source_provider_id.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"
#include "orvane/sync-contracts/backup.hpp"
#include "orvane/sync-contracts/baseline.hpp"
#include "orvane/sync-contracts/git.hpp"
#include "orvane/sync-contracts/import.hpp"
#include "orvane/sync-contracts/port_errors.hpp"
#include "orvane/sync-contracts/port_fwd.hpp"
#include "orvane/sync-contracts/remote.hpp"
#include "orvane/sync-contracts/remote/history.hpp"
#include "orvane/sync-contracts/synchronization/activity.hpp"
#include "orvane/sync-contracts/synchronization/operation.hpp"
#include "orvane/sync-contracts/transfer.hpp"

namespace orvane::sync_contracts {

// ---- records passed through the interfaces --------------------------------------------------

inline constexpr std::size_t max_commit_message_bytes = 1024;

// A commit of the local sync repository: its message and time (author and committer date
// "@<seconds> +0000").
struct SnapshotCommitDescription {
  std::string message;
  std::int64_t time_seconds = 0;

  // After trimming white space not empty, at most 1024 bytes, no NUL; time not negative.
  bool is_valid() const;

  friend bool operator==(const SnapshotCommitDescription&, const SnapshotCommitDescription&) = default;
};

inline constexpr std::string_view save_local_snapshot_message = "Save local account snapshot";

// A synchronised apply: the import, the baseline to confirm, the baseline expected to be
// current and the tree the cloud accepted (whose digest is the new baseline's acceptance).
struct SnapshotSyncApplyPlan {
  SnapshotImportPlan import;
  SnapshotSyncBaseline baseline;
  std::optional<SnapshotSyncBaseline> expected;
  SnapshotFileTree tree;
};

// ---- interfaces, in declaration order ---------------------------------------------------------

// The local sync repository of one binding.
class SnapshotGitStore {
public:
  virtual ~SnapshotGitStore() = default;
  // The stored journal or none; a journal that fails to read or validate is an error.
  virtual std::expected<std::optional<SnapshotPendingSync>, SnapshotGitError> pending_sync() const = 0;
  // Stores `journal` only if the stored one equals `expected` (none: nothing stored), else
  // `snapshot_git_head_changed`. Validates the journal first and pins the revisions it names.
  virtual std::expected<void, SnapshotGitError> save_pending_sync(const std::optional<SnapshotPendingSync>& expected,
                                                                  const SnapshotPendingSync& journal) = 0;
  // Removes the journal only if the stored one equals `expected`, else head changed.
  virtual std::expected<void, SnapshotGitError> clear_pending_sync(const SnapshotPendingSync& expected) = 0;
  virtual std::expected<std::optional<SnapshotGitRevision>, SnapshotGitError> head() const = 0;
  virtual std::expected<SnapshotFileTree, SnapshotGitError> read(const SnapshotGitRevision& revision) const = 0;
  // Whether the commit's tree is exactly `tree`. A store that can tell from ids alone answers
  // without reading the commit's files; this one reads them.
  virtual std::expected<bool, SnapshotGitError> holds_tree(const SnapshotGitRevision& revision,
                                                           const SnapshotFileTree& tree) const {
    ORVANE_TRY(stored, read(revision));
    return *stored == tree;
  }
  // The snapshot digest of the commit's tree, as `read` gives it. A store that keeps what it
  // digested answers again without hashing the files; this one reads and hashes them each time.
  virtual std::expected<std::string, SnapshotGitError> snapshot_digest(const SnapshotGitRevision& revision) const {
    ORVANE_TRY(stored, read(revision));
    return snapshot_format::snapshot_digest(*stored);
  }
  // Zero to two distinct parents, each a commit of this repository. Does not move the branch.
  virtual std::expected<SnapshotGitRevision, SnapshotGitError> create_commit(
      const SnapshotFileTree& tree, const std::vector<SnapshotGitRevision>& parents,
      const SnapshotCommitDescription& description) = 0;
  // Moves the branch only if it still points at `expected_head` (none: no branch), else head
  // changed.
  virtual std::expected<void, SnapshotGitError> publish(const std::optional<SnapshotGitRevision>& expected_head,
                                                        const SnapshotGitRevision& revision) = 0;
  virtual std::expected<std::optional<SnapshotGitRevision>, SnapshotGitError> common_ancestor(
      const SnapshotGitRevision& first, const SnapshotGitRevision& second) const = 0;
};

// Fetch and push against the cloud repository. Every operation holds the repository's network
// lease and refuses a remote or access that is not its own with `snapshot_git_remote_invalid`.
class SnapshotGitTransport {
public:
  virtual ~SnapshotGitTransport() = default;
  // The revision the cloud branch points at, now readable locally; none for an empty branch.
  virtual std::expected<std::optional<SnapshotGitRevision>, SnapshotGitTransferError> fetch(
      const SnapshotPreparedRepository& remote, const account_contracts::AccountAccess& access) = 0;
  virtual std::expected<SnapshotGitRevision, SnapshotGitTransferError> fetch_version(
      const SnapshotPreparedRepository& remote, const account_contracts::AccountAccess& access,
      const SnapshotGitRevision& revision) = 0;
  // Fast-forwards only; returns the candidate once the cloud branch points at it.
  virtual std::expected<SnapshotGitRevision, SnapshotGitTransferError> push(
      const SnapshotPreparedRepository& remote, const account_contracts::AccountAccess& access,
      const SnapshotGitPush& push) = 0;
};

// The sync service's repository endpoints. An account id that is not 64 lowercase hex digits or
// a token that is not well formed fails with "account_credentials_invalid" before any request.
class SnapshotRepositoryControl {
public:
  virtual ~SnapshotRepositoryControl() = default;
  virtual std::expected<std::uint64_t, SnapshotRemoteError> generation(
      const SnapshotPreparedRepository& remote, const account_contracts::AccountSecret& access_token) = 0;
  // Provisions (or returns) the account's repository; an answer with another git URI, branch
  // or generation 0 is `snapshot_remote_response_invalid`.
  virtual std::expected<SnapshotPreparedRepository, SnapshotRemoteError> prepare(
      std::string_view account_id, const account_contracts::AccountSecret& access_token) = 0;
};

// What the cloud holds after a push.
class SnapshotAcceptanceControl {
public:
  virtual ~SnapshotAcceptanceControl() = default;
  // The acceptance is present when the cloud branch holds the candidate (at it or beyond it).
  virtual std::expected<SnapshotAcceptedState, SnapshotRemoteError> published(
      const SnapshotPreparedRepository& remote, const account_contracts::AccountSecret& access_token,
      const SnapshotGitRevision& candidate) = 0;
  // The acceptance of what the cloud branch points at now; absent for an empty branch.
  virtual std::expected<SnapshotAcceptedState, SnapshotRemoteError> accepted(
      const SnapshotPreparedRepository& remote, const account_contracts::AccountSecret& access_token) = 0;
};

// Retained cloud versions. Same credential checks as the repository control.
class SnapshotHistoryControl {
public:
  virtual ~SnapshotHistoryControl() = default;
  // One page, validated against the account; a cursor that breaks the cursor rule is
  // `snapshot_history_invalid_request` before any request.
  virtual std::expected<SnapshotHistoryPage, SnapshotRemoteError> history(
      std::string_view account_id, const account_contracts::AccountSecret& access_token,
      std::string_view cursor) = 0;
  // The caller validates the look-up.
  virtual std::expected<SnapshotHistoryLookup, SnapshotRemoteError> history_version(
      std::string_view account_id, const account_contracts::AccountSecret& access_token,
      const SnapshotGitRevision& revision) = 0;
};

// Three-way merge of a text file that is not JSON.
class SnapshotTextMerger {
public:
  virtual ~SnapshotTextMerger() = default;
  // The merged bytes, none when the three conflict, an error when the merge could not run.
  virtual std::expected<std::optional<std::vector<std::uint8_t>>, base::Error> merge(
      const std::vector<std::uint8_t>& base, const std::vector<std::uint8_t>& local,
      const std::vector<std::uint8_t>& remote) = 0;
};

// The sync activity of one owner. An invalid owner is `snapshot_baseline_invalid`, a held lock
// `snapshot_sync_busy`, a lost race `snapshot_baseline_stale`, a file-system failure
// `snapshot_baseline_storage_unavailable`.
class SnapshotSyncActivityStore {
public:
  virtual ~SnapshotSyncActivityStore() = default;
  virtual std::expected<std::optional<SnapshotSyncActivity>, SnapshotBaselineError> read(
      const SnapshotSyncOwner& owner) const = 0;
  // Replaces the record named by `activity.owner` only if it still equals `expected`.
  virtual std::expected<void, SnapshotBaselineError> compare_and_swap(
      const std::optional<SnapshotSyncActivity>& expected, const SnapshotSyncActivity& activity) = 0;
};

// How many stale swaps in a row the activity updater tolerates before `snapshot_sync_busy`.
inline constexpr int max_activity_swap_attempts = 3;

// A tree beside its `snapshot_digest`.
struct DigestedSnapshotFileTree {
  SnapshotFileTree tree;
  std::string digest;
};

// Backup folders on disk.
class SnapshotDirectoryStore {
public:
  virtual ~SnapshotDirectoryStore() = default;
  // Writes a new backup folder; a destination inside a managed folder or one that exists is
  // refused.
  virtual std::expected<SnapshotExportReceipt, SnapshotDirectoryError> write_export(
      const std::filesystem::path& destination, const SnapshotFileTree& tree,
      const std::vector<std::filesystem::path>& managed_folders) = 0;
  // The folder's tree, verified against its manifest.
  virtual std::expected<SnapshotFileTree, SnapshotDirectoryError> read_export(
      const std::filesystem::path& folder) const = 0;
  // The same with the tree's snapshot digest, taken in the read that verifies its files: each
  // file is read once.
  virtual std::expected<DigestedSnapshotFileTree, SnapshotDirectoryError> read_digested_export(
      const std::filesystem::path& folder) const = 0;
};

// Baselines and observed generations per binding. A binding that does not validate is refused
// with `snapshot_baseline_invalid`.
class SnapshotBaselineStore {
public:
  virtual ~SnapshotBaselineStore() = default;
  virtual std::expected<void, SnapshotBaselineError> observe_sync_generation(const SnapshotSyncBinding& binding) = 0;
  // Bindings of the same account and service seen under lower generations, newest first.
  virtual std::expected<std::vector<SnapshotSyncBinding>, SnapshotBaselineError> sync_previous_generations(
      const SnapshotSyncBinding& binding) const = 0;
  // The most recent baseline of the binding's account and service under any generation.
  virtual std::expected<std::optional<SnapshotSyncBaseline>, SnapshotBaselineError> sync_generation_baseline(
      const SnapshotSyncBinding& binding) const = 0;
  virtual std::expected<std::optional<SnapshotSyncBaseline>, SnapshotBaselineError> sync_baseline(
      const SnapshotSyncBinding& binding) const = 0;
  // Both validate; same repository, generation not decreasing (else invalid); replaces only
  // if the stored one still equals `expected` (else stale).
  virtual std::expected<void, SnapshotBaselineError> confirm_sync_baseline(
      const std::optional<SnapshotSyncBaseline>& expected, const SnapshotSyncBaseline& baseline) = 0;
};

// Applies a synchronised snapshot and confirms its baseline in one step.
class AccountSnapshotSyncApply {
public:
  virtual ~AccountSnapshotSyncApply() = default;
  virtual std::expected<SnapshotImportReceipt, SnapshotApplyError> apply_synchronized_snapshot(
      const SnapshotSyncApplyPlan& plan, const SourceConfigurationExporter& exporter,
      SnapshotDeviceSession& session) = 0;
};

// Reads the library as a snapshot.
class AccountSnapshotCapture {
public:
  virtual ~AccountSnapshotCapture() = default;
  // The folders the library manages, which backups must not be written into.
  virtual std::expected<std::set<std::filesystem::path>, SnapshotCaptureError> snapshot_backup_roots() const = 0;
  // The whole library in one consistent read.
  virtual std::expected<snapshot_format::model::AccountSnapshot, SnapshotCaptureError> capture_account_snapshot(
      const SourceConfigurationExporter& exporter) const = 0;
};

// Portable source configuration.
class SourceConfigurationExporter {
public:
  virtual ~SourceConfigurationExporter() = default;
  // Fails when the provider is missing or exports a source that does not match its binding.
  virtual std::expected<source_contracts::SourceObject, source_contracts::SourceProviderError>
  export_source_configuration(const source_contracts::SourceProviderId& provider,
                              const source_contracts::KnownProviderSource& source) const = 0;
};

// Applies an imported snapshot.
class AccountSnapshotApply {
public:
  virtual ~AccountSnapshotApply() = default;
  // Refuses a plan whose prepared sources are not keyed by exactly the snapshot's sources or do
  // not fit them ("snapshot_invalid" with the detail), goes on only when the local state still
  // has the plan's local digest, journals the import under a new UUID v7 operation id.
  virtual std::expected<SnapshotImportReceipt, SnapshotApplyError> apply_account_snapshot(
      const SnapshotImportPlan& plan, const SourceConfigurationExporter& exporter,
      SnapshotDeviceSession& session) = 0;
};

// Turns portable sources back into local ones.
class SourceConfigurationRestorer {
public:
  virtual ~SourceConfigurationRestorer() = default;
  // `mapping` is the local directory the user chose for the source key, if any.
  virtual std::expected<source_contracts::RestoredSourceConfiguration, source_contracts::SourceProviderError>
  restore_source_configuration(const source_contracts::SourceObject& source, std::string_view source_key,
                               std::optional<std::string_view> mapping) const = 0;
};

// Holding it keeps the source operation locks an import took; destroying it releases them.
class SnapshotSourceOperationGuard {
public:
  virtual ~SnapshotSourceOperationGuard() = default;
};

// Exclusion against source operations during an import.
class SnapshotSourceOperationBoundary {
public:
  virtual ~SnapshotSourceOperationBoundary() = default;
  virtual std::expected<std::unique_ptr<SnapshotSourceOperationGuard>, source_contracts::SourceProviderError>
  acquire_import_boundary(const std::set<source_contracts::SourceProviderId>& providers) const = 0;
};

// Starts the device session of one apply.
class SnapshotDevicePlanner {
public:
  virtual ~SnapshotDevicePlanner() = default;
  // Fixes this device's home folder, detected agents and managed folders for the apply.
  virtual std::expected<std::unique_ptr<SnapshotDeviceSession>, SnapshotApplyError> begin() = 0;
};

inline constexpr std::string_view agent_unavailable_code = "agent_unavailable";
inline constexpr std::string_view agent_unavailable_message = "Agent is unavailable on this device";
inline constexpr std::string_view subagent_unsupported_code = "subagent_unsupported";
inline constexpr std::string_view native_roles_unsupported_message = "Native roles are unsupported";
inline constexpr std::string_view native_role_prompt_unsupported_message = "Native role prompt is unsupported";

// What this device accepts during one apply.
class SnapshotDeviceSession {
public:
  virtual ~SnapshotDeviceSession() = default;
  virtual std::filesystem::path home() const = 0;
  virtual std::vector<std::filesystem::path> backup_roots() const = 0;
  // The agent's entry for a library skill (its name and the artifact folder the entry points
  // to); "agent_unavailable" when the agent is not installed or not active here.
  virtual std::expected<agent_contracts::AgentEntryPlan, agent_contracts::AgentProviderError> skill_entry(
      std::string_view agent_id, std::string_view skill_name, const std::filesystem::path& artifact) const = 0;
  // True while detection still gives the agents the session holds.
  virtual bool revalidate() const = 0;
  virtual bool agent_active(std::string_view agent_id) const = 0;
  // The agent's native configuration plan for the subagent with its member skills bound to
  // their links; "agent_unavailable" or "subagent_unsupported".
  virtual std::expected<agent_contracts::NativeSubagentPlan, agent_contracts::AgentProviderError> subagent(
      std::string_view agent_id, const agent_contracts::NativeSubagentDefinition& subagent) const = 0;
};

}  // namespace orvane::sync_contracts
