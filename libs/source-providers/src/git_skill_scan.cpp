/*
 * Turns git tree listings into skills, along two paths that share the root rules in the helpers. A
 * scan streams `ls-tree` records through `SkillScan`, which holds a root back until its place in
 * the listing settles it, then reads the settled manifests in one `cat-file` batch and sorts the
 * result. A read goes through `skill_blobs`, which lists the tree or just one member's paths,
 * picks the root shown as the content path, validates it and gathers its blobs; `read_skill_files`
 * then fills in their bytes. Each `ManifestRef` holds an index into `skills`, so sorting has to
 * come after the descriptions are stored.
 */
#include "git_skill_scan.hpp"

#include <atomic>
#include <system_error>
#include <unordered_set>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/path_parts.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/content-contracts/skill_description.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"
#include "cancel_check.hpp"
#include "git_text.hpp"
#include "text.hpp"

namespace orvane::source_providers {

using host_services::CancelFlag;
using host_services::HostProcessCommand;

namespace {

constexpr std::string_view manifest_name = "SKILL.md";

using detail::cancelled;

// The root of a regular manifest entry, if the blob is one.
std::optional<std::string> manifest_root(const GitBlob& blob) {
  if (!blob.regular) return std::nullopt;
  if (blob.path == manifest_name) return std::string();
  // The slash in the suffix keeps a name like "docs/mySKILL.md" out. "docs/SKILL.md" has 13
  // characters; taking off 8 for the name and 1 for the slash leaves the root "docs".
  if (blob.path.size() > manifest_name.size() && blob.path.ends_with("/SKILL.md")) {
    return blob.path.substr(0, blob.path.size() - manifest_name.size() - 1);
  }
  return std::nullopt;
}

// The inverse of `manifest_root`. The empty root is handled apart because joining it with a slash
// would give "/SKILL.md", which matches no listed path.
std::string manifest_of(std::string_view root) {
  return root.empty() ? std::string(manifest_name) : std::string(root) + "/" + std::string(manifest_name);
}

// The root's proper ancestors, innermost first, ending with "" (none for the empty root).
std::vector<std::string_view> ancestors(std::string_view root) {
  std::vector<std::string_view> result;
  if (root.empty()) return result;
  for (std::size_t slash = root.rfind('/'); slash != std::string_view::npos; slash = root.rfind('/', slash - 1)) {
    result.push_back(root.substr(0, slash));
    // With a slash at position 0, `slash - 1` would wrap to `npos`, and `rfind` would start again
    // from the end and never finish.
    if (slash == 0) break;
  }
  result.emplace_back();
  return result;
}

// Trailing slashes are ignored, so "a/b/" gives "b". A component that is not UTF-8 counts as none,
// which sends callers to their next fallback.
std::optional<std::string_view> last_component(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  if (path.empty()) return std::nullopt;
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || !base::is_valid_utf8(last)) return std::nullopt;
  return last;
}

}  // namespace

// `skill_blobs` finds a root by comparing this result with the requested content path, so a change
// here also changes which content paths resolve. The empty root under subpath "tools/lint" shows
// as "lint".
std::string display_root(std::string_view root, std::string_view subpath) {
  if (!root.empty()) return std::string(root);
  if (auto last = last_component(subpath)) return std::string(*last);
  return "skill";
}

// Root "packs/lint" gives the name "lint" and the path "packs/lint". If the root's last component
// is not UTF-8 the name falls back to the subpath's, while the path still shows the root.
DiscoveredItem item_from_root(std::string_view root, std::string_view subpath) {
  DiscoveredItem item;
  if (auto last = last_component(root)) {
    item.name = std::string(*last);
  } else if (auto subpath_last = last_component(subpath)) {
    item.name = std::string(*subpath_last);
  } else {
    item.name = "skill";
  }
  item.relative_path = display_root(root, subpath);
  item.content_path = item.relative_path;
  return item;
}

bool blob_belongs_to_root(const GitBlob& blob, std::string_view root) {
  // The character after the root must be a slash, so "a/bc" is not inside "a/b". The size test
  // comes first to keep the index in range.
  return root.empty() || blob.path == root ||
         (blob.path.size() > root.size() && blob.path.starts_with(root) && blob.path[root.size()] == '/');
}

