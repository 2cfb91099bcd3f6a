// The runtime's operations that only the desktop program calls.
#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/base/try.hpp"
#include "orvane/git-contracts/git_prerequisite_capability.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/bootstrap/runtime_error_value.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {

// The pointer is handed out with shared ownership, so the capability stays alive for as long as
// the caller keeps it.
std::shared_ptr<git_contracts::GitPrerequisiteCapability> Runtime::git_startup_gate() const {
  return state_->git_prerequisite;
}

// A failed read leaves through the macro as a RuntimeError, and a good one is copied out.
Runtime::Result<std::int64_t> Runtime::others_commits_mark() const {
  ORVANE_TRY(mark, state_->storage->state_store().others_commits_mark());
  return *mark;
}

}  // namespace orvane::bootstrap
