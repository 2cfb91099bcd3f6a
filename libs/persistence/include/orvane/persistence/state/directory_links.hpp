#pragma once
// The file-system primitives behind every change of a name in an agent's skill directory.
//
// A managed entry is a symbolic link whose text is the path of the library's copy of a skill.
// Nothing is ever overwritten: a new name is published by a hard link (which fails when the
// name exists), a move is an exclusive rename (RENAME_NOREPLACE) and a replacement is an
// atomic exchange of two names (RENAME_EXCHANGE). Each primitive makes at most one change of a
// name (apart from the recursive removal of a directory and the parent folders of a new link),
// that change is atomic, and a failed primitive leaves the names as they were.
//
// The primitives keep no state and take no lock: callers hold the cross-process mutation lock.
// Every path argument is used as given; paths holding a NUL byte fail as EINVAL. Each reaches
// the disk through the file system it is given (the real one unless a test injects faults).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "orvane/base/file_system.hpp"
#include "orvane/persistence/state/entry_failure.hpp"
#include "orvane/persistence/state/entry_identity.hpp"

namespace orvane::persistence::state {

// The default of every primitive and step: the operating system itself.
inline const base::FileSystem& real_files() { return *base::real_file_system(); }

// The one way a new redirect is made: the target must be a directory itself (not a link to
// one), nothing may stand at the entry (a dangling link counts), the entry's missing parent
// folders are created (mode 0777 before the umask), then the link is made.
base::Result<void, EntryFailure> create_directory_link(const std::filesystem::path& target,
                                                       const std::filesystem::path& entry,
                                                       const base::FileSystem& files = real_files());

// Whether the entry is a symbolic link whose text, read lexically (a relative text joined to
// the entry's parent; repeated and trailing separators and inner "." ignored, ".." kept, no
// link followed), names the target. A missing entry or a non-link gives false.
base::Result<bool, EntryFailure> redirect_points_to(const std::filesystem::path& entry,
                                                    const std::filesystem::path& target,
                                                    const base::FileSystem& files = real_files());

// Whether two paths name one folder: the same text, read as `redirect_points_to` reads a link's,
// or one folder reached by both (the same device and inode, a final link not followed). The
// second is how a path recorded under one spelling of the data directory (a link the user made,
// or the folder it leads to) is known under the other. A missing name gives false.
base::Result<bool, EntryFailure> names_same_folder(const std::filesystem::path& left,
                                                   const std::filesystem::path& right,
                                                   const base::FileSystem& files = real_files());

// A name looked at with one lstat: its identity, and whether it is a symbolic link naming the
// target as `redirect_points_to` reads it (then also its text read once).
struct LinkSight {
  EntryIdentity identity;
  bool points_to_target = false;
};
// Nothing when no entity stands at the name (ENOENT); other failures are returned.
base::Result<std::optional<LinkSight>, EntryFailure> look_at_link(const std::filesystem::path& entry,
                                                                  const std::filesystem::path& target,
                                                                  const base::FileSystem& files = real_files());

// Content comparison of two names: same kinds, names and bytes all the way down; any
// symbolic link on either side gives false; permission bits, owners and times are ignored.
base::Result<bool, EntryFailure> entity_matches(const std::filesystem::path& left, const std::filesystem::path& right,
                                                const base::FileSystem& files = real_files());

enum class NodeKind { Directory, RegularFile, Other };

struct NodeShape {
  NodeKind kind = NodeKind::Other;
  std::uintmax_t size = 0;
};

// The recursive step of `entity_matches`, for callers that already examined both names.
base::Result<bool, EntryFailure> compare_nodes(const std::filesystem::path& left, const std::filesystem::path& right,
                                               NodeShape left_shape, NodeShape right_shape,
                                               const base::FileSystem& files = real_files());

// True when nothing was recorded, or when the path's identity equals the recorded JSON text.
base::Result<bool, EntryFailure> matches_recorded_identity(const std::filesystem::path& path,
                                                           std::optional<std::string_view> recorded_identity_json,
                                                           const base::FileSystem& files = real_files());

// Whether the name is still the library's entry: `matches_recorded_identity`, or a symbolic link
// naming `target` as `redirect_points_to` reads it. A home restored from a copy (`cp -a`, tar,
// rsync) holds the same links under new inodes; a folder or file put in the link's place, or a
// link to anywhere else, still counts as the user's.
base::Result<bool, EntryFailure> is_recorded_entry(const std::filesystem::path& path,
                                                   std::optional<std::string_view> recorded_identity_json,
                                                   const std::filesystem::path& target,
                                                   const base::FileSystem& files = real_files());

// The single system calls the checks above and the journaled steps are made of, each on one name.
namespace links {
// lstat, then unlink (a link or a file) or a recursive removal that never follows links.
// A missing path is success; a pipe, socket or device fails with
// "managed entry has an unsupported filesystem type" and stays.
base::Result<void, EntryFailure> remove_entity(const std::filesystem::path& path,
                                               const base::FileSystem& files = real_files());
// symlink(target, entry): the link text is the target unchanged. Classified link failure.
base::Result<void, EntryFailure> create_directory_redirect(const std::filesystem::path& target,
                                                           const std::filesystem::path& entry,
                                                           const base::FileSystem& files = real_files());
// lstat succeeds (whatever the entity, a dangling link included): true; ENOENT: false.
base::Result<bool, EntryFailure> exists(const std::filesystem::path& path,
                                        const base::FileSystem& files = real_files());
// linkat(existing, new_name) with no flags: a symbolic link gets a second name itself.
base::Result<void, EntryFailure> link_identity(const std::filesystem::path& existing,
                                               const std::filesystem::path& new_name,
                                               const base::FileSystem& files = real_files());
// renameat2 with RENAME_NOREPLACE; fails with EEXIST when the destination exists.
base::Result<void, EntryFailure> move_unoccupied(const std::filesystem::path& from, const std::filesystem::path& to,
                                                 const base::FileSystem& files = real_files());
// renameat2 with RENAME_EXCHANGE: both names must exist and trade places atomically.
base::Result<void, EntryFailure> exchange(const std::filesystem::path& first, const std::filesystem::path& second,
                                          const base::FileSystem& files = real_files());
// lstat identity of the name itself.
base::Result<EntryIdentity, EntryFailure> identity(const std::filesystem::path& path,
                                                   const base::FileSystem& files = real_files());
// Exclusive rename like `move_unoccupied`, failing with the bare system text.
base::Result<void, EntryFailure> rename_unoccupied(const std::filesystem::path& from, const std::filesystem::path& to,
                                                   const base::FileSystem& files = real_files());
}  // namespace links

}  // namespace orvane::persistence::state
