#pragma once
// A skill's content named by files on disk instead of held in memory, for skills too large to
// hold: each file carries the digest its reader took of its bytes and the metadata the reader
// saw while it did, so a later copy can prove it copies the same bytes without reading them
// again. The content hash is the same as that of the `ContentBundle` of the same content.
// Plain values (but for the keeper of a folder written for one read); no file system.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/sha256.hpp"
#include "orvane/content-contracts/library_error.hpp"

namespace orvane::content_contracts {

// What identifies one state of a file: a write changes its size or its change time; a
// replacement changes its inode.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::uint32_t mode = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct NamedFile {
  // Relative to the bundle's root folder, components joined by "/".
  std::string path;
  bool executable = false;
  // SHA-256 of the bytes the file held under `stamp`.
  base::Sha256Digest digest{};
  FileStamp stamp;

  friend bool operator==(const NamedFile&, const NamedFile&) = default;
};

struct FileContentBundle {
  std::string origin;
  std::string name;
  // The skill's folder, which every path is relative to.
  std::filesystem::path root;
  std::vector<std::string> directories;
  std::vector<NamedFile> files;
  // Keeps `root` in place while the bundle is used, when the reader wrote that folder for this
  // read alone: the folder goes with the last copy of the bundle. Empty when the files lie where
  // the reader found them.
  std::shared_ptr<const void> keeper = nullptr;

  // As `ContentBundle::content_hash`, from the files' digests.
  std::string content_hash() const;
  // The rules and texts of `ContentBundle::validate`.
  std::expected<void, LibraryError> validate() const;
  // `normalize_name` of `name`.
  std::string normalized_name() const;
  // True when `hash` is a current ("v2-...") artifact hash naming this content. A legacy hash
  // (64 hex digits) is over the files' bytes, which a digest cannot stand in for: never matched.
  bool matches_artifact_hash(std::string_view hash) const;

  friend bool operator==(const FileContentBundle&, const FileContentBundle&) = default;
};

}  // namespace orvane::content_contracts
