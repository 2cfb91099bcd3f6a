#pragma once
// The cross-process mutation lock: an exclusive advisory lock (flock) on `mutation.lock` in
// the data directory, held for the whole of a change that touches files as well as rows.
//
// Every acquisition opens the file anew, so two holders in one process exclude each other
// exactly as two processes do. Waiting polls with sleeps of at most 50 ms and gives up after
// the wait limit (5 s) with `Busy`. The file is never written or deleted. Take this lock
// before the connection lock, never while holding it.

#include <chrono>
#include <expected>
#include <filesystem>

#include "orvane/base/unique_fd.hpp"
#include "orvane/persistence/persistence_error.hpp"

namespace orvane::persistence {

// The held lock; dropping it releases the lock and closes the file.
class MutationGuard {
public:
  explicit MutationGuard(base::UniqueFd file) : file_(std::move(file)) {}
  MutationGuard(MutationGuard&&) noexcept = default;
  MutationGuard& operator=(MutationGuard&&) noexcept;
  MutationGuard(const MutationGuard&) = delete;
  MutationGuard& operator=(const MutationGuard&) = delete;
  ~MutationGuard();

private:
  void release();
  base::UniqueFd file_;
};

class MutationCoordinator {
public:
  static constexpr std::chrono::milliseconds default_wait_limit{5000};
  static constexpr std::chrono::milliseconds max_sleep{50};

  explicit MutationCoordinator(std::filesystem::path lock_path,
                               std::chrono::milliseconds wait_limit = default_wait_limit)
      : lock_path_(std::move(lock_path)), wait_limit_(wait_limit) {}

  // The lock, or `Busy` after the wait limit, or `Filesystem` when the file cannot be opened
  // or locked for another reason.
  std::expected<MutationGuard, PersistenceError> acquire() const;

  const std::filesystem::path& lock_path() const { return lock_path_; }
  std::chrono::milliseconds wait_limit() const { return wait_limit_; }

private:
  std::filesystem::path lock_path_;
  std::chrono::milliseconds wait_limit_;
};

}  // namespace orvane::persistence
