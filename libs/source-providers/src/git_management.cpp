/*
 * Turns the tree of a saved revision into one SHA-256 version per skill root, and fetches the text
 * of its top-level README. Both methods check the revision first and then list the whole tree with
 * read_tree. Only the README goes on to read file bytes, since versions are built from the object
 * ids that the listing already holds.
 */
#include <array>
#include <unordered_map>

#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/source-providers/git_repository.hpp"
#include "git_skill_scan.hpp"
#include "git_text.hpp"

namespace orvane::source_providers {

namespace {

// The length goes in first, as eight bytes with the lowest first, so field borders count: "ab"
// then "c" hashes differently from "a" then "bc".
void add_field(base::Sha256& hash, std::string_view text) {
  std::array<std::uint8_t, 8> length{};
  auto size = static_cast<std::uint64_t>(text.size());
  for (auto& byte : length) {
    byte = static_cast<std::uint8_t>(size & 0xff);
    size >>= 8;
  }
  hash.update(length);
  hash.update(text);
}

bool ascii_equal_ignoring_case(std::string_view left, std::string_view right) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(), [&](char a, char b) { return lower(a) == lower(b); });
}

}  // namespace

std::expected<std::map<std::string, std::string>, SourceAccessError> GitRepository::member_versions(
    std::string_view revision) const {
  ORVANE_TRY_VOID(detail::check_saved_revision(revision));
  ORVANE_TRY(blobs, read_tree(revision, ""));
  const auto roots = skill_roots(*blobs);
  // Roots are outermost, so every blob belongs to at most one of them: the nearest folder of
  // its path that is a root.
  std::unordered_map<std::string_view, base::Sha256> hashes;
  for (const auto& root : roots) hashes.try_emplace(root);
  // A root with an empty path owns every blob and the search below is skipped. Otherwise
  // "a/b/c.md" is looked up as "a/b/c.md", "a/b" and "a"; if none is a root, the blob counts
  // toward no version.
  const auto top = hashes.find("");
  for (const auto& blob : *blobs) {
    auto owner = top;
    for (std::string_view path = blob.path; owner == hashes.end() && !path.empty();) {
      owner = hashes.find(path);
      const std::size_t slash = path.rfind('/');
      path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    }
    if (owner == hashes.end()) continue;
    add_field(owner->second, blob.path);
    // The kind includes the file mode, so a changed executable bit alone gives a new version.
    add_field(owner->second, blob.kind);
    add_field(owner->second, blob.object);
  }
  std::map<std::string, std::string> versions;
  for (const auto& root : roots) {
    const auto digest = hashes.at(root).finish();
    versions.insert_or_assign(display_root(root, ""), base::to_hex(digest));
  }
  return versions;
}

std::expected<std::optional<std::string>, SourceAccessError> GitRepository::repository_readme(
    std::string_view revision) const {
  ORVANE_TRY_VOID(detail::check_saved_revision(revision));
  ORVANE_TRY(blobs, read_tree(revision, ""));
  const auto readme = std::find_if(blobs->begin(), blobs->end(), [](const GitBlob& blob) {
    return blob.regular && ascii_equal_ignoring_case(blob.path, "README.md");
  });
  // The listed size lets a file that is too large, or has no size, be turned down before its bytes
  // are read.
  if (readme == blobs->end() || !readme->size || *readme->size > git_text_size_limit) return std::nullopt;
  ORVANE_TRY(bytes, read_blob(readme->object));
  const std::string_view text = detail::as_text(*bytes);
  if (!base::is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace orvane::source_providers
