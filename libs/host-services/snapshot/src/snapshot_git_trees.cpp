// The branch, snapshot trees and commits of the sync repository.

#include <fcntl.h>
#include <unistd.h>


#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "orvane/base/sha256.hpp"
#include "orvane/base/temporary_directory.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/host-services/snapshot_git_store.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "orvane/snapshot-format/paths.hpp"
#include "git_blob_id.hpp"
#include "git_blob_stream.hpp"
#include "git_documents_ahead.hpp"
#include "git_listing_record.hpp"
#include "git_status.hpp"
#include "git_tree_id.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;
using GitKind = SnapshotGitError::Kind;
using snapshot_format::SnapshotFile;
using snapshot_format::SnapshotFileTree;
using snapshot_git::BlobEntry;
using snapshot_git::blob_size;

constexpr std::size_t max_tree_entries = 100'000;
constexpr std::uint64_t max_tree_bytes = 268'435'456;
constexpr std::size_t max_path_segments = 128;
constexpr std::string_view branch = "refs/heads/account";

std::string_view git_output_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::size_t segment_count(std::string_view path) { return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) + 1; }

std::expected<void, SnapshotGitError> check_tree_limits(const SnapshotFileTree& tree) {
  // Hashed, not ordered: the paths share long prefixes that an ordered set compares again and again.
  std::unordered_set<std::string_view> entries;
  entries.reserve(2 * tree.size());
  std::uint64_t total = 0;
  for (const auto& [path, file] : tree) {
    ORVANE_TRY_VOID(snapshot_format::paths::path(path));
    if (segment_count(path) > max_path_segments) return std::unexpected(GitKind::ResourceLimit);
    std::string_view view = path;
    entries.insert(view);
    for (std::size_t slash = view.find('/'); slash != std::string_view::npos; slash = view.find('/', slash + 1))
      entries.insert(view.substr(0, slash));
    total += file.size();
    if (entries.size() > max_tree_entries || total > max_tree_bytes) return std::unexpected(GitKind::ResourceLimit);
  }
  return {};
}

// A recursive listing: its files, and the ids of its folders.
struct Listing {
  std::vector<BlobEntry> blobs;
  std::vector<std::string> folders;
  // How many of the blobs, from the front, are files of a tree held here, under the same path
  // with the same id: their bytes are that tree's.
  std::size_t held = 0;
};

// One record of a listing, "<mode> <type> <id>\t<path>", checked: a folder or a file. A long
// listing (`ls-tree -l`) also gives each file's size, "<mode> <type> <id> <padded size>\t<path>",
// and "-" for a folder.
struct ListedEntry {
  std::string_view path;
  std::string_view id;
  bool folder = false;
  bool executable = false;
  std::optional<std::uint64_t> size;
};

enum class ListingForm { Short, Long };

// The paths of one listing so far, each a folder or a file. git lists a folder before what it
// holds, and the path rule takes each segment alone: a path below a folder listed here (whose path
// passed the rule) needs only its last segment checked.
class ListedPaths {
public:
  // False when the path was listed before.
  bool insert(std::string_view path, bool folder) { return paths_.emplace(path, folder).second; }
  std::size_t size() const { return paths_.size(); }
  // What of `path` the rule has not passed yet: its last segment below a listed folder, else all of it.
  std::string_view unchecked(std::string_view path) const {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return path;
    auto parent = paths_.find(path.substr(0, slash));
    return parent != paths_.end() && parent->second ? path.substr(slash + 1) : path;
  }

private:
  // Hashed, not ordered, and viewed in git's output: the paths share long prefixes that an
  // ordered set of copies compares again and again.
  std::unordered_map<std::string_view, bool> paths_;
};

std::expected<ListedEntry, SnapshotGitError> parse_record(std::string_view record,
                                                         ListingForm form = ListingForm::Short,
                                                         const ListedPaths* listed = nullptr) {
  std::size_t tab = record.find('\t');
  if (!base::is_valid_utf8(record) || tab == std::string_view::npos) return std::unexpected(GitKind::TreeInvalid);
  std::string_view meta = record.substr(0, tab);
  std::string_view path = record.substr(tab + 1);
  ORVANE_TRY_VOID(snapshot_format::paths::path(listed ? listed->unchecked(path) : path));
  if (segment_count(path) > max_path_segments) return std::unexpected(GitKind::ResourceLimit);
  const auto fields = snapshot_git::listing_fields(meta, form == ListingForm::Long);
  if (!fields) return std::unexpected(GitKind::TreeInvalid);
  const auto [mode, type, id, size] = *fields;
  if (!SnapshotGitRevision::is_valid_text(id)) return std::unexpected(GitKind::RevisionInvalid);
  if (mode == "040000" && type == "tree") {
    if (form == ListingForm::Long && snapshot_git::unpadded(size) != "-")
      return std::unexpected(GitKind::TreeInvalid);
    return ListedEntry{path, id, true, false, std::nullopt};
  }
  if (type != "blob" || (mode != "100644" && mode != "100755")) return std::unexpected(GitKind::TreeInvalid);
  std::optional<std::uint64_t> file_size;
  if (form == ListingForm::Long) {
    file_size = snapshot_git::listed_decimal(size);
    if (!file_size) return std::unexpected(GitKind::TreeInvalid);
  }
  return ListedEntry{path, id, false, mode == "100755", file_size};
}

