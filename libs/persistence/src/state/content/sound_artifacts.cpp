#include "state/content/sound_artifacts.hpp"

namespace orvane::persistence::state {

void SoundArtifacts::remember(std::string_view artifact_hash, const content_contracts::FileContentBundle& observed) {
  const std::lock_guard lock(mutex_);
  if (held_.size() >= most_held && !held_.contains(artifact_hash)) held_.clear();
  held_.insert_or_assign(std::string(artifact_hash), observed);
}

std::optional<content_contracts::FileContentBundle> SoundArtifacts::find(std::string_view artifact_hash) const {
  const std::lock_guard lock(mutex_);
  const auto found = held_.find(artifact_hash);
  if (found == held_.end()) return std::nullopt;
  return found->second;
}

}  // namespace orvane::persistence::state
