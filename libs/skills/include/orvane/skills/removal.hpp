#pragma once
// Removing a library skill in two steps (a preview whose token binds the impact, then the store's
// journaled removal), and revealing where a skill is placed for one agent.
//
// The removal is refused while the skill has saved agent originals; the token is checked first.
// The origin candidate of a removed skill returns to "pending". Failures are `SkillsError` values;
// the feature changes nothing itself.

#include <expected>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/error.hpp"
#include "orvane/base/wire_record.hpp"
#include "orvane/catalog/port.hpp"
#include "orvane/skills/skills_error.hpp"

namespace orvane::skills {
class SkillsFeature;
}

namespace orvane::skills::removal {

struct SkillRemovalPreview {
  // Newest first; the removal is refused while this is not empty.
  std::vector<catalog::agent_original::AgentOriginalContent> original_contents;
  std::string confirmation;
  catalog::port::ContentRemovalImpact impact;

  friend bool operator==(const SkillRemovalPreview&, const SkillRemovalPreview&) = default;
};

constexpr auto wire_table(std::type_identity<SkillRemovalPreview>) {
  using R = SkillRemovalPreview;
  using base::wire::field;
  return base::wire::record<R>("SkillRemovalPreview", field("originalContents", &R::original_contents),
                               field("confirmation", &R::confirmation), field("impact", &R::impact));
}

std::expected<nlohmann::ordered_json, base::Error> to_json(const SkillRemovalPreview& preview);

std::expected<SkillRemovalPreview, SkillsError> preview_removal(const SkillsFeature& feature,
                                                                std::string_view center_id);
// "preview_stale" when the fresh preview's token differs, then "agent_original_restore_required"
// while saved originals exist.
std::expected<catalog::port::ContentRemovalResult, SkillsError> remove(const SkillsFeature& feature,
                                                                       std::string_view center_id,
                                                                       std::string_view confirmation);
// Shows the planned entry path (whether or not it exists yet) through the location revealer.
std::expected<void, SkillsError> reveal_location(const SkillsFeature& feature, std::string_view center_id,
                                                 std::string_view agent_id);

}  // namespace orvane::skills::removal
