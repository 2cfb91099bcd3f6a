/*
 * Turns an artifact folder into git objects by running git, and holds the helpers that build, run
 * and read git commands. read_listing scans the folder into flat lists of files and folders linked
 * by index. write_tree sends the files to hash-object and then the folders to mktree, children
 * before parents, since a tree entry needs the id of what it names. tree_files uses the same scan
 * without running git, so both follow the same rules.
 */
#include "lifecycle/version_tree.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "orvane/base/try.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/host-services/git_environment.hpp"
#include "orvane/host-services/process_text.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"

namespace orvane::persistence::lifecycle::version_ledger {
namespace {

namespace fs = std::filesystem;

// Keeps each hash-object argument vector well below the system's limit.
constexpr std::size_t batch_files = 512;
// Compared before a path is added, so a batch can pass 131,072 bytes by part of its last path, and
// even a very long path still gets into a batch.
constexpr std::size_t batch_bytes = 128 * 1024;

// Links are indexes rather than pointers because both lists grow during the scan and may move
// their elements.
struct Folder {
  // (name, index into the file list) and (name, index into the folder list).
  std::vector<std::pair<std::string, std::size_t>> files;
  std::vector<std::pair<std::string, std::size_t>> folders;
  // 1 for a folder without subfolders; parents are written after their children.
  std::size_t height = 1;
  // Empty until write_level stores the id mktree printed; a filled id marks the folder as written.
  std::string tree_id;
};

struct File {
  fs::path path;
  bool executable = false;
  // Filled by write_blobs, which must run before write_level puts the id into a tree entry.
  std::string blob_id;
};

// A folder found to be empty keeps its slot in the list, but no parent refers to it.
struct Listing {
  std::vector<Folder> folders;  // the root first
  std::vector<File> files;
};

std::string io_text(const fs::path& path, const std::error_code& error) {
  return "cannot read version artifact " + path.string() + ": " + error.message();
}

// Lists the folder into `listing.folders[index]`; subfolders that hold no file are left out.
std::expected<void, LifecycleError> scan(Listing& listing, const fs::path& directory, std::size_t index) {
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  if (error) return std::unexpected(io_text(directory, error));
  std::vector<fs::path> paths;
  for (const auto& entry : entries) paths.push_back(entry.path());
  // Directory iteration has no fixed order; sorting makes the listing repeatable for the same
  // contents.
  std::sort(paths.begin(), paths.end());
  for (const fs::path& path : paths) {
    // symlink_status does not follow links, so a symbolic link is neither file nor folder here and
    // fails the scan instead of bringing in content from elsewhere.
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) return std::unexpected(io_text(path, error));
    const std::string name = path.filename().string();
    if (fs::is_regular_file(status)) {
      // Git records a single executable state, and the owner's bit decides it: 0744 counts as
      // executable, 0655 does not.
      const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
      listing.files.push_back(File{path, executable, {}});
      listing.folders[index].files.emplace_back(name, listing.files.size() - 1);
    } else if (fs::is_directory(status)) {
      // The index is taken before the recursion adds more folders. The recursion may move the
      // list's storage, so folders are looked up by index again afterwards, not through a
      // reference held across the call.
      const std::size_t child = listing.folders.size();
      listing.folders.emplace_back();
      ORVANE_TRY_VOID(scan(listing, path, child));
      const Folder& scanned = listing.folders[child];
      // This also drops a folder whose subfolders were all empty, since those were not added to
      // it.
      if (scanned.files.empty() && scanned.folders.empty()) continue;
      listing.folders[index].folders.emplace_back(name, child);
      // For a/b/f under the root, b has height 1, a has 2 and the root 3. A parent is higher than
      // its children, which lets write_tree go level by level.
      listing.folders[index].height = std::max(listing.folders[index].height, scanned.height + 1);
    } else {
      return std::unexpected("version artifact holds an entry that is neither a file nor a folder: " + path.string());
    }
  }
  return {};
}

// hash-object prints one id per path in argument order. With 600 short paths the first run takes
// 512 and the second 88. The option --no-filters stores the bytes as they are, without line-ending
// conversion.
std::expected<void, LifecycleError> write_blobs(const state::ManagedStorage& storage, const fs::path& git,
                                            std::vector<File>& files) {
  std::size_t next = 0;
  while (next < files.size()) {
    // A large file is streamed into a pack at zlib's fastest level, as version_batch.cpp's are.
    std::vector<std::string> arguments = {"-c", "pack.compression=1", "hash-object", "-w", "--no-filters", "--"};
    std::size_t bytes = 0;
    const std::size_t first = next;
    while (next < files.size() && next - first < batch_files && bytes < batch_bytes) {
      arguments.push_back(files[next].path.string());
      bytes += arguments.back().size();
      ++next;
    }
    ORVANE_TRY(output, run_git(storage, repository_command(storage, git, arguments)));
    const std::vector<std::string> ids = output_lines(*output);
    // With a different count the ids could be paired with the wrong files, so the call fails
    // before storing one from this batch.
    if (ids.size() != next - first) return std::unexpected(std::string("version_git_failed: hash-object output is incomplete"));
    for (std::size_t i = first; i < next; ++i) files[i].blob_id = ids[i - first];
  }
  return {};
}

// One mktree run for all folders of one height; their children already have ids.
std::expected<void, LifecycleError> write_level(const state::ManagedStorage& storage, const fs::path& git, Listing& listing,
                                            std::size_t height) {
  std::string input;
  std::vector<std::size_t> written;
  for (std::size_t index = 0; index < listing.folders.size(); ++index) {
    const Folder& folder = listing.folders[index];
    if (folder.height != height || !folder.tree_id.empty()) continue;
    // The root passes even when it is empty, so an empty artifact still gets a tree id.
    if (index != 0 && folder.files.empty() && folder.folders.empty()) continue;
    for (const auto& [name, file] : folder.files) {
      input += listing.files[file].executable ? "100755 blob " : "100644 blob ";
      // NUL ends an entry, so names with newlines or quotes pass unchanged. mktree sorts the
      // entries itself, so files may come before folders here.
      input += listing.files[file].blob_id + "\t" + name + '\0';
    }
    for (const auto& [name, child] : folder.folders) input += "040000 tree " + listing.folders[child].tree_id + "\t" + name + '\0';
    // An empty record ends one tree in batch mode; for an empty root it is the whole input.
    input += '\0';
    written.push_back(index);
  }
  if (written.empty()) return {};
  auto command = repository_command(storage, git, {"mktree", "-z", "--batch"});
  command.stdin_bytes(std::string_view(input));
  ORVANE_TRY(output, run_git(storage, command));
  const std::vector<std::string> ids = output_lines(*output);
  if (ids.size() != written.size()) return std::unexpected(std::string("version_git_failed: mktree output is incomplete"));
  for (std::size_t i = 0; i < written.size(); ++i) listing.folders[written[i]].tree_id = ids[i];
  return {};
}

// Goes depth first, a folder's own files before those of its subfolders. For a/b/f the prefix
// grows from "" to "a/" and then "a/b/".
void collect(const Listing& listing, std::size_t index, const std::string& prefix, std::vector<TreeFile>& out) {
  const Folder& folder = listing.folders[index];
  for (const auto& [name, file] : folder.files)
    out.push_back(TreeFile{listing.files[file].path, prefix + name, listing.files[file].executable});
  for (const auto& [name, child] : folder.folders) collect(listing, child, prefix + name + "/", out);
}

// The artifact folder's files and folders, read once.
std::expected<Listing, LifecycleError> read_listing(const fs::path& directory) {
  std::error_code error;
  // A link to a folder is refused as well. The error code needs no check, because a failed lookup
  // gives a type that is not a directory.
  if (!fs::is_directory(fs::symlink_status(directory, error)))
    return std::unexpected("version artifact is missing: " + directory.string());
  Listing listing;
  listing.folders.emplace_back();
  ORVANE_TRY_VOID(scan(listing, directory, 0));
  return listing;
}

}  // namespace

