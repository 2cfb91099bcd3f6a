#include "read_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"
#include "stage_folder.hpp"

namespace orvane::source_providers::detail {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view folder_prefix = "read-";
constexpr std::string_view lock_name = ".lock";

// Every read folder below `parent`; called only while no read of the source is in use.
void remove_left_folders(const fs::path& parent) {
  std::error_code error;
  for (fs::directory_iterator entries(parent, error), end; !error && entries != end; entries.increment(error)) {
    const fs::path& entry = entries->path();
    if (!entry.filename().string().starts_with(folder_prefix)) continue;
    std::error_code ignored;
    if (entries->is_directory(ignored) && !entries->is_symlink(ignored)) (void)files().remove_tree(entry);
  }
}

}  // namespace

// This process's shared hold of one source's lock file, while any of its read folders lives.
class SourceReadLock {
public:
  explicit SourceReadLock(base::UniqueFd held) : held_(std::move(held)) {}

private:
  base::UniqueFd held_;
};

namespace {

std::mutex locks_mutex;
// By the folder the lock file is in; an entry expires with the last read folder holding it.
std::map<fs::path, std::weak_ptr<SourceReadLock>> held_locks;

std::expected<std::shared_ptr<SourceReadLock>, SourceAccessError> hold_source_lock(const fs::path& parent) {
  std::lock_guard guard(locks_mutex);
  if (auto found = held_locks.find(parent); found != held_locks.end()) {
    if (auto live = found->second.lock()) return live;
  }
  auto held = files().open_at(AT_FDCWD, parent / lock_name, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (!held) return io_failure(held.error());
  if (auto alone = files().flock(held->get(), LOCK_EX | LOCK_NB)) {
    remove_left_folders(parent);
    if (auto shared = files().flock(held->get(), LOCK_SH); !shared) return io_failure(shared.error());
  } else if (alone.error().value() != EWOULDBLOCK) {
    return io_failure(alone.error());
  } else if (auto shared = files().flock(held->get(), LOCK_SH); !shared) {
    return io_failure(shared.error());
  }
  auto lock = std::make_shared<SourceReadLock>(std::move(*held));
  held_locks[parent] = lock;
  return lock;
}

}  // namespace

std::expected<std::shared_ptr<const ReadFolder>, SourceAccessError> ReadFolder::create(const fs::path& parent) {
  ORVANE_TRY_VOID(create_private_directory(parent));
  ORVANE_TRY(lock, hold_source_lock(parent));
  std::string pattern = (parent / (std::string(folder_prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(last_io_error());
  return std::shared_ptr<const ReadFolder>(new ReadFolder(std::move(*lock), fs::path(pattern)));
}

ReadFolder::~ReadFolder() { (void)files().remove_tree(path_); }

}  // namespace orvane::source_providers::detail
