/*
 * Merges three snapshot trees (base, local, remote) path by path into one tree or a list of
 * conflicts. merge_snapshots first decodes each side, then asks CandidateBuilder for a candidate,
 * and checks the merged tree's references only when the candidate has no conflict. The builder
 * decides whole objects first and records conflicting folders in a shared set of covered paths.
 * Then it walks the three sorted trees in step, skips covered paths and applies a decision table
 * to the rest. JSON documents are merged field by field by merge_value, other files by flag and
 * content, with the caller's text merger as the last resort.
 */
#include <initializer_list>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/membership-sync/merge.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/documents.hpp"
#include "orvane/snapshot-format/stored_bytes.hpp"
#include "orvane/sync-contracts/port.hpp"

namespace orvane::membership_sync {

namespace {

using Json = nlohmann::json;

// The view points into the vector, so it holds only while the vector lives and is not resized.
std::string_view text_of(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A missing file equals nothing, not even another missing file. The decision table relies on this
// and tests absence on both sides in rows of its own.
bool same(const SnapshotFile* a, const SnapshotFile* b) { return a && b && *a == *b; }

// The same bytes, whatever the flags; a stored file is compared by its digest.
bool same_content(const SnapshotFile& a, const SnapshotFile& b) {
  if (a.size() != b.size()) return false;
  if (!a.stored && !b.stored) return a.bytes == b.bytes;
  // One stored side is enough to compare digests, because the bytes member alone then does not
  // settle equality.
  return a.digest() == b.digest();
}

SnapshotFile with_flag(SnapshotFile file, bool executable) {
  file.executable = executable;
  return file;
}

// A base path ".../object.json" under "library/" or ".../source.json" under "sources/" names an
// object; its root is the folder, with the trailing "/".
std::optional<std::string> object_root(const std::string& path) {
  constexpr std::string_view object = "object.json";
  constexpr std::string_view source = "source.json";
  // The added slash makes the file name match as a whole segment: "library/a/object.json" gives
  // the root "library/a/", while "library/a/my-object.json" gives none.
  if (path.starts_with("library/") && path.ends_with(std::string("/").append(object))) {
    return path.substr(0, path.size() - object.size());
  }
  if (path.starts_with("sources/") && path.ends_with(std::string("/").append(source))) {
    return path.substr(0, path.size() - source.size());
  }
  return std::nullopt;
}

// Paths with a common prefix lie side by side in a sorted tree, so the range starts at the first
// key not below the root and ends at the first key without the prefix. The root's trailing "/"
// keeps "library/ab/x" out of the range of "library/a/". The iterators belong to the tree, which
// must outlive the range.
auto entries_below(const SnapshotFileTree& tree, const std::string& root) {
  struct Range {
    SnapshotFileTree::const_iterator first, last;
    bool empty() const { return first == last; }
  };
  auto first = tree.lower_bound(root);
  auto last = first;
  while (last != tree.end() && last->first.starts_with(root)) ++last;
  return Range{first, last};
}

template <typename Range>
bool same_entries(const Range& a, const Range& b) {
  auto x = a.first;
  auto y = b.first;
  for (; x != a.last && y != b.last; ++x, ++y) {
    if (x->first != y->first || x->second != y->second) return false;
  }
  // Both ranges must end together; otherwise one has a file the other lacks, which counts as a
  // change.
  return x == a.last && y == b.last;
}

// Paths a conflict covers: its own, and those below it segment by segment.
class CoveredPaths {
public:
  void add(const std::string& path) { paths_.insert(path); }

  bool covers(std::string_view path) const {
    if (paths_.empty()) return false;
    if (paths_.contains(path)) return true;
    // Each folder prefix is tried without and with its slash. For "library/a/x.txt" these are
    // "library", "library/", "library/a" and "library/a/", so a conflict on the root "library/a/"
    // covers it, while "library/ab/x.txt" stays uncovered.
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      // "<conflict>/..." and "<root ending in />...".
      if (paths_.contains(path.substr(0, slash)) || paths_.contains(path.substr(0, slash + 1))) return true;
    }
    return false;
  }

private:
  // The transparent comparison lets covers look up a string_view without building a string for
  // each prefix.
  std::set<std::string, std::less<>> paths_;
};

class CandidateBuilder {
public:
  CandidateBuilder(const SnapshotFileTree& base, const SnapshotFileTree& local, const SnapshotFileTree& remote,
                   SnapshotTextMerger& merger)
      : base_(base), local_(local), remote_(remote), merger_(merger) {}

