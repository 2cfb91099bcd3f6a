/*
 * Wraps another FileSystem to show how callers cope with failing calls, lost flushes and crashes.
 * Each operation first passes through count, which numbers it and may supply an error in place of
 * the real call; otherwise it is forwarded to inner_. Writes also record the file's earlier size
 * in unflushed_, a successful flush drops that record, and crash cuts the files still recorded
 * back to it. Arm a fault with fail_call or drop_flush, run the code, then read fault_injected and
 * the counters. One mutex guards this state and is not held during calls to inner_.
 */
#include "orvane/base/faulty_file_system.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvane::base {

namespace {

// The generic category lets callers compare an injected code with std::errc values such as
// no_space_on_device.
std::unexpected<std::error_code> failure(int error_number) {
  return std::unexpected(std::error_code(error_number, std::generic_category()));
}

}  // namespace

FaultyFileSystem::FaultyFileSystem(std::shared_ptr<const FileSystem> inner) : inner_(std::move(inner)) {}

FaultyFileSystem::~FaultyFileSystem() = default;

// Arms a single failure and cancels an armed dropped flush. The index is zero-based and counts
// from the last reset, not from this call, since the counters are left alone: after five calls,
// index 5 fails the next one and index 3 no longer fires. With a kind given, only calls of that
// kind count towards the index.
void FaultyFileSystem::fail_call(std::size_t index, int error_number, std::optional<FsCall> kind) {
  std::lock_guard lock(mutex_);
  fault_ = Fault{index, error_number, kind};
  dropped_flush_.reset();
  injected_ = false;
}

// Arms the loss of one flush, numbered from zero across fsync and fdatasync together since the
// last reset. It replaces a fault set by fail_call.
void FaultyFileSystem::drop_flush(std::size_t index) {
  std::lock_guard lock(mutex_);
  fault_.reset();
  dropped_flush_ = index;
  injected_ = false;
}

// Clears faults and counters but keeps skip_flushes_ and the records in unflushed_, so a later
// crash still cuts files written before the reset.
void FaultyFileSystem::reset() {
  std::lock_guard lock(mutex_);
  fault_.reset();
  dropped_flush_.reset();
  injected_ = false;
  calls_ = 0;
  flushes_ = 0;
  calls_by_kind_.clear();
  flushed_directories_.clear();
}

// While set, flushes report success without reaching inner_, yet they are still counted and still
// make the data durable as far as crash is concerned.
void FaultyFileSystem::skip_flushes(bool skip) {
  std::lock_guard lock(mutex_);
  skip_flushes_ = skip;
}

std::size_t FaultyFileSystem::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t FaultyFileSystem::calls(FsCall kind) const {
  std::lock_guard lock(mutex_);
  const auto found = calls_by_kind_.find(kind);
  return found == calls_by_kind_.end() ? 0 : found->second;
}

bool FaultyFileSystem::fault_injected() const {
  std::lock_guard lock(mutex_);
  return injected_;
}

// Models a power loss by cutting each file with unflushed changes to its recorded size. Only the
// length is put back: bytes overwritten below that size keep their new values. The cuts call the
// system directly, so they are neither counted nor hit by an armed fault.
void FaultyFileSystem::crash() {
  std::lock_guard lock(mutex_);
  for (auto& [key, file] : unflushed_) {
    (void)::ftruncate(file.file.get(), file.flushed_size);
  }
  unflushed_.clear();
}

// Returns the error to inject, or nothing when the call should go ahead. Both counters advance
// even with no fault armed. For a fault on Write with index 1, the first write sees of_kind 0 and
// passes, the second sees 1 and fails, and injected_ then lets later calls through.
std::optional<int> FaultyFileSystem::count(FsCall kind) const {
  std::lock_guard lock(mutex_);
  const std::size_t overall = calls_++;
  const std::size_t of_kind = calls_by_kind_[kind]++;
  if (!fault_ || injected_) return std::nullopt;
  // SIZE_MAX marks a call of another kind, which must not match the armed index.
  const std::size_t index = fault_->kind ? (*fault_->kind == kind ? of_kind : SIZE_MAX) : overall;
  if (index != fault_->index) return std::nullopt;
  injected_ = true;
  return fault_->error_number;
}

// Runs before a write, because the size it reads is taken as the durable one: a file of 100
// flushed bytes is recorded with 100 before an append of 50, and a crash cuts it back to 100.
// Descriptors that are not regular files are ignored.
void FaultyFileSystem::note_write(int fd) const {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
  std::lock_guard lock(mutex_);
  // Device and inode identify the file, so writes through different descriptors or names share one
  // record.
  const FileKey key{info.st_dev, info.st_ino};
  // The first record stands until a flush, since by a second write the file's size may already
  // include unflushed bytes.
  if (unflushed_.contains(key)) return;
  // A descriptor of its own lets crash reach the file after the caller has closed theirs or the
  // file was renamed.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  unflushed_.emplace(key, Unflushed{UniqueFd(copy), info.st_size, false});
}

