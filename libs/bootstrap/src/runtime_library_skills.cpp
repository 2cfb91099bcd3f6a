// The runtime's operations on library skills: versions, source checks and sync, saved edits,
// removal and detail. Each is a thin front over the skills feature; changes enter the call gate
// and register no cancellation flag (shutdown waits for them), queries keep working during
// shutdown, and every feature failure is the skills kind.
#include <utility>

#include "orvane/base/try.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "runtime_calls.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {

Runtime::Result<catalog::port::OperationResult<skills::model::CenterSnapshot>> Runtime::restore_skill_version(
    std::string_view center_id, std::string_view version_id) {
  ORVANE_TRY(lease, calls::enter(state_->gate));
  auto restored = state_->skills->restore_version(center_id, version_id);
  if (!restored) return std::unexpected(RuntimeError(restored.error()));
  return std::move(*restored);
}

}  // namespace orvane::bootstrap
