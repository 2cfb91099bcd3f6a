#pragma once
// Whether two contents are the same, judged by their content hashes.

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "orvane/base/wire_record.hpp"

namespace orvane::content_contracts {

enum class SkillContentRelation : std::uint8_t { Same, Different };
constexpr auto wire_table(std::type_identity<SkillContentRelation>) {
  return base::wire::enumeration<SkillContentRelation>("SkillContentRelation", {"same", "different"});
}

// Same exactly when the two hashes are byte-equal (no normalisation).
SkillContentRelation relation_from_hashes(std::string_view left, std::string_view right);

// "same" / "different".
std::string_view to_string(SkillContentRelation relation);
std::optional<SkillContentRelation> parse_skill_content_relation(std::string_view text);

}  // namespace orvane::content_contracts
