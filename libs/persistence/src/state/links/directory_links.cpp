/*
 * Makes, removes, compares and renames file system entries, symbolic links above all, through the
 * `base::FileSystem` port. Operations that must know what stands at a path look with lstat first,
 * so a link is judged as the link and not as the folder behind it. Whether a link points somewhere
 * is settled by comparing path text, while whether two entries are the same one is settled by
 * device and inode. An errno comes back as an `EntryFailure`, in most link and exchange steps
 * through `link_failure` and in looking, reading and removing through `system_failure`. No state
 * is kept between calls, so an answer holds only for the moment of the look.
 */
#include "orvane/persistence/state/directory_links.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "state/links/lexical_path.hpp"
#include "state/links/parent_folders.hpp"
#include "orvane/base/try.hpp"

namespace orvane::persistence::state {

namespace fs = std::filesystem;

namespace {

// A `path` can hold a NUL, but a C string ends at the first one, so "a\0b" would be taken as "a".
// Callers test for it before they hand a path on.
bool holds_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

// A call that makes a link, its failure as `link_failure` classifies its errno.
base::Result<void, EntryFailure> linking(base::Result<void, std::error_code> result) {
  return failing_as(std::move(result), [](const std::error_code& error) { return link_failure(error.value()); });
}

// lstat that reports NUL bytes as EINVAL, as the system would.
int lstat_path(const base::FileSystem& files, const fs::path& path, struct stat& info) {
  if (holds_nul(path)) return EINVAL;
  // The flag makes the result describe a link itself. `info` is filled on success only, and the
  // return value is 0 or the errno.
  auto found = files.fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
  if (!found) return found.error().value();
  info = *found;
  return 0;
}

// A link would come out as `Other`, so callers turn links away before they ask for a shape. The
// size matters to `compare_nodes` for regular files only.
NodeShape shape_of(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return {NodeKind::Directory, static_cast<std::uintmax_t>(info.st_size)};
  if (S_ISREG(info.st_mode)) return {NodeKind::RegularFile, static_cast<std::uintmax_t>(info.st_size)};
  return {NodeKind::Other, static_cast<std::uintmax_t>(info.st_size)};
}

// The file's bytes, at most one past the size it was measured at: more tells a file that grew.
base::Result<std::vector<std::uint8_t>, EntryFailure> read_measured(const base::FileSystem& files, const fs::path& path,
                                                                    std::uintmax_t size) {
  // The path was measured by an earlier lstat and may have been replaced since: O_NOFOLLOW makes
  // the open fail on a link, and O_NONBLOCK keeps it from waiting on a FIFO.
  ORVANE_TRY(fd, system_result(files.open_at(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK)));
  const auto measured = static_cast<std::size_t>(size);
  return system_result(files.read_bounded_bytes(fd->get(), measured, measured));
}

// The system lists a directory in no promised order. Sorting lets `compare_nodes` set two listings
// side by side by index.
base::Result<std::vector<std::string>, EntryFailure> sorted_names(const base::FileSystem& files,
                                                                  const fs::path& directory) {
  ORVANE_TRY(fd, system_result(files.open_at(AT_FDCWD, directory, O_RDONLY | O_DIRECTORY)));
  ORVANE_TRY(names, system_result(files.list(fd->get())));
  std::sort(names->begin(), names->end());
  return std::move(*names);
}

}  // namespace

namespace links {

// A path that is already gone counts as removed, so the call can be repeated. A link is unlinked
// and its target left alone. Sockets, FIFOs and devices are refused and stay in place.
base::Result<void, EntryFailure> remove_entity(const fs::path& path, const base::FileSystem& files) {
  struct stat info {};
  if (int error = lstat_path(files, path, info); error != 0) {
    if (error == ENOENT) return {};
    return std::unexpected(system_failure(error));
  }
  if (S_ISLNK(info.st_mode) || S_ISREG(info.st_mode)) {
    auto removed = files.unlinkat(AT_FDCWD, path, 0);
    // ENOENT here means the entry vanished after the lstat, which is the end state wanted anyway.
    if (!removed && removed.error().value() != ENOENT) return std::unexpected(system_failure(removed.error().value()));
    return {};
  }
  if (S_ISDIR(info.st_mode)) {
    // Removes links inside the tree as links.
    return system_result(files.remove_tree(path));
  }
  return std::unexpected(fixed_failure("unsupported_entry_type", unsupported_entity_text));
}

// The bare link call: unlike `create_directory_link`, it neither looks at the target nor makes
// missing parent folders. The target text is passed on as given, and the system reads a relative
// one from the folder that holds the link.
base::Result<void, EntryFailure> create_directory_redirect(const fs::path& target, const fs::path& entry,
                                                           const base::FileSystem& files) {
  if (holds_nul(target) || holds_nul(entry)) return std::unexpected(link_failure(EINVAL));
  return linking(files.symlinkat(target, AT_FDCWD, entry));
}

}  // namespace links

// The checks run in a fixed order, target first and then the parent, so with several things wrong
// the target's failure is the one reported.
base::Result<void, EntryFailure> create_directory_link(const fs::path& target, const fs::path& entry,
                                                       const base::FileSystem& files) {
  struct stat info {};
  if (int error = lstat_path(files, target, info); error != 0) return std::unexpected(system_failure(error));
  // lstat does not follow, so a link that leads to a directory is refused as a target too.
  if (!S_ISDIR(info.st_mode)) {
    return std::unexpected(fixed_failure("center_artifact_not_directory", not_ordinary_directory_text));
  }
  // "a/skill" has the parent "a", while a bare "skill" has none and is refused. The lstat only
  // chooses which failure to report: a taken name comes before a missing parent.
  const fs::path parent = entry.parent_path();
  if (parent.empty()) {
    if (lstat_path(files, entry, info) == 0)
      return std::unexpected(fixed_failure("agent_entry_destination_exists", destination_exists_text));
    return std::unexpected(fixed_failure("agent_entry_no_parent", agent_entry_no_parent_text));
  }
  if (holds_nul(target) || holds_nul(entry)) return std::unexpected(link_failure(EINVAL));
  // The link is made where it goes, which never replaces a name: a taken name comes back as
  // EEXIST and a missing parent as ENOENT, when the folders are made and the link tried again.
  auto made = files.symlinkat(target, AT_FDCWD, entry);
  // With only "a" in place and the entry "a/b/link", the first call gives ENOENT, `create_folders`
  // makes "a/b", and the second call makes the link. There is one retry: a second ENOENT is
  // reported at the end like other errors.
  if (!made && made.error().value() == ENOENT) {
    if (int error = create_folders(files, parent); error != 0) return std::unexpected(link_failure(error));
    made = files.symlinkat(target, AT_FDCWD, entry);
  }
  if (made) return {};
  // A taken name is a failure whatever holds it, even a dangling link or one that already names
  // this target. Callers that accept the latter have to ask `redirect_points_to`.
  if (made.error().value() == EEXIST)
    return std::unexpected(fixed_failure("agent_entry_destination_exists", destination_exists_text));
  return std::unexpected(link_failure(made.error().value()));
}

namespace {

// Whether the link at `entry` (known to be one) names the target, read lexically.
base::Result<bool, EntryFailure> link_text_names(const fs::path& entry, const fs::path& target,
                                                 const base::FileSystem& files) {
  ORVANE_TRY(read, system_result(files.readlinkat(AT_FDCWD, entry)));
  const fs::path text = *read;
  fs::path resolved;
  if (text.is_absolute()) {
    resolved = text;
  } else {
    fs::path parent = entry.parent_path();
    // Only relative link text needs the parent, so a bare entry name fails here but works when its
    // link text is absolute.
    if (parent.empty()) return std::unexpected(fixed_failure("entry_no_parent", entry_no_parent_text));
    // Relative text counts from the link's own folder: "agents/x" holding "../lib/x" gives
    // "agents/../lib/x". Since ".." stays a component, that does not equal the target "lib/x".
    resolved = parent / text;
  }
  // Nothing is looked up on disk here, so a dangling link can still name its target.
  return state::lexical_components(resolved.native()) == state::lexical_components(target.native());
}

}  // namespace

// False covers a missing entry, an ordinary file or folder, and a link to somewhere else, so it
// does not mean that the name is free.
base::Result<bool, EntryFailure> redirect_points_to(const fs::path& entry, const fs::path& target,
                                                    const base::FileSystem& files) {
  struct stat info {};
  if (int error = lstat_path(files, entry, info); error != 0) {
    if (error == ENOENT) return false;
    return std::unexpected(system_failure(error));
  }
  // Reading link text from something that is no link is an EINVAL failure. This test keeps that
  // case a plain false.
  if (!S_ISLNK(info.st_mode)) return false;
  return link_text_names(entry, target, files);
}

// Equal text answers true at once, without asking whether anything exists there. Otherwise both
// paths must be directories now, and differently spelled ones such as "a/../b" and "b" match when
// they reach the same inode.
base::Result<bool, EntryFailure> names_same_folder(const fs::path& left, const fs::path& right,
                                                   const base::FileSystem& files) {
  if (state::lexical_components(left.native()) == state::lexical_components(right.native())) return true;
  struct stat left_info {};
  struct stat right_info {};
  // The pairs hold pointers, so the loop fills the two structs that the last line compares.
  for (auto [path, info] : {std::pair{&left, &left_info}, std::pair{&right, &right_info}}) {
    if (int error = lstat_path(files, *path, *info); error != 0) {
      // ENOTDIR means that a part in the middle of the path is no folder, so the path cannot name
      // one.
      if (error == ENOENT || error == ENOTDIR) return false;
      return std::unexpected(system_failure(error));
    }
    // A link to a folder stops here: it is not the same as that folder unless the two texts
    // already agreed.
    if (!S_ISDIR(info->st_mode)) return false;
  }
  // Inode numbers are unique only within one device, so both fields are needed.
  return left_info.st_dev == right_info.st_dev && left_info.st_ino == right_info.st_ino;
}

// Tells three cases apart: no value when nothing is there, a sight with `points_to_target` false
// for an ordinary entry or a link elsewhere, and true for a link that names the target. The
// identity is the entry's own, not that of what it leads to.
base::Result<std::optional<LinkSight>, EntryFailure> look_at_link(const fs::path& entry, const fs::path& target,
                                                                  const base::FileSystem& files) {
  struct stat info {};
  if (int error = lstat_path(files, entry, info); error != 0) {
    if (error == ENOENT) return std::optional<LinkSight>();
    return std::unexpected(system_failure(error));
  }
  LinkSight sight{EntryIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)}, false};
  if (S_ISLNK(info.st_mode)) {
    ORVANE_TRY(points, link_text_names(entry, target, files));
    sight.points_to_target = *points;
  }
  return std::optional<LinkSight>(sight);
}

