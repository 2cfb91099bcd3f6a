#pragma once
// The one back-end object of a process. Both programs open it over a data directory and the
// user's home directory and then call its synchronous methods; opening it is the only place
// where the features are wired to their ports. Every failure is a `RuntimeError`.
//
// Operations that change state, start work or run long enter the call gate; queries, previews
// and cancellation requests do not, so they keep working while shutdown waits. Opening never
// runs recovery: `recover_managed_state` does, on request.
//
// The records the operations take and answer are only named here: a caller includes the
// headers of the records it reads or builds (or "orvane/bootstrap/runtime.hpp" for all of
// them), so that a source calling a few operations does not compile every feature's records.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/bootstrap/runtime_error.hpp"
#include "orvane/extension-runtime/permission.hpp"
#include "orvane/settings-contracts/settings_change.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"
#include "orvane/sync-contracts/records.hpp"

namespace orvane::account_contracts {
class AccountError;
struct AccountLoginMetadata;
struct AccountLogoutResult;
struct AccountSnapshot;
struct AccountView;
}  // namespace orvane::account_contracts
namespace orvane::agent_applications {
struct ApplicationOperation;
}
namespace orvane::agent_contracts {
struct AgentInvocationDescriptor;
}
namespace orvane::content_contracts {
struct CenterSnapshot;
struct ContentComparison;
}  // namespace orvane::content_contracts
namespace orvane::catalog::port {
struct ContentRemovalResult;
struct ContentSourceSnapshot;
template <class T>
struct OperationResult;
}  // namespace orvane::catalog::port
namespace orvane::discovery {
struct DecisionPreview;
struct RefreshTarget;
namespace contracts {
struct DescriptionTranslationOperation;
struct DescriptionTranslationOverlay;
}  // namespace contracts
namespace feature {
struct DiscoverySnapshot;
}
namespace translation {
class DescriptionTranslationEventSink;
}
}  // namespace orvane::discovery
namespace orvane::extension_runtime {
struct ExtensionDiagnostic;
struct ExtensionSnapshot;
struct InstallPreview;
}  // namespace orvane::extension_runtime
namespace orvane::git_contracts {
class GitPrerequisiteCapability;
}
namespace orvane::membership_sync {
class MembershipSyncFeature;
struct PreparedSnapshotImport;
struct SnapshotHistoryRestorePreview;
struct SnapshotSyncReviewPreview;
}  // namespace orvane::membership_sync
namespace orvane::settings {
struct UpdateCheckError;
struct UpdateCheckResult;
class UpdateSource;
}  // namespace orvane::settings
namespace orvane::settings_contracts {
class DesktopPlatform;
}  // namespace orvane::settings_contracts
namespace orvane::skills {
class RowWatcher;
struct VersionRestore;
namespace agent_conflict {
struct AgentConflictPreview;
}
namespace agent_original {
struct AgentOriginalRestorePreview;
}
namespace model {
struct AgentConflictRequest;
struct BuiltInSkill;
struct ExportAgentOriginalRequest;
struct RestoreAgentOriginalRequest;
enum class SkillApplicationCommand : std::uint8_t;
struct SkillApplicationDraft;
struct SkillApplicationRequest;
struct SkillApplicationsResult;
struct SkillRow;
struct SkillsSnapshot;
struct SourceConflictPreview;
struct SourceConflictResolutionResult;
}  // namespace model
namespace removal {
struct SkillRemovalPreview;
}
namespace skill_detail {
struct SkillDetail;
}
}  // namespace orvane::skills
namespace orvane::snapshot_format::model {
struct AccountSnapshot;
}
namespace orvane::source_contracts {
struct PreparedSourceLocation;
struct SourceProviderDescriptor;
class SourceProviderId;
}  // namespace orvane::source_contracts
namespace orvane::sources {
enum class ConflictResolution : std::uint8_t;
struct DecisionChange;
struct SourceOperation;
class SourceOperationEventSink;
struct SourceOperationPreview;
struct SourceUpdateResult;
}  // namespace orvane::sources
namespace orvane::subagents {
struct DescriptionDraftRequest;
struct SubagentOperation;
struct SubagentPreview;
struct SubagentRequest;
struct SubagentResult;
struct SubagentView;
struct SubagentsSnapshot;
}  // namespace orvane::subagents
namespace orvane::sync_contracts {
struct ProtectedSnapshotImportReceipt;
struct SnapshotBackupFolder;
struct SnapshotBackupImportRequest;
struct SnapshotBackupProtectionChoice;
struct SnapshotConflictResolution;
struct SnapshotExportReceipt;
struct SnapshotHistoryPage;
struct SnapshotSyncActivity;
struct SnapshotSyncConflictPreview;
struct SnapshotSyncConflictRequest;
struct SnapshotSyncOwner;
struct SnapshotSyncReport;
struct SnapshotSyncReviewRequest;
}  // namespace orvane::sync_contracts

