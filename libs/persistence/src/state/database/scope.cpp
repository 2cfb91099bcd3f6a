/*
 * Collects what a library change touches, as sets of ids, name keys and paths, and tells whether
 * two such scopes collide. include_subagents fills a scope from a subagent mutation and merge
 * joins scopes by set union, so their order does not matter and repeats collapse. overlaps
 * compares ids and keys for equality, kind by kind, but paths by nesting, through
 * path_starts_with.
 */
#include "orvane/persistence/state/scope.hpp"

#include <algorithm>
#include <vector>

#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/subagents/subagent_records.hpp"

namespace orvane::persistence::state {
namespace {

// Walks both sorted sets in step, moving past the smaller value, so the cost is at most the sum of
// the sizes. With {a, d} and {b, d} it skips a, then b, and meets at d.
bool share_member(const std::set<std::string>& left, const std::set<std::string>& right) {
  auto a = left.begin();
  auto b = right.begin();
  while (a != left.end() && b != right.end()) {
    if (*a == *b) return true;
    if (*a < *b)
      ++a;
    else
      ++b;
  }
  return false;
}

std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  // A trailing slash yields an empty last part; without it a/b/ equals a/b.
  for (const auto& part : path)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

}  // namespace

// Compares whole components, so /a/bc does not start with /a/b. It is purely lexical: dots and
// links are not resolved. An empty prefix matches every path.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  const auto whole = components(path);
  const auto head = components(prefix);
  if (head.size() > whole.size()) return false;
  return std::equal(head.begin(), head.end(), whole.begin());
}

void Scope::include_subagents(const subagents::SubagentMutation& mutation) {
  auto add_subagent = [&](const subagents::Subagent& subagent) {
    subagent_ids.insert(subagent.id);
    subagent_name_keys.insert(content_contracts::name_key(subagent.name));
    for (const auto& member : subagent.members) skill_name_keys.insert(member.name_key);
  };
  auto add_installation = [&](const subagents::SubagentInstallation& installation) {
    agent_ids.insert(installation.agent_id);
    subagent_ids.insert(installation.subagent_id);
    for (const auto& file : installation.files) paths.insert(file.path);
  };
  for (const auto& change : mutation.subagents) {
    // Both states count: a rename from x to y claims both keys.
    if (change.before) add_subagent(*change.before);
    if (change.after) add_subagent(*change.after);
  }
  for (const auto& subagent : mutation.observed_subagents) add_subagent(subagent);
  for (const auto& change : mutation.installations) {
    if (change.before) add_installation(*change.before);
    if (change.after) add_installation(*change.after);
  }
}

void Scope::merge(const Scope& other) {
  subagent_ids.insert(other.subagent_ids.begin(), other.subagent_ids.end());
  subagent_name_keys.insert(other.subagent_name_keys.begin(), other.subagent_name_keys.end());
  skill_name_keys.insert(other.skill_name_keys.begin(), other.skill_name_keys.end());
  agent_ids.insert(other.agent_ids.begin(), other.agent_ids.end());
  center_ids.insert(other.center_ids.begin(), other.center_ids.end());
  item_ids.insert(other.item_ids.begin(), other.item_ids.end());
  paths.insert(other.paths.begin(), other.paths.end());
}

bool Scope::empty() const {
  return subagent_ids.empty() && subagent_name_keys.empty() && skill_name_keys.empty() && agent_ids.empty() &&
         center_ids.empty() && item_ids.empty() && paths.empty();
}

bool Scope::overlaps(const Scope& pending) const {
  if (share_member(subagent_ids, pending.subagent_ids) || share_member(subagent_name_keys, pending.subagent_name_keys) ||
      share_member(skill_name_keys, pending.skill_name_keys) || share_member(agent_ids, pending.agent_ids) ||
      share_member(center_ids, pending.center_ids) || share_member(item_ids, pending.item_ids))
    return true;
  // Nesting counts both ways: a request for /s collides with a held /s/x, and the reverse.
  for (const auto& requested : paths)
    for (const auto& held : pending.paths)
      if (path_starts_with(requested, held) || path_starts_with(held, requested)) return true;
  return false;
}

}  // namespace orvane::persistence::state
