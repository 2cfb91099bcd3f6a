#pragma once
// One running source operation under the cross-process control (see refresh_cancellation.hpp).
// It holds the operation key's active lock (and the provider lock when it was taken) for its
// whole life, and runs a monitor thread that reads the operation's state file every poll
// interval and sets the cancellation token once someone asked to cancel; the thread only ever
// sets the token.
//
// Destroying the monitor stops the thread; when `finish` never succeeded it records the
// operation as "failed" with "refresh_interrupted", then releases the locks. The members are
// called from the thread that runs the operation.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/base/helper_task.hpp"
#include "orvane/base/unique_fd.hpp"
#include "control_files.hpp"
#include "refresh_cancellation.hpp"
#include "orvane/skills/source_check.hpp"
#include "orvane/source-contracts/source_cancellation_token.hpp"
#include "orvane/source-contracts/source_provider_error.hpp"
#include "orvane/sources/discovery_ports.hpp"
#include "orvane/sources/source_operation_records.hpp"

namespace orvane::bootstrap {

namespace detail {
struct MonitorSignal;
}

// Discovery drives it as a `SourceOperationSession`; the skill source check as its
// `SkillSourceCheckControl` (the same `before_commit`, and the `finish` that takes errors).
class CancellationMonitor final : public sources::SourceOperationSession,
                                  public skills::source_check::SkillSourceCheckControl {
public:
  CancellationMonitor(const CancellationMonitor&) = delete;
  CancellationMonitor& operator=(const CancellationMonitor&) = delete;
  ~CancellationMonitor() override;

  const std::string& provider_key() const { return key_; }

  // The point of no return. False when a cancellation was requested (do not commit); otherwise
  // the operation stops being cancellable and the answer is true. Fails with
  // `operation_state_unavailable` for an empty state file and `operation_state_changed` when it
  // holds another operation.
  std::expected<bool, sources::OperationStateError> before_commit() override;
  // The operation stays not cancellable; an empty file or another operation's status is left alone.
  std::expected<void, sources::OperationStateError> after_commit() override;

  std::string operation_id() const override { return operation_id_; }
  source_contracts::SourceCancellationToken cancellation() const override { return token_; }
  // False when the state file holds no status of this operation.
  std::expected<bool, source_contracts::SourceProviderError> cancel_requested() override;

  // Records the final state and the failure texts. Counts as finished when it succeeded, or when
  // the state file was empty or held another operation; a failed read or write leaves it
  // unfinished.
  std::expected<void, source_contracts::SourceProviderError> finish(sources::SourceOperationState state,
                                                                    const std::vector<std::string>& failures) override;

  // The same for a skill source check: the failures recorded are the errors' messages, and the
  // monitor counts as finished whatever happens; a failure comes back with the state file's code.
  std::expected<void, sources::OperationStateError> finish(
      sources::SourceOperationState state, const std::vector<source_contracts::SourceProviderError>& failures) override;

private:
  friend class RefreshCancellation;
  CancellationMonitor(std::filesystem::path data_directory, std::string key, std::string operation_id,
                      source_contracts::SourceCancellationToken token, base::UniqueFd active_file,
                      std::optional<ProviderOperationLock> provider_lock);
  // Fails with "thread_unavailable" when no thread can watch.
  std::expected<void, control_files::ControlFailure> start(std::chrono::milliseconds interval);
  std::expected<void, control_files::ControlFailure> record_end(sources::SourceOperationState state,
                                                                const std::vector<std::string>& failures);

  std::filesystem::path state_path_;
  std::string key_;
  std::string operation_id_;
  source_contracts::SourceCancellationToken token_;
  std::shared_ptr<detail::MonitorSignal> signal_;
  std::optional<base::HelperTask> watching_;
  base::UniqueFd active_file_;
  std::optional<ProviderOperationLock> provider_lock_;
  bool finished_ = false;
};

}  // namespace orvane::bootstrap
