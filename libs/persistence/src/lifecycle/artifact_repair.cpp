/*
 * Rebuilds a content artifact in the content store from a git revision recorded under the same
 * hash, and reports whether a stored artifact is sound, changed or missing. A repair first looks
 * at the stored copy, then takes candidate revisions from the database, reads each one through two
 * git commands into a bundle, and commits the first bundle that matches the hash. The hash
 * decides, so a revision that cannot be read or holds other bytes is passed over. Checks of
 * current hashes share the storage's record of sound artifacts, which lets a later check skip
 * measuring unchanged files.
 */
#include "lifecycle/artifact_repair.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lifecycle/version_tree.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/content-contracts/file_content_bundle.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/host-services/process_text.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "state/content/sound_artifacts.hpp"

namespace orvane::persistence::lifecycle::artifact_repair {
namespace {

namespace fs = std::filesystem;
using content_contracts::ArtifactFile;
using content_contracts::CenterSnapshot;
using content_contracts::ContentBundle;

// One file of a git tree listing. The blob id and size are kept because they predict the header
// and the length of that file's part in the batch output.
struct TreeFile {
  std::string path;
  std::string blob;
  bool executable = false;
  std::uint64_t size = 0;
};

state::FileArtifactStore store_of(const state::ManagedStorage& storage) {
  return state::FileArtifactStore(storage.content_root(), storage.file_system_handle());
}

// The revisions of the versions recorded under the hash: the preferred one, then the skill's
// own, then any other skill's (equal content has equal bytes), newest first.
std::expected<std::vector<std::string>, LifecycleError> revisions_of(const state::ManagedStorage& storage,
                                                                std::string_view center_id, std::string_view hash,
                                                                const std::optional<std::string>& preferred) {
  std::vector<std::string> revisions;
  // The preferred revision is tried first without a look in the database; the hash check in
  // ensure_with still has to accept it.
  if (preferred) revisions.push_back(*preferred);
  ORVANE_TRY(held, storage.state_store().connection());
  // The comparison with ?2 yields 1 for the skill's own rows and 0 for others, so DESC puts its
  // own first. The id settles the order of rows with equal times.
  ORVANE_TRY(statement, held->connection().prepare(
      "SELECT git_revision FROM content_versions WHERE artifact_hash = ?1"
      " ORDER BY center_id = ?2 DESC, created_at DESC, id DESC"));
  statement->bind(1, hash).bind(2, center_id);
  while (true) {
    ORVANE_TRY(row, statement->step());
    if (!*row) break;
    std::string revision = statement->column_text(0);
    // Several versions may share a revision, and each is worth one try only. With preferred "a"
    // and rows b, a, b the list is a, b.
    if (std::find(revisions.begin(), revisions.end(), revision) == revisions.end())
      revisions.push_back(std::move(revision));
  }
  return revisions;
}

// "<mode> blob <id> <size>\t<path>" records, NUL-terminated. Anything but a plain or
// executable file is refused: the ledger writes nothing else.
std::expected<std::vector<TreeFile>, LifecycleError> list_tree(const state::ManagedStorage& storage, const fs::path& git,
                                                           const std::string& revision) {
  // -z keeps unusual paths unquoted, -l adds the size that read_blobs depends on, and --full-tree
  // makes paths start at the root of the tree whatever the working directory.
  ORVANE_TRY(listing, version_ledger::run_git(
                          storage, version_ledger::repository_command(
                                       storage, git, {"ls-tree", "-r", "-l", "-z", "--full-tree", revision + "^{tree}"})));
  std::vector<TreeFile> files;
  std::string_view rest = *listing;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view record = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (record.empty()) continue;
    // The first tab ends the header. The path after it is taken whole, so it may hold spaces or
    // further tabs.
    const std::size_t tab = record.find('\t');
    if (tab == std::string_view::npos) return std::unexpected(std::string("version_git_failed: unreadable tree listing"));
    std::vector<std::string> fields;
    std::string_view header = record.substr(0, tab);
    // Git pads the size column with spaces, so empty pieces are dropped: "100644 blob ab12
    // 42" still gives four fields.
    while (!header.empty()) {
      const std::size_t space = header.find(' ');
      if (space != 0) fields.emplace_back(header.substr(0, space));
      header = space == std::string_view::npos ? std::string_view() : header.substr(space + 1);
    }
    // Links (mode 120000) and submodules (type commit) stop here. The check comes before the size
    // is parsed, because git lists "-" as the size of anything but a blob.
    if (fields.size() != 4 || fields[1] != "blob" || (fields[0] != "100644" && fields[0] != "100755"))
      return std::unexpected(std::string("version_git_failed: version holds an entry that is not a plain file"));
    files.push_back({std::string(record.substr(tab + 1)), fields[2], fields[0] == "100755",
                     std::stoull(fields[3])});
  }
  return files;
}

// Every blob's bytes in one `cat-file --batch` run: "<id> blob <size>\n<bytes>\n" each.
std::expected<void, LifecycleError> read_blobs(const state::ManagedStorage& storage, const fs::path& git,
                                           const std::vector<TreeFile>& tree, std::vector<ArtifactFile>& files) {
  if (tree.empty()) return {};
  std::string input;
  std::uint64_t expected = 0;
  for (const TreeFile& file : tree) {
    // One request line for each file, even when two files share a blob: answers come back in
    // request order and are matched to files by position.
    input += file.blob + "\n";
    // The 32 spare bytes cover the rest of a record: " blob " takes 6, a 64-bit size up to 20
    // digits, and the two newlines 2, so 28 at most.
    expected += file.size + file.blob.size() + 32;
  }
  auto command = version_ledger::repository_command(storage, git, {"cat-file", "--batch"});
  command.stdin_bytes(std::string_view(input));
  command.output_limit(expected + 1);
  if (!storage.process()) return std::unexpected(std::string("process runner is unavailable"));
  ORVANE_TRY(output, storage.process()->run(command));
  if (!output->success())
    return std::unexpected("version_git_failed: " +
                           std::string(host_services::trim_whitespace(host_services::lossy_utf8(output->stderr))));
  const std::vector<std::uint8_t>& bytes = output->stdout;
  std::size_t at = 0;
  for (const TreeFile& file : tree) {
    // Only the header is searched for a newline. The content is stepped over by its size, since it
    // may hold newlines itself.
    const auto line_end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), '\n');
    if (line_end == bytes.end()) return std::unexpected(std::string("version_git_failed: cat-file output is incomplete"));
    const std::string header(bytes.begin() + static_cast<std::ptrdiff_t>(at), line_end);
    // For an unknown object git prints "<id> missing" and can still exit with success, so the exit
    // code is not enough. Comparing the whole header also catches a size that differs from the
    // listing.
    if (header != file.blob + " blob " + std::to_string(file.size))
      return std::unexpected("version_git_failed: blob " + file.blob + " is unreadable");
    at = static_cast<std::size_t>(line_end - bytes.begin()) + 1;
    // The extra byte is the newline git adds after the content. For "ab blob 5" the header ends at
    // index 9, so the content is bytes 10 to 14, 16 bytes must be present, and the next header
    // starts at 16.
    if (bytes.size() < at + file.size + 1) return std::unexpected(std::string("version_git_failed: cat-file output is incomplete"));
    files.push_back(ArtifactFile{file.path,
                                 std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                           bytes.begin() + static_cast<std::ptrdiff_t>(at + file.size)),
                                 file.executable, false});
    at += file.size + 1;
  }
  return {};
}

