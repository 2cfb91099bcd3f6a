#pragma once
// What would change if a library skill's content were replaced by incoming content: the changed
// paths and, for each side, its content hash, description and the start of its SKILL.md.
// The result stays small however large the skills are: at most 500 listed changes (the full
// count is kept) and 65,536 bytes of manifest per side.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/wire_record.hpp"
#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/file_content_bundle.hpp"
#include "orvane/content-contracts/library_error.hpp"

namespace orvane::content_contracts {

inline constexpr std::size_t max_listed_content_changes = 500;
inline constexpr std::size_t max_compared_manifest_bytes = 65'536;

enum class ContentChangeKind : std::uint8_t { Added, Removed, Modified };
constexpr auto wire_table(std::type_identity<ContentChangeKind>) {
  return base::wire::enumeration<ContentChangeKind>("ContentChangeKind", {"added", "removed", "modified"});
}
std::string_view to_string(ContentChangeKind kind);

struct ContentChange {
  std::string path;
  ContentChangeKind change = ContentChangeKind::Modified;
  friend bool operator==(const ContentChange&, const ContentChange&) = default;
};

constexpr auto wire_table(std::type_identity<ContentChange>) {
  using base::wire::field;
  return base::wire::record<ContentChange>("ContentChange", field("path", &ContentChange::path),
                                           field("change", &ContentChange::change));
}

// One side of a comparison.
struct ComparedContent {
  std::string content_hash;
  std::optional<std::string> description;
  // The longest prefix of SKILL.md of at most 65,536 bytes that ends on a character boundary.
  std::optional<std::string> body;
  bool body_truncated = false;
  friend bool operator==(const ComparedContent&, const ComparedContent&) = default;
};

struct ContentComparison {
  ComparedContent library;
  ComparedContent incoming;
  // In byte order of their paths; at most 500.
  std::vector<ContentChange> changes;
  // Changed paths before the list was cut.
  std::uint64_t total_changes = 0;

  // Both bundles must validate (library side first) and hold a top-level "SKILL.md"
  // (`InvalidContent` "Skill manifest is missing").
  static std::expected<ContentComparison, LibraryError> between(const ContentBundle& library,
                                                                const ContentBundle& incoming);

  friend bool operator==(const ContentComparison&, const ContentComparison&) = default;
};

// Every path that differs from one content to the other, compared by the files' digests, in
// byte order of the paths; no limit, no checks of either side.
std::vector<ContentChange> changes_between(const FileContentBundle& from, const FileContentBundle& to);

// One side's summary; a manifest that is missing or not UTF-8 gives no description and no body.
ComparedContent summarize(const ContentBundle& bundle);

// Keys "contentHash", "description", "body", "bodyTruncated" (absent values as null) and
// "library", "incoming", "changes" ({"path","change"}), "totalChanges", in that order.
nlohmann::ordered_json to_json(const ComparedContent& content);
nlohmann::ordered_json to_json(const ContentComparison& comparison);

}  // namespace orvane::content_contracts
