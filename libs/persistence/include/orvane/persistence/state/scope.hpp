#pragma once
// The keys a change touches. An unfinished journal row must not be overtaken by a change whose
// scope overlaps the row's own; a change that touches nothing of it may proceed.
//
// Six sets of texts compared exactly (byte order) and one set of paths compared by their
// components: /h/.claude/skills overlaps /h/.claude/skills/foo, not /h/.claude/skills2.

#include <filesystem>
#include <set>
#include <string>

namespace orvane::subagents {
struct SubagentMutation;
}

namespace orvane::persistence::state {

struct Scope {
  std::set<std::string> subagent_ids;
  std::set<std::string> subagent_name_keys;
  std::set<std::string> skill_name_keys;
  std::set<std::string> agent_ids;
  std::set<std::string> center_ids;
  std::set<std::string> item_ids;
  // std::filesystem::path orders by components.
  std::set<std::filesystem::path> paths;

  // Adds every member of each set of `other` to the same set here.
  void merge(const Scope& other);
  // Adds the keys a subagent change touches: of every subagent it records (both sides of each
  // change and the observed ones) the id, the name key of the name and the member skills' name
  // keys; of both sides of each installation change the agent id, the subagent id and the file
  // paths. The observed installation sets add nothing.
  void include_subagents(const subagents::SubagentMutation& mutation);
  bool empty() const;
  // Whether this requested scope shares a text with `pending` in any of the six text sets, or
  // has a path that is a component-wise prefix of a pending path or the other way round
  // (equality included).
  bool overlaps(const Scope& pending) const;

  friend bool operator==(const Scope&, const Scope&) = default;
};

// Component-wise prefix, equality included; a trailing separator does not count as a component.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

}  // namespace orvane::persistence::state