  // Moves the results out, so a builder is good for one run. The object pass has to come first:
  // the path pass consults the covered roots it records and would otherwise decide their files
  // singly.
  std::expected<MergeCandidate, SnapshotError> build() && {
    object_pass();
    ORVANE_TRY_VOID(path_pass());
    return MergeCandidate{std::move(tree_), std::move(conflicts_)};
  }

private:
  using Step = std::expected<void, SnapshotError>;

  void record(std::string path, SnapshotConflictKind kind) {
    // Covering comes before the push, which moves the path away.
    covered_.add(path);
    conflicts_.push_back({std::move(path), std::string(), kind});
  }

  // An object deleted on one side and changed on the other is decided as a whole.
  void object_pass() {
    // Roots come from the base alone, so an object that is new on either side is left to the path
    // pass. The set drops repeats and keeps the conflicts in path order.
    std::set<std::string> roots;
    for (const auto& [path, file] : base_) {
      if (auto root = object_root(path)) roots.insert(std::move(*root));
    }
    for (const std::string& root : roots) {
      auto base = entries_below(base_, root);
      auto local = entries_below(local_, root);
      auto remote = entries_below(remote_, root);
      // Present on both sides or gone from both: no deletion stands against an edit, and the path
      // pass decides file by file.
      if (local.empty() == remote.empty()) continue;
      const auto& kept = local.empty() ? remote : local;
      // The surviving side never touched the object, so the deletion stands; the path pass then
      // drops each of its files as unchanged here and removed there.
      if (same_entries(kept, base)) continue;
      record(root, SnapshotConflictKind::ObjectDeletedAndEdited);
    }
  }

  Step path_pass() {
    auto b = base_.begin();
    auto l = local_.begin();
    auto r = remote_.begin();
    // Each round handles the smallest path any tree still has, and every iterator standing on it
    // advances. With base {a, c}, local {a, b} and remote {c}, the rounds are a, b, c, so each
    // path is decided once and in ascending order.
    while (b != base_.end() || l != local_.end() || r != remote_.end()) {
      std::string path = smallest({{b, base_.end()}, {l, local_.end()}, {r, remote_.end()}});
      const SnapshotFile* base = take(b, base_.end(), path);
      const SnapshotFile* local = take(l, local_.end(), path);
      const SnapshotFile* remote = take(r, remote_.end(), path);
      // The skip must follow the three takes: continuing without advancing would pick the same
      // path forever. A conflict recorded earlier in this walk also covers the paths below it,
      // since a prefix sorts before them.
      if (covered_.covers(path)) continue;
      ORVANE_TRY_VOID(decide(path, base, local, remote));
    }
    return {};
  }

  using Position = std::pair<SnapshotFileTree::const_iterator, SnapshotFileTree::const_iterator>;

  // At least one position must not be at its end, which the loop condition in path_pass ensures;
  // otherwise the final dereference would hit a null pointer.
  static std::string smallest(std::initializer_list<Position> positions) {
    const std::string* path = nullptr;
    for (const auto& [at, end] : positions) {
      if (at != end && (!path || at->first < *path)) path = &at->first;
    }
    return *path;
  }