// Walks both trees together and stops at the first difference. The shapes come from the caller's
// lstat, so a node is not measured again here. Names, kinds and file bytes count; modes, owners
// and times do not.
base::Result<bool, EntryFailure> compare_nodes(const fs::path& left, const fs::path& right, NodeShape left_shape,
                                               NodeShape right_shape, const base::FileSystem& files) {
  const bool left_dir = left_shape.kind == NodeKind::Directory;
  const bool right_dir = right_shape.kind == NodeKind::Directory;
  const bool left_file = left_shape.kind == NodeKind::RegularFile;
  const bool right_file = right_shape.kind == NodeKind::RegularFile;
  // Two `Other` nodes pass this test, since all four flags are false, and are then turned away by
  // the `!left_dir` test: such nodes never match.
  if (left_dir != right_dir || left_file != right_file) return false;
  if (left_file) {
    if (left_shape.size != right_shape.size) return false;
    ORVANE_TRY(left_bytes, read_measured(files, left, left_shape.size));
    ORVANE_TRY(right_bytes, read_measured(files, right, right_shape.size));
    // A file measured at 10 bytes that has grown reads as 11 and fails the size test, even if both
    // sides grew alike. The right side needs no test of its own, as its bytes must equal the
    // left's.
    return left_bytes->size() == left_shape.size && *left_bytes == *right_bytes;
  }
  if (!left_dir) return false;
  ORVANE_TRY(left_names, sorted_names(files, left));
  ORVANE_TRY(right_names, sorted_names(files, right));
  if (left_names->size() != right_names->size()) return false;
  for (std::size_t i = 0; i < left_names->size(); ++i) {
    // Both lists are sorted, so the first unequal index settles it: "a", "c" against "a", "b"
    // differ at index 1.
    if ((*left_names)[i] != (*right_names)[i]) return false;
    const fs::path left_child = left / (*left_names)[i];
    const fs::path right_child = right / (*right_names)[i];
    struct stat left_info {}, right_info {};
    // A child that disappears after the listing is a failure, not a mismatch, unlike a missing
    // path at the top in `entity_matches`.
    if (int error = lstat_path(files, left_child, left_info); error != 0) return std::unexpected(system_failure(error));
    if (int error = lstat_path(files, right_child, right_info); error != 0) {
      return std::unexpected(system_failure(error));
    }
    if (S_ISLNK(left_info.st_mode) || S_ISLNK(right_info.st_mode)) return false;
    auto same = compare_nodes(left_child, right_child, shape_of(left_info), shape_of(right_info), files);
    // Both a failure and a false end the walk and go up unchanged.
    if (!same || !*same) return same;
  }
  return true;
}

