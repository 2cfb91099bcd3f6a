// The branch, snapshot trees and commits of the sync repository.

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "orvane/base/sha256.hpp"
#include "orvane/base/temporary_directory.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/host-services/snapshot_git_store.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/paths.hpp"
#include "git_blob_id.hpp"
#include "git_status.hpp"
#include "git_tree_id.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;
using GitKind = SnapshotGitError::Kind;
using snapshot_format::SnapshotFile;
using snapshot_format::SnapshotFileTree;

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
    total += file.bytes.size();
    if (entries.size() > max_tree_entries || total > max_tree_bytes) return std::unexpected(GitKind::ResourceLimit);
  }
  return {};
}

struct BlobEntry {
  std::string path;
  std::string id;
  bool executable = false;
};

std::expected<std::vector<BlobEntry>, SnapshotGitError> parse_listing(std::string_view listing) {
  std::vector<BlobEntry> blobs;
  std::set<std::string> seen;
  std::vector<std::string> directories;
  while (!listing.empty()) {
    std::size_t end = listing.find('\0');
    std::string_view record = listing.substr(0, end);
    listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
    if (record.empty()) continue;
    std::size_t tab = record.find('\t');
    if (!base::is_valid_utf8(record) || tab == std::string_view::npos) return std::unexpected(GitKind::TreeInvalid);
    std::string_view meta = record.substr(0, tab);
    std::string path(record.substr(tab + 1));
    ORVANE_TRY_VOID(snapshot_format::paths::path(path));
    if (segment_count(path) > max_path_segments) return std::unexpected(GitKind::ResourceLimit);
    if (!seen.insert(path).second) return std::unexpected(GitKind::TreeInvalid);

    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
      std::size_t space = meta.find(' ', start);
      fields.push_back(meta.substr(start, space - start));
      if (space == std::string_view::npos) break;
      start = space + 1;
    }
    if (fields.size() != 3) return std::unexpected(GitKind::TreeInvalid);
    if (fields[0] == "040000" && fields[1] == "tree") {
      ORVANE_TRY_VOID(SnapshotGitRevision::parse(fields[2]));
      directories.push_back(path + "/");
    } else {
      if (fields[1] != "blob" || (fields[0] != "100644" && fields[0] != "100755"))
        return std::unexpected(GitKind::TreeInvalid);
      ORVANE_TRY_VOID(SnapshotGitRevision::parse(fields[2]));
      blobs.push_back({path, std::string(fields[2]), fields[0] == "100755"});
    }
    if (seen.size() > max_tree_entries) return std::unexpected(GitKind::ResourceLimit);
  }
  // Every folder holds a file somewhere below it: git lists paths in order, so a folder's
  // files follow it directly, and the blob set is searched from the folder's prefix.
  std::set<std::string_view> blob_paths;
  for (const BlobEntry& blob : blobs) blob_paths.insert(blob.path);
  for (const std::string& directory : directories) {
    auto it = blob_paths.lower_bound(directory);
    if (it == blob_paths.end() || !it->starts_with(directory)) return std::unexpected(GitKind::TreeInvalid);
  }
  return blobs;
}

std::expected<std::uint64_t, SnapshotGitError> blob_size(std::string_view line, std::string_view expected_id) {
  std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return std::unexpected(GitKind::TreeInvalid);
  std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::unexpected(GitKind::TreeInvalid);
  if (line.substr(0, first) != expected_id || line.substr(first + 1, second - first - 1) != "blob")
    return std::unexpected(GitKind::TreeInvalid);
  std::string_view size = line.substr(second + 1);
  if (size.starts_with('+')) size.remove_prefix(1);
  if (size.empty() || size.find_first_not_of("0123456789") != std::string_view::npos)
    return std::unexpected(GitKind::TreeInvalid);
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), value);
  if (error != std::errc() || end != size.data() + size.size()) return std::unexpected(GitKind::TreeInvalid);
  return value;
}

std::expected<void, SnapshotGitError> add_size(std::uint64_t& total, std::uint64_t size) {
  if (size > max_tree_bytes || total > max_tree_bytes - size) return std::unexpected(GitKind::ResourceLimit);
  total += size;
  return {};
}