void FaultyFileSystem::note_flush(int fd, bool dropped) const {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return;
  std::lock_guard lock(mutex_);
  const auto found = unflushed_.find(FileKey{info.st_dev, info.st_ino});
  if (found == unflushed_.end()) return;
  if (dropped) {
    // A lost flush marks the record so that a later successful flush does not erase it. Linux may
    // likewise mark pages clean after a failed write-back, so a second fsync that succeeds does
    // not prove they reached the disk.
    found->second.lost = true;
  } else if (!found->second.lost) {
    unflushed_.erase(found);
  }
}

// Shared by fsync and fdatasync. A fault from fail_call returns before flushes_ advances, so it
// does not use up a flush number.
Result<void, std::error_code> FaultyFileSystem::flush(FsCall kind, int fd) const {
  if (auto fault = count(kind)) return failure(*fault);
  bool dropped = false;
  bool skipped = false;
  {
    // The lock ends with this block because note_flush and note_directory_flush take the mutex
    // themselves.
    std::lock_guard lock(mutex_);
    skipped = skip_flushes_;
    const std::size_t index = flushes_++;
    if (dropped_flush_ && !injected_ && *dropped_flush_ == index) {
      injected_ = true;
      dropped = true;
    }
  }
  // Takes precedence over skipping: the caller gets EIO and inner_ is not called.
  if (dropped) {
    note_flush(fd, true);
    return failure(EIO);
  }
  Result<void, std::error_code> done = skipped                 ? Result<void, std::error_code>()
                                       : kind == FsCall::Fsync ? inner_->fsync(fd)
                                                               : inner_->fdatasync(fd);
  // After a real failure the record stays, so a crash still cuts the file.
  if (!done) return done;
  note_flush(fd, false);
  note_directory_flush(fd);
  return done;
}

// Records which directory was flushed, so that a caller can check that a rename or new entry was
// made durable. A descriptor carries no path, so it is read from the /proc link; if that fails,
// the flush goes unrecorded without an error.
void FaultyFileSystem::note_directory_flush(int fd) const {
  struct stat info{};
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) return;
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  if (error) return;
  std::lock_guard lock(mutex_);
  flushed_directories_.push_back(std::move(path));
}

std::vector<std::filesystem::path> FaultyFileSystem::flushed_directories() const {
  std::lock_guard lock(mutex_);
  return flushed_directories_;
}

Result<UniqueFd, std::error_code> FaultyFileSystem::open_at(int directory, const std::filesystem::path& path, int flags,
                                                            mode_t mode) const {
  // Counting comes before the real call, so an injected failure leaves the file system untouched:
  // nothing is created or truncated.
  if (auto fault = count(FsCall::Open)) return failure(*fault);
  auto opened = inner_->open_at(directory, path, flags, mode);
  // Truncating drops flushed data too; the file's durable size is then unknown, so take zero.
  if (opened && (flags & O_TRUNC) != 0) note_write(opened->get());
  return opened;
}

Result<std::size_t, std::error_code> FaultyFileSystem::read(int fd, std::span<std::uint8_t> buffer) const {
  if (auto fault = count(FsCall::Read)) return failure(*fault);
  return inner_->read(fd, buffer);
}

Result<std::size_t, std::error_code> FaultyFileSystem::write(int fd, std::span<const std::uint8_t> bytes) const {
  if (auto fault = count(FsCall::Write)) return failure(*fault);
  note_write(fd);
  return inner_->write(fd, bytes);
}

Result<std::size_t, std::error_code> FaultyFileSystem::pread(int fd, std::span<std::uint8_t> buffer,
                                                             off_t offset) const {
  if (auto fault = count(FsCall::PositionalRead)) return failure(*fault);
  return inner_->pread(fd, buffer, offset);
}

Result<std::size_t, std::error_code> FaultyFileSystem::pwrite(int fd, std::span<const std::uint8_t> bytes,
                                                              off_t offset) const {
  if (auto fault = count(FsCall::PositionalWrite)) return failure(*fault);
  note_write(fd);
  return inner_->pwrite(fd, bytes, offset);
}

Result<void, std::error_code> FaultyFileSystem::ftruncate(int fd, off_t length) const {
  if (auto fault = count(FsCall::Truncate)) return failure(*fault);
  // A cut below the flushed size loses flushed data too; a crash then leaves at most the new size.
  note_write(fd);
  auto cut = inner_->ftruncate(fd, length);
  struct stat info {};
  if (cut && ::fstat(fd, &info) == 0) {
    std::lock_guard lock(mutex_);
    const auto found = unflushed_.find(FileKey{info.st_dev, info.st_ino});
    // Without this, a file recorded at 100 bytes and cut to 40 would be grown back to 100 by
    // crash, the gap filled with zeros. Growing a file leaves its record alone.
    if (found != unflushed_.end() && found->second.flushed_size > length) found->second.flushed_size = length;
  }
  return cut;
}