// The records of a NUL-separated listing, each checked, in order.
std::expected<std::vector<ListedEntry>, SnapshotGitError> parse_records(std::string_view listing) {
  std::vector<ListedEntry> records;
  while (!listing.empty()) {
    const std::string_view record = snapshot_git::take_record(listing);
    if (record.empty()) continue;
    ORVANE_TRY(entry, parse_record(record));
    records.push_back(*entry);
  }
  return records;
}

std::expected<Listing, SnapshotGitError> parse_listing(std::string_view listing, ListingForm form) {
  std::vector<BlobEntry> blobs;
  std::vector<std::string> folder_ids;
  ListedPaths seen;
  // Each folder, and how many files were listed before it.
  std::vector<std::pair<std::string_view, std::size_t>> directories;
  while (!listing.empty()) {
    const std::string_view record = snapshot_git::take_record(listing);
    if (record.empty()) continue;
    ORVANE_TRY(entry, parse_record(record, form, &seen));
    if (!seen.insert(entry->path, entry->folder)) return std::unexpected(GitKind::TreeInvalid);
    if (entry->folder) {
      directories.emplace_back(entry->path, blobs.size());
      folder_ids.emplace_back(entry->id);
    } else {
      blobs.push_back({std::string(entry->path), std::string(entry->id), entry->executable, entry->size});
    }
    if (seen.size() > max_tree_entries) return std::unexpected(GitKind::ResourceLimit);
  }
  // Every folder holds a file somewhere below it: git lists a folder's whole content right after
  // the folder, so the first file listed after it is below it when any is.
  for (const auto& [directory, files_before] : directories) {
    if (files_before == blobs.size()) return std::unexpected(GitKind::TreeInvalid);
    const std::string_view next = blobs[files_before].path;
    if (next.size() <= directory.size() || !next.starts_with(directory) || next[directory.size()] != '/')
      return std::unexpected(GitKind::TreeInvalid);
  }
  return Listing{std::move(blobs), std::move(folder_ids)};
}

// At most this many folders are listed by one git process; a tree that differs from the one
// held in more places is listed whole.
constexpr std::size_t max_listed_folders = 256;

// The listing of a commit's tree (`root`, the id of its root folder) beside a tree held here
// whose ids are `ids`: git lists, level by level, only the folders whose ids differ from the held
// tree's; a folder with the held tree's id holds the held tree's files below it, as git names
// objects by their content. Each record git gives is checked as in a whole listing. Nothing when
// too many folders differ for one listing of a level.
std::expected<std::optional<Listing>, SnapshotGitError> listing_beside(const GitSnapshotStore& store,
                                                                        const SnapshotGitRevision& revision,
                                                                        const SnapshotFileTree& held,
                                                                        const snapshot_git::TreeIds& ids) {
  Listing listing;
  std::vector<BlobEntry> listed;
  std::size_t entries = 0;
  auto count = [&](std::size_t more) -> std::expected<void, SnapshotGitError> {
    entries += more;
    if (entries > max_tree_entries) return std::unexpected(GitKind::ResourceLimit);
    return {};
  };
  // Every folder of the level, and whether git listed anything in it.
  std::map<std::string, bool, std::less<>> level{{"", true}};
  while (!level.empty()) {
    if (level.size() > max_listed_folders) return std::nullopt;
    HostProcessCommand command = store.arguments({"--literal-pathspecs", "ls-tree", "-z", revision.text()});
    if (!level.contains("")) {
      command.arg("--");
      for (const auto& [folder, filled] : level) command.arg(folder + "/");
    }
    ORVANE_TRY(output, store.run(command));
    if (output->status != 0) return std::unexpected(GitKind::Unavailable);
    ORVANE_TRY(records, parse_records(git_output_text(output->stdout)));
    std::map<std::string, bool, std::less<>> next;
    for (const ListedEntry& entry : *records) {
      const std::size_t slash = entry.path.rfind('/');
      const std::string_view parent = slash == std::string_view::npos ? std::string_view() : entry.path.substr(0, slash);
      // Only what the asked folders hold counts; a pathspec matched more loosely (a repository
      // that ignores case) names nothing of them.
      auto in_level = level.find(parent);
      if (in_level == level.end()) continue;
      in_level->second = true;
      ORVANE_TRY_VOID(count(1));
      if (!entry.folder) {
        listed.push_back({std::string(entry.path), std::string(entry.id), entry.executable, std::nullopt});
        continue;
      }
      listing.folders.emplace_back(entry.id);
      auto same = ids.folders.find(entry.path);
      if (same == ids.folders.end() || same->second != entry.id) {
        if (!next.emplace(std::string(entry.path), false).second) return std::unexpected(GitKind::TreeInvalid);
        continue;
      }
      // The held tree's files and folders below it.
      const std::string below = std::string(entry.path) + "/";
      for (auto folder = ids.folders.lower_bound(below);
           folder != ids.folders.end() && folder->first.starts_with(below); ++folder) {
        ORVANE_TRY_VOID(count(1));
        listing.folders.push_back(folder->second);
      }
      for (auto file = ids.files.lower_bound(below); file != ids.files.end() && file->first.starts_with(below);
           ++file) {
        ORVANE_TRY_VOID(count(1));
        ORVANE_TRY_VOID(snapshot_format::paths::path(file->first));
        if (segment_count(file->first) > max_path_segments) return std::unexpected(GitKind::ResourceLimit);
        auto bytes = held.find(file->first);
        if (bytes == held.end()) return std::unexpected(GitKind::TreeInvalid);
        listing.blobs.push_back({file->first, file->second, bytes->second.executable, std::nullopt});
      }
    }
    // A folder git lists nothing in is empty (the root excepted, as in a whole listing).
    for (const auto& [folder, filled] : level)
      if (!filled) return std::unexpected(GitKind::TreeInvalid);
    level = std::move(next);
  }
  listing.held = listing.blobs.size();
  listing.blobs.insert(listing.blobs.end(), std::make_move_iterator(listed.begin()),
                       std::make_move_iterator(listed.end()));
  return listing;
}

