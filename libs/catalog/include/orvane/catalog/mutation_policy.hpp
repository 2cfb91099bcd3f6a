#pragma once
// Which agents are frozen (their extensions are inactive). A library skill that a frozen agent
// still references (an application, a managed link, an installed subagent naming it) must not
// change: its content, versions, removal, agent originals and conflicts stay as they are, since
// that agent's links and installations could no longer be kept up.
//
// The runtime builds the policy once from the inactive agent extensions and installs it on the
// storage; it never changes afterwards, so copies are shared freely and `validate` takes no lock.

#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::catalog::mutation_policy {

// The refusal of a library change: the frozen agents among those referencing the skill, in byte
// order, each once; never empty.
class FrozenAgentMutation {
public:
  explicit FrozenAgentMutation(std::vector<std::string> agent_ids);

  const std::vector<std::string>& agent_ids() const { return agent_ids_; }
  std::string_view code() const { return "frozen_agent_mutation"; }
  // "Inactive Agent extensions block this change: [\"codex\", \"opencode\"]", each id escaped.
  std::string_view message() const { return message_; }

  friend bool operator==(const FrozenAgentMutation& a, const FrozenAgentMutation& b) {
    return a.agent_ids_ == b.agent_ids_;
  }

private:
  std::vector<std::string> agent_ids_;
  std::string message_;
};

class CenterMutationPolicy {
public:
  CenterMutationPolicy() = default;
  // Duplicates collapse.
  explicit CenterMutationPolicy(std::set<std::string> frozen_agent_ids) : frozen_(std::move(frozen_agent_ids)) {}

  const std::set<std::string>& frozen_agent_ids() const { return frozen_; }
  // Nothing when none of the referencing agents is frozen (always so for an empty set);
  // otherwise the refusal naming the frozen ones among them.
  std::expected<void, FrozenAgentMutation> validate(const std::vector<std::string>& referencing_agent_ids) const;

  friend bool operator==(const CenterMutationPolicy&, const CenterMutationPolicy&) = default;

private:
  std::set<std::string> frozen_;
};

}  // namespace orvane::catalog::mutation_policy