namespace orvane::bootstrap {

class AccountSyncEventSink;
struct AccountServiceConfiguration;
struct RefreshReport;
struct RemoveReport;
class RuntimeBrowserLogin;
struct RuntimeOptions;
class RuntimeUserCodeLogin;
struct SnapshotSyncReviewReceipt;
struct SourceAddBatchReport;

// What the front end is asked to show at start-up: {"startup","pages"}.
struct UiContributions {
  std::vector<std::string> startup{"git-install"};
  std::vector<std::string> pages;
  friend bool operator==(const UiContributions&, const UiContributions&) = default;
};
nlohmann::ordered_json to_json(const UiContributions& contributions);

// The public code of an unfinished mutation of the managed state, by its kind and state.
std::string_view storage_issue_code(std::string_view kind, std::string_view state);

// The refusal detail of anything that touches the built-in skills source.
inline constexpr std::string_view builtin_source_refusal = "Built-in Skills are managed in Skills";

// What the desktop's front end needs to present paths: {"platform","homeDirectory"}.
struct DesktopPresentationContext {
  std::string platform;
  std::string home_directory;
  friend bool operator==(const DesktopPresentationContext&, const DesktopPresentationContext&) = default;
};
nlohmann::ordered_json to_json(const DesktopPresentationContext& context);
class Runtime {
public:
  template <typename T>
  using Result = base::Result<T, RuntimeError>;

  // Builds every feature in order over the data directory and the home directory. The
  // source-operation sink receives the public form of every source operation's progress; the
  // translation sink hears of every stored change of a description translation or a source
  // description. Both sinks are called from any thread.
  static Result<std::unique_ptr<Runtime>> open_with_events(
      const std::filesystem::path& data_directory, const std::filesystem::path& home_directory,
      std::shared_ptr<sources::SourceOperationEventSink> events,
      std::shared_ptr<discovery::translation::DescriptionTranslationEventSink> translation_events);
  static Result<std::unique_ptr<Runtime>> open_with_events(
      const std::filesystem::path& data_directory, const std::filesystem::path& home_directory,
      std::shared_ptr<sources::SourceOperationEventSink> events,
      std::shared_ptr<discovery::translation::DescriptionTranslationEventSink> translation_events,
      const RuntimeOptions& options);
  // The command-line program's entry: translation events are dropped.
  static Result<std::unique_ptr<Runtime>> open_with_source_operation_events(
      const std::filesystem::path& data_directory, const std::filesystem::path& home_directory,
      std::shared_ptr<sources::SourceOperationEventSink> events);
  static Result<std::unique_ptr<Runtime>> open_with_source_operation_events(
      const std::filesystem::path& data_directory, const std::filesystem::path& home_directory,
      std::shared_ptr<sources::SourceOperationEventSink> events, const RuntimeOptions& options);

  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // --- what opening decided -----------------------------------------------------------------
  const std::vector<std::string>& active_extension_ids() const;
  const std::vector<extension_runtime::ExtensionDiagnostic>& extension_diagnostics() const;
  const std::vector<std::string>& frozen_agent_ids() const;
  const UiContributions& ui_contributions() const;
  const std::filesystem::path& data_dir() const;
  const std::filesystem::path& home() const;