std::expected<void, SnapshotGitError> add_size(std::uint64_t& total, std::uint64_t size) {
  if (size > max_tree_bytes || total > max_tree_bytes - size) return std::unexpected(GitKind::ResourceLimit);
  total += size;
  return {};
}

// A folder of the tree being written: files and subfolders by name, and its tree id.
struct WriteDirectory {
  std::map<std::string, std::pair<bool, std::size_t>> files;  // name -> (executable, index of the blob)
  std::map<std::string, WriteDirectory> directories;
  snapshot_git::ObjectDigest id{};
  std::string hex;
};

std::expected<void, SnapshotGitError> insert_file(WriteDirectory& root, std::string_view path, bool executable,
                                                  std::size_t blob) {
  WriteDirectory* current = &root;
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/')) {
    std::string name(path.substr(0, slash));
    if (current->files.contains(name)) return std::unexpected(GitKind::TreeInvalid);
    current = &current->directories[name];
    path.remove_prefix(slash + 1);
  }
  std::string name(path);
  if (current->directories.contains(name)) return std::unexpected(GitKind::TreeInvalid);
  if (!current->files.emplace(name, std::pair{executable, blob}).second) return std::unexpected(GitKind::TreeInvalid);
  return {};
}

// The blob ids of the tree's files in path order, computed here.
std::expected<std::vector<snapshot_git::ObjectDigest>, SnapshotGitError> blob_ids(snapshot_git::Sha1State& context,
                                                                                  const SnapshotFileTree& tree) {
  std::vector<snapshot_git::ObjectDigest> ids;
  ids.reserve(tree.size());
  for (const auto& [path, file] : tree) {
    auto id = snapshot_git::file_digest(context, file);
    if (!id) return std::unexpected(GitKind::Unavailable);
    ids.push_back(*id);
  }
  return ids;
}

// A folder's entries as git lists them: its files' blobs and its subfolders' trees, by name.
std::vector<snapshot_git::FolderEntry> folder_entries(const WriteDirectory& directory,
                                                      const std::vector<snapshot_git::ObjectDigest>& blobs) {
  std::vector<snapshot_git::FolderEntry> entries;
  entries.reserve(directory.files.size() + directory.directories.size());
  for (const auto& [name, file] : directory.files) entries.push_back({name, false, file.first, blobs[file.second]});
  for (const auto& [name, child] : directory.directories) entries.push_back({name, true, false, child.id});
  return entries;
}

// Every folder's tree id, computed here from its entries the way git computes it, subfolders first.
std::expected<void, SnapshotGitError> folder_ids(snapshot_git::Sha1State& context, WriteDirectory& directory,
                                                 const std::vector<snapshot_git::ObjectDigest>& blobs) {
  for (auto& [name, child] : directory.directories) ORVANE_TRY_VOID(folder_ids(context, child, blobs));
  auto id = snapshot_git::folder_digest(context, folder_entries(directory, blobs));
  if (!id) return std::unexpected(GitKind::Unavailable);
  directory.id = *id;
  directory.hex = base::to_hex(*id);
  return {};
}

void collect_folders(WriteDirectory& directory, std::vector<WriteDirectory*>& folders) {
  folders.push_back(&directory);
  for (auto& [name, child] : directory.directories) collect_folders(child, folders);
}

// Which of the objects the repository lacks, by one `cat-file --batch-check`; each one it holds
// must have the type asked for.
std::expected<std::set<std::string>, SnapshotGitError> missing_objects(
    const GitSnapshotStore& store, const std::vector<std::pair<std::string, std::string_view>>& objects) {
  std::set<std::string> missing;
  if (objects.empty()) return missing;
  std::string input;
  for (const auto& [id, type] : objects) input += id + "\n";
  HostProcessCommand check =
      store.arguments({"cat-file", "--buffer", "--batch-check=%(objectname) %(objecttype)"});
  check.stdin_bytes(std::string_view(input));
  ORVANE_TRY(output, store.run(check));
  if (output->status != 0) return std::unexpected(GitKind::Unavailable);
  std::string_view lines = git_output_text(output->stdout);
  for (const auto& [id, type] : objects) {
    const std::size_t newline = lines.find('\n');
    if (newline == std::string_view::npos) return std::unexpected(GitKind::RevisionInvalid);
    const std::string_view line = lines.substr(0, newline);
    lines.remove_prefix(newline + 1);
    if (line.size() == id.size() + 1 + type.size() && line.starts_with(id) && line[id.size()] == ' ' &&
        line.ends_with(type))
      continue;
    if (line != id + " missing") return std::unexpected(GitKind::TreeInvalid);
    missing.insert(id);
  }
  if (!lines.empty()) return std::unexpected(GitKind::RevisionInvalid);
  return missing;
}

