// The runtime's operations of the first path: sources, candidates, decisions, the library view
// and the checks before skill applications.
#include "orvane/bootstrap/runtime_operations.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"
#include "bundled_skills_provider.hpp"
#include "export_staging.hpp"
#include "orvane/bootstrap/public_projection.hpp"
#include "refresh_cancellation.hpp"
#include "orvane/content-contracts/library_capability.hpp"
#include "orvane/discovery/description_translation.hpp"
#include "orvane/discovery/discovery_feature.hpp"
#include "orvane/discovery/source_description.hpp"
#include "orvane/extension-runtime/extension_registry.hpp"
#include "orvane/git-contracts/git_prerequisite_capability.hpp"
#include "orvane/git-contracts/system_git.hpp"
#include "orvane/persistence/lifecycle/missing_content.hpp"
#include "orvane/persistence/lifecycle/version_history.hpp"
#include "orvane/persistence/state/discovery_repository.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/settings-contracts/settings_store.hpp"
#include "orvane/settings/settings_feature.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "orvane/subagents/subagents_feature.hpp"
#include "runtime_calls.hpp"
#include "runtime_account_state.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {
namespace {

using calls::enter_change;
using calls::enter_change_with_flag;
using calls::scan_concurrency;

using discovery::feature::SourceCommandError;

// The one answer for the built-in source, shared by refresh, removal and candidate decisions, so
// that they all refuse with the same code and text.
RuntimeError builtin_refusal() {
  return RuntimeError::public_code("operation_not_supported", std::string(builtin_source_refusal));
}

bool is_builtin_provider(std::string_view provider_id) { return provider_id == builtin_skills::provider_id; }

// Diagnostics pass through the public projection before they leave the runtime; the other fields
// are taken as they are.
RefreshReport public_refresh_report(const discovery::RefreshReport& report) {
  return RefreshReport{.processed = report.processed,
                       .diagnostics = public_source_errors(report.diagnostics),
                       .cancelled = report.cancelled,
                       .updates = report.updates};
}

}  // namespace

// Each inner pair of a name and a value makes this an object, not an array, and the ordered type
// keeps "startup" before "pages".
nlohmann::ordered_json to_json(const UiContributions& contributions) {
  return nlohmann::ordered_json{{"startup", contributions.startup}, {"pages", contributions.pages}};
}

// The order of the tests decides the code. An older state database keeps its own kind whatever its
// state, and "completed" is tested before the kind, so a completed "remove_managed" gives
// "incomplete_mutation_cleanup", not a removal code. Pairs without a rule, such as "ingest" with
// "committed", fall through to "incomplete_mutation". The first case returns a view of the
// caller's own text, so the result must not outlive `kind`.
std::string_view storage_issue_code(std::string_view kind, std::string_view state) {
  if (kind == persistence::state::journal_kind::state_database_older) return kind;
  if (state == "completed") return "incomplete_mutation_cleanup";
  if (kind == "remove_managed" && state == "prepared") return "incomplete_removal";
  if (kind == "remove_managed" && state == "committed") return "incomplete_removal_cleanup";
  if (kind == "ingest" && state == "prepared") return "incomplete_ingest";
  return "incomplete_mutation";
}

Runtime::State::State() = default;
Runtime::State::~State() = default;