  // --- maintenance ---------------------------------------------------------------------------
  // Finishes or undoes interrupted mutations (gated) and says which. Goes on past a row it
  // cannot settle; while any row stays unsettled the answer is a "state_failed" failure that
  // carries the whole record (`RuntimeError::UnsettledRecovery`).
  Result<ManagedStateRecovery> recover_managed_state();

  // --- sources and discovery -----------------------------------------------------------------
  Result<std::string> add_source(const source_contracts::SourceProviderId& provider,
                                 const source_contracts::SourceAddInput& input);
  Result<std::string> add_source_with_operation(const source_contracts::SourceProviderId& provider,
                                                const source_contracts::SourceAddInput& input,
                                                std::optional<std::string> operation_id);
  Result<SourceAddBatchReport> add_sources(const source_contracts::SourceProviderId& provider,
                                           const std::vector<source_contracts::SourceAddInput>& inputs);
  Result<RefreshReport> refresh_sources(const discovery::RefreshTarget& target);
  Result<RefreshReport> refresh_sources_with_operation(const discovery::RefreshTarget& target,
                                                       std::optional<std::string> operation_id);
  Result<RemoveReport> remove_source(std::string_view source_id);
  Result<RemoveReport> remove_source_with_operation(std::string_view source_id, std::optional<std::string> operation_id);
  Result<sources::SourceOperation> cancel_refresh_operation(std::optional<std::string_view> operation_id);
  Result<std::optional<sources::SourceOperation>> source_operation(std::string_view operation_id);
  std::optional<sources::SourceOperationPreview> source_operation_preview(std::string_view operation_id) const;
  Result<std::vector<source_contracts::SourceProviderDescriptor>> source_providers();
  // Gated, with a cancellation flag: finds the provider's sources under a directory.
  Result<RefreshReport> discover_sources(const source_contracts::SourceProviderId& provider,
                                         std::optional<std::string> directory);
  // The providers, saved sources and operations (the built-in skills source left out), with the
  // translation and source-description overlays and the storage issues of the managed state.
  Result<discovery::feature::DiscoverySnapshot> discovery_snapshot();

  // --- a saved source's locations --------------------------------------------------------------
  Result<void> open_source_browser(std::string_view source_id);
  Result<void> open_source_directory(std::string_view source_id);
  Result<std::vector<sources::SourceUpdateResult>> source_update_results(std::string_view operation_id) const;
  Result<std::string> source_browser_address(std::string_view source_id) const;
  Result<source_contracts::PreparedSourceLocation> prepare_source_directory(std::string_view source_id,
                                                                           std::optional<std::string_view> item_id);
  DesktopPresentationContext desktop_presentation_context() const;

  // --- description translation ---------------------------------------------------------------
  // Gated; the agent's saved command-line arguments from the preferences go with the run.
  Result<discovery::contracts::DescriptionTranslationOperation> start_description_translation(
      std::string_view operation_id, const std::vector<std::string>& item_ids, std::string_view target_language,
      std::string_view agent_id);
  Result<bool> cancel_description_translation(std::string_view operation_id);
  std::vector<agent_contracts::AgentInvocationDescriptor> description_translation_agents() const;
  Result<std::optional<discovery::contracts::DescriptionTranslationOperation>> description_translation_operation(
      std::string_view operation_id);
  Result<discovery::contracts::DescriptionTranslationOverlay> confirm_description_translation(
      std::string_view item_id, std::uint64_t expected_revision);
  Result<discovery::contracts::DescriptionTranslationOverlay> save_description_translation_draft(
      std::string_view item_id, std::string_view text, std::uint64_t expected_revision);
  Result<discovery::contracts::DescriptionTranslationOverlay> discard_description_translation_draft(
      std::string_view item_id, std::uint64_t expected_revision);