// The ids a writing git process answered, one a line, must be the ones computed here.
std::expected<void, SnapshotGitError> answered_ids(std::span<const std::uint8_t> output,
                                                   const std::vector<const std::string*>& expected) {
  std::string_view answered = git_output_text(output);
  for (const std::string* id : expected) {
    const std::size_t newline = answered.find('\n');
    if (newline == std::string_view::npos || answered.substr(0, newline) != *id)
      return std::unexpected(GitKind::RevisionInvalid);
    answered.remove_prefix(newline + 1);
  }
  if (!answered.empty()) return std::unexpected(GitKind::RevisionInvalid);
  return {};
}

// An object to write: its body in memory, or a file that holds it (`stored`), and its id.
struct ObjectBody {
  std::span<const std::uint8_t> bytes;
  const snapshot_format::StoredBytes* stored = nullptr;
  const std::string* id = nullptr;
};

// A stored body's file as git reads it: its own absolute path, one line of standard input.
bool named_directly(const snapshot_format::StoredBytes& stored) {
  const std::string& path = stored.path.native();
  return stored.path.is_absolute() && path.find('\n') == std::string::npos;
}

// A stored body copied into `path`, holes kept.
std::expected<void, SnapshotGitError> copy_stored(const base::FileSystem& files, const snapshot_format::StoredBytes& stored,
                                                  const fs::path& path) {
  auto from = files.open_at(AT_FDCWD, stored.path, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  auto to = files.open_at(AT_FDCWD, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!from || !to || !files.copy_keeping_holes(from->get(), to->get(), stored.stamp.size))
    return std::unexpected(GitKind::Unavailable);
  return {};
}

// Writes objects of one kind with one git process: bodies in memory go to numbered files of a
// private folder, a stored body's file is named as it is, git reads the paths on standard input
// and answers the ids computed here (so a file that changed since it was hashed is refused).
std::expected<void, SnapshotGitError> write_objects(const GitSnapshotStore& store, std::string_view kind,
                                                    const std::vector<ObjectBody>& objects) {
  if (objects.empty()) return {};
  auto folder = base::TemporaryDirectory::create("objects-", store.isolation_directory());
  if (!folder) return std::unexpected(GitKind::Unavailable);
  const std::string relative = folder->path().filename().string();
  std::string input;
  std::vector<const std::string*> expected;
  for (const ObjectBody& object : objects) {
    const std::string name = std::to_string(expected.size());
    expected.push_back(object.id);
    if (object.stored && named_directly(*object.stored)) {
      input += object.stored->path.native() + "\n";
      continue;
    }
    if (object.stored) {
      ORVANE_TRY_VOID(copy_stored(store.file_system(), *object.stored, folder->path() / name));
    } else if (!store.file_system().create_file(folder->path() / name, object.bytes, 0600, false)) {
      return std::unexpected(GitKind::Unavailable);
    }
    input += relative + "/" + name + "\n";
  }
  HostProcessCommand command =
      store.arguments({"hash-object", "-w", "-t", kind, "--no-filters", "--stdin-paths"});
  command.stdin_bytes(std::string_view(input));
  ORVANE_TRY(output, store.run(command));
  if (output->status != 0) return std::unexpected(GitKind::Unavailable);
  return answered_ids(output->stdout, expected);
}

// Writes the files whose blobs the repository lacks.
std::expected<void, SnapshotGitError> write_missing_blobs(const GitSnapshotStore& store, const SnapshotFileTree& tree,
                                                          const std::vector<std::string>& ids,
                                                          const std::set<std::string>& missing) {
  std::vector<ObjectBody> objects;
  std::set<std::string_view> written_ids;
  std::size_t index = 0;
  for (const auto& [path, file] : tree) {
    const std::string& id = ids[index++];
    if (missing.contains(id) && written_ids.insert(id).second) objects.push_back({file.bytes, file.stored.get(), &id});
  }
  return write_objects(store, "blob", objects);
}

// Writes the folders the repository lacks as tree objects, their bodies made here: every id is
// known beforehand, so the folders need no order, and git looks up none of their entries (mktree
// would look up each one, a thousand for the folder of skills).
std::expected<void, SnapshotGitError> write_missing_folders(const GitSnapshotStore& store,
                                                            const std::vector<WriteDirectory*>& folders,
                                                            const std::vector<snapshot_git::ObjectDigest>& blobs,
                                                            const std::set<std::string>& missing) {
  std::vector<std::vector<std::uint8_t>> bodies;
  std::vector<const std::string*> ids;
  std::set<std::string_view> written_ids;
  for (const WriteDirectory* directory : folders) {
    if (!missing.contains(directory->hex) || !written_ids.insert(directory->hex).second) continue;
    bodies.push_back(snapshot_git::folder_object(folder_entries(*directory, blobs)));
    ids.push_back(&directory->hex);
  }
  std::vector<ObjectBody> objects;
  for (std::size_t i = 0; i < bodies.size(); ++i) objects.push_back({bodies[i], nullptr, ids[i]});
  return write_objects(store, "tree", objects);
}

// The ids of a written tree: its root's, and those of every blob and folder in it.
struct WrittenTree {
  std::string root;
  std::vector<std::string> objects;
};

// Writes the blobs and folders of the tree, whose paths are checked, that the repository does not
// hold yet. Every id is computed
// here; the repository is asked once which of them it lacks, so a commit that changes one skill
// writes that skill's files and the folders above them, nothing else. Ids in `present` (listed or
// written here before) are not looked up.
std::expected<WrittenTree, SnapshotGitError> write_tree(const GitSnapshotStore& store, const SnapshotFileTree& tree,
                                                        const std::unordered_set<std::string>& present) {
  snapshot_git::Sha1State context{};
  ORVANE_TRY(digests, blob_ids(context, tree));
  WriteDirectory root;
  std::size_t index = 0;
  for (const auto& [path, file] : tree) ORVANE_TRY_VOID(insert_file(root, path, file.executable, index++));
  ORVANE_TRY_VOID(folder_ids(context, root, *digests));
  std::vector<std::string> blobs;
  blobs.reserve(digests->size());
  for (const auto& digest : *digests) blobs.push_back(base::to_hex(digest));
  std::vector<WriteDirectory*> folders;
  collect_folders(root, folders);

  std::vector<std::pair<std::string, std::string_view>> unknown;
  for (const std::string& blob : blobs)
    if (!present.contains(blob)) unknown.emplace_back(blob, "blob");
  for (const WriteDirectory* directory : folders)
    if (!present.contains(directory->hex)) unknown.emplace_back(directory->hex, "tree");
  ORVANE_TRY(missing, missing_objects(store, unknown));
  ORVANE_TRY_VOID(write_missing_blobs(store, tree, blobs, *missing));
  ORVANE_TRY_VOID(write_missing_folders(store, folders, *digests, *missing));
  WrittenTree written{root.hex, std::move(blobs)};
  for (const WriteDirectory* directory : folders) written.objects.push_back(directory->hex);
  return written;
}

// The bytes of a file listed with this path and blob id, from a tree already in memory (read,
// written or compared here before): equal ids, equal bytes.
const SnapshotFile* known_file(snapshot_git::Sha1State& context, std::span<const SnapshotFileTree* const> trees,
                               const std::string& path, std::string_view id) {
  for (const SnapshotFileTree* tree : trees) {
    auto found = tree->find(path);
    if (found == tree->end()) continue;
    auto digest = snapshot_git::file_digest(context, found->second);
    if (digest && base::to_hex(*digest) == id) return &found->second;
  }
  return nullptr;
}

std::string time_text(std::int64_t seconds) { return "@" + std::to_string(seconds) + " +0000"; }

// Root tree ids whose files this process found within the limits and decoding as a snapshot: an id
// names the files exactly, so a tree committed by one pass is not decoded again when the next pass
// reads it back.
class ValidatedTrees {
public:
  static ValidatedTrees& instance() {
    static ValidatedTrees* trees = new ValidatedTrees();  // never destroyed: any thread, any time
    return *trees;
  }
  bool contains(const std::string& id) {
    std::lock_guard lock(mutex_);
    return ids_.contains(id);
  }
  void insert(std::string id) {
    std::lock_guard lock(mutex_);
    ids_.insert(std::move(id));
  }

private:
  std::mutex mutex_;
  std::unordered_set<std::string> ids_;
};

// What holding a caller's tree takes: git's id for its files and, when that is the commit's, that
// git's own read would give it back (limits, decoding), the store's copy and its snapshot digest.
// Each reads the tree alone, so a large tree's are found side by side (the copy is kept either
// way: as the tree compared, or as the commit's); a small one's one after another, and only what
// the ids call for. The caller looks at them in that order, so the first failure stays the first.
struct HandedTree {
  std::optional<snapshot_git::TreeIds> ids;
  SnapshotFileTree copy;
  std::expected<void, SnapshotGitError> limits;
  std::expected<void, SnapshotGitError> decodes;
  std::string digest;
};

constexpr std::size_t side_by_side_files = 256;
constexpr unsigned handed_tree_facts = 5;

HandedTree examine_handed_tree(const SnapshotFileTree& tree, const std::string& stored_id) {
  HandedTree handed;
  auto find = [&](unsigned fact) {
    switch (fact) {
      case 0: handed.ids = snapshot_git::tree_ids(tree); break;
      case 1: handed.copy = tree; break;
      case 2: handed.limits = check_tree_limits(tree); break;
      case 3:
        if (auto decoded = snapshot_format::check_decodes(tree); !decoded)
          handed.decodes = std::unexpected(SnapshotGitError(std::move(decoded).error()));
        break;
      case 4: handed.digest = snapshot_format::snapshot_digest(tree); break;
      default: break;
    }
  };
  if (tree.size() >= side_by_side_files) {
    base::run_slots(handed_tree_facts, find);
    return handed;
  }
  find(0);
  find(1);
  if (handed.ids && handed.ids->root == stored_id)
    for (unsigned fact = 2; fact < handed_tree_facts; ++fact) find(fact);
  return handed;
}

}  // namespace

