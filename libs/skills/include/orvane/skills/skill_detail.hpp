#pragma once
// One library skill in full, read afresh: its content health, source, applications for every
// detected agent, version history and saved agent originals. Nothing is changed or cached.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/base/wire_record.hpp"
#include "orvane/catalog/agent_original.hpp"
#include "orvane/catalog/port_records.hpp"
#include "orvane/skills/model.hpp"
#include "orvane/skills/skills_error.hpp"

namespace orvane::skills {
class SkillsFeature;
}

namespace orvane::skills::skill_detail {

// Whether the stored files still hash to the artifact hash.
enum class CenterContentHealth : std::uint8_t { Ready, Modified, Missing };
constexpr auto wire_table(std::type_identity<CenterContentHealth>) {
  return base::wire::enumeration<CenterContentHealth>("CenterContentHealth", {"ready", "modified", "missing"});
}
std::string_view to_string(CenterContentHealth health);

// "available" with the versions (newest first), or "unavailable" with why.
struct VersionHistory {
  std::vector<catalog::port::ContentVersion> versions;
  std::optional<std::string> unavailable_code;
  std::string unavailable_message;
  friend bool operator==(const VersionHistory&, const VersionHistory&) = default;
};

// Its writer says which of the two it is, which a table cannot.
constexpr auto wire_table(std::type_identity<VersionHistory>) {
  return base::wire::written_by_hand<VersionHistory>(
      "VersionHistory",
      R"({ state: "available"; versions: ContentVersion[] } | { state: "unavailable"; code: string; message: string })");
}
nlohmann::ordered_json to_json(const VersionHistory& history);

struct SkillDetail {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string artifact_hash;
  CenterContentHealth content_health = CenterContentHealth::Ready;
  catalog::port::ContentSourceSnapshot source;
  std::vector<model::AgentApplicationDetail> applications;
  VersionHistory versions;
  // Newest first.
  std::vector<catalog::agent_original::AgentOriginalContent> original_contents;
  friend bool operator==(const SkillDetail&, const SkillDetail&) = default;
};

constexpr auto wire_table(std::type_identity<SkillDetail>) {
  using R = SkillDetail;
  using base::wire::field;
  return base::wire::record<R>("SkillDetail", field("id", &R::id), field("name", &R::name),
                               field("description", &R::description, base::wire::omitted),
                               field("artifactHash", &R::artifact_hash), field("contentHealth", &R::content_health),
                               field("source", &R::source), field("applications", &R::applications),
                               field("versions", &R::versions), field("originalContents", &R::original_contents));
}

std::expected<nlohmann::ordered_json, base::Error> to_json(const SkillDetail& detail);

// "skill_not_found" for an unknown id; store failures as state errors.
std::expected<SkillDetail, SkillsError> detail(const SkillsFeature& feature, std::string_view center_id);

}  // namespace orvane::skills::skill_detail
