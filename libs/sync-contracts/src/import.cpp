/*
 * Writes import previews, prepared source configurations, problems and receipts as JSON, and
 * derives a confirmation digest from a preview and its prepared configurations.
 * import_confirmation hashes the output of the same to_json functions, so changing a key or value
 * they write for either input also changes the confirmation. Import kinds and device problems can
 * be read back as well.
 */
#include "orvane/sync-contracts/import.hpp"

#include "orvane/base/json.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"
#include "record_json.hpp"

namespace orvane::sync_contracts {

namespace {

// Looked up by enumerator value, and repeated in the same order in snapshot_import_kind_from_json.
// The two lists and the enum have to change together.
constexpr std::array<std::string_view, 5> import_kind_texts = {"preferences", "agent_configuration", "skill",
                                                               "subagent", "source"};
constexpr std::array<std::string_view, 3> import_action_texts = {"add", "replace", "remove"};

// Gives JSON null for a missing name, so the key stays in the object and a missing name can be
// told from an empty one.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

}  // namespace

std::string_view to_text(SnapshotImportKind kind) { return import_kind_texts[static_cast<std::size_t>(kind)]; }
std::string_view to_text(SnapshotImportAction action) { return import_action_texts[static_cast<std::size_t>(action)]; }

nlohmann::ordered_json to_json(SnapshotImportKind kind) { return to_text(kind); }
nlohmann::ordered_json to_json(SnapshotImportAction action) { return to_text(action); }

nlohmann::ordered_json to_json(const SnapshotImportChange& change) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["kind"] = to_text(change.kind);
  object["key"] = change.key;
  object["action"] = to_text(change.action);
  object["beforeName"] = optional_text(change.before_name);
  object["afterName"] = optional_text(change.after_name);
  return object;
}

nlohmann::ordered_json to_json(const SourceRestoreProblem& problem) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["sourceKey"] = problem.source_key;
  object["providerId"] = problem.provider_id;
  object["code"] = problem.code;
  return object;
}

nlohmann::ordered_json to_json(const SnapshotDeviceObstacle& obstacle) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["agentId"] = obstacle.agent_id;
  // An obstacle brings no kind of its own, so each one is written as belonging to a skill.
  object["objectKind"] = to_json(SnapshotImportKind::Skill);
  object["objectKey"] = obstacle.object_key;
  object["code"] = obstacle.code;
  object["path"] = obstacle.path;
  return object;
}

// Fills an object owned by the caller, so the preview's fields can sit beside others in a larger
// record. A member already there under one of these names is overwritten.
void write_preview_fields(nlohmann::ordered_json& into, const SnapshotImportPreview& preview) {
  into["localDigest"] = preview.local_digest;
  into["targetDigest"] = preview.target_digest;
  into["targetFiles"] = preview.target_files;
  into["targetBytes"] = preview.target_bytes;
  into["changes"] = record_json::list_json(preview.changes);
  into["sourceProblems"] = record_json::list_json(preview.source_problems);
  // Left out when there are no obstacles, so such a preview has the same JSON, and hence the same
  // confirmation input, as one that knows nothing of device problems.
  if (!preview.device_obstacles.empty()) into["deviceProblems"] = record_json::list_json(preview.device_obstacles);
}

nlohmann::ordered_json to_json(const SnapshotImportPreview& preview) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  write_preview_fields(object, preview);
  return object;
}

// The single key names the outcome and its value holds the details. std::get throws if the variant
// holds anything but these two alternatives.
nlohmann::ordered_json to_json(const PreparedSourceConfiguration& prepared) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  if (const auto* restored = std::get_if<source_contracts::RestoredSourceConfiguration>(&prepared.value)) {
    object["Resolved"] = source_contracts::to_json(*restored);
  } else {
    nlohmann::ordered_json deferred = nlohmann::ordered_json::object();
    deferred["code"] = std::get<PreparedSourceConfiguration::Deferred>(prepared.value).code;
    object["Deferred"] = std::move(deferred);
  }
  return object;
}

nlohmann::ordered_json to_json(const PreparedSourceConfigurations& prepared) {
  // Starting from an explicit object makes an empty set come out as {}; a default-constructed
  // value would stay null.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [key, configuration] : prepared) object[key] = to_json(configuration);
  return object;
}

nlohmann::ordered_json to_json(const SnapshotDeviceProblem& problem) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["agentId"] = problem.agent_id;
  object["objectKind"] = to_text(problem.object_kind);
  object["objectKey"] = problem.object_key;
  object["code"] = problem.code;
  return object;
}

nlohmann::ordered_json to_json(const SnapshotImportReceipt& receipt) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["operationId"] = receipt.operation_id;
  object["targetDigest"] = receipt.target_digest;
  object["cleanupPending"] = receipt.cleanup_pending;
  // Unlike the preview, a receipt writes this key even when the list is empty.
  object["deviceProblems"] = record_json::list_json(receipt.device_problems);
  return object;
}

std::expected<SnapshotImportKind, base::Error> snapshot_import_kind_from_json(const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    // The place of the text in the list becomes the enum value: "skill" stands at 2 and gives the
    // enumerator with value 2.
    return static_cast<SnapshotImportKind>(
        variant_of(value, "objectKind", {"preferences", "agent_configuration", "skill", "subagent", "source"}));
  });
}

std::expected<SnapshotDeviceProblem, base::Error> snapshot_device_problem_from_json(const nlohmann::json& value) {
  using namespace record_json;
  return guarded_read([&] {
    const Json& object = object_of(value, "deviceProblem");
    // Obstacles written by this code also carry a "path", which is not listed here, so their JSON
    // does not read back as a device problem.
    refuse_unlisted(object, {"agentId", "objectKind", "objectKey", "code"});
    SnapshotDeviceProblem problem;
    problem.agent_id = text_of(required_member(object, "agentId"), "agentId");
    problem.object_kind = unwrap(snapshot_import_kind_from_json(required_member(object, "objectKind")));
    problem.object_key = text_of(required_member(object, "objectKey"), "objectKey");
    problem.code = text_of(required_member(object, "code"), "code");
    return problem;
  });
}

// Hashes the tag, one NUL byte and the canonical JSON of both inputs with SHA-256, and returns the
// digest as 64 hex digits. A change in either the preview or the prepared configurations therefore
// gives another confirmation.
std::expected<std::string, base::Error> import_confirmation(const SnapshotImportPreview& preview,
                                                            const PreparedSourceConfigurations& prepared) {
  // The array fixes the place of each input, so content cannot shift from one to the other and
  // still give the same text.
  nlohmann::ordered_json input = nlohmann::ordered_json::array({to_json(preview), to_json(prepared)});
  // The hash needs text that depends on the content alone, hence the canonical form. If it cannot
  // be made, the error is returned before any hashing.
  ORVANE_TRY(canonical, base::canonical_json(input));
  base::Sha256 hash;
  hash.update(import_confirmation_tag);
  // The explicit length is needed: built from "\0" alone, the view would stop at the NUL and be
  // empty, and nothing would separate the tag from the JSON.
  hash.update(std::string_view("\0", 1));
  hash.update(*canonical);
  auto digest = hash.finish();
  return base::to_hex(digest);
}

}  // namespace orvane::sync_contracts