struct GitSnapshotStore::ComparedTree {
  SnapshotFileTree tree;
  snapshot_git::TreeIds ids;
};

const SnapshotFileTree* GitSnapshotStore::remembered_tree(const SnapshotGitRevision& revision) const {
  for (const auto& [known, tree] : recent_trees_)
    if (known == revision) return &tree;
  return nullptr;
}

void GitSnapshotStore::remember_tree(const SnapshotGitRevision& revision, SnapshotFileTree tree) const {
  std::erase_if(recent_trees_, [&](const auto& entry) { return entry.first == revision; });
  if (recent_trees_.size() >= remembered_trees) recent_trees_.erase(recent_trees_.begin());
  recent_trees_.emplace_back(revision, std::move(tree));
}

std::expected<std::optional<SnapshotGitRevision>, SnapshotGitError> GitSnapshotStore::head() const {
  ORVANE_TRY_VOID(validate_repository());
  return direct_reference(branch);
}

std::expected<SnapshotFileTree, SnapshotGitError> GitSnapshotStore::read(const SnapshotGitRevision& revision) const {
  ORVANE_TRY_VOID(validate_commit(revision));
  {
    std::lock_guard lock(read_mutex_);
    if (const SnapshotFileTree* known = remembered_tree(revision)) return *known;
  }
  return read_files(revision, true);
}

