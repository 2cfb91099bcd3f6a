#pragma once
// What a start may take on trust about an installed package: the identity of its file (device,
// inode, size, modification and change times to the nanosecond) as it was when the whole file was
// last read and its hash found to be the record's, kept in `compiled/<package hash>.seen` below
// the registry root. A file whose identity is still that one holds the same bytes: every write
// and every replacement changes its change time or its inode, and no call sets a change time
// back. An identity is only kept for a file that was last changed before its reading began, by
// the clock the file system stamps changes with, so a change within the same tick cannot pass
// unseen. Anything else is read and hashed again. The file is a cache, like the rest of the folder.

#include <time.h>

#include <filesystem>
#include <string_view>

#include "orvane/base/file_system.hpp"
#include "orvane/content-contracts/file_stamp.hpp"

namespace orvane::extension_runtime {

// A package file's identity is the stamp of its state.
using FileIdentity = content_contracts::FileStamp;

// The file system's change clock now: every change made from here on is stamped no earlier.
struct timespec change_clock_now();

// Whether the file was last changed strictly before `mark`.
bool changed_before(const FileIdentity& identity, const struct timespec& mark);

// Whether the identity kept for the package of this hash names exactly this file as it is now.
bool verified_identity_holds(const std::filesystem::path& registry_root, std::string_view package_hash,
                             const std::filesystem::path& package, const FileIdentity& identity,
                             const base::FileSystem& file_system = *base::real_file_system());

// Keeps the identity the file had while it was read and found to be the package of this hash; one
// that cannot be written is simply not kept.
void keep_verified_identity(const std::filesystem::path& registry_root, std::string_view package_hash,
                            const std::filesystem::path& package, const FileIdentity& identity,
                            const base::FileSystem& file_system = *base::real_file_system());

}  // namespace orvane::extension_runtime
