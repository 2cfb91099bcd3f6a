#include "orvane/base/tree_sync.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"

namespace orvane::base {

namespace {

// Flushes at once: the block layer serves flushes that wait together with one flush of the disk's
// cache, so a thousand files cost a few of them instead of a thousand (measured: 1,000 files, 0.40 s
// one after the other, 0.025 s on 32 threads). The time goes by rounds of flushes waiting
// together, so it falls with the threads; each only waits (12,000 files and 3,000 folders of a
// backup: 0.7-1.2 s on 16 threads, 0.2-0.25 s on 128).
constexpr unsigned most_flush_threads = 128;

struct Tree {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> folders;  // each after what it holds
};

Result<void, std::error_code> walk(const FileSystem& file_system, const std::filesystem::path& folder, Tree& tree) {
  ORVANE_TRY(fd, file_system.open_at(AT_FDCWD, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  ORVANE_TRY(names, file_system.list(fd->get()));
  for (const std::string& name : *names) {
    ORVANE_TRY(child, file_system.fstatat(fd->get(), name, AT_SYMLINK_NOFOLLOW));
    if (S_ISDIR(child->st_mode)) {
      ORVANE_TRY_VOID(walk(file_system, folder / name, tree));
    } else if (S_ISREG(child->st_mode)) {
      tree.files.push_back(folder / name);
    }
  }
  tree.folders.push_back(folder);
  return {};
}

Result<void, std::error_code> flush_one(const FileSystem& file_system, const std::filesystem::path& path, bool folder) {
  ORVANE_TRY(fd, file_system.open_at(AT_FDCWD, path,
                                     O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : O_NONBLOCK)));
  return folder ? file_system.fsync(fd->get()) : file_system.fdatasync(fd->get());
}

// Every entry flushed, on threads that share them; the first failure is the answer.
Result<void, std::error_code> flush_all(const FileSystem& file_system, const std::vector<std::filesystem::path>& paths,
                                        bool folders) {
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::optional<std::error_code> failed;
  const auto share = [&] {
    for (std::size_t index = next++; index < paths.size(); index = next++) {
      auto flushed = flush_one(file_system, paths[index], folders);
      if (flushed) continue;
      std::lock_guard lock(mutex);
      if (!failed) failed = flushed.error();
    }
  };
  {
    // Threads of this call alone, joined before it returns: nothing of it outlives the flush. One
    // that cannot be started leaves its share to the others and to this thread.
    std::vector<std::jthread> threads;
    const std::size_t wanted = std::min<std::size_t>(paths.size(), most_flush_threads);
    for (std::size_t started = 1; started < wanted; ++started) {
      auto thread = start_thread<std::jthread>(share);
      if (!thread) break;
      threads.push_back(std::move(*thread));
    }
    share();
  }
  if (failed) return std::unexpected(*failed);
  return {};
}

}  // namespace

Result<void, std::error_code> sync_tree(const FileSystem& file_system, const std::filesystem::path& folder) {
  return sync_trees(file_system, std::span(&folder, 1));
}

Result<void, std::error_code> sync_trees(const FileSystem& file_system,
                                         std::span<const std::filesystem::path> folders) {
  Tree tree;
  for (const auto& folder : folders) ORVANE_TRY_VOID(walk(file_system, folder, tree));
  return sync_written(file_system, tree.files, tree.folders);
}

Result<void, std::error_code> sync_written(const FileSystem& file_system, const std::vector<std::filesystem::path>& files,
                                           const std::vector<std::filesystem::path>& folders) {
  ORVANE_TRY_VOID(flush_all(file_system, files, /*folders=*/false));
  return flush_all(file_system, folders, /*folders=*/true);
}

}  // namespace orvane::base