  // --- source descriptions -------------------------------------------------------------------
  // `direct` commits the description at once (the command line); else it becomes a draft.
  Result<discovery::contracts::DescriptionTranslationOperation> start_source_description(
      std::string_view operation_id, std::string_view source_id, std::string_view target_language,
      std::string_view agent_id, bool direct);
  Result<bool> cancel_source_description(std::string_view operation_id);
  Result<discovery::contracts::DescriptionTranslationOverlay> confirm_source_description(
      std::string_view source_id, std::uint64_t expected_revision);
  Result<std::optional<discovery::contracts::DescriptionTranslationOperation>> source_description_operation(
      std::string_view operation_id);
  Result<discovery::contracts::DescriptionTranslationOverlay> save_source_description_draft(
      std::string_view source_id, std::string_view text, std::string_view target_language,
      std::optional<std::uint64_t> expected_revision);
  Result<discovery::contracts::DescriptionTranslationOverlay> discard_source_description_draft(
      std::string_view source_id, std::uint64_t expected_revision);

  // --- candidate decisions --------------------------------------------------------------------
  Result<discovery::DecisionPreview> preview_decisions(const std::vector<sources::DecisionChange>& changes);
  Result<std::vector<std::string>> set_confirmed_decisions(const std::vector<sources::DecisionChange>& changes,
                                                           std::optional<std::string_view> confirmation);
  Result<std::string> resolve_discovery_conflict(std::string_view item_id, sources::ConflictResolution resolution,
                                                 std::optional<std::string_view> new_name);
  Result<content_contracts::ContentComparison> compare_discovery_content(std::string_view item_id);
  // Refuses an item of the built-in skills source ("operation_not_supported").
  Result<void> reject_bundled_item(std::string_view item_id);

  // --- library skills --------------------------------------------------------------------------
  // The library view (for every detected agent, or one) with the built-in skills merged in;
  // `watcher`, when given, sees each library row as soon as it is built.
  Result<skills::model::SkillsSnapshot> skills_snapshot(std::optional<std::string_view> agent_id,
                                                        skills::RowWatcher* watcher = nullptr) const;
  Result<std::vector<skills::model::BuiltInSkill>> built_in_skills() const;
  // Gated; "builtin_not_found" for an id the list does not hold.
  Result<std::vector<skills::model::BuiltInSkill>> set_built_in_hidden(std::string_view built_in_id, bool hidden);
  // This build ships no built-in skill content: always "builtin_not_found".
  Result<void> install_built_in_skill(std::string_view name);
  // "agent_extension_inactive" for the agent of an installed but inactive agent extension.
  Result<void> reject_inactive_agent(std::string_view agent_id) const;

