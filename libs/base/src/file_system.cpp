/*
 * Performs file operations through Linux system calls and hands failures back as `std::error_code`
 * values carrying the errno number. `RealFileSystem` wraps single kernel calls, while the
 * `FileSystem` methods below it combine them into whole writes, bounded reads, sparse copies,
 * folder creation and tree removal. Those combined methods go through the overridable calls, so a
 * different implementation of these changes their behaviour too. The objects hold no state of
 * their own, but read, write, list and the sparse copy move the position of the descriptor they
 * are given.
 */
#include "orvane/base/file_system.hpp"

#include <dirent.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "orvane/base/try.hpp"

namespace orvane::base {

namespace {

// Must run directly after the failed call, since a later library call may overwrite errno.
std::unexpected<std::error_code> last_error() { return std::unexpected(std::error_code(errno, std::generic_category())); }

// For calls that return 0 on success and -1 on failure. A call that returns a count or a position
// does not fit, because a positive result would be taken for an error.
Result<void, std::error_code> checked(int result) {
  if (result != 0) return last_error();
  return {};
}

class RealFileSystem final : public FileSystem {
public:
  Result<UniqueFd, std::error_code> open_at(int directory, const std::filesystem::path& path, int flags,
                                            mode_t mode) const override {
    int fd = -1;
    do {
      // O_CLOEXEC is added whatever the caller passes, so the descriptor is not inherited by a
      // program started through exec. A signal that interrupts the open only repeats it.
      fd = ::openat(directory, path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    return UniqueFd(fd);
  }
  // One successful call, which may deliver fewer bytes than the buffer holds; 0 for a non-empty
  // buffer means the end of the file. Only an interruption is retried.
  Result<std::size_t, std::error_code> read(int fd, std::span<std::uint8_t> buffer) const override {
    for (;;) {
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return last_error();
    }
  }
  // May accept only part of the bytes; `write_all` is the one that carries on until everything is
  // written.
  Result<std::size_t, std::error_code> write(int fd, std::span<const std::uint8_t> bytes) const override {
    for (;;) {
      const ssize_t put = ::write(fd, bytes.data(), bytes.size());
      if (put >= 0) return static_cast<std::size_t>(put);
      if (errno != EINTR) return last_error();
    }
  }
  Result<void, std::error_code> fsync(int fd) const override { return checked(::fsync(fd)); }
  Result<void, std::error_code> fdatasync(int fd) const override { return checked(::fdatasync(fd)); }
  Result<void, std::error_code> start_write_back(int fd) const override {
    // Offset 0 with length 0 covers the file to its end. The flag only starts the writing of dirty
    // pages and does not wait for it, so this gives no durability; that takes `fsync` or
    // `fdatasync`.
    return checked(::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE));
  }
  Result<void, std::error_code> fchmod(int fd, mode_t mode) const override { return checked(::fchmod(fd, mode)); }
  Result<struct stat, std::error_code> fstat(int fd) const override {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return last_error();
    return info;
  }
  Result<struct stat, std::error_code> fstatat(int directory, const std::filesystem::path& path,
                                               int flags) const override {
    struct stat info {};
    if (::fstatat(directory, path.c_str(), &info, flags) != 0) return last_error();
    return info;
  }
  Result<void, std::error_code> statx(int directory, const std::filesystem::path& path, int flags, unsigned mask,
                                      struct statx& out) const override {
    return checked(::statx(directory, path.c_str(), flags, mask, &out));
  }
  Result<void, std::error_code> renameat2(int from_directory, const std::filesystem::path& from, int to_directory,
                                          const std::filesystem::path& to, unsigned flags) const override {
    return checked(::renameat2(from_directory, from.c_str(), to_directory, to.c_str(), flags));
  }
  Result<void, std::error_code> linkat(int from_directory, const std::filesystem::path& from, int to_directory,
                                       const std::filesystem::path& to, int flags) const override {
    return checked(::linkat(from_directory, from.c_str(), to_directory, to.c_str(), flags));
  }
  Result<void, std::error_code> symlinkat(const std::filesystem::path& target, int directory,
                                          const std::filesystem::path& path) const override {
    return checked(::symlinkat(target.c_str(), directory, path.c_str()));
  }
  Result<std::string, std::error_code> readlinkat(int directory, const std::filesystem::path& path) const override {
    // The kernel neither ends the text with a zero nor reports that it cut it short. A result that
    // fills the buffer may therefore be incomplete and is read again with twice the room: a target
    // of 256 characters fills the first buffer and is accepted on the second pass, when 256 is
    // less than 512.
    std::string text(256, '\0');
    for (;;) {
      const ssize_t got = ::readlinkat(directory, path.c_str(), text.data(), text.size());
      if (got < 0) return last_error();
      if (static_cast<std::size_t>(got) < text.size()) {
        text.resize(static_cast<std::size_t>(got));
        return text;
      }
      text.resize(text.size() * 2);
    }
  }
  Result<void, std::error_code> unlinkat(int directory, const std::filesystem::path& path, int flags) const override {
    return checked(::unlinkat(directory, path.c_str(), flags));
  }
  Result<void, std::error_code> mkdirat(int directory, const std::filesystem::path& path, mode_t mode) const override {
    return checked(::mkdirat(directory, path.c_str(), mode));
  }
  Result<std::vector<std::string>, std::error_code> list(int directory) const override {
    // Read straight from the descriptor, from its start: a directory stream over a copy of it
    // took five more calls a listing, and a large library lists every skill's folders.
    if (::lseek(directory, 0, SEEK_SET) < 0) return last_error();
    std::vector<std::string> names;
    // The kernel places `dirent64` records straight into this buffer, so it needs their alignment.
    alignas(dirent64) char buffer[32 * 1024];
    for (;;) {
      const ssize_t got = ::getdents64(directory, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return last_error();
      // Zero marks the end of the directory. An error earlier on drops the names gathered so far
      // instead of returning a partial list.
      if (got == 0) return names;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        // Records vary in length with their names, so the step is the length each record states,
        // not `sizeof(dirent64)`.
        at += entry->d_reclen;
      }
    }
  }
  // Waits through interruptions while the lock is held elsewhere. With LOCK_NB in `operation` a
  // held lock comes back as the error EWOULDBLOCK instead.
  Result<void, std::error_code> flock(int fd, int operation) const override {
    for (;;) {
      if (::flock(fd, operation) == 0) return {};
      if (errno != EINTR) return last_error();
    }
  }
  Result<std::size_t, std::error_code> copy_file_range(int from, int to, std::size_t length) const override {
    for (;;) {
      // The null offsets make the kernel use and advance the positions of both descriptors.
      // `copy_keeping_holes` relies on this to continue with plain reads and writes where the
      // kernel copy stopped.
      const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, length, 0);
      if (copied >= 0) return static_cast<std::size_t>(copied);
      if (errno != EINTR) return last_error();
    }
  }
  Result<void, std::error_code> clone_file(int from, int to) const override {
    // The ioctl is issued on the destination, with the source as its argument.
    return checked(::ioctl(to, FICLONE, from));
  }
};

std::error_code error_of(int number) { return std::error_code(number, std::generic_category()); }

}  // namespace

// Repeats `write` on what is left: if 4 of 10 bytes are taken, the next call gets the remaining 6.
// A failure can leave the first part written.
Result<void, std::error_code> FileSystem::write_all(int fd, std::span<const std::uint8_t> bytes) const {
  while (!bytes.empty()) {
    ORVANE_TRY(put, write(fd, bytes));
    // A write that accepts nothing would keep this loop running forever, so it becomes an I/O
    // error.
    if (*put == 0) return std::unexpected(error_of(EIO));
    bytes = bytes.subspan(*put);
  }
  return {};
}

// Reads at `offset` without moving the descriptor's position, so it does not disturb sequential
// reads on the same descriptor. It may return fewer bytes than asked for.
Result<std::size_t, std::error_code> FileSystem::pread(int fd, std::span<std::uint8_t> buffer, off_t offset) const {
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return last_error();
  }
}

