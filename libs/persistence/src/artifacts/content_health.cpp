/*
 * Reads a folder tree into a bundle that holds either file bytes or digests with stamps, and
 * refuses the result when the tree is seen to change meanwhile. `read_bundle` and `observe_bundle`
 * differ only in the `Collector` they set up; both walk the tree twice through open descriptors,
 * collecting in the first pass and comparing observations after the second. `read_regular_file`
 * applies similar checks to a single file. A missing folder is an empty result, while links,
 * special files and names that are not UTF-8 are errors.
 */
#include "orvane/persistence/artifacts/content_health.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "artifacts/content_observation.hpp"
#include "artifacts/file_stamp.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/persistence/entries/entry_failure.hpp"

namespace orvane::persistence::content_health {

namespace fs = std::filesystem;
using content_contracts::ArtifactFile;
using content_contracts::ContentBundle;
using content_contracts::FileContentBundle;
using content_contracts::NamedFile;

namespace {

using Failure = base::Error;
template <class T>
using Result = std::expected<T, Failure>;
using ObservationMap = std::map<std::string, Observation>;

// A static inside the function is built on first use. The hook is shared by the whole process and
// read without a lock, so it must be set while no read is running.
AfterFileReadHook& after_file_read_hook() {
  static AfterFileReadHook hook;
  return hook;
}

Failure system_error(int error_number) { return entry_materialization::system_failure(error_number); }
Failure plain(std::string_view text) { return Failure("io_error", std::string(text)); }
Failure content_changed() { return plain(changed_during_observation_text); }

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK keeps the open from waiting for a writer when the entry is a FIFO; the type check
// afterwards refuses it.
constexpr int entry_flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

// Opens a folder path; none when it does not exist.
Result<std::optional<base::UniqueFd>> open_root(const fs::path& folder) {
  base::UniqueFd fd(::open(folder.c_str(), directory_flags));
  if (fd) return std::optional<base::UniqueFd>(std::move(fd));
  // Only absence counts as none. A link at the end of the path fails under O_NOFOLLOW with another
  // error and is reported.
  if (errno == ENOENT) return std::optional<base::UniqueFd>();
  return std::unexpected(system_error(errno));
}

// Opens an entry of an open directory. A link (ELOOP under O_NOFOLLOW) and a socket (ENXIO)
// are named for what they are.
Result<base::UniqueFd> open_child(int directory, const std::string& name) {
  base::UniqueFd fd(::openat(directory, name.c_str(), entry_flags));
  if (fd) return fd;
  // Saved first because `fstatat` may overwrite errno. The stat only picks a clearer message; when
  // it fails or shows a plain file or folder, the error of the open is returned.
  const int error = errno;
  struct stat info {};
  if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(info.st_mode)) return std::unexpected(plain(redirected_path_text));
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return std::unexpected(plain(special_file_text));
  }
  return std::unexpected(system_error(error));
}

Result<std::vector<std::string>> names(int directory) {
  // Opening "." again gives the listing its own read position and leaves the caller's descriptor
  // open after `closedir`.
  int listing = ::openat(directory, ".", directory_flags);
  if (listing < 0) {
    if (errno != ENOENT) return std::unexpected(system_error(errno));
    // The fallback for an open directory whose "." no longer opens. A duplicate shares its read
    // position with the original, which is why the stream is rewound before reading.
    listing = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return std::unexpected(system_error(errno));
  }
  DIR* stream = ::fdopendir(listing);
  if (!stream) {
    // `fdopendir` takes over the descriptor only on success, so here it must be closed by hand,
    // after errno is saved.
    const int error = errno;
    ::close(listing);
    return std::unexpected(system_error(error));
  }
  ::rewinddir(stream);
  std::vector<std::string> result;
  for (;;) {
    // `readdir` returns null both at the end and on an error; only an errno cleared beforehand
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (!entry) {
      const int error = errno;
      ::closedir(stream);
      if (error != 0) return std::unexpected(system_error(error));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!base::is_valid_utf8(name)) {
      ::closedir(stream);
      return std::unexpected(plain(path_not_utf8_text));
    }
    result.emplace_back(name);
  }
  // Sorting by bytes makes the order of the bundle independent of the file system: "B" comes
  // before "a".
  std::sort(result.begin(), result.end());
  return result;
}

// Observes an open entry and refuses links and special files.
Result<Observation> regular_metadata(int fd) {
  ORVANE_TRY(observation, observe(fd));
  if (observation->is_symlink) return std::unexpected(plain(redirected_path_text));
  if (!observation->is_dir && !S_ISREG(observation->mode)) return std::unexpected(plain(special_file_text));
  return observation;
}

