#include "orvane/content-contracts/library_records.hpp"

#include <algorithm>

#include "orvane/base/json.hpp"

namespace orvane::content_contracts {

namespace {

std::unexpected<base::Error> refuse(std::string message) {
  return std::unexpected(base::Error(std::string(invalid_center_snapshot_code), std::move(message)));
}

std::expected<std::string, base::Error> required_string(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return refuse("missing field `" + std::string(key) + "`");
  if (!it->is_string()) return refuse("invalid type for `" + std::string(key) + "`: expected a string");
  return it->get<std::string>();
}

}  // namespace

std::string_view to_string(ContentKind) { return "skill"; }
std::string_view member_name(ContentKind) { return "Skill"; }

std::optional<ContentKind> parse_content_kind(std::string_view text) {
  if (text == "skill") return ContentKind::Skill;
  return std::nullopt;
}

nlohmann::ordered_json to_json(const CenterSnapshot& snapshot) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["id"] = snapshot.id;
  json["kind"] = to_string(snapshot.kind);
  json["name"] = snapshot.name;
  json["artifactHash"] = snapshot.artifact_hash;
  json["originItemId"] = snapshot.origin_item_id ? nlohmann::ordered_json(*snapshot.origin_item_id) : nullptr;
  return json;
}

std::expected<CenterSnapshot, base::Error> center_snapshot_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return refuse("a center snapshot must be a JSON object");
  CenterSnapshot snapshot;
  auto id = required_string(value, "id");
  if (!id) return std::unexpected(id.error());
  auto kind_text = required_string(value, "kind");
  if (!kind_text) return std::unexpected(kind_text.error());
  const auto kind = parse_content_kind(*kind_text);
  if (!kind) return refuse("unknown variant `" + *kind_text + "` of `kind`, expected `skill`");
  auto name = required_string(value, "name");
  if (!name) return std::unexpected(name.error());
  auto artifact_hash = required_string(value, "artifactHash");
  if (!artifact_hash) return std::unexpected(artifact_hash.error());
  snapshot.id = std::move(*id);
  snapshot.kind = *kind;
  snapshot.name = std::move(*name);
  snapshot.artifact_hash = std::move(*artifact_hash);
  if (const auto origin = value.find("originItemId"); origin != value.end() && !origin->is_null()) {
    if (!origin->is_string()) return refuse("invalid type for `originItemId`: expected a string or null");
    snapshot.origin_item_id = origin->get<std::string>();
  }
  return snapshot;
}

std::expected<CenterSnapshot, base::Error> read_center_snapshot(std::string_view text) {
  auto value = base::strict_json(text);
  if (!value) return std::unexpected(value.error());
  return center_snapshot_from_json(*value);
}

std::string_view to_string(UnmanagedDecision decision) {
  return decision == UnmanagedDecision::Pending ? "pending" : "ignored";
}

std::optional<UnmanagedDecision> parse_unmanaged_decision(std::string_view text) {
  if (text == "pending") return UnmanagedDecision::Pending;
  if (text == "ignored") return UnmanagedDecision::Ignored;
  return std::nullopt;
}

SourceDetachPlan SourceDetachPlan::from(std::vector<ContentSourceAssociation> associations) {
  std::stable_sort(associations.begin(), associations.end());
  associations.erase(std::unique(associations.begin(), associations.end()), associations.end());
  return SourceDetachPlan{std::move(associations)};
}

}  // namespace orvane::content_contracts
