#pragma once
// The one object through which both programs act on library skills. Built once by the runtime
// over its ports (the catalog, the application store, the active agents' providers, detection,
// the home directory) and optional ports added by the builder steps; it owns no data and keeps
// no state between calls: agents, detection results, contexts and rows are computed afresh on
// every call, so two calls may see different scans. Shared by all of the runtime's worker
// threads; every port is itself safe to share.
//
// Failures are `SkillsError` values: store failures become the state error with the store's
// text, a missing skill "skill not found", an unknown agent id "agent not found", an unavailable
// agent or a refused entry plan the unavailable error with the agent's or plan's own code.

#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/agent-applications/agent_application_store.hpp"
#include "orvane/agent-applications/application_projection.hpp"
#include "orvane/agent-contracts/agent_provider_capability.hpp"
#include "orvane/catalog/port.hpp"
#include "orvane/catalog/source_check.hpp"
#include "orvane/git-contracts/system_git.hpp"
#include "orvane/skills/model.hpp"
#include "orvane/skills/skills_error.hpp"
#include "orvane/skills/source_check.hpp"
#include "orvane/skills/source_conflict.hpp"
#include "orvane/skills/version_restore.hpp"
#include "orvane/source-contracts/source_provider_capability.hpp"
#include "orvane/sources/discovery_ports.hpp"

namespace orvane::skills {

// Shows a path in the file manager; the runtime implements it. "reveal_unsupported" means the
// host cannot reveal; any other text is a failed reveal.
class SkillLocationRevealer {
public:
  virtual ~SkillLocationRevealer() = default;
  virtual std::expected<void, RevealError> reveal(const std::filesystem::path& path) = 0;
};

// Sees a snapshot's rows as they are built, before the snapshot is answered: `rows` once with
// their number, then `built` once for each, on the thread that built it (several run at once). A
// caller that writes the rows out writes each there, while it is fresh, rather than all of them
// again after the last one.
class RowWatcher {
public:
  virtual ~RowWatcher() = default;
  virtual void rows(std::size_t count) = 0;
  virtual void built(std::size_t index, const model::SkillRow& row) = 0;
};

// How one library skill stands for one agent.
struct ApplicationContext {
  agent_contracts::AgentEntryPlan plan;
  agent_applications::ApplicationProjection projection;
  std::optional<agent_applications::AppliedSkillRelation> relation;
  // None when the skill's name cannot be an entry name.
  std::optional<agent_applications::EntryObservation> observation;
};

class SkillsFeature {
public:
  using AgentProviders = std::vector<std::pair<std::string, std::shared_ptr<agent_contracts::AgentProviderCapability>>>;
  using SourceProviders =
      std::vector<std::pair<std::string, std::shared_ptr<source_contracts::SourceProviderCapability>>>;

  // Checks that each agent provider is bound under "agent-provider." + its descriptor's id and
  // that no id comes twice; the list order is kept.
  static std::expected<SkillsFeature, SkillsError> new_with_ports(
      std::shared_ptr<catalog::port::CatalogPort> catalog,
      std::shared_ptr<agent_applications::AgentApplicationStore> applications, AgentProviders agent_providers,
      std::shared_ptr<agent_contracts::AgentDetectionCapability> detection, std::filesystem::path home);

  // Adds source providers, each bound under "source-provider." + its provider id, ids unique.
  std::expected<SkillsFeature, SkillsError> with_source_providers(const SourceProviders& providers) &&;
  SkillsFeature with_source_checker(std::shared_ptr<source_contracts::SourceMemberCheckCapability> checker) &&;
  SkillsFeature with_source_check_ports(std::shared_ptr<sources::SourceOperationRepository> operations,
                                        std::shared_ptr<catalog::source_check::SourceCheckCommitPort> commit) &&;
  SkillsFeature with_system_git(std::shared_ptr<git_contracts::SystemGitCapability> git) &&;
  SkillsFeature with_location_revealer(std::shared_ptr<SkillLocationRevealer> revealer) &&;