std::expected<SnapshotFileTree, SnapshotGitError> GitSnapshotStore::read_files(const SnapshotGitRevision& revision,
                                                                               bool members) const {
  std::shared_ptr<const ComparedTree> compared;
  std::optional<std::string> root;
  {
    std::lock_guard lock(read_mutex_);
    compared = compared_;
    if (auto known = tree_ids_.find(revision); known != tree_ids_.end()) root = known->second;
  }
  // A commit whose tree mostly is the one compared here is listed only where the two differ.
  std::optional<Listing> listing;
  std::optional<snapshot_git::DocumentsAhead> ahead;
  if (compared && root) {
    ORVANE_TRY(beside, listing_beside(*this, revision, compared->tree, compared->ids));
    listing = std::move(*beside);
  }
  if (!listing) {
    // With no tree in memory to take files from, every file is looked up: a long listing gives
    // their sizes with it, and no second git process looks them up. (With one, git would look up
    // every file only for the few that are not held.) git refuses a long listing whose file names
    // an object of another type; the short one and the files' own look-up then say what is wrong.
    bool none_held = compared == nullptr;
    {
      std::lock_guard lock(read_mutex_);
      none_held = none_held && recent_trees_.empty();
    }
    ListingForm form = none_held ? ListingForm::Long : ListingForm::Short;
    ORVANE_TRY(output, run(form == ListingForm::Long
                               ? arguments({"ls-tree", "-r", "-t", "-l", "-z", "--full-tree", revision.text()})
                               : arguments({"ls-tree", "-r", "-t", "-z", "--full-tree", revision.text()})));
    if (output->status != 0 && form == ListingForm::Long) {
      form = ListingForm::Short;
      ORVANE_TRY(short_output, run(arguments({"ls-tree", "-r", "-t", "-z", "--full-tree", revision.text()})));
      output = std::move(short_output);
    }
    if (output->status != 0) return std::unexpected(GitKind::Unavailable);
    // A check of a tree with nothing of it held reads every document: git reads them while the
    // listing is checked here.
    if (form == ListingForm::Long && !members)
      if (auto documents = snapshot_git::listed_documents(git_output_text(output->stdout), max_tree_bytes))
        ahead.emplace(*this, std::move(*documents));
    ORVANE_TRY(whole, parse_listing(git_output_text(output->stdout), form));
    listing = std::move(*whole);
  }

  // Files already in memory are taken from there; git is asked only for the others' bytes.
  SnapshotFileTree tree;
  std::vector<const BlobEntry*> unknown;
  std::uint64_t total = 0;
  {
    snapshot_git::Sha1State context{};
    std::lock_guard lock(read_mutex_);
    std::vector<const SnapshotFileTree*> trees;
    for (auto it = recent_trees_.rbegin(); it != recent_trees_.rend(); ++it) trees.push_back(&it->second);
    if (compared) trees.push_back(&compared->tree);
    for (std::size_t index = 0; index < listing->blobs.size(); ++index) {
      const BlobEntry& entry = listing->blobs[index];
      const SnapshotFile* file = index < listing->held ? &compared->tree.at(entry.path)
                                                        : known_file(context, trees, entry.path, entry.id);
      if (file == nullptr) {
        unknown.push_back(&entry);
        continue;
      }
      ORVANE_TRY_VOID(add_size(total, file->size()));
      SnapshotFile known = *file;
      known.executable = entry.executable;
      tree.emplace_hint(tree.end(), entry.path, std::move(known));
    }
  }

  std::vector<const BlobEntry*> unsized;
  for (const BlobEntry* entry : unknown) {
    if (entry->size)
      ORVANE_TRY_VOID(add_size(total, *entry->size));
    else
      unsized.push_back(entry);
  }
  if (!unsized.empty()) {
    std::string input;
    for (const BlobEntry* entry : unsized) input += entry->id + "\n";
    // Buffered: git otherwise flushes its output after every object, a write per file.
    HostProcessCommand check = arguments({"cat-file", "--buffer", "--batch-check"});
    check.stdin_bytes(std::string_view(input));
    ORVANE_TRY(sizes, run(check));
    if (sizes->status != 0) return std::unexpected(GitKind::Unavailable);
    std::string_view lines = git_output_text(sizes->stdout);
    if (!base::is_valid_utf8(lines)) return std::unexpected(GitKind::TreeInvalid);
    for (const BlobEntry* entry : unsized) {
      std::size_t newline = lines.find('\n');
      if (newline == std::string_view::npos) return std::unexpected(GitKind::TreeInvalid);
      ORVANE_TRY(size, blob_size(lines.substr(0, newline), entry->id));
      ORVANE_TRY_VOID(add_size(total, *size));
      lines.remove_prefix(newline + 1);
    }
    if (!lines.empty()) return std::unexpected(GitKind::TreeInvalid);
  }
  // Without the members, their places are kept empty: decoding never reads their bytes.
  std::vector<const BlobEntry*> wanted;
  for (const BlobEntry* entry : unknown)
    if (members || !snapshot_format::is_member_file(entry->path))
      wanted.push_back(entry);
    else
      tree.emplace_hint(tree.end(), entry->path, SnapshotFile{{}, entry->executable});

  if (ahead && ahead->reads(wanted)) {
    ORVANE_TRY(documents, ahead->take());
    tree.merge(*documents);
  } else if (!wanted.empty()) {
    // Members go to files of their own folder as git writes them, so that no more than a piece
    // of them is ever in memory.
    const fs::path folder = isolation_directory() / ("read-" + std::to_string(reads_.fetch_add(1)));
    if (members && !file_system().mkdirat(AT_FDCWD, folder, 0700)) return std::unexpected(GitKind::Unavailable);
    ORVANE_TRY_VOID(snapshot_git::read_blobs(*this, folder, wanted, tree));
  }
  std::optional<std::string> tree_id;
  {
    std::lock_guard lock(read_mutex_);
    if (auto known = tree_ids_.find(revision); known != tree_ids_.end()) tree_id = known->second;
  }
  if (!tree_id || !ValidatedTrees::instance().contains(*tree_id)) {
    // A check keeps nothing of the tree, so its decoding takes the tree itself, not a copy.
    if (members)
      ORVANE_TRY_VOID(snapshot_format::decode_snapshot(tree));
    else
      ORVANE_TRY_VOID(snapshot_format::decode_snapshot(std::exchange(tree, {})));
    if (tree_id) ValidatedTrees::instance().insert(*tree_id);
  }
  std::lock_guard lock(read_mutex_);
  for (const BlobEntry& entry : listing->blobs) present_objects_.insert(entry.id);
  present_objects_.insert(listing->folders.begin(), listing->folders.end());
  if (!members) return SnapshotFileTree{};
  remember_tree(revision, tree);
  return tree;
}

