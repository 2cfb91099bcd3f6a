#include "device_obstacles.hpp"

#include "orvane/base/file_system.hpp"

namespace orvane::membership_sync {

namespace {

bool enabled(const snapshot_format::model::AccountSnapshot& snapshot, const std::string& agent_id,
             const std::string& key) {
  auto agent = snapshot.agents.find(agent_id);
  if (agent == snapshot.agents.end()) return false;
  auto intent = agent->second.skill_intents.find(key);
  return intent != agent->second.skill_intents.end() && intent->second;
}

}  // namespace

std::vector<sync_contracts::SnapshotDeviceObstacle> device_obstacles(
    const snapshot_format::model::AccountSnapshot& local, const snapshot_format::model::AccountSnapshot& target,
    const sync_contracts::SnapshotDeviceSession& session) {
  std::vector<sync_contracts::SnapshotDeviceObstacle> found;
  const base::FileSystem& files = *base::real_file_system();
  for (const auto& [agent_id, agent] : target.agents) {
    for (const auto& [key, wanted] : agent.skill_intents) {
      if (!wanted || enabled(local, agent_id, key)) continue;
      auto skill = target.skills.find(key);
      if (skill == target.skills.end()) continue;
      // Where the entry would go; the folder it would lead to does not matter here. An agent
      // this device lacks is the import's own device problem, not an obstacle.
      auto plan = session.skill_entry(agent_id, skill->second.object.name, session.home());
      if (!plan) continue;
      auto occupied = files.exists(plan->entry_path);
      if (occupied && *occupied) found.push_back({agent_id, key, "target_occupied", plan->entry_path.string()});
    }
  }
  return found;
}

}  // namespace orvane::membership_sync
