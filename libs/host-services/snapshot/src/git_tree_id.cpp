/*
 * Turns a flat, path-keyed file tree into git object ids without running git. The paths are first
 * split into nested folders, which rejects paths that cannot coexist; a recursive pass then
 * digests files and subfolders before the folder that holds them, since a folder's body contains
 * its entries' ids. One hashing state is passed through the whole run, and the first digest that
 * fails leaves the caller with no ids at all.
 */
#include "git_tree_id.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "git_blob_id.hpp"

namespace orvane::host_services::snapshot_git {
namespace {

using Digest = ObjectDigest;

class Sha1 {
public:
  std::optional<Digest> file(const snapshot_format::SnapshotFile& file) { return file_digest(context_, file); }
  std::optional<Digest> folder(std::vector<FolderEntry> entries) { return folder_digest(context_, std::move(entries)); }

private:
  Sha1State context_{};
};

// Names are views into the source tree's path strings and files point at its entries, so that tree
// must outlive this one unchanged.
struct Folder {
  std::map<std::string_view, const std::pair<const std::string, snapshot_format::SnapshotFile>*> files;
  std::map<std::string_view, Folder> folders;
};

std::string hex_text(const Digest& id) {
  static constexpr std::string_view hex = "0123456789abcdef";
  std::string text;
  text.reserve(2 * id.size());
  for (std::uint8_t byte : id) {
    text.push_back(hex[byte >> 4]);
    text.push_back(hex[byte & 0xf]);
  }
  return text;
}

// `path` is this folder's full path, "" for the root; `ids` may be partly filled when nothing is
// returned.
std::optional<Digest> folder_id(const Folder& folder, const std::string& path, Sha1& sha1, TreeIds& ids) {
  std::vector<FolderEntry> entries;
  entries.reserve(folder.files.size() + folder.folders.size());
  for (const auto& [name, file] : folder.files) {
    auto id = sha1.file(file->second);
    if (!id) return std::nullopt;
    entries.push_back({name, false, file->second.executable, *id});
    ids.files.emplace(file->first, hex_text(*id));
  }
  for (const auto& [name, child] : folder.folders) {
    // The root adds no separator, so its child "a" gets path "a" and that folder's child "b" gets
    // "a/b".
    auto id = folder_id(child, path.empty() ? std::string(name) : path + "/" + std::string(name), sha1, ids);
    if (!id) return std::nullopt;
    entries.push_back({name, true, false, *id});
  }
  auto id = sha1.folder(std::move(entries));
  if (id) ids.folders.emplace(path, hex_text(*id));
  return id;
}

}  // namespace

std::vector<std::uint8_t> folder_object(std::vector<FolderEntry> entries) {
  // git orders a folder's entries by name, a subfolder's name compared as if it ended in '/'.
  auto before = [](const FolderEntry& a, const FolderEntry& b) {
    const std::size_t common = std::min(a.name.size(), b.name.size());
    if (const int order = a.name.substr(0, common).compare(b.name.substr(0, common)); order != 0) return order < 0;
    auto next = [&](const FolderEntry& entry) -> int {
      // Unsigned, so that bytes of 0x80 and above sort after ASCII, as they do in the prefix
      // comparison. Folder "a" against file "a.txt": the common prefix ties, then '/' (47) against
      // '.' (46) puts "a.txt" first.
      if (entry.name.size() > common) return static_cast<unsigned char>(entry.name[common]);
      return entry.folder ? '/' : 0;
    };
    return next(a) < next(b);
  };
  std::sort(entries.begin(), entries.end(), before);
  std::vector<std::uint8_t> body;
  for (const FolderEntry& entry : entries) {
    const std::string_view mode = entry.folder ? "40000" : entry.executable ? "100755" : "100644";
    body.insert(body.end(), mode.begin(), mode.end());
    body.push_back(' ');
    body.insert(body.end(), entry.name.begin(), entry.name.end());
    body.push_back('\0');
    body.insert(body.end(), entry.id.begin(), entry.id.end());
  }
  return body;
}

std::optional<ObjectDigest> folder_digest(Sha1State& context, std::vector<FolderEntry> entries) {
  return object_digest(context, "tree", folder_object(std::move(entries)));
}

std::optional<TreeIds> tree_ids(const snapshot_format::SnapshotFileTree& tree) {
  Folder root;
  for (const auto& entry : tree) {
    const std::string& path = entry.first;
    Folder* current = &root;
    std::string_view rest = path;
    for (std::size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
      const std::string_view name = rest.substr(0, slash);
      // An empty name comes from a leading or doubled '/'; a file of this name cannot also be a
      // folder.
      if (name.empty() || current->files.contains(name)) return std::nullopt;
      current = &current->folders[name];
      rest.remove_prefix(slash + 1);
    }
    // Catches the opposite order, a file whose name is already a folder, as well as an empty path
    // or one ending in '/'.
    if (rest.empty() || current->folders.contains(rest) || !current->files.emplace(rest, &entry).second)
      return std::nullopt;
  }
  Sha1 sha1;
  TreeIds ids;
  auto id = folder_id(root, "", sha1, ids);
  if (!id) return std::nullopt;
  ids.root = hex_text(*id);
  return ids;
}

}  // namespace orvane::host_services::snapshot_git
