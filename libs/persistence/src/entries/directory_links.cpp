/*
 * Wraps the Linux file calls that create, compare, move and remove directory links, turning errno
 * values into entry failures. Paths are examined with lstat, so a link is judged as itself and a
 * dangling one still counts as present. Content comparison walks two trees in step, while identity
 * comparison uses device and inode numbers, which survive a rename and are shared by hard links.
 * Callers combine these primitives into staged changes: link_identity and the no-replace renames
 * refuse an occupied destination, and exchange swaps two occupied names in one step.
 */
#include "orvane/persistence/entries/directory_links.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "entries/lexical_path.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"

namespace orvane::persistence::entry_materialization {

namespace fs = std::filesystem;

namespace {

// A C string ends at its first NUL, so a path such as "/a\0b" would reach the system as "/a".
// Functions that pass c_str() on therefore refuse such paths first.
bool holds_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

// lstat that reports NUL bytes as EINVAL, as the system would.
int lstat_path(const fs::path& path, struct stat& info) {
  // The error number is returned directly, with 0 for success, so callers needn't read errno after
  // other calls may have changed it.
  if (holds_nul(path)) return EINVAL;
  return ::lstat(path.c_str(), &info) == 0 ? 0 : errno;
}

// The size is kept for each kind, but compare_nodes uses it for regular files alone. Because the
// stat data comes from lstat, a symbolic link falls under Other.
NodeShape shape_of(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return {NodeKind::Directory, static_cast<std::uintmax_t>(info.st_size)};
  if (S_ISREG(info.st_mode)) return {NodeKind::RegularFile, static_cast<std::uintmax_t>(info.st_size)};
  return {NodeKind::Other, static_cast<std::uintmax_t>(info.st_size)};
}

EntryResult<std::vector<char>> read_whole(const fs::path& path) {
  // The path was examined before this open and may have changed since. O_NOFOLLOW makes a link
  // that took its place fail, and O_NONBLOCK keeps a FIFO from blocking the open.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::unexpected(system_failure(errno));
  std::vector<char> bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      // A signal that interrupts the read before data arrives is no failure, so the same read is
      // tried again.
      if (errno == EINTR) continue;
      return std::unexpected(system_failure(errno));
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return bytes;
}

// Directory iteration has no defined order, so the names are sorted to let two listings be
// compared index by index.
EntryResult<std::vector<std::string>> sorted_names(const fs::path& directory) {
  std::error_code error;
  fs::directory_iterator it(directory, error);
  if (error) return std::unexpected(system_failure(error.value()));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return std::unexpected(system_failure(error.value()));
    names.push_back(it->path().filename().native());
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop before the
  // check inside it can run. Without this check a partial listing would pass as complete.
  if (error) return std::unexpected(system_failure(error.value()));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

namespace unix {

EntryResult<void> remove_entity(const fs::path& path) {
  struct stat info {};
  if (int error = lstat_path(path, info); error != 0) {
    // A missing path is already the wanted result, which makes a repeated removal succeed. The
    // unlink below treats ENOENT the same way, in case the name vanishes after the lstat.
    if (error == ENOENT) return {};
    return std::unexpected(system_failure(error));
  }
  if (S_ISLNK(info.st_mode) || S_ISREG(info.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(system_failure(errno));
    return {};
  }
  if (S_ISDIR(info.st_mode)) {
    std::error_code error;
    fs::remove_all(path, error);  // removes links inside the tree as links
    if (error) return std::unexpected(system_failure(error.value()));
    return {};
  }
  // Sockets, FIFOs and device nodes are left in place and reported as unsupported.
  return std::unexpected(fixed_failure("unsupported_entry_type", unsupported_entity_text));
}

// The parent of the entry must exist already. An occupied entry name fails with EEXIST, since
// symlink doesn't replace anything.
EntryResult<void> create_directory_redirect(const fs::path& target, const fs::path& entry) {
  if (holds_nul(target) || holds_nul(entry)) return std::unexpected(link_failure(EINVAL));
  if (::symlink(target.c_str(), entry.c_str()) != 0) return std::unexpected(link_failure(errno));
  return {};
}

}  // namespace unix

EntryResult<void> create_directory_link(const fs::path& target, const fs::path& entry) {
  struct stat info {};
  if (int error = lstat_path(target, info); error != 0) return std::unexpected(system_failure(error));
  // lstat doesn't follow links, so a target that is itself a link to a directory is refused too.
  if (!S_ISDIR(info.st_mode)) {
    return std::unexpected(fixed_failure("center_artifact_not_directory", not_ordinary_directory_text));
  }
  // Gives an occupied destination its own failure code. If something takes the name after this
  // check, the symlink call still refuses to overwrite it.
  if (lstat_path(entry, info) == 0) {
    return std::unexpected(fixed_failure("agent_entry_destination_exists", destination_exists_text));
  }
  const fs::path parent = entry.parent_path();
  if (parent.empty()) return std::unexpected(fixed_failure("agent_entry_no_parent", agent_entry_no_parent_text));
  // Checked before create_directories, which would otherwise create a directory under the name cut
  // off at the NUL.
  if (holds_nul(parent)) return std::unexpected(link_failure(EINVAL));
  std::error_code error;
  fs::create_directories(parent, error);  // 0777 before the umask
  if (error) return std::unexpected(link_failure(error.value()));
  return unix::create_directory_redirect(target, entry);
}

// Compares the link's text with the target without visiting the target, so a dangling link can
// still match. A missing entry or one that isn't a link gives false, not an error.
EntryResult<bool> redirect_points_to(const fs::path& entry, const fs::path& target) {
  struct stat info {};
  if (int error = lstat_path(entry, info); error != 0) {
    if (error == ENOENT) return false;
    return std::unexpected(system_failure(error));
  }
  if (!S_ISLNK(info.st_mode)) return false;
  std::error_code error;
  fs::path text = fs::read_symlink(entry, error);
  if (error) return std::unexpected(system_failure(error.value()));
  fs::path resolved;
  if (text.is_absolute()) {
    resolved = text;
  } else {
    fs::path parent = entry.parent_path();
    if (parent.empty()) return std::unexpected(fixed_failure("entry_no_parent", entry_no_parent_text));
    // Relative link text counts from the folder that holds the link: for entry /h/s/x with the
    // text "y", the path compared is /h/s/y.
    resolved = parent / text;
  }
  return lexical_components(resolved.native()) == lexical_components(target.native());
}

// The shapes must come from lstat on these same paths, as both callers do. Equality covers names,
// kinds and file bytes; permissions and times are not looked at.
EntryResult<bool> compare_nodes(const fs::path& left, const fs::path& right, NodeShape left_shape,
                                NodeShape right_shape) {
  const bool left_dir = left_shape.kind == NodeKind::Directory;
  const bool right_dir = right_shape.kind == NodeKind::Directory;
  const bool left_file = left_shape.kind == NodeKind::RegularFile;
  const bool right_file = right_shape.kind == NodeKind::RegularFile;
  if (left_dir != right_dir || left_file != right_file) return false;
  if (left_file) {
    // Files of 10 and 12 bytes are told apart here without opening either one.
    if (left_shape.size != right_shape.size) return false;
    ORVANE_TRY(left_bytes, read_whole(left));
    ORVANE_TRY(right_bytes, read_whole(right));
    return *left_bytes == *right_bytes;
  }
  // Two nodes of kind Other agree on both flags and reach this line; they count as different.
  if (!left_dir) return false;
  ORVANE_TRY(left_names, sorted_names(left));
  ORVANE_TRY(right_names, sorted_names(right));
  if (left_names->size() != right_names->size()) return false;
  for (std::size_t i = 0; i < left_names->size(); ++i) {
    // Both lists are sorted and equally long, so the first index with differing names proves the
    // trees differ. Two empty directories skip the loop and match.
    if ((*left_names)[i] != (*right_names)[i]) return false;
    const fs::path left_child = left / (*left_names)[i];
    const fs::path right_child = right / (*right_names)[i];
    struct stat left_info {}, right_info {};
    if (int error = lstat_path(left_child, left_info); error != 0) return std::unexpected(system_failure(error));
    if (int error = lstat_path(right_child, right_info); error != 0) return std::unexpected(system_failure(error));
    // A link on either side makes the trees unequal, even if both links carry the same text.
    if (S_ISLNK(left_info.st_mode) || S_ISLNK(right_info.st_mode)) return false;
    auto same = compare_nodes(left_child, right_child, shape_of(left_info), shape_of(right_info));
    // Passes on both an error and a plain false, so the walk ends at the first difference.
    if (!same || !*same) return same;
  }
  return true;
}

EntryResult<bool> entity_matches(const fs::path& left, const fs::path& right) {
  struct stat left_info {}, right_info {};
  if (int error = lstat_path(left, left_info); error != 0) {
    // Nothing equals a missing path, so two missing paths don't match either.
    if (error == ENOENT) return false;
    return std::unexpected(system_failure(error));
  }
  if (int error = lstat_path(right, right_info); error != 0) {
    if (error == ENOENT) return false;
    return std::unexpected(system_failure(error));
  }
  if (S_ISLNK(left_info.st_mode) || S_ISLNK(right_info.st_mode)) return false;
  return compare_nodes(left, right, shape_of(left_info), shape_of(right_info));
}

EntryResult<bool> matches_recorded_identity(const fs::path& path, std::optional<std::string_view> recorded) {
  // With no recorded identity there is nothing to contradict, so the path is accepted unseen. Once
  // one is recorded, a missing path is an error and not false.
  if (!recorded) return true;
  ORVANE_TRY(expected, replacement::parse_entry_identity(*recorded));
  ORVANE_TRY(actual, replacement::unix::identity(path));
  return *actual == *expected;
}

namespace replacement {

EntryResult<bool> exists(const fs::path& path) {
  struct stat info {};
  int error = lstat_path(path, info);
  if (error == 0) return true;
  if (error == ENOENT) return false;
  return std::unexpected(system_failure(error));
}

namespace unix {

EntryResult<void> link_identity(const fs::path& existing, const fs::path& new_name) {
  if (holds_nul(existing) || holds_nul(new_name)) return std::unexpected(link_failure(EINVAL));
  // Flag 0 means that a symbolic link is not followed: the link itself gains a second name with
  // the same device and inode numbers. An occupied new name fails with EEXIST, so this also serves
  // as a no-overwrite publish.
  if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, new_name.c_str(), 0) != 0) {
    return std::unexpected(link_failure(errno));
  }
  return {};
}

namespace {

// renameat2 flags a file system lacks come back as EINVAL: that means unsupported here.
EntryFailure rename_failure(int error_number) {
  if (error_number == EINVAL) return classified_link_failure(link_unsupported, error_number);
  return link_failure(error_number);
}

}  // namespace

EntryResult<void> move_unoccupied(const fs::path& from, const fs::path& to) {
  if (holds_nul(from) || holds_nul(to)) return std::unexpected(link_failure(EINVAL));
  // RENAME_NOREPLACE makes the kernel test for a free destination and rename in one step, leaving
  // no gap between an existence check and the move.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return std::unexpected(rename_failure(errno));
  }
  return {};
}

EntryResult<void> exchange(const fs::path& first, const fs::path& second) {
  if (holds_nul(first) || holds_nul(second)) return std::unexpected(link_failure(EINVAL));
  // Both names must exist. The swap is atomic, so at no moment is either name empty.
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) {
    return std::unexpected(rename_failure(errno));
  }
  return {};
}

EntryResult<EntryIdentity> identity(const fs::path& path) {
  struct stat info {};
  if (int error = lstat_path(path, info); error != 0) return std::unexpected(system_failure(error));
  // An inode number is unique only within its device, so the two are kept and compared as a pair.
  return EntryIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace unix
}  // namespace replacement

namespace backup::unix {

// Same kernel call as move_unoccupied, but errors go through system_failure, so an EINVAL is not
// classed as an unsupported link operation here.
EntryResult<void> rename_unoccupied(const fs::path& from, const fs::path& to) {
  if (holds_nul(from) || holds_nul(to)) return std::unexpected(system_failure(EINVAL));
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return std::unexpected(system_failure(errno));
  }
  return {};
}

}  // namespace backup::unix

}  // namespace orvane::persistence::entry_materialization