  // The side's file at `path`, stepping past it.
  static const SnapshotFile* take(SnapshotFileTree::const_iterator& at, SnapshotFileTree::const_iterator end,
                                  const std::string& path) {
    if (at == end || at->first != path) return nullptr;
    // The pointer refers to the entry inside the caller's tree and stays valid after the step, as
    // the trees are not changed during the merge.
    return &(at++)->second;
  }

  // The decision table; rows in order, the first that matches applies.
  Step decide(const std::string& path, const SnapshotFile* base, const SnapshotFile* local,
              const SnapshotFile* remote) {
    // For example, base v1, local v2, remote v1 falls through to the fifth row and keeps v2. Base
    // v1, local missing, remote v2 matches no row and goes to content_merge.
    if (local && same(remote, local)) return put(path, *local);
    if (!base && local && !remote) return put(path, *local);
    if (!base && !local && remote) return put(path, *remote);
    if (base && same(local, base) && remote) return put(path, *remote);
    if (base && local && same(remote, base)) return put(path, *local);
    // Returning without a put leaves the path out of the merged tree, which is how a deletion is
    // carried over.
    if (base && same(local, base) && !remote) return {};
    if (base && !local && same(remote, base)) return {};
    if (!local && !remote) return {};
    return content_merge(path, base, local, remote);
  }

  Step put(const std::string& path, const SnapshotFile& file) {
    // Paths arrive in ascending order, so the end is the right hint and insertion needs no search.
    tree_.emplace_hint(tree_.end(), path, file);
    return {};
  }

  static bool is_json_document(const std::string& path) {
    return path.ends_with(".json") && path.find("/content/") == std::string::npos;
  }

  Step content_merge(const std::string& path, const SnapshotFile* base, const SnapshotFile* local,
                     const SnapshotFile* remote) {
    // JSON documents branch off before the check for missing sides, because json_merge treats a
    // missing file as an absent value.
    if (is_json_document(path)) return json_merge(path, base, local, remote);
    if (!base || !local || !remote) {
      record(path, SnapshotConflictKind::File);
      return {};
    }
    // A flag cannot conflict. If the remote changed it and the local side differs from the remote,
    // the local flag must equal the base, so the remote's change wins: base false, local false,
    // remote true gives true.
    bool executable = remote->executable == base->executable || local->executable == remote->executable
                          ? local->executable
                          : remote->executable;
    // Flag and content are merged apart, so a local edit and a remote flag change combine into the
    // local bytes with the remote flag.
    if (same_content(*local, *remote) || same_content(*remote, *base)) return put(path, with_flag(*local, executable));
    if (same_content(*local, *base)) return put(path, with_flag(*remote, executable));
    // Only the three sides of a text merge are read into memory, one file at a time.
    auto base_bytes = snapshot_format::load_content(*base);
    auto local_bytes = snapshot_format::load_content(*local);
    auto remote_bytes = snapshot_format::load_content(*remote);
    // Unreadable content fails the whole merge; it is not reported as a conflict the user could
    // decide.
    if (!base_bytes || !local_bytes || !remote_bytes) return std::unexpected(SnapshotError::text_merge_unavailable());
    if (!is_text(*base_bytes) || !is_text(*local_bytes) || !is_text(*remote_bytes)) {
      record(path, SnapshotConflictKind::File);
      return {};
    }
    ORVANE_TRY(merged, merger_.merge(*base_bytes, *local_bytes, *remote_bytes));
    // An empty result means the merger found no clean merge; a failure of the merger itself has
    // already returned above.
    if (!*merged) {
      record(path, SnapshotConflictKind::File);
      return {};
    }
    return put(path, {std::move(**merged), executable});
  }