std::optional<std::string> manifest_description(std::string_view text) {
  if (text.size() > git_text_size_limit || !base::is_valid_utf8(text)) return std::nullopt;
  return content_contracts::parse_skill_description(text);
}

bool plain_member_path(std::string_view path) {
  // With no subpath, "skill" may stand for the empty root, whose files are the whole tree; a
  // listing of the folder "skill" alone would miss them.
  return path != "skill" && base::is_valid_utf8(path) && base::is_plain_relative_path(path);
}

std::vector<std::string> member_listing_paths(std::string_view root) {
  std::vector<std::string> paths{std::string(root), std::string(manifest_name)};
  // For "a/b/c" the list is "a/b/c", "SKILL.md", "a/b/SKILL.md", "a/SKILL.md". The empty ancestor
  // is skipped because the top manifest is already in the list.
  for (const auto ancestor : ancestors(root))
    if (!ancestor.empty()) paths.push_back(manifest_of(ancestor));
  return paths;
}

std::vector<std::string> skill_roots(const std::vector<GitBlob>& blobs) {
  std::vector<std::string> candidates;
  for (const auto& blob : blobs) {
    if (auto root = manifest_root(blob)) candidates.push_back(std::move(*root));
  }
  // Sorting puts a folder ahead of everything below it, so an outer root is already kept when its
  // inner ones are tested.
  std::sort(candidates.begin(), candidates.end());
  std::vector<std::string> kept;
  std::unordered_set<std::string> kept_set;
  for (const auto& root : candidates) {
    // The empty root sorts first and encloses every other, so once it is kept nothing else can be.
    if (kept_set.contains("")) break;
    bool nested = false;
    // All ancestors are looked up, not just the last kept root: "a", "a-b", "a/b" sort in that
    // order, and "a/b" must still find "a" behind "a-b".
    for (const auto ancestor : ancestors(root)) nested = nested || kept_set.contains(std::string(ancestor));
    if (nested || !kept_set.insert(root).second) continue;
    kept.push_back(root);
  }
  return kept;
}

// `skill_blobs` calls this for its one chosen root; `scan_skills_cancellable` does not, and there
// `SkillScan::push` passes over nested manifests without an error. Entries outside the roots are
// ignored, whatever their kind.
std::expected<void, SourceAccessError> validate_blobs(const std::vector<GitBlob>& blobs,
                                                      const std::vector<std::string>& roots) {
  std::unordered_set<std::string> seen;
  for (const auto& blob : blobs) {
    const bool inside = std::any_of(roots.begin(), roots.end(),
                                    [&](const std::string& root) { return blob_belongs_to_root(blob, root); });
    if (!inside) continue;
    // "a/Readme.md" and "a/README.md" would land on the same file in a file system that ignores
    // case, so the second one is refused. An empty path gets the same error.
    if (blob.path.empty() || !seen.insert(detail::lowercase(blob.path)).second) {
      return std::unexpected(SourceAccessError::unsafe_content("repository contains a case-colliding path"));
    }
    if (!blob.regular) {
      return std::unexpected(
          SourceAccessError::unsafe_content("unsupported repository entry " + blob.path + " (" + blob.kind + ")"));
    }
    for (const auto& root : roots) {
      // The root's own manifest is exempt. Under root "a", "a/SKILL.md" passes and "a/b/SKILL.md"
      // is refused.
      if (blob.path != manifest_of(root) && blob.path.ends_with("/SKILL.md") && blob_belongs_to_root(blob, root)) {
        return std::unexpected(SourceAccessError::unsafe_content("repository contains a nested Skill at " + blob.path));
      }
    }
  }
  return {};
}

std::expected<void, SourceAccessError> SkillScan::push(const GitBlob& blob, std::string_view subpath,
                                                       ProgressBatchEmitter& emitter) {
  if (auto root = manifest_root(blob)) {
    // The root itself is looked up as well as its ancestors, so a repeated manifest entry is not
    // accepted twice.
    bool nested = roots.contains(*root);
    for (const auto ancestor : ancestors(*root)) nested = nested || roots.contains(std::string(ancestor));
    if (!nested) {
      if (root->empty()) {
        // The general case below would search for the prefix "/" and drop nothing, yet the empty
        // root encloses every waiting root.
        waiting.clear();
      } else {
        // The map is sorted, so the roots below this one form one run starting at `lower_bound`.
        // The slash spares siblings: accepting "A" drops "A/1" but leaves "A-1" waiting.
        const std::string prefix = *root + "/";
        for (auto it = waiting.lower_bound(prefix); it != waiting.end() && it->first.starts_with(prefix);) {
          it = waiting.erase(it);
        }
      }
      roots.insert(*root);
      waiting.insert_or_assign(*root, blob);
    }
  }
  // Runs for every entry, not just manifests, because any path moves the listing forward and may
  // settle a waiting root.
  return flush(blob.path, subpath, emitter);
}

