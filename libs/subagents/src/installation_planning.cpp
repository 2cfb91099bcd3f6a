// Planning of one request: the stored-state change, the installations it adds, replaces or
// removes, the agents' file changes that follow, and the checks the files must pass. Reads only.

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/subagents/empty_prompt_version.hpp"
#include "orvane/subagents/native_config_changes.hpp"
#include "orvane/subagents/subagent_codes.hpp"
#include "orvane/subagents/subagents_feature.hpp"
#include "subagents_failure.hpp"

namespace orvane::subagents {
namespace {

using agent_contracts::AgentDescriptor;
using agent_contracts::AgentDetectionSnapshot;
using content_contracts::CenterSnapshot;
using Ordered = nlohmann::ordered_json;

// The model's own codes pass unchanged.
std::unexpected<SubagentsError> model_failure(const base::Error& error) { return fail(error.code()); }

std::unexpected<SubagentsError> provider_failure(const agent_contracts::AgentProviderError& error) {
  // An unsafe native path says which file and why.
  if (error.code() == "subagent_native_config_unsafe")
    return std::unexpected(SubagentsError{std::string(error.code()), std::string(error.message())});
  return fail(error.code());
}

// The ports report failures as text or as base::Error. Both overloads lead to storage_error, so an
// unknown store or catalog message does not reach the caller as a code.
std::unexpected<SubagentsError> port_failure(const std::string& failure) { return std::unexpected(storage_error(failure)); }
std::unexpected<SubagentsError> port_failure(const base::Error& failure) { return std::unexpected(storage_error(failure)); }

// An agent the scan did not find has no version; validate_empty_prompt_version refuses that when
// the role prompt is empty and a minimum is set.
std::optional<std::string> detected_version(const AgentDetectionSnapshot& detection, std::string_view agent_id) {
  if (const auto* installed = detection.installed(agent_id)) return installed->version;
  return std::nullopt;
}

}  // namespace

// Turns the action into a change of the stored state without writing it. The later steps build on
// the result: plan_installations adds installations to it, and prepare derives the file changes
// from those.
std::expected<SubagentMutation, SubagentsError> definition_mutation(const SubagentsState& state,
                                                                    const SubagentRequest& request,
                                                                    const std::vector<CenterSnapshot>& library) {
  std::expected<SubagentMutation, base::Error> mutation = std::visit(
      [&]<class Action>(const Action& action) -> std::expected<SubagentMutation, base::Error> {
        if constexpr (std::is_same_v<Action, CreateSubagent>) {
          // Passes no revision, since nothing is stored yet that the request could refer to; a
          // save and a delete pass the revision named in the request.
          return state.save(request.request_id, action.name, action.description, action.role_prompt,
                            action.member_names, std::nullopt, library);
        } else if constexpr (std::is_same_v<Action, SaveSubagent>) {
          // A save edits a stored subagent: an unknown id is not found, as for a delete; only a
          // create may name a subagent that does not exist yet.
          ORVANE_TRY_VOID(state.subagent(action.subagent_id));
          return state.save(action.subagent_id, action.name, action.description, action.role_prompt,
                            action.member_names, action.revision, library);
        } else if constexpr (std::is_same_v<Action, DeleteSubagent>) {
          return state.delete_subagent(action.subagent_id, action.revision);
        } else {
          // Takes install and uninstall, which leave the definition alone. A new action type would
          // land here too, and would compile as long as it has a subagent_id.
          return state.observe(action.subagent_id);
        }
      },
      request.action);
  if (!mutation) return model_failure(mutation.error());
  return std::move(*mutation);
}

// Ties a confirmation to the exact plan: when the JSON of one part differs, the hash differs, and
// the earlier preview no longer matches. The parts keep fixed places, and an empty list is still
// written as [], so later parts do not shift. The order inside the lists counts as well, so
// callers must pass them in a repeatable order.
std::expected<std::string, SubagentsError> confirmation_token(const SubagentRequest& request,
                                                              const SubagentMutation& mutation,
                                                              const std::vector<NativeConfigChange>& changes,
                                                              const std::vector<SubagentInstallationPreview>& previews,
                                                              const std::vector<CenterSnapshot>& members) {
  const auto invalid = [] { return fail(subagent_state_invalid_code); };
  // Ordered JSON keeps the keys as they were inserted, so the hashed text follows the writers'
  // field order.
  Ordered parts = Ordered::array();
  parts.push_back(request.request_id);
  parts.push_back(to_json(request.action));
  auto mutation_json = to_json(mutation);
  if (!mutation_json) return invalid();
  parts.push_back(std::move(*mutation_json));
  Ordered change_list = Ordered::array();
  for (const auto& change : changes) {
    auto json = to_json(change);
    if (!json) return invalid();
    change_list.push_back(std::move(*json));
  }
  parts.push_back(std::move(change_list));
  Ordered preview_list = Ordered::array();
  for (const auto& preview : previews) {
    auto json = to_json(preview);
    if (!json) return invalid();
    preview_list.push_back(std::move(*json));
  }
  parts.push_back(std::move(preview_list));
  Ordered member_list = Ordered::array();
  for (const auto& member : members) member_list.push_back(content_contracts::to_json(member));
  parts.push_back(std::move(member_list));
  auto text = base::compact_json(parts);
  if (!text) return invalid();
  return base::sha256_hex(*text);
}

// Works in four steps: find the provider of an installed agent, check that it takes this subagent,
// bind each member skill to its entry on that agent, and let the provider lay out the files. The
// first failure ends the work. By then `members` may already hold skills of earlier members, so a
// caller must drop the list on failure, as prepare does by returning the error without its plan.
std::expected<PlannedInstallation, SubagentsError> SubagentsFeature::installation_plan(
    const Subagent& subagent, std::string_view agent_id, const AgentDetectionSnapshot& detection,
    std::vector<CenterSnapshot>& members) const {
  const agent_contracts::AgentProviderCapability* provider = nullptr;
  AgentDescriptor descriptor;
  for (const auto& candidate : providers_) {
    AgentDescriptor offered = candidate->descriptor(home_);
    if (offered.id == agent_id && detection.is_installed(agent_id)) {
      provider = candidate.get();
      descriptor = std::move(offered);
      break;
    }
  }
  // One code covers three cases: no provider has this id, the scan did not find the agent, or its
  // descriptor says it is not available.
  if (provider == nullptr || !descriptor.availability.available) return fail("subagent_agent_unavailable");

  const agent_contracts::SubagentCapability capability = provider->subagent_capability();
  if (!capability.supported) return fail("subagent_unsupported");
  // Uses the version from the scan passed in, not a new one, so the whole plan is judged on the
  // same detection.
  if (auto allowed = validate_empty_prompt_version(subagent.role_prompt, capability,
                                                   detected_version(detection, agent_id));
      !allowed) {
    return model_failure(allowed.error());
  }

  std::vector<agent_contracts::NativeSkillBinding> bindings;
  for (const auto& member : subagent.members) {
    // The subagent refers to its members by key, so the skill is read afresh here; the hash found
    // now is the one the agent's entry must match below.
    auto skill = catalog_->skill_named(member.name_key);
    if (!skill) return port_failure(skill.error().message());
    if (!skill->has_value()) return fail(subagent_member_unavailable_code);
    const CenterSnapshot& found = **skill;
    auto metadata = catalog_->skill_metadata(found);
    if (!metadata) return port_failure(metadata.error().message());
    if (metadata->unavailable_code) return fail(subagent_member_unavailable_code);
    // The name recorded for a managed entry wins over the skill's present name, which is used only
    // when none is recorded. The two can differ, and the path of the entry follows from the name
    // chosen here.
    auto managed_name = applications_->managed_entry_name(found.id, agent_id);
    if (!managed_name) return port_failure(managed_name.error());
    const std::string entry_name = managed_name->value_or(found.name);
    auto entry = provider->plan_skill_entry(home_, entry_name, catalog_->skill_folder(found));
    if (!entry) return provider_failure(entry.error());
    // Both are asked before either is judged, so a store failure of either is reported.
    auto relation = applications_->direct_application(found.id, agent_id);
    auto observation = applications_->observe_entry(found.id, *entry);
    if (!relation) return port_failure(relation.error());
    if (!observation) return port_failure(observation.error());
    // A member counts as enabled when it is applied directly to this agent, the applied hash
    // equals the library's hash, and the observed entry is current. A skill applied with hash A
    // whose library copy now has hash B is refused. The test for a relation has to come first,
    // because the next one dereferences it.
    if (!relation->has_value() || (*relation)->applied_artifact_hash != found.artifact_hash ||
        observation->kind != agent_applications::EntryObservation::Kind::Current) {
      return fail("subagent_dependencies_not_enabled");
    }
    // The binding names the agent's own entry, not the library folder.
    bindings.push_back({entry_name, entry->entry_path});
    members.push_back(found);
  }

  auto plan = provider->plan_subagent(
      home_, agent_contracts::NativeSubagentDefinition{subagent.id, subagent.name, subagent.description,
                                                       subagent.role_prompt, std::move(bindings)});
  if (!plan) return provider_failure(plan.error());

  PlannedInstallation planned;
  // The planned files are kept in the installation record; uninstall_preview later lists their
  // paths from there without asking the provider to plan again.
  planned.installation = {subagent.id, std::string(agent_id), subagent.revision, plan->home_path, plan->files};
  planned.agent = provider->descriptor(home_);
  planned.preview.agent = planned.agent;
  planned.preview.subagent_id = subagent.id;
  planned.preview.action = "install";
  for (const auto& file : plan->files) planned.preview.paths.push_back(file.path);
  planned.preview.diagnostics = plan->diagnostics;
  return planned;
}

// Needs only a provider with the recorded id, not a detected tool or an available agent, so this
// step still works after the tool is gone. The paths are those recorded at installation, even if
// the provider would choose others today.
std::expected<SubagentInstallationPreview, SubagentsError> SubagentsFeature::uninstall_preview(
    const SubagentInstallation& installation) const {
  for (const auto& provider : providers_) {
    AgentDescriptor descriptor = provider->descriptor(home_);
    if (descriptor.id != installation.agent_id) continue;
    SubagentInstallationPreview preview;
    preview.agent = std::move(descriptor);
    preview.subagent_id = installation.subagent_id;
    preview.action = "uninstall";
    for (const auto& file : installation.files) preview.paths.push_back(file.path);
    return preview;
  }
  return fail("subagent_agent_unavailable");
}

// Adds to the mutation, the previews and the agent list what the action means on each agent. An
// installation change is a pair of before and after: both are set for a replacement, before is
// empty for a first installation, and after is empty for a removal. It must run after
// definition_mutation, whose result the save and delete branches read. A create matches no branch
// and installs nothing.
std::expected<void, SubagentsError> SubagentsFeature::plan_installations(const SubagentsState& state,
                                                                         const SubagentRequest& request,
                                                                         const AgentDetectionSnapshot& detection,
                                                                         SubagentMutation& mutation,
                                                                         Prepared& plan) const {
  auto& previews = plan.preview.agents;
  if (const auto* save = std::get_if<SaveSubagent>(&request.action)) {
    // An empty list means that the save changes no definition, so the stored installations are not
    // planned again.
    if (mutation.subagents.empty()) return {};
    if (!mutation.subagents.front().after) return fail(subagent_state_invalid_code);
    // The subagent as it will be after the save. Planning from the stored one would give the
    // agents the old texts.
    const Subagent saved = *mutation.subagents.front().after;
    for (const auto& stored : state.installations) {
      if (stored.subagent_id != save->subagent_id) continue;
      // Every stored installation has to be planned for the save to go on. With the subagent on
      // two agents, a failure on the second refuses the whole request, and the first is untouched
      // because only a plan has been built.
      ORVANE_TRY(planned, installation_plan(saved, stored.agent_id, detection, plan.members));
      plan.agents.push_back(planned->agent);
      mutation.installations.push_back({stored, planned->installation});
      previews.push_back(std::move(planned->preview));
    }
  } else if (const auto* install = std::get_if<InstallSubagent>(&request.action)) {
    auto subagent = state.subagent(install->subagent_id);
    if (!subagent) return model_failure(subagent.error());
    ORVANE_TRY(planned, installation_plan(*subagent, install->agent_id, detection, plan.members));
    plan.agents.push_back(planned->agent);
    // Before is the installation already on this agent, or none, so a repeated install becomes a
    // replacement and not a second record.
    mutation.installations.push_back({state.installation(install->subagent_id, install->agent_id),
                                      planned->installation});
    previews.push_back(std::move(planned->preview));
  } else if (const auto* uninstall = std::get_if<UninstallSubagent>(&request.action)) {
    auto installed = state.installation(uninstall->subagent_id, uninstall->agent_id);
    // Removing what is not installed is no error: mutation and previews stay as they were.
    if (!installed) return {};
    ORVANE_TRY(preview, uninstall_preview(*installed));
    previews.push_back(std::move(*preview));
    mutation.installations.push_back({*installed, std::nullopt});
  } else if (std::holds_alternative<DeleteSubagent>(request.action)) {
    // The delete's mutation already holds the installations it removes, so only previews are added
    // here; pushing the changes again would list each removal twice.
    for (const auto& change : mutation.installations) {
      if (!change.before) continue;
      ORVANE_TRY(preview, uninstall_preview(*change.before));
      previews.push_back(std::move(*preview));
    }
  }
  return {};
}

// Looks at the members of the changed definitions themselves, installed or not. A create plans no
// installation, so installation_plan never sees its members, and their metadata is checked here.
// Skills are appended even if installation_plan added them before; prepare removes the repeats.
std::expected<void, SubagentsError> SubagentsFeature::check_members(const SubagentMutation& mutation,
                                                                    const std::vector<CenterSnapshot>& library,
                                                                    std::vector<CenterSnapshot>& members) const {
  for (const auto& change : mutation.subagents) {
    // A change without an after is a removal and needs no usable members.
    if (!change.after) continue;
    for (const auto& member : change.after->members) {
      const auto skill = std::ranges::find_if(
          library, [&](const CenterSnapshot& s) { return content_contracts::name_key(s.name) == member.name_key; });
      if (skill == library.end()) return fail(subagent_member_unavailable_code);
      auto metadata = catalog_->skill_metadata(*skill);
      if (!metadata) return port_failure(metadata.error().message());
      if (metadata->unavailable_code) return fail(subagent_member_unavailable_code);
      members.push_back(*skill);
    }
  }
  return {};
}

// Compares the agents' files with what the plan expects. Where earlier content is recorded,
// content that is absent or equal passes, and edited content is "subagent_configuration_changed".
// Where none is recorded, content already in the place is "subagent_configuration_occupied", so a
// first installation does not take over an entry it did not write.
std::expected<void, SubagentsError> SubagentsFeature::check_native_files(std::vector<NativeConfigChange>& changes) const {
  for (auto& change : changes) {
    auto observed = store_->observe_native_file(home_, change.path);
    if (!observed) return port_failure(observed.error());
    // Set before the checks below, which read it, and kept in the change, so the observation
    // travels on with the batch.
    change.observed = *observed;
    if (change.before) {
      auto exists = store_->native_content_exists(change.observed, *change.before);
      if (!exists) return port_failure(exists.error());
      if (!*exists) continue;  // gone: it is written again
      auto matches = store_->native_content_matches(change.observed, *change.before);
      if (!matches) return port_failure(matches.error());
      if (!*matches) return fail("subagent_configuration_changed");
    } else if (change.after) {
      auto exists = store_->native_content_exists(change.observed, *change.after);
      if (!exists) return port_failure(exists.error());
      if (*exists) return fail("subagent_configuration_occupied");
    }
  }
  return {};
}

// The steps build on one another: the definition change comes first, then the installations, the
// members, the file changes that follow from them, the checks of those files, and last the token
// over all of it. The first failure returns without a plan.
std::expected<Prepared, SubagentsError> SubagentsFeature::prepare(const SubagentRequest& request) const {
  if (!parses_as_uuid(request.request_id)) return fail(invalid_application_request_code);
  Prepared plan;
  plan.detection = detection_->scan();
  auto state = store_->subagents_state();
  if (!state) return port_failure(state.error());
  auto library = catalog_->list_skills();
  if (!library) return port_failure(library.error().message());

  ORVANE_TRY(mutation, definition_mutation(*state, request, *library));
  ORVANE_TRY_VOID(plan_installations(*state, request, plan.detection, *mutation, plan));
  ORVANE_TRY_VOID(check_members(*mutation, *library, plan.members));
  // Sorting by id puts repeats side by side, which std::unique needs, and gives the token an order
  // that does not depend on how the skills were gathered: b, a, a becomes a, b.
  std::ranges::stable_sort(plan.members, {}, &CenterSnapshot::id);
  plan.members.erase(std::unique(plan.members.begin(), plan.members.end()), plan.members.end());

  auto changes = native_config_changes(mutation->installations);
  if (!changes) return model_failure(changes.error());
  for (const auto& change : *changes) {
    // An installation may have been recorded under another home folder; its file changes are
    // refused here before any of those files is looked at.
    if (change.home_path != home_) return fail("subagent_home_changed");
  }
  ORVANE_TRY_VOID(check_native_files(*changes));

  // Runs after the file changes were derived and checked, so an installation planned again without
  // a difference has still had its files compared. Dropping it earlier would skip that.
  std::erase_if(mutation->installations, [](const SubagentInstallationChange& change) {
    return change.before.has_value() && change.after.has_value() && *change.before == *change.after;
  });
  // True for an empty list as well, so a request without file changes is judged by the two other
  // lists alone. A change with only one side set is an addition or a removal and makes this false.
  const bool files_unchanged = std::ranges::all_of(*changes, [](const NativeConfigChange& change) {
    return change.before.has_value() && change.after.has_value() && *change.before == *change.after;
  });
  plan.preview.unchanged = mutation->subagents.empty() && mutation->installations.empty() && files_unchanged;

  // Has to follow the steps above: the token covers the mutation and the changes in their final
  // form, and both are moved into the batch right after.
  ORVANE_TRY(token, confirmation_token(request, *mutation, *changes, plan.preview.agents, plan.members));
  plan.preview.confirmation = std::move(*token);
  plan.batch = SubagentBatch{request.request_id, std::string(), std::move(*mutation), std::move(*changes)};
  return plan;
}

}  // namespace orvane::subagents
