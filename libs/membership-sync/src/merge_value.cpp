/*
 * Merges one JSON value three ways and calls itself for each member of an object. Equal or
 * one-sided changes are settled against the base, a few top-level arrays are united as sets, and
 * every other clash is appended to the caller's conflict list with its file path and JSON pointer.
 * An empty result means either an absent value or a disputed one, so callers must watch the
 * conflict list to tell them apart.
 */
#include <algorithm>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "json_value.hpp"
#include "orvane/membership-sync/merge.hpp"

namespace orvane::membership_sync {

namespace {

using Json = nlohmann::json;

// Top-level arrays whose items are members of a set: both sides' additions are kept.
bool is_set_array(std::string_view pointer) {
  // Whole pointers are compared, so an array of the same name deeper in the document is not
  // treated as a set.
  return pointer == "/skills" || pointer == "/emptyDirectories" || pointer == "/ownerOnlyFiles" || pointer == "/origins";
}

bool holds(const Json& array, const Json& item) {
  return std::any_of(array.begin(), array.end(), [&](const Json& each) { return json_value::equal(each, item); });
}

// The items of local then remote, less what one side removed from the base, sorted by compact
// text and without repeats.
Json united(const std::optional<Json>& base, const Json& local, const Json& remote) {
  // With no base array every item counts as an addition, and the result is the plain union.
  static const Json no_items = Json::array();
  const Json& base_items = base && base->is_array() ? *base : no_items;
  std::vector<std::pair<std::string, const Json*>> kept;
  auto keep = [&](const Json& item) {
    // An item from the base survives only if both sides still hold it. Base [a, b], local [a, c]
    // and remote [a, b, d] give [a, c, d]: b was removed locally, c and d are additions.
    if (!holds(base_items, item) || (holds(local, item) && holds(remote, item))) {
      kept.emplace_back(json_value::compact_text(item), &item);
    }
  };
  for (const Json& item : local) keep(item);
  for (const Json& item : remote) keep(item);
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::array();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Sorting put equal texts next to each other, so comparing with the previous entry is enough,
    // even if that one was itself skipped.
    if (i > 0 && kept[i].first == kept[i - 1].first) continue;
    out.push_back(*kept[i].second);
  }
  return out;
}

std::optional<Json> disputed(std::string_view path, std::string_view pointer,
                             std::vector<SnapshotConflict>& conflicts) {
  conflicts.push_back({std::string(path), std::string(pointer), SnapshotConflictKind::Field});
  return std::nullopt;
}

const Json* member(const Json& object, const std::string& key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<Json> optional_of(const Json* value) { return value ? std::optional<Json>(*value) : std::nullopt; }

}  // namespace

std::optional<Json> merge_value(std::string_view path, std::string_view pointer, const std::optional<Json>& base,
                                const std::optional<Json>& local, const std::optional<Json>& remote,
                                std::vector<SnapshotConflict>& conflicts) {
  if (local && remote) {
    // Tested before the base, so the same change or addition made on both sides is no conflict.
    if (json_value::equal(*local, *remote)) return local;
    if (base) {
      if (json_value::equal(*local, *base)) return remote;
      if (json_value::equal(*remote, *base)) return local;
    }
    if (local->is_object() && remote->is_object()) {
      // If the base was not an object, its members count as absent and each member of either side
      // is an addition.
      const Json* base_object = base && base->is_object() ? &*base : nullptr;
      std::vector<std::string> keys;
      keys.reserve(local->size() + remote->size());
      for (auto it = local->begin(); it != local->end(); ++it) keys.push_back(it.key());
      for (auto it = remote->begin(); it != remote->end(); ++it) {
        if (!local->contains(it.key())) keys.push_back(it.key());
      }
      // A fixed key order gives the conflicts a stable order. Keys found only in the base are not
      // listed, as both sides removed them.
      std::sort(keys.begin(), keys.end());
      Json merged = Json::object();
      for (const std::string& key : keys) {
        // Escaping keeps a slash inside a key from reading as another level of the pointer.
        std::string child = std::string(pointer) + "/" + json_value::escape_token(key);
        auto value = merge_value(path, child, base_object ? optional_of(member(*base_object, key)) : std::nullopt,
                                 optional_of(member(*local, key)), optional_of(member(*remote, key)), conflicts);
        if (value) merged[key] = std::move(*value);
      }
      return merged;
    }
    if (is_set_array(pointer) && local->is_array() && remote->is_array()) return united(base, *local, *remote);
    return disputed(path, pointer, conflicts);
  }
  if (local) {
    if (!base) return local;
    // The value is unchanged here and removed there, so the removal wins. Base 1, local 2, remote
    // absent is a conflict instead.
    if (json_value::equal(*local, *base)) return std::nullopt;
    return disputed(path, pointer, conflicts);
  }
  if (remote) {
    if (!base) return remote;
    if (json_value::equal(*remote, *base)) return std::nullopt;
    return disputed(path, pointer, conflicts);
  }
  return std::nullopt;
}

}  // namespace orvane::membership_sync