// A missing side gives false, even when both are missing. Two links do not match either, whatever
// their texts say.
base::Result<bool, EntryFailure> entity_matches(const fs::path& left, const fs::path& right,
                                                const base::FileSystem& files) {
  struct stat left_info {}, right_info {};
  if (int error = lstat_path(files, left, left_info); error != 0) {
    if (error == ENOENT) return false;
    return std::unexpected(system_failure(error));
  }
  if (int error = lstat_path(files, right, right_info); error != 0) {
    if (error == ENOENT) return false;
    return std::unexpected(system_failure(error));
  }
  if (S_ISLNK(left_info.st_mode) || S_ISLNK(right_info.st_mode)) return false;
  return compare_nodes(left, right, shape_of(left_info), shape_of(right_info), files);
}

// Without a record the answer is true and the path is not looked at, so true does not prove that
// it exists. With a record, an unreadable one or a missing path is a failure rather than false.
base::Result<bool, EntryFailure> matches_recorded_identity(const fs::path& path,
                                                           std::optional<std::string_view> recorded,
                                                           const base::FileSystem& files) {
  if (!recorded) return true;
  ORVANE_TRY(expected, links::parse_entry_identity(*recorded));
  ORVANE_TRY(actual, links::identity(path, files));
  return *actual == *expected;
}

