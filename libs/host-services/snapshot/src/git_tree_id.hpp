#pragma once
// The id git gives the root tree of a snapshot's files in a SHA-1 repository, computed here from
// the bytes: every folder is "tree <size>\0" followed by its entries in git's order, each
// "<mode> <name>\0<20-byte id>", files as 100644 or 100755 blobs. Lets a pass learn that a commit
// already holds the library by comparing one id, instead of reading every file back from git.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git_blob_id.hpp"
#include "orvane/snapshot-format/model.hpp"

namespace orvane::host_services::snapshot_git {

// One entry of a folder: a file (100644 or 100755) or a subfolder, by its own name and id.
struct FolderEntry {
  std::string_view name;
  bool folder = false;
  bool executable = false;
  ObjectDigest id{};
};

// The body of the tree object git makes of these entries (given in any order), and its id.
std::vector<std::uint8_t> folder_object(std::vector<FolderEntry> entries);
std::optional<ObjectDigest> folder_digest(Sha1State& context, std::vector<FolderEntry> entries);

// Every id of a tree's objects, in lowercase hex: its folders' by path ("" the root) and its
// files' by path.
struct TreeIds {
  std::string root;
  std::map<std::string, std::string, std::less<>> folders;
  std::map<std::string, std::string, std::less<>> files;
};

// Nothing when a digest could not be computed or a path is both a file and a folder.
std::optional<TreeIds> tree_ids(const snapshot_format::SnapshotFileTree& tree);

}  // namespace orvane::host_services::snapshot_git
