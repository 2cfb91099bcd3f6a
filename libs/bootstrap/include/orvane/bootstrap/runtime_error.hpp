#pragma once
// The one error of every runtime operation. It wraps the failing feature's error and gives the
// three things both programs show: a stable code, a public record (English message from the
// public message table plus what a caller needs to act) and the command-line exit status.
//
// The cloud flows' failures nest: a failure after a protection was taken carries that receipt
// around the inner error, and a history restore that failed partway carries how far it came.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/bootstrap/managed_state_recovery.hpp"
#include "orvane/content-contracts/library_error.hpp"
#include "orvane/discovery/batch_decision_error.hpp"
#include "orvane/discovery/description_translation_records.hpp"
#include "orvane/discovery/source_command_error.hpp"
#include "orvane/discovery/source_lifecycle_error.hpp"
#include "orvane/extension-runtime/registry_error.hpp"
#include "orvane/membership-sync/backup_error.hpp"
#include "orvane/membership-sync/sync_coordinator_error.hpp"
#include "orvane/settings-contracts/settings_error.hpp"
#include "orvane/skills/skills_error.hpp"
#include "orvane/sources/discovery_records.hpp"
#include "orvane/subagents/subagents_error.hpp"
#include "orvane/sync-contracts/port.hpp"

namespace orvane::persistence {
class StoreError;
namespace state {
using StateError = StoreError;
}  // namespace state
}  // namespace orvane::persistence

namespace orvane::bootstrap {

// The public record of a failure. The exit status is not part of any wire form.
struct PublicRuntimeError {
  std::string code;
  std::string message;
  // What exactly failed or was refused, when the failure says more than its code's message (the
  // same for every failure of a code): for the managed state and the data directory, the storage's
  // own account with the system's reason (no space, read-only, permission, I/O error); for a skills
  // failure or a refused source input, the agent, the path or the check.
  std::optional<std::string> detail;
  // What mends the failure when a command does ("Run `orvane skills recover` ..."); absent
  // when retrying or changing the request is all there is to do.
  std::optional<std::string> hint;
  std::optional<std::string> field;
  // The check that refused an extension package ("package_unsafe_entry", ...); its member or
  // manifest key is `field`.
  std::optional<std::string> detail_code;
  bool retryable = false;
  std::optional<std::string> operation_id;
  std::optional<sources::BatchProgress> progress;
  std::optional<sources::DiscoveryConflict> conflict;
  std::vector<std::string> blocked_agent_ids;
  // What was protected before local state was overwritten (a backup import's or a cloud flow's).
  std::optional<sync_contracts::SnapshotImportProtectionReceipt> protection;
  // How far a history restore that failed partway came.
  std::optional<sync_contracts::SnapshotHistoryRestoreProgress> history_restore;
  // What a recovery that left rows unsettled did, and what it left.
  std::optional<ManagedStateRecovery> recovery;
  std::uint8_t exit_status = 1;
  // The code the failure began with where that is not `code` ("enoent" under "source_io"), for
  // diagnosis; like the exit status, in no wire form.
  std::string cause;
};

class RuntimeError {
public:
  struct SourceOperation {
    std::optional<std::string> operation_id;
    discovery::SourceLifecycleError error;
  };
  // A subagents failure: its code text, and the file at fault of an unsafe native path.
  struct Subagents {
    std::string code;
    std::string detail;
  };
  // A failure after `protection` was taken; the inner error may be any kind.
  struct Protected {
    sync_contracts::SnapshotImportProtectionReceipt protection;
    std::shared_ptr<const RuntimeError> inner;
  };
  // A history restore that failed after it began, with what it had done.
  struct HistoryRestore {
    std::shared_ptr<const RuntimeError> inner;
    std::shared_ptr<const sync_contracts::SnapshotHistoryRestoreProgress> progress;
  };
  // A failure of the managed state, held by pointer: this face names the state's error without
  // reaching the state's headers.
  struct Persistence {
    std::shared_ptr<const persistence::state::StateError> error;
  };
  struct Internal {};
  // A plain operating-system I/O failure, read through its message text.
  struct Io {
    std::string message;
  };
  // A failure that is already a code; the detail stays with the value.
  struct Public {
    std::string code;
    std::string detail;
  };
  // A recovery that ran and left journal rows unsettled ("state_failed"): what it did and what
  // is left, with the path or record at fault.
  struct UnsettledRecovery {
    ManagedStateRecovery recovery;
  };
  enum class Kind : std::uint8_t {
    Persistence,
    Library,
    Extension,
    Source,
    SourceOperation,
    Decision,
    Skills,
    Subagents,
    Settings,
    Translation,
    SnapshotCapture,
    Backup,
    Protected,
    HistoryRestore,
    Internal,
    Io,
    Public,
    UnsettledRecovery,
  };
  using Value = std::variant<Persistence, content_contracts::LibraryError,
                             extension_runtime::RegistryError, discovery::SourceLifecycleError, SourceOperation,
                             discovery::BatchDecisionError, skills::SkillsError, Subagents,
                             settings_contracts::SettingsError, discovery::contracts::DescriptionTranslationError,
                             sync_contracts::SnapshotCaptureError, membership_sync::SnapshotBackupError, Protected,
                             HistoryRestore, Internal, Io, Public, UnsettledRecovery>;

