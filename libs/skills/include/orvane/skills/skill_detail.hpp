#pragma once
// One library skill in full, read afresh: its content health, source, applications for every
// detected agent, version history and saved agent originals. Nothing is changed or cached.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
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
std::string_view to_string(CenterContentHealth health);

// "available" with the versions (newest first), or "unavailable" with why.
struct VersionHistory {
  std::vector<catalog::port::ContentVersion> versions;
  std::optional<std::string> unavailable_code;
  std::string unavailable_message;
  friend bool operator==(const VersionHistory&, const VersionHistory&) = default;
};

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

// {"id","name","description"?,"artifactHash","contentHealth","source","applications",
//  "versions":{"state":"available","versions":[..]} | {"state":"unavailable","code","message"},
//  "originalContents"}.
std::expected<nlohmann::ordered_json, base::Error> to_json(const SkillDetail& detail);

// "skill_not_found" for an unknown id; store failures as state errors.
std::expected<SkillDetail, SkillsError> detail(const SkillsFeature& feature, std::string_view center_id);

}  // namespace orvane::skills::skill_detail
