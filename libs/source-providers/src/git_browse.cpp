// Prepared browse folders: one skill (or the whole repository) of a saved commit written to disk
// once, and verified byte for byte against git whenever it is asked for again.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/source-providers/git_repository.hpp"
#include "git_skill_scan.hpp"
#include "cancel_check.hpp"
#include "git_text.hpp"
#include "stage_folder.hpp"
#include "text.hpp"

namespace orvane::source_providers {

namespace fs = std::filesystem;
using host_services::CancelFlag;

namespace {

SourceAccessError refused(std::string message) { return SourceAccessError::unsafe_content(std::move(message)); }

using detail::cancelled;

// Folds only A to Z, whatever the locale; all other bytes must be equal.
bool equal_ignoring_ascii_case(std::string_view left, std::string_view right) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(), [&](char a, char b) { return lower(a) == lower(b); });
}

// Empty parts are kept: "a//b" gives "a", "" and "b", and "" gives one empty part. The result
// therefore has at least one part, which create_stage_folders relies on when it drops the last.
// The views point into `path`, which must outlive them.
std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The root a member path names: none for the whole repository, "" for a top-level skill.
std::expected<std::optional<std::string>, SourceAccessError> resolve_skill_root(
    const std::optional<std::string>& member, const std::vector<GitBlob>& blobs) {
  if (!member) return std::nullopt;
  std::string path;
  // "." skips the normalisation and leaves `path` empty, so it matches a skill at the top level.
  // It does not mean the whole repository; leaving the member out does.
  if (*member != ".") {
    ORVANE_TRY(normalized, normalize_source_subpath(*member));
    path = std::move(*normalized);
  }
  for (const auto& root : skill_roots(blobs)) {
    // A skill may be named by its root or by the form display_root gives it; the first root that
    // fits either wins.
    if (root == path || display_root(root, "") == path) return root;
  }
  return std::unexpected(SourceAccessError::io(std::make_error_code(std::errc::no_such_file_or_directory),
                                               "skill is absent at saved revision"));
}

// Picks the blobs below the root and checks that they can live side by side as files on disk. One
// unacceptable blob fails the whole selection rather than being left out, so a prepared folder is
// not quietly incomplete.
std::expected<std::vector<GitBlob>, SourceAccessError> select_browse_blobs(const std::vector<GitBlob>& blobs,
                                                                           const std::optional<std::string>& root) {
  if (root) ORVANE_TRY_VOID(validate_blobs(blobs, {*root}));
  std::vector<GitBlob> kept;
  std::unordered_map<std::string, std::string> prefixes;  // lowercase form -> text
  std::unordered_set<std::string> files;                  // lowercase paths of kept regular blobs
  for (const auto& blob : blobs) {
    if (root && !blob_belongs_to_root(blob, *root)) continue;
    // Only the success of the normalisation counts here: the blob keeps the path git gave it.
    ORVANE_TRY(normalized, normalize_source_subpath(blob.path));
    const auto unsupported = [&] { return std::unexpected(refused("unsupported repository path: " + blob.path)); };
    // Visits every prefix up to the full path, as substr with npos takes the rest: "a/b/c" records
    // "a", "a/b" and "a/b/c". A later "A/x" then finds "a" under the same lowercase key with other
    // text and is refused, because the two folders would become one on a file system that ignores
    // case.
    for (std::size_t slash = 0; slash != std::string::npos;) {
      slash = blob.path.find('/', slash + 1);
      const std::string prefix = blob.path.substr(0, slash);
      const auto [recorded, inserted] = prefixes.try_emplace(detail::lowercase(prefix), prefix);
      if (!inserted && recorded->second != prefix) return std::unexpected(refused("case-colliding repository directory"));
    }
    // insert tells whether the path is new, so a path listed twice is refused here, together with
    // links, submodules and whatever else is not a regular blob.
    if (!blob.regular || !files.insert(detail::lowercase(blob.path)).second) return unsupported();
    for (const auto component : split_components(blob.path)) {
      // Each component is tested, not just the first, so "docs/.GIT/config" is refused as well. A
      // folder of that name inside the prepared tree could be taken by git for a repository.
      if (equal_ignoring_ascii_case(component, ".git")) return unsupported();
    }
    kept.push_back(blob);
  }
  return kept;
}

