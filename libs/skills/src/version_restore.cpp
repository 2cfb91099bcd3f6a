#include "orvane/base/try.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "support.hpp"

namespace orvane::skills {

std::expected<catalog::port::OperationResult<model::CenterSnapshot>, SkillsError> SkillsFeature::restore_version(
    std::string_view center_id, std::string_view version_id) const {
  ORVANE_TRY(skill, center_skill(*catalog_, center_id));
  const auto git = git_executable();
  if (!git) return std::unexpected(support::unavailable("git_unavailable", "Git is required to restore local versions"));
  auto restored = catalog_->restore_skill_version(*skill, version_id, *git);
  if (!restored) return std::unexpected(support::store_operation_error(restored.error()));
  return std::move(*restored);
}

}  // namespace orvane::skills