Result<std::size_t, std::error_code> FileSystem::pwrite(int fd, std::span<const std::uint8_t> bytes,
                                                        off_t offset) const {
  for (;;) {
    const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (put >= 0) return static_cast<std::size_t>(put);
    if (errno != EINTR) return last_error();
  }
}

Result<void, std::error_code> FileSystem::ftruncate(int fd, off_t length) const {
  for (;;) {
    if (::ftruncate(fd, length) == 0) return {};
    if (errno != EINTR) return last_error();
  }
}

Result<void, std::error_code> FileSystem::fchmodat(int directory, const std::filesystem::path& path, mode_t mode,
                                                   int flags) const {
  return checked(::fchmodat(directory, path.c_str(), mode, flags));
}

Result<void, std::error_code> FileSystem::faccessat(int directory, const std::filesystem::path& path, int mode,
                                                    int flags) const {
  return checked(::faccessat(directory, path.c_str(), mode, flags));
}

Result<off_t, std::error_code> FileSystem::lseek(int fd, off_t offset, int whence) const {
  const off_t at = ::lseek(fd, offset, whence);
  if (at < 0) return last_error();
  return at;
}

namespace {

// The errors of a copy call that mean "not here" rather than a failed copy.
bool kernel_copy_unsupported(int error) {
  // `copy_keeping_holes` applies this both to the search for data and to the copy call. EXDEV
  // stands for two file systems the kernel will not copy between. Any other error, such as ENOSPC
  // or EIO, ends the copy instead of starting a slower attempt.
  return error == EOPNOTSUPP || error == ENOTTY || error == EXDEV || error == EINVAL || error == ENOSYS;
}

}  // namespace

