#pragma once
// The agent roots one step of an application request has already checked or made. The links of
// one agent share its root, so each step walks a root once, before its first link, rather than
// once per link; the next step checks it again.

#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "orvane/agent-contracts/entry_plan.hpp"
#include "agents/agent_root.hpp"

namespace orvane::persistence::agents::application_batch {

class CheckedRoots {
public:
  explicit CheckedRoots(const base::FileSystem& files) : files_(files) {}

  // The agent-root rule for the entry's root, once per root.
  base::Result<void, state::EntryFailure> validate(const agent_contracts::AgentEntryPlan& entry) {
    const Key key = key_of(entry);
    if (validated_.contains(key)) return {};
    auto checked = agent_root::validate_agent_root(entry.home_path, entry.root_path, files_);
    if (checked) validated_.insert(key);
    return checked;
  }

  // The rule, then the root made where the entry may create it, once per root.
  base::Result<void, state::EntryFailure> prepare(const agent_contracts::AgentEntryPlan& entry) {
    const Key key = key_of(entry);
    if (made_.contains(key)) return {};
    if (!entry.create_root) return validate(entry);
    // Making the root asks the rule first itself.
    auto made = agent_root::ensure_agent_root(entry.home_path, entry.root_path, files_);
    if (made) {
      made_.insert(key);
      validated_.insert(key);
    }
    return made;
  }

private:
  using Key = std::pair<std::string, std::string>;
  static Key key_of(const agent_contracts::AgentEntryPlan& entry) {
    return {entry.home_path.native(), entry.root_path.native()};
  }

  const base::FileSystem& files_;
  std::set<Key> validated_;
  std::set<Key> made_;
};

}  // namespace orvane::persistence::agents::application_batch
