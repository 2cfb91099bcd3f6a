#pragma once
// A file system for fault tests: it passes every call on to another one (the real one by
// default) and can make one chosen call fail with a chosen errno, or drop a flush.
//
// Calls are counted in the order they arrive, all kinds together and per kind, so a test can
// first run an operation once to count its calls and then fail each of them in turn. A dropped
// flush answers EIO and loses the file's unflushed data, as Linux does after a failed fsync: a
// later successful flush of that file does not bring the data back. `crash` then plays a power
// loss: every file written since its last successful flush is cut back to the size it had
// then. Names (creations, renames, links) survive a crash; only file data is forgotten.
//
// Thread safe; meant for tests only.

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "orvane/base/file_system.hpp"

namespace orvane::base {

enum class FsCall {
  Open, Read, Write, Fsync, Fdatasync, WriteBack, Fchmod, Fstat, Fstatat, Statx, Rename,
  Link, Symlink, Readlink, Unlink, Mkdir, List, Flock, CopyRange, Clone, PositionalRead, PositionalWrite,
  Truncate, Chmod, Access,
};

class FaultyFileSystem final : public FileSystem {
public:
  explicit FaultyFileSystem(std::shared_ptr<const FileSystem> inner = real_file_system());
  ~FaultyFileSystem() override;

  // Fails the call with this index (from 0, counted since the last `reset`) among all calls, or
  // among the calls of `kind` when one is given. One fault at a time; a new one replaces it.
  void fail_call(std::size_t index, int error_number, std::optional<FsCall> kind = std::nullopt);
  // Drops the flush (fsync or fdatasync) with this index, counted among flushes.
  void drop_flush(std::size_t index);
  // Forgets the planned fault and restarts the counts.
  void reset();
  // While on, a flush succeeds without reaching the disk (and counts as done for `crash`), though
  // it can still be made to fail: for laying out a test's starting state quickly, and for sweeps
  // that fail calls without playing a crash.
  void skip_flushes(bool skip);

  std::size_t calls() const;
  std::size_t calls(FsCall kind) const;
  // True once the planned fault was injected.
  bool fault_injected() const;
  // The directories successfully fsynced since the last `reset`, in order, by the path they
  // had when flushed.
  std::vector<std::filesystem::path> flushed_directories() const;
  // Cuts every file with unflushed data back to its last flushed size.
  void crash();

  Result<UniqueFd, std::error_code> open_at(int directory, const std::filesystem::path& path, int flags,
                                            mode_t mode = 0) const override;
  Result<std::size_t, std::error_code> read(int fd, std::span<std::uint8_t> buffer) const override;
  Result<std::size_t, std::error_code> write(int fd, std::span<const std::uint8_t> bytes) const override;
  Result<std::size_t, std::error_code> pread(int fd, std::span<std::uint8_t> buffer, off_t offset) const override;
  Result<std::size_t, std::error_code> pwrite(int fd, std::span<const std::uint8_t> bytes, off_t offset) const override;
  Result<void, std::error_code> ftruncate(int fd, off_t length) const override;
  Result<void, std::error_code> fsync(int fd) const override;
  Result<void, std::error_code> fdatasync(int fd) const override;
  Result<void, std::error_code> start_write_back(int fd) const override;
  Result<void, std::error_code> fchmod(int fd, mode_t mode) const override;
  Result<void, std::error_code> fchmodat(int directory, const std::filesystem::path& path, mode_t mode,
                                         int flags) const override;
  Result<void, std::error_code> faccessat(int directory, const std::filesystem::path& path, int mode,
                                          int flags) const override;
  Result<struct stat, std::error_code> fstat(int fd) const override;
  Result<struct stat, std::error_code> fstatat(int directory, const std::filesystem::path& path,
                                               int flags) const override;
  Result<void, std::error_code> statx(int directory, const std::filesystem::path& path, int flags, unsigned mask,
                                      struct statx& out) const override;
  Result<void, std::error_code> renameat2(int from_directory, const std::filesystem::path& from, int to_directory,
                                          const std::filesystem::path& to, unsigned flags) const override;
  Result<void, std::error_code> linkat(int from_directory, const std::filesystem::path& from, int to_directory,
                                       const std::filesystem::path& to, int flags) const override;
  Result<void, std::error_code> symlinkat(const std::filesystem::path& target, int directory,
                                          const std::filesystem::path& path) const override;
  Result<std::string, std::error_code> readlinkat(int directory, const std::filesystem::path& path) const override;
  Result<void, std::error_code> unlinkat(int directory, const std::filesystem::path& path, int flags) const override;
  Result<void, std::error_code> mkdirat(int directory, const std::filesystem::path& path, mode_t mode) const override;
  Result<std::vector<std::string>, std::error_code> list(int directory) const override;
  Result<void, std::error_code> flock(int fd, int operation) const override;
  Result<std::size_t, std::error_code> copy_file_range(int from, int to, std::size_t length) const override;
  Result<void, std::error_code> clone_file(int from, int to) const override;

private:
  struct Unflushed {
    UniqueFd file;  // a copy of a descriptor of the file, so a crash can cut it after renames
    off_t flushed_size = 0;
    bool lost = false;  // a dropped flush lost its data for good
  };
  using FileKey = std::pair<dev_t, ino_t>;

  // Counts the call; the errno to fail it with, if it is the planned one.
  std::optional<int> count(FsCall kind) const;
  void note_write(int fd) const;
  void note_flush(int fd, bool dropped) const;
  void note_directory_flush(int fd) const;
  Result<void, std::error_code> flush(FsCall kind, int fd) const;

  std::shared_ptr<const FileSystem> inner_;
  mutable std::mutex mutex_;
  mutable std::size_t calls_ = 0;
  mutable std::map<FsCall, std::size_t> calls_by_kind_;
  mutable std::size_t flushes_ = 0;
  struct Fault {
    std::size_t index = 0;
    int error_number = 0;
    std::optional<FsCall> kind;
  };
  std::optional<Fault> fault_;
  std::optional<std::size_t> dropped_flush_;
  bool skip_flushes_ = false;
  mutable bool injected_ = false;
  mutable std::map<FileKey, Unflushed> unflushed_;
  mutable std::vector<std::filesystem::path> flushed_directories_;
};

}  // namespace orvane::base