Result<void, std::error_code> FaultyFileSystem::fsync(int fd) const { return flush(FsCall::Fsync, fd); }
Result<void, std::error_code> FaultyFileSystem::fdatasync(int fd) const { return flush(FsCall::Fdatasync, fd); }

Result<void, std::error_code> FaultyFileSystem::start_write_back(int fd) const {
  if (auto fault = count(FsCall::WriteBack)) return failure(*fault);
  return inner_->start_write_back(fd);
}

Result<void, std::error_code> FaultyFileSystem::fchmod(int fd, mode_t mode) const {
  if (auto fault = count(FsCall::Fchmod)) return failure(*fault);
  return inner_->fchmod(fd, mode);
}

Result<void, std::error_code> FaultyFileSystem::fchmodat(int directory, const std::filesystem::path& path, mode_t mode,
                                                         int flags) const {
  if (auto fault = count(FsCall::Chmod)) return failure(*fault);
  return inner_->fchmodat(directory, path, mode, flags);
}

Result<void, std::error_code> FaultyFileSystem::faccessat(int directory, const std::filesystem::path& path, int mode,
                                                          int flags) const {
  if (auto fault = count(FsCall::Access)) return failure(*fault);
  return inner_->faccessat(directory, path, mode, flags);
}

Result<struct stat, std::error_code> FaultyFileSystem::fstat(int fd) const {
  if (auto fault = count(FsCall::Fstat)) return failure(*fault);
  return inner_->fstat(fd);
}

Result<struct stat, std::error_code> FaultyFileSystem::fstatat(int directory, const std::filesystem::path& path,
                                                               int flags) const {
  if (auto fault = count(FsCall::Fstatat)) return failure(*fault);
  return inner_->fstatat(directory, path, flags);
}

Result<void, std::error_code> FaultyFileSystem::statx(int directory, const std::filesystem::path& path, int flags,
                                                      unsigned mask, struct statx& out) const {
  if (auto fault = count(FsCall::Statx)) return failure(*fault);
  return inner_->statx(directory, path, flags, mask, out);
}

Result<void, std::error_code> FaultyFileSystem::renameat2(int from_directory, const std::filesystem::path& from,
                                                          int to_directory, const std::filesystem::path& to,
                                                          unsigned flags) const {
  if (auto fault = count(FsCall::Rename)) return failure(*fault);
  return inner_->renameat2(from_directory, from, to_directory, to, flags);
}

Result<void, std::error_code> FaultyFileSystem::linkat(int from_directory, const std::filesystem::path& from,
                                                       int to_directory, const std::filesystem::path& to,
                                                       int flags) const {
  if (auto fault = count(FsCall::Link)) return failure(*fault);
  return inner_->linkat(from_directory, from, to_directory, to, flags);
}

Result<void, std::error_code> FaultyFileSystem::symlinkat(const std::filesystem::path& target, int directory,
                                                          const std::filesystem::path& path) const {
  if (auto fault = count(FsCall::Symlink)) return failure(*fault);
  return inner_->symlinkat(target, directory, path);
}

Result<std::string, std::error_code> FaultyFileSystem::readlinkat(int directory,
                                                                  const std::filesystem::path& path) const {
  if (auto fault = count(FsCall::Readlink)) return failure(*fault);
  return inner_->readlinkat(directory, path);
}

Result<void, std::error_code> FaultyFileSystem::unlinkat(int directory, const std::filesystem::path& path,
                                                         int flags) const {
  if (auto fault = count(FsCall::Unlink)) return failure(*fault);
  return inner_->unlinkat(directory, path, flags);
}

Result<void, std::error_code> FaultyFileSystem::mkdirat(int directory, const std::filesystem::path& path,
                                                        mode_t mode) const {
  if (auto fault = count(FsCall::Mkdir)) return failure(*fault);
  return inner_->mkdirat(directory, path, mode);
}

Result<std::vector<std::string>, std::error_code> FaultyFileSystem::list(int directory) const {
  if (auto fault = count(FsCall::List)) return failure(*fault);
  return inner_->list(directory);
}

Result<void, std::error_code> FaultyFileSystem::flock(int fd, int operation) const {
  if (auto fault = count(FsCall::Flock)) return failure(*fault);
  return inner_->flock(fd, operation);
}

Result<std::size_t, std::error_code> FaultyFileSystem::copy_file_range(int from, int to, std::size_t length) const {
  if (auto fault = count(FsCall::CopyRange)) return failure(*fault);
  // Only the destination changes, so the source needs no record.
  note_write(to);
  return inner_->copy_file_range(from, to, length);
}

Result<void, std::error_code> FaultyFileSystem::clone_file(int from, int to) const {
  if (auto fault = count(FsCall::Clone)) return failure(*fault);
  // Recorded first, so the record remains even when the clone then fails.
  note_write(to);
  return inner_->clone_file(from, to);
}

}  // namespace orvane::base
