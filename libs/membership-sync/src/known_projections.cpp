#include "known_projections.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace orvane::membership_sync::steps {
namespace {

// The last few, newest last: a pass meets the trees of the last agreement and of its own upload.
constexpr std::size_t kept_projections = 8;

struct KnownProjections {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> entries;
};

KnownProjections& known() {
  static KnownProjections* projections = new KnownProjections();  // never destroyed: any thread, any time
  return *projections;
}

}  // namespace

void remember_projection(const std::string& snapshot_digest, const std::string& projection) {
  KnownProjections& projections = known();
  std::lock_guard lock(projections.mutex);
  std::erase_if(projections.entries, [&](const auto& entry) { return entry.first == snapshot_digest; });
  if (projections.entries.size() >= kept_projections) projections.entries.erase(projections.entries.begin());
  projections.entries.emplace_back(snapshot_digest, projection);
}

std::optional<std::string> known_projection(const std::string& snapshot_digest) {
  KnownProjections& projections = known();
  std::lock_guard lock(projections.mutex);
  auto found = std::find_if(projections.entries.begin(), projections.entries.end(),
                            [&](const auto& entry) { return entry.first == snapshot_digest; });
  if (found == projections.entries.end()) return std::nullopt;
  return found->second;
}

}  // namespace orvane::membership_sync::steps