std::expected<std::vector<TreeFile>, LifecycleError> tree_files(const fs::path& directory) {
  ORVANE_TRY(listing, read_listing(directory));
  std::vector<TreeFile> files;
  files.reserve(listing->files.size());
  collect(*listing, 0, "", files);
  return files;
}

// "x\ny" and "x\ny\n" both give two lines, since the loop ends once the text is used up. A blank
// line in the middle stays as an empty string.
std::vector<std::string> output_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(host_services::trim_whitespace(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Git accepts --git-dir only before the subcommand; with it, git does not search the current
// folder and its parents for a repository.
host_services::HostProcessCommand repository_command(const state::ManagedStorage& storage, const fs::path& git,
                                                     const std::vector<std::string>& arguments) {
  auto command = host_services::git_command(git);
  command.arg("--git-dir=" + storage.version_repository().string());
  command.args(arguments);
  return command;
}

// A missing exit code means a signal ended git, which is told apart from a nonzero exit. The
// output goes through lossy_utf8 and trimming, so this suits ids and messages, not raw object
// bytes.
std::expected<std::string, LifecycleError> run_git(const state::ManagedStorage& storage,
                                               const host_services::HostProcessCommand& command) {
  if (!storage.process()) return std::unexpected(std::string("process runner is unavailable"));
  ORVANE_TRY(output, storage.process()->run(command));
  if (!output->exit_code()) return std::unexpected(std::string("version_git_failed: git ended by a signal"));
  if (!output->success())
    return std::unexpected("version_git_failed: " + std::string(host_services::trim_whitespace(host_services::lossy_utf8(output->stderr))));
  return std::string(host_services::trim_whitespace(host_services::lossy_utf8(output->stdout)));
}

// The root is higher than the other folders it reaches, so the last pass writes it and its id is
// the result. A failure part way can leave objects in the repository that no ref names.
std::expected<std::string, LifecycleError> write_tree(const state::ManagedStorage& storage, const fs::path& git,
                                                  const fs::path& directory) {
  ORVANE_TRY(listing, read_listing(directory));
  ORVANE_TRY_VOID(write_blobs(storage, git, listing->files));
  for (std::size_t height = 1; height <= listing->folders.front().height; ++height)
    ORVANE_TRY_VOID(write_level(storage, git, *listing, height));
  return listing->folders.front().tree_id;
}

}  // namespace orvane::persistence::lifecycle::version_ledger