std::expected<std::string, SnapshotGitError> GitSnapshotStore::snapshot_digest(
    const SnapshotGitRevision& revision) const {
  ORVANE_TRY_VOID(validate_commit(revision));
  {
    std::lock_guard lock(read_mutex_);
    if (auto known = digests_.find(revision); known != digests_.end()) return known->second;
    // A tree in memory is hashed where it is, not copied out first.
    if (const SnapshotFileTree* known = remembered_tree(revision)) {
      std::string digest = snapshot_format::snapshot_digest(*known);
      digests_.insert_or_assign(revision, digest);
      return digest;
    }
  }
  ORVANE_TRY(tree, read(revision));
  std::string digest = snapshot_format::snapshot_digest(*tree);
  std::lock_guard lock(read_mutex_);
  digests_.insert_or_assign(revision, digest);
  return digest;
}

std::expected<void, SnapshotGitError> GitSnapshotStore::check_readable(const SnapshotGitRevision& revision) const {
  ORVANE_TRY_VOID(validate_commit(revision));
  {
    std::lock_guard lock(read_mutex_);
    if (remembered_tree(revision) != nullptr) return {};
  }
  ORVANE_TRY_VOID(read_files(revision, false));
  return {};
}

std::expected<std::string, SnapshotGitError> GitSnapshotStore::stored_tree_id(
    const SnapshotGitRevision& revision) const {
  {
    std::lock_guard lock(read_mutex_);
    if (auto known = tree_ids_.find(revision); known != tree_ids_.end()) return known->second;
  }
  ORVANE_TRY(output, success(arguments({"rev-parse", "--verify", revision.text() + "^{tree}"})));
  ORVANE_TRY(stored, read_revision(*output));
  std::lock_guard lock(read_mutex_);
  tree_ids_.insert_or_assign(revision, stored->text());
  return stored->text();
}

std::expected<void, SnapshotGitError> GitSnapshotStore::look_up_head() const {
  ORVANE_TRY(current, head());
  if (!*current) return {};
  ORVANE_TRY_VOID(validate_commit(**current));
  ORVANE_TRY_VOID(stored_tree_id(**current));
  return {};
}

