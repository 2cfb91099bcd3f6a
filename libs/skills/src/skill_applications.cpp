// Turning one enable or disable request into a checked batch of entry changes.

#include <algorithm>
#include <iterator>
#include <optional>
#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "applications.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "support.hpp"

namespace orvane::skills {
namespace {

using agent_applications::ApplicationChange;
using agent_applications::ApplicationPlan;
using agent_applications::ApplicationState;
using agent_applications::EntryObservation;
using agent_applications::SameContentAdoption;
using model::AgentDescriptor;
using model::CenterSnapshot;
using model::SkillApplicationCommand;
using model::SkillApplicationTarget;
using Result = model::SkillApplicationsResult;
using Operation = catalog::port::OperationResult<model::SkillRow>;

// Used for an empty scope, for a revision that no longer matches, and as the text of the error
// raised by the check inside the commit.
constexpr std::string_view stale_code = "application_state_stale";
constexpr std::string_view invalid_request_code = "invalid_application_request";

// Without a target agent the whole list passes through. A target that was not detected leaves an
// empty list, which planning later refuses as stale.
std::vector<AgentDescriptor> in_scope(std::vector<AgentDescriptor> detected, const SkillApplicationTarget& target) {
  if (!target.agent_id) return detected;
  std::erase_if(detected, [&](const AgentDescriptor& agent) { return agent.id != *target.agent_id; });
  return detected;
}

// The entries of the scan that the target names.
agent_contracts::AgentDetectionSnapshot expected_detection(const agent_contracts::AgentDetectionSnapshot& scan,
                                                           const SkillApplicationTarget& target) {
  // Naming one agent narrows what the commit revalidates to that agent's entry, so the others stay
  // out of that check. An agent the scan has no entry for gives an empty snapshot.
  if (!target.agent_id) return scan;
  agent_contracts::AgentDetectionSnapshot named;
  if (auto found = scan.entries.find(*target.agent_id); found != scan.entries.end()) named.entries.insert(*found);
  return named;
}

// Joins the skill and each agent with a colon: skill s1 with agents a and b gives s1:a and s1:b.
std::vector<std::string> affected(std::string_view center_id, const std::vector<std::string>& agent_ids) {
  std::vector<std::string> texts;
  for (const auto& agent : agent_ids) texts.push_back(std::string(center_id) + ":" + agent);
  return texts;
}

// A row without a master, such as one built for no agents, matches no revision.
bool row_has_revision(const model::SkillRow& row, std::string_view revision) {
  return row.master && row.master->revision == revision;
}

}  // namespace

// For callers with nothing read yet: one scan and one set of descriptors serve the whole request,
// and the two empty fields make the overload below read the skill and the row itself.
std::expected<Result, SkillsError> SkillsFeature::set_applications(const model::SkillApplicationRequest& request) const {
  const auto scan = detection_->scan();
  const auto configured = configured_descriptors();
  auto reads = operation_reads(configured);
  return set_applications(request, ApplicationPlanning{scan, configured, reads, std::nullopt, std::nullopt});
}

// Asks the installed providers in scope for their descriptors again, but judges them by the scan
// it is given. The result is filtered and sorted by detected_among like the planned list, so the
// two vectors can be compared position by position.
std::vector<AgentDescriptor> SkillsFeature::fresh_in_scope(const agent_contracts::AgentDetectionSnapshot& scan,
                                                           const SkillApplicationTarget& target) const {
  std::vector<AgentDescriptor> fresh;
  // agent_providers_ and agent_ids_ run in step, so one index serves both.
  for (std::size_t index = 0; index < agent_providers_.size(); ++index) {
    const std::string& id = agent_ids_[index];
    if ((target.agent_id && *target.agent_id != id) || !scan.is_installed(id)) continue;
    fresh.push_back(agent_providers_[index]->descriptor(home_));
  }
  return detected_among(fresh, scan);
}

// Runs in a fixed order: look for an earlier completion of the same request, restore library
// content, plan, commit under the store's check, then build the row for the answer. Nothing is
// committed before every planned change is ready.
std::expected<Result, SkillsError> SkillsFeature::set_applications(const model::SkillApplicationRequest& request,
                                                                   ApplicationPlanning planning) const {
  if (!base::is_uuid(request.request_id))
    return std::unexpected(support::unavailable(invalid_request_code, "Request ID must be a UUID"));
  // The digest covers the whole request as JSON. It goes with the request ID both into this lookup
  // and into the batch committed below.
  ORVANE_TRY(digest, applications::digest(model::to_json(request)));
  ORVANE_TRY(known, support::store_step(applications_->application_request(request.request_id, *digest)));
  if (!planning.skill) {
    ORVANE_TRY(skill, center_skill(*catalog_, request.center_id));
    planning.skill = std::move(*skill);
  }
  // Points into planning, which this call holds by value, so the pointer stays good until the
  // return.
  const CenterSnapshot* skill = &*planning.skill;
  const auto& scan = planning.scan;
  auto& reads = planning.reads;

  // Two lists on purpose: detected feeds the row in the answer, agents is the part the request
  // changes. A request for one agent is still answered with a row over all detected agents.
  const auto detected = detected_among(planning.configured, scan);
  const auto agents = in_scope(detected, request.target);
  // A request naming one agent lists nobody as left out, since the others were not asked for.
  auto left_out =
      request.target.agent_id ? std::vector<model::LeftOutAgent>() : left_out_among(planning.configured, scan);

  // A request already completed is answered from its receipt with a row read now, without planning
  // or committing again. This has to come before planning, whose revision check could fail because
  // of the change the request itself made.
  if (*known) {
    ORVANE_TRY(operation, support::store_step(applications_->application_operation(**known)));
    // The request lookup has just named this operation, so its absence is reported as a state
    // error and not as an unknown request.
    if (!*operation) return std::unexpected(SkillsError::state("completed application receipt is missing"));
    ORVANE_TRY(row, row_for_agents(*skill, detected, reads));
    return Result{Operation{**known, affected((*operation)->center_id, (*operation)->agent_ids), std::move(*row)},
                  std::move(left_out)};
  }

  // Comes before planning because planning may hash the library copy to compare it with an agent's
  // folder.
  ORVANE_TRY_VOID(restore_missing_content(*skill));
  std::vector<model::LeftOutAgent> failed;
  // The null list for a single agent makes a failing extension end the request; over all agents
  // the failures are collected in it instead.
  ORVANE_TRY(changes, prepare_application_changes(*skill, agents, request, request.target.agent_id ? nullptr : &failed,
                                                  reads, planning.current ? &*planning.current : nullptr));
  const auto expected = expected_detection(scan, request.target);
  // Runs under the store's mutation lock: detection must still stand and the agents in scope,
  // with descriptors asked afresh, must be the planned ones.
  const agent_applications::ApplicationCommitCheck check = [&]() -> std::expected<void, base::Error> {
    if (!detection_->revalidate(expected)) return std::unexpected(base::Error(std::string(stale_code)));
    if (fresh_in_scope(scan, request.target) != agents) return std::unexpected(base::Error(std::string(stale_code)));
    return {};
  };
  agent_applications::ApplicationBatch batch{*skill, std::move(*changes), request.request_id, *digest};
  ORVANE_TRY(committed, support::store_step(applications_->commit_applications_checked(batch, check)));

  std::vector<std::string> agent_ids;
  // Agents whose extension failed have no change in the batch, so they are not reported as
  // affected.
  for (const auto& agent : agents)
    if (std::ranges::none_of(failed, [&](const model::LeftOutAgent& out) { return out.agent.id == agent.id; }))
      agent_ids.push_back(agent.id);
  // The failures are moved out only now, because the loop above still reads them.
  left_out.insert(left_out.end(), std::make_move_iterator(failed.begin()), std::make_move_iterator(failed.end()));
  // The scan the store has just checked under its lock stands for the answer's row.
  ORVANE_TRY(row, row_for_agents(*skill, detected, reads));
  return Result{Operation{std::move(*committed), affected(skill->id, agent_ids), std::move(*row)}, std::move(left_out)};
}

// For callers without reads of their own: the descriptors are asked for here, and the null row
// makes the overload below read the state before planning itself.
std::expected<std::vector<ApplicationChange>, SkillsError> SkillsFeature::prepare_application_changes(
    const CenterSnapshot& skill, const std::vector<AgentDescriptor>& agents, const model::SkillApplicationRequest& request,
    std::vector<model::LeftOutAgent>* failed) const {
  auto reads = operation_reads(configured_descriptors());
  return prepare_application_changes(skill, agents, request, failed, reads, nullptr);
}

// Plans between two looks at the same state. The row before planning and a row read again
// afterwards must both carry the request's revision, so a change seen in between ends in a stale
// error and no batch. The changes come back in the order of the agents.
std::expected<std::vector<ApplicationChange>, SkillsError> SkillsFeature::prepare_application_changes(
    const CenterSnapshot& skill, const std::vector<AgentDescriptor>& agents, const model::SkillApplicationRequest& request,
    std::vector<model::LeftOutAgent>* failed, RowReads& reads, const model::SkillRow* before) const {
  ORVANE_TRY_VOID(support::validate_skill_name(skill));
  if (agents.empty())
    return std::unexpected(support::unavailable(stale_code, "The requested Agent scope is no longer available"));
  // A row the caller has just built is the state before planning; else it is read here.
  std::optional<model::SkillRow> read;
  if (before == nullptr) {
    // Must be switched on before the row is built: the contexts it keeps let plan_agent plan from
    // the very observations whose revision is checked below.
    reads.kept_contexts.emplace();
    ORVANE_TRY(row, row_for_agents(skill, agents, reads));
    // before is only a pointer, so the row it points to is held in read until the function ends.
    before = &read.emplace(std::move(*row));
  }
  // The revision is worked out from the texts of the agents a row was built for, so a row handed
  // in by the caller has to cover the same agents as this request.
  if (!row_has_revision(*before, request.revision))
    return std::unexpected(
        support::unavailable(stale_code, "Skill or detected Agent state changed; reload before retrying"));
  std::vector<ApplicationChange> changes;
  std::optional<SkillsError> first_failure;
  for (const auto& agent : agents) {
    auto change = plan_agent(skill, agent, request.command, reads);
    if (!change) {
      // A broken extension costs only its own agent: it is named, and the others are applied.
      const auto* extension = change.error().agent_extension_failure();
      if (failed == nullptr || extension == nullptr) return std::unexpected(std::move(change.error()));
      failed->push_back(model::LeftOutAgent{agent, extension->failure.code, std::string(change.error().detail())});
      // Needed only if no agent at all can be planned; later failures are named in the list but
      // not returned as the error.
      if (!first_failure) first_failure = std::move(change.error());
      continue;
    }
    changes.push_back(std::move(*change));
  }
  // The row after planning reads everything afresh.
  reads.kept_contexts.reset();
  // With three agents of which two fail, the one change goes on and two are named as left out.
  // When all three fail there is nothing to commit and the first failure becomes the answer.
  if (changes.empty() && first_failure) return std::unexpected(std::move(*first_failure));
  ORVANE_TRY(after, row_for_agents(skill, agents, reads));
  if (!row_has_revision(*after, request.revision))
    return std::unexpected(support::unavailable(stale_code, "Skill state changed during preflight"));
  return changes;
}

// Chooses a plan from the command, the projected state and the observed entry, and packs it with
// the observation it rests on. Nothing is written here; the change takes effect only through the
// commit.
std::expected<ApplicationChange, SkillsError> SkillsFeature::plan_agent(const CenterSnapshot& skill,
                                                                        const AgentDescriptor& agent,
                                                                        SkillApplicationCommand command,
                                                                        RowReads& reads) const {
  // The context the row before planning was built from, when it kept one; else read now.
  std::optional<ApplicationContext> kept;
  if (reads.kept_contexts) {
    // The context is moved out of the map. That holds because each agent is planned once per
    // request and the map is dropped after the loop.
    if (auto found = reads.kept_contexts->find(std::pair(skill.id, agent.id)); found != reads.kept_contexts->end())
      kept = std::move(found->second);
  }
  if (!kept) {
    // Also reached when the row kept no context for this agent, for instance because its extension
    // failed. The failure then comes back as this call's error and the planning loop decides what
    // it costs.
    ORVANE_TRY(read, application_context(skill, agent.id, reads));
    kept = std::move(*read);
  }
  const ApplicationContext* context = &*kept;
  const auto observation = context->observation.value_or(EntryObservation::missing());
  const auto& projection = context->projection;
  // The agent and the entry path are named: in a request over all agents they say which one
  // stopped it and where.
  auto refuse = [&](std::string_view cause) {
    return std::unexpected(support::unavailable(projection.reason_code.value_or("action_unavailable"),
                                                agent.id + ": application action is unavailable: " + std::string(cause) +
                                                    " at " + context->plan.entry_path.string()));
  };
  std::optional<SameContentAdoption> adoption;
  ApplicationPlan plan;
  if (command == SkillApplicationCommand::Enable) {
    // The projection does not compare contents, so an unrelated folder is looked into before its
    // state is consulted. If it equals the library copy it is adopted, whatever the projection
    // says.
    if (!context->relation && observation == EntryObservation::occupied(EntryObservation::Found::Directory)) {
      ORVANE_TRY(found, same_content_adoption(skill, *context));
      adoption = std::move(*found);
    }
    if (adoption) {
      plan = ApplicationPlan::adopt_same_content();
    } else if (projection.state == ApplicationState::Disabled) {
      plan = ApplicationPlan::enable();
    } else if (projection.state == ApplicationState::Enabled) {
      // An agent that is already enabled still gets a change, with a plan that does nothing, so it
      // counts among the affected agents.
      plan = ApplicationPlan::noop();
    } else if (projection.state == ApplicationState::NeedsAttention) {
      // The observed entry picks the repair: a missing entry is made again, an outdated one or one
      // whose target is gone is pointed at the new target, and anything else is refused.
      if (observation.kind == EntryObservation::Kind::Missing)
        plan = ApplicationPlan::repair_missing();
      else if (observation.kind == EntryObservation::Kind::Outdated ||
               observation.kind == EntryObservation::Kind::TargetMissing)
        plan = ApplicationPlan::retarget_managed();
      else
        return refuse("repair_unavailable");
    } else {
      return refuse("unavailable");
    }
  } else {
    // Unlike enabling, disabling is decided from the projection alone.
    auto disable = agent_applications::plan_disable(projection);
    if (!disable) return refuse(disable.error().reason());
    plan = *disable;
  }
  return ApplicationChange{context->plan, context->relation, std::move(adoption), observation, plan};
}

// An empty optional means the folder does not equal the library copy, and the caller goes on with
// the projected state. An error means the comparison could not be made and ends the planning of
// this agent.
std::expected<std::optional<SameContentAdoption>, SkillsError> SkillsFeature::same_content_adoption(
    const CenterSnapshot& skill, const ApplicationContext& context) const {
  const auto& path = context.plan.entry_path;
  ORVANE_TRY(identity, support::store_step(catalog_->skill_directory_identity(path)));
  auto bundle = catalog_->skill_directory_files(path, skill.name);
  if (!bundle) {
    // A folder holding a link cannot equal the library copy: it stays the agent's, a conflict.
    auto refused = support::store_operation_error(bundle.error());
    if (refused.code() == "agent_folder_unsupported") return std::optional<SameContentAdoption>();
    return std::unexpected(std::move(refused));
  }
  ORVANE_TRY(library, support::store_step(catalog_->skill_content_hash(skill)));
  // A folder or library copy with nothing to hash counts as not the same, so only two present and
  // equal hashes lead to an adoption.
  if (!*bundle || !*library || (*bundle)->content_hash() != **library) return std::optional<SameContentAdoption>();
  return std::optional<SameContentAdoption>(SameContentAdoption{std::move(*identity), std::move(**library)});
}

// Fills in what a draft may leave out and passes it on as a full request. A given revision is
// checked as it stands; without one the present revision is read and used.
std::expected<Result, SkillsError> SkillsFeature::command_applications(model::SkillApplicationDraft draft) const {
  // These three names refer into draft, whose parts are moved away in the last statement, so
  // nothing may use them after that.
  const std::string& center_id = draft.center_id;
  const SkillApplicationTarget& target = draft.target;
  auto& revision = draft.revision;
  // One scan, one look at each agent and one read of the skill for the whole operation; the
  // store checks the scan again under its lock.
  const auto scan = detection_->scan();
  const auto configured = configured_descriptors();
  if (target.agent_id) {
    const auto agent = std::ranges::find(configured, *target.agent_id, &AgentDescriptor::id);
    // An agent nobody provides is reported as not found; one that is provided but left out by the
    // scan is reported with its own reason.
    if (agent == configured.end()) return std::unexpected(SkillsError::agent_not_found(*target.agent_id));
    if (auto reason = left_out_reason(*agent, scan, names_programs(agent->id)))
      return std::unexpected(support::unavailable(reason->code, agent->id + ": " + reason->message));
  }
  auto reads = operation_reads(configured);
  ApplicationPlanning planning{scan, configured, reads, std::nullopt, std::nullopt};
  if (!revision) {
    ORVANE_TRY(skill, center_skill(*catalog_, center_id));
    reads.kept_contexts.emplace();
    ORVANE_TRY(row, row_for_agents(*skill, in_scope(detected_among(configured, scan), target), reads));
    // A row gets no master when no agent was in scope, which is how an empty scope shows here.
    if (!row->master)
      return std::unexpected(support::unavailable("no_detected_agents", "No requested Agent is available on this device"));
    revision = row->master->revision;
    // Handing on the skill and the row spares the request a second read of both.
    planning.skill = std::move(*skill);
    planning.current = std::move(*row);
  }
  // Without a request ID a new one is made, so repeating such a draft counts as a new request and
  // is not answered from the earlier receipt.
  return set_applications(
      model::SkillApplicationRequest{std::move(draft.center_id), std::move(draft.target), draft.command,
                                     std::move(*revision),
                                     draft.request_id ? std::move(*draft.request_id) : base::uuid_v7()},
      std::move(planning));
}

// An operation the store does not find comes back as an empty optional, not as an error.
std::expected<std::optional<agent_applications::ApplicationOperation>, SkillsError> SkillsFeature::application_operation(
    std::string_view operation_id) const {
  if (!base::is_uuid(operation_id))
    return std::unexpected(support::unavailable(invalid_request_code, "Operation ID must be a UUID"));
  ORVANE_TRY(operation, support::store_step(applications_->application_operation(operation_id)));
  return std::move(*operation);
}

}  // namespace orvane::skills
