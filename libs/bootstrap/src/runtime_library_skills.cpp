// The runtime's operations on library skills: versions, source checks and sync, saved edits,
// removal and detail. Each is a thin front over the skills feature; changes enter the call gate
// and register no cancellation flag (shutdown waits for them), queries keep working during
// shutdown, and every feature failure is the skills kind.
//
// A source check is the exception: it runs under the cross-process control of source
// operations (another process can see and cancel it), its cancellation token is registered with
// the call's lease so that shutdown cancels it, and the background form outlives the call on a
// thread of its own that holds the lease until the check ends.
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "cancellation_monitor.hpp"
#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/skills/removal.hpp"
#include "orvane/skills/skill_detail.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "runtime_calls.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {
namespace {

using catalog::port::ContentSourceSnapshot;
using catalog::port::OperationResult;
using skills::source_check::PreparedSkillSourceCheck;

// A prepared check under the control of source operations, its token tied to the lease. The
// lease is declared first so that it is released last, after the monitor has recorded the end.
struct ControlledCheck {
  TaskLease lease;
  PreparedSkillSourceCheck prepared;
  std::unique_ptr<CancellationMonitor> monitor;
};

// `store_start`: the running operation is stored here (the background form answers it at once);
// a caller that waits for the answer leaves it to the feature, which stores it while the
// provider is asked.
Runtime::Result<ControlledCheck> begin_check(const Runtime::State& state, std::string_view center_id,
                                             bool store_start) {
  ORVANE_TRY(lease, calls::enter_change(state.gate, *state.storage));
  ORVANE_TRY(prepared, state.skills->prepare_source_check(center_id));
  // Keyed by the provider like discovery's operations, so one provider runs one operation at a
  // time across processes; the provider lock stays free for discovery's own scans.
  auto monitor = state.cancellation->monitor(prepared->cancellation, prepared->operation.source_scope.provider_id,
                                             center_id, prepared->operation.id, false);
  if (!monitor && monitor.error().code() == base::thread_unavailable_code)
    return std::unexpected(RuntimeError::public_code(std::string(monitor.error().code()),
                                                     std::string(monitor.error().message())));
  if (!monitor) {
    return std::unexpected(
        base::caused_by(RuntimeError(RuntimeError::Io{std::string(monitor.error().message())}), monitor.error()));
  }
  lease->cancel_with(prepared->cancellation);
  ControlledCheck check{std::move(*lease), std::move(*prepared), std::move(*monitor)};
  if (!store_start) return check;
  ORVANE_TRY_VOID(state.skills->start_source_check(check.prepared));
  return check;
}

}  // namespace

Runtime::Result<skills::VersionRestore> Runtime::restore_skill_version(std::string_view center_id,
                                                                       std::string_view version_id) {
  ORVANE_TRY(lease, calls::enter_change(state_->gate, *state_->storage));
  ORVANE_TRY(restored, state_->skills->restore_version(center_id, version_id));
  return std::move(*restored);
}

Runtime::Result<OperationResult<skills::model::CenterSnapshot>> Runtime::save_skill_local_content(
    std::string_view center_id) {
  ORVANE_TRY(lease, calls::enter_change(state_->gate, *state_->storage));
  ORVANE_TRY(saved, state_->skills->save_local_content(center_id));
  return std::move(*saved);
}

Runtime::Result<skills::model::SourceConflictPreview> Runtime::preview_source_conflict(
    std::string_view center_id) const {
  ORVANE_TRY(preview, state_->skills->preview_source_conflict(center_id));
  return std::move(*preview);
}

Runtime::Result<skills::model::SourceConflictResolutionResult> Runtime::sync_skill_source(
    std::string_view center_id, std::string_view confirmation) {
  ORVANE_TRY(lease, calls::enter_change(state_->gate, *state_->storage));
  ORVANE_TRY(synced, state_->skills->update_source(center_id, confirmation));
  return std::move(*synced);
}

Runtime::Result<sources::SourceOperation> Runtime::start_skill_source_check(std::string_view center_id) {
  ORVANE_TRY(check, begin_check(*state_, center_id, true));
  sources::SourceOperation started = check->prepared.operation;
  started.targets = {std::string(center_id)};
  auto work = std::make_shared<ControlledCheck>(std::move(*check));
  auto thread = base::start_thread([feature = *state_->skills, work]() mutable {
    // The outcome is stored by the feature and shown through the operation and the skill.
    (void)feature.execute_source_check(work->prepared, *work->monitor);
    work->monitor.reset();
  });
  if (!thread) {
    // The feature recorded the check as started: dropping the monitor records it interrupted,
    // then the lease goes.
    work->monitor.reset();
    work.reset();
    return std::unexpected(
        RuntimeError::public_code(std::string(thread.error().code()), std::string(thread.error().message())));
  }
  thread->detach();
  return started;
}

Runtime::Result<OperationResult<ContentSourceSnapshot>> Runtime::check_skill_source(std::string_view center_id) {
  ORVANE_TRY(check, begin_check(*state_, center_id, false));
  auto checked = state_->skills->start_and_execute_source_check(check->prepared, *check->monitor);
  check->monitor.reset();
  return checked;
}

Runtime::Result<skills::skill_detail::SkillDetail> Runtime::skill_detail(std::string_view center_id) const {
  ORVANE_TRY(detail, skills::skill_detail::detail(*state_->skills, center_id));
  return std::move(*detail);
}

Runtime::Result<skills::removal::SkillRemovalPreview> Runtime::preview_skill_removal(
    std::string_view center_id) const {
  ORVANE_TRY(preview, skills::removal::preview_removal(*state_->skills, center_id));
  return std::move(*preview);
}

Runtime::Result<catalog::port::ContentRemovalResult> Runtime::remove_skill(std::string_view center_id,
                                                                           std::string_view confirmation) {
  ORVANE_TRY(lease, calls::enter_change(state_->gate, *state_->storage));
  ORVANE_TRY(removed, skills::removal::remove(*state_->skills, center_id, confirmation));
  return std::move(*removed);
}

}  // namespace orvane::bootstrap