  // --- shared look-ups ----------------------------------------------------------------------
  // The configured agent with that id, detected or not.
  std::expected<model::AgentDescriptor, SkillsError> agent_descriptor(std::string_view agent_id) const;
  // A fresh scan's installed and available agents, by `order` then id.
  std::vector<model::AgentDescriptor> detected_agent_descriptors() const;
  std::vector<model::AgentDescriptor> detected_agent_descriptors_from(
      const agent_contracts::AgentDetectionSnapshot& scan) const;
  // The same among descriptors one request already asked every provider for.
  static std::vector<model::AgentDescriptor> detected_among(const std::vector<model::AgentDescriptor>& configured,
                                                            const agent_contracts::AgentDetectionSnapshot& scan);
  // The configured agents that the scan leaves out, each with why, by `order` then id
  // (src/left_out_agents.cpp).
  std::vector<model::LeftOutAgent> left_out_agents_from(const agent_contracts::AgentDetectionSnapshot& scan) const;
  // `configured` holds the providers' descriptors, in the providers' order.
  std::vector<model::LeftOutAgent> left_out_among(const std::vector<model::AgentDescriptor>& configured,
                                                  const agent_contracts::AgentDetectionSnapshot& scan) const;
  // Why the scan leaves this agent out; none when it is detected. An agent that names no program
  // to look for (its extension is not granted `cli_probe`) was never probed, which it says.
  static std::optional<model::LeftOutAgent> left_out_reason(const model::AgentDescriptor& agent,
                                                            const agent_contracts::AgentDetectionSnapshot& scan,
                                                            bool names_programs = true);
  // Whether the agent's provider names a program to look for.
  bool names_programs(std::string_view agent_id) const;
  std::expected<ApplicationContext, SkillsError> application_context(const model::CenterSnapshot& skill,
                                                                     std::string_view agent_id) const;
  // Where the skill is or would be placed for the agent; "unsafe_skill_name" before any agent
  // is asked.
  std::expected<std::filesystem::path, SkillsError> entry_location(std::string_view center_id,
                                                                   std::string_view agent_id) const;
  // The system git's program when git is ready.
  std::optional<std::filesystem::path> git_executable() const;
  // The skill's content rebuilt from its version when its artifact is gone (with git; without,
  // what needs the content answers that it is missing).
  std::expected<void, SkillsError> restore_missing_content(const model::CenterSnapshot& skill) const;
  static std::expected<model::CenterSnapshot, SkillsError> center_skill(const catalog::port::CatalogPort& catalog,
                                                                        std::string_view center_id);

  // --- the library view ---------------------------------------------------------------------
  // Every library skill by name key, name, id, with its state for the detected agents (or for
  // one: the detected agent with that id, else the first detected one), and every configured
  // agent that the same scan left out. `beside_rows`, when given, is run while the rows are built,
  // on another thread: reads of the store for the caller's own part of the answer.
  // `watcher`, when given, sees each row as soon as it is built.
  std::expected<model::SkillsSnapshot, SkillsError> query(std::optional<std::string_view> agent_id,
                                                          const std::function<void()>& beside_rows = {},
                                                          RowWatcher* watcher = nullptr) const;
  std::expected<model::SkillRow, SkillsError> row_for_agents(const model::CenterSnapshot& skill,
                                                             const std::vector<model::AgentDescriptor>& agents) const;
  std::expected<model::AgentApplicationDetail, SkillsError> application_detail(const model::CenterSnapshot& skill,
                                                                               const model::AgentDescriptor& agent) const;

