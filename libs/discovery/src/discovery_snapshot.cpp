#include "orvane/discovery/discovery_snapshot.hpp"

#include <array>
#include <algorithm>

#include <nlohmann/json.hpp>

namespace orvane::discovery::feature {

using Ordered = nlohmann::ordered_json;

namespace {


// Starting from an array makes an empty vector come out as [] instead of null. Records keep their
// order.
template <typename Record>
Ordered snapshot_list(const std::vector<Record>& records) {
  Ordered list = Ordered::array();
  for (const Record& record : records) list.push_back(to_json(record));
  return list;
}

}  // namespace

Ordered to_json(const StorageIssue& issue) {
  Ordered object = Ordered::object();
  object["code"] = issue.code;
  object["operationId"] = issue.operation_id;
  return object;
}

Ordered to_json(const DiscoverySnapshot& snapshot) {
  Ordered object = Ordered::object();
  object["providers"] = snapshot_list(snapshot.providers);
  object["sources"] = snapshot_list(snapshot.sources);
  object["operations"] = snapshot_list(snapshot.operations);
  // From here on a list is written only when it has entries, so readers must take a missing key as
  // empty; the three lists above are written even when empty.
  if (!snapshot.description_translations.empty())
    object["descriptionTranslations"] = snapshot_list(snapshot.description_translations);
  if (!snapshot.source_descriptions.empty()) object["sourceDescriptions"] = snapshot_list(snapshot.source_descriptions);
  if (!snapshot.storage_issues.empty()) object["storageIssues"] = snapshot_list(snapshot.storage_issues);
  return object;
}

// The id doubles as the display name, since no loaded provider supplies one.
source_contracts::SourceProviderDescriptor unloaded_provider_descriptor(const source_contracts::SourceProviderId& id) {
  source_contracts::SourceProviderDescriptor descriptor;
  descriptor.id = id;
  descriptor.display_name = id.text();
  descriptor.availability =
      source_contracts::SourceProviderAvailability::unavailable("provider_unavailable", "Source provider is not loaded");
  descriptor.tab_visible = true;
  descriptor.tab_order = 100;
  descriptor.discovery_mode = source_contracts::SourceDiscoveryMode::Configured;
  descriptor.removable = true;
  descriptor.supported_kinds = {content_contracts::ContentKind::Skill};
  return descriptor;
}

namespace content_read {

// Matches the whole code exactly, case included; an unlisted code gives false.
bool is_candidate_read_error(std::string_view code) {
  static constexpr std::array<std::string_view, 11> codes = {
      "network",           "source_io",          "source_busy",           "unsafe_content",
      "stale_candidate",   "candidate_missing",  "agent_unavailable",     "provider_unavailable",
      "git_cache_unavailable", "source_content_changed", "source_permission_denied"};
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace content_read

}  // namespace orvane::discovery::feature
