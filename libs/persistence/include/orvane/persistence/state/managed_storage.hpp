#pragma once
// The one persistent-state object of a process, opened once over the data directory (the
// storage root).
//
// Copies are cheap and share the database connection, the journal handlers and the process
// runner; every copy of one opened storage serialises on one connection lock, and multi-step
// changes exclude each other (in this process and in the other program) through the mutation
// lock file, which every acquisition opens anew. Ports of the features are implemented by
// small adapter classes that hold a copy of the storage.
//
// Opening never runs recovery: the runtime registers the journal handlers of each subsystem
// and then calls `recover` once.
//
// Root entries fixed here: `state.sqlite3`, `content` (artifacts under `content/sha256/<hash>`,
// removals staged under `content/.removals/<name>`, each skill's editable copies under
// `content/working/<skill id>/<hash>`), `versions.git` and `mutation.lock`. Only the root itself
// is created on opening.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/agent-applications/agent_application_store.hpp"
#include "orvane/catalog/mutation_policy.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/journal.hpp"
#include "orvane/persistence/state/mutation_coordinator.hpp"
#include "orvane/persistence/state/recovery.hpp"
#include "orvane/persistence/state/scope.hpp"
#include "orvane/persistence/state/state_store.hpp"
#include "orvane/persistence/state/storage_options.hpp"

namespace orvane::host_services {
class HostProcess;
}  // namespace orvane::host_services

namespace orvane::persistence::state {

// The host's runner of external programs (host services' `HostProcess`), held by the storage as
// a shared handle and handed to the stores that run git. The storage never calls it itself, so
// only its name is needed here; stores that run programs include its header.
using HostProcessHandle = std::shared_ptr<host_services::HostProcess>;

// The center mutation policy and its refusal, under the names persistence uses. The policy is
// the catalog's; the storage holds and applies it.
using catalog::mutation_policy::CenterMutationPolicy;
using catalog::mutation_policy::FrozenAgentMutation;

// The handlers of the journal kinds (`state/database/journal_handlers.hpp`, persistence's own).
class JournalHandlers;
class SoundArtifacts;

// The outcome of `validate_center_mutation`: allowed, refused, or a storage failure (a text).
struct CenterMutationAllowed {};
using CenterMutationCheck = std::variant<CenterMutationAllowed, FrozenAgentMutation, std::string>;

class ManagedStorage {
public:
  // Opens (or creates) the state database under `root`. The process handle is kept and handed
  // to the stores that run external programs; on failure it is released.
  static std::expected<ManagedStorage, StateError> open_with_process(const std::filesystem::path& root,
                                                                           HostProcessHandle process,
                                                                           StorageOptions options = {});

  const std::filesystem::path& root() const { return root_; }
  const StateStore& state_store() const { return state_store_; }
  const std::filesystem::path& content_root() const { return content_root_; }
  const std::filesystem::path& version_repository() const { return version_repository_; }
  const MutationCoordinator& mutation_coordinator() const { return mutation_coordinator_; }
  const HostProcessHandle& process() const { return process_; }
  // The file system that the content store, the entry steps and the journal's file steps use.
  const base::FileSystem& file_system() const { return *file_system_; }
  const std::shared_ptr<const base::FileSystem>& file_system_handle() const { return file_system_; }
  JournalHandlers& journal_handlers() const { return *journal_handlers_; }
  // The artifacts found sound in this process, by the stamps of their files then.
  SoundArtifacts& sound_artifacts() const { return *sound_artifacts_; }

  // Pure path joins: content/sha256/<hash> and content/.removals/<name>.
  std::filesystem::path artifact_path(std::string_view artifact_hash) const;
  std::filesystem::path removal_path(std::string_view name) const;
  // The skill's working folder for a content hash (what its agent links point at), and the
  // folder that holds all of the skill's working folders. Pure path joins.
  std::filesystem::path working_path(std::string_view skill_id, std::string_view artifact_hash) const;
  std::filesystem::path working_folders(std::string_view skill_id) const;