  // --- skill applications -------------------------------------------------------------------
  // Enables or disables the skill for the agents the request targets. A repeated request id
  // with the same request is answered from the journal; the revision must still describe the
  // current state; the store commits the planned changes under its mutation lock and calls the
  // detection check there twice. Answers the operation id, "<skill id>:<agent id>" per agent in
  // scope, the skill's row recomputed for the agents detected afterwards and, for all detected
  // agents, the configured agents the scan left out with why.
  std::expected<model::SkillApplicationsResult, SkillsError> set_applications(
      const model::SkillApplicationRequest& request) const;
  // A draft completed (see `SkillApplicationDraft`) and set as above. A named agent that the scan
  // leaves out is refused with the reason's code, its message naming the agent.
  std::expected<model::SkillApplicationsResult, SkillsError> command_applications(
      model::SkillApplicationDraft draft) const;
  std::expected<std::optional<agent_applications::ApplicationOperation>, SkillsError> application_operation(
      std::string_view operation_id) const;
  // One change per agent in scope, in scope order; checks the revision before and after planning.
  // With `failed` given (a request over every agent), an agent whose extension fails its call is
  // left out there with that failure and the others go on; any other refusal stops the request.
  std::expected<std::vector<agent_applications::ApplicationChange>, SkillsError> prepare_application_changes(
      const model::CenterSnapshot& skill, const std::vector<model::AgentDescriptor>& agents,
      const model::SkillApplicationRequest& request, std::vector<model::LeftOutAgent>* failed = nullptr) const;
  // The agent's own folder at the entry path, when its content equals the library copy.
  std::expected<std::optional<agent_applications::SameContentAdoption>, SkillsError> same_content_adoption(
      const model::CenterSnapshot& skill, const ApplicationContext& context) const;

  // --- versions -----------------------------------------------------------------------------
  // Makes one of the skill's stored versions its content again (the store's journaled restore).
  // Needs a ready git ("git_unavailable"); the store's "version_not_found",
  // "version_artifact_missing" and "version_artifact_changed" keep their codes. Answers the
  // operation id, the agents whose entries point at the restored content and the new skill.
  // Unsaved edits of the working copy are saved as a version first, and the answer says so.
  std::expected<VersionRestore, SkillsError> restore_version(std::string_view center_id,
                                                             std::string_view version_id) const;

  // --- following a skill's source (src/source_check_run.cpp, src/source_sync.cpp) ------------
  // A check asks the origin's provider for that one member and stores what it found as the
  // skill's check, with a "check_content" operation. It writes only inside the commit session,
  // and only when the facts it started from still hold. The background form: prepare (stores
  // nothing; "source_not_associated" without an origin), start (stores the running operation),
  // then execute on a thread of its own with the runtime's control. `check_source` runs all
  // three for the caller with a control that always commits.
  std::expected<source_check::PreparedSkillSourceCheck, SkillsError> prepare_source_check(
      std::string_view center_id) const;
  std::expected<void, SkillsError> start_source_check(const source_check::PreparedSkillSourceCheck& prepared) const;
  std::expected<catalog::port::OperationResult<catalog::port::ContentSourceSnapshot>, SkillsError> check_source(
      std::string_view center_id) const;
  std::expected<catalog::port::OperationResult<catalog::port::ContentSourceSnapshot>, SkillsError>
  execute_source_check(source_check::PreparedSkillSourceCheck prepared,
                       source_check::SkillSourceCheckControl& control) const;
  // Start and execute for a caller that waits for the answer. The running operation is stored
  // without waiting for the disk: the end's commit, which is waited for, carries it there. A
  // failed store is the answer, and the provider is not asked.
  std::expected<catalog::port::OperationResult<catalog::port::ContentSourceSnapshot>, SkillsError>
  start_and_execute_source_check(source_check::PreparedSkillSourceCheck prepared,
                                 source_check::SkillSourceCheckControl& control) const;
  // The stored check; else "unchecked" with the origin's source, or "no_source".
  std::expected<catalog::port::ContentSourceSnapshot, SkillsError> local_source_snapshot(
      std::string_view center_id) const;
  std::expected<std::shared_ptr<source_contracts::SourceProviderCapability>, SkillsError> source_provider(
      const catalog::port::StoredContentOrigin& origin) const;
  // The provider's view of the member; "source_removed" when it is gone.
  std::expected<source_contracts::ProviderMemberCheckResult, SkillsError> refresh_origin(
      const catalog::port::StoredContentOrigin& origin, const source_contracts::SourceCancellationToken& cancellation) const;
  // The member's content, which must hash to `expected_content_hash` ("source_check_stale"): its
  // files named where the provider can (`read_files`), so content of any size is taken in with
  // bounded memory; else held whole.
  using SourceContent = std::variant<content_contracts::ContentBundle, content_contracts::FileContentBundle>;
  std::expected<SourceContent, SkillsError> read_checked_source(const catalog::port::StoredContentOrigin& origin,
                                                                std::string_view expected_content_hash) const;
  // "source_check_stale" unless the stored check saw exactly this revision and content and its
  // confirmation is the one given.
  std::expected<void, SkillsError> validate_checked_source(const model::CenterSnapshot& skill,
                                                           const catalog::port::ContentSourceSnapshot& stored,
                                                           std::string_view confirmation,
                                                           std::string_view source_revision,
                                                           std::string_view content_hash) const;