Runtime::Runtime(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The git start-up gate is asked to stop first; then the fields go in declaration order (a
// struct's own destructor would release them in reverse).
Runtime::~Runtime() {
  // A Runtime whose state was moved away holds null and has nothing to release.
  if (!state_) return;
  if (state_->git_prerequisite) state_->git_prerequisite->request_shutdown();
  State& s = *state_;
  // The scan thread is joined before the first field goes, so whatever it uses of the state is
  // still there until it ends.
  if (s.early_agent_scan.joinable()) s.early_agent_scan.join();
  s.extensions.reset();
  s.active_extension_ids.clear();
  s.extension_diagnostics.clear();
  s.frozen_agent_ids.clear();
  s.git_prerequisite.reset();
  s.system_git.reset();
  s.discovery.reset();
  s.library.reset();
  s.translation.reset();
  s.source_description.reset();
  s.skills.reset();
  s.subagents.reset();
  s.settings.reset();
  // The background state is held by a shared pointer, so releasing the account alone need not end
  // it; it is stopped first, while the storage and the settings store released below still exist.
  if (s.account) s.account->background->stop();  // the "account-sync" thread ends at once
  s.account.reset();
  s.storage.reset();
  s.discovery_state.reset();
  s.settings_store.reset();
  s.cancellation.reset();
  state_.reset();
}

// This and the accessors below hand out references into the state. They are valid only while the
// runtime lives, and a caller that needs the values longer must copy them.
const std::vector<std::string>& Runtime::active_extension_ids() const { return state_->active_extension_ids; }
const std::vector<extension_runtime::ExtensionDiagnostic>& Runtime::extension_diagnostics() const {
  return state_->extension_diagnostics;
}
const std::vector<std::string>& Runtime::frozen_agent_ids() const { return state_->frozen_agent_ids; }
const UiContributions& Runtime::ui_contributions() const { return state_->ui_contributions; }
const std::filesystem::path& Runtime::data_dir() const { return state_->data_dir; }
const std::filesystem::path& Runtime::home() const { return state_->home; }

// --- maintenance ---------------------------------------------------------------------------

Runtime::Result<ManagedStateRecovery> Runtime::recover_managed_state() {
  // The lease stays in this local until the method returns, so the recovery, the rebuilding from
  // versions and the removal of staging folders all run within one entry of the gate.
  ORVANE_TRY(lease, enter_change(state_->gate, *state_->storage));
  ORVANE_TRY(recovered, state_->storage->recover());
  // Content that is gone is rebuilt from its versions; a skill whose bytes are nowhere stays
  // as it is, and the commands that need it name it.
  std::vector<persistence::state::RecoveryFailure> history;
  // Both repairs in this block need a git program. Without a ready one they are skipped and the
  // recovery goes on, so a missing git alone is not reported as an error here.
  if (state_->system_git) {
    // The status is kept in a local because `git` is a plain pointer taken from it and is used in
    // both calls below.
    const auto status = state_->system_git->status();
    if (const auto* git = git_contracts::ready_git(status)) {
      // Restoring runs first, and an error from it ends the recovery at once. What mending cannot
      // settle is instead collected in `history` and reported with the rest.
      ORVANE_TRY_VOID(persistence::lifecycle::restore_missing_artifacts(*state_->storage, git->path));
      // Refs that went missing are made again from the versions the database records; a lost
      // repository is left unsettled, naming the folder.
      ORVANE_TRY(mended, persistence::lifecycle::mend_version_history(*state_->storage, git->path));
      history = std::move(*mended);
    }
  }
  // The report starts from the storage's own recovery, and the two loops below append to it. One
  // list thus holds what the journal, the version history and the exports left open.
  auto recovery = ManagedStateRecovery::from(*recovered);
  for (auto& failure : history)
    recovery.unsettled.push_back({failure.operation_id, failure.kind, failure.state, std::move(failure.message)});
  // Staging folders that killed backup exports left beside their destinations.
  for (auto& fault : remove_abandoned_exports(*state_->storage))
    recovery.unsettled.push_back({"", "backup_export", "", std::move(fault)});
  // Nothing done so far is undone here. An incomplete recovery travels whole inside the error, so
  // the caller can still show each unsettled entry. One staging folder that could not be removed,
  // for example, makes the call fail although the other steps succeeded.
  if (!recovery.complete()) return std::unexpected(RuntimeError(RuntimeError::UnsettledRecovery{std::move(recovery)}));
  return recovery;
}

// --- sources and discovery -------------------------------------------------------------------

Runtime::Result<std::string> Runtime::add_source(const source_contracts::SourceProviderId& provider,
                                                 const source_contracts::SourceAddInput& input) {
  return add_source_with_operation(provider, input, std::nullopt);
}

// `add_source` comes here with no operation id. A caller that wants to look up or cancel the
// operation while it runs passes its own id, which is handed on to the discovery feature.
Runtime::Result<std::string> Runtime::add_source_with_operation(const source_contracts::SourceProviderId& provider,
                                                                const source_contracts::SourceAddInput& input,
                                                                std::optional<std::string> operation_id) {
  // `call` must stay alive to the end of the method: it holds the entry, and its flag is the one
  // the discovery is given for this operation.
  ORVANE_TRY(call, enter_change_with_flag(state_->gate, *state_->storage));
  // The concurrency is read from the settings on each call, so a changed setting counts from the
  // next operation on. If it cannot be read, the call fails before the discovery is asked to do
  // anything.
  ORVANE_TRY(concurrency, scan_concurrency(*state_->settings));
  ORVANE_TRY(added, state_->discovery->add_source_with_options_and_id(provider, input, call->flag, *concurrency,
                                                                 std::move(operation_id)));
  return std::move(*added);
}

// The whole batch runs under one entry, one flag and one concurrency value. The discovery's answer
// is turned into the public batch report, so results for single inputs are found there and not in
// the error.
Runtime::Result<SourceAddBatchReport> Runtime::add_sources(const source_contracts::SourceProviderId& provider,
                                                           const std::vector<source_contracts::SourceAddInput>& inputs) {
  ORVANE_TRY(call, enter_change_with_flag(state_->gate, *state_->storage));
  ORVANE_TRY(concurrency, scan_concurrency(*state_->settings));
  ORVANE_TRY(added, state_->discovery->add_sources_with_id(provider, inputs, call->flag, *concurrency, std::nullopt));
  return SourceAddBatchReport::from(*added);
}

// The optional directory is moved into the request next to the provider; without one, the provider
// gets an empty optional and not an empty path.
Runtime::Result<RefreshReport> Runtime::discover_sources(const source_contracts::SourceProviderId& provider,
                                                         std::optional<std::string> directory) {
  ORVANE_TRY(call, enter_change_with_flag(state_->gate, *state_->storage));
  ORVANE_TRY(concurrency, scan_concurrency(*state_->settings));
  ORVANE_TRY(found, state_->discovery->discover_sources_with_options_and_id({provider, std::move(directory)}, call->flag,
                                                                       *concurrency, std::nullopt));
  return public_refresh_report(*found);
}

Runtime::Result<RefreshReport> Runtime::refresh_sources(const discovery::RefreshTarget& target) {
  return refresh_sources_with_operation(target, std::nullopt);
}

Runtime::Result<RefreshReport> Runtime::refresh_sources_with_operation(const discovery::RefreshTarget& target,
                                                                       std::optional<std::string> operation_id) {
  // The check for the built-in source comes before the gate and the storage are entered, so a
  // refused refresh takes no lease and reads no settings.
  const std::string builtin_id = builtin_skills::source_id();
  // A target names a provider, one source or a list of sources, and each form is compared in its
  // own way. A list is refused as a whole: with one ordinary source and the built-in one in it,
  // neither is refreshed. The last branch takes whatever form is left and expects it to have
  // `source_ids`, so a new form without that member fails to compile here.
  const bool touches_builtin = std::visit(
      [&]<typename Target>(const Target& value) {
        if constexpr (std::is_same_v<Target, discovery::RefreshTarget::Provider>)
          return is_builtin_provider(value.provider_id.text());
        else if constexpr (std::is_same_v<Target, discovery::RefreshTarget::Source>)
          return value.source_id == builtin_id;
        else
          return std::ranges::find(value.source_ids, builtin_id) != value.source_ids.end();
      },
      target.value);
  if (touches_builtin) return std::unexpected(builtin_refusal());
  ORVANE_TRY(call, enter_change_with_flag(state_->gate, *state_->storage));
  ORVANE_TRY(concurrency, scan_concurrency(*state_->settings));
  ORVANE_TRY(refreshed, state_->discovery->refresh_sources_with_options_and_id(target, call->flag, *concurrency,
                                                                          std::move(operation_id)));
  return public_refresh_report(*refreshed);
}

Runtime::Result<RemoveReport> Runtime::remove_source(std::string_view source_id) {
  return remove_source_with_operation(source_id, std::nullopt);
}

Runtime::Result<RemoveReport> Runtime::remove_source_with_operation(std::string_view source_id,
                                                                    std::optional<std::string> operation_id) {
  // As with a refresh, the refusal comes before the entry. Past this point the removal enters
  // without a flag, unlike adding and refreshing.
  if (source_id == builtin_skills::source_id()) return std::unexpected(builtin_refusal());
  ORVANE_TRY(lease, enter_change(state_->gate, *state_->storage));
  ORVANE_TRY(removed, state_->discovery->remove_source_with_id(source_id, std::move(operation_id)));
  return RemoveReport{public_source_errors(removed->warnings)};
}

// Takes no lease: a cancellation has to reach an operation that is itself still holding its entry
// of the gate. The id is optional and is passed on as it came.
Runtime::Result<sources::SourceOperation> Runtime::cancel_refresh_operation(
    std::optional<std::string_view> operation_id) {
  ORVANE_TRY(cancelled, state_->discovery->cancel_operation(operation_id));
  return std::move(*cancelled);
}

// There are three outcomes: an error when the lookup fails, an empty optional when no operation
// has this id, and otherwise the operation in its public form. A caller must therefore test the
// result and then the optional inside it.
Runtime::Result<std::optional<sources::SourceOperation>> Runtime::source_operation(std::string_view operation_id) {
  ORVANE_TRY(operation, state_->discovery->operation(operation_id));
  if (!*operation) return std::optional<sources::SourceOperation>{};
  return std::optional(public_projection::source_operation(std::move(**operation)));
}

// An operation of the built-in provider answers just like an unknown id, so a caller cannot tell
// the two apart.
std::optional<sources::SourceOperationPreview> Runtime::source_operation_preview(std::string_view operation_id) const {
  auto preview = state_->discovery->source_operation_preview(operation_id);
  if (!preview || is_builtin_provider(preview->provider_id)) return std::nullopt;
  return public_projection::source_operation_preview(std::move(*preview));
}

// The built-in provider is left out here, as it is in the snapshot and the previews. The
// availability is projected before the descriptor is moved into the result, because the source
// entry must not be read after the move.
Runtime::Result<std::vector<source_contracts::SourceProviderDescriptor>> Runtime::source_providers() {
  ORVANE_TRY(providers, state_->discovery->providers());
  std::vector<source_contracts::SourceProviderDescriptor> shown;
  for (auto& provider : *providers) {
    if (is_builtin_provider(provider.id.text())) continue;
    provider.availability = public_projection::provider_availability(std::move(provider.availability));
    shown.push_back(std::move(provider));
  }
  return shown;
}

Runtime::Result<discovery::feature::DiscoverySnapshot> Runtime::discovery_snapshot() {
  ORVANE_TRY(snapshot, state_->discovery->query());
  // The built-in provider is removed from all three lists. Dropping it from the providers alone
  // would leave sources and operations that point to a provider the snapshot does not contain.
  std::erase_if(snapshot->providers, [](const auto& provider) { return is_builtin_provider(provider.id.text()); });
  std::erase_if(snapshot->sources, [](const auto& source) { return is_builtin_provider(source.provider_id); });
  std::erase_if(snapshot->operations,
                [](const auto& operation) { return is_builtin_provider(operation.source_scope.provider_id); });
  // The two kinds of overlay come from their own features and are attached here. An error from
  // either fails the whole snapshot rather than leaving a part of it out.
  ORVANE_TRY(translations, state_->translation->overlays());
  snapshot->description_translations = std::move(*translations);
  ORVANE_TRY(descriptions, state_->source_description->overlays());
  snapshot->source_descriptions = std::move(*descriptions);
  // The issues are taken from the storage and replace whatever list the query returned; without
  // the clearing below, the new entries would be added to the old ones. Each code is copied into a
  // string because `storage_issue_code` may return a view of the issue's own kind.
  ORVANE_TRY(issues, state_->storage->issues());
  snapshot->storage_issues.clear();
  for (const auto& issue : *issues)
    snapshot->storage_issues.push_back({std::string(storage_issue_code(issue.kind, issue.state)), issue.operation_id});
  // The projection runs last, so that the overlays and issues attached above pass through it too.
  return public_projection::discovery_snapshot(std::move(*snapshot));
}

// --- candidate decisions -------------------------------------------------------------------

Runtime::Result<void> Runtime::reject_bundled_item(std::string_view item_id) {
  // Only an item that is found and belongs to the built-in provider is refused. An unknown id
  // passes, and the discovery call that follows has to answer for it.
  ORVANE_TRY(item, state_->discovery_state->item(item_id));
  if (*item && is_builtin_provider((*item)->source_provider_id)) return std::unexpected(builtin_refusal());
  return {};
}

Runtime::Result<discovery::DecisionPreview> Runtime::preview_decisions(
    const std::vector<sources::DecisionChange>& changes) {
  // A preview leads only to the change it confirms, and reading a candidate takes its provider's
  // lock in the data directory: a library that cannot be written says so, naming its folder.
  ORVANE_TRY_VOID(calls::writable(*state_->storage));
  // Every change is checked before the preview starts, so one bundled item refuses the whole list.
  for (const auto& change : changes) ORVANE_TRY_VOID(reject_bundled_item(change.item_id));
  ORVANE_TRY(preview, state_->discovery->preview_decisions(changes));
  return std::move(*preview);
}

Runtime::Result<std::vector<std::string>> Runtime::set_confirmed_decisions(
    const std::vector<sources::DecisionChange>& changes, std::optional<std::string_view> confirmation) {
  // The same check as in the preview is made again, because this call can arrive with other
  // changes or without a preview. It runs before the lease is taken and before anything is
  // decided, so a refused list changes nothing.
  for (const auto& change : changes) ORVANE_TRY_VOID(reject_bundled_item(change.item_id));
  ORVANE_TRY(lease, enter_change(state_->gate, *state_->storage));
  ORVANE_TRY(decided, state_->discovery->set_confirmed_decisions(changes, confirmation));
  return std::move(*decided);
}

Runtime::Result<std::string> Runtime::resolve_discovery_conflict(std::string_view item_id,
                                                                 sources::ConflictResolution resolution,
                                                                 std::optional<std::string_view> new_name) {
  // The lease covers the whole resolution. `new_name` is optional and goes on unchecked, so
  // whether a resolution needs one is decided in the discovery feature.
  ORVANE_TRY(lease, enter_change(state_->gate, *state_->storage));
  ORVANE_TRY(resolved, state_->discovery->resolve_conflict(item_id, resolution, new_name));
  return std::move(*resolved);
}

// --- library skills --------------------------------------------------------------------------

Runtime::Result<void> Runtime::reject_inactive_agent(std::string_view agent_id) const {
  // An agent is refused only when it is in the frozen list. Success does not mean that the agent
  // exists: an unknown id passes as well.
  if (std::ranges::find(state_->frozen_agent_ids, agent_id) == state_->frozen_agent_ids.end()) return {};
  return std::unexpected(
      RuntimeError::public_code("agent_extension_inactive", "Agent extension is inactive: " + std::string(agent_id)));
}

// --- skill applications ----------------------------------------------------------------------

namespace {

// The one entry of an enable or disable, whichever program asks: the library must be writable and
// the gate open; a named agent must not be frozen, and over every detected agent no frozen agent
// may still reference the skill.
Runtime::Result<TaskLease> enter_applications(const Runtime& runtime, Runtime::State& state,
                                              std::string_view center_id, const std::optional<std::string>& agent_id) {
  // The lease is taken before the checks, so that they and the change after them fall within one
  // entry. Each refusal below returns without handing the lease on, which releases it.
  ORVANE_TRY(lease, enter_change(state.gate, *state.storage));
  // With a named agent only that agent is checked, so a skill that a frozen agent still references
  // can be changed for another, active agent.
  if (agent_id) {
    ORVANE_TRY_VOID(runtime.reject_inactive_agent(*agent_id));
    return std::move(*lease);
  }
  // The check answers with one of several alternatives: frozen agents, a failure text, or
  // something else, which counts as permission. An alternative added later would therefore also
  // pass unless it gets a branch here.
  const auto check = state.storage->validate_center_mutation(center_id);
  if (const auto* frozen = std::get_if<catalog::mutation_policy::FrozenAgentMutation>(&check))
    return std::unexpected(RuntimeError(content_contracts::LibraryError::frozen_agents(frozen->agent_ids())));
  if (const auto* failure = std::get_if<std::string>(&check))
    return std::unexpected(RuntimeError(content_contracts::LibraryError::repository(*failure)));
  return std::move(*lease);
}

}  // namespace

Runtime::Result<catalog::port::OperationResult<skills::model::SkillRow>> Runtime::set_skill_applications(
    const skills::model::SkillApplicationRequest& request) {
  // The returned lease must be kept in a local until the change is done; dropping it would release
  // the entry before `set_applications` runs.
  ORVANE_TRY(lease, enter_applications(*this, *state_, request.center_id, request.target.agent_id));
  ORVANE_TRY(applied, state_->skills->set_applications(request));
  return std::move(*applied);
}

Runtime::Result<skills::model::SkillApplicationsResult> Runtime::command_skill_applications(
    const skills::model::SkillApplicationDraft& draft) {
  // The draft goes through the same entry as `set_skill_applications`, so both ways of changing
  // applications obey the same rules on frozen agents.
  ORVANE_TRY(lease, enter_applications(*this, *state_, draft.center_id, draft.target.agent_id));
  ORVANE_TRY(applied, state_->skills->command_applications(draft));
  return std::move(*applied);
}

Runtime::Result<std::optional<agent_applications::ApplicationOperation>> Runtime::skill_application_operation(
    std::string_view operation_id) const {
  // This only looks an operation up, so it takes no lease and also answers while another call
  // holds one. An unknown id is an empty optional, not an error.
  ORVANE_TRY(operation, state_->skills->application_operation(operation_id));
  return std::move(*operation);
}

// --- shutdown --------------------------------------------------------------------------------

void Runtime::request_shutdown() {
  state_->account->background->stop();  // before the gate closes, so no new pass starts
  // From here on new entries are refused, while calls already inside keep their leases. This
  // method does not wait for them: the caller asks `shutdown_ready` until it answers true.
  state_->gate.shutdown();
  state_->translation->request_shutdown();
  state_->source_description->request_shutdown();
  state_->git_prerequisite->request_shutdown();
}

// Answers at once from the present state and waits for nothing. All five conditions must hold
// together: the gate, both description features and the git start-up gate are ready, and no
// process the runtime owns is still unconfirmed. With one translation still ending, for example,
// the answer stays false although the gate is empty.
bool Runtime::shutdown_ready() const {
  return state_->gate.ready() && state_->translation->shutdown_ready() && state_->source_description->shutdown_ready() &&
         !state_->process.has_owned_unconfirmed_processes() && state_->git_prerequisite->shutdown_ready();
}

}  // namespace orvane::bootstrap
