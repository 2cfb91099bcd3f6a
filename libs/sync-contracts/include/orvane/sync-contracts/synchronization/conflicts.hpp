#pragma once
// Settling sync conflicts from a front end: the request that applies a set of decisions, and
// the presentation records of a preview (every open conflict with its three sides, every
// decided one with the value it receives).
//
// JSON: the request {"confirmation","mappings","resolutions"} is read (every key required,
// unknown keys refused, mapping values strings). Views are written only, keys in table order,
// "type" first, nothing omitted ("related" and "files" as empty lists, "impact" as null).

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/base/json_value.hpp"
#include "orvane/sync-contracts/backup.hpp"
#include "orvane/sync-contracts/conflict.hpp"
#include "orvane/sync-contracts/git.hpp"
#include "orvane/sync-contracts/resolution.hpp"

namespace orvane::sync_contracts {

struct SnapshotSyncConflictRequest {
  // The resolution token the preview of these decisions returned.
  std::string confirmation;
  // Source key -> local path; must equal those the preview was computed with.
  std::map<std::string, std::string> mappings;
  std::vector<SnapshotConflictResolution> resolutions;

  friend bool operator==(const SnapshotSyncConflictRequest&, const SnapshotSyncConflictRequest&) = default;
};

std::expected<SnapshotSyncConflictRequest, base::Error> snapshot_sync_conflict_request_from_json(
    const nlohmann::json& value);

struct SnapshotConflictFileView;

// One side of a location as shown.
struct SnapshotConflictValueView {
  struct Missing {
    friend bool operator==(const Missing&, const Missing&) = default;
  };
  struct Json {
    base::JsonValue value;
    friend bool operator==(const Json&, const Json&) = default;
  };
  // A file whose bytes are UTF-8 without NUL, whole.
  struct Text {
    std::string content;
    bool executable = false;
    std::uint64_t bytes = 0;
    std::string sha256;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Binary {
    bool executable = false;
    std::uint64_t bytes = 0;
    std::string sha256;
    friend bool operator==(const Binary&, const Binary&) = default;
  };
  struct Object {
    std::vector<SnapshotConflictFileView> files;
    friend bool operator==(const Object&, const Object&);
  };
  std::variant<Missing, Json, Text, Binary, Object> value;

  friend bool operator==(const SnapshotConflictValueView&, const SnapshotConflictValueView&) = default;
};

struct SnapshotConflictFileView {
  std::string path;
  // Always a text or binary view.
  SnapshotConflictValueView value;

  friend bool operator==(const SnapshotConflictFileView&, const SnapshotConflictFileView&) = default;
};

struct SnapshotConflictLocationView {
  SnapshotConflict location;
  SnapshotConflictValueView base;
  SnapshotConflictValueView local;
  SnapshotConflictValueView remote;

  friend bool operator==(const SnapshotConflictLocationView&, const SnapshotConflictLocationView&) = default;
};

struct SnapshotConflictView {
  SnapshotConflict conflict;
  SnapshotConflictValueView base;
  SnapshotConflictValueView local;
  SnapshotConflictValueView remote;
  std::vector<SnapshotConflictLocationView> related;

  friend bool operator==(const SnapshotConflictView&, const SnapshotConflictView&) = default;
};

struct SnapshotResolvedLocationView {
  SnapshotConflict location;
  SnapshotConflictValueView value;

  friend bool operator==(const SnapshotResolvedLocationView&, const SnapshotResolvedLocationView&) = default;
};

struct SnapshotConflictDecisionView {
  SnapshotConflict conflict;
  SnapshotConflictValueView value;
  std::vector<SnapshotResolvedLocationView> related;

  friend bool operator==(const SnapshotConflictDecisionView&, const SnapshotConflictDecisionView&) = default;
};

struct SnapshotSyncConflictPreview {
  std::vector<SnapshotConflictDecisionView> decisions;
  std::string confirmation;
  SnapshotAcceptance remote;
  std::vector<SnapshotConflictView> conflicts;
  // Absent when no local import is planned.
  std::optional<SnapshotBackupPreview> impact;

  friend bool operator==(const SnapshotSyncConflictPreview&, const SnapshotSyncConflictPreview&) = default;
};

// "text" when the bytes hold no NUL and are UTF-8, else "binary"; with the length, the flag and
// the SHA-256 of the bytes.
SnapshotConflictValueView file_view(const SnapshotFile& file);
// Copies; never fail.
SnapshotConflictValueView value_view(const SnapshotConflictValue& value);
SnapshotConflictView conflict_view(const SnapshotReviewedConflict& conflict);
SnapshotConflictDecisionView decision_view(const SnapshotResolvedConflict& conflict);

nlohmann::ordered_json to_json(const SnapshotConflictValueView& view);
nlohmann::ordered_json to_json(const SnapshotConflictFileView& view);
nlohmann::ordered_json to_json(const SnapshotConflictLocationView& view);
nlohmann::ordered_json to_json(const SnapshotConflictView& view);
nlohmann::ordered_json to_json(const SnapshotResolvedLocationView& view);
nlohmann::ordered_json to_json(const SnapshotConflictDecisionView& view);
nlohmann::ordered_json to_json(const SnapshotSyncConflictPreview& preview);

}  // namespace orvane::sync_contracts
