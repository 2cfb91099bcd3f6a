/*
 * Regroups installation changes by place, meaning a file path plus a key path inside that file, so
 * that a place yields one change with its before and after content. A sorted map gathers the
 * sides, and a conflict at a place fails the whole call.
 */
#include "orvane/subagents/native_config_changes.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "orvane/subagents/subagent_codes.hpp"

namespace orvane::subagents {

namespace {

struct Place {
  std::filesystem::path path;
  std::vector<std::string> keys;
};

struct PlaceOrder {
  bool operator()(const Place& a, const Place& b) const {
    // The path decides first; equal paths fall back to the key lists, where {"a"} sorts before
    // {"a", "b"}.
    if (const int order = a.path.compare(b.path); order != 0) return order < 0;
    return a.keys < b.keys;
  }
};

}  // namespace

std::expected<std::vector<NativeConfigChange>, base::Error> native_config_changes(
    const std::vector<SubagentInstallationChange>& changes) {
  const auto invalid = std::unexpected(base::Error(std::string(subagent_state_invalid_code)));
  std::map<Place, NativeConfigChange, PlaceOrder> places;
  for (const auto& change : changes) {
    for (const bool after : {false, true}) {
      const auto& side = after ? change.after : change.before;
      if (!side) continue;
      for (const auto& file : side->files) {
        Place place{file.path, file.content.key_path()};
        auto [entry, inserted] = places.try_emplace(place);
        if (inserted) {
          entry->second.home_path = side->home_path;
          entry->second.path = file.path;
        }
        if (entry->second.home_path != side->home_path) return invalid;
        auto& slot = after ? entry->second.after : entry->second.before;
        // A side can be filled once per place, so a second "after" is refused even with equal
        // content. A "before" from one installation and an "after" from another still join.
        if (slot) return invalid;
        slot = file.content;
      }
    }
  }
  std::vector<NativeConfigChange> result;
  result.reserve(places.size());
  for (auto& [place, change] : places) result.push_back(std::move(change));
  return result;
}

}  // namespace orvane::subagents
