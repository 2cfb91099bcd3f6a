/*
 * Hashes, checks and names a bundle whose files are given by path and digest instead of bytes. The
 * hash does not depend on the order of the entries, because directories and files are sorted
 * before they reach the builder.
 */
#include "orvane/content-contracts/file_content_bundle.hpp"

#include <algorithm>

#include "bundle_validation.hpp"
#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/content_hash_builder.hpp"
#include "orvane/content-contracts/skill_name.hpp"

namespace orvane::content_contracts {

std::string FileContentBundle::content_hash() const {
  std::vector<std::string_view> sorted_directories(directories.begin(), directories.end());
  std::sort(sorted_directories.begin(), sorted_directories.end());
  // Pointers are sorted instead of the files, so this const method neither copies nor reorders the
  // bundle. They stay valid because the bundle outlives the call.
  std::vector<const NamedFile*> sorted_files;
  sorted_files.reserve(files.size());
  for (const NamedFile& file : files) sorted_files.push_back(&file);
  std::stable_sort(sorted_files.begin(), sorted_files.end(),
                   [](const NamedFile* a, const NamedFile* b) { return a->path < b->path; });
  ContentHashBuilder builder;
  for (std::string_view directory : sorted_directories) builder.add_directory(directory);
  for (const NamedFile* file : sorted_files) builder.add_file(file->path, file->executable, file->digest);
  return std::move(builder).finish();
}

std::expected<void, LibraryError> FileContentBundle::validate() const {
  std::vector<std::string_view> paths;
  paths.reserve(files.size());
  for (const NamedFile& file : files) paths.push_back(file.path);
  return detail::validate_entries(origin, name, directories, paths);
}

std::string FileContentBundle::normalized_name() const { return normalize_name(name); }

// The prefix test comes first, so a hash of another form is refused without sorting and hashing
// the whole bundle.
bool FileContentBundle::matches_artifact_hash(std::string_view hash) const {
  return hash.starts_with(content_hash_prefix) && hash == content_hash();
}

}  // namespace orvane::content_contracts
