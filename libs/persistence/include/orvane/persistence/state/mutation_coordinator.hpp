#pragma once
// The cross-process mutation lock: an exclusive advisory lock (flock) on `mutation.lock` in
// the data directory, held for the whole of a change that touches files as well as rows.
//
// Every acquisition opens the file anew, so two holders in one process exclude each other
// exactly as two processes do. Waiting polls with sleeps of at most 50 ms and gives up after
// the wait limit (5 s) with `Busy`. The file is never written or deleted. Take this lock
// before the connection lock, never while holding it. The file is opened and locked through
// the storage's file system, so a test can make either call fail.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>

#include "orvane/base/file_system.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/persistence/state/state_error.hpp"

namespace orvane::persistence::state {

// The held lock; dropping it releases the lock and closes the file.
class MutationGuard {
public:
  MutationGuard(base::UniqueFd file, std::shared_ptr<const base::FileSystem> files)
      : file_(std::move(file)), files_(std::move(files)) {}
  MutationGuard(MutationGuard&&) noexcept = default;
  MutationGuard& operator=(MutationGuard&&) noexcept;
  MutationGuard(const MutationGuard&) = delete;
  MutationGuard& operator=(const MutationGuard&) = delete;
  ~MutationGuard();

private:
  void release();
  base::UniqueFd file_;
  std::shared_ptr<const base::FileSystem> files_;
};

class MutationCoordinator {
public:
  static constexpr std::chrono::milliseconds default_wait_limit{5000};
  static constexpr std::chrono::milliseconds max_sleep{50};

  explicit MutationCoordinator(std::filesystem::path lock_path,
                               std::chrono::milliseconds wait_limit = default_wait_limit,
                               std::shared_ptr<const base::FileSystem> files = base::real_file_system())
      : lock_path_(std::move(lock_path)), wait_limit_(wait_limit), files_(std::move(files)) {}

  // The lock, or `Busy` after the wait limit, or `Filesystem` when the file cannot be opened
  // or locked for another reason.
  std::expected<MutationGuard, StateError> acquire() const;

  const std::filesystem::path& lock_path() const { return lock_path_; }
  std::chrono::milliseconds wait_limit() const { return wait_limit_; }

private:
  std::filesystem::path lock_path_;
  std::chrono::milliseconds wait_limit_;
  std::shared_ptr<const base::FileSystem> files_;
};

}  // namespace orvane::persistence::state
