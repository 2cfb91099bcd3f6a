/*
 * Converts library records to and from their JSON and text forms, and puts lists of them into a
 * fixed order. Reading a snapshot goes from text through strict_json to field checks, which refuse
 * with one shared error code. The to_string and parse functions are pairs, so a spelling must
 * change in both.
 */
#include "orvane/content-contracts/library_records.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "orvane/base/json.hpp"
#include "orvane/base/json_fields.hpp"
#include "orvane/base/try.hpp"

namespace orvane::content_contracts {

namespace {

constexpr std::string_view code = invalid_center_snapshot_code;

}  // namespace

// The argument is ignored because Skill is the only kind parsed below. A further kind would need
// changes here, in member_name and in the parser.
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
  // A missing origin is written as an explicit null, so the key is present in every snapshot. The
  // reader below takes null and an absent key alike.
  json["originItemId"] = snapshot.origin_item_id ? nlohmann::ordered_json(*snapshot.origin_item_id) : nullptr;
  return json;
}

std::expected<CenterSnapshot, base::Error> center_snapshot_from_json(const nlohmann::json& value) {
  // This check has to come first: the lookups below expect an object.
  ORVANE_TRY_VOID(base::json_fields::require_object(value, "a center snapshot", code));
  CenterSnapshot snapshot;
  ORVANE_TRY(id, base::json_fields::require_string(value, "id", code));
  ORVANE_TRY(kind_text, base::json_fields::require_string(value, "kind", code));
  const auto kind = parse_content_kind(*kind_text);
  // The kind is checked before name and artifactHash are read, so an unknown kind is reported
  // ahead of a problem in those fields.
  if (!kind) return base::json_fields::refuse(code, "unknown variant `" + *kind_text + "` of `kind`, expected `skill`");
  ORVANE_TRY(name, base::json_fields::require_string(value, "name", code));
  ORVANE_TRY(artifact_hash, base::json_fields::require_string(value, "artifactHash", code));
  snapshot.id = std::move(*id);
  snapshot.kind = *kind;
  snapshot.name = std::move(*name);
  snapshot.artifact_hash = std::move(*artifact_hash);
  if (const auto origin = value.find("originItemId"); origin != value.end() && !origin->is_null()) {
    if (!origin->is_string()) {
      return base::json_fields::refuse(code, "invalid type for `originItemId`: expected a string or null");
    }
    snapshot.origin_item_id = origin->get<std::string>();
  }
  return snapshot;
}

std::expected<CenterSnapshot, base::Error> read_center_snapshot(std::string_view text) {
  ORVANE_TRY(value, base::strict_json(text));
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

// unique drops only adjacent duplicates, so the sort has to come first: b, a, b becomes a, b, b
// and then a, b.
SourceDetachPlan SourceDetachPlan::from(std::vector<ContentSourceAssociation> associations) {
  std::stable_sort(associations.begin(), associations.end());
  associations.erase(std::unique(associations.begin(), associations.end()), associations.end());
  return SourceDetachPlan{std::move(associations)};
}

// keys[i] must be the key of skills[i], so keys needs at least as many entries as skills. The keys
// are not reordered with the result.
std::vector<CenterSnapshot> in_name_order(std::vector<CenterSnapshot> skills, const std::vector<std::string>& keys) {
  const auto before = [&](std::size_t a, std::size_t b) {
    return before_in_name_order(keys[a], skills[a], keys[b], skills[b]);
  };
  bool in_order = true;
  // Entry at may not sort before its predecessor; equal neighbours count as ordered. A list
  // already in order is returned without building an index, as are empty and single-entry lists.
  for (std::size_t at = 1; at < skills.size() && in_order; ++at) in_order = !before(at, at - 1);
  if (in_order) return skills;
  std::vector<std::size_t> order(skills.size());
  for (std::size_t at = 0; at < order.size(); ++at) order[at] = at;
  // Indices are sorted, not skills, so that each skill stays paired with its key while comparing.
  // Keys b, a give the order 1, 0, and the skills are then moved out once each.
  std::ranges::sort(order, before);
  std::vector<CenterSnapshot> ordered;
  ordered.reserve(skills.size());
  for (std::size_t at : order) ordered.push_back(std::move(skills[at]));
  return ordered;
}

}  // namespace orvane::content_contracts