  // The sync as the programs call it: a skill marked with a source conflict is resolved by saving
  // its edits first (the confirmation is then the preview's `saveCenterThenSyncConfirmation`);
  // any other skill is synced with its check's confirmation.
  std::expected<model::SourceConflictResolutionResult, SkillsError> update_source(std::string_view center_id,
                                                                                  std::string_view confirmation) const;
  // Takes the checked update in with a recorded version (git required); refuses, and marks a
  // source conflict, when the library copy was edited since it was stored.
  std::expected<catalog::port::OperationResult<model::CenterSnapshot>, SkillsError> sync_source(
      std::string_view center_id, std::string_view confirmation) const;
  std::expected<model::SourceConflictPreview, SkillsError> preview_source_conflict(std::string_view center_id) const;
  std::expected<model::SourceConflictResolutionResult, SkillsError> resolve_source_conflict(
      std::string_view center_id, model::SourceConflictResolution resolution, std::string_view confirmation) const;
  // Never fails: a failing sync after saved edits is reported in the result.
  model::SourceConflictResolutionResult finish_source_sync(std::string_view center_id,
                                                           const model::SourceConflictPreview& preview,
                                                           model::SourceConflictResolutionResult saved) const;
  // The library skills recording this artifact whose own copy holds the edited content, with
  // their managed entry paths, by id.
  std::expected<std::vector<model::SourceConflictAffectedCenter>, SkillsError> affected_conflict_centers(
      std::string_view artifact_hash, std::string_view edited_hash) const;
  // "source_sync_conflict" (after storing the marked conflict) when the library copy no longer
  // hashes to the skill's artifact.
  std::expected<void, SkillsError> ensure_source_sync_content_unchanged(
      const model::CenterSnapshot& skill, const catalog::port::ContentSourceSnapshot& stored) const;
  // Publishes the library copy's edits as the skill's content ("center_changes"), with a version
  // when git is ready. Only this skill moves: another skill sharing the edited artifact stays as
  // it is until it is saved too. An edit met while saving is "busy" (retryable); a working copy
  // holding a link, a special file or no SKILL.md is refused, naming the entry.
  std::expected<catalog::port::OperationResult<model::CenterSnapshot>, SkillsError> save_local_content(
      std::string_view center_id) const;

  const std::shared_ptr<catalog::port::CatalogPort>& catalog() const { return catalog_; }
  const std::shared_ptr<agent_applications::AgentApplicationStore>& applications() const { return applications_; }
  const std::filesystem::path& home() const { return home_; }
  const std::map<std::string, std::shared_ptr<source_contracts::SourceProviderCapability>>& source_providers() const {
    return source_providers_;
  }
  const std::shared_ptr<source_contracts::SourceMemberCheckCapability>& source_checker() const { return source_checker_; }
  const std::shared_ptr<sources::SourceOperationRepository>& source_operations() const { return source_operations_; }
  const std::shared_ptr<catalog::source_check::SourceCheckCommitPort>& source_check_commit() const {
    return source_check_commit_;
  }
  const std::shared_ptr<git_contracts::SystemGitCapability>& system_git() const { return system_git_; }
  const std::shared_ptr<SkillLocationRevealer>& location_revealer() const { return location_revealer_; }

private:
  std::expected<catalog::port::OperationResult<model::CenterSnapshot>, SkillsError> save_local_content_once(
      std::string_view center_id) const;
  // What a check stores and answers once its provider answered `refreshed`.
  std::expected<catalog::port::OperationResult<catalog::port::ContentSourceSnapshot>, SkillsError>
  conclude_source_check(source_check::PreparedSkillSourceCheck prepared, source_check::SkillSourceCheckControl& control,
                        std::expected<source_contracts::ProviderMemberCheckResult, SkillsError> refreshed) const;

