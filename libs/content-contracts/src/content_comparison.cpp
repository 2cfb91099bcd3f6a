/*
 * Compares two bundles path by path and describes each side for display. Each bundle becomes a map
 * from path to file, with null standing for a folder, and one merge walk over the two maps reports
 * removed, added and modified paths to a callback. The same walk serves in-memory bundles, whose
 * files are compared by bytes, and file-named ones, compared by digest. The full comparison
 * validates both sides first and caps its list of changes, while the plain change list does
 * neither.
 */
#include "orvane/content-contracts/content_comparison.hpp"

#include <map>
#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"
#include "orvane/content-contracts/skill_description.hpp"
#include "unicode_text.hpp"

namespace orvane::content_contracts {

namespace {

constexpr std::string_view manifest_path = "SKILL.md";

// One path of a side: a folder (no file) or a file.
template <class File>
using Entries = std::map<std::string_view, const File*>;

// Keys and file pointers refer into the bundle, which must outlive the map. If a path occurs
// twice, the first entry stays, because emplace does not overwrite; directories go in first.
template <class Bundle>
auto entries_of(const Bundle& bundle) {
  Entries<typename decltype(bundle.files)::value_type> entries;
  for (const std::string& directory : bundle.directories) entries.emplace(directory, nullptr);
  for (const auto& file : bundle.files) entries.emplace(file.path, &file);
  return entries;
}

// Null means a folder: two folders are equal, while a folder against a file is a difference, so
// that path is reported as modified.
bool same_entry(const ArtifactFile* left, const ArtifactFile* right) {
  if (left == nullptr || right == nullptr) return left == right;
  return left->executable == right->executable && left->bytes == right->bytes;
}

bool same_entry(const NamedFile* left, const NamedFile* right) {
  if (left == nullptr || right == nullptr) return left == right;
  return left->executable == right->executable && left->digest == right->digest;
}

// Both maps are in byte order; their union is walked once.
template <class File, class Record>
void walk_changes(const Entries<File>& left, const Entries<File>& right, const Record& record) {
  auto l = left.begin();
  auto r = right.begin();
  // With left {a, b} and right {b, c}: "a" is smaller, so it is removed; "b" is on both sides and
  // is compared; then left is at its end, so "c" is added. The end tests come before each key
  // comparison because an end iterator must not be read.
  while (l != left.end() || r != right.end()) {
    if (r == right.end() || (l != left.end() && l->first < r->first)) {
      record(l->first, ContentChangeKind::Removed);
      ++l;
    } else if (l == left.end() || r->first < l->first) {
      record(r->first, ContentChangeKind::Added);
      ++r;
    } else {
      if (!same_entry(l->second, r->second)) record(l->first, ContentChangeKind::Modified);
      ++l;
      ++r;
    }
  }
}

const ArtifactFile* manifest_of(const ContentBundle& bundle) {
  for (const ArtifactFile& file : bundle.files) {
    if (file.path == manifest_path) return &file;
  }
  return nullptr;
}

// The longest prefix of at most `limit` bytes that does not split a UTF-8 sequence.
std::string_view prefix_on_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Since the text is longer than the limit, `text[cut]` is in range. The loop steps back while
  // the first dropped byte is a continuation byte. With limit 5 and "abcd€", byte 5 is inside the
  // three-byte sign, so the cut moves to 4 and leaves "abcd".
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace

std::string_view to_string(ContentChangeKind kind) { return base::wire::text(kind); }

// A manifest that is missing or not UTF-8 leaves only the hash set. The description is parsed from
// the whole text, so cutting the body does not affect it; a body exactly at the limit is not
// marked truncated.
ComparedContent summarize(const ContentBundle& bundle) {
  ComparedContent content;
  content.content_hash = bundle.content_hash();
  const ArtifactFile* manifest = manifest_of(bundle);
  if (manifest == nullptr) return content;
  const std::string_view text(reinterpret_cast<const char*>(manifest->bytes.data()), manifest->bytes.size());
  if (!detail::is_valid_utf8(text)) return content;
  content.description = parse_skill_description(text);
  content.body = std::string(prefix_on_boundary(text, max_compared_manifest_bytes));
  content.body_truncated = text.size() > max_compared_manifest_bytes;
  return content;
}

std::expected<ContentComparison, LibraryError> ContentComparison::between(const ContentBundle& library,
                                                                          const ContentBundle& incoming) {
  ORVANE_TRY_VOID(library.validate());
  ORVANE_TRY_VOID(incoming.validate());
  if (manifest_of(library) == nullptr || manifest_of(incoming) == nullptr) {
    return std::unexpected(LibraryError::invalid_content("Skill manifest is missing"));
  }

  ContentComparison comparison;
  walk_changes(entries_of(library), entries_of(incoming), [&](std::string_view path, ContentChangeKind change) {
    // Counted before the cap is tested, so the total covers changes that the list leaves out.
    ++comparison.total_changes;
    if (comparison.changes.size() < max_listed_content_changes) {
      comparison.changes.push_back(ContentChange{std::string(path), change});
    }
  });
  comparison.library = summarize(library);
  comparison.incoming = summarize(incoming);
  return comparison;
}

// Neither validates nor requires a manifest, and returns each change in byte order of path,
// without a cap.
std::vector<ContentChange> changes_between(const FileContentBundle& from, const FileContentBundle& to) {
  std::vector<ContentChange> changes;
  walk_changes(entries_of(from), entries_of(to), [&](std::string_view path, ContentChangeKind change) {
    changes.push_back(ContentChange{std::string(path), change});
  });
  return changes;
}

nlohmann::ordered_json to_json(const ComparedContent& content) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["contentHash"] = content.content_hash;
  // An absent text is written as null, so the key is present either way.
  json["description"] = content.description ? nlohmann::ordered_json(*content.description) : nullptr;
  json["body"] = content.body ? nlohmann::ordered_json(*content.body) : nullptr;
  json["bodyTruncated"] = content.body_truncated;
  return json;
}

nlohmann::ordered_json to_json(const ContentComparison& comparison) {
  nlohmann::ordered_json changes = nlohmann::ordered_json::array();
  for (const ContentChange& change : comparison.changes) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["path"] = change.path;
    entry["change"] = to_string(change.change);
    changes.push_back(std::move(entry));
  }
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["library"] = to_json(comparison.library);
  json["incoming"] = to_json(comparison.incoming);
  json["changes"] = std::move(changes);
  json["totalChanges"] = comparison.total_changes;
  return json;
}

}  // namespace orvane::content_contracts
