/*
 * Previews and carries out the removal of a library skill, and asks the host to show an agent's
 * entry for one. The preview collects the removal impact and the saved agent originals and derives
 * a confirmation token from the impact. Removal builds that preview again and goes on only when
 * the caller's token equals the new one, so a preview has to come first and its token has to be
 * handed back.
 */
#include <nlohmann/json.hpp>

#include "orvane/skills/model_wire.hpp"
#include "orvane/skills/removal.hpp"

#include "orvane/base/try.hpp"
#include "orvane/base/wire_json.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "support.hpp"

namespace orvane::skills::removal {

using nlohmann::ordered_json;

std::expected<ordered_json, base::Error> to_json(const SkillRemovalPreview& preview) { return base::wire::write(preview); }

std::expected<SkillRemovalPreview, SkillsError> preview_removal(const SkillsFeature& feature,
                                                                std::string_view center_id) {
  const auto& catalog = *feature.catalog();
  ORVANE_TRY_VOID(SkillsFeature::center_skill(catalog, center_id));
  ORVANE_TRY(impact, support::store_step(catalog.skill_removal_impact(center_id)));
  ORVANE_TRY(originals, support::store_step(catalog.agent_original_contents(center_id)));
  // The token is worked out from the impact alone, so this has to come before the impact is moved
  // into the result.
  ORVANE_TRY(token, support::removal_confirmation(*impact));
  return SkillRemovalPreview{std::move(*originals), std::move(*token), std::move(*impact)};
}

std::expected<catalog::port::ContentRemovalResult, SkillsError> remove(const SkillsFeature& feature,
                                                                       std::string_view center_id,
                                                                       std::string_view confirmation) {
  ORVANE_TRY_VOID(SkillsFeature::center_skill(*feature.catalog(), center_id));
  ORVANE_TRY(fresh, preview_removal(feature, center_id));
  // The comparison is with a token made just now, so one taken from a different impact is turned
  // away before anything is committed.
  if (fresh->confirmation != confirmation)
    return std::unexpected(support::unavailable("preview_stale", "Skill removal preview is missing or stale"));
  if (!fresh->original_contents.empty())
    return std::unexpected(support::unavailable("agent_original_restore_required",
                                                "Restore the saved Agent originals before removing this Skill"));
  catalog::port::ContentRemovalPlan plan{std::move(fresh->impact), std::nullopt};
  // A skill tied to a source item goes to the commit with a Pending decision; without one the
  // decision stays empty.
  if (plan.impact.source_item_id) plan.decision = content_contracts::UnmanagedDecision::Pending;
  ORVANE_TRY(removed, feature.catalog()->commit_skill_removal(plan));
  return std::move(*removed);
}

std::expected<void, SkillsError> reveal_location(const SkillsFeature& feature, std::string_view center_id,
                                                 std::string_view agent_id) {
  ORVANE_TRY(path, feature.entry_location(center_id, agent_id));
  const auto& revealer = feature.location_revealer();
  if (!revealer)
    return std::unexpected(support::unavailable("reveal_unsupported", "Skill location reveal is unavailable on this host"));
  auto revealed = revealer->reveal(*path);
  if (revealed) return {};
  const std::string_view text = revealed.error().message();
  // Only the text reveal_unsupported keeps its own code. A text such as "no window" comes back as
  // reveal_failed with that text as the message.
  return std::unexpected(support::unavailable(text == "reveal_unsupported" ? "reveal_unsupported" : "reveal_failed", text));
}

}  // namespace orvane::skills::removal
