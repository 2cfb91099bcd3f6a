/*
 * Finds broken references between the parts of a merged snapshot tree and reports each one as a
 * conflict with the other places involved. The tree is decoded into a graph, ReferenceCheck runs
 * three passes that add to one shared list, and entries for the same conflict are then joined. The
 * two entry points differ on failure: conflicts returns the error, while relationship_conflicts
 * turns a tree that cannot be decoded into a single conflict with an empty path, which stands for
 * the whole tree.
 */
#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "json_value.hpp"
#include "orvane/base/try.hpp"
#include "orvane/membership-sync/merge.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/paths.hpp"

namespace orvane::membership_sync {

namespace {

namespace model = snapshot_format::model;
namespace paths = snapshot_format::paths;

constexpr auto invalid_references = SnapshotConflictKind::InvalidReferences;

SnapshotConflict place(std::string path, std::string pointer = {}) {
  return {std::move(path), std::move(pointer), invalid_references};
}

// Keeps the order of first appearance, which a set would lose. The linear search compares path,
// pointer and kind.
void add_once(std::vector<SnapshotConflict>& list, SnapshotConflict location) {
  if (std::find(list.begin(), list.end(), location) == list.end()) list.push_back(std::move(location));
}

// Entries with the same conflict become the first one, which gains the others' new locations.
std::vector<RelationConflict> joined(std::vector<RelationConflict> entries) {
  std::vector<RelationConflict> out;
  // Maps each conflict to its position in out. For entries A[x], B[y], A[x, z] the third finds A
  // at position 0 and adds only z, giving A[x, z], B[y].
  std::map<SnapshotConflict, std::size_t> index;
  for (auto& entry : entries) {
    auto [it, inserted] = index.emplace(entry.conflict, out.size());
    if (inserted) {
      out.push_back(std::move(entry));
      continue;
    }
    for (auto& location : entry.related) add_once(out[it->second].related, std::move(location));
  }
  return out;
}

// Holds references to the graph and the tree, so both must outlive it. It is good for one run,
// because run moves the collected entries out.
class ReferenceCheck {
public:
  ReferenceCheck(const model::AccountSnapshot& graph, const SnapshotFileTree& tree) : graph_(graph), tree_(tree) {}

  std::expected<std::vector<RelationConflict>, SnapshotError> run() && {
    ORVANE_TRY_VOID(missing_skills());
    ORVANE_TRY_VOID(origins());
    agent_arguments();
    return joined(std::move(entries_));
  }

private:
  using Step = std::expected<void, SnapshotError>;

  // Groups by the missing skill and not by the referrer: two agents and a subagent naming the same
  // absent skill give one entry with three related places.
  Step missing_skills() {
    std::map<std::string, std::vector<SnapshotConflict>> referrers;  // by missing name, as written
    for (const auto& [key, subagent] : graph_.subagents) {
      for (const auto& reference : subagent.object.skills) {
        if (graph_.skills.contains(reference.name)) continue;
        ORVANE_TRY(segment, paths::name_segment(subagent.object.name));
        // The pointer names the whole skills list, so a subagent that repeats a missing name is
        // still listed once.
        add_once(referrers[reference.name], place("library/subagents/" + *segment + "/object.json", "/skills"));
      }
    }
    for (const auto& [agent_id, agent] : graph_.agents) {
      for (const auto& [skill, applied] : agent.skill_intents) {
        if (graph_.skills.contains(skill)) continue;
        ORVANE_TRY(segment, paths::agent_segment(agent_id));
        // The skill name is used as a single pointer token and has to be escaped, since a slash in
        // it would otherwise read as another level.
        add_once(referrers[skill], place("settings/agents/" + *segment + "/skill-intents.json",
                                         "/" + json_value::escape_token(skill)));
      }
    }
    for (auto& [name, locations] : referrers) {
      ORVANE_TRY(segment, paths::name_segment(name));
      entries_.push_back({place("library/skills/" + *segment + "/"), std::move(locations)});
    }
    return {};
  }