// Copies only the stretches that hold data and leaves the rest unwritten, so holes stay holes.
// Bytes already in the target under a hole are not cleared, so the target has to start out empty.
// Both descriptors need to be seekable, and their positions are moved. The two flags only ever go
// from true to false: once a facility turns out to be unsupported, it is not tried again for the
// rest of the file.
Result<void, std::error_code> FileSystem::copy_keeping_holes(int from, int to, std::uint64_t size) const {
  constexpr std::size_t buffer_size = 64 * 1024;
  std::vector<std::uint8_t> buffer;
  bool kernel_copy = true;
  bool holes_known = true;
  std::uint64_t at = 0;
  while (at < size) {
    std::uint64_t data = at;
    std::uint64_t end = size;
    if (holes_known) {
      auto found = lseek(from, static_cast<off_t>(at), SEEK_DATA);
      if (!found && found.error().value() == ENXIO) break;  // a hole up to the end
      if (!found) {
        if (!kernel_copy_unsupported(found.error().value())) return std::unexpected(found.error());
        // `data` and `end` keep their starting values here, so the rest of the file is copied as a
        // single stretch, holes included as zeros.
        holes_known = false;
      } else {
        data = static_cast<std::uint64_t>(*found);
        // The end of the file counts as a hole, so this finds an end even for data that runs to
        // the last byte. For a file with data in 0 to 4096, a hole up to 1 MiB and data after it,
        // the first round copies 0 to 4096 and the second starts at 1 MiB.
        ORVANE_TRY(hole, lseek(from, *found, SEEK_HOLE));
        end = std::min<std::uint64_t>(static_cast<std::uint64_t>(*hole), size);
      }
    }
    // The source may have grown beyond `size`; data that starts past it is not part of the copy.
    if (data >= size) break;
    // The searches above moved the source position, and the target has to skip the same hole, so
    // both are set before each stretch.
    ORVANE_TRY_VOID(lseek(from, static_cast<off_t>(data), SEEK_SET));
    ORVANE_TRY_VOID(lseek(to, static_cast<off_t>(data), SEEK_SET));
    std::uint64_t left = end - data;
    while (kernel_copy && left > 0) {
      // Requests are capped at 1 GiB each; the loop takes care of the remainder and of short
      // copies.
      auto copied = copy_file_range(from, to, static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 30)));
      if (!copied) {
        if (!kernel_copy_unsupported(copied.error().value())) return std::unexpected(copied.error());
        // `left` still counts what is missing and both positions stand right after the last copied
        // byte, so the buffered loop below continues from there.
        kernel_copy = false;
        break;
      }
      // The source ended before the promised size, for example because it was cut meanwhile.
      // Without this the loop would never finish.
      if (*copied == 0) return std::unexpected(error_of(ENODATA));
      left -= *copied;
    }
    // Allocated only once the kernel copy has left something over, and then reused for later
    // stretches.
    if (left > 0 && buffer.empty()) buffer.resize(buffer_size);
    while (left > 0) {
      const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      ORVANE_TRY(got, read(from, std::span(buffer.data(), wanted)));
      if (*got == 0) return std::unexpected(error_of(ENODATA));
      ORVANE_TRY_VOID(write_all(to, std::span<const std::uint8_t>(buffer.data(), *got)));
      left -= *got;
    }
    at = end;
  }
  // The holes at the end are the file's length alone.
  return ftruncate(to, static_cast<off_t>(size));
}

// The positional counterpart of `write_all`. The offset has to advance together with the remaining
// bytes, because `pwrite` leaves the descriptor's position alone.
Result<void, std::error_code> FileSystem::write_all_at(int fd, std::span<const std::uint8_t> bytes,
                                                       off_t offset) const {
  while (!bytes.empty()) {
    ORVANE_TRY(put, pwrite(fd, bytes, offset));
    if (*put == 0) return std::unexpected(error_of(EIO));
    bytes = bytes.subspan(*put);
    offset += static_cast<off_t>(*put);
  }
  return {};
}

