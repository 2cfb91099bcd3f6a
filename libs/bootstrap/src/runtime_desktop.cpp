// The runtime's operations that only the desktop program calls.
#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/git-contracts/git_prerequisite_capability.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {

std::shared_ptr<git_contracts::GitPrerequisiteCapability> Runtime::git_startup_gate() const {
  return state_->git_prerequisite;
}

}  // namespace orvane::bootstrap