  // --- library skill lifecycle: versions, source checks and sync, removal, detail -----------
  // Gated: one of the skill's stored versions becomes its content again.
  // Unsaved edits are saved as a version first; the answer says so.
  Result<skills::VersionRestore> restore_skill_version(std::string_view center_id, std::string_view version_id);
  // Gated: the library copy's edits become the skill's content (with a version when git is ready).
  Result<catalog::port::OperationResult<content_contracts::CenterSnapshot>> save_skill_local_content(
      std::string_view center_id);
  // What saving the library copy's edits before a sync would do, with its confirmation.
  Result<skills::model::SourceConflictPreview> preview_source_conflict(std::string_view center_id) const;
  // Gated: takes the checked update in with the last check's confirmation; a skill marked with a
  // source conflict has its edits saved first (the preview's save-then-sync confirmation).
  Result<skills::model::SourceConflictResolutionResult> sync_skill_source(std::string_view center_id,
                                                                          std::string_view confirmation);
  // Gated, the lease held by the check: checks the skill's source on a thread of its own under
  // the cross-process control of source operations and answers the started operation at once.
  // Shutdown cancels the check and waits for it. "source_busy" (or another I/O failure of the
  // control files, or a thread that cannot start) is the I/O kind.
  Result<sources::SourceOperation> start_skill_source_check(std::string_view center_id);
  // The command line's check: the same steps, run to the end on the caller's thread.
  Result<catalog::port::OperationResult<catalog::port::ContentSourceSnapshot>> check_skill_source(
      std::string_view center_id);
  // --- agent conflicts: the library copy against an agent's own folder -----------------------
  // Each refuses an inactive agent ("agent_extension_inactive") before the feature is asked.
  Result<content_contracts::ContentComparison> compare_agent_content(std::string_view center_id,
                                                                     std::string_view agent_id) const;
  Result<skills::agent_conflict::AgentConflictPreview> preview_agent_conflict(
      std::string_view center_id, std::string_view agent_id, std::optional<std::string> candidate_item_id) const;
  // Gated: saves the agent's folder as an agent original and links the library copy in its place.
  Result<catalog::port::OperationResult<skills::model::SkillRow>> resolve_agent_conflict(
      const skills::model::AgentConflictRequest& request);
  // The skill in full, read afresh: health, source, applications, versions, saved originals.
  Result<skills::skill_detail::SkillDetail> skill_detail(std::string_view center_id) const;
  // What removing the skill would touch, with the confirmation that binds it.
  Result<skills::removal::SkillRemovalPreview> preview_skill_removal(std::string_view center_id) const;
  // Gated: removes the skill after the preview's confirmation; its candidate returns to pending.
  Result<catalog::port::ContentRemovalResult> remove_skill(std::string_view center_id,
                                                           std::string_view confirmation);
  // --- saved agent originals and where a skill is placed --------------------------------------
  // The preview and the restore refuse an inactive agent ("agent_extension_inactive").
  Result<skills::agent_original::AgentOriginalRestorePreview> preview_agent_original_restore(
      std::string_view center_id, std::string_view agent_id, std::string_view original_id) const;
  // Gated: the saved original goes back in place of the skill's managed link for its agent.
  Result<catalog::port::OperationResult<skills::model::SkillRow>> restore_agent_original(
      const skills::model::RestoreAgentOriginalRequest& request);
  // Gated: a copy of the saved original in a new folder outside the data directory.
  Result<catalog::port::OperationResult<std::filesystem::path>> export_agent_original(
      const skills::model::ExportAgentOriginalRequest& request);
  // Gated: shows the skill's planned entry for the agent in the file manager.
  Result<void> reveal_skill_location(std::string_view center_id, std::string_view agent_id);
  // --- end of library skill lifecycle ---------------------------------------------------------

  // --- skill applications ----------------------------------------------------------------------
  // Gated. For every detected agent the skill's references are checked against the center
  // mutation policy (a refusal is the library's frozen-agents error with the blocking agents);
  // for one agent, that agent must not be inactive.
  Result<catalog::port::OperationResult<skills::model::SkillRow>> set_skill_applications(
      const skills::model::SkillApplicationRequest& request);
  // The same checks over a draft the feature completes (`skills::model::SkillApplicationDraft`):
  // the command line's enable and disable, and the desktop's switch for one agent. For every
  // detected agent the answer also names the configured agents left out, with why; a named agent
  // that is left out is refused so.
  Result<skills::model::SkillApplicationsResult> command_skill_applications(
      const skills::model::SkillApplicationDraft& draft);
  Result<std::optional<agent_applications::ApplicationOperation>> skill_application_operation(
      std::string_view operation_id) const;

