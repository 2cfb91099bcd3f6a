/*
 * Assembles the feature by moving in its providers, home path and shared handles, calling none of
 * them.
 */
#include "orvane/subagents/subagents_feature.hpp"

#include <utility>

namespace orvane::subagents {

SubagentsFeature::SubagentsFeature(ProviderHandles providers, std::filesystem::path home,
                                   std::shared_ptr<const content_contracts::LibraryReader> catalog,
                                   std::shared_ptr<const agent_applications::AgentApplicationStore> applications,
                                   std::shared_ptr<const SubagentStore> store,
                                   std::shared_ptr<const agent_contracts::AgentDetectionCapability> detection)
    : providers_(std::move(providers)),
      home_(std::move(home)),
      catalog_(std::move(catalog)),
      applications_(std::move(applications)),
      store_(std::move(store)),
      detection_(std::move(detection)) {}

// Takes the feature by value, attaches the service and returns it, so a copied-in original stays
// without one. The service is optional: without it, description drafts are refused as agent
// unavailable, while construction itself needs nothing more.
SubagentsFeature SubagentsFeature::with_invocations(
    SubagentsFeature feature, std::shared_ptr<const agent_invocation::AgentInvocationService> invocations) {
  feature.invocations_ = std::move(invocations);
  return feature;
}

}  // namespace orvane::subagents
