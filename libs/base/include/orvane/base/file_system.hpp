#pragma once
// The file system as a port. Code whose writes must survive faults (stores, journals, entries,
// atomic files) reaches the operating system only through it, so that a test can wrap the real
// one and make any single call fail, or forget what was never flushed.
//
// Every call is the system call of the same name; a failure is the system's errno as a
// `std::error_code` of the generic category. Paths are relative to a directory descriptor
// (`AT_FDCWD` for the working directory) as in the `*at` calls. Short reads and writes are
// passed on; `write_all`, `write_all_at` and `read_bounded` loop. The real implementation keeps no state and may be
// shared by any number of threads.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/base/unique_fd.hpp"

struct statx;

namespace orvane::base {

class FileSystem {
public:
  virtual ~FileSystem() = default;

  virtual Result<UniqueFd, std::error_code> open_at(int directory, const std::filesystem::path& path, int flags,
                                                    mode_t mode = 0) const = 0;
  virtual Result<std::size_t, std::error_code> read(int fd, std::span<std::uint8_t> buffer) const = 0;
  virtual Result<std::size_t, std::error_code> write(int fd, std::span<const std::uint8_t> bytes) const = 0;
  virtual Result<void, std::error_code> fsync(int fd) const = 0;
  virtual Result<void, std::error_code> fdatasync(int fd) const = 0;
  // Starts write-back of a file's dirty pages without waiting (a hint; never a flush).
  virtual Result<void, std::error_code> start_write_back(int fd) const = 0;
  virtual Result<void, std::error_code> fchmod(int fd, mode_t mode) const = 0;
  virtual Result<struct stat, std::error_code> fstat(int fd) const = 0;
  virtual Result<struct stat, std::error_code> fstatat(int directory, const std::filesystem::path& path,
                                                       int flags) const = 0;
  virtual Result<void, std::error_code> statx(int directory, const std::filesystem::path& path, int flags,
                                              unsigned mask, struct statx& out) const = 0;
  // `flags` are renameat2's: 0, RENAME_NOREPLACE or RENAME_EXCHANGE.
  virtual Result<void, std::error_code> renameat2(int from_directory, const std::filesystem::path& from,
                                                  int to_directory, const std::filesystem::path& to,
                                                  unsigned flags) const = 0;
  virtual Result<void, std::error_code> linkat(int from_directory, const std::filesystem::path& from, int to_directory,
                                               const std::filesystem::path& to, int flags) const = 0;
  virtual Result<void, std::error_code> symlinkat(const std::filesystem::path& target, int directory,
                                                  const std::filesystem::path& path) const = 0;
  virtual Result<std::string, std::error_code> readlinkat(int directory, const std::filesystem::path& path) const = 0;
  virtual Result<void, std::error_code> unlinkat(int directory, const std::filesystem::path& path, int flags) const = 0;
  virtual Result<void, std::error_code> mkdirat(int directory, const std::filesystem::path& path,
                                                mode_t mode) const = 0;
  // The names in an open directory, "." and ".." left out, in the order the system gives.
  virtual Result<std::vector<std::string>, std::error_code> list(int directory) const = 0;
  // `operation` is flock's: LOCK_SH, LOCK_EX, LOCK_UN, optionally with LOCK_NB.
  virtual Result<void, std::error_code> flock(int fd, int operation) const = 0;
  // Copies up to `length` bytes from the current offsets; answers how many were copied.
  virtual Result<std::size_t, std::error_code> copy_file_range(int from, int to, std::size_t length) const = 0;
  // Makes `to` share the blocks of `from` (ioctl FICLONE); EOPNOTSUPP/EXDEV where unsupported.
  virtual Result<void, std::error_code> clone_file(int from, int to) const = 0;

