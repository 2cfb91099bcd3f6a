/*
 * Scans the imported sources that wait for their first scan on this device and reports what is
 * left for the user. waiting_sources splits them by locator into folders that can be scanned now
 * and entries that need a step from the user. rescan_imported_sources refreshes the first group,
 * reads the snapshot again and moves the folders that did not become ready into the second group.
 */
#include "orvane/bootstrap/imported_sources.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/bootstrap/public_projection.hpp"
#include "orvane/bootstrap/runtime_operations.hpp"

namespace orvane::bootstrap {

namespace {

constexpr std::string_view scan_required = "source_restore_scan_required";

struct Waiting {
  std::vector<std::string> here;
  nlohmann::ordered_json elsewhere = nlohmann::ordered_json::array();
};

// The single shape of an entry under "required"; `cause` is the fixed word for programs and
// `reason` the text for people.
nlohmann::ordered_json required(const sources::DiscoverySourceSnapshot& source, std::string_view cause,
                                std::string reason) {
  return {{"sourceId", source.id},
          {"name", source.name},
          {"locator", source.locator},
          {"cause", cause},
          {"reason", std::move(reason)}};
}

// Only a folder of this device can be scanned without asking: a repository needs the network and
// a source whose folder is missing needs the user to say where it is now.
Waiting waiting_sources(const std::vector<sources::DiscoverySourceSnapshot>& saved, std::string_view refresh_hint) {
  Waiting waiting;
  for (const auto& source : saved) {
    if (source.last_error_code != scan_required) continue;
    const std::filesystem::path locator(source.locator);
    std::error_code error;
    // The overload with an error code does not throw. A path that cannot be inspected, or that is
    // a plain file, gives false and is reported below as a missing folder.
    if (locator.is_absolute() && std::filesystem::is_directory(locator, error)) {
      waiting.here.push_back(source.id);
    } else if (locator.is_absolute()) {
      waiting.elsewhere.push_back(required(
          source, "folder_missing",
          "the folder does not exist on this device: " + source.locator +
              "; put it back, or remove the source and add the folder where it is now"));
    } else {
      std::string hint(refresh_hint);
      // Replaces the first "<id>", four characters long: with the source "s1", "with refresh <id>"
      // becomes "with refresh s1". A hint without the mark is used as it stands.
      if (const auto at = hint.find("<id>"); at != std::string::npos) hint.replace(at, 4, source.id);
      waiting.elsewhere.push_back(required(source, "scan_needed", "scan it " + hint));
    }
  }
  return waiting;
}

}  // namespace

// Gives nothing when no source waits or the first snapshot fails, so a caller sees a result only
// if there is something to tell.
std::optional<nlohmann::ordered_json> rescan_imported_sources(Runtime& runtime, std::string_view refresh_hint) {
  auto before = runtime.discovery_snapshot();
  if (!before) return std::nullopt;  // the import is done; the snapshot says the rest
  Waiting waiting = waiting_sources(before->sources, refresh_hint);
  if (waiting.here.empty() && waiting.elsewhere.empty()) return std::nullopt;

  nlohmann::ordered_json scanned = nlohmann::ordered_json::array();
  if (!waiting.here.empty()) {
    discovery::RefreshTarget target;
    if (waiting.here.size() == 1)
      target.value = discovery::RefreshTarget::Source{waiting.here.front()};
    else
      target.value = discovery::RefreshTarget::Sources{waiting.here};
    // The result is dropped on purpose, since the outcome is taken per source from the snapshot
    // that follows.
    static_cast<void>(runtime.refresh_sources(target));
    // What the scan did is read back: a folder that could not be read stays waiting, with why.
    auto after = runtime.discovery_snapshot();
    // If the second snapshot fails, the earlier one is used, so the folders are then judged by
    // their status from before the scan. A source that has gone from the new snapshot appears in
    // neither list.
    for (const auto& source : after ? after->sources : before->sources) {
      // The snapshot holds all sources; those that this call did not scan are passed over.
      if (std::find(waiting.here.begin(), waiting.here.end(), source.id) == waiting.here.end()) continue;
      if (source.status == sources::SourceStatus::Ready)
        scanned.push_back(source.id);
      else
        waiting.elsewhere.push_back(required(source, "scan_failed",
                                             "the scan failed: " + source.last_error_code.value_or("failed") + ": " +
                                                 source.last_error_message.value_or("")));
    }
  }
  return nlohmann::ordered_json{{"scanned", std::move(scanned)}, {"required", std::move(waiting.elsewhere)}};
}

}  // namespace orvane::bootstrap
