/*
 * Turns a bundle into an order-independent hash and checks that its paths can stand together as
 * one tree. Both hash functions go through the same sorted view of directories and files, so the
 * order in which a bundle lists its entries does not change the result. Stored hashes come in two
 * forms, and matching picks the algorithm by the form of the text it is given. Validation is
 * separate: hashing does not call it, so a caller that needs well-formed paths must validate as
 * well.
 */
#include "orvane/content-contracts/content_bundle.hpp"

#include <algorithm>
#include <set>

#include "bundle_validation.hpp"
#include "legacy_artifact_hash.hpp"
#include "orvane/base/path_parts.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"
#include "orvane/content-contracts/content_hash_builder.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "unicode_text.hpp"

namespace orvane::content_contracts {

namespace {

// The explicit length keeps the zero byte; built from the literal alone, the view would be empty.
constexpr std::string_view nul{"\0", 1};

std::unexpected<LibraryError> invalid(std::string message) {
  return std::unexpected(LibraryError::invalid_content(std::move(message)));
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

// The file list holds pointers into this bundle, so the result must not outlive the bundle or a
// change to its `files`.
SortedEntries ContentBundle::sorted_entries() const {
  SortedEntries entries;
  entries.directories.assign(directories.begin(), directories.end());
  std::sort(entries.directories.begin(), entries.directories.end());
  entries.files.reserve(files.size());
  for (const ArtifactFile& file : files) entries.files.push_back(&file);
  // Stable, so files with equal paths, possible before validation, keep their bundle order and
  // still hash the same way each time.
  std::stable_sort(entries.files.begin(), entries.files.end(),
                   [](const ArtifactFile* a, const ArtifactFile* b) { return a->path < b->path; });
  return entries;
}

// Directories go in before files, and each file is opened, fed and closed before the next.
// Changing that order would change the hash of existing content.
std::string ContentBundle::content_hash() const {
  const SortedEntries entries = sorted_entries();
  ContentHashBuilder builder;
  for (std::string_view directory : entries.directories) builder.add_directory(directory);
  for (const ArtifactFile* file : entries.files) {
    builder.begin_file(file->path, file->executable);
    builder.update_file(file->bytes);
    builder.end_file();
  }
  return std::move(builder).finish();
}

// The older form: unprefixed hex, with names and file bytes fed straight into one state and each
// field closed by a zero byte. Any change to these bytes would stop hashes already stored in this
// form from matching.
std::string detail::legacy_artifact_hash(const ContentBundle& bundle) {
  const SortedEntries entries = bundle.sorted_entries();
  base::Sha256 state;
  for (std::string_view directory : entries.directories) {
    state.update(std::string_view{"directory\0", 10});
    state.update(directory);
    state.update(nul);
  }
  for (const ArtifactFile* file : entries.files) {
    state.update(std::string_view{"file\0", 5});
    state.update(file->path);
    state.update(nul);
    // The executable flag as one byte, 1 or 0, followed by the zero separator.
    const std::uint8_t flag[2] = {static_cast<std::uint8_t>(file->executable ? 1 : 0), 0};
    state.update(flag);
    state.update(file->bytes);
    state.update(nul);
  }
  return base::to_hex(state.finish());
}

std::string ContentBundle::normalized_name() const { return normalize_name(name); }

bool ContentBundle::matches_artifact_hash(std::string_view hash) const {
  if (hash.size() < content_hash_prefix.size()) return false;
  // The prefix decides the algorithm: prefixed text is compared only with the current hash, and 64
  // bare hex digits only with the older one. Other shapes are refused before the older hash is
  // computed.
  if (hash.starts_with(content_hash_prefix)) return hash == content_hash();
  if (hash.size() != 64 || !std::all_of(hash.begin(), hash.end(), is_hex_digit)) return false;
  return hash == detail::legacy_artifact_hash(*this);
}

bool is_content_hash(std::string_view text) {
  return text.size() == content_hash_prefix.size() + 64 && text.starts_with(content_hash_prefix) &&
         std::all_of(text.begin() + static_cast<std::ptrdiff_t>(content_hash_prefix.size()), text.end(),
                     is_lower_hex_digit);
}

std::expected<void, LibraryError> validate_relative(std::string_view path) {
  const auto unsafe = [&] { return invalid("unsafe artifact path " + std::string(path)); };
  if (path.empty() || path.find('\\') != std::string_view::npos) return unsafe();
  // Paths are UTF-8 text; bytes that are not could name anything on disk.
  if (!detail::is_valid_utf8(path)) return unsafe();
  // A "." after the first component and empty components are skipped, as a path parser does.
  if (!base::stays_below(path)) return unsafe();
  return {};
}

std::expected<void, LibraryError> ContentBundle::validate() const {
  std::vector<std::string_view> paths;
  paths.reserve(files.size());
  for (const ArtifactFile& file : files) paths.push_back(file.path);
  return detail::validate_entries(origin, name, directories, paths);
}

// Stops at the first broken rule. Directories and files share one set of lowercased paths, so a
// directory "Docs" and a file "docs" count as duplicates, as they would collide on a disk that
// ignores case.
std::expected<void, LibraryError> detail::validate_entries(std::string_view origin, std::string_view name,
                                                           const std::vector<std::string>& directories,
                                                           const std::vector<std::string_view>& file_paths) {
  // The name is tested through its key, so one made only of whitespace counts as missing.
  if (origin.empty() || name_key(name).empty() || file_paths.empty()) {
    return invalid("origin, name, and files are required");
  }
  std::set<std::string> seen;
  std::set<std::string> files;
  for (const std::string& directory : directories) {
    ORVANE_TRY_VOID(validate_relative(directory));
    if (!seen.insert(detail::to_lower(directory)).second) return invalid("duplicate artifact path " + directory);
  }
  for (std::string_view path : file_paths) {
    ORVANE_TRY_VOID(validate_relative(path));
    std::string lowered = detail::to_lower(path);
    if (!seen.insert(lowered).second) return invalid("duplicate artifact path " + std::string(path));
    files.insert(std::move(lowered));
  }
  // Runs once all paths are known, so listing order does not matter. For "a/b/c" it tests "a" and
  // "a/b"; a file at either is refused, since one path cannot be both file and folder. Parents
  // listed as directories pass.
  for (const std::string& path : seen) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string prefix = path.substr(0, slash);
      if (files.contains(prefix)) return invalid("artifact file is also a parent path: " + prefix);
    }
  }
  return {};
}

}  // namespace orvane::content_contracts
