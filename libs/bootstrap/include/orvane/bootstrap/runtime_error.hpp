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
#include <type_traits>
#include <variant>
#include <vector>

// The feature errors and records this face only names; runtime_error_value.hpp holds them complete.
namespace orvane::base {
class Error;
template <class Tag>
class TextError;
struct StateTextTag;
}  // namespace orvane::base
namespace orvane::content_contracts {
class LibraryError;
}  // namespace orvane::content_contracts
namespace orvane::discovery {
class BatchDecisionError;
class SourceLifecycleError;
namespace contracts {
class DescriptionTranslationError;
}  // namespace contracts
namespace feature {
struct SourceCommandError;
}  // namespace feature
}  // namespace orvane::discovery
namespace orvane::extension_runtime {
class RegistryError;
}  // namespace orvane::extension_runtime
namespace orvane::membership_sync {
class SnapshotBackupError;
class SnapshotHistoryRestoreError;
class SnapshotSyncExecutionError;
class SnapshotSyncReviewError;
}  // namespace orvane::membership_sync
namespace orvane::settings_contracts {
class SettingsError;
}  // namespace orvane::settings_contracts
namespace orvane::skills {
class SkillsError;
}  // namespace orvane::skills
namespace orvane::subagents {
struct SubagentsError;
}  // namespace orvane::subagents
namespace orvane::sync_contracts {
class SnapshotCaptureError;
struct SnapshotHistoryRestoreProgress;
struct SnapshotImportProtectionReceipt;
}  // namespace orvane::sync_contracts
namespace orvane::persistence {
class StoreError;
namespace state {
using StateError = StoreError;
}  // namespace state
}  // namespace orvane::persistence

namespace orvane::bootstrap {

struct ManagedStateRecovery;
// The public record of a failure: public_runtime_error.hpp.
struct PublicRuntimeError;

namespace detail {
template <typename Case, typename Variant>
struct is_kind : std::false_type {};
template <typename Case, typename... Kinds>
struct is_kind<Case, std::variant<Kinds...>> : std::disjunction<std::is_same<Case, Kinds>...> {};
}  // namespace detail

class RuntimeError {
public:
  // The kinds that hold a feature's record by value are complete in runtime_error_value.hpp.
  struct SourceOperation;
  // A subagents failure: its code text, and the file at fault of an unsafe native path.
  struct Subagents {
    std::string code;
    std::string detail;
  };
  // A failure after `protection` was taken; the inner error may be any kind.
  struct Protected;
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
  struct UnsettledRecovery;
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

  // Each kind wraps as it stands. Told by its name alone, so that a conversion tried from any other
  // type needs none of the kinds complete.
  template <typename Case>
    requires detail::is_kind<Case, Value>::value
  RuntimeError(Case value)  // NOLINT: implicit on purpose, each kind wraps
      : value_(std::make_shared<const Value>(std::move(value))) {}
  RuntimeError(const persistence::state::StateError& error);  // NOLINT: as below
  // A coded failure of no kind of its own (the call gate's): as `from_gate` words it.
  RuntimeError(const base::Error& error) : RuntimeError(from_gate(error)) {}  // NOLINT: as above
  RuntimeError(const subagents::SubagentsError& error);  // NOLINT: as above
  // A discovery store's failure (`sources::StorageError`, the failure of managed state), as the
  // source kind words it.
  RuntimeError(const base::TextError<base::StateTextTag>& error);  // NOLINT: as above
  // The cloud flows' failures, as `from_sync` words them.
  RuntimeError(const membership_sync::SnapshotSyncExecutionError& error) : RuntimeError(from_sync(error)) {}  // NOLINT
  RuntimeError(const membership_sync::SnapshotSyncReviewError& error) : RuntimeError(from_sync(error)) {}  // NOLINT
  RuntimeError(const membership_sync::SnapshotHistoryRestoreError& error) : RuntimeError(from_sync(error)) {}  // NOLINT
  RuntimeError(const discovery::feature::SourceCommandError& error);  // NOLINT: as above

  static RuntimeError public_code(std::string code, std::string detail = {});
  static RuntimeError source_operation(std::optional<std::string> operation_id, discovery::SourceLifecycleError error);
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

  Kind kind() const;
  const Value& value() const;
  template <typename Case>
  const Case* get_if() const { return std::get_if<Case>(value_.get()); }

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
  // Held out of line, so that this face needs none of the kinds complete; never changed once made,
  // so copies share it.
  std::shared_ptr<const Value> value_;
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