// Observes the same descriptor again, so it notices a change to the open file or folder itself,
// not a path that now leads elsewhere.
Result<void> verify_stamp(int fd, const Observation& expected) {
  ORVANE_TRY(now, observe(fd));
  if (*now != expected) return std::unexpected(content_changed());
  return {};
}

// Reads to the end, straight into the result; `expected_size` (the observed size) only sizes
// the first buffer, so a file that grew meanwhile is still read whole (and then fails its check).
Result<std::vector<std::uint8_t>> read_all(int fd, std::uint64_t expected_size) {
  // The extra byte lets the end be seen without growing: a 10-byte file gets 11 bytes, the first
  // read fills 10 and the next returns 0. It also keeps the buffer of an empty file from having no
  // room, where doubling would stay at 0.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(expected_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

// Streams a file through `buffer` into its SHA-256.
Result<base::Sha256Digest> hash_all(int fd, std::vector<std::uint8_t>& buffer) {
  // `buffer` must not be empty, since a read of zero bytes returns 0 and would look like the end
  // of the file.
  base::Sha256 state;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error(errno));
    }
    if (got == 0) break;
    state.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
  }
  return state.finish();
}

// What the first pass keeps: the bytes of every file, or its digest and stamp. Both null in
// the second pass.
struct Collector {
  // At most one of the two pointers is set, and neither is owned. The add functions need one of
  // them, so callers ask `collects()` first.
  ContentBundle* bundle = nullptr;
  FileContentBundle* named = nullptr;
  std::vector<std::uint8_t> buffer;

  bool collects() const { return bundle || named; }
  void add_directory(std::string path) {
    (bundle ? bundle->directories : named->directories).push_back(std::move(path));
  }
  Result<void> add_file(int fd, std::string path, const Observation& observed) {
    // Any one execute bit is enough: mode 0744 counts as executable, 0644 does not.
    const bool executable = (observed.mode & 0111) != 0;
    if (bundle) {
      ORVANE_TRY(bytes, read_all(fd, observed.size));
      bundle->files.push_back(ArtifactFile{std::move(path), std::move(*bytes), executable});
    } else {
      // Sized at the first file and then reused, so hashing a large tree allocates the buffer
      // once.
      if (buffer.empty()) buffer.resize(content_read_chunk);
      ORVANE_TRY(digest, hash_all(fd, buffer));
      named->files.push_back(NamedFile{std::move(path), executable, *digest, file_stamp(observed)});
    }
    return {};
  }
};

// The root has the empty path, so its entries get no leading slash: "" and "a" give "a", then "a"
// and "b" give "a/b".
std::string child_path(const std::string& relative, const std::string& name) {
  return relative.empty() ? name : relative + "/" + name;
}

// First pass: content and observations; the second only observes.
Result<void> walk(int directory, const std::string& relative, ObservationMap& observations, Collector& collector) {
  // Visits entries in name order and records an observation for every path, the folder itself
  // under `relative`. Each level of nesting keeps one more descriptor open until its subtree is
  // done.
  ORVANE_TRY(own, observe(directory));
  observations[relative] = *own;
  ORVANE_TRY(listed, names(directory));
  for (const std::string& name : *listed) {
    const std::string path = child_path(relative, name);
    ORVANE_TRY(child, open_child(directory, name));
    ORVANE_TRY(observed, regular_metadata(child->get()));
    if (!observed->is_dir) {
      if (collector.collects()) {
        ORVANE_TRY_VOID(collector.add_file(child->get(), path, *observed));
        if (after_file_read_hook()) after_file_read_hook()(path);
      }
      // Runs after the content is read and the hook has been called, so a change made during
      // either is caught here.
      ORVANE_TRY_VOID(verify_stamp(child->get(), *observed));
      observations[path] = *observed;
    } else {
      if (collector.collects()) collector.add_directory(path);
      ORVANE_TRY_VOID(verify_stamp(child->get(), *observed));
      ORVANE_TRY_VOID(walk(child->get(), path, observations, collector));
      // The folder is checked before and after its subtree, so entries added or removed during the
      // descent show up as a change.
      ORVANE_TRY_VOID(verify_stamp(child->get(), *observed));
    }
  }
  return verify_stamp(directory, *own);
}