  Step json_merge(const std::string& path, const SnapshotFile* base, const SnapshotFile* local,
                  const SnapshotFile* remote) {
    auto parse = [](const SnapshotFile* file) -> std::expected<std::optional<Json>, SnapshotError> {
      if (!file) return std::nullopt;
      ORVANE_TRY(value, snapshot_format::strict_document(text_of(file->bytes)));
      return std::optional<Json>(std::move(*value));
    };
    ORVANE_TRY(base_value, parse(base));
    ORVANE_TRY(local_value, parse(local));
    ORVANE_TRY(remote_value, parse(remote));
    // merge_value appends to conflicts_ directly and bypasses record, so growth of the list is the
    // sign that this document must be marked as covered.
    std::size_t known = conflicts_.size();
    auto merged = merge_value(path, "", *base_value, *local_value, *remote_value, conflicts_);
    if (conflicts_.size() > known) covered_.add(path);
    // No value means the document is deleted or disputed as a whole. A document with only some
    // disputed members still yields a value without them; merge_snapshots discards that tree
    // because the conflicts are not empty.
    if (!merged) return {};
    ORVANE_TRY(text, snapshot_format::canonical_document(*merged));
    return put(path, {std::vector<std::uint8_t>(text->begin(), text->end()), false});
  }

  static bool is_text(const std::vector<std::uint8_t>& bytes) {
    std::string_view text = text_of(bytes);
    // NUL is valid UTF-8, so it needs its own test to send binary content to a file conflict.
    return text.find('\0') == std::string_view::npos && base::is_valid_utf8(text);
  }

  // The trees and the merger are borrowed from the caller and must outlive the builder.
  const SnapshotFileTree& base_;
  const SnapshotFileTree& local_;
  const SnapshotFileTree& remote_;
  SnapshotTextMerger& merger_;
  SnapshotFileTree tree_;
  std::vector<SnapshotConflict> conflicts_;
  CoveredPaths covered_;
};

// The merged tree, or the conflicts of its references.
SnapshotMergeOutcome checked_references(SnapshotFileTree tree) {
  auto references = relationship_conflicts(tree);
  if (references.empty()) return SnapshotMergeOutcome{SnapshotMergeOutcome::Merged{std::move(tree)}};
  std::vector<SnapshotConflict> conflicts;
  conflicts.reserve(references.size());
  for (auto& entry : references) conflicts.push_back(std::move(entry.conflict));
  return SnapshotMergeOutcome{SnapshotMergeOutcome::Conflicts{std::move(conflicts)}};
}

}  // namespace

// Returns tree and conflicts side by side, without decoding the inputs or checking references;
// merge_snapshots adds both steps.
std::expected<MergeCandidate, SnapshotError> merge_candidate(const SnapshotFileTree& base,
                                                              const SnapshotFileTree& local,
                                                              const SnapshotFileTree& remote,
                                                              SnapshotTextMerger& merger) {
  return CandidateBuilder(base, local, remote, merger).build();
}

std::expected<SnapshotMergeOutcome, SnapshotError> merge_snapshots(const SnapshotFileTree& base,
                                                                    const SnapshotFileTree& local,
                                                                    const SnapshotFileTree& remote,
                                                                    SnapshotTextMerger& merger) {
  for (const SnapshotFileTree* side : {&base, &local, &remote}) {
    // Only failure matters here, the decoded result is dropped: a side that does not decode ends
    // the merge before any path is compared.
    ORVANE_TRY_VOID(snapshot_format::decode_snapshot(*side));
  }
  ORVANE_TRY(candidate, merge_candidate(base, local, remote, merger));
  // References are not checked in this case, since the tree lacks the disputed paths and would
  // show follow-on conflicts.
  if (!candidate->conflicts.empty()) {
    return SnapshotMergeOutcome{SnapshotMergeOutcome::Conflicts{std::move(candidate->conflicts)}};
  }
  return checked_references(std::move(candidate->tree));
}

// Every path of the remote is the base's, so each row of the decision table keeps the local
// side's file (or its removal), and no object is deleted on one side and changed on the other.
std::expected<SnapshotMergeOutcome, SnapshotError> merge_over_unchanged_remote(const SnapshotFileTree& local) {
  return checked_references(local);
}

}  // namespace orvane::membership_sync