std::expected<void, SourceAccessError> SkillScan::flush(const std::optional<std::string>& current,
                                                        std::string_view subpath, ProgressBatchEmitter& emitter) {
  while (!waiting.empty()) {
    auto first = waiting.begin();
    if (current) {
      // A later entry could still be the manifest of this root or of an ancestor.
      bool open = manifest_of(first->first) > *current;
      for (const auto ancestor : ancestors(first->first)) open = open || manifest_of(ancestor) > *current;
      if (open) return {};
    }
    // The key is copied and the manifest moved out before the erase, which destroys both.
    const std::string root = first->first;
    const GitBlob manifest = std::move(first->second);
    waiting.erase(first);
    DiscoveredItem item = item_from_root(root, subpath);
    if (auto pushed = emitter.push(item.name, item.relative_path, std::nullopt); !pushed) {
      return std::unexpected(
          base::caused_by(SourceAccessError::unsafe_content(std::string(pushed.error().message())), pushed.error()));
    }
    // A manifest with no listed size or one over the limit is not queued, so its skill stays
    // without a description. `skills.size()` is read before the item is appended and is therefore
    // that item's index.
    if (manifest.size && *manifest.size <= git_text_size_limit) {
      manifests.push_back({manifest.object, skills.size(), *manifest.size});
    }
    skills.push_back(std::move(item));
  }
  return {};
}

std::expected<std::vector<DiscoveredItem>, SourceAccessError> GitRepository::scan_skills_cancellable(
    std::string_view commit, std::string_view subpath_text, CancelFlag cancel, ProgressBatchEmitter& emitter) const {
  ORVANE_TRY_VOID(check_git_reference(commit));
  ORVANE_TRY(subpath, normalize_source_subpath(subpath_text));

  // `-z` ends each record with a NUL and leaves paths unquoted, so a line break in a file name
  // cannot split a record. `--full-tree` keeps paths relative to the repository's top.
  HostProcessCommand listing = command().args({"ls-tree", "-l", "-r", "-z", "--full-tree"}).arg(std::string(commit));
  if (!subpath->empty()) listing.arg("--").arg(*subpath);

  SkillScan scan;
  std::string buffer;
  std::optional<SourceAccessError> failure;
  // A chunk may end inside a record. With "r1", NUL, "r2" and then "x", NUL, the first call
  // handles "r1" and keeps "r2", and the second completes "r2x". The callback can only answer yes
  // or no, so the error itself goes into `failure`.
  const auto observe = [&](std::span<const std::uint8_t> chunk) {
    buffer.append(detail::as_text(chunk));
    std::size_t start = 0;
    for (std::size_t end = buffer.find('\0'); end != std::string::npos; end = buffer.find('\0', start)) {
      const std::string_view record(buffer.data() + start, end - start);
      start = end + 1;
      if (record.empty()) continue;
      auto blob = parse_blob(record, *subpath);
      if (!blob) {
        failure = std::move(blob.error());
        return false;
      }
      if (auto pushed = scan.push(*blob, *subpath, emitter); !pushed) {
        failure = std::move(pushed.error());
        return false;
      }
    }
    // `record` points into `buffer`, so the handled part is removed only after the loop.
    buffer.erase(0, start);
    // The batch's age is checked once per chunk, after its records, so an old batch is sent on
    // when further output arrives and not by a timer.
    const auto started = emitter.batch_started();
    if (started && emitter.now() - *started >= progress_batch_age) {
      if (auto flushed = emitter.flush(source_contracts::ProviderProgressPhase::Scanning, {}); !flushed) {
        failure = base::caused_by(SourceAccessError::unsafe_content(std::string(flushed.error().message())),
                                  flushed.error());
        return false;
      }
    }
    return true;
  };
  auto output = process_.run_streaming_stdout(listing, cancel, observe);
  // Checked before `output`, so the caller gets the error that stopped the callback and not the
  // outcome of the run it cut short.
  if (failure) return std::unexpected(std::move(*failure));
  if (!output) return std::unexpected(host_process_error(output.error()));
  ORVANE_TRY_VOID(ensure_success("read repository tree", *output));
  // Every whole record was removed from the buffer, so anything left is a record without its
  // closing NUL.
  if (!buffer.empty()) return std::unexpected(SourceAccessError::unsafe_content("repository tree entry is incomplete"));
  if (cancelled(cancel)) return std::unexpected(SourceAccessError::cancelled());

  // The listing has ended, so no ancestor can appear any more and all waiting roots are finished.
  // This must precede the manifest read because it can still add to `scan.manifests`.
  ORVANE_TRY_VOID(scan.flush(std::nullopt, *subpath, emitter));
  auto descriptions = read_manifest_descriptions(scan.manifests, cancel);
  // Descriptions are optional: if the batch fails, the skills are still returned without them.
  // Only a cancellation turns that failure into an error.
  if (descriptions) {
    for (auto& [index, description] : *descriptions) {
      if (index < scan.skills.size()) scan.skills[index].description = std::move(description);
    }
  } else if (cancelled(cancel)) {
    return std::unexpected(SourceAccessError::cancelled());
  }
  sort_items(scan.skills);
  return std::move(scan.skills);
}

