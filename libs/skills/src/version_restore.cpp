/*
 * Restores an earlier version of a skill, first saving unsaved edits so that they remain a version
 * of their own. The answer carries both operations, and its JSON always has savedEdits, null when
 * nothing was saved.
 */
#include "orvane/skills/version_restore.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "support.hpp"

namespace orvane::skills {

nlohmann::ordered_json to_json(const VersionRestore& restore) {
  nlohmann::ordered_json value = catalog::port::to_json(restore.restored);
  value["savedEdits"] = nullptr;
  if (restore.saved_edits)
    value["savedEdits"] = {{"operationId", restore.saved_edits->operation_id},
                           {"artifactHash", restore.saved_edits->value.artifact_hash}};
  return value;
}

std::expected<VersionRestore, SkillsError> SkillsFeature::restore_version(std::string_view center_id,
                                                                         std::string_view version_id) const {
  ORVANE_TRY(skill, center_skill(*catalog_, center_id));
  // Checked before the edits are saved, so a missing Git leaves everything as it was.
  const auto git = git_executable();
  if (!git) return std::unexpected(support::unavailable("git_unavailable", "Git is required to restore local versions"));
  VersionRestore answer;
  ORVANE_TRY(seen, catalog_->skill_content_hash(*skill));
  // A missing copy has no hash and nothing to save. After a save, `skill` is replaced so the
  // restore starts from the version just recorded.
  if (*seen && **seen != skill->artifact_hash) {
    ORVANE_TRY(saved, save_local_content(center_id));
    *skill = saved->value;
    answer.saved_edits = std::move(*saved);
  }
  ORVANE_TRY(restored, catalog_->restore_skill_version(*skill, version_id, *git));
  answer.restored = std::move(*restored);
  return answer;
}

}  // namespace orvane::skills
