// The write path of the feature: preview, command with replay, confirmation and the commit's
// revalidation, and the read of an earlier outcome.

#include <memory>
#include <utility>

#include "orvane/base/try.hpp"
#include "orvane/subagents/subagent_codes.hpp"
#include "orvane/subagents/subagents_feature.hpp"
#include "subagents_failure.hpp"

namespace orvane::subagents {
namespace {

using agent_contracts::AgentDetectionSnapshot;
using content_contracts::CenterSnapshot;

std::unexpected<base::Error> refuse(std::string_view code) { return std::unexpected(base::Error(std::string(code))); }

// A catalog failure text as the check's failure: judged by its leading code.
std::unexpected<base::Error> catalog_failure(const std::string& failure) {
  // The code is the text before the first colon, and the whole text stays as the message. With no
  // colon, `find` gives npos and `substr(0, npos)` takes the full text as the code. For example
  // "catalog_busy: locked" gives the code "catalog_busy".
  const auto colon = failure.find(':');
  return std::unexpected(base::Error(failure.substr(0, colon), failure));
}

bool same_snapshot(const CenterSnapshot& a, const CenterSnapshot& b) {
  return a.id == b.id && a.name == b.name && a.artifact_hash == b.artifact_hash && a.origin_item_id == b.origin_item_id;
}

// Save and delete must carry the confirmation from a preview; for other actions `command` ignores
// whatever confirmation the request holds.
bool confirmation_required(const SubagentAction& action) {
  return std::holds_alternative<SaveSubagent>(action) || std::holds_alternative<DeleteSubagent>(action);
}

}  // namespace

std::expected<SubagentPreview, SubagentsError> SubagentsFeature::preview(const SubagentRequest& request) const {
  // Runs the same `prepare` as `command`, so the confirmation shown here can be compared with the
  // one computed when the command arrives.
  ORVANE_TRY(plan, prepare(request));
  return std::move(plan->preview);
}

// Runs as the callback that `command` hands to the store's commit, and compares the present state
// with what `prepare` saw. An error return means the plan no longer holds; nothing is written
// here.
std::expected<void, base::Error> SubagentsFeature::revalidate(const AgentDetectionSnapshot& restricted,
                                                              const Prepared& plan) const {
  if (!detection_->revalidate(restricted)) return refuse(subagent_state_stale_code);

  for (const auto& planned : plan.members) {
    auto found = catalog_->skill(planned.id);
    if (!found) return catalog_failure(found.error().message());
    // A skill that has gone and a skill whose content or origin changed are both stale, while a
    // failed lookup was already returned above under its own code.
    if (!found->has_value() || !same_snapshot(**found, planned)) return refuse(subagent_state_stale_code);
    auto metadata = catalog_->skill_metadata(planned);
    if (!metadata) return catalog_failure(metadata.error().message());
    if (metadata->unavailable_code) return refuse(subagent_member_unavailable_code);
  }

  const SubagentMutation& mutation = plan.batch.mutation;
  for (const auto& change : mutation.installations) {
    // Without an after side the installation is being removed, so there is nothing to plan again.
    if (!change.after) continue;
    const Subagent* subagent = nullptr;
    for (const auto& candidate : mutation.subagents) {
      if (candidate.after && candidate.after->id == change.after->subagent_id) {
        subagent = &*candidate.after;
        break;
      }
    }
    // The definition written by this mutation wins; an observed one serves only when the mutation
    // writes none for that id.
    for (const auto& observed : mutation.observed_subagents) {
      if (subagent == nullptr && observed.id == change.after->subagent_id) subagent = &observed;
    }
    if (subagent == nullptr) return refuse(subagent_state_invalid_code);
    std::vector<CenterSnapshot> members;
    // Plans the installation again from the definition and requires an equal result, so a change
    // in anything the planning reads makes the commit stale. `members` only receives output and is
    // not read here.
    auto again = installation_plan(*subagent, change.after->agent_id, plan.detection, members);
    if (!again) return std::unexpected(base::Error(again.error().code));
    if (again->installation != *change.after) return refuse(subagent_state_stale_code);
  }

  for (const auto& planned : plan.agents) {
    bool same = false;
    bool found = false;
    for (const auto& provider : providers_) {
      auto descriptor = provider->descriptor(home_);
      if (descriptor.id != planned.id) continue;
      found = true;
      same = descriptor == planned;
      break;
    }
    if (!found || !same) return refuse(subagent_state_stale_code);
  }
  return {};
}

std::expected<SubagentResult, SubagentsError> SubagentsFeature::command(const SubagentRequest& request) const {
  if (!parses_as_uuid(request.request_id)) return fail(invalid_application_request_code);
  auto fingerprint = request_fingerprint(request);
  if (!fingerprint) return fail(subagent_state_invalid_code);

  // The replay lookup comes before `prepare`: a repeated request gets its recorded outcome even if
  // the state has since moved on and its confirmation would now be stale.
  ORVANE_TRY(receipt, store_->subagent_request(request.request_id, *fingerprint));
  if (receipt->has_value()) {
    ORVANE_TRY(recorded, store_->subagent_operation(**receipt));
    if (!recorded->has_value()) return fail(subagent_state_invalid_code);
    return SubagentResult{**receipt, (*recorded)->cleanup_pending, (*recorded)->state, false};
  }

  ORVANE_TRY(plan, prepare(request));
  if (plan->preview.unchanged) {
    // Nothing is committed, hence no operation id; sending the same request again goes through
    // `prepare` once more.
    return SubagentResult{std::nullopt, false, agent_applications::ApplicationOperationState::Completed, true};
  }
  if (confirmation_required(request.action) && request.confirmation != plan->preview.confirmation) {
    return fail(preview_stale_code);
  }
  plan->batch.fingerprint = std::move(*fingerprint);

  // Holds detection entries only for agents in the plan, so the recheck in `revalidate` is not
  // handed entries of unrelated agents.
  AgentDetectionSnapshot restricted;
  for (const auto& agent : plan->agents) {
    if (auto entry = plan->detection.entries.find(agent.id); entry != plan->detection.entries.end()) {
      restricted.entries.insert(*entry);
    }
  }
  // The batch and the callback use one shared immutable plan, which stays alive as long as the
  // callback does. `plan` is moved from here and must not be read below. The callback also holds a
  // bare `this`, so the feature must outlive it.
  auto shared = std::make_shared<const Prepared>(std::move(*plan));
  auto committed = store_->commit_subagents(
      shared->batch, [this, restricted, shared]() { return revalidate(restricted, *shared); });
  if (!committed) return std::unexpected(storage_error(committed.error()));
  return SubagentResult{committed->operation_id, committed->cleanup_pending,
                        agent_applications::ApplicationOperationState::Completed, false};
}

std::expected<std::optional<SubagentOperation>, SubagentsError> SubagentsFeature::operation(
    std::string_view operation_id) const {
  if (!parses_as_uuid(operation_id)) return fail(invalid_application_request_code);
  ORVANE_TRY(recorded, store_->subagent_operation(operation_id));
  // An empty optional means the store has no operation under this id, which is not an error.
  return std::move(*recorded);
}

}  // namespace orvane::subagents