  // --- journal -----------------------------------------------------------------------------
  // The mutation lock, refused while a prepared or committed issue row exists
  // (`IncompleteMutations` with their number). For changes of the whole library.
  std::expected<MutationGuard, StateError> acquire_mutation() const;
  // Unfinished journal rows in id order (completed rows only while their clean-up remains), then
  // the journal's change this database lacks, under kind "state_database_older", when it is older.
  std::expected<std::vector<ManagedStorageIssue>, StateError> issues() const;
  // Start-up recovery under the mutation lock. Fails only when it cannot run at all (lock
  // busy, journal unreadable, the database failing SQLite's full integrity check); rows that
  // fail are in the report and stay unfinished.
  std::expected<RecoveryReport, StateError> recover() const;

  // --- scopes ------------------------------------------------------------------------------
  // Nothing when no unfinished row's scope overlaps `requested`; otherwise the text
  // "application_recovery_required" (or the failure that stopped the check).
  std::expected<void, StateError> validate_scope(const Scope& requested) const;
  // The scope of deciding these candidates: the items, their names (when names count), the
  // library skills they are origins of (or share the name key with), and those skills' agents
  // and entry paths.
  std::expected<Scope, StateError> candidate_scope(const std::vector<std::string>& item_ids,
                                                         bool names_count) const;
  std::expected<void, StateError> validate_candidate_scope(const Scope& scope) const;
  // The mutation lock after the candidates' (or the source's) scope has been checked.
  std::expected<MutationGuard, StateError> acquire_candidate_mutation(const std::vector<std::string>& item_ids) const;
  std::expected<MutationGuard, StateError> acquire_source_mutation(std::string_view source_id) const;

  // --- center mutation policy and relationships ----------------------------------------------
  ManagedStorage with_center_mutation_policy(CenterMutationPolicy policy) &&;
  const std::optional<CenterMutationPolicy>& center_mutation_policy() const { return center_mutation_policy_; }
  CenterMutationCheck validate_center_mutation(std::string_view center_id) const;
  std::expected<std::map<std::string, std::uint64_t>, StateError> extension_relationship_counts() const;
  std::expected<std::map<std::string, std::uint64_t>, StateError> source_extension_relationship_counts() const;

private:
  ManagedStorage(std::filesystem::path root, StateStore state_store, HostProcessHandle process,
                 const StorageOptions& options);

  std::optional<CenterMutationPolicy> center_mutation_policy_;
  std::filesystem::path root_;
  StateStore state_store_;
  std::filesystem::path content_root_;
  std::filesystem::path version_repository_;
  MutationCoordinator mutation_coordinator_;
  HostProcessHandle process_;
  std::shared_ptr<JournalHandlers> journal_handlers_;
  std::shared_ptr<SoundArtifacts> sound_artifacts_;
  std::shared_ptr<const base::FileSystem> file_system_;
};

// The issue rules over the journal (the storage's `issues`).
namespace issues {
// The rows the rules look at (`journal::unsettled_rows`), read under the connection lock,
// which is released again before the caller goes on.
std::expected<std::vector<JournalRow>, StateError> unsettled_rows(const ManagedStorage& storage);
// The prepared and committed rows among them: the ones that block changes, whatever clean-up
// completed rows still have.
std::expected<std::vector<JournalRow>, StateError> unfinished_rows(const ManagedStorage& storage);
std::expected<std::vector<ManagedStorageIssue>, StateError> read(const ManagedStorage& storage);
// Whether a completed row still has clean-up left: true also when its kind's check fails or no
// handler can check it.
bool cleanup_remains(const ManagedStorage& storage, const JournalRow& row);
}

// The application store's own code, under its one name: a second constant of the same name would
// make it ambiguous wherever both namespaces are in view.
using agent_applications::application_recovery_required_code;

}  // namespace orvane::persistence::state
