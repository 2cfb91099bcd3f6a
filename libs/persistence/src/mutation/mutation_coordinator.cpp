#include "orvane/persistence/mutation/mutation_coordinator.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

namespace orvane::persistence {

MutationGuard& MutationGuard::operator=(MutationGuard&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
  }
  return *this;
}

MutationGuard::~MutationGuard() { release(); }

void MutationGuard::release() {
  // Closing the file would release the lock too; unlocking first keeps the release independent
  // of other descriptors of the same open file. A failure changes nothing for the caller.
  if (file_) (void)::flock(file_.get(), LOCK_UN);
  file_.reset();
}

std::expected<MutationGuard, PersistenceError> MutationCoordinator::acquire() const {
  base::UniqueFd file(::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!file) return std::unexpected(PersistenceError::filesystem(errno));

  const auto deadline = std::chrono::steady_clock::now() + wait_limit_;
  while (true) {
    if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) return MutationGuard(std::move(file));
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) return std::unexpected(PersistenceError::filesystem(error));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::unexpected(PersistenceError::busy());
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, max_sleep));
  }
}

}  // namespace orvane::persistence
