#pragma once
// One merge conflict of a synchronisation, named by a snapshot tree path, an RFC 6901 pointer
// into the JSON file there and a kind, and the review records that pair a conflict with its
// values in the base, local and remote snapshots or with the value decided for it.
//
// JSON (conflicts only; review records stay in memory): {"path","pointer","kind"}, every key
// required, unknown keys refused, an unknown kind refused naming the four kinds.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/base/json_value.hpp"
#include "orvane/snapshot-format/model.hpp"

namespace orvane::sync_contracts {

using snapshot_format::SnapshotFile;

enum class SnapshotConflictKind : std::uint8_t { Field, File, ObjectDeletedAndEdited, InvalidReferences };

// "field", "file", "object_deleted_and_edited", "invalid_references".
std::string_view to_text(SnapshotConflictKind kind);

// Two conflicts are the same conflict exactly when all three fields are equal.
struct SnapshotConflict {
  std::string path;
  // Empty when the conflict concerns a whole file or object.
  std::string pointer;
  SnapshotConflictKind kind = SnapshotConflictKind::Field;

  friend auto operator<=>(const SnapshotConflict&, const SnapshotConflict&) = default;
};

// The value of a location in one snapshot, in the shape its kind gives it. Absent is a value of
// its own, distinct from JSON null.
struct SnapshotConflictValue {
  struct JsonValue {
    std::optional<base::JsonValue> value;
    friend bool operator==(const JsonValue&, const JsonValue&) = default;
  };
  struct FileValue {
    std::optional<SnapshotFile> file;
    friend bool operator==(const FileValue&, const FileValue&) = default;
  };
  // Every file under a folder, by tree path.
  struct ObjectValue {
    std::map<std::string, SnapshotFile> files;
    friend bool operator==(const ObjectValue&, const ObjectValue&) = default;
  };
  std::variant<JsonValue, FileValue, ObjectValue> value;

  friend bool operator==(const SnapshotConflictValue&, const SnapshotConflictValue&) = default;
};

// A location with its three sides.
struct SnapshotReviewedLocation {
  SnapshotConflict location;
  SnapshotConflictValue base;
  SnapshotConflictValue local;
  SnapshotConflictValue remote;

  friend bool operator==(const SnapshotReviewedLocation&, const SnapshotReviewedLocation&) = default;
};

struct SnapshotReviewedConflict {
  SnapshotConflict conflict;
  SnapshotConflictValue base;
  SnapshotConflictValue local;
  SnapshotConflictValue remote;
  // The related locations of a relationship conflict, in the engine's order.
  std::vector<SnapshotReviewedLocation> related;

  friend bool operator==(const SnapshotReviewedConflict&, const SnapshotReviewedConflict&) = default;
};

struct SnapshotResolvedLocation {
  SnapshotConflict location;
  SnapshotConflictValue value;

  friend bool operator==(const SnapshotResolvedLocation&, const SnapshotResolvedLocation&) = default;
};

struct SnapshotResolvedConflict {
  SnapshotConflict conflict;
  SnapshotConflictValue value;
  std::vector<SnapshotResolvedLocation> related;

  friend bool operator==(const SnapshotResolvedConflict&, const SnapshotResolvedConflict&) = default;
};

nlohmann::ordered_json to_json(SnapshotConflictKind kind);
nlohmann::ordered_json to_json(const SnapshotConflict& conflict);

std::expected<SnapshotConflictKind, base::Error> snapshot_conflict_kind_from_json(const nlohmann::json& value);
std::expected<SnapshotConflict, base::Error> snapshot_conflict_from_json(const nlohmann::json& value);

}  // namespace orvane::sync_contracts