std::expected<std::vector<std::pair<std::size_t, std::optional<std::string>>>, SourceAccessError>
GitRepository::read_manifest_descriptions(const std::vector<ManifestRef>& manifests, CancelFlag cancel) const {
  std::vector<std::pair<std::size_t, std::optional<std::string>>> result;
  if (manifests.empty()) return result;
  std::string input;
  std::uint64_t cap = 0;
  for (const auto& manifest : manifests) {
    input += manifest.object;
    input += '\n';
    // 128 bytes per entry leave room for the header line and the line break after the content.
    // Manifests of 1000 and 500 bytes give a cap of 1128 + 628 = 1756. Both sums stop at the
    // maximum instead of wrapping.
    const std::uint64_t entry = manifest.size > UINT64_MAX - 128 ? UINT64_MAX : manifest.size + 128;
    cap = cap > UINT64_MAX - entry ? UINT64_MAX : cap + entry;
  }
  ORVANE_TRY(output, run("read repository manifests",
                         command().args({"cat-file", "--batch"}).stdin_bytes(input).output_limit(cap), cancel));

  const std::string_view text = detail::as_text(output->stdout);
  const auto refused = [](const char* message) { return std::unexpected(SourceAccessError::unsafe_content(message)); };
  std::size_t at = 0;
  // Git answers in the order of the input, one entry per requested line even when an object
  // repeats, so the two are walked in step. One bad entry fails the whole batch.
  for (const auto& manifest : manifests) {
    const std::size_t end = text.find('\n', at);
    if (at >= text.size() || end == std::string_view::npos) return refused("Git manifest batch is incomplete");
    const std::string_view header = text.substr(at, end - at);
    if (!base::is_valid_utf8(header)) return refused("Git manifest header is not UTF-8");
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
      const std::size_t space = header.find(' ', start);
      fields.push_back(header.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
      if (space == std::string_view::npos) break;
      start = space + 1;
    }
    // A missing object is answered with two fields, "<object> missing", and so ends here as an
    // invalid size.
    const auto size = fields.size() >= 3 ? detail::parse_git_decimal(fields[2]) : std::nullopt;
    if (!size) return refused("Git manifest size is invalid");
    if (fields.size() > 3 || fields[0] != manifest.object || fields[1] != "blob" || *size > git_text_size_limit ||
        *size != manifest.size) {
      return refused("Git manifest batch did not match the repository tree");
    }
    const std::size_t content_start = end + 1;
    // The content and its line break must both be present: for a size of 5, at least 6 bytes must
    // remain. Subtracting from the text's length avoids adding to a size that came from the
    // output.
    if (text.size() - content_start <= *size || text[content_start + *size] != '\n') {
      return refused("Git manifest batch is incomplete");
    }
    const std::string_view content = text.substr(content_start, *size);
    result.emplace_back(manifest.index, manifest_description(content));
    at = content_start + *size + 1;
  }
  if (at != text.size()) return refused("Git manifest batch contains unexpected output");
  return result;
}

