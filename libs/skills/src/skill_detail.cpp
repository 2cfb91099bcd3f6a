/*
 * Gathers everything shown about one library skill and writes it as JSON. The skill is looked up
 * first, since the metadata, the applications, the version history and the content hash are all
 * read from that snapshot. A failed read ends the whole detail, whereas a problem with Git only
 * replaces the version list by a code and a message.
 */
#include <nlohmann/json.hpp>

#include "orvane/skills/model_wire.hpp"
#include "orvane/skills/skill_detail.hpp"

#include "orvane/base/try.hpp"
#include "orvane/base/wire_json.hpp"
#include "orvane/skills/skills_feature.hpp"

namespace orvane::skills::skill_detail {

using nlohmann::ordered_json;

namespace {

// Keeps only the text of a catalog failure; the code becomes that of a state error.
std::unexpected<SkillsError> state_error(std::string_view text) { return std::unexpected(SkillsError::state(text)); }

std::expected<VersionHistory, SkillsError> version_history(const SkillsFeature& feature,
                                                           const model::CenterSnapshot& skill) {
  VersionHistory history;
  // Git is asked before the catalog, so versions are listed only when the capability exists and
  // reports no issue.
  if (!feature.system_git()) {
    history.unavailable_code = "git_unavailable";
    history.unavailable_message = "Git capability is unavailable";
    return history;
  }
  const auto status = feature.system_git()->status();
  if (const auto* issue = git_contracts::git_issue(status)) {
    history.unavailable_code = issue->code;
    history.unavailable_message = issue->message;
    return history;
  }
  auto versions = feature.catalog()->content_versions(skill.id);
  if (!versions) return state_error(versions.error().message());
  history.versions = std::move(*versions);
  // The newest version that holds the skill's content is current, also when a later one holds
  // other content (an import or a restore brought older content back); none when no version does.
  bool found = false;
  for (auto& version : history.versions) {
    // At most one version is marked. With hashes B, A, A in the list and the skill at A, the flags
    // become false, true, false.
    version.current = !found && version.artifact_hash == skill.artifact_hash;
    found = found || version.current;
  }
  return history;
}

}  // namespace

std::string_view to_string(CenterContentHealth health) { return base::wire::text(health); }

// Both forms carry a state, which tells a reader which other fields to expect: a version list, or
// a code with a message.
ordered_json to_json(const VersionHistory& history) {
  ordered_json versions = ordered_json::object();
  if (history.unavailable_code) {
    versions["state"] = "unavailable";
    versions["code"] = *history.unavailable_code;
    versions["message"] = history.unavailable_message;
  } else {
    versions["state"] = "available";
    versions["versions"] = base::wire::write(history.versions);
  }
  return versions;
}

std::expected<ordered_json, base::Error> to_json(const SkillDetail& detail) { return base::wire::write(detail); }

std::expected<SkillDetail, SkillsError> detail(const SkillsFeature& feature, std::string_view center_id) {
  const auto& catalog = *feature.catalog();
  ORVANE_TRY(skill, SkillsFeature::center_skill(catalog, center_id));
  SkillDetail detail;
  detail.id = skill->id;
  detail.name = skill->name;
  detail.artifact_hash = skill->artifact_hash;
  auto metadata = catalog.skill_metadata(*skill);
  if (!metadata) return state_error(metadata.error().message());
  detail.description = metadata->description;
  // An agent whose extension fails still gets an entry that shows the failure; other errors end
  // the detail.
  for (const auto& agent : feature.detected_agent_descriptors()) {
    ORVANE_TRY(application, feature.application_detail(*skill, agent));
    detail.applications.push_back(std::move(*application));
  }
  ORVANE_TRY(source, feature.local_source_snapshot(center_id));
  detail.source = std::move(*source);
  ORVANE_TRY(versions, version_history(feature, *skill));
  detail.versions = std::move(*versions);
  auto hash = catalog.skill_content_hash(*skill);
  if (!hash) return state_error(hash.error().message());
  // Compares the content as it is now with the recorded hash: no hash gives Missing, h1 against h1
  // gives Ready, and h2 against a recorded h1 gives Modified.
  detail.content_health = !*hash                          ? CenterContentHealth::Missing
                          : **hash == skill->artifact_hash ? CenterContentHealth::Ready
                                                           : CenterContentHealth::Modified;
  auto originals = catalog.agent_original_contents(center_id);
  if (!originals) return state_error(originals.error().message());
  detail.original_contents = std::move(*originals);
  return detail;
}

}  // namespace orvane::skills::skill_detail
