// The read model: reads the store, the catalog, the providers and detection; never writes.

#include <algorithm>
#include <tuple>

#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/subagents/subagent_codes.hpp"
#include "orvane/subagents/subagents_feature.hpp"
#include "library_read_failure.hpp"

namespace orvane::subagents {
namespace {

using agent_contracts::AgentDescriptor;
using content_contracts::CenterSnapshot;

constexpr std::string_view member_unavailable = subagent_member_unavailable_code;

// The id breaks ties, so agents with equal order keep a fixed sequence: (1, "a") comes before (1,
// "b") whatever the provider order.
bool by_order_then_id(const AgentDescriptor& a, const AgentDescriptor& b) {
  return std::tie(a.order, a.id) < std::tie(b.order, b.id);
}

}  // namespace

// Describes one subagent on one agent in three steps: problems of its members, diagnostics from a
// trial plan, and the state of the installed files. Failures become codes inside the view and are
// not returned, so one broken agent does not make the whole snapshot fail.
SubagentInstallationView SubagentsFeature::installation_view(const Subagent& subagent, std::string_view agent_id,
                                                             const std::optional<SubagentInstallation>& installation,
                                                             const std::vector<CenterSnapshot>& library) const {
  // Borrowed from `providers_`; stays null when no provider has this agent id, a case the rest of
  // the method must handle.
  const agent_contracts::AgentProviderCapability* provider = nullptr;
  for (const auto& candidate : providers_) {
    if (candidate->descriptor(home_).id == agent_id) {
      provider = candidate.get();
      break;
    }
  }

  SubagentInstallationView view;
  view.agent_id = std::string(agent_id);
  std::vector<agent_contracts::NativeSkillBinding> bindings;
  for (const auto& member : subagent.members) {
    const auto issue = [&](std::string_view code) { view.dependency_issues.push_back({member.name_key, std::string(code)}); };
    const auto skill = std::ranges::find_if(
        library, [&](const CenterSnapshot& s) { return content_contracts::name_key(s.name) == member.name_key; });
    if (skill == library.end()) {
      issue(member_unavailable);
      continue;
    }
    auto metadata = catalog_->skill_metadata(*skill);
    if (!metadata) {
      issue(read_error(metadata.error()).code);
      continue;
    }
    if (metadata->unavailable_code) {
      issue(member_unavailable);
      continue;
    }
    // Stands after the library checks, so a missing skill is reported as such even without a
    // provider, and before the first use of `provider`, which would otherwise dereference null.
    if (provider == nullptr) {
      issue("subagent_agent_unavailable");
      continue;
    }
    auto managed_name = applications_->managed_entry_name(skill->id, agent_id);
    if (!managed_name) {
      issue(storage_error(managed_name.error()).code);
      continue;
    }
    const std::string entry_name = managed_name->value_or(skill->name);
    auto entry = provider->plan_skill_entry(home_, entry_name, catalog_->skill_folder(*skill));
    if (!entry) {
      issue(entry.error().code());
      continue;
    }
    // The binding is added before the application checks. A member that is not enabled therefore
    // still takes part in the trial plan, while one that failed earlier is left out.
    bindings.push_back({entry_name, entry->entry_path});
    auto relation = applications_->direct_application(skill->id, agent_id);
    if (!relation) {
      issue(storage_error(relation.error()).code);
      continue;
    }
    // An application of older content counts as not enabled: the applied hash must equal the hash
    // the library has now.
    if (!relation->has_value() || (*relation)->applied_artifact_hash != skill->artifact_hash) {
      issue("subagent_dependencies_not_enabled");
      continue;
    }
    // The record alone does not show that the entry is still in place, so the entry itself is
    // observed as well.
    auto observation = applications_->observe_entry(skill->id, *entry);
    if (!observation) {
      issue(storage_error(observation.error()).code);
    } else if (observation->kind != agent_applications::EntryObservation::Kind::Current) {
      issue("subagent_dependencies_not_enabled");
    }
  }

  if (provider == nullptr) {
    view.diagnostics.emplace_back("subagent_agent_unavailable");
  } else {
    // The plan is made only for its diagnostics or its error code. The assignment below replaces
    // the whole list, so this must run before the file checks, which append to it.
    auto plan = provider->plan_subagent(home_, {subagent.id, subagent.name, subagent.description,
                                                subagent.role_prompt, std::move(bindings)});
    if (!plan) view.diagnostics.emplace_back(plan.error().code());
    else view.diagnostics = plan->diagnostics;
  }

  if (!installation) {
    view.configuration_state = "not_installed";
  } else {
    view.configuration_state = "installed";
    for (const auto& file : installation->files) {
      std::string state = "installed";
      auto observed = store_->observe_native_file(installation->home_path, file.path);
      // Each step depends on the one before. If observing fails, its error is passed into
      // `exists`; if the content does not exist, `matches` is a plain false and the store is not
      // asked. A missing file thus ends with no error and `*exists` false, which gives "missing".
      auto exists = observed ? store_->native_content_exists(*observed, file.content)
                             : std::expected<bool, base::Error>(std::unexpected(observed.error()));
      auto matches = exists && *exists ? store_->native_content_matches(*observed, file.content)
                                       : std::expected<bool, base::Error>(false);
      if (!observed || !exists || !matches) {
        // Takes the earliest failure, since the later results are only carried over or
        // placeholders.
        const base::Error& failure = !observed ? observed.error() : !exists ? exists.error() : matches.error();
        state = "unavailable";
        view.diagnostics.push_back(storage_error(failure).code);
      } else if (!*exists) {
        state = "missing";
      } else if (!*matches) {
        state = "changed";
      }
      // A later file with a problem replaces the state set by an earlier one, and an intact file
      // never resets it: missing, changed, installed ends as "changed".
      if (state != "installed") view.configuration_state = state;
    }
    // Compared only when the files are intact, so a file problem takes precedence. With revision 3
    // installed and the definition at 4, the state becomes "outdated".
    if (view.configuration_state == "installed" && installation->revision != subagent.revision) {
      view.configuration_state = "outdated";
      view.diagnostics.emplace_back("subagent_definition_outdated");
    }
  }
  view.installed = installation.has_value();
  if (installation) view.revision = installation->revision;
  view.load_state = installation ? "unverified" : "not_installed";
  return view;
}

// A failed read of the state, the library, a skill's metadata or the storage issues fails the
// whole snapshot. Members and agents are built first, because the subagent views are filled from
// them.
std::expected<SubagentsSnapshot, SubagentsError> SubagentsFeature::snapshot() const {
  const agent_contracts::AgentDetectionSnapshot detection = detection_->scan();
  ORVANE_TRY(state, store_->subagents_state());
  ORVANE_TRY(library, catalog_->list_skills());

  SubagentsSnapshot snapshot;
  for (const auto& skill : *library) {
    ORVANE_TRY(metadata, catalog_->skill_metadata(skill));
    snapshot.members.push_back(
        {content_contracts::name_key(skill.name), skill.name, metadata->description, metadata->unavailable_code});
  }
  std::ranges::stable_sort(snapshot.members, {}, &SubagentMemberView::name_key);

  for (const auto& provider : providers_) {
    AgentDescriptor descriptor = provider->descriptor(home_);
    if (detection.is_installed(descriptor.id) && descriptor.availability.available) {
      snapshot.agents.push_back({std::move(descriptor), provider->subagent_capability()});
      continue;
    }
    // An agent that is not installed or not available is listed only if some installation still
    // refers to it; otherwise it is dropped.
    const bool referenced = std::ranges::any_of(
        state->installations, [&](const SubagentInstallation& installation) { return installation.agent_id == descriptor.id; });
    if (!referenced) continue;
    // NotFound covers an agent with no detection entry and any kind of entry not named below.
    // Installed here means the descriptor is unavailable, since installed and available agents
    // were taken above.
    AgentReferenceState reference = AgentReferenceState::NotFound;
    if (auto entry = detection.entries.find(descriptor.id); entry != detection.entries.end()) {
      if (std::holds_alternative<agent_contracts::ProbeFailed>(entry->second)) reference = AgentReferenceState::ProbeFailed;
      if (std::holds_alternative<agent_contracts::Installed>(entry->second)) {
        reference = AgentReferenceState::TargetUnavailable;
      }
    }
    snapshot.agent_references.push_back({std::move(descriptor), reference});
  }
  std::ranges::stable_sort(snapshot.agents, by_order_then_id, &SubagentAgentView::agent);
  std::ranges::stable_sort(snapshot.agent_references, by_order_then_id, &AgentReferenceView::agent);

  for (const auto& subagent : state->subagents) {
    SubagentView view;
    view.subagent = subagent;
    for (const auto& member : subagent.members) {
      const auto found = std::ranges::find(snapshot.members, member.name_key, &SubagentMemberView::name_key);
      // A member the catalog no longer has is still shown, with its key in place of the name and
      // the unavailable code as its reason.
      if (found != snapshot.members.end()) view.members.push_back(*found);
      else view.members.push_back({member.name_key, member.name_key, std::nullopt, std::string(member_unavailable)});
    }
    if (std::ranges::any_of(view.members, [](const SubagentMemberView& m) { return m.reason_code.has_value(); })) {
      view.reason_code = std::string(member_unavailable);
    }
    // Offered agents get a view whether or not the subagent is installed there.
    for (const auto& agent : snapshot.agents) {
      view.installations.push_back(
          installation_view(subagent, agent.agent.id, state->installation(subagent.id, agent.agent.id), *library));
    }
    for (const auto& installation : state->installations) {
      if (installation.subagent_id != subagent.id) continue;
      view.agent_ids.push_back(installation.agent_id);
      const bool offered = std::ranges::any_of(
          snapshot.agents, [&](const SubagentAgentView& agent) { return agent.agent.id == installation.agent_id; });
      // Adds the installations on agents that are not offered; offered ones already have their
      // view from the loop above, so none appears twice.
      if (!offered) view.installations.push_back(installation_view(subagent, installation.agent_id, installation, *library));
    }
    snapshot.subagents.push_back(std::move(view));
  }
  std::ranges::stable_sort(snapshot.subagents, [](const SubagentView& a, const SubagentView& b) {
    // The keys are kept in locals because `std::tie` binds references and cannot take temporaries.
    // The id orders subagents whose names give the same key.
    const std::string ka = content_contracts::name_key(a.subagent.name);
    const std::string kb = content_contracts::name_key(b.subagent.name);
    return std::tie(ka, a.subagent.id) < std::tie(kb, b.subagent.id);
  });

  ORVANE_TRY(issues, catalog_->storage_issues());
  snapshot.storage_issues = std::move(*issues);
  return snapshot;
}

std::expected<SubagentView, SubagentsError> SubagentsFeature::detail(std::string_view subagent_id) const {
  // Builds the full snapshot, detection scan included, to pick one view from it, so a failure in
  // reading unrelated parts is returned here too.
  ORVANE_TRY(whole, snapshot());
  for (auto& view : whole->subagents) {
    if (view.subagent.id == subagent_id) return std::move(view);
  }
  return std::unexpected(SubagentsError{std::string(subagent_not_found_code), {}});
}

}  // namespace orvane::subagents
