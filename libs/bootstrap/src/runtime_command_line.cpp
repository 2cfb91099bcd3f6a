// The runtime's operations that only the command-line program calls: where a skill's link lives
// for an agent.
#include <utility>

#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/base/try.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "runtime_calls.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {

Runtime::Result<std::filesystem::path> Runtime::skill_entry_location(std::string_view center_id,
                                                                    std::string_view agent_id) const {
  ORVANE_TRY(location, state_->skills->entry_location(center_id, agent_id));
  return std::move(*location);
}

}  // namespace orvane::bootstrap
