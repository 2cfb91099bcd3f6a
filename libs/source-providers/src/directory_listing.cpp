/*
 * Lists directories through open descriptors and turns modes, paths and error codes into the forms
 * the walkers share. Both listing functions end in ListedDirectory::of, which takes over a
 * descriptor, reads the whole stream in one go and sorts the entries by name. They keep only the
 * children, so the stream is closed when they return; a caller that wants to open entries by name
 * holds on to the ListedDirectory instead. Any system error ends a listing, and no partial result
 * is given.
 */
#include "directory_listing.hpp"
#include "orvane/base/try.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "provider_files.hpp"
#include "text.hpp"

namespace orvane::source_providers::detail {

EntryKind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISREG(mode)) return EntryKind::Regular;
  if (S_ISLNK(mode)) return EntryKind::Symlink;
  return EntryKind::Other;
}

std::expected<std::vector<DirectoryChild>, std::error_code> list_directory(const std::string& path) {
  ORVANE_TRY(fd, files().open_at(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  return list_open_directory(fd->get());
}

std::expected<std::vector<DirectoryChild>, std::error_code> list_open_directory(int directory_fd) {
  // A listing of its own: a fresh descriptor of the directory, so `directory_fd` is left as it was.
  ORVANE_TRY(fd, files().open_at(directory_fd, ".", O_RDONLY | O_DIRECTORY));
  ORVANE_TRY(listed, ListedDirectory::of(std::move(*fd)));
  return std::move(*listed).take_children();
}

std::expected<ListedDirectory, std::error_code> ListedDirectory::of(base::UniqueFd fd) {
  // The stream is read here rather than through the file-system port's names-only listing: the
  // kind of each entry comes with its name, so a walk needs no look-up per entry.
  std::unique_ptr<DIR, Close> directory(::fdopendir(fd.get()));
  // When fdopendir fails the descriptor still belongs to `fd`, which closes it. When it succeeds
  // the stream owns it, and without the release below it would be closed twice.
  if (!directory) return std::unexpected(last_error());
  (void)fd.release();
  std::vector<DirectoryChild> children;
  while (true) {
    // readdir returns null both at the end and on an error, and only an error sets errno, so errno
    // must be zero before each call to tell them apart.
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(last_error());
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    DirectoryChild child{std::string(name), EntryKind::Other};
    switch (entry->d_type) {
      case DT_DIR: child.kind = EntryKind::Directory; break;
      case DT_REG: child.kind = EntryKind::Regular; break;
      case DT_LNK: child.kind = EntryKind::Symlink; break;
      case DT_UNKNOWN: {
        // Some file systems report no type, and only then is a look-up paid for. An entry removed
        // since its name was read makes the whole listing fail.
        ORVANE_TRY(metadata, files().fstatat(::dirfd(directory.get()), entry->d_name, AT_SYMLINK_NOFOLLOW));
        child.kind = kind_of(metadata->st_mode);
        break;
      }
      default: child.kind = EntryKind::Other;
    }
    children.push_back(std::move(child));
  }
  // readdir promises no order. std::string compares by unsigned bytes, so the result does not
  // depend on the locale.
  std::sort(children.begin(), children.end(),
            [](const DirectoryChild& a, const DirectoryChild& b) { return a.name < b.name; });
  return ListedDirectory(std::move(directory), std::move(children));
}

std::expected<struct stat, std::error_code> lstat_path(const std::string& path) {
  return files().fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
}

std::string join_path(const std::string& base, std::string_view name) {
  std::string joined = base;
  // An empty base gets a slash too: "" and "a" give "/a", and "/" and "a" also give "/a", not
  // "//a".
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

SourceAccessError io_error_at(const std::string& path, std::error_code error) {
  return SourceAccessError::io(error, path + ": " + error.message());
}

std::expected<std::string, SourceAccessError> checked_canonical_root(const std::string& root) {
  // Named: a source folder that is gone must say which one.
  ORVANE_TRY(metadata, file_call(root, lstat_path(root)));
  // Tested before canonical resolves links, as a link to a folder would look like a real folder
  // afterwards.
  if (!S_ISDIR(metadata->st_mode)) {
    return std::unexpected(
        SourceAccessError::unsafe_content("project root must be a real directory: " + escape_ascii(root)));
  }
  std::error_code error;
  const auto canonical = std::filesystem::canonical(root, error);
  if (error) return std::unexpected(io_error_at(root, error));
  std::string text = canonical.native();
  if (!is_valid_utf8(text)) {
    return std::unexpected(SourceAccessError::unsafe_content("project path is not UTF-8: " + escape_ascii(text)));
  }
  return text;
}

}  // namespace orvane::source_providers::detail