  // Calls added later: each is the system call itself unless overridden, so that a wrapper written
  // before them still compiles (and passes them straight to the system).
  // At `offset`, leaving the descriptor's own offset where it was.
  virtual Result<std::size_t, std::error_code> pread(int fd, std::span<std::uint8_t> buffer, off_t offset) const;
  virtual Result<std::size_t, std::error_code> pwrite(int fd, std::span<const std::uint8_t> bytes, off_t offset) const;
  virtual Result<void, std::error_code> ftruncate(int fd, off_t length) const;
  // `flags` are fchmodat's: 0 (Linux refuses AT_SYMLINK_NOFOLLOW).
  virtual Result<void, std::error_code> fchmodat(int directory, const std::filesystem::path& path, mode_t mode,
                                                 int flags) const;
  // `mode` is F_OK or a mask of R_OK, W_OK, X_OK; `flags` are faccessat's (AT_EACCESS: judged by
  // the effective ids, as an open would be).
  virtual Result<void, std::error_code> faccessat(int directory, const std::filesystem::path& path, int mode,
                                                  int flags) const;
  // `whence` is SEEK_SET, SEEK_DATA or SEEK_HOLE (ENXIO: no data from `offset` on).
  virtual Result<off_t, std::error_code> lseek(int fd, off_t offset, int whence) const;

  // --- provided operations, built on the calls above --------------------------------------
  Result<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes) const;
  // Writes all of `bytes` from `offset` on.
  Result<void, std::error_code> write_all_at(int fd, std::span<const std::uint8_t> bytes, off_t offset) const;
  // Copies the first `size` bytes of `from` to `to` (both at offset 0, `to` empty), leaving the
  // holes of a sparse file unwritten where the file system tells them (SEEK_DATA), each run of
  // data copied in the kernel where it can be. ENODATA when `from` ends before `size`.
  Result<void, std::error_code> copy_keeping_holes(int from, int to, std::uint64_t size) const;
  // Reads to the end of the file, but at most `limit` + 1 bytes: a result longer than `limit`
  // tells a file over the bound, even one that grew after it was measured, and an endless one
  // (/dev/zero) cannot fill memory. `size_hint` (the size fstat gave, when the caller has it)
  // sizes the first buffer, so a small file under a large bound costs no large allocation.
  Result<std::string, std::error_code> read_bounded(int fd, std::size_t limit, std::size_t size_hint = 0) const;
  // The same as bytes.
  Result<std::vector<std::uint8_t>, std::error_code> read_bounded_bytes(int fd, std::size_t limit,
                                                                        std::size_t size_hint = 0) const;
  // Like lstat: false when nothing stands at the path; a failure other than ENOENT is passed on.
  Result<bool, std::error_code> exists(const std::filesystem::path& path) const;
  Result<bool, std::error_code> is_directory(const std::filesystem::path& path) const;
  // mkdir -p with `mode`; existing directories are fine, anything else in the way is EEXIST.
  Result<void, std::error_code> create_directories(const std::filesystem::path& path, mode_t mode = 0777) const;
  // mkdir -p with `mode` that follows links at every level, as std::filesystem does: for folders
  // whose data directory or home may be, or lie below, a link the user made. A link to a
  // directory counts as that directory; something else in the way is ENOTDIR, a dangling link
  // where a folder is to be made EEXIST.
  Result<void, std::error_code> create_directories_through_links(const std::filesystem::path& path,
                                                                 mode_t mode = 0777) const;
  // mkdir -p of a folder below `root`, a folder the user chose (a data directory): `root` and
  // its parents are made and followed as `create_directories_through_links` does, the folders
  // below it as `create_directories` does, so a link planted below `root` is still refused. A
  // path that does not lie below `root` (compared as written) is made as `create_directories`.
  Result<void, std::error_code> create_directories_below(const std::filesystem::path& root,
                                                         const std::filesystem::path& path, mode_t mode = 0777) const;
  // Deletes whatever stands at the path, a directory with everything in it, following no link.
  // Absence is fine.
  Result<void, std::error_code> remove_tree(const std::filesystem::path& path) const;
  // Creates a file exclusively, writes it whole and flushes it.
  Result<UniqueFd, std::error_code> create_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                                mode_t mode = 0666, bool flush = true) const;
  // Opens a directory (without following a final link) and fsyncs it.
  Result<void, std::error_code> sync_directory(const std::filesystem::path& directory) const;
};

// The operating system itself.
std::shared_ptr<const FileSystem> real_file_system();

}  // namespace orvane::base