  // --- extensions ------------------------------------------------------------------------------
  // The registry's snapshot as this runtime sees it: the extensions it loaded as the active
  // ones, the records that depend on each agent and source extension, and this start's load
  // diagnostics on their records. Changes are gated and answer a fresh snapshot; they take
  // effect when a runtime is opened again.
  Result<extension_runtime::ExtensionSnapshot> extension_snapshot() const;
  Result<extension_runtime::ExtensionSnapshot> set_extension_enabled(std::string_view extension_id, bool enabled,
                                                                     std::uint64_t expected_revision);
  Result<extension_runtime::ExtensionSnapshot> grant_extension(std::string_view extension_id,
                                                               const extension_runtime::PermissionSet& permissions,
                                                               std::uint64_t expected_revision);
  Result<extension_runtime::ExtensionSnapshot> remove_extension(std::string_view extension_id,
                                                                std::uint64_t expected_revision);
  Result<extension_runtime::ExtensionSnapshot> restore_bundled_extension(std::string_view extension_id,
                                                                         std::uint64_t expected_revision);
  // Installing a user's package in two steps: the preview reads it and writes nothing; the
  // commit (gated) hands that preview back unchanged with the granted permissions.
  Result<extension_runtime::InstallPreview> preview_extension_install(const std::filesystem::path& package) const;
  Result<extension_runtime::ExtensionSnapshot> commit_extension_install(
      const std::filesystem::path& package, const extension_runtime::InstallPreview& preview,
      const extension_runtime::PermissionSet& granted);

  // --- settings --------------------------------------------------------------------------------
  // They answer the settings service's own errors, never a runtime error.
  // A refused gate reads "settings_busy"; arguments the invocation service refuses for the agent
  // read "settings_invalid_value" and nothing is saved.
  base::Result<settings_contracts::SettingsSnapshot, settings_contracts::SettingsError> initialize_settings(
      settings_contracts::DesktopPlatform& platform);
  // Refused with the data directory's place and the system's reason where nothing can be written:
  // a settings failure carries no reason of its own.
  Result<void> writable() const;
  base::Result<settings_contracts::SettingsSnapshot, settings_contracts::SettingsError> settings_snapshot(
      settings_contracts::DesktopPlatform& platform);
  base::Result<settings_contracts::SettingsSnapshot, settings_contracts::SettingsError> change_setting(
      const settings_contracts::SettingsChange& change, settings_contracts::DesktopPlatform& platform);
  std::expected<settings::UpdateCheckResult, settings::UpdateCheckError> check_updates(
      std::string_view current_version, settings::UpdateSource& source) const;

  // --- subagents ------------------------------------------------------------------------------
  // "install"/"uninstall" on an inactive agent, and "save"/"delete" of a subagent installed on
  // one, are refused with "agent_extension_inactive" before the feature is asked.
  Result<subagents::SubagentResult> command_subagent(const subagents::SubagentRequest& request);
  Result<subagents::SubagentPreview> preview_subagent(const subagents::SubagentRequest& request) const;
  Result<std::optional<subagents::SubagentOperation>> subagent_operation(std::string_view operation_id) const;
  Result<subagents::SubagentsSnapshot> subagents_snapshot() const;
  // Gated; blocks until the agent's run ends.
  Result<std::string> subagent_description_draft(const subagents::DescriptionDraftRequest& request);
  std::vector<agent_contracts::AgentInvocationDescriptor> subagent_description_agents() const;
  bool cancel_subagent_description_draft(std::string_view request_id) const;