  template <typename Case>
    requires std::is_constructible_v<Value, Case>
  RuntimeError(Case value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose, each kind wraps
  RuntimeError(const persistence::state::StateError& error);  // NOLINT: as below
  RuntimeError(const subagents::SubagentsError& error) : value_(Subagents{error.code, error.detail}) {}  // NOLINT: as above
  // The cloud flows' failures, as `from_sync` words them.
  RuntimeError(const membership_sync::SnapshotSyncExecutionError& error) : RuntimeError(from_sync(error)) {}  // NOLINT
  RuntimeError(const membership_sync::SnapshotSyncReviewError& error) : RuntimeError(from_sync(error)) {}  // NOLINT
  RuntimeError(const membership_sync::SnapshotHistoryRestoreError& error) : RuntimeError(from_sync(error)) {}  // NOLINT
  RuntimeError(const discovery::feature::SourceCommandError& error)  // NOLINT: as above
      : value_(SourceOperation{error.operation_id, error.error}) {}

  static RuntimeError public_code(std::string code, std::string detail = {}) {
    return Public{std::move(code), std::move(detail)};
  }
  static RuntimeError source_operation(std::optional<std::string> operation_id, discovery::SourceLifecycleError error) {
    return SourceOperation{std::move(operation_id), std::move(error)};
  }
  static RuntimeError protected_by(sync_contracts::SnapshotImportProtectionReceipt protection, RuntimeError inner);
  static RuntimeError history_restore(RuntimeError inner, sync_contracts::SnapshotHistoryRestoreProgress progress);
  // The cloud flows' failures. Account and baseline failures keep their codes (as `Public`, with
  // "Account synchronization could not be completed." as detail), backup and apply failures
  // become the backup kind, and a snapshot format failure anywhere inside a sync failure is
  // "invalid_snapshot" unless it is one of its two cases of their own.
  static RuntimeError from_sync(const membership_sync::SnapshotSyncExecutionError& error);
  static RuntimeError from_sync(const membership_sync::SnapshotSyncReviewError& error);
  static RuntimeError from_sync(const membership_sync::SnapshotHistoryRestoreError& error);
  // A task gate refusal ("runtime_closing", "internal") as the kind it stands for.
  static RuntimeError from_gate(const base::Error& error);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Value& value() const { return value_; }
  template <typename Case>
  const Case* get_if() const { return std::get_if<Case>(&value_); }

  std::string stable_code() const;
  // The wrapped error's own text, for logs; never shown in place of the public message.
  std::string detail() const;
  std::uint8_t exit_code() const;
  bool retryable() const;
  std::optional<std::string> operation_id() const;
  std::vector<std::string> blocked_agent_ids() const;
  PublicRuntimeError public_error() const;
  // The code the failure began with where that is not its stable code: the one a conversion
  // named (`base::caused_by`), else the wrapped error's first code; empty when there is none.
  std::string cause() const;
  void name_cause(std::string code) { cause_ = std::move(code); }

private:
  Value value_;
  std::string cause_;
};

// The exit status the public code table gives a code, whatever error carries it.
std::optional<std::uint8_t> public_exit_code(std::string_view code);

namespace synchronization {
struct PublicPolicy {
  std::uint8_t exit_status;
  bool retryable;
};
std::optional<PublicPolicy> public_policy(std::string_view code);
}  // namespace synchronization

}  // namespace orvane::bootstrap