std::expected<SnapshotFileTree, SnapshotGitError> cut_blobs(const std::vector<BlobEntry>& entries,
                                                            std::span<const std::uint8_t> output) {
  SnapshotFileTree tree;
  std::string_view rest = git_output_text(output);
  std::uint64_t total = 0;
  for (const BlobEntry& entry : entries) {
    std::size_t newline = rest.find('\n');
    if (newline == std::string_view::npos) return std::unexpected(GitKind::TreeInvalid);
    std::string_view header = rest.substr(0, newline);
    if (!base::is_valid_utf8(header)) return std::unexpected(GitKind::TreeInvalid);
    ORVANE_TRY(size, blob_size(header, entry.id));
    ORVANE_TRY_VOID(add_size(total, *size));
    rest.remove_prefix(newline + 1);
    if (rest.size() < *size + 1 || rest[*size] != '\n') return std::unexpected(GitKind::TreeInvalid);
    std::string_view content = rest.substr(0, *size);
    tree[entry.path] = SnapshotFile{{content.begin(), content.end()}, entry.executable};
    rest.remove_prefix(*size + 1);
  }
  if (!rest.empty()) return std::unexpected(GitKind::TreeInvalid);
  return tree;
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

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The blob ids of the tree's files in path order, computed here.
std::expected<std::vector<snapshot_git::ObjectDigest>, SnapshotGitError> blob_ids(EVP_MD_CTX& context,
                                                                                  const SnapshotFileTree& tree) {
  std::vector<snapshot_git::ObjectDigest> ids;
  ids.reserve(tree.size());
  for (const auto& [path, file] : tree) {
    auto id = snapshot_git::object_digest(context, "blob", file.bytes);
    if (!id) return std::unexpected(GitKind::Unavailable);
    ids.push_back(*id);
  }
  return ids;
}

// Every folder's tree id, computed here from its entries the way git computes it, subfolders first.
std::expected<void, SnapshotGitError> folder_ids(EVP_MD_CTX& context, WriteDirectory& directory,
                                                 const std::vector<snapshot_git::ObjectDigest>& blobs) {
  std::vector<snapshot_git::FolderEntry> entries;
  entries.reserve(directory.files.size() + directory.directories.size());
  for (const auto& [name, file] : directory.files) entries.push_back({name, false, file.first, blobs[file.second]});
  for (auto& [name, child] : directory.directories) {
    ORVANE_TRY_VOID(folder_ids(context, child, blobs));
    entries.push_back({name, true, false, child.id});
  }
  auto id = snapshot_git::folder_digest(context, std::move(entries));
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
  HostProcessCommand check = store.arguments({"cat-file", "--batch-check=%(objectname) %(objecttype)"});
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

// Writes the files whose blobs the repository lacks with one git process: their contents go to
// numbered files of a private folder whose relative paths git reads on standard input.
std::expected<void, SnapshotGitError> write_missing_blobs(const GitSnapshotStore& store, const SnapshotFileTree& tree,
                                                          const std::vector<std::string>& ids,
                                                          const std::set<std::string>& missing) {
  auto folder = base::TemporaryDirectory::create("blobs-", store.isolation_directory());
  if (!folder) return std::unexpected(GitKind::Unavailable);
  const std::string relative = folder->path().filename().string();
  std::string input;
  std::vector<const std::string*> expected;
  std::set<std::string_view> written_ids;
  std::size_t index = 0;
  for (const auto& [path, file] : tree) {
    const std::string& id = ids[index++];
    if (!missing.contains(id) || !written_ids.insert(id).second) continue;
    const std::string name = std::to_string(expected.size());
    base::UniqueFd out(::open((folder->path() / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) return std::unexpected(GitKind::Unavailable);
    std::size_t written = 0;
    while (written < file.bytes.size()) {
      ssize_t got = ::write(out.get(), file.bytes.data() + written, file.bytes.size() - written);
      if (got <= 0) return std::unexpected(GitKind::Unavailable);
      written += static_cast<std::size_t>(got);
    }
    input += relative + "/" + name + "\n";
    expected.push_back(&id);
  }
  if (expected.empty()) return {};
  HostProcessCommand command = store.arguments({"hash-object", "-w", "--no-filters", "--stdin-paths"});
  command.stdin_bytes(std::string_view(input));
  ORVANE_TRY(output, store.run(command));
  if (output->status != 0) return std::unexpected(GitKind::Unavailable);
  return answered_ids(output->stdout, expected);
}

// Writes the folders the repository lacks as tree objects with one `mktree --batch` process.
// Every id is known beforehand, so the folders need no order and every entry names an object that
// is there or written in the same step: git is spared looking each one up (`--missing`).
std::expected<void, SnapshotGitError> write_missing_folders(const GitSnapshotStore& store,
                                                            const std::vector<WriteDirectory*>& folders,
                                                            const std::vector<std::string>& blobs,
                                                            const std::set<std::string>& missing) {
  std::string input;
  std::vector<const std::string*> expected;
  std::set<std::string_view> written_ids;
  for (const WriteDirectory* directory : folders) {
    if (!missing.contains(directory->hex) || !written_ids.insert(directory->hex).second) continue;
    for (const auto& [name, file] : directory->files) {
      input += file.first ? "100755 blob " : "100644 blob ";
      input += blobs[file.second] + "\t" + name;
      input.push_back('\0');
    }
    for (const auto& [name, child] : directory->directories) {
      input += "040000 tree " + child.hex + "\t" + name;
      input.push_back('\0');
    }
    input.push_back('\0');  // an empty entry ends the folder
    expected.push_back(&directory->hex);
  }
  if (expected.empty()) return {};
  HostProcessCommand command = store.arguments({"mktree", "-z", "--missing", "--batch"});
  command.stdin_bytes(std::string_view(input));
  ORVANE_TRY(output, store.run(command));
  if (output->status != 0) return std::unexpected(GitKind::Unavailable);
  return answered_ids(output->stdout, expected);
}

// Writes the blobs and folders of the tree the repository does not hold yet and returns the root's
// tree id. Every id is computed here; the repository is asked once which of them it lacks, so a
// commit that changes one skill writes that skill's files and the folders above them, nothing else.
// Files marked present (the same bytes as in a commit of the repository) are not looked up.
std::expected<std::string, SnapshotGitError> write_tree(const GitSnapshotStore& store, const SnapshotFileTree& tree,
                                                        const std::vector<bool>& present) {
  DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context) return std::unexpected(GitKind::Unavailable);
  ORVANE_TRY(digests, blob_ids(*context, tree));
  WriteDirectory root;
  std::size_t index = 0;
  for (const auto& [path, file] : tree) {
    ORVANE_TRY_VOID(snapshot_format::paths::path(path));
    ORVANE_TRY_VOID(insert_file(root, path, file.executable, index++));
  }
  ORVANE_TRY_VOID(folder_ids(*context, root, *digests));
  std::vector<std::string> blobs;
  blobs.reserve(digests->size());
  for (const auto& digest : *digests) blobs.push_back(base::to_hex(digest));
  std::vector<WriteDirectory*> folders;
  collect_folders(root, folders);

  std::vector<std::pair<std::string, std::string_view>> unknown;
  for (std::size_t i = 0; i < blobs.size(); ++i)
    if (!present[i]) unknown.emplace_back(blobs[i], "blob");
  for (const WriteDirectory* directory : folders) unknown.emplace_back(directory->hex, "tree");
  ORVANE_TRY(missing, missing_objects(store, unknown));
  ORVANE_TRY_VOID(write_missing_blobs(store, tree, blobs, *missing));
  ORVANE_TRY_VOID(write_missing_folders(store, folders, blobs, *missing));
  return root.hex;
}

std::string time_text(std::int64_t seconds) { return "@" + std::to_string(seconds) + " +0000"; }

}  // namespace

const SnapshotFileTree* GitSnapshotStore::remembered_tree(const SnapshotGitRevision& revision) const {
  for (const auto& [known, tree] : recent_trees_)
    if (known == revision) return &tree;
  return nullptr;
}

void GitSnapshotStore::remember_tree(const SnapshotGitRevision& revision, const SnapshotFileTree& tree) const {
  std::erase_if(recent_trees_, [&](const auto& entry) { return entry.first == revision; });
  if (recent_trees_.size() >= remembered_trees) recent_trees_.erase(recent_trees_.begin());
  recent_trees_.emplace_back(revision, tree);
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
  ORVANE_TRY(listing, run(arguments({"ls-tree", "-r", "-t", "-z", "--full-tree", revision.text()})));
  if (listing->status != 0) return std::unexpected(GitKind::Unavailable);
  ORVANE_TRY(entries, parse_listing(git_output_text(listing->stdout)));

  std::string input;
  for (const BlobEntry& entry : *entries) input += entry.id + "\n";
  HostProcessCommand check = arguments({"cat-file", "--batch-check"});
  check.stdin_bytes(std::string_view(input));
  ORVANE_TRY(sizes, run(check));
  if (sizes->status != 0) return std::unexpected(GitKind::Unavailable);
  std::string_view lines = git_output_text(sizes->stdout);
  if (!base::is_valid_utf8(lines)) return std::unexpected(GitKind::TreeInvalid);
  std::uint64_t total = 0;
  for (const BlobEntry& entry : *entries) {
    std::size_t newline = lines.find('\n');
    if (newline == std::string_view::npos) return std::unexpected(GitKind::TreeInvalid);
    ORVANE_TRY(size, blob_size(lines.substr(0, newline), entry.id));
    ORVANE_TRY_VOID(add_size(total, *size));
    lines.remove_prefix(newline + 1);
  }
  if (!lines.empty()) return std::unexpected(GitKind::TreeInvalid);

  HostProcessCommand batch = arguments({"cat-file", "--batch"});
  batch.stdin_bytes(std::string_view(input));
  ORVANE_TRY(contents, run(batch));
  if (contents->status != 0) return std::unexpected(GitKind::Unavailable);
  ORVANE_TRY(tree, cut_blobs(*entries, contents->stdout));
  ORVANE_TRY_VOID(snapshot_format::decode_snapshot(*tree));
  std::lock_guard lock(read_mutex_);
  remember_tree(revision, *tree);
  return std::move(*tree);
}

std::expected<void, SnapshotGitError> GitSnapshotStore::check_readable(const SnapshotGitRevision& revision) const {
  ORVANE_TRY_VOID(validate_commit(revision));
  {
    std::lock_guard lock(read_mutex_);
    if (remembered_tree(revision) != nullptr) return {};
  }
  ORVANE_TRY_VOID(read(revision));
  return {};
}

std::expected<bool, SnapshotGitError> GitSnapshotStore::holds_tree(const SnapshotGitRevision& revision,
                                                                   const SnapshotFileTree& tree) const {
  ORVANE_TRY_VOID(validate_commit(revision));
  {
    std::lock_guard lock(read_mutex_);
    if (const SnapshotFileTree* known = remembered_tree(revision)) return *known == tree;
  }
  ORVANE_TRY(output, success(arguments({"rev-parse", "--verify", revision.text() + "^{tree}"})));
  ORVANE_TRY(stored, read_revision(*output));
  const std::optional<std::string> computed = snapshot_git::tree_id(tree);
  if (!computed || *computed != stored->text()) return false;
  // Equal ids, equal files: git's own read would give back this tree, limits and all.
  ORVANE_TRY_VOID(check_tree_limits(tree));
  ORVANE_TRY_VOID(snapshot_format::check_decodes(tree));
  std::lock_guard lock(read_mutex_);
  remember_tree(revision, tree);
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

  // A file with the bytes it has in a commit read or written before is already a blob here.
  std::vector<bool> present(tree.size(), false);
  {
    std::lock_guard lock(read_mutex_);
    std::size_t index = 0;
    for (const auto& [path, file] : tree) {
      for (const auto& [known, known_tree] : recent_trees_) {
        auto found = known_tree.find(path);
        if (found != known_tree.end() && found->second.bytes == file.bytes) {
          present[index] = true;
          break;
        }
      }
      ++index;
    }
  }
  ORVANE_TRY(tree_id, write_tree(*this, tree, present));

  HostProcessCommand command = arguments({"commit-tree", *tree_id});
  for (const SnapshotGitRevision& parent : parents) command.args({"-p", parent.text()});
  command.env("GIT_AUTHOR_DATE", time_text(description.time_seconds))
      .env("GIT_COMMITTER_DATE", time_text(description.time_seconds))
      .stdin_bytes(std::string_view(description.message));
  ORVANE_TRY(output, success(command));
  ORVANE_TRY(revision, read_revision(*output));
  // Its tree is the one just written from these files, which decoded as a snapshot above.
  std::lock_guard lock(read_mutex_);
  remember_tree(*revision, tree);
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
  ORVANE_TRY(output, run(arguments({"merge-base", "--all", first.text(), second.text()})));
  if (git_status::killed_by_signal(output->status)) return std::unexpected(GitKind::Unavailable);
  if (git_status::exit_code(output->status) == 1) return std::nullopt;
  if (output->status != 0) return std::unexpected(GitKind::Unavailable);
  ORVANE_TRY(base, read_revision(output->stdout));
  return std::optional(std::move(*base));
}

}  // namespace orvane::host_services
