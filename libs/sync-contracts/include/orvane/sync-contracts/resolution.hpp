#pragma once
// The user's decisions on merge conflicts: one resolution per conflict, each with a choice, and
// the error of a rejected set of decisions. Checking decisions against a merge is the sync
// engine's; this module holds the records, their JSON forms and the error (resolution_error.hpp).
//
// JSON: keys in table order, "type" first; every key required; unknown keys refused except in
// the variants without further keys ("base", "local", "remote", "delete", "remove"), which
// ignore them; an unknown "type" refused naming the accepted values.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/base/json_value.hpp"
#include "orvane/snapshot-format/snapshot_error.hpp"
#include "orvane/sync-contracts/conflict.hpp"
#include "orvane/sync-contracts/resolution_error.hpp"

namespace orvane::sync_contracts {

// One member edit.
struct SnapshotJsonChange {
  struct Set {
    base::JsonValue value;
    friend bool operator==(const Set&, const Set&) = default;
  };
  struct Remove {
    friend bool operator==(const Remove&, const Remove&) = default;
  };
  std::variant<Set, Remove> value;

  friend bool operator==(const SnapshotJsonChange&, const SnapshotJsonChange&) = default;
};

struct SnapshotConflictFieldEdit {
  // The conflict's own location or one of its related locations; a non-empty pointer.
  SnapshotConflict location;
  SnapshotJsonChange change;

  friend bool operator==(const SnapshotConflictFieldEdit&, const SnapshotConflictFieldEdit&) = default;
};

struct SnapshotConflictChoice {
  struct Base {
    friend bool operator==(const Base&, const Base&) = default;
  };
  struct Local {
    friend bool operator==(const Local&, const Local&) = default;
  };
  struct Remote {
    friend bool operator==(const Remote&, const Remote&) = default;
  };
  // The location gets this value (JSON null included, which is not a deletion).
  struct Json {
    base::JsonValue value;
    friend bool operator==(const Json&, const Json&) = default;
  };
  struct Delete {
    friend bool operator==(const Delete&, const Delete&) = default;
  };
  // The file gets exactly these bytes (line endings untouched) and this flag.
  struct Text {
    std::string value;
    bool executable = false;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Fields {
    std::vector<SnapshotConflictFieldEdit> edits;
    friend bool operator==(const Fields&, const Fields&) = default;
  };
  std::variant<Base, Local, Remote, Json, Delete, Text, Fields> value;

  friend bool operator==(const SnapshotConflictChoice&, const SnapshotConflictChoice&) = default;
};

struct SnapshotConflictResolution {
  SnapshotConflict conflict;
  SnapshotConflictChoice choice;

  friend bool operator==(const SnapshotConflictResolution&, const SnapshotConflictResolution&) = default;
};

nlohmann::ordered_json to_json(const SnapshotJsonChange& change);
nlohmann::ordered_json to_json(const SnapshotConflictFieldEdit& edit);
nlohmann::ordered_json to_json(const SnapshotConflictChoice& choice);
nlohmann::ordered_json to_json(const SnapshotConflictResolution& resolution);

std::expected<SnapshotJsonChange, base::Error> snapshot_json_change_from_json(const nlohmann::json& value);
std::expected<SnapshotConflictFieldEdit, base::Error> snapshot_conflict_field_edit_from_json(
    const nlohmann::json& value);
std::expected<SnapshotConflictChoice, base::Error> snapshot_conflict_choice_from_json(const nlohmann::json& value);
std::expected<SnapshotConflictResolution, base::Error> snapshot_conflict_resolution_from_json(
    const nlohmann::json& value);
// A JSON array of resolutions.
std::expected<std::vector<SnapshotConflictResolution>, base::Error> snapshot_conflict_resolutions_from_json(
    const nlohmann::json& value);

}  // namespace orvane::sync_contracts
