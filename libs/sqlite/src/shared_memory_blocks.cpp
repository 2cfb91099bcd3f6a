#include "shared_memory_blocks.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace orvane::sqlite::detail {
namespace {

using Mapper = void* (*)(void*, size_t, int, int, int, off_t);

Mapper system_mmap = nullptr;

int allocate(int fd, off_t offset, size_t length) {
  int result = 0;
  do {
    result = ::fallocate(fd, 0, offset, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result;
}

void* allocating_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  // Only the index is mapped shared and writable: the database file's own mapping is read-only.
  if ((protection & PROT_WRITE) != 0 && (flags & MAP_SHARED) != 0 && fd >= 0) {
    int result = allocate(fd, offset, length);
    // The first connection of a process cuts the file short before growing it again, and a file
    // system such as ext4 hands the blocks that freed out again only once its journal has committed
    // the cut: a flush commits it, so that a full disk still leaves the index its own blocks.
    if (result != 0 && errno == ENOSPC && ::fsync(fd) == 0) result = allocate(fd, offset, length);
    // A file system that cannot allocate ahead keeps SQLite's own way of growing the file.
    if (result != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return MAP_FAILED;
  }
  return system_mmap(address, length, protection, flags, fd, offset);
}

}  // namespace

void allocate_shared_memory_blocks() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr || vfs->xSetSystemCall == nullptr)
      return;
    auto* found = reinterpret_cast<Mapper>(vfs->xGetSystemCall(vfs, "mmap"));
    if (found == nullptr) return;
    system_mmap = found;
    if (vfs->xSetSystemCall(vfs, "mmap", reinterpret_cast<sqlite3_syscall_ptr>(&allocating_mmap)) != SQLITE_OK)
      system_mmap = nullptr;
  });
}

const char* full_disk_text(int system_errno) {
  if (system_errno == ENOSPC) return "No space left on device (os error 28)";
  if (system_errno == EDQUOT) return "Disk quota exceeded (os error 122)";
  return "";
}

}  // namespace orvane::sqlite::detail
