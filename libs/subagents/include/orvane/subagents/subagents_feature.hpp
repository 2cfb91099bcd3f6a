#pragma once
// The use-case layer of subagents: what the subagents page and the subagent commands of both
// programs call. It plans each request against the stored state, the library, the agents'
// extensions and their detected tools, and commits it through the subagent store.
//
// Every call reads its handles afresh and runs to completion on the caller's thread; the
// feature holds no lock and no state between calls, so it may be used from any thread.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orvane/agent-applications/agent_application_store.hpp"
#include "orvane/agent-contracts/agent_provider_capability.hpp"
#include "orvane/agent-invocation/agent_invocation_service.hpp"
#include "orvane/content-contracts/library_reader.hpp"
#include "orvane/subagents/description_drafts.hpp"
#include "orvane/subagents/subagent_records.hpp"
#include "orvane/subagents/subagent_requests.hpp"
#include "orvane/subagents/subagent_store.hpp"
#include "orvane/subagents/subagent_views.hpp"
#include "orvane/subagents/subagents_error.hpp"

namespace orvane::subagents {

using ProviderHandles = std::vector<std::shared_ptr<const agent_contracts::AgentProviderCapability>>;

// A planned request: nothing of it has been written.
struct Prepared {
  // Its fingerprint is left empty; `command` fills it.
  SubagentBatch batch;
  SubagentPreview preview;
  // The agents an installation is planned on (install and save), in planning order.
  std::vector<agent_contracts::AgentDescriptor> agents;
  // The library skills the plan depends on, by id, without repeats.
  std::vector<content_contracts::CenterSnapshot> members;
  // Taken when planning began.
  agent_contracts::AgentDetectionSnapshot detection;
};

// One subagent planned on one agent.
struct PlannedInstallation {
  SubagentInstallation installation;
  SubagentInstallationPreview preview;
  agent_contracts::AgentDescriptor agent;
};

class SubagentsFeature {
public:
  SubagentsFeature(ProviderHandles providers, std::filesystem::path home,
                   std::shared_ptr<const content_contracts::LibraryReader> catalog,
                   std::shared_ptr<const agent_applications::AgentApplicationStore> applications,
                   std::shared_ptr<const SubagentStore> store,
                   std::shared_ptr<const agent_contracts::AgentDetectionCapability> detection);

  // Attaches the service that runs agents' tools for description drafts, replacing any
  // attached before.
  static SubagentsFeature with_invocations(SubagentsFeature feature,
                                           std::shared_ptr<const agent_invocation::AgentInvocationService> invocations);

  // Plans the request and shows what it would change; writes nothing. An unchanged request
  // still carries a token.
  std::expected<SubagentPreview, SubagentsError> preview(const SubagentRequest& request) const;

  // The only write path. A request id already committed answers its first result and writes
  // nothing; a request that changes nothing answers `unchanged` without confirmation; "save"
  // and "delete" need the token of a preview of the same facts ("preview_stale"). The store
  // runs the revalidation check under its mutation lock before it writes anything.
  std::expected<SubagentResult, SubagentsError> command(const SubagentRequest& request) const;

  // The recorded outcome of an earlier command, or none; "invalid_application_request" for an
  // id that is not a UUID.
  std::expected<std::optional<SubagentOperation>, SubagentsError> operation(std::string_view operation_id) const;

  // Everything the subagents page shows. Only a store or catalog failure fails it; a bad
  // agent or member becomes a reason code inside the views.
  std::expected<SubagentsSnapshot, SubagentsError> snapshot() const;
  // One subagent's view of the full snapshot; "subagent_not_found".
  std::expected<SubagentView, SubagentsError> detail(std::string_view subagent_id) const;
  // One subagent on one agent, with the stored installation there (or none).
  SubagentInstallationView installation_view(const Subagent& subagent, std::string_view agent_id,
                                             const std::optional<SubagentInstallation>& installation,
                                             const std::vector<content_contracts::CenterSnapshot>& library) const;

  // A description written by the agent's tool (blocks until its run ends); the trimmed
  // answer. Failures of the run are "subagent_description_" + the invocation's code.
  std::expected<std::string, SubagentsError> description_draft(
      const DescriptionDraftRequest& request, const std::vector<agent_invocation::AgentCliArgument>& arguments) const;
  // The agents that can write drafts; empty without an invocation service.
  std::vector<agent_contracts::AgentInvocationDescriptor> description_agents() const;
  // Whether a running draft with that request id was told to stop.
  bool cancel_description_draft(std::string_view request_id) const;

  // The whole planning of one request; reads only. Used by `preview` and `command`.
  std::expected<Prepared, SubagentsError> prepare(const SubagentRequest& request) const;

  // Plans one subagent on one agent and appends the library skills it binds to `members`.
  std::expected<PlannedInstallation, SubagentsError> installation_plan(
      const Subagent& subagent, std::string_view agent_id, const agent_contracts::AgentDetectionSnapshot& detection,
      std::vector<content_contracts::CenterSnapshot>& members) const;

  // The preview of removing one installation.
  std::expected<SubagentInstallationPreview, SubagentsError> uninstall_preview(
      const SubagentInstallation& installation) const;

  const std::filesystem::path& home() const { return home_; }

private:
  std::expected<void, SubagentsError> plan_installations(const SubagentsState& state, const SubagentRequest& request,
                                                         const agent_contracts::AgentDetectionSnapshot& detection,
                                                         SubagentMutation& mutation, Prepared& plan) const;
  std::expected<void, SubagentsError> check_members(const SubagentMutation& mutation,
                                                    const std::vector<content_contracts::CenterSnapshot>& library,
                                                    std::vector<content_contracts::CenterSnapshot>& members) const;
  std::expected<void, SubagentsError> check_native_files(std::vector<NativeConfigChange>& changes) const;
  // What the store runs under its lock: the facts the plan was made from must still hold.
  std::expected<void, base::Error> revalidate(const agent_contracts::AgentDetectionSnapshot& restricted,
                                              const Prepared& plan) const;

  ProviderHandles providers_;
  std::filesystem::path home_;
  std::shared_ptr<const content_contracts::LibraryReader> catalog_;
  std::shared_ptr<const agent_applications::AgentApplicationStore> applications_;
  std::shared_ptr<const SubagentStore> store_;
  std::shared_ptr<const agent_contracts::AgentDetectionCapability> detection_;
  std::shared_ptr<const agent_invocation::AgentInvocationService> invocations_;
};

// The stored-state change of an action: a save for "create" (the request id becomes the id)
// and "save", an observation for "install" and "uninstall", a delete for "delete".
std::expected<SubagentMutation, SubagentsError> definition_mutation(
    const SubagentsState& state, const SubagentRequest& request,
    const std::vector<content_contracts::CenterSnapshot>& library);

// The SHA-256 (64 lowercase hex digits) of the compact array [request id, action, mutation,
// native changes, installation previews, members]; "subagent_state_invalid" when it cannot be
// written.
std::expected<std::string, SubagentsError> confirmation_token(
    const SubagentRequest& request, const SubagentMutation& mutation, const std::vector<NativeConfigChange>& changes,
    const std::vector<SubagentInstallationPreview>& previews,
    const std::vector<content_contracts::CenterSnapshot>& members);

}  // namespace orvane::subagents