  // An origin holds only if its source exists, its candidate exists and is managed, its kind is
  // skill, and no other skill claims it. Every entry starts from the skill's own origins field, so
  // joined folds several problems of one skill together.
  Step origins() {
    std::map<model::OriginReference, std::vector<SnapshotConflict>> owners;
    for (const auto& [key, skill] : graph_.skills) {
      ORVANE_TRY(segment, paths::name_segment(skill.object.name));
      SnapshotConflict object = place("library/skills/" + *segment + "/object.json", "/origins");
      // A skill may have at most one origin. The extra ones are still checked below, and their
      // places are added to this entry.
      if (skill.object.origins.size() >= 2) entries_.push_back({object, {}});
      for (const auto& origin : skill.object.origins) {
        owners[origin].push_back(object);
        std::string folder = "sources/" + origin.source_key + "/";
        auto source = graph_.sources.find(origin.source_key);
        if (source == graph_.sources.end()) {
          entries_.push_back({object, {place(folder)}});
          continue;
        }
        std::string candidate_key = paths::candidate_key(origin.kind, origin.relative_path);
        auto candidate = source->second.candidates.find(candidate_key);
        bool exists = candidate != source->second.candidates.end();
        if (exists && origin.kind == "skill" && candidate->second.decision == model::CandidateDisposition::Managed) {
          continue;
        }
        // An existing candidate is blamed through its decision field, while an absent one is named
        // by its file path alone.
        entries_.push_back(
            {object, {place(folder + "candidates/" + candidate_key + ".json", exists ? "/decision" : "")}});
      }
    }
    for (auto& [origin, claimed_by] : owners) {
      if (claimed_by.size() < 2) continue;
      // The first claimant in graph order carries the conflict and the rest become related places.
      // For claimants a, b and c the entry is a with b and c.
      SnapshotConflict first = claimed_by.front();
      claimed_by.erase(claimed_by.begin());
      entries_.push_back({std::move(first), std::move(claimed_by)});
    }
    return {};
  }

  // Agent arguments require the matching preference to be set. One entry on the preference covers
  // all agents, however many have arguments.
  void agent_arguments() {
    if (graph_.preferences.agent_arguments_configured) return;
    bool any = std::any_of(graph_.agents.begin(), graph_.agents.end(),
                           [](const auto& agent) { return agent.second.arguments.has_value(); });
    if (!any) return;
    std::vector<SnapshotConflict> invocations;
    constexpr std::string_view prefix = "settings/agents/";
    // The tree is ordered by path, so the entries under the prefix are adjacent and the scan can
    // stop at the first path outside it.
    for (auto it = tree_.lower_bound(std::string(prefix)); it != tree_.end() && it->first.starts_with(prefix); ++it) {
      if (it->first.ends_with("/invocation.json")) invocations.push_back(place(it->first));
    }
    entries_.push_back({place("settings/preferences.json", "/agentArgumentsConfigured"), std::move(invocations)});
  }

  const model::AccountSnapshot& graph_;
  const SnapshotFileTree& tree_;
  std::vector<RelationConflict> entries_;
};

}  // namespace

namespace relations {

std::expected<std::vector<RelationConflict>, SnapshotError> conflicts(const SnapshotFileTree& tree) {
  ORVANE_TRY(graph, snapshot_format::decode_graph(tree));
  return ReferenceCheck(*graph, tree).run();
}

}  // namespace relations

std::vector<RelationConflict> relationship_conflicts(const SnapshotFileTree& tree) {
  // Decoding once serves both the checks and the validation that decoding would run next.
  if (auto graph = snapshot_format::decode_graph(tree)) {
    auto found = ReferenceCheck(*graph, tree).run();
    if (found && !found->empty()) return std::move(*found);
    // References can hold while another snapshot rule is broken. That case falls through to the
    // whole-tree conflict instead of passing as clean.
    if (graph->validate()) return {};
  }
  return {RelationConflict{place(""), {}}};
}

}  // namespace orvane::membership_sync