std::expected<GitSkillBlobs, SourceAccessError> GitRepository::skill_blobs(
    std::string_view reference, std::string_view subpath_text, std::string_view content_path,
    const std::vector<GitBlob>* member_listing) const {
  ORVANE_TRY_VOID(check_git_reference(reference));
  ORVANE_TRY(subpath, normalize_source_subpath(subpath_text));
  // Whether a root is a skill, and its files, depend only on the root's own entries and the
  // manifests of its enclosing folders: a plain member path lists just those.
  const bool member_only = subpath->empty() && plain_member_path(content_path);
  // A given listing is used only for a plain member path without a subpath, and is ignored
  // otherwise. It is copied, so the moves below leave the caller's blobs intact.
  ORVANE_TRY(blobs, (member_only && member_listing ? std::expected<std::vector<GitBlob>, SourceAccessError>(*member_listing)
               : member_only                 ? read_paths(reference, member_listing_paths(content_path), nullptr)
                                             : read_tree(reference, *subpath)));
  const auto roots = skill_roots(*blobs);
  const auto root = std::find_if(roots.begin(), roots.end(),
                                 [&](const std::string& candidate) { return display_root(candidate, *subpath) == content_path; });
  // A folder inside another skill also ends here: if "a/SKILL.md" is listed, "a" is the only root
  // kept and "a/b" is not found.
  if (root == roots.end()) {
    return std::unexpected(SourceAccessError::io(std::make_error_code(std::errc::no_such_file_or_directory),
                                                 "content path is not present in repository: " +
                                                     std::string(content_path)));
  }
  ORVANE_TRY_VOID(validate_blobs(*blobs, {*root}));
  GitSkillBlobs skill;
  skill.prefix = root->empty() ? std::string() : *root + "/";
  for (auto& blob : *blobs) {
    if (!blob.regular || !blob_belongs_to_root(blob, *root)) continue;
    // A blob without a listed size counts as 0, so `listed_size` can be lower than the real total.
    const std::uint64_t size = blob.size.value_or(0);
    skill.listed_size = skill.listed_size > UINT64_MAX - size ? UINT64_MAX : skill.listed_size + size;
    // Files keep the listing's order. Both readers request objects in this order and match the
    // answers by position.
    skill.files.push_back(std::move(blob));
  }
  return skill;
}

std::expected<std::vector<content_contracts::ArtifactFile>, SourceAccessError> GitRepository::read_skill_files(
    std::string_view reference, std::string_view subpath, std::string_view content_path,
    const std::vector<GitBlob>* member_listing) const {
  ORVANE_TRY(skill, skill_blobs(reference, subpath, content_path, member_listing));
  // One git process for all of the skill's files, unless the listing already holds them all.
  std::vector<std::string> objects;
  bool held = true;
  for (const auto& blob : skill->files) {
    objects.push_back(blob.object);
    held = held && blob.content.has_value();
  }
  // A single blob without content causes all of them to be read, and content already held is
  // replaced.
  if (!held) {
    ORVANE_TRY(contents, read_blobs(objects, skill->listed_size));
    for (std::size_t index = 0; index < skill->files.size(); ++index) {
      skill->files[index].content = std::move((*contents)[index]);
    }
  }
  // All files are checked before any is handed out, so one large-file pointer refuses the whole
  // skill. Every blob has its content by now, held or just read.
  for (const GitBlob& blob : skill->files) {
    if (detail::is_lfs_pointer(*blob.content)) {
      return std::unexpected(SourceAccessError::unsafe_content("repository contains an LFS pointer at " + blob.path));
    }
  }
  std::vector<content_contracts::ArtifactFile> files;
  for (auto& blob : skill->files) {
    // Paths are returned relative to the root: with prefix "a/b/", "a/b/docs/x.md" becomes
    // "docs/x.md".
    if (!blob.content || !blob.path.starts_with(skill->prefix)) continue;
    files.push_back({blob.path.substr(skill->prefix.size()), std::move(*blob.content), blob.executable});
  }
  return files;
}

}  // namespace orvane::source_providers