// The destination's parent, created 0700 level by level below the cache root, where every
// existing level must be a real directory.
std::expected<fs::path, SourceAccessError> prepare_destination_parent(const fs::path& repository,
                                                                      const fs::path& destination) {
  const fs::path parent = destination.parent_path();
  // A destination with a trailing slash has no file name: "/c/x/" would have "/c/x" as its parent,
  // so it is refused.
  if (parent.empty() || !destination.has_filename()) return std::unexpected(refused("browse cache has no parent"));
  // The cache root is the folder that holds the repository. It is the starting point of the walk
  // and is neither checked nor created by it.
  const fs::path cache_root = repository.parent_path();
  if (cache_root.empty()) return std::unexpected(refused("cache root missing"));
  if (!detail::path_within(parent.string(), cache_root.string())) {
    return std::unexpected(refused("browse cache escapes provider root"));
  }
  const auto parent_parts = base::lexical_components(parent.string());
  const std::size_t root_depth = base::lexical_components(cache_root.string()).size();
  fs::path level = cache_root;
  // Begins with the first part below the cache root: for a root of "/c" and a parent of
  // "/c/browse/x" the levels are "/c/browse" and "/c/browse/x". When the parent is the cache root
  // itself the loop does nothing.
  for (std::size_t i = root_depth; i < parent_parts.size(); ++i) {
    const std::string& part = parent_parts[i];
    if (part == "." || part == ".." || part == "/") return std::unexpected(refused("invalid browse cache path"));
    level /= part;
    // Each level is looked at before the next is built on it, so that folders are not created
    // through a link. A missing level is created; any other error ends the preparation.
    if (auto status = detail::files().fstatat(AT_FDCWD, level, AT_SYMLINK_NOFOLLOW)) {
      if (!S_ISDIR(status->st_mode)) return std::unexpected(refused("browse cache contains a link or file"));
    } else if (status.error().value() != ENOENT) {
      return detail::io_failure(status.error());
    } else {
      ORVANE_TRY_VOID(detail::create_private_directory(level));
    }
  }
  return parent;
}

// Where the blob lies below the destination: with the root "skills/a", "skills/a/docs/x.md"
// becomes "docs/x.md". The added slash keeps "skills/ab/x.md" from passing as part of "skills/a".
// Without a root, or with a top-level one, the blob's path is used as it is.
std::expected<std::string, SourceAccessError> browse_relative_path(const GitBlob& blob,
                                                                   const std::optional<std::string>& root) {
  if (!root || root->empty()) return blob.path;
  if (!blob.path.starts_with(*root + "/")) return std::unexpected(refused("path outside Skill"));
  return blob.path.substr(root->size() + 1);
}

// Judges a prepared file by metadata alone, before the caller spends a git run and a read on its
// bytes. It returns the file's full path for that read.
std::expected<fs::path, SourceAccessError> validate_prepared_file(const fs::path& destination,
                                                                  std::string_view relative, const GitBlob& blob) {
  const auto parts = split_components(relative);
  fs::path level = destination;
  struct stat status {};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    level /= parts[i];
    auto found = detail::files().fstatat(AT_FDCWD, level, AT_SYMLINK_NOFOLLOW);
    if (!found) return detail::io_failure(found.error());
    status = *found;
    // Levels above the file must be directories. The last one is exempt and is judged after the
    // loop, where `status` still holds its metadata.
    if (S_ISLNK(status.st_mode) || (i + 1 < parts.size() && !S_ISDIR(status.st_mode))) {
      return std::unexpected(refused("prepared directory contains a link or invalid directory"));
    }
  }
  const bool has_execute = (status.st_mode & 0111) != 0;
  // Git records only whether a file is executable, so any of the three execute bits counts. A blob
  // listed without a size cannot be matched and is refused too.
  if (!S_ISREG(status.st_mode) || !blob.size || static_cast<std::uint64_t>(status.st_size) != *blob.size ||
      has_execute != blob.executable) {
    return std::unexpected(refused("prepared content was modified"));
  }
  return level;
}