  // --- backups --------------------------------------------------------------------------------
  // Offline: no account and no account lease. Each is gated; a failure of the feature is the
  // backup kind, and an apply that failed after its protection carries that protection.
  Result<sync_contracts::SnapshotExportReceipt> export_account_backup_folder(
      const sync_contracts::SnapshotBackupFolder& folder);
  // The caller turns the plan into its preview (`PreparedSnapshotImport::preview_response`).
  Result<membership_sync::PreparedSnapshotImport> prepare_account_backup_import(
      const std::filesystem::path& folder, const sync_contracts::SnapshotSourceMappings& mappings);
  Result<sync_contracts::ProtectedSnapshotImportReceipt> import_account_backup(
      const sync_contracts::SnapshotBackupImportRequest& request);
  // The command line's steps: a backup read and decoded, an export to one path, and the apply
  // of a plan (a local-backup folder name is checked before anything is read or written).
  Result<snapshot_format::model::AccountSnapshot> read_account_backup(const std::filesystem::path& folder);
  Result<sync_contracts::SnapshotExportReceipt> export_account_backup(const std::filesystem::path& destination);
  Result<sync_contracts::ProtectedSnapshotImportReceipt> apply_prepared_account_import(
      const membership_sync::PreparedSnapshotImport& prepared, std::string_view confirmation,
      const sync_contracts::SnapshotBackupProtectionChoice& protection);
  // The one feature of this runtime, for the cloud flows assembled per call.
  std::shared_ptr<const membership_sync::MembershipSyncFeature> membership_sync() const;
  // --- end of backups --------------------------------------------------------------------------
  // --- account and cloud sync ------------------------------------------------------------------
  // The account feature is built on first use from the resolved configuration and kept, with
  // the error of a failed build, for the runtime's life. Gated operations answer "account_busy"
  // once shutdown began.
  base::Result<account_contracts::AccountView, account_contracts::AccountError> account_view();
  base::Result<account_contracts::AccountSnapshot, account_contracts::AccountError> account_snapshot();
  base::Result<account_contracts::AccountSnapshot, account_contracts::AccountError> recheck_account();
  base::Result<account_contracts::AccountLogoutResult, account_contracts::AccountError> logout_account();
  // Takes this device's sync seat, then answers the fresh snapshot.
  base::Result<account_contracts::AccountSnapshot, account_contracts::AccountError> acquire_account_sync();
  base::Result<void, account_contracts::AccountError> reset_account_credentials();
  base::Result<void, account_contracts::AccountError> recover_account_credentials();
  // The lease stays with the login until it is finished or dropped.
  base::Result<RuntimeBrowserLogin, account_contracts::AccountError> begin_browser_login(
      const account_contracts::AccountLoginMetadata& metadata);
  base::Result<RuntimeUserCodeLogin, account_contracts::AccountError> begin_user_code_login(
      const account_contracts::AccountLoginMetadata& metadata);
  // Not gated, so they work while shutdown waits for the login. Cancelling answers whether a
  // running login was flagged (false when none runs).
  base::Result<bool, account_contracts::AccountError> cancel_account_login();
  base::Result<void, account_contracts::AccountError> reopen_account_login();
  // Rechecks and takes the sync seat (both may fail), then answers a fresh snapshot, or the
  // login's own when that cannot be read.
  account_contracts::AccountSnapshot complete_account_login(const account_contracts::AccountSnapshot& signed_in);
  base::Result<void, account_contracts::AccountError> open_account_website(std::string_view language);
  // The configuration the runtime was opened with, else the environment's, read again each time.
  base::Result<AccountServiceConfiguration, account_contracts::AccountError> resolved_account_configuration() const;
  // Whose sync activity the signed-in session writes: nothing when signed out.
  Result<std::optional<sync_contracts::SnapshotSyncOwner>> account_sync_owner();
  // One page of the account's retained versions; needs no sync access.
  Result<sync_contracts::SnapshotHistoryPage> account_history_page(std::string_view cursor);
  // How this device last synchronised for the signed-in account.
  Result<std::optional<sync_contracts::SnapshotSyncActivity>> account_sync_status();
  // Starts the one "account-sync" thread of the runtime (a second start does nothing). The
  // thread holds the runtime only while a pass runs; shutdown and dropping the runtime end it.
  static Result<void> start_background_account_sync(const std::shared_ptr<Runtime>& runtime,
                                                    std::shared_ptr<AccountSyncEventSink> sink);
  // One synchronisation pass of the signed-in account, recorded in its sync activity.
  Result<sync_contracts::SnapshotSyncReport> synchronize_account();
  // The flows that replace the library with cloud state need the user: each previews with a
  // token and applies only with that token, after the chosen protection was taken. Each call
  // assembles the engine for itself (the cloud repository provisioned, the binding's local
  // repository opened under its lock) and records no activity. A revision is 40 or 64 lowercase
  // hex digits, checked before anything else ("snapshot_history_invalid_request").
  Result<membership_sync::SnapshotSyncReviewPreview> preview_account_sync_review(
      const sync_contracts::SnapshotSourceMappings& mappings);
  Result<SnapshotSyncReviewReceipt> apply_account_sync_review(const sync_contracts::SnapshotSyncReviewRequest& request);
  // With no resolutions, lists the open conflicts ("confirmation" is empty while one is open).
  Result<sync_contracts::SnapshotSyncConflictPreview> preview_account_sync_conflicts(
      const std::vector<sync_contracts::SnapshotConflictResolution>& resolutions,
      const sync_contracts::SnapshotSourceMappings& mappings);
  Result<SnapshotSyncReviewReceipt> apply_account_sync_conflicts(
      const sync_contracts::SnapshotSyncConflictRequest& request);
  Result<membership_sync::SnapshotHistoryRestorePreview> preview_account_history_restore(
      std::string_view revision, const sync_contracts::SnapshotSourceMappings& mappings);
  Result<SnapshotSyncReviewReceipt> apply_account_history_restore(std::string_view revision,
                                                                 const sync_contracts::SnapshotSyncReviewRequest& request);
  friend struct AccountSyncWorker;
  // --- end of account and cloud sync -----------------------------------------------------------

