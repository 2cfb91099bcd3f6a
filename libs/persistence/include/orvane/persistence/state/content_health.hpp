#pragma once
// Safe reading of a skill folder into a `ContentBundle`.
//
// The reader works on open directory descriptors: every entry is opened relative to its
// already open parent with links refused, so a link or a rename placed inside the folder
// while it is read cannot redirect it. Every entry is observed (times, size, device, inode,
// mode) when opened and checked again afterwards; the whole tree is then observed a second
// time and both passes must agree, and the folder path must still name the same folder. A
// reading beside a writer therefore fails with "center content changed during observation"
// rather than return a mixture of old and new content. Nothing is written; no lock is taken.
// Every call reaches the disk through the given file system (the real one by default).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/error.hpp"
#include "orvane/base/file_system.hpp"
#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/file_content_bundle.hpp"
#include "orvane/persistence/state/state_error.hpp"

namespace orvane::persistence::state::content_health {

inline constexpr std::string_view not_regular_directory_text = "center content is not a regular directory";
inline constexpr std::string_view changed_during_observation_text = "center content changed during observation";
inline constexpr std::string_view redirected_path_text = "center content contains a redirected path";
inline constexpr std::string_view special_file_text = "center content contains a special file";
inline constexpr std::string_view path_not_utf8_text = "center content path is not UTF-8";
inline constexpr std::string_view metadata_parent_not_directory_text = "saved metadata parent is not a directory";
inline constexpr std::string_view metadata_not_regular_text = "saved metadata is not a regular file";

// A failure of the readers below: the code and text each one documents, and the errno of the
// system call that failed (`system_error()`), or 0 when the failure is about what the folder
// holds or a change during the reading.
using ReadFailure = StateError;

// The folder as a bundle with the given name and origin: directories (every folder below it,
// empty or not) and regular files (bytes and the executable flag, set by any of 0o111), in
// walk order: names in byte order at each level, depth first, a directory before its
// contents. None when the folder does not exist. Failures have the code
// "center_content_unreadable" and the text "cannot read center content: " + the cause.
base::Result<std::optional<content_contracts::ContentBundle>, ReadFailure> read_bundle(
    const std::filesystem::path& folder, std::string_view name, std::string_view origin,
    const base::FileSystem& files = *base::real_file_system());

// Files are read through one buffer of this size when they are hashed.
inline constexpr std::size_t content_read_chunk = 65'536;

// The same reading, with the same rules, order and failures, keeping of each file its digest
// and the stamp it was read under instead of its bytes: memory stays at one buffer whatever
// the files' sizes. The bundle's root is `folder`.
base::Result<std::optional<content_contracts::FileContentBundle>, ReadFailure> observe_bundle(
    const std::filesystem::path& folder, std::string_view name, std::string_view origin,
    const base::FileSystem& files = *base::real_file_system());

// A published artifact's folder in one pass, without the checks above, where the store's seal
// vouches for it: every entry a folder or a regular file, none of them writable by anyone (the
// store never opens a published artifact up to change it). Same bundle, same order as
// `read_bundle`; the caller still checks its hash. None when an entry is not sealed or anything
// fails: the caller then reads the folder with `read_bundle` and checks its hash, which also says
// what went wrong.
std::optional<content_contracts::ContentBundle> read_sealed_bundle(
    const std::filesystem::path& folder, std::string_view name, std::string_view origin,
    const base::FileSystem& files = *base::real_file_system());

// The bytes of one small record file inside a folder, read under the same rules. None when the
// folder does not exist; a missing file is a failure. Failures have the code "io_error" and the
// cause's text.
base::Result<std::optional<std::string>, ReadFailure> read_regular_file(
    const std::filesystem::path& folder, std::string_view file_name,
    const base::FileSystem& files = *base::real_file_system());

}  // namespace orvane::persistence::state::content_health