// Both passes over an open folder; `collector` keeps what the first one reads.
Result<void> read_open_folder(const fs::path& folder, int root, Collector& collector) {
  ORVANE_TRY(own, observe(root));
  if (!own->is_dir) return std::unexpected(plain(not_regular_directory_text));
  ObservationMap first;
  ObservationMap second;
  Collector observing;
  ORVANE_TRY_VOID(walk(root, "", first, collector));
  ORVANE_TRY_VOID(walk(root, "", second, observing));
  // The second pass catches what the checks for each file miss: a file edited after its own check,
  // while a later one was being read.
  if (first != second) return std::unexpected(content_changed());
  // The walks used the open root, which stays the same folder even if the path is renamed. Opening
  // the path again shows whether it still leads to the folder that was read.
  base::UniqueFd again(::open(folder.c_str(), directory_flags));
  if (!again) return std::unexpected(system_error(errno));
  return verify_stamp(again.get(), first[""]);
}

// Keeps the text of the cause but replaces its code, so both bundle readers report one code
// whatever went wrong.
Failure unreadable(const Failure& cause) {
  return Failure("center_content_unreadable", "cannot read center content: " + std::string(cause.message()));
}

// Reads the folder into `bundle` (either form) through `collector`, which points at it; none
// when the folder does not exist.
template <class Bundle>
std::expected<std::optional<Bundle>, base::Error> read_folder(const fs::path& folder, Bundle& bundle,
                                                              Collector& collector) {
  auto root = open_root(folder);
  if (!root) return std::unexpected(unreadable(root.error()));
  if (!*root) return std::optional<Bundle>();
  if (auto read = read_open_folder(folder, (*root)->get(), collector); !read) {
    return std::unexpected(unreadable(read.error()));
  }
  // The bundle is moved out only after all checks pass. The collector still points at the emptied
  // one and must not be used again.
  return std::optional<Bundle>(std::move(bundle));
}

}  // namespace

void set_after_file_read_hook(AfterFileReadHook hook) { after_file_read_hook() = std::move(hook); }

std::expected<Observation, base::Error> observe(int fd) {
  auto observation = host_services::observe_open_file(fd);
  if (!observation) return std::unexpected(system_error(observation.error().value()));
  return *observation;
}

std::expected<std::optional<ContentBundle>, base::Error> read_bundle(const fs::path& folder, std::string_view name,
                                                                     std::string_view origin) {
  // The fields start with the origin and then the name, the reverse of the parameter order.
  ContentBundle bundle{std::string(origin), std::string(name), {}, {}};
  Collector collector{.bundle = &bundle, .named = nullptr, .buffer = {}};
  return read_folder(folder, bundle, collector);
}

std::expected<std::optional<FileContentBundle>, base::Error> observe_bundle(const fs::path& folder,
                                                                            std::string_view name,
                                                                            std::string_view origin) {
  FileContentBundle bundle{std::string(origin), std::string(name), folder, {}, {}};
  Collector collector{.bundle = nullptr, .named = &bundle, .buffer = {}};
  return read_folder(folder, bundle, collector);
}

// A missing folder gives none, but a missing file in an existing folder is an error. Errors keep
// their own code here, unlike in the bundle readers.
std::expected<std::optional<std::string>, base::Error> read_regular_file(const fs::path& folder,
                                                                         std::string_view file_name) {
  ORVANE_TRY(root, open_root(folder));
  if (!*root) return std::optional<std::string>();
  const int directory = (*root)->get();
  ORVANE_TRY(folder_seen, observe(directory));
  if (!folder_seen->is_dir) return std::unexpected(plain(metadata_parent_not_directory_text));

  // The name is copied into a string because `openat` needs a terminating zero, which a string
  // view does not promise.
  base::UniqueFd file(::openat(directory, std::string(file_name).c_str(), entry_flags));
  if (!file) {
    const int error = errno;
    // Under O_NOFOLLOW a link fails with ELOOP, so it is reported as not being a regular file.
    if (error == ELOOP) return std::unexpected(plain(metadata_not_regular_text));
    return std::unexpected(system_error(error));
  }
  ORVANE_TRY(file_seen, observe(file.get()));
  if (file_seen->is_dir || !S_ISREG(file_seen->mode)) return std::unexpected(plain(metadata_not_regular_text));
  ORVANE_TRY(bytes, read_all(file.get(), file_seen->size));
  // Three checks follow the read: the file did not change, the folder did not change, and the path
  // still leads to that folder. Only then are the bytes returned, without any check of their
  // encoding.
  ORVANE_TRY_VOID(verify_stamp(file.get(), *file_seen));
  ORVANE_TRY_VOID(verify_stamp(directory, *folder_seen));
  base::UniqueFd again(::open(folder.c_str(), directory_flags));
  if (!again) return std::unexpected(system_error(errno));
  ORVANE_TRY_VOID(verify_stamp(again.get(), *folder_seen));
  return std::optional<std::string>(std::string(bytes->begin(), bytes->end()));
}

}  // namespace orvane::persistence::content_health