// The version's files as the skill's bundle: the folders are those that hold files (the ledger
// keeps no empty folder).
std::expected<ContentBundle, LifecycleError> version_bundle(const state::ManagedStorage& storage, const fs::path& git,
                                                        const CenterSnapshot& center, const std::string& revision) {
  ORVANE_TRY(tree, list_tree(storage, git, revision));
  ContentBundle bundle;
  bundle.origin = center.origin_item_id.value_or("");
  bundle.name = center.name;
  ORVANE_TRY_VOID(read_blobs(storage, git, *tree, bundle.files));
  std::set<std::string> folders;
  for (const ArtifactFile& file : bundle.files) {
    // Each slash yields one parent: "a/b/c.txt" adds "a" and "a/b", and a file at the root adds
    // nothing. The set drops repeats and sorts a parent before its children.
    for (std::size_t slash = file.path.find('/'); slash != std::string::npos; slash = file.path.find('/', slash + 1))
      folders.insert(file.path.substr(0, slash));
  }
  bundle.directories.assign(folders.begin(), folders.end());
  return bundle;
}

// What a repair needs to know of the artifact's folder now. A current hash is measured through
// one buffer, so an artifact of any size is looked at in bounded memory; a legacy one needs the
// bytes themselves.
struct FoundCopy {
  // True only when the store answered that there is no copy. A failed read leaves both flags
  // false, which ensure_with treats like changed content.
  bool missing = false;
  // It holds the content its hash names.
  bool sound = false;
  // Of a copy that could be read: each file's path and whether it is private.
  std::optional<std::vector<std::pair<std::string, bool>>> private_files;
};