namespace {

// Fills `out` from the descriptor until its end or `limit` + 1 bytes, growing the buffer as it fills.
template <class Buffer>
Result<Buffer, std::error_code> read_bounded_into(const FileSystem& files, int fd, std::size_t limit,
                                                  std::size_t size_hint) {
  // The one byte beyond the limit lets a caller tell too long from exactly full: with a limit of
  // 10, a result of 11 bytes means the file is larger. SIZE_MAX is kept as it is, because adding 1
  // would wrap to 0.
  const std::size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  Buffer out;
  // The extra byte over the hint leaves room for the read that finds the end: a file of 5000 bytes
  // with that hint gets 5001 and is read without growing. The hint affects only the first
  // allocation, so a wrong one does not change the result.
  out.resize(std::min(cap, std::max<std::size_t>(size_hint + 1, 4096)));
  std::size_t filled = 0;
  while (filled < cap) {
    if (filled == out.size()) out.resize(std::min(cap, out.size() * 2));
    auto* start = reinterpret_cast<std::uint8_t*>(out.data()) + filled;
    ORVANE_TRY(got, files.read(fd, std::span<std::uint8_t>(start, out.size() - filled)));
    if (*got == 0) break;
    filled += *got;
  }
  // Cuts off the unused zero bytes that the resizing added.
  out.resize(filled);
  return out;
}

}  // namespace

Result<std::string, std::error_code> FileSystem::read_bounded(int fd, std::size_t limit, std::size_t size_hint) const {
  return read_bounded_into<std::string>(*this, fd, limit, size_hint);
}

Result<std::vector<std::uint8_t>, std::error_code> FileSystem::read_bounded_bytes(int fd, std::size_t limit,
                                                                                  std::size_t size_hint) const {
  return read_bounded_into<std::vector<std::uint8_t>>(*this, fd, limit, size_hint);
}

// A link counts as existing even when its target is gone. ENOTDIR means a file stands where a
// parent folder would be, so nothing can exist at the path; other errors, such as a denied search,
// leave the question open and are returned.
Result<bool, std::error_code> FileSystem::exists(const std::filesystem::path& path) const {
  auto info = fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
  if (info) return true;
  if (info.error().value() == ENOENT || info.error().value() == ENOTDIR) return false;
  return std::unexpected(info.error());
}

// False for a link to a directory, since the link itself is inspected. `make_folders` relies on
// this to refuse such links below its root.
Result<bool, std::error_code> FileSystem::is_directory(const std::filesystem::path& path) const {
  auto info = fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
  if (info) return S_ISDIR(info->st_mode);
  if (info.error().value() == ENOENT || info.error().value() == ENOTDIR) return false;
  return std::unexpected(info.error());
}

Result<void, std::error_code> FileSystem::create_directories(const std::filesystem::path& path, mode_t mode) const {
  return create_directories_below({}, path, mode);
}

namespace {

enum class Standing { Directory, Other, Nothing };

// What stands at the path once its links are followed.
Result<Standing, std::error_code> standing_through_links(const FileSystem& files, const std::filesystem::path& path) {
  auto info = files.fstatat(AT_FDCWD, path, 0);
  if (info) return S_ISDIR(info->st_mode) ? Standing::Directory : Standing::Other;
  if (info.error().value() == ENOENT || info.error().value() == ENOTDIR) return Standing::Nothing;
  return std::unexpected(info.error());
}

}  // namespace

// Creates missing parents first, by recursion up to the nearest existing folder. Links to
// directories are accepted along the way, unlike in `make_folders`. An empty path is a success
// with nothing done.
Result<void, std::error_code> FileSystem::create_directories_through_links(const std::filesystem::path& path,
                                                                           mode_t mode) const {
  if (path.empty()) return {};
  ORVANE_TRY(standing, standing_through_links(*this, path));
  if (*standing == Standing::Directory) return {};
  if (*standing == Standing::Other) return std::unexpected(error_of(ENOTDIR));
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) ORVANE_TRY_VOID(create_directories_through_links(parent, mode));
  auto made = mkdirat(AT_FDCWD, path, mode);
  if (!made && made.error().value() == EEXIST) {
    // Someone else made it meanwhile, or a dangling link stands there.
    ORVANE_TRY(now, standing_through_links(*this, path));
    if (*now == Standing::Directory) return {};
  }
  // A dangling link lands here with EEXIST: it looks like nothing when followed, yet `mkdirat`
  // finds the name taken.
  return made;
}