// Strikes each file it finds off `expected`, which is taken by value because it is used up. A file
// that is not on the list is extra, and a name left at the end is missing. Folders are only
// descended into, with a list of pending ones in place of recursion.
std::expected<void, SourceAccessError> validate_browse_inventory(const fs::path& destination,
                                                                 std::set<std::string> expected) {
  std::vector<fs::path> folders{destination};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    // The iterator calls report through `error` instead of throwing. An error ends the loop just
    // as the last entry does, so it has to be looked at again afterwards.
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      const fs::path& entry = entries->path();
      const fs::file_status status = entries->symlink_status(error);
      if (error) break;
      // symlink_status does not follow links, so a link to a folder is not a directory here and is
      // not walked into; the next test refuses it.
      if (fs::is_directory(status)) {
        folders.push_back(entry);
        continue;
      }
      if (fs::is_symlink(status)) return std::unexpected(refused("prepared directory contains a link"));
      const std::string text = entry.string();
      const std::string base = destination.string() + "/";
      if (!text.starts_with(base)) return std::unexpected(refused("path outside prepared directory"));
      std::string relative = text.substr(base.size());
      if (!base::is_valid_utf8(relative)) return std::unexpected(refused("prepared path is not UTF-8"));
      std::replace(relative.begin(), relative.end(), '\\', '/');
      // erase returns how many names it removed; 0 means that the file was not expected.
      if (!fs::is_regular_file(status) || expected.erase(relative) == 0) {
        return std::unexpected(refused("prepared directory contains unexpected content"));
      }
    }
    if (error) return std::unexpected(SourceAccessError::io(error));
  }
  if (!expected.empty()) return std::unexpected(refused("prepared content is missing"));
  return {};
}

// At most one byte past `size`, the length the file must have: more tells a file that was changed.
std::expected<std::vector<std::uint8_t>, SourceAccessError> read_file(const fs::path& path, std::size_t size) {
  // The metadata was checked earlier by path, so the file may have been replaced since. O_NOFOLLOW
  // refuses a link as the last component, and O_NONBLOCK keeps the open from waiting on a pipe
  // that has no writer.
  auto file = detail::files().open_at(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!file) return detail::io_failure(file.error());
  auto bytes = detail::files().read_bounded_bytes(file->get(), size, size);
  if (!bytes) return detail::io_failure(bytes.error());
  return std::move(*bytes);
}

// Creates the file new (never over an existing one) and writes all of it.
std::expected<void, SourceAccessError> write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes,
                                                      bool executable) {
  auto file = detail::files().create_file(path, bytes, 0600, false);
  if (!file) return detail::io_failure(file.error());
  // Unlike a mode given at creation, fchmod is not narrowed by the umask. The execute bit must be
  // right, as validate_prepared_file compares it with git's later.
  if (auto mode = detail::files().fchmod(file->get(), executable ? 0700 : 0600); !mode)
    return detail::io_failure(mode.error());
  return {};
}

// The parent folders of a staged file, each created 0700.
std::expected<void, SourceAccessError> create_stage_folders(const fs::path& stage, std::string_view relative) {
  auto parts = split_components(relative);
  // The last part is the file's own name: "a/b/c.txt" creates "a" and "a/b", and "c.txt" creates
  // nothing.
  parts.pop_back();
  fs::path level = stage;
  for (const auto part : parts) {
    level /= part;
    // Files of one folder share their parents, so EEXIST is the usual answer from the second file
    // on.
    if (auto made = detail::files().mkdirat(AT_FDCWD, level, 0700); !made && made.error().value() != EEXIST)
      return detail::io_failure(made.error());
  }
  return {};
}

// Both errors say that something already stands at the destination of the rename.
bool already_published(int error) { return error == EEXIST || error == ENOTEMPTY; }

}  // namespace

// "cat-file blob" prints the stored bytes with no filter or line-ending conversion, so the same
// call serves to write a file and to compare it later.
std::expected<std::vector<std::uint8_t>, SourceAccessError> GitRepository::read_browse_blob(std::string_view object,
                                                                                             CancelFlag cancel) const {
  ORVANE_TRY(output,
             run("read saved source content", command().args({"cat-file", "blob"}).arg(std::string(object)),
                 std::move(cancel)));
  return std::move(output->stdout);
}

// Starts one git run per blob and stops at the first failure. Files already written stay in the
// stage, which belongs to the caller and is not yet visible at the destination.
std::expected<void, SourceAccessError> GitRepository::write_browse_files(const fs::path& stage,
                                                                         const std::vector<GitBlob>& blobs,
                                                                         const std::optional<std::string>& root,
                                                                         const CancelFlag& cancel) const {
  for (const auto& blob : blobs) {
    if (cancelled(cancel)) return std::unexpected(SourceAccessError::cancelled());
    ORVANE_TRY(bytes, read_browse_blob(blob.object, cancel));
    // A pointer only stands in for content kept outside git, so writing it would show the
    // pointer's text in place of the real file.
    if (bytes->size() >= 42 && detail::is_lfs_pointer(*bytes)) {
      return std::unexpected(refused("repository contains an LFS pointer"));
    }
    std::string relative = blob.path;
    if (root && !root->empty()) {
      // A blob outside the root becomes an empty path, which the test below refuses, as it does
      // the root itself.
      relative = blob.path.starts_with(*root + "/") ? blob.path.substr(root->size() + 1) : std::string();
    }
    if (relative.empty()) return std::unexpected(refused("empty materialized path"));
    ORVANE_TRY_VOID(create_stage_folders(stage, relative));
    ORVANE_TRY_VOID(write_new_file(stage / relative, *bytes, blob.executable));
  }
  return {};
}