bool file_is_private(const ArtifactFile& file) { return file.owner_only; }
// Private means that neither group nor others may read: 0600 & 044 is 0, while 0640 & 044 leaves
// 040.
bool file_is_private(const content_contracts::NamedFile& file) { return (file.stamp.mode & 044) == 0; }

// Serves both the measured and the fully read form. The outer value tells whether the read worked,
// the inner one whether there was a copy.
template <class Read>
FoundCopy found_copy(const Read& read, std::string_view artifact_hash) {
  FoundCopy found;
  found.missing = read && !*read;
  if (!read || !*read) return found;
  found.sound = (*read)->matches_artifact_hash(artifact_hash);
  // The list is created even for a copy without files, so an engaged value means that the copy
  // could be read.
  auto& files = found.private_files.emplace();
  for (const auto& file : (*read)->files) files.emplace_back(file.path, file_is_private(file));
  return found;
}

FoundCopy look_at(const state::ManagedStorage& storage, const state::FileArtifactStore& store,
                  const CenterSnapshot& center, std::string_view artifact_hash) {
  const std::string origin = center.origin_item_id.value_or("");
  if (artifact_hash.starts_with(content_contracts::content_hash_prefix)) {
    // No file list is needed on this path, because ensure_with returns at once for a sound copy.
    if (storage.sound_artifacts().still_sound(artifact_hash, storage.file_system(), store.final_path(artifact_hash)))
      return FoundCopy{.missing = false, .sound = true, .private_files = std::nullopt};
    auto observed = store.observe_bundle(artifact_hash, center.name, origin);
    FoundCopy found = found_copy(observed, artifact_hash);
    // Only a matching measurement is remembered. A sound result also implies that the read gave a
    // value, so the double dereference holds.
    if (found.sound) storage.sound_artifacts().remember(artifact_hash, **observed);
    return found;
  }
  return found_copy(store.read_bundle(artifact_hash, center.name, origin), artifact_hash);
}

// Git keeps no read permissions: a file the damaged copy kept private stays private, and so
// does every file of an artifact that is gone (it lives inside the private store).
void keep_private(ContentBundle& bundle, const std::optional<std::vector<std::pair<std::string, bool>>>& damaged) {
  for (ArtifactFile& file : bundle.files) {
    // Private is the starting point, and only a path found in the damaged copy can change it. If
    // that copy lists a.txt as readable and has lost b.txt, a.txt becomes readable and b.txt stays
    // private. An unreadable copy gives no list, so all files stay private.
    file.owner_only = true;
    if (!damaged) continue;
    for (const auto& [path, owner_only] : *damaged) {
      if (path == file.path) file.owner_only = owner_only;
    }
  }
}

}  // namespace

std::string bytes_missing_text(const CenterSnapshot& center, std::string_view artifact_hash) {
  return "version_artifact_missing: the content " + std::string(artifact_hash) + " of skill " + center.name +
         " is neither in the content store nor in the version repository";
}