// A link that was made anew has another inode than the recorded one, and is still accepted when
// its text names the target. Without a record the first step already says yes and `target` plays
// no part.
base::Result<bool, EntryFailure> is_recorded_entry(const fs::path& path, std::optional<std::string_view> recorded,
                                                   const fs::path& target, const base::FileSystem& files) {
  ORVANE_TRY(same, matches_recorded_identity(path, recorded, files));
  if (*same) return true;
  return redirect_points_to(path, target, files);
}

namespace links {

// A dangling link exists by this measure, since the link itself is what is looked at.
base::Result<bool, EntryFailure> exists(const fs::path& path, const base::FileSystem& files) {
  struct stat info {};
  int error = lstat_path(files, path, info);
  if (error == 0) return true;
  if (error == ENOENT) return false;
  return std::unexpected(system_failure(error));
}

// Makes a hard link, after which both names have the same `identity`. With flags 0 a symbolic link
// at `existing` is not followed: the new name stands for the link itself. A taken `new_name` is a
// failure.
base::Result<void, EntryFailure> link_identity(const fs::path& existing, const fs::path& new_name,
                                               const base::FileSystem& files) {
  if (holds_nul(existing) || holds_nul(new_name)) return std::unexpected(link_failure(EINVAL));
  return linking(files.linkat(AT_FDCWD, existing, AT_FDCWD, new_name, 0));
}

namespace {

// renameat2 flags a file system lacks come back as EINVAL: that means unsupported here.
EntryFailure rename_failure(int error_number) {
  if (error_number == EINVAL) return classified_link_failure(link_unsupported, error_number);
  return link_failure(error_number);
}

base::Result<void, EntryFailure> rename_with(const base::FileSystem& files, const fs::path& from, const fs::path& to,
                                             unsigned flags) {
  // This EINVAL goes through `link_failure` and not `rename_failure`, which would report a bad
  // path as an unsupported operation.
  if (holds_nul(from) || holds_nul(to)) return std::unexpected(link_failure(EINVAL));
  if (auto moved = files.renameat2(AT_FDCWD, from, AT_FDCWD, to, flags); !moved) {
    return std::unexpected(rename_failure(moved.error().value()));
  }
  return {};
}

}  // namespace

// The flag puts the test for a free name and the move into one system call, so nothing can take
// `to` in between. A taken name fails and both entries stay.
base::Result<void, EntryFailure> move_unoccupied(const fs::path& from, const fs::path& to,
                                                 const base::FileSystem& files) {
  return rename_with(files, from, to, RENAME_NOREPLACE);
}

// Both names must exist. They swap in one step, so neither is missing at any moment.
base::Result<void, EntryFailure> exchange(const fs::path& first, const fs::path& second,
                                          const base::FileSystem& files) {
  return rename_with(files, first, second, RENAME_EXCHANGE);
}

// A link has an identity of its own, different from its target's. A rename keeps it, which lets an
// entry be recognised under a new name. A missing path is a failure.
base::Result<EntryIdentity, EntryFailure> identity(const fs::path& path, const base::FileSystem& files) {
  struct stat info {};
  if (int error = lstat_path(files, path, info); error != 0) return std::unexpected(system_failure(error));
  return EntryIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// The same move as `move_unoccupied`, but its failures stay plain system failures: EINVAL is not
// turned into an unsupported link here.
base::Result<void, EntryFailure> rename_unoccupied(const fs::path& from, const fs::path& to,
                                                   const base::FileSystem& files) {
  if (holds_nul(from) || holds_nul(to)) return std::unexpected(system_failure(EINVAL));
  return system_result(files.renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
}

}  // namespace links

}  // namespace orvane::persistence::state