// Compares both ways: each blob must be on disk with the right kind, size, execute bit and bytes,
// and then the inventory must find nothing else. All blobs are read from git again, so the cost of
// reusing a folder grows with its content.
std::expected<void, SourceAccessError> GitRepository::validate_prepared_directory(
    const fs::path& destination, const std::vector<GitBlob>& blobs, const std::optional<std::string>& root,
    const CancelFlag& cancel) const {
  std::set<std::string> expected;
  for (const auto& blob : blobs) {
    if (cancelled(cancel)) return std::unexpected(SourceAccessError::cancelled());
    ORVANE_TRY(relative, browse_relative_path(blob, root));
    ORVANE_TRY(file, validate_prepared_file(destination, *relative, blob));
    ORVANE_TRY(original, read_browse_blob(blob.object, cancel));
    ORVANE_TRY(written, read_file(*file, original->size()));
    if (*written != *original) return std::unexpected(refused("prepared content was modified"));
    expected.insert(std::move(*relative));
  }
  return validate_browse_inventory(destination, std::move(expected));
}

// Gives the canonical path of a folder that holds the selected files, either just published or
// found there and verified. The selection is complete before the first folder is created, so a
// refused path or an unknown skill leaves the disk as it was.
std::expected<fs::path, SourceAccessError> GitRepository::prepare_directory(std::string_view revision,
                                                                            const std::optional<std::string>& member,
                                                                            const fs::path& destination,
                                                                            CancelFlag cancel) const {
  ORVANE_TRY_VOID(detail::check_saved_revision(revision));
  // The whole tree is read even for one skill, because the skill roots are worked out from all the
  // blobs.
  ORVANE_TRY(listed, read_tree(revision, ""));
  ORVANE_TRY(root, resolve_skill_root(member, *listed));
  ORVANE_TRY(blobs, select_browse_blobs(*listed, *root));
  ORVANE_TRY(parent, prepare_destination_parent(repository_, destination));

  // Looks at the destination without following it, so a link to a folder is not a directory and is
  // refused below.
  auto status = detail::files().fstatat(AT_FDCWD, destination, AT_SYMLINK_NOFOLLOW);
  if (!status) {
    if (status.error().value() != ENOENT) return detail::io_failure(status.error());
    // The stage lies in the destination's own parent, since a rename cannot cross file systems.
    ORVANE_TRY(stage, detail::create_stage_folder(*parent, "browse-stage-"));
    ORVANE_TRY_VOID(write_browse_files(stage->path(), *blobs, *root, cancel));
    // The last point where cancelling leaves nothing at the destination; the rename below
    // publishes the whole folder in one step.
    if (cancelled(cancel)) return std::unexpected(SourceAccessError::cancelled());
    // Another preparation (the desktop and the command line) may publish the same destination
    // first; its folder is then verified like any existing one.
    if (auto moved = detail::files().renameat2(AT_FDCWD, stage->path(), AT_FDCWD, destination, RENAME_NOREPLACE)) {
      // The folder now lives at the destination, so the stage must give up its claim to it.
      stage->release();
    } else if (already_published(moved.error().value())) {
      ORVANE_TRY_VOID(validate_prepared_directory(destination, *blobs, *root, cancel));
    } else {
      return detail::io_failure(moved.error());
    }
  } else if (!S_ISDIR(status->st_mode)) {
    return std::unexpected(refused("browse cache is not an ordinary directory"));
  } else {
    ORVANE_TRY_VOID(validate_prepared_directory(destination, *blobs, *root, cancel));
  }

  std::error_code error;
  // Comes last because canonical fails for a path that does not exist yet.
  fs::path canonical = fs::canonical(destination, error);
  if (error) return std::unexpected(SourceAccessError::io(error));
  return canonical;
}

}  // namespace orvane::source_providers
