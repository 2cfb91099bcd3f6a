#pragma once
// A skill's content in memory: its folders and files below the skill's root folder, with the
// content hash that names that content everywhere (content store, versions, snapshots,
// discovery). Plain values; pure functions; no file system.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/content-contracts/library_error.hpp"

namespace orvane::content_contracts {

// One file of a skill.
struct ArtifactFile {
  // Relative to the skill's root folder, components joined by "/".
  std::string path;
  std::vector<std::uint8_t> bytes;
  // True when the file carries any execute permission bit (mode & 0111).
  bool executable = false;
  // True when the source gave neither group nor others read access (mode & 044 clear): every
  // copy keeps the file owner-only. Not part of the content hash.
  bool owner_only = false;

  friend bool operator==(const ArtifactFile&, const ArtifactFile&) = default;
};

// The entries of a bundle in hashing order: directories by the byte order of their text, files
// by the byte order of their path (stable; duplicates kept). Views into the bundle: valid while
// the bundle lives unchanged.
struct SortedEntries {
  std::vector<std::string_view> directories;
  std::vector<const ArtifactFile*> files;
};

// The full content of one skill. The content hash is computed from it, never stored in it.
struct ContentBundle {
  // Where the content comes from (for discovered content, the source item id). Not empty.
  std::string origin;
  // The skill's name as found (normally the folder name).
  std::string name;
  // Every folder below the root (not the root itself), components joined by "/".
  std::vector<std::string> directories;
  std::vector<ArtifactFile> files;

  // "v2-" and 64 lowercase hex digits. Reads each file's bytes once; does not validate.
  std::string content_hash() const;
  SortedEntries sorted_entries() const;
  // `normalize_name` of `name`.
  std::string normalized_name() const;
  // True when `hash` names this content, as a current ("v2-...") or a legacy (64 hex digits)
  // artifact hash.
  bool matches_artifact_hash(std::string_view hash) const;
  // The bundle is well-formed: origin, name and files present; every path safe; no path given
  // twice (ignoring letter case); no file is also a parent folder. Fails with `InvalidContent`.
  std::expected<void, LibraryError> validate() const;

  friend bool operator==(const ContentBundle&, const ContentBundle&) = default;
};

// A relative path that stays inside the skill's folder: not empty, no backslash, not absolute,
// no ".." component, no "." first component, valid UTF-8. Fails with `InvalidContent`
// "unsafe artifact path {path}".
std::expected<void, LibraryError> validate_relative(std::string_view path);

inline constexpr std::string_view content_hash_prefix = "v2-";
// "v2-" and 64 lowercase hex digits.
bool is_content_hash(std::string_view text);

}  // namespace orvane::content_contracts
