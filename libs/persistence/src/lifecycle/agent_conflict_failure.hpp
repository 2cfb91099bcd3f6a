#pragma once
// The failure text of an agent-conflict resolution step.

#include <expected>
#include <string>
#include <string_view>

namespace orvane::persistence::skill_lifecycle_store::agent_conflict {

inline std::unexpected<std::string> failed(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace orvane::persistence::skill_lifecycle_store::agent_conflict
