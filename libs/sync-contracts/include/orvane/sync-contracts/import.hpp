#pragma once
// Importing an account snapshot: what the preview shows, how each source of the snapshot is
// prepared for this device, what the store is asked to apply and what comes back. Plain values.
//
// JSON: camelCase keys in table order, nothing omitted (null for absent names). Written only,
// except `SnapshotDeviceProblem` (read back from the import journal: every key required,
// unknown keys refused) and `SnapshotImportKind`, read the same way wherever it occurs.

#include <array>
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
#include "orvane/snapshot-format/model.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"

namespace orvane::sync_contracts {

// A snapshot's files, as the records and interfaces of cloud sync and backups pass them.
using snapshot_format::SnapshotFileTree;

enum class SnapshotImportKind : std::uint8_t { Preferences, AgentConfiguration, Skill, Subagent, Source };
enum class SnapshotImportAction : std::uint8_t { Add, Replace, Remove };

// "preferences", "agent_configuration", "skill", "subagent", "source"; "add", "replace", "remove".
std::string_view to_text(SnapshotImportKind kind);
std::string_view to_text(SnapshotImportAction action);

// One line of a preview. Keys: "preferences" for the preferences, the agent id, the name key of
// a skill or subagent, the source key.
struct SnapshotImportChange {
  SnapshotImportKind kind = SnapshotImportKind::Preferences;
  std::string key;
  SnapshotImportAction action = SnapshotImportAction::Replace;
  std::optional<std::string> before_name;
  std::optional<std::string> after_name;

  friend bool operator==(const SnapshotImportChange&, const SnapshotImportChange&) = default;
};

// A source of the snapshot that cannot be set up on this device as it stands.
struct SourceRestoreProblem {
  std::string source_key;
  std::string provider_id;
  std::string code;

  friend bool operator==(const SourceRestoreProblem&, const SourceRestoreProblem&) = default;
};

// Something of this device's own where the import would create a skill's entry for an agent (a
// folder the user made, a link of another program): the import would stop at it with
// "snapshot_import_device_conflict", so the preview names it first. JSON "agentId",
// "objectKind" (always "skill"), "objectKey" (the skill's name key), "code" ("target_occupied"),
// "path".
struct SnapshotDeviceObstacle {
  std::string agent_id;
  std::string object_key;
  std::string code;
  std::string path;

  friend bool operator==(const SnapshotDeviceObstacle&, const SnapshotDeviceObstacle&) = default;
};

struct SnapshotImportPreview {
  std::string local_digest;
  std::string target_digest;
  std::uint64_t target_files = 0;
  std::uint64_t target_bytes = 0;
  std::vector<SnapshotImportChange> changes;
  // In source-key order.
  std::vector<SourceRestoreProblem> source_problems;
  // By agent id, then skill key. Written as "deviceProblems", and only when there is one, so
  // that a preview without any has the token of the six keys alone.
  std::vector<SnapshotDeviceObstacle> device_obstacles;

  friend bool operator==(const SnapshotImportPreview&, const SnapshotImportPreview&) = default;
};

// One source of the snapshot as prepared for this device.
struct PreparedSourceConfiguration {
  struct Deferred {
    // The code of the matching `SourceRestoreProblem`.
    std::string code;
    friend bool operator==(const Deferred&, const Deferred&) = default;
  };
  std::variant<source_contracts::RestoredSourceConfiguration, Deferred> value;

  friend bool operator==(const PreparedSourceConfiguration&, const PreparedSourceConfiguration&) = default;
};

// Exactly one entry per source of the snapshot, by source key.
using PreparedSourceConfigurations = std::map<std::string, PreparedSourceConfiguration>;

// What the store is asked to apply. In memory only.
struct SnapshotImportPlan {
  // The digest of the local state the preview saw; the store captures the local state again
  // just before writing and goes on only when it still has this digest.
  std::string local_digest;
  snapshot_format::model::AccountSnapshot snapshot;
  PreparedSourceConfigurations prepared_sources;
  // The digest of `snapshot` when the caller has just computed it from the target's files (which
  // are still as that reading saw them), so the store need not encode and read the whole target
  // again; absent, the store computes it. The store takes it for the target's: its last check
  // before the commit compares the written library with `snapshot` itself.
  std::optional<std::string> target_digest = std::nullopt;
};

// An object of the imported snapshot this device could not apply; the rest went ahead.
struct SnapshotDeviceProblem {
  std::string agent_id;
  SnapshotImportKind object_kind = SnapshotImportKind::Skill;
  std::string object_key;
  // The device's failure code, e.g. "agent_unavailable", "subagent_unsupported".
  std::string code;

  friend bool operator==(const SnapshotDeviceProblem&, const SnapshotDeviceProblem&) = default;
};

struct SnapshotImportReceipt {
  // UUID v7, hyphenated lowercase; also names the import's journal.
  std::string operation_id;
  std::string target_digest;
  // The import took effect but finishing its journal failed; recovery finishes it.
  bool cleanup_pending = false;
  std::vector<SnapshotDeviceProblem> device_problems;

  friend bool operator==(const SnapshotImportReceipt&, const SnapshotImportReceipt&) = default;
};

nlohmann::ordered_json to_json(SnapshotImportKind kind);
nlohmann::ordered_json to_json(SnapshotImportAction action);
nlohmann::ordered_json to_json(const SnapshotImportChange& change);
nlohmann::ordered_json to_json(const SourceRestoreProblem& problem);
nlohmann::ordered_json to_json(const SnapshotDeviceObstacle& obstacle);
nlohmann::ordered_json to_json(const SnapshotImportPreview& preview);
// {"Resolved": <restored configuration>} or {"Deferred": {"code": ...}}.
nlohmann::ordered_json to_json(const PreparedSourceConfiguration& prepared);
nlohmann::ordered_json to_json(const PreparedSourceConfigurations& prepared);
nlohmann::ordered_json to_json(const SnapshotDeviceProblem& problem);
nlohmann::ordered_json to_json(const SnapshotImportReceipt& receipt);

// The preview's six keys (seven with device problems), appended to an enclosing object (backup,
// review and history previews write them inline).
void write_preview_fields(nlohmann::ordered_json& into, const SnapshotImportPreview& preview);

std::expected<SnapshotImportKind, base::Error> snapshot_import_kind_from_json(const nlohmann::json& value);
std::expected<SnapshotDeviceProblem, base::Error> snapshot_device_problem_from_json(const nlohmann::json& value);

inline constexpr std::string_view import_confirmation_tag = "snapshot-import-confirmation-v1";

// Lowercase hex SHA-256 of the tag, a NUL byte and the canonical JSON of [preview, prepared].
// Canonical JSON above 1 MiB (trailing line feed included) fails with "metadata_too_large".
std::expected<std::string, base::Error> import_confirmation(const SnapshotImportPreview& preview,
                                                            const PreparedSourceConfigurations& prepared);

}  // namespace orvane::sync_contracts