  // --- shutdown --------------------------------------------------------------------------------
  void request_shutdown();
  bool shutdown_ready() const;

  // --- the command line's own operations -----------------------------------------------------
  // Where the skill's managed link is, or would be, in the agent's skill directory.
  Result<std::filesystem::path> skill_entry_location(std::string_view center_id, std::string_view agent_id) const;

  // --- the desktop's own operations ----------------------------------------------------------
  // The git start-up gate; the desktop keeps it without holding the runtime.
  std::shared_ptr<git_contracts::GitPrerequisiteCapability> git_startup_gate() const;
  // A number that moves whenever another program committed to the data directory's state since it
  // was last read; this runtime's own commits leave it. Waits for a unit of work under way.
  Result<std::int64_t> others_commits_mark() const;

  // --- the command line's subagent detail and hand-set descriptions --------------------------
  // One subagent's view; no lease, like the snapshot.
  Result<subagents::SubagentView> subagent_detail(std::string_view subagent_id) const;
  // As `start_description_translation`, but each finished item is confirmed at once.
  Result<discovery::contracts::DescriptionTranslationOperation> start_description_translation_direct(
      std::string_view operation_id, const std::vector<std::string>& item_ids, std::string_view target_language,
      std::string_view agent_id);
  // Gated; a typed text (trimmed, 1 to 65536 bytes) becomes the item's confirmed translation.
  // Items of the built-in skills source are refused first.
  Result<discovery::contracts::DescriptionTranslationOverlay> set_description(std::string_view item_id,
                                                                             std::string_view text);
  // The same for a source's description, after its description input was prepared and stored.
  Result<discovery::contracts::DescriptionTranslationOverlay> set_source_description(std::string_view source_id,
                                                                                    std::string_view text);
  // The stored translation of one item or source, if any; a store failure reads
  // "translation_storage_failed".
  Result<std::optional<discovery::contracts::DescriptionTranslationOverlay>> description_translation_overlay(
      std::string_view item_id) const;
  Result<std::optional<discovery::contracts::DescriptionTranslationOverlay>> source_description_overlay(
      std::string_view source_id) const;

  struct State;

private:
  explicit Runtime(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvane::bootstrap
