/*
 * Turns the failures of the feature libraries into one RuntimeError value and reads that value
 * back as a stable code, a detail text, an exit status, a retry flag and a full public record. The
 * constructors and the from_sync conversions pick the variant case on the way in, and the
 * accessors visit that case on the way out. The stable code ties them together: the public_exit
 * table is asked about it first, and the kind of failure decides only where the table has no row.
 * Protected and HistoryRestore wrap another RuntimeError, so code, detail and public record come
 * from the inner failure, with the receipt or progress added on top.
 */
#include "orvane/bootstrap/runtime_error.hpp"

#include <utility>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "full_disk.hpp"
#include "orvane/bootstrap/public_messages.hpp"
#include "orvane/bootstrap/public_runtime_error.hpp"
#include "orvane/bootstrap/runtime_account.hpp"
#include "orvane/bootstrap/runtime_error_value.hpp"

namespace orvane::bootstrap {
namespace {

using persistence::state::StateError;
using content_contracts::LibraryError;
using discovery::BatchDecisionError;
using discovery::SourceLifecycleError;
using extension_runtime::RegistryErrorKind;
using Translation = discovery::contracts::DescriptionTranslationError;

// An Io failure has no field for an operation, so its message carries one after this prefix:
// "source_busy:op-7" reads as code source_busy with operation id "op-7". stable_code, exit_code
// and operation_id all depend on this form.
constexpr std::string_view source_busy_prefix = "source_busy:";

// The bare prefix counts as busy too; operation_id then answers an empty string rather than
// nothing.
bool is_source_busy(std::string_view message) {
  return message.size() >= source_busy_prefix.size() && message.starts_with(source_busy_prefix);
}

std::string persistence_code(const StateError& error) { return std::string(error.code()); }

// Begins with a space because it is appended straight after the full stop of a sentence.
constexpr std::string_view start_over =
    " Restore a backup, or move the data directory aside to start with an empty library.";

constexpr std::string_view choose_another =
    "Nothing in it was changed. Give an empty or new folder for a new library, or the data directory of an "
    "existing one.";

// The message of a failure that names a place in the data directory: the place is part of it.
std::optional<std::string> located_message(const StateError& error) {
  const std::string place(error.location());
  // A kind without a place of its own answers nothing, and public_error then keeps the shared
  // message for the code.
  switch (error.kind()) {
    case StateError::Kind::Damaged:
      return "The state database is damaged: " + place + "." + std::string(start_over);
    case StateError::Kind::Missing:
      return "The state database is missing while library content is present: " + place + "." +
             std::string(start_over);
    case StateError::Kind::ReadOnly: return "The data directory is not writable: " + place + ".";
    case StateError::Kind::NotDataDirectory:
      return "The folder is not a data directory: " + place + " holds other files and no library. " +
             std::string(choose_another);
    default: return std::nullopt;
  }
}

// Codes of failures of the managed state or the data directory, whose record carries the
// storage's own text as detail: the public message alone cannot say which system error it was.
bool storage_failure_code(std::string_view code) {
  // The match is on the final code and not on the kind of failure, so an Io failure or an
  // unsettled recovery that reads "state_failed" gets its detail as well.
  for (std::string_view storage_code : {"state_failed", "state_missing", "data_directory_read_only",
                                        "data_directory_unrecognized", "unsupported_state", "library_failed",
                                        "extension_io", "translation_storage_failed"})
    if (code == storage_code) return true;
  return false;
}

// Source failures that wrap a library error come through here too, so the same library failure
// reads the same code whichever way it arrived.
std::string library_code(const LibraryError& error) {
  switch (error.kind()) {
    case LibraryError::Kind::FrozenAgents: return "agent_extension_inactive";
    case LibraryError::Kind::Busy: return "busy";
    case LibraryError::Kind::NameConflict: return "skill_name_conflict";
    // The removal case brings its own code as the first half of its payload. The dereference
    // relies on the kind and the stored case agreeing.
    case LibraryError::Kind::Removal: return error.get_if<LibraryError::Removal>()->first;
    default: return "library_failed";
  }
}

// Package failures share one public code whatever the registry calls them; every other kind keeps
// the registry's own code.
std::string extension_code(const extension_runtime::RegistryError& error) {
  if (error.kind() == RegistryErrorKind::Package) return "extension_package_invalid";
  return std::string(error.code());
}

// A lifecycle failure that wraps another part's failure answers with that part's code, so callers
// see the reason and not the wrapper. Persistence is the exception: it reads "state_failed"
// whatever code the storage gave.
std::string source_code(const SourceLifecycleError& error) {
  switch (error.kind()) {
    case SourceLifecycleError::Kind::Persistence: return "state_failed";
    case SourceLifecycleError::Kind::MutationGuard: return std::string(error.mutation_error()->code());
    case SourceLifecycleError::Kind::Library: return library_code(*error.library_error());
    case SourceLifecycleError::Kind::Provider: return std::string(error.provider_error()->code());
    default: return std::string(error.code());
  }
}

// Asked only when the code has no row in the table. The wrapped mutation or provider failure knows
// whether a retry can help; a lifecycle failure that wraps neither is not retryable.
bool source_retryable(const SourceLifecycleError& error) {
  if (const auto* mutation = error.mutation_error()) return mutation->retryable();
  if (const auto* provider = error.provider_error()) return provider->retryable;
  return false;
}

// The case is chosen at compile time, and the last branch takes whatever is not named. A new
// decision case therefore compiles and exits with 30 unless it is given a branch here.
std::uint8_t decision_exit(const BatchDecisionError& error) {
  return std::visit(
      []<typename Case>(const Case&) -> std::uint8_t {
        if constexpr (std::is_same_v<Case, BatchDecisionError::ConfirmationRequired>) return 40;
        else if constexpr (std::is_same_v<Case, BatchDecisionError::PreviewStale>) return 41;
        else if constexpr (std::is_same_v<Case, BatchDecisionError::Incomplete>) return 31;
        else return 30;  // inactive agents, a preflight refusal, a name conflict
      },
      error.value());
}

// Both the kind and the code are needed: other source checks that failed are not stale, and
// exit_code gives them 20 where a stale one gets 30.
bool skills_stale_check(const skills::SkillsError& error) {
  return error.kind() == skills::SkillsError::Kind::SourceCheck && error.code() == "source_check_stale";
}

// Joins several lambdas into one visitor by inheriting each call operator. A visit that lists its
// cases without a final "const auto&" stops compiling when an alternative matches none of them; a
// visit with one sends the new alternative there silently.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

// A snapshot format failure reads "invalid_snapshot", except for its two cases of their own.
std::string snapshot_code(std::string_view code) {
  // Only these two codes pass through. Any other snapshot format code is folded into the shared
  // one below, so a new code stays hidden from callers until it is added to this test.
  if (code == snapshot_format::codes::unsupported_snapshot_format ||
      code == snapshot_format::codes::snapshot_text_merge_unavailable)
    return std::string(code);
  return "invalid_snapshot";
}

// The snapshot format failure a sync failure is or wraps, as its code.
std::optional<std::string> wrapped_snapshot_code(const membership_sync::SnapshotSyncError& error) {
  // The places a snapshot failure can sit are tried from the direct one to the nested ones, and
  // the first hit wins. Each step checks its pointer before going deeper, since a git or transfer
  // failure need not come from a snapshot.
  if (const auto* snapshot = error.snapshot_error()) return snapshot_code(snapshot->code());
  if (const auto* git = error.git_error(); git && git->snapshot_error())
    return snapshot_code(git->snapshot_error()->code());
  if (const auto* transfer = error.transfer_error();
      transfer && transfer->git_error() && transfer->git_error()->snapshot_error())
    return snapshot_code(transfer->git_error()->snapshot_error()->code());
  // A confirmation failure has other kinds whose code is not a snapshot code, so its kind is
  // checked before the code is translated.
  if (const auto* confirmation = error.confirmation_error();
      confirmation && confirmation->kind() == membership_sync::SnapshotConfirmationError::Kind::Snapshot)
    return snapshot_code(confirmation->code());
  if (const auto* resolution = error.resolution_error(); resolution && resolution->snapshot_error())
    return snapshot_code(resolution->snapshot_error()->code());
  return std::nullopt;
}

// A snapshot failure found inside takes precedence over the sync error's own code, which would
// only say which stage failed.
RuntimeError sync_failure(const membership_sync::SnapshotSyncError& error) {
  if (auto snapshot = wrapped_snapshot_code(error)) return account_sync_failure(*snapshot);
  return account_sync_failure(error.code());
}

// An apply failure is wrapped in a SnapshotBackupError because capture_failure, blocked_agent_ids
// and public_error look for apply errors there. Passed on as an account failure it would lose its
// skill names, agent ids and detail.
RuntimeError apply_failure(const membership_sync::SnapshotSyncApplyError& error) {
  using Kind = membership_sync::SnapshotSyncApplyError::Kind;
  switch (error.kind()) {
    case Kind::Backup: return *error.backup_error();
    case Kind::Apply: return membership_sync::SnapshotBackupError(*error.apply_error());
    case Kind::Account:
    case Kind::Baseline: break;
  }
  return account_sync_failure(error.code());
}

// Unwraps one layer only; callers recurse through the inner failure's own accessor. The pointer is
// borrowed from the variant and is valid only while that value lives. Null means the failure is
// not a wrapper.
const RuntimeError* nested(const RuntimeError::Value& value) {
  if (const auto* protected_failure = std::get_if<RuntimeError::Protected>(&value)) return protected_failure->inner.get();
  if (const auto* restore = std::get_if<RuntimeError::HistoryRestore>(&value)) return restore->inner.get();
  return nullptr;
}

// The skills feature's own text of a refusal or a storage failure: the skill or agent that was not
// found, the entry path or the check that stopped it. Frozen agents and source checks say theirs in
// other keys.
std::optional<std::string> skills_detail(const skills::SkillsError& error) {
  using SkillsKind = skills::SkillsError::Kind;
  const auto kind = error.kind();
  if (kind == SkillsKind::FrozenAgents || kind == SkillsKind::SourceCheck) return std::nullopt;
  // An empty text answers nothing, so public_error does not replace a detail it already has with
  // an empty one.
  if (error.detail().empty()) return std::nullopt;
  return std::string(error.detail());
}

// The skills a content case names, in the library's order.
std::string skill_names_text(const sync_contracts::SnapshotCaptureError& error) {
  std::string text;
  // The separator goes in only once the text holds something, so "lint" and "review" give "lint,
  // review" and no names give an empty string.
  for (const auto& name : error.skill_names()) text.append(text.empty() ? "" : ", ").append(name);
  return text;
}

// The code, then the skills a content case names, so both programs show which to save.
std::string capture_detail(const sync_contracts::SnapshotCaptureError& error) {
  // With names the result reads "code: lint, review"; without them it is the code alone, which
  // public_error recognises as adding nothing.
  const std::string names = skill_names_text(error);
  return names.empty() ? std::string(error.code()) : std::string(error.code()) + ": " + names;
}

// The capture failure a backup, import or sync failure is, when it is one.
// The backup's entry a check refused, and what is wrong with it: "snapshot/...: why".
std::string refused_backup_entry(const sync_contracts::SnapshotDirectoryError& error) {
  const std::string_view check = error.detail();
  std::string_view why;
  if (check == "export_checksum_mismatch") why = "its size or SHA-256 differs from export.json";
  else if (check == "unlisted_export_file" || check == "unlisted_export_directory") why = "export.json does not list it";
  else if (check == "unsafe_export_entry") why = "it is neither a regular file nor a folder";
  // A check not listed above leaves the reason empty, and the entry stands alone. With
  // "unlisted_export_file" the entry "snapshot/a.json" becomes "snapshot/a.json: export.json does
  // not list it".
  return why.empty() ? error.entry() : error.entry() + ": " + std::string(why);
}

// Looks in three places in turn: the failure itself, the capture error of a backup failure, and
// the capture error of that backup's apply failure. It does not look inside wrappers, whose inner
// failure builds its own record. The pointer refers into the given error, which must outlive it.
const sync_contracts::SnapshotCaptureError* capture_failure(const RuntimeError& error) {
  if (const auto* capture = error.get_if<sync_contracts::SnapshotCaptureError>()) return capture;
  const auto* backup = error.get_if<membership_sync::SnapshotBackupError>();
  if (backup == nullptr) return nullptr;
  if (const auto* capture = backup->capture_error()) return capture;
  const auto* apply = backup->apply_error();
  return apply != nullptr && apply->capture_error() ? &*apply->capture_error() : nullptr;
}

}  // namespace

// The inner failure goes behind a shared pointer because a variant cannot hold its own type by
// value. It is const, so copies of the wrapper can share it.
RuntimeError RuntimeError::protected_by(sync_contracts::SnapshotImportProtectionReceipt protection, RuntimeError inner) {
  return Protected{std::move(protection), std::make_shared<const RuntimeError>(std::move(inner))};
}

// The progress must be present: public_error reads it without a null check.
RuntimeError RuntimeError::history_restore(RuntimeError inner, sync_contracts::SnapshotHistoryRestoreProgress progress) {
  return HistoryRestore{std::make_shared<const RuntimeError>(std::move(inner)),
                        std::make_shared<const sync_contracts::SnapshotHistoryRestoreProgress>(std::move(progress))};
}

// A protected failure recurses, so the wrapper keeps the receipt while the innermost failure
// decides the code, the detail and the exit status. The kinds that only leave the switch are
// reported by their code as account sync failures.
RuntimeError RuntimeError::from_sync(const membership_sync::SnapshotSyncExecutionError& error) {
  using Kind = membership_sync::SnapshotSyncExecutionError::Kind;
  switch (error.kind()) {
    case Kind::Protected: return protected_by(*error.protection(), from_sync(*error.inner()));
    case Kind::Apply: return apply_failure(*error.apply_error());
    case Kind::Sync: return sync_failure(*error.sync_error());
    case Kind::Baseline: break;
  }
  return account_sync_failure(error.code());
}

// Both protected kinds keep the receipt, but differ in what they wrap: one holds another review
// failure and recurses, the other holds an apply failure directly. A required confirmation becomes
// the backup error of the same name, so it reads like one raised by a backup.
RuntimeError RuntimeError::from_sync(const membership_sync::SnapshotSyncReviewError& error) {
  using Kind = membership_sync::SnapshotSyncReviewError::Kind;
  switch (error.kind()) {
    case Kind::Backup: return *error.backup_error();
    case Kind::Apply: return apply_failure(*error.apply_error());
    case Kind::Sync: return sync_failure(*error.sync_error());
    case Kind::ConfirmationRequired:
      return membership_sync::SnapshotBackupError(membership_sync::SnapshotBackupError::Kind::ConfirmationRequired);
    case Kind::Protected: return protected_by(*error.protection(), from_sync(*error.inner()));
    case Kind::ProtectedApply: return protected_by(*error.protection(), apply_failure(*error.apply_error()));
    case Kind::Baseline: break;
  }
  return account_sync_failure(error.code());
}

RuntimeError RuntimeError::from_sync(const membership_sync::SnapshotHistoryRestoreError& error) {
  // Without progress the result is the plain review failure, and the public record then carries no
  // history restore.
  if (const auto* progress = error.progress()) return history_restore(from_sync(error.review_error()), *progress);
  return from_sync(error.review_error());
}

namespace synchronization {
// Answers only for codes whose row is marked as synchronization. A code with a status but without
// that mark gives nothing here, although public_exit_code below still answers its status.
std::optional<PublicPolicy> public_policy(std::string_view code) {
  const auto exit = public_exit(code);
  if (!exit || !exit->synchronization) return std::nullopt;
  return PublicPolicy{exit->status, exit->retryable};
}
}  // namespace synchronization

std::optional<std::uint8_t> public_exit_code(std::string_view code) {
  if (const auto exit = public_exit(code)) return exit->status;
  return std::nullopt;
}

RuntimeError::RuntimeError(const StateError& error)
    : RuntimeError(Persistence{std::make_shared<const StateError>(error)}) {}

RuntimeError::RuntimeError(const subagents::SubagentsError& error) : RuntimeError(Subagents{error.code, error.detail}) {}

RuntimeError::RuntimeError(const sources::StorageError& error) : RuntimeError(discovery::SourceLifecycleError(error)) {}

RuntimeError::RuntimeError(const discovery::feature::SourceCommandError& error)
    : RuntimeError(SourceOperation{error.operation_id, error.error}) {}

RuntimeError RuntimeError::public_code(std::string code, std::string detail) {
  return Public{std::move(code), std::move(detail)};
}

RuntimeError RuntimeError::source_operation(std::optional<std::string> operation_id,
                                            discovery::SourceLifecycleError error) {
  return SourceOperation{std::move(operation_id), std::move(error)};
}

// An "internal" gate error drops its message, and detail then gives the fixed text "internal
// error". Any other gate error keeps its code and message and records the original error as its
// cause.
RuntimeError RuntimeError::from_gate(const base::Error& error) {
  if (error.code() == "internal") return Internal{};
  return base::caused_by(public_code(std::string(error.code()), std::string(error.message())), error);
}

// The variant index is cast straight to the enum, so the enumerators of Kind must stand in the
// same order as the alternatives of Value. Adding or moving one without the other gives wrong
// kinds with no compile error.
RuntimeError::Kind RuntimeError::kind() const { return static_cast<Kind>(value_->index()); }

const RuntimeError::Value& RuntimeError::value() const { return *value_; }

// Each alternative is listed, with no catch-all. Changing a code here also moves the failure to
// another row for its status, retry flag, message and hint, since those are looked up by this
// code.
std::string RuntimeError::stable_code() const {
  return std::visit(
      Overloaded{
          [](const Persistence& e) { return persistence_code(*e.error); },
          [](const LibraryError& e) { return library_code(e); },
          [](const extension_runtime::RegistryError& e) { return extension_code(e); },
          [](const SourceLifecycleError& e) { return source_code(e); },
          [](const SourceOperation& e) { return source_code(e.error); },
          [](const BatchDecisionError& e) { return std::string(e.code()); },
          [](const skills::SkillsError& e) { return std::string(e.code()); },
          [](const Subagents& e) { return e.code; },
          [](const settings_contracts::SettingsError& e) { return std::string(e.code()); },
          [](const Translation& e) { return std::string(e.code()); },
          [](const sync_contracts::SnapshotCaptureError& e) { return std::string(e.code()); },
          [](const membership_sync::SnapshotBackupError& e) { return std::string(e.code()); },
          [](const Protected& e) { return e.inner->stable_code(); },
          [](const HistoryRestore& e) { return e.inner->stable_code(); },
          [](const Internal&) { return std::string("internal"); },
          [](const Io& e) { return std::string(is_source_busy(e.message) ? "source_busy" : "state_failed"); },
          [](const Public& e) { return e.code; },
          [](const UnsettledRecovery&) { return std::string("state_failed"); },
      },
      *value_);
}

// Where a case has no text of its own the code is returned instead. public_error counts on this:
// it compares the text with the code and leaves the detail out when they are equal.
std::string RuntimeError::detail() const {
  return std::visit(
      Overloaded{
          [](const Persistence& e) { return std::string(e.error->message()); },
          [](const LibraryError& e) { return std::string(e.message()); },
          [](const extension_runtime::RegistryError& e) { return e.message(); },
          [](const SourceLifecycleError& e) { return e.message(); },
          [](const SourceOperation& e) { return e.error.message(); },
          [](const BatchDecisionError& e) { return e.message(); },
          [](const skills::SkillsError& e) { return std::string(e.message()); },
          [](const Subagents& e) { return e.detail.empty() ? e.code : e.detail; },
          [](const settings_contracts::SettingsError& e) { return std::string(e.message()); },
          [](const Translation& e) { return std::string(e.message()); },
          [](const sync_contracts::SnapshotCaptureError& e) { return capture_detail(e); },
          [this](const membership_sync::SnapshotBackupError& e) {
            // A capture failure comes first because its text names the skills to save. After it
            // comes the apply detail as "code: detail", and last the bare code.
            if (const auto* capture = capture_failure(*this)) return capture_detail(*capture);
            const auto* apply = e.apply_error();
            return apply != nullptr && !apply->detail().empty() ? std::string(e.code()) + ": " + apply->detail()
                                                                : std::string(e.code());
          },
          [](const Protected& e) { return e.inner->detail(); },
          [](const HistoryRestore& e) { return e.inner->detail(); },
          [](const Internal&) { return std::string("internal error"); },
          [](const Io& e) { return e.message; },
          [](const Public& e) { return e.detail.empty() ? e.code : e.detail; },
          [](const UnsettledRecovery& e) {
            // Reads like "managed storage recovery left 2 row(s) unsettled", followed for each row
            // by its kind, operation id, state and fault.
            std::string text = "managed storage recovery left " + std::to_string(e.recovery.unsettled.size()) +
                               " row(s) unsettled";
            for (const auto& row : e.recovery.unsettled)
              text += "; " + row.kind + " " + row.operation_id + " (" + row.state + "): " + row.fault;
            return text;
          },
      },
      *value_);
}

std::uint8_t RuntimeError::exit_code() const {
  // Unwrapping has to come before the visit: its catch-all answers 1, which would be wrong for a
  // wrapped source failure that exits with 20.
  if (const RuntimeError* inner = nested(*value_)) return inner->exit_code();
  const std::string code = stable_code();
  if (const auto exit = public_exit(code)) return exit->status;
  // A code of no status of its own: the kind of the failure decides. The state's busy and newer
  // schema are rows ("busy", "unsupported_state"), so any other state failure is 1.
  return std::visit(
      Overloaded{
          [](const SourceLifecycleError&) -> std::uint8_t { return 20; },
          [](const SourceOperation&) -> std::uint8_t { return 20; },
          [](const BatchDecisionError& e) { return decision_exit(e); },
          [](const skills::SkillsError& e) -> std::uint8_t {
            return skills_stale_check(e) || e.kind() == skills::SkillsError::Kind::Unavailable ? 30 : 20;
          },
          [&code](const Subagents&) -> std::uint8_t { return code == "preview_stale" ? 41 : 20; },
          [](const Translation& e) -> std::uint8_t {
            if (e.kind() == Translation::Kind::Busy) return 10;
            return e.kind() == Translation::Kind::Stale ? 41 : 20;
          },
          [](const Io& e) -> std::uint8_t { return is_source_busy(e.message) ? 20 : 1; },
          [](const Public& e) -> std::uint8_t { return e.code == base::thread_unavailable_code ? 20 : 1; },
          [](const auto&) -> std::uint8_t { return 1; },
      },
      *value_);
}

bool RuntimeError::retryable() const {
  // "busy", whichever kind answers it, is a row of the table.
  if (const auto exit = public_exit(stable_code())) return exit->retryable;
  // Reached only for codes without a row in the table, so a row there overrides what a provider or
  // the settings store says about retrying.
  return std::visit(
      Overloaded{
          [](const SourceLifecycleError& e) { return source_retryable(e); },
          [](const SourceOperation& e) { return source_retryable(e.error); },
          [](const settings_contracts::SettingsError& e) {
            return e.kind() == settings_contracts::SettingsError::Kind::Busy;
          },
          [](const Io&) { return true; },
          // No thread to run the call on: the same call may well succeed once one is free.
          [](const Public& e) { return e.code == base::thread_unavailable_code; },
          [](const auto&) { return false; },
      },
      *value_);
}

std::optional<std::string> RuntimeError::operation_id() const {
  if (const auto* operation = get_if<SourceOperation>()) return operation->operation_id;
  if (const auto* io = get_if<Io>(); io && is_source_busy(io->message))
    return io->message.substr(source_busy_prefix.size());
  return std::nullopt;
}

// Frozen or inactive agents can be reported by four kinds of failure, each storing the ids in its
// own shape. An empty list means this failure names none. Wrappers are not searched here;
// public_error reaches their ids through the inner record.
std::vector<std::string> RuntimeError::blocked_agent_ids() const {
  if (const auto* library = get_if<LibraryError>())
    if (const auto* frozen = library->get_if<LibraryError::FrozenAgents>()) return frozen->agent_ids;
  if (const auto* decision = get_if<BatchDecisionError>())
    if (const auto* inactive = decision->get_if<BatchDecisionError::InactiveAgents>()) return inactive->agent_ids;
  if (const auto* skills_error = get_if<skills::SkillsError>()) {
    if (const auto* frozen = skills_error->frozen()) return frozen->agent_ids();
    if (const auto* failed = skills_error->agent_extension_failure()) return {failed->agent_id};
  }
  if (const auto* backup = get_if<membership_sync::SnapshotBackupError>())
    if (const auto* apply = backup->apply_error();
        apply != nullptr && apply->kind() == sync_contracts::SnapshotApplyError::Kind::AgentExtensionInactive)
      return apply->agent_ids();
  return {};
}

// The order of the steps sets which text wins. General texts chosen by code come first, then the
// kinds of failure replace them with more exact ones. Later steps that test for a missing detail
// only fill a gap. The fallback comes after all of these, so moving it up would let a general text
// block or displace an exact one.
PublicRuntimeError RuntimeError::public_error() const {
  if (const auto* protected_failure = get_if<Protected>()) {
    PublicRuntimeError record = protected_failure->inner->public_error();
    // The inner record is finished before this line, so with nested wrappers the outermost receipt
    // is the one shown.
    record.protection = protected_failure->protection;
    return record;
  }
  if (const auto* restore = get_if<HistoryRestore>()) {
    PublicRuntimeError record = restore->inner->public_error();
    // The progress holds the receipt for the restore as a whole, and it replaces any receipt the
    // inner failure brought, even when the progress has none.
    record.protection = restore->progress->protection;
    record.history_restore = *restore->progress;
    return record;
  }
  PublicRuntimeError record;
  record.code = stable_code();
  record.cause = cause();
  record.message = std::string(public_message(record.code));
  if (auto hint = public_hint(record.code)) record.hint = std::string(*hint);
  if (const auto* recovery = get_if<UnsettledRecovery>()) {
    // The code "state_failed" is shared with other failures, so its general hint is replaced by
    // the one for unsettled rows, and the rows themselves go along.
    record.hint = std::string(unsettled_recovery_hint);
    record.recovery = recovery->recovery;
  }
  if (const auto* storage = get_if<Persistence>())
    if (auto located = located_message(*storage->error)) record.message = std::move(*located);
  if (storage_failure_code(record.code))
    if (std::string text = detail(); !text.empty() && text != record.code) record.detail = std::move(text);
  // A skill whose content is not saved (or not there) is named, so the user knows which to save.
  if (const auto* capture = capture_failure(*this); capture && !capture->skill_names().empty())
    record.detail = skill_names_text(*capture);
  // A built-in that is not there is named by the id the caller gave, which is all its text holds.
  if (const auto* skills_error = get_if<skills::SkillsError>()) {
    // The detail is also set by the next step, so for this code message and detail hold the same
    // text.
    if (record.code == "builtin_not_found") record.message = std::string(skills_error->detail());
    if (auto text = skills_detail(*skills_error)) record.detail = std::move(text);
    // An agent's failing extension is named with the call that failed, so the user knows which
    // extension to disable or update.
    if (skills_error->agent_extension_failure()) record.message = std::string(skills_error->detail());
  }
  // An unsafe native configuration path names the file and what is wrong with it.
  if (const auto* subagents_error = get_if<Subagents>(); subagents_error && !subagents_error->detail.empty())
    record.message += " " + subagents_error->detail;
  // A source failure may come plain or with an operation id around it. Both are reduced to one
  // pointer here so they fill the record alike.
  const SourceLifecycleError* source = nullptr;
  if (const auto* plain = get_if<SourceLifecycleError>()) source = plain;
  if (const auto* operation = get_if<SourceOperation>()) source = &operation->error;
  if (source != nullptr) {
    if (const auto* provider = source->provider_error()) {
      // The field is copied for every provider failure, while the provider's message is shown only
      // for the codes listed below.
      record.field = provider->field;
      // A refused input names what was wrong with it (the path that does not exist, the folder
      // that is the data directory), and a provider that broke its contract or cannot serve
      // says how, which the code alone cannot.
      if (provider->code() == "invalid_input" || provider->code() == "unsafe_source" ||
          provider->code() == "provider_contract" || provider->code() == "provider_unavailable")
        record.detail = std::string(provider->message());
    } else if (source->kind() == SourceLifecycleError::Kind::ProviderContract ||
               source->kind() == SourceLifecycleError::Kind::ProviderUnavailable) {
      // What the provider answered wrong ("metadata must be a versioned JSON object").
      record.detail = std::string(source->detail());
    }
  }
  if (const auto* registry = get_if<extension_runtime::RegistryError>()) {
    // The registry's refusal says what is at fault (the clashing extension, the permission, the
    // manifest rule), which the code alone cannot.
    if (registry->detail()) record.detail = *registry->detail();
    if (registry->refusal()) {
      // The check goes out as a code of its own, so a program can tell refusals apart without
      // reading the detail text.
      record.detail_code = registry->refusal()->check;
      record.field = registry->refusal()->field;
    }
  }
  // A refused batch names the item and what refused it (the entry of its content, the missing id).
  if (const auto* decision = get_if<BatchDecisionError>())
    if (const auto* rejected = decision->get_if<BatchDecisionError::Rejected>())
      record.detail = "item " + rejected->item_id + ": " + rejected->message;
  record.retryable = retryable();
  record.operation_id = operation_id();
  if (const auto* decision = get_if<BatchDecisionError>()) {
    // Progress and conflict are taken from any batch decision, not only from a rejected one.
    record.progress = decision->progress();
    record.conflict = decision->conflict();
  }
  record.blocked_agent_ids = blocked_agent_ids();
  if (const auto* backup = get_if<membership_sync::SnapshotBackupError>()) {
    if (const auto* protection = backup->protection()) record.protection = *protection;
    // An import refused on this device names what stands in its way.
    if (const auto* apply = backup->apply_error(); apply != nullptr && !apply->detail().empty() && !record.detail)
      record.detail = apply->detail();
    // A backup folder that could not be written says where and why; one that is refused names the
    // check that refused it (a file that changed, a manifest that does not read), which the shared
    // message cannot.
    if (const auto* folder = backup->directory_error(); folder != nullptr && !folder->detail().empty()) {
      // The folder's detail means two things. For unavailable storage it is readable text and
      // fills the detail; for the other kinds it is the name of the check, which goes to
      // detail_code while the entry and the reason make the readable text.
      if (folder->kind() == sync_contracts::SnapshotDirectoryError::Kind::StorageUnavailable) {
        if (!record.detail) record.detail = folder->detail();
      } else {
        record.detail_code = folder->detail();
        if (!folder->entry().empty() && !record.detail) record.detail = refused_backup_entry(*folder);
      }
    }
  }
  // The shared message says nothing of this failure; what the failing part said goes beside it.
  if (!record.detail && record.message == fallback_public_message)
    if (std::string text = detail(); !text.empty() && text != record.code) record.detail = std::move(text);
  record.exit_status = exit_code();
  // The full detail is handed over separately because the record's own detail may be unset or
  // already replaced by a narrower text.
  say_full_disk(record, detail());
  return record;
}

// A cause recorded when the failure was made wins, then the inner failure's cause, and last the
// first code found in the error itself.
std::string RuntimeError::cause() const {
  if (!cause_.empty()) return cause_;
  if (const RuntimeError* inner = nested(*value_)) return inner->cause();
  std::string first = std::visit(
      [](const auto& e) -> std::string {
        // A source operation keeps its error in a field, so it is read from there. Cases whose
        // code is a plain string field, such as Public and Subagents, fail the test for a code()
        // call and give no cause.
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, SourceOperation>)
          return base::first_code(e.error);
        else if constexpr (requires { e.code(); })
          return base::first_code(e);
        else
          return {};
      },
      *value_);
  // A cause equal to the public code would tell the reader nothing new, so it is left empty.
  return first == stable_code() ? std::string() : first;
}

}  // namespace orvane::bootstrap