// Looks without repairing. A read that fails is reported as Changed, not as an error, so callers
// can tell it from Missing.
std::expected<ArtifactCondition, LifecycleError> condition(const state::ManagedStorage& storage, std::string_view artifact_hash) {
  // A current hash is measured through one buffer, so an artifact of any size is checked in
  // bounded memory; a legacy one needs the bytes themselves.
  if (artifact_hash.starts_with(content_contracts::content_hash_prefix) && state::is_artifact_hash(artifact_hash)) {
    const state::FileArtifactStore store = store_of(storage);
    // Files unchanged since they were found sound in this process hold the same bytes.
    if (storage.sound_artifacts().still_sound(artifact_hash, storage.file_system(), store.final_path(artifact_hash)))
      return ArtifactCondition::Sound;
    auto observed = state::content_health::observe_bundle(store.final_path(artifact_hash), "", "", storage.file_system());
    if (!observed) return ArtifactCondition::Changed;
    if (!*observed) return ArtifactCondition::Missing;
    if ((*observed)->content_hash() != artifact_hash) return ArtifactCondition::Changed;
    // Remembered only after the hash matched, since later calls answer Sound from this record
    // without measuring again.
    storage.sound_artifacts().remember(artifact_hash, **observed);
    return ArtifactCondition::Sound;
  }
  // Reached by legacy hashes, and by a string with the current prefix that is_artifact_hash turns
  // down.
  auto bundle = store_of(storage).read_bundle(artifact_hash, "", "");
  // Unreadable (a link or a special file placed inside, or a failing disk): not its bytes.
  if (!bundle) return ArtifactCondition::Changed;
  if (!*bundle) return ArtifactCondition::Missing;
  return (*bundle)->matches_artifact_hash(artifact_hash) ? ArtifactCondition::Sound : ArtifactCondition::Changed;
}

namespace {

// Shared body of both ensure_artifact overloads. Success does not always mean sound: with
// replace_changed false, a changed or unreadable copy is left as it is and the call still
// succeeds. A missing copy is rebuilt in either case.
std::expected<void, LifecycleError> ensure_with(const state::ManagedStorage& storage,
                                             const std::function<std::optional<fs::path>()>& git_lookup,
                                             const CenterSnapshot& center, std::string_view artifact_hash,
                                             bool replace_changed, const std::optional<std::string>& preferred) {
  const state::FileArtifactStore store = store_of(storage);
  const FoundCopy present = look_at(storage, store, center, artifact_hash);
  if (present.sound) return {};
  if (!present.missing && !replace_changed) return {};
  // Asked only once a rebuild is needed, so a caller's lookup does not run for a copy that is
  // sound or left alone.
  const std::optional<fs::path> git = git_lookup();
  if (!git) return std::unexpected(bytes_missing_text(center, artifact_hash));
  ORVANE_TRY(revisions, revisions_of(storage, center.id, artifact_hash, preferred));
  for (const std::string& revision : *revisions) {
    auto bundle = version_bundle(storage, *git, center, revision);
    // An error from one revision is dropped here and the next is tried; if none fits, the caller
    // gets the missing-bytes error below.
    if (!bundle || !bundle->matches_artifact_hash(artifact_hash)) continue;
    // What the damaged copy still tells: which files were private.
    keep_private(*bundle, present.private_files);
    // The fresh id keeps the staging names of separate repairs apart. The private flags must be
    // set by now, as the staged bundle is what gets committed.
    ORVANE_TRY(staged, store.stage("repair-" + base::uuid_v7(), *bundle));
    // A failed commit ends the repair without trying further revisions. The staged copy is rolled
    // back, and the commit's error is returned whatever the rollback gives.
    if (auto committed = store.commit(*staged); !committed) {
      (void)store.rollback(*staged);
      return std::unexpected(StoreError::of(committed.error()));
    }
    return {};
  }
  // Reached when no revision is recorded, or when none could be read and matched.
  return std::unexpected(bytes_missing_text(center, artifact_hash));
}

}  // namespace

// For callers that already know the repository path, or that there is none. The lambda may hold
// git by reference because ensure_with calls it before returning.
std::expected<void, LifecycleError> ensure_artifact(const state::ManagedStorage& storage, const std::optional<fs::path>& git,
                                                const CenterSnapshot& center, std::string_view artifact_hash,
                                                bool replace_changed, const std::optional<std::string>& preferred) {
  return ensure_with(storage, [&git] { return git; }, center, artifact_hash, replace_changed, preferred);
}

// For callers that want the repository looked up on demand. No revision is preferred, so the
// candidates come from the database alone.
std::expected<void, LifecycleError> ensure_artifact(const state::ManagedStorage& storage,
                                                const std::function<std::optional<fs::path>()>& git,
                                                const CenterSnapshot& center, std::string_view artifact_hash,
                                                bool replace_changed) {
  return ensure_with(storage, git, center, artifact_hash, replace_changed, std::nullopt);
}

}  // namespace orvane::persistence::lifecycle::artifact_repair