namespace {

// The path as written, without a trailing separator or "." parts: how a walk up its parents
// spells it again.
std::filesystem::path spelled(const std::filesystem::path& path) {
  std::filesystem::path normal = path.lexically_normal();
  // `/a/b/` normalises with its trailing separator, and taking the parent turns it into `/a/b`.
  // The root `/` has no relative part and stays as it is.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

// The walk up of `create_directories_below`, `root` spelled already (empty: no root).
Result<void, std::error_code> make_folders(const FileSystem& files, const std::filesystem::path& root,
                                           const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return {};
  // The climb ends at the first existing folder, so links higher up in the path are not looked at.
  ORVANE_TRY(directory, files.is_directory(path));
  if (*directory) return {};
  // The root itself and what lies above it may be reached through links; only the parts below it
  // are held to real folders. A path outside the root never matches here and is treated as if
  // there were no root.
  if (!root.empty() && spelled(path) == root) return files.create_directories_through_links(path, mode);
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) ORVANE_TRY_VOID(make_folders(files, root, parent, mode));
  auto made = files.mkdirat(AT_FDCWD, path, mode);
  if (!made && made.error().value() == EEXIST) {
    // Someone else made it meanwhile, or something else stands there.
    ORVANE_TRY(now, files.is_directory(path));
    if (*now) return {};
  }
  // A file or a link below the root ends here with EEXIST, since `is_directory` is false for both.
  return made;
}

}  // namespace

Result<void, std::error_code> FileSystem::create_directories_below(const std::filesystem::path& root,
                                                                   const std::filesystem::path& path,
                                                                   mode_t mode) const {
  // The root is spelled once, before the climb, so that `/data/` matches the parent `/data`
  // reached from `/data/x`.
  return make_folders(*this, root.empty() ? root : spelled(root), path, mode);
}

// Removes whatever stands at the path, depth first. Something already gone, at the start or by the
// time it is removed, counts as success. Other errors stop at once and leave the tree partly
// removed.
Result<void, std::error_code> FileSystem::remove_tree(const std::filesystem::path& path) const {
  auto info = fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
  if (!info) {
    if (info.error().value() == ENOENT) return {};
    return std::unexpected(info.error());
  }
  // A link is removed as an entry; the tree it points to is not touched.
  if (!S_ISDIR(info->st_mode)) {
    auto removed = unlinkat(AT_FDCWD, path, 0);
    if (!removed && removed.error().value() == ENOENT) return {};
    return removed;
  }
  // O_NOFOLLOW makes the open fail if a link has replaced the folder since it was inspected. The
  // mode change and the listing below use this descriptor, so they act on the folder that was
  // opened; a mode of 0555 becomes 0755.
  ORVANE_TRY(directory, open_at(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  // A read-only folder (a sealed one of the content store) is opened up before it is emptied.
  if ((info->st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR))
    ORVANE_TRY_VOID(fchmod(directory->get(), (info->st_mode & 07777) | S_IRWXU));
  ORVANE_TRY(names, list(directory->get()));
  // Closed before the recursion, so a deep tree does not hold one open descriptor per level.
  directory->reset();
  for (const std::string& name : *names) ORVANE_TRY_VOID(remove_tree(path / name));
  auto removed = unlinkat(AT_FDCWD, path, AT_REMOVEDIR);
  if (!removed && removed.error().value() == ENOENT) return {};
  return removed;
}

// O_EXCL makes an existing name, a link included, fail with EEXIST instead of being overwritten.
// On success the caller owns the descriptor, still open for writing. If writing or flushing fails,
// the descriptor is closed but the new file stays.
Result<UniqueFd, std::error_code> FileSystem::create_file(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> bytes, mode_t mode,
                                                          bool flush) const {
  ORVANE_TRY(fd, open_at(AT_FDCWD, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
  ORVANE_TRY_VOID(write_all(fd->get(), bytes));
  if (flush) ORVANE_TRY_VOID(fsync(fd->get()));
  return std::move(*fd);
}

// Flushes the directory's entries: syncing a new or renamed file does not by itself secure its
// name after a crash.
Result<void, std::error_code> FileSystem::sync_directory(const std::filesystem::path& directory) const {
  ORVANE_TRY(fd, open_at(AT_FDCWD, directory, O_RDONLY | O_DIRECTORY));
  return fsync(fd->get());
}

std::shared_ptr<const FileSystem> real_file_system() {
  // Created on first use, safely even when several threads ask at once, and shared from then on.
  static const std::shared_ptr<const FileSystem> real = std::make_shared<RealFileSystem>();
  return real;
}

}  // namespace orvane::base