  // What a pass over many rows reads once: the store's rows (a view of them where the store
  // keeps one), each agent's provider and descriptor, and the skill directory of the first
  // entry each agent planned. An agent's plan for another name is that directory joined with
  // the name, which the provider's own checks require, so it is not asked again.
  struct RowReads {
    const agent_applications::AgentApplicationStore* applications = nullptr;
    std::shared_ptr<const agent_applications::AgentApplicationStore> view;
    std::map<std::string, std::pair<const agent_contracts::AgentProviderCapability*, model::AgentDescriptor>,
             std::less<>>
        agents;
    std::map<std::string, agent_contracts::AgentEntryPlan, std::less<>> planned;
    // Each agent whose extension failed to plan a skill (a trap, its fuel or deadline, an answer
    // it refused): that failure stands for every other skill of the read.
    std::map<std::string, SkillsError, std::less<>> failed_plans;
    // Each agent's JSON text for the revisions, with the descriptor it was written from (a deque:
    // texts handed out stay where they are as more are added).
    std::deque<std::pair<model::AgentDescriptor, std::string>> agent_texts;
    // The last skill's folder: a row asks for it once per agent.
    std::optional<std::pair<model::CenterSnapshot, std::filesystem::path>> folder;
    // Set while rows are built on several threads: the providers are asked one at a time.
    std::mutex* provider_turn = nullptr;
    // Each agent's used plan, given back by the row that read it: the agent's next plan is made
    // in it, so that only the entry and the skill folder change (a plan holds four paths, and
    // making them anew for every skill and agent was most of a row).
    std::map<std::string, std::optional<agent_contracts::AgentEntryPlan>, std::less<>> spare_plans;
    // The last skill name looked at, and whether it can be an entry name.
    std::optional<std::pair<std::string, bool>> safe_name;
    // Engaged while an application request builds its row before planning: each agent's context
    // that row was built from, by skill and agent id, which the planning of that agent takes
    // rather than reading the same rows and entry again.
    std::optional<std::map<std::pair<std::string, std::string>, ApplicationContext, std::less<>>> kept_contexts;
  };
  RowReads single_reads() const;
  // The view of the store's rows and every provider's descriptor, kept in `reads`; the
  // descriptors are also answered, in the providers' order.
  std::expected<std::vector<model::AgentDescriptor>, SkillsError> read_agents(RowReads& reads) const;
  // `relation`, when given, is the skill's relation to the agent as the caller has just read it.
  std::expected<ApplicationContext, SkillsError> application_context(
      const model::CenterSnapshot& skill, std::string_view agent_id, RowReads& reads,
      std::optional<agent_applications::AppliedSkillRelation>* relation = nullptr) const;
  std::expected<model::SkillRow, SkillsError> row_for_agents(const model::CenterSnapshot& skill,
                                                             const std::vector<model::AgentDescriptor>& agents,
                                                             RowReads& reads) const;
  // The same, the row taking the skill's id, name and hash rather than copies of them.
  std::expected<model::SkillRow, SkillsError> row_for_agents(model::CenterSnapshot&& skill,
                                                             const std::vector<model::AgentDescriptor>& agents,
                                                             RowReads& reads) const;
  // The row's applications and switch; its id, name and hash are left to the caller.
  std::expected<model::SkillRow, SkillsError> row_cells(const model::CenterSnapshot& skill,
                                                        const std::vector<model::AgentDescriptor>& agents,
                                                        RowReads& reads) const;
  // Each skill's row, in the skills' order (the rows take the skills' texts); the first failing
  // row's failure.
  std::expected<std::vector<model::SkillRow>, SkillsError> rows_for_agents(
      std::vector<model::CenterSnapshot>&& skills, const std::vector<model::AgentDescriptor>& agents,
      RowReads& reads, RowWatcher* watcher) const;
  // The detail without its revision, with the application's JSON text left in
  // `application_text` for the revisions; `skill_text` is the skill's, written by the first
  // detail that needs it.
  std::expected<model::AgentApplicationDetail, SkillsError> application_detail(const model::CenterSnapshot& skill,
                                                                               const model::AgentDescriptor& agent,
                                                                               RowReads& reads,
                                                                               std::optional<std::string>& skill_text,
                                                                               std::string& application_text) const;
  static std::expected<std::string_view, SkillsError> agent_text(const model::AgentDescriptor& agent, RowReads& reads);
  // Every provider's descriptor, in the providers' order: one look at each agent's skill root.
  std::vector<model::AgentDescriptor> configured_descriptors() const;
  // The reads of one operation: every provider's descriptor asked once (`configured`, in the
  // providers' order), the store's rows read live, so that a row built after a commit sees it.
  RowReads operation_reads(const std::vector<model::AgentDescriptor>& configured) const;
  // What one application request has worked out once: its scan, every provider's descriptor
  // and the reads its rows share; `skill` and `current` (the skill's row for the agents in
  // scope, just built) when the caller has them already.
  struct ApplicationPlanning {
    const agent_contracts::AgentDetectionSnapshot& scan;
    const std::vector<model::AgentDescriptor>& configured;
    RowReads& reads;
    std::optional<model::CenterSnapshot> skill;
    std::optional<model::SkillRow> current;
  };
  std::expected<model::SkillApplicationsResult, SkillsError> set_applications(const model::SkillApplicationRequest& request,
                                                                              ApplicationPlanning planning) const;
  std::expected<std::vector<agent_applications::ApplicationChange>, SkillsError> prepare_application_changes(
      const model::CenterSnapshot& skill, const std::vector<model::AgentDescriptor>& agents,
      const model::SkillApplicationRequest& request, std::vector<model::LeftOutAgent>* failed, RowReads& reads,
      const model::SkillRow* before) const;
  // The descriptors of the agents in the target's scope that the scan has installed, asked
  // afresh: an agent the scan has not installed cannot be detected whatever its provider says.
  std::vector<model::AgentDescriptor> fresh_in_scope(const agent_contracts::AgentDetectionSnapshot& scan,
                                                     const model::SkillApplicationTarget& target) const;

