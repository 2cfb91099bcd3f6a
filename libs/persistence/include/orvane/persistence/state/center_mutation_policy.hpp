#pragma once
// The center mutation policy and its refusal, under the names persistence uses. The policy is
// the catalog's (`orvane/catalog/mutation_policy.hpp`); the storage holds and applies it.

#include "orvane/catalog/mutation_policy.hpp"

namespace orvane::persistence::state {

using catalog::mutation_policy::CenterMutationPolicy;
using catalog::mutation_policy::FrozenAgentMutation;

}  // namespace orvane::persistence::state
