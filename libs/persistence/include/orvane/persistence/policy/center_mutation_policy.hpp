#pragma once
// Which agents are frozen (their extensions are inactive): the library skills such an agent
// uses must not change, since their links, applications and subagent installations for that
// agent could no longer be kept up.

#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::persistence {

// The refusal of a library change: the frozen agents among those related to the skill.
class FrozenAgentMutation {
public:
  explicit FrozenAgentMutation(std::vector<std::string> agent_ids);

  const std::vector<std::string>& agent_ids() const { return agent_ids_; }
  std::string_view code() const { return "frozen_agent_mutation"; }
  // "Inactive Agent extensions block this change: [\"codex\", \"opencode\"]"
  std::string_view message() const { return message_; }

  friend bool operator==(const FrozenAgentMutation&, const FrozenAgentMutation&) = default;

private:
  std::vector<std::string> agent_ids_;
  std::string message_;
};

class CenterMutationPolicy {
public:
  CenterMutationPolicy() = default;
  explicit CenterMutationPolicy(std::set<std::string> frozen_agent_ids) : frozen_(std::move(frozen_agent_ids)) {}

  const std::set<std::string>& frozen_agent_ids() const { return frozen_; }
  // Nothing when none of the related agents is frozen; otherwise the refusal naming the frozen
  // ones among them, in the order given, each once.
  std::expected<void, FrozenAgentMutation> validate(const std::vector<std::string>& related_agent_ids) const;

  friend bool operator==(const CenterMutationPolicy&, const CenterMutationPolicy&) = default;

private:
  std::set<std::string> frozen_;
};

}  // namespace orvane::persistence