  SkillsFeature() = default;
  const agent_contracts::AgentProviderCapability* provider_for(std::string_view agent_id) const;
  std::expected<agent_applications::ApplicationChange, SkillsError> plan_agent(const model::CenterSnapshot& skill,
                                                                              const model::AgentDescriptor& agent,
                                                                              model::SkillApplicationCommand command,
                                                                              RowReads& reads) const;

  std::shared_ptr<catalog::port::CatalogPort> catalog_;
  std::shared_ptr<agent_applications::AgentApplicationStore> applications_;
  std::vector<std::shared_ptr<agent_contracts::AgentProviderCapability>> agent_providers_;
  // Each provider's agent id, in the same order, as its descriptor named it when bound.
  std::vector<std::string> agent_ids_;
  std::shared_ptr<agent_contracts::AgentDetectionCapability> detection_;
  std::filesystem::path home_;
  std::map<std::string, std::shared_ptr<source_contracts::SourceProviderCapability>> source_providers_;
  std::shared_ptr<source_contracts::SourceMemberCheckCapability> source_checker_;
  std::shared_ptr<sources::SourceOperationRepository> source_operations_;
  std::shared_ptr<catalog::source_check::SourceCheckCommitPort> source_check_commit_;
  std::shared_ptr<git_contracts::SystemGitCapability> system_git_;
  std::shared_ptr<SkillLocationRevealer> location_revealer_;
};

}  // namespace orvane::skills
