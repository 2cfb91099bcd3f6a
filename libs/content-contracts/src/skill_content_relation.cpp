/*
 * Reduces the comparison of two skill contents to same or different by exact equality of their
 * hash texts, and converts that answer to and from its wire word. Other words parse to nothing,
 * including different capitalization.
 */
#include "orvane/content-contracts/skill_content_relation.hpp"

namespace orvane::content_contracts {

SkillContentRelation relation_from_hashes(std::string_view left, std::string_view right) {
  return left == right ? SkillContentRelation::Same : SkillContentRelation::Different;
}

std::string_view to_string(SkillContentRelation relation) {
  return relation == SkillContentRelation::Same ? "same" : "different";
}

std::optional<SkillContentRelation> parse_skill_content_relation(std::string_view text) {
  if (text == "same") return SkillContentRelation::Same;
  if (text == "different") return SkillContentRelation::Different;
  return std::nullopt;
}

}  // namespace orvane::content_contracts
