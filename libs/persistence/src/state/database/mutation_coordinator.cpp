#include "orvane/persistence/state/mutation_coordinator.hpp"
#include "orvane/persistence/state/state_error.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

namespace orvane::persistence::state {

MutationGuard& MutationGuard::operator=(MutationGuard&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
    files_ = std::move(other.files_);
  }
  return *this;
}

MutationGuard::~MutationGuard() { release(); }

void MutationGuard::release() {
  // Closing the file would release the lock too; unlocking first keeps the release independent
  // of other descriptors of the same open file. A failure changes nothing for the caller.
  if (file_ && files_) (void)files_->flock(file_.get(), LOCK_UN);
  file_.reset();
}

std::expected<MutationGuard, StateError> MutationCoordinator::acquire() const {
  auto file = files_->open_at(AT_FDCWD, lock_path_, O_RDWR | O_CREAT, 0666);
  // In a data directory this process cannot write, the lock still orders it with writers that
  // can: an advisory lock needs no write access. Where the file cannot even be made, no writer
  // has ever taken the lock here either, so there is nobody to wait for.
  if (!file && is_write_refusal(file.error().value())) {
    file = files_->open_at(AT_FDCWD, lock_path_, O_RDONLY, 0);
    if (!file && file.error().value() == ENOENT) return MutationGuard(base::UniqueFd(), files_);
  }
  if (!file) return std::unexpected(StateError::filesystem(file.error().value()));

  const auto deadline = std::chrono::steady_clock::now() + wait_limit_;
  while (true) {
    auto locked = files_->flock(file->get(), LOCK_EX | LOCK_NB);
    if (locked) return MutationGuard(std::move(*file), files_);
    const int error = locked.error().value();
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) return std::unexpected(StateError::filesystem(error));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::unexpected(StateError::busy());
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, max_sleep));
  }
}

}  // namespace orvane::persistence::state
