/*
 * Hashes, reads or fingerprints a local skill folder and refuses the result if the folder changed
 * meanwhile. The candidate is first resolved below its project root, then walked once; the walk
 * observes and checks each entry. Each file is opened and compared with its observation before its
 * bytes are used, and a closing walk must equal the first one. The request functions at the end
 * unpack the read token, run these steps and turn their failures into provider errors;
 * `inspect_local_request` instead looks for refusals from folder listings alone.
 */
#include "orvane/source-providers/local_content.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "content_hooks.hpp"
#include "directory_listing.hpp"
#include "provider_files.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/content-contracts/content_hash_builder.hpp"
#include "orvane/source-providers/local_scan.hpp"
#include "text.hpp"

namespace orvane::source_providers {

namespace {

using host_services::FileObservation;
using source_contracts::SourceProviderError;


// The path begins with the walked directory exactly as it was given. Two walks can therefore be
// compared by path only when both start from the same spelling of the directory.
struct WalkedEntry {
  std::string path;
  FileObservation observed;  // taken without following a link
};

// The fields every observation of this library takes, so that two of one state compare equal.
constexpr unsigned int observed_fields = STATX_BASIC_STATS | STATX_BTIME;

// An entry of an open directory, observed without following a link.
std::expected<FileObservation, std::error_code> observe_child(int directory, const std::string& name) {
  // Looking the name up relative to the open parent keeps the observation tied to the directory
  // that was listed, even if that directory's own path is renamed or replaced meanwhile.
  struct statx metadata {};
  if (auto found = detail::files().statx(directory, name, AT_SYMLINK_NOFOLLOW, observed_fields, metadata); !found) {
    return std::unexpected(std::error_code(found.error().value(), std::system_category()));
  }
  return FileObservation::read(metadata);
}

// Appends what lies below the open directory at `path`, depth first, each directory's entries
// by name. Each entry is observed once, relative to its open parent; a folder is entered
// through a descriptor opened from its parent, never by its path; links are not entered.
std::expected<void, SourceAccessError> walk_below(int directory, const std::string& path,
                                                  std::vector<WalkedEntry>& entries) {
  ORVANE_TRY(children, detail::file_call(path, detail::list_open_directory(directory)));
  for (const detail::DirectoryChild& child : *children) {
    std::string child_path = detail::join_path(path, child.name);
    ORVANE_TRY(observed, detail::file_call(child_path, observe_child(directory, child.name)));
    const bool is_directory = S_ISDIR(observed->mode);
    // A folder is recorded before its contents, and links are recorded too, so the closing
    // comparison also notices a link that appeared or changed.
    entries.push_back({child_path, *observed});
    if (!is_directory) continue;
    // If the folder was replaced by a link since it was observed, O_NOFOLLOW makes this open fail
    // instead of leading the walk elsewhere.
    ORVANE_TRY(below, detail::file_call(child_path, detail::files().open_at(directory, child.name,
                                                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW)));
    // `below` stays open for the whole recursion, so a walk holds one descriptor for each level it
    // is deep.
    ORVANE_TRY_VOID(walk_below(below->get(), child_path, entries));
  }
  return {};
}

// Every entry below `directory` and the directory itself, depth first, each directory's
// entries by name; links are listed but not entered.
std::expected<std::vector<WalkedEntry>, SourceAccessError> walk_entries(const std::string& directory) {
  std::vector<WalkedEntry> entries;
  ORVANE_TRY(observed, detail::file_call(directory, host_services::observe_file(directory, /*follow_links=*/false)));
  entries.push_back({directory, *observed});
  // A file or a link as the starting point gives a list of one entry, and it is left to the caller
  // to judge it.
  if (!S_ISDIR(observed->mode)) return entries;
  ORVANE_TRY(root, detail::file_call(directory, detail::files().open_at(AT_FDCWD, directory,
                                                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW)));
  ORVANE_TRY_VOID(walk_below(root->get(), directory, entries));
  return entries;
}

// The manifest as the walk saw it (the walk observes every entry without following a link).
std::expected<void, SourceAccessError> check_manifest(const std::filesystem::path& skill,
                                                      const std::vector<WalkedEntry>& entries) {
  // Built with the same `join_path` from the same starting string as the walk used, so that plain
  // string comparison finds the entry.
  const std::string manifest = detail::join_path(skill.native(), "SKILL.md");
  const auto found = std::ranges::find(entries, manifest, &WalkedEntry::path);
  // The plain not-found code matters: `local_read_error` recognises it and reports the candidate
  // as missing rather than as broken.
  if (found == entries.end())
    return std::unexpected(SourceAccessError(std::make_error_code(std::errc::no_such_file_or_directory)));
  // A link or a folder with the manifest's name ends here, since the walk recorded the entry
  // itself and not what a link leads to.
  if (!S_ISREG(found->observed.mode)) {
    return std::unexpected(SourceAccessError::unsafe_content("Skill manifest is not a regular file"));
  }
  return {};
}

// `relative` is the name that goes into hashes and bundles, while `absolute` is the name on disk
// used for opening. They can differ by more than the prefix, because backslashes are turned into
// slashes in `relative`.
struct ListedFile {
  std::string relative;
  std::string absolute;
  bool executable = false;
  // Neither group nor others may read it: the library's copies keep it so.
  bool owner_only = false;
  FileObservation observed;  // by the walk; the file read must still be in this state
};

// Both lists hold paths relative to the skill folder and in the walk's order. The skill folder
// itself is in neither.
struct ListedSkill {
  std::vector<std::string> directories;
  std::vector<ListedFile> files;
};

// The skill walked once: its observation, which the reading is checked against at the end,
// and its checked entries.
struct WalkedSkill {
  TreeObservation before;
  ListedSkill listed;
};

// A null `cancellation` means that the walk cannot be cancelled. The token is looked at while the
// entries are checked, not during the directory walk itself.
std::expected<WalkedSkill, SourceAccessError> walk_skill(const std::filesystem::path& skill,
                                                         const source_contracts::SourceCancellationToken* cancellation) {
  ORVANE_TRY(entries, walk_entries(skill.native()));
  WalkedSkill walked;
  // The paths are copied here because the loop below moves them out of `entries`, while the
  // closing comparison still needs them as keys.
  for (const WalkedEntry& entry : *entries) walked.before.emplace(entry.path, entry.observed);
  // Comes before the entry checks, so a folder without a manifest is reported as missing even when
  // it also holds an entry that would be refused.
  ORVANE_TRY_VOID(check_manifest(skill, *entries));
  ListedSkill& listed = walked.listed;
  std::set<std::string> seen;
  for (WalkedEntry& entry : *entries) {
    if (cancellation != nullptr && cancellation->is_cancelled()) return std::unexpected(SourceAccessError::cancelled());
    const mode_t mode = entry.observed.mode;
    ORVANE_TRY(relative, validate_skill_entry(skill, entry.path, mode, seen));
    // The empty relative path is the skill folder itself. It was checked like the others but must
    // not be listed as one of its own directories.
    if (relative->empty()) continue;
    if (S_ISDIR(mode)) {
      listed.directories.push_back(std::move(*relative));
    } else {
      // Any execute bit makes the file executable, and 044 covers the read bits of group and
      // others. Mode 0755 gives executable and not owner-only, 0600 gives owner-only, and 0640
      // does not because the group may read. The else branch holds regular files alone, as
      // `validate_skill_entry` has refused the other kinds.
      listed.files.push_back({std::move(*relative), std::move(entry.path), (mode & 0111) != 0, (mode & 044) == 0,
                              entry.observed});
    }
  }
  return walked;
}

// The open file is still the one the walk observed. Whether its name still leads to it is left
// to the closing walk, which every reader ends with and which looks at each name again.
std::expected<void, SourceAccessError> verify_open_file(int fd, const std::string& path,
                                                        const FileObservation& expected) {
  ORVANE_TRY(opened, detail::file_call(path, host_services::observe_open_file(fd)));
  // Compares the whole observation, so a different file under the same name fails here as surely
  // as an edited one.
  if (!(*opened == expected)) return std::unexpected(SourceAccessError::content_changed());
  return {};
}

// No byte is read before the descriptor matches the walk's observation, which covers the time
// between walk and open. O_NOFOLLOW refuses a link put in the file's place, and O_NOCTTY keeps a
// terminal device from becoming the controlling terminal.
std::expected<base::UniqueFd, SourceAccessError> open_observed(const std::string& path, const FileObservation& expected) {
  ORVANE_TRY(fd, detail::file_call(path, detail::files().open_at(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW | O_NOCTTY)));
  ORVANE_TRY_VOID(verify_open_file(fd->get(), path, expected));
  return std::move(*fd);
}

}  // namespace

// The same walk as a skill read starts with, but without the manifest and entry checks, because
// here the state is merely recorded for comparison.
std::expected<TreeObservation, SourceAccessError> observation(const std::filesystem::path& directory) {
  ORVANE_TRY(entries, walk_entries(directory.native()));
  TreeObservation tree;
  for (WalkedEntry& entry : *entries) tree.emplace(std::move(entry.path), entry.observed);
  return tree;
}

// The root may itself be reached through links. It is made canonical first, since
// `safe_target_below` compares paths against it as plain text.
std::expected<std::filesystem::path, SourceAccessError> safe_target(const std::filesystem::path& project_root,
                                                                    std::string_view content_path) {
  ORVANE_TRY(root, detail::canonical_project_root(project_root));
  return detail::safe_target_below(*root, content_path);
}

// Fails when the root does not exist, so a vanished project shows up here as an Io error before
// any candidate is looked at.
std::expected<std::filesystem::path, SourceAccessError> detail::canonical_project_root(
    const std::filesystem::path& project_root) {
  std::error_code error;
  auto root = std::filesystem::canonical(project_root, error);
  if (error) return std::unexpected(SourceAccessError::io(error));
  return root;
}

// Returns the joined path when no folder on the way is a link, otherwise its canonical form. The
// candidate itself may not be a link, and folders above it may be links only if the result still
// lies below the root. An empty list of parts stands for the root.
std::expected<std::filesystem::path, SourceAccessError> detail::safe_target_below(const std::filesystem::path& root,
                                                                                  std::string_view content_path) {
  std::error_code error;
  const auto refuse = [&] { return std::unexpected(SourceAccessError::invalid_input(std::string(content_path))); };
  const auto parts = detail::source_relative_parts(content_path);
  if (!parts) return refuse();
  std::string joined = root.native();
  for (const std::string_view part : *parts) joined = detail::join_path(joined, part);
  // lstat rather than stat, so that a candidate which is itself a link is seen as one and refused,
  // wherever it leads.
  ORVANE_TRY(metadata, detail::lstat_path(joined));
  if (S_ISLNK(metadata->st_mode)) return std::unexpected(SourceAccessError::unsafe_content("candidate is a symbolic link"));
  // The root is canonical: unless a folder between it and the candidate is a link, the candidate
  // is the path just looked at, and resolving it again would only read the same names.
  bool linked = false;
  std::string folder = root.native();
  // The last part is left out because it was examined above. For "a/b/c" this looks at "a" and
  // "a/b", and stops at the first link, since one is enough to require full resolution.
  for (std::size_t index = 0; !linked && index + 1 < parts->size(); ++index) {
    folder = detail::join_path(folder, (*parts)[index]);
    ORVANE_TRY(on_the_way, detail::lstat_path(folder));
    linked = S_ISLNK(on_the_way->st_mode);
  }
  std::filesystem::path target(joined);
  mode_t target_mode = metadata->st_mode;
  if (linked) {
    target = std::filesystem::canonical(joined, error);
    if (error) return std::unexpected(SourceAccessError::io(error));
    // With root "/p" and "a" linked to "/p/b", the candidate "a/skill" resolves to "/p/b/skill"
    // and is accepted. With "a" linked to "/q" it resolves to "/q/skill" and is refused.
    if (!detail::path_within(target.native(), root.native())) {
      return std::unexpected(SourceAccessError::unsafe_content("candidate escapes project"));
    }
    // The earlier metadata was taken through the unresolved path, so the kind is read again for
    // the path that will be returned.
    ORVANE_TRY(target_metadata, detail::lstat_path(target.native()));
    target_mode = target_metadata->st_mode;
  }
  if (!S_ISDIR(target_mode)) {
    return std::unexpected(SourceAccessError::unsafe_content("candidate kind does not match source"));
  }
  return target;
}

// Gives the entry's path relative to the skill folder, or the reason to refuse the whole skill.
// `seen_names` must be the same set for all entries of one skill, because name conflicts are found
// by what earlier calls left in it.
std::expected<std::string, SourceAccessError> validate_skill_entry(const std::filesystem::path& skill_directory,
                                                                   const std::filesystem::path& entry, mode_t mode,
                                                                   std::set<std::string>& seen_names) {
  const std::string& base = skill_directory.native();
  const std::string& path = entry.native();
  if (!S_ISREG(mode) && !S_ISDIR(mode)) {
    // Named with its kind and path: the user must find the one entry that blocks the whole skill.
    const std::string kind = S_ISLNK(mode) ? "a symbolic link" : S_ISFIFO(mode) ? "a named pipe" : "a special file";
    return std::unexpected(SourceAccessError::unsafe_content("Skill contains an unsupported entry (" + kind +
                                                             "): " + base::to_valid_utf8(path)));
  }
  std::string relative;
  if (path != base) {
    // The slash is part of the prefix, so "/p/skill2/x" is not taken for something below
    // "/p/skill". A base that already ends in a slash, such as "/", must not get a second one.
    const std::string prefix = base.ends_with('/') ? base : base + "/";
    if (!path.starts_with(prefix)) {
      return std::unexpected(SourceAccessError::unsafe_content("prefix not found: " + base::to_valid_utf8(path)));
    }
    relative = path.substr(prefix.size());
  }
  if (!detail::is_valid_utf8(relative))
    return std::unexpected(SourceAccessError::unsafe_content("path is not UTF-8: " + detail::escape_ascii(path)));
  // Done before the next two checks, so they see the normalized name: a file called "a\b"
  // conflicts with "b" in folder "a". Opening still uses the entry's untouched path.
  std::replace(relative.begin(), relative.end(), '\\', '/');
  // "README.md" and "Readme.md" in one folder share a lowercase key, so the second is refused.
  // Such a pair could not be kept apart on a file system that ignores case.
  if (!seen_names.insert(detail::lowercase(relative)).second) {
    return std::unexpected(SourceAccessError::unsafe_content("Skill contains case-conflicting paths"));
  }
  // The skill's own "SKILL.md" has no slash before it and passes, while "a/SKILL.md" is refused.
  if (relative.size() >= 9 && relative.ends_with("/SKILL.md")) {
    return std::unexpected(SourceAccessError::unsafe_content("Skill contains a nested Skill"));
  }
  return relative;
}

// Both sides must come from the same directory string, as the paths are the keys. An entry added,
// removed, renamed or altered makes the two maps differ.
std::expected<void, SourceAccessError> verify_observation(const std::filesystem::path& directory,
                                                          const TreeObservation& earlier) {
  ORVANE_TRY(now, observation(directory));
  if (*now != earlier) return std::unexpected(SourceAccessError::content_changed());
  return {};
}

std::expected<std::string, SourceAccessError> hash_local_bundle(const std::filesystem::path& project_root,
                                                                std::string_view content_path,
                                                                const source_contracts::SourceCancellationToken& cancellation) {
  // The empty hooks are tested before each use, so this call runs the same code with nothing in
  // between.
  return detail::hash_local_bundle_with_hooks(project_root, content_path, cancellation, {});
}

// Resolves the root and passes on. A caller that already holds the canonical root can go straight
// to `hash_bundle_below` and spare that step for each candidate.
std::expected<std::string, SourceAccessError> detail::hash_local_bundle_with_hooks(
    const std::filesystem::path& project_root, std::string_view content_path,
    const source_contracts::SourceCancellationToken& cancellation, const ContentReadHooks& hooks) {
  ORVANE_TRY(root, canonical_project_root(project_root));
  return hash_bundle_below(*root, content_path, cancellation, hooks);
}

// `canonical_root` must already be canonical, because `safe_target_below` tests containment by
// comparing text. The hash covers directory names, file names, execute flags and contents; the
// owner-only flag and times are left out.
std::expected<std::string, SourceAccessError> detail::hash_bundle_below(
    const std::filesystem::path& canonical_root, std::string_view content_path,
    const source_contracts::SourceCancellationToken& cancellation, const ContentReadHooks& hooks) {
  ORVANE_TRY(skill, safe_target_below(canonical_root, content_path));
  ORVANE_TRY(walked, walk_skill(*skill, &cancellation));
  ListedSkill& listed = walked->listed;

  // The walk's order is not the order of whole paths: it gives "a", "a/b", "a-b", while sorting
  // gives "a", "a-b", "a/b" because "-" comes before "/". The builder is fed in this order, so
  // changing it could change the hash of unchanged content.
  std::sort(listed.directories.begin(), listed.directories.end());
  std::stable_sort(listed.files.begin(), listed.files.end(),
                   [](const ListedFile& a, const ListedFile& b) { return a.relative < b.relative; });
  content_contracts::ContentHashBuilder builder;
  for (const std::string& directory : listed.directories) builder.add_directory(directory);

  // One buffer serves all files, so memory use does not grow with file size.
  std::vector<std::uint8_t> buffer(content_read_chunk);
  for (const ListedFile& file : listed.files) {
    builder.begin_file(file.relative, file.executable);
    ORVANE_TRY(fd, open_observed(file.absolute, file.observed));
    while (true) {
      // Asked before each chunk, so that a large file does not delay a cancellation until its end.
      if (cancellation.is_cancelled()) return std::unexpected(SourceAccessError::cancelled());
      ORVANE_TRY(count, detail::file_call(file.absolute, detail::files().read(fd->get(), buffer)));
      if (*count == 0) break;
      // A read may fill less than the buffer. Only the first `*count` bytes belong to this file;
      // the rest can be left over from an earlier chunk.
      builder.update_file(std::span(buffer.data(), *count));
      if (hooks.after_chunk) hooks.after_chunk(file.absolute);
    }
    // The check at opening says nothing about writes made during the loop, so the descriptor is
    // observed again after the last read.
    ORVANE_TRY_VOID(verify_open_file(fd->get(), file.absolute, file.observed));
    builder.end_file();
  }
  std::string hash = std::move(builder).finish();
  if (hooks.before_final_observation) hooks.before_final_observation();
  // The descriptor checks cannot see a file that was added, removed or renamed. The hash is
  // therefore returned only after a second walk matches the first.
  ORVANE_TRY_VOID(verify_observation(*skill, walked->before));
  return hash;
}

// Can be called only on an rvalue, because it moves all four parts out and leaves the object
// without its contents.
content_contracts::ContentBundle LocalBundleParts::into_bundle() && {
  return {std::move(origin), std::move(name), std::move(directories), std::move(files)};
}

// Holds the contents of all files in memory at once. `origin` and `name` are carried into the
// result untouched, and the directories and files stay in the walk's order.
std::expected<LocalBundleParts, SourceAccessError> read_local_bundle(const std::filesystem::path& project_root,
                                                                     std::string origin, std::string name,
                                                                     std::string_view content_path) {
  ORVANE_TRY(skill, safe_target(project_root, content_path));
  ORVANE_TRY(walked, walk_skill(*skill, nullptr));

  LocalBundleParts parts{std::move(origin), std::move(name), std::move(walked->listed.directories), {}};
  for (ListedFile& file : walked->listed.files) {
    ORVANE_TRY(fd, open_observed(file.absolute, file.observed));
    // No further than one byte past the observed size: a file that grew fails the observation check below.
    const auto observed = static_cast<std::size_t>(file.observed.size);
    ORVANE_TRY(bytes,
               detail::file_call(file.absolute, detail::files().read_bounded_bytes(fd->get(), observed, observed)));
    parts.files.push_back({std::move(file.relative), std::move(*bytes), file.executable, file.owner_only});
  }
  // There is no second look at each descriptor here, so this walk is also what catches a file that
  // was written to while it was being read.
  ORVANE_TRY_VOID(verify_observation(*skill, walked->before));
  return parts;
}

namespace {

content_contracts::FileStamp stamp_of(const FileObservation& seen) {
  const auto nanoseconds = [](const host_services::FileTime& time) {
    // Joins the two fields into one count of nanoseconds: 2 seconds and 5 nanoseconds become
    // 2000000005.
    return time.seconds * 1'000'000'000 + time.nanoseconds;
  };
  return {static_cast<std::uint64_t>(seen.device), seen.inode, seen.size, nanoseconds(seen.modified),
          nanoseconds(seen.changed), seen.mode};
}

}  // namespace

// Produces digests and stamps instead of contents, so the bytes stay in the skill folder and the
// bundle's root points there. The stamps record the state in which each digest was taken.
std::expected<content_contracts::FileContentBundle, SourceAccessError> observe_local_bundle(
    const std::filesystem::path& project_root, std::string origin, std::string name, std::string_view content_path) {
  ORVANE_TRY(skill, safe_target(project_root, content_path));
  ORVANE_TRY(walked, walk_skill(*skill, nullptr));

  // The path is copied and not moved, because the closing walk below still needs it.
  content_contracts::FileContentBundle bundle{std::move(origin), std::move(name), *skill,
                                              std::move(walked->listed.directories), {}};
  bundle.files.reserve(walked->listed.files.size());
  std::vector<std::uint8_t> buffer(content_read_chunk);
  for (ListedFile& file : walked->listed.files) {
    ORVANE_TRY(fd, open_observed(file.absolute, file.observed));
    base::Sha256 digest;
    while (true) {
      ORVANE_TRY(count, detail::file_call(file.absolute, detail::files().read(fd->get(), buffer)));
      if (*count == 0) break;
      digest.update(std::span<const std::uint8_t>(buffer.data(), *count));
    }
    // The digest stands for the bytes only while the file is still in the state it was opened in.
    ORVANE_TRY_VOID(verify_open_file(fd->get(), file.absolute, file.observed));
    // The stamp comes from the first walk, which is correct for these bytes because the line above
    // has just confirmed that the open file is still in that state.
    bundle.files.push_back({std::move(file.relative), file.executable, digest.finish(), stamp_of(file.observed)});
  }
  ORVANE_TRY_VOID(verify_observation(*skill, walked->before));
  return bundle;
}

// `read_token_content_path` accepts exactly this version and these key names, so the two functions
// have to change together.
nlohmann::json local_read_token(std::string_view content_path, std::string_view relative_path) {
  return nlohmann::json{{"contentPath", content_path}, {"relativePath", relative_path}, {"version", 1}};
}

// Checks that a token belongs to the member and gives the path to read. The path is returned as
// the token spells it; normalizing serves as a test here and its result is not used.
std::expected<std::string, SourceProviderError> read_token_content_path(const nlohmann::json& token,
                                                                        std::string_view relative_path) {
  const auto invalid = [] {
    return std::unexpected(SourceProviderError("unsafe_content", "source read token is invalid", false));
  };
  if (!token.is_object()) return invalid();
  const auto version = token.find("version");
  // The type is tested before the value, so a version given as the string "1" or as 1.0 is
  // refused.
  if (version == token.end() || !version->is_number_integer() || *version != 1) return invalid();
  const auto relative = token.find("relativePath");
  // Ties the token to one member: a token issued for "skills/a" cannot be used in a request for
  // "skills/b".
  if (relative == token.end() || !relative->is_string() || relative->get_ref<const std::string&>() != relative_path) {
    return invalid();
  }
  // A token without a "contentPath", or with one that is not a string, falls back to the relative
  // path.
  std::string content_path(relative_path);
  if (const auto given = token.find("contentPath"); given != token.end() && given->is_string()) {
    content_path = given->get<std::string>();
  }
  // An empty path stands for the source's root and skips the test.
  if (!content_path.empty()) {
    ORVANE_TRY_VOID(normalize_source_subpath(content_path));
  }
  return content_path;
}

// Takes the bundle by value and hands it back, so a caller can end with this call. Without an
// expected hash it passes through and no hash is computed.
std::expected<content_contracts::ContentBundle, SourceProviderError> verify_content_hash(
    content_contracts::ContentBundle bundle, const std::optional<std::string>& expected) {
  if (!expected) return bundle;
  if (bundle.content_hash() != *expected) {
    return std::unexpected(SourceProviderError("stale_candidate", "source changed; refresh it before adding", true));
  }
  return bundle;
}

namespace {

// A missing folder or manifest is the candidate gone; anything else keeps its own code.
SourceProviderError local_read_error(const SourceAccessError& error) {
  // Covers a folder that failed to resolve as well as the not-found code that `check_manifest`
  // makes for a missing manifest.
  if (error.is_not_found()) {
    return SourceProviderError("candidate_missing", "candidate directory or Skill manifest is missing", true);
  }
  return provider_error(error);
}
// A read request's step, its failure as `local_read_error` words it.
template <class T>
std::expected<T, SourceProviderError> local_read(std::expected<T, SourceAccessError> result) {
  return base::failure_as(std::move(result), local_read_error);
}

}  // namespace

// The token is asked once at the start, because `read_local_bundle` takes none. The content hash
// is compared last, over the bytes actually read.
std::expected<content_contracts::ContentBundle, SourceProviderError> read_local_request(
    const source_contracts::ProviderReadRequest& request, const source_contracts::SourceCancellationToken& cancellation) {
  if (cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
  ORVANE_TRY(content_path, read_token_content_path(request.read_token, request.relative_path));
  ORVANE_TRY(parts,
             local_read(read_local_bundle(request.source.locator, request.item_id, request.name, *content_path)));
  return verify_content_hash(std::move(*parts).into_bundle(), request.expected_content_hash);
}

// The counterpart of `read_local_request` for bundles whose bytes stay on disk. The expected hash
// is compared with one built from the observed files.
std::expected<content_contracts::FileContentBundle, SourceProviderError> read_local_request_files(
    const source_contracts::ProviderReadRequest& request, const source_contracts::SourceCancellationToken& cancellation) {
  if (cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
  ORVANE_TRY(content_path, read_token_content_path(request.read_token, request.relative_path));
  ORVANE_TRY(bundle,
             local_read(observe_local_bundle(request.source.locator, request.item_id, request.name, *content_path)));
  if (request.expected_content_hash && bundle->content_hash() != *request.expected_content_hash) {
    return std::unexpected(SourceProviderError("stale_candidate", "source changed; refresh it before adding", true));
  }
  return std::move(*bundle);
}

namespace {

// What a read would refuse among the entries below a listed skill folder, told from the directory
// streams' kinds alone: an entry that is neither a file nor a folder, a path that is not UTF-8,
// two paths equal but for case, a manifest below the top. Nothing is opened but the folders.
std::expected<void, SourceAccessError> inspect_entries(const detail::ListedDirectory& directory, const std::string& path,
                                                       const std::string& relative, std::set<std::string>& seen,
                                                       const source_contracts::SourceCancellationToken& cancellation) {
  // Asked once for each folder, as the recursion enters it.
  if (cancellation.is_cancelled()) return std::unexpected(SourceAccessError::cancelled());
  for (const detail::DirectoryChild& child : directory.children()) {
    const std::string child_path = detail::join_path(path, child.name);
    const std::string child_relative = relative.empty() ? child.name : relative + "/" + child.name;
    if (child.kind == detail::EntryKind::Symlink || child.kind == detail::EntryKind::Other) {
      const auto metadata = detail::files().fstatat(directory.fd(), child.name, AT_SYMLINK_NOFOLLOW);
      // The extra lookup serves the wording of the message, and the entry is refused whatever it
      // returns. If it fails, a link is still called a link, and 0 makes everything else "a
      // special file".
      const mode_t mode = metadata ? metadata->st_mode : (child.kind == detail::EntryKind::Symlink ? S_IFLNK : 0);
      const std::string kind = S_ISLNK(mode) ? "a symbolic link" : S_ISFIFO(mode) ? "a named pipe" : "a special file";
      return std::unexpected(SourceAccessError::unsafe_content("Skill contains an unsupported entry (" + kind +
                                                               "): " + base::to_valid_utf8(child_path)));
    }
    if (!detail::is_valid_utf8(child_relative))
      return std::unexpected(SourceAccessError::unsafe_content("path is not UTF-8: " + detail::escape_ascii(child_path)));
    // `seen` is shared by the whole recursion and holds full relative paths, so "A/x" and "a/y"
    // already conflict at their folders.
    if (!seen.insert(detail::lowercase(child_relative)).second)
      return std::unexpected(SourceAccessError::unsafe_content("Skill contains case-conflicting paths"));
    // An empty `relative` means the top folder, where "SKILL.md" is the skill's own manifest.
    if (!relative.empty() && child.name == "SKILL.md")
      return std::unexpected(SourceAccessError::unsafe_content("Skill contains a nested Skill"));
    if (child.kind != detail::EntryKind::Directory) continue;
    // Opened from the parent's descriptor and without following a link, so an entry replaced after
    // the listing cannot lead the inspection out of the skill.
    ORVANE_TRY(below, detail::file_call(child_path, detail::files().open_at(directory.fd(), child.name,
                                                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW)));
    ORVANE_TRY(listed, detail::file_call(child_path, detail::ListedDirectory::of(std::move(*below))));
    ORVANE_TRY_VOID(inspect_entries(*listed, child_path, child_relative, seen, cancellation));
  }
  return {};
}

// The candidate's folder opened for listing, folder by folder from the source's root and never
// through a link below it (the root and the first folder in one call, the first without following
// a link); none when one on the way is not there, not a folder or not open to us, left for the
// read to name.
std::optional<base::UniqueFd> open_candidate_folder(const std::string& root, const std::vector<std::string_view>& parts) {
  // For the parts "a", "b", "c" this opens root/"a", then "b" from that descriptor, and finally
  // "c" for listing. With a single part the loop does not run, and with none the root itself is
  // opened.
  std::string name = parts.empty() ? root : detail::join_path(root, parts.front());
  // Links are allowed for the root alone, which is the name opened when there are no parts.
  const int no_follow = parts.empty() ? 0 : O_NOFOLLOW;
  base::UniqueFd on_the_way;
  int parent = AT_FDCWD;
  for (std::size_t next = 1; next < parts.size(); ++next) {
    // O_PATH gives a handle to look names up from without needing read permission on the folder,
    // so a folder that may be crossed but not listed does not stop the way down.
    auto folder = detail::files().open_at(parent, name, O_PATH | O_DIRECTORY | no_follow);
    if (!folder) return std::nullopt;
    // The assignment closes the previous folder, which is no longer needed once its child is open.
    // `parent` must be taken again afterwards, because its old number is then closed.
    on_the_way = std::move(*folder);
    parent = on_the_way.get();
    name = std::string(parts[next]);
  }
  auto folder = detail::files().open_at(parent, name, O_RDONLY | O_DIRECTORY | no_follow);
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

}  // namespace

// A quick check ahead of a read. Success means that none of the refusals it looks for was found,
// not that the read will succeed: a missing folder also gives success, and a missing manifest or
// an expected hash is not looked at.
std::expected<void, SourceProviderError> inspect_local_request(const source_contracts::ProviderReadRequest& request,
                                                               const source_contracts::SourceCancellationToken& cancellation) {
  if (cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
  ORVANE_TRY(content_path, read_token_content_path(request.read_token, request.relative_path));
  const auto parts = detail::source_relative_parts(*content_path);
  if (!parts) return {};
  auto folder = open_candidate_folder(request.source.locator, *parts);
  if (!folder) return {};
  // This path is built for error messages only; the folder is already open and the entries are
  // reached through its descriptor.
  std::string path = request.source.locator;
  for (const std::string_view part : *parts) path = detail::join_path(path, part);
  ORVANE_TRY(listed, local_read(detail::file_call(path, detail::ListedDirectory::of(std::move(*folder)))));
  std::set<std::string> seen;
  ORVANE_TRY(inspected, local_read(inspect_entries(*listed, path, "", seen, cancellation)));
  return {};
}

}  // namespace orvane::source_providers