std::expected<bool, SnapshotGitError> GitSnapshotStore::holds_tree(const SnapshotGitRevision& revision,
                                                                   const SnapshotFileTree& tree) const {
  ORVANE_TRY_VOID(validate_commit(revision));
  {
    std::lock_guard lock(read_mutex_);
    if (const SnapshotFileTree* known = remembered_tree(revision)) return *known == tree;
  }
  ORVANE_TRY(stored, stored_tree_id(revision));
  HandedTree handed = examine_handed_tree(tree, *stored);
  if (!handed.ids || handed.ids->root != *stored) {
    std::shared_ptr<const ComparedTree> compared;
    if (handed.ids)
      compared = std::make_shared<const ComparedTree>(ComparedTree{std::move(handed.copy), std::move(*handed.ids)});
    std::lock_guard lock(read_mutex_);
    compared_ = std::move(compared);
    return false;
  }
  // Equal ids, equal files: git's own read would give back this tree, limits and all.
  ORVANE_TRY_VOID(handed.limits);
  ORVANE_TRY_VOID(handed.decodes);
  std::lock_guard lock(read_mutex_);
  digests_.insert_or_assign(revision, std::move(handed.digest));
  remember_tree(revision, std::move(handed.copy));
  return true;
}

std::expected<SnapshotGitRevision, SnapshotGitError> GitSnapshotStore::create_commit(
    const SnapshotFileTree& tree, const std::vector<SnapshotGitRevision>& parents,
    const sync_contracts::SnapshotCommitDescription& description) {
  ORVANE_TRY_VOID(validate_repository());
  if (parents.size() > 2 || (parents.size() == 2 && parents[0] == parents[1]) || !description.is_valid())
    return std::unexpected(GitKind::RevisionInvalid);
  ORVANE_TRY_VOID(check_tree_limits(tree));
  ORVANE_TRY_VOID(snapshot_format::decode_snapshot(tree));
  for (const SnapshotGitRevision& parent : parents) ORVANE_TRY_VOID(validate_commit(parent));
  // A commit of a large tree is read back and digested by the pass that makes it: the digest is
  // found while git writes.
  std::optional<base::Beside<std::string>> digest;
  if (tree.size() >= side_by_side_files) digest.emplace([&tree] { return snapshot_format::snapshot_digest(tree); });

  std::unordered_set<std::string> present;
  {
    std::lock_guard lock(read_mutex_);
    present = present_objects_;
  }
  ORVANE_TRY(written, write_tree(*this, tree, present));
  ValidatedTrees::instance().insert(written->root);
  {
    std::lock_guard lock(read_mutex_);
    present_objects_.insert(written->objects.begin(), written->objects.end());
  }

  HostProcessCommand command = arguments({"commit-tree", written->root});
  for (const SnapshotGitRevision& parent : parents) command.args({"-p", parent.text()});
  command.env("GIT_AUTHOR_DATE", time_text(description.time_seconds))
      .env("GIT_COMMITTER_DATE", time_text(description.time_seconds))
      .stdin_bytes(std::string_view(description.message));
  ORVANE_TRY(output, success(command));
  ORVANE_TRY(revision, read_revision(*output));
  {
    // What `commit-tree` made is a commit: publishing it need not ask git its type.
    std::lock_guard lock(commits_mutex_);
    known_commits_.insert(*revision);
  }
  // Its tree is the one just written from these files, which decoded as a snapshot above.
  std::optional<std::string> found;
  if (digest) found = digest->get();
  std::lock_guard lock(read_mutex_);
  remember_tree(*revision, tree);
  if (found) digests_.insert_or_assign(*revision, std::move(*found));
  return std::move(*revision);
}

std::expected<void, SnapshotGitError> GitSnapshotStore::publish(const std::optional<SnapshotGitRevision>& expected_head,
                                                                const SnapshotGitRevision& revision) {
  ORVANE_TRY(current, head());
  if (*current != expected_head) return std::unexpected(GitKind::HeadChanged);
  ORVANE_TRY_VOID(check_readable(revision));
  std::string old_value = expected_head ? expected_head->text() : std::string(revision.text().size(), '0');
  ORVANE_TRY(output, run(arguments({"update-ref", "--no-deref", branch, revision.text(), old_value})));
  if (output->status == 0) return {};
  ORVANE_TRY(now, head());
  if (*now == expected_head) return std::unexpected(GitKind::Unavailable);
  return std::unexpected(GitKind::HeadChanged);
}

std::expected<std::optional<SnapshotGitRevision>, SnapshotGitError> GitSnapshotStore::common_ancestor(
    const SnapshotGitRevision& first, const SnapshotGitRevision& second) const {
  ORVANE_TRY_VOID(validate_commit(first));
  ORVANE_TRY_VOID(validate_commit(second));
  // A commit is its own merge base; a pass asks this of the revision it just pushed or fetched.
  if (first == second) return std::optional(first);
  // The base of a pair does not depend on its order.
  const auto pair = first < second ? std::pair(first, second) : std::pair(second, first);
  {
    std::lock_guard lock(commits_mutex_);
    if (auto known = known_ancestors_.find(pair); known != known_ancestors_.end()) return known->second;
  }
  ORVANE_TRY(output, run(arguments({"merge-base", "--all", first.text(), second.text()})));
  if (git_status::killed_by_signal(output->status)) return std::unexpected(GitKind::Unavailable);
  std::optional<SnapshotGitRevision> found;
  if (git_status::exit_code(output->status) != 1) {
    if (output->status != 0) return std::unexpected(GitKind::Unavailable);
    ORVANE_TRY(base, read_revision(output->stdout));
    found = std::move(*base);
  }
  std::lock_guard lock(commits_mutex_);
  known_ancestors_.insert_or_assign(pair, found);
  return found;
}

}  // namespace orvane::host_services
