#include "orvane/persistence/state/content_health.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <vector>

#include "state/content/content_observation.hpp"
#include "state/content/file_digest_memo.hpp"
#include "state/content/file_stamp.hpp"
#include "orvane/base/clock.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/persistence/state/state_error.hpp"

namespace orvane::persistence::state::content_health {

namespace fs = std::filesystem;
using content_contracts::ArtifactFile;
using content_contracts::ContentBundle;
using content_contracts::FileContentBundle;
using content_contracts::NamedFile;

namespace {

using Failure = ReadFailure;
using ObservationMap = std::map<std::string, Observation>;

AfterFileReadHook& after_file_read_hook() {
  static AfterFileReadHook hook;
  return hook;
}

Failure system_error(int error_number) {
  return Failure(base::Error("io_error", system_error_text(error_number)), error_number);
}
std::unexpected<Failure> failed(const std::error_code& error) { return std::unexpected(system_error(error.value())); }
Failure plain(std::string_view text) { return Failure(base::Error("io_error", std::string(text))); }
Failure content_changed() { return plain(changed_during_observation_text); }

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int entry_flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

base::Result<Observation, ReadFailure> observe(const base::FileSystem& files, int fd) {
  struct statx metadata {};
  if (auto taken = files.statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, metadata); !taken) {
    return failed(taken.error());
  }
  auto observation = Observation::read(metadata);
  if (!observation) return failed(observation.error());
  return *observation;
}

// Observes an entry of an open directory by its name, following no link.
base::Result<Observation, ReadFailure> observe_named(const base::FileSystem& files, int directory, const std::string& name) {
  struct statx metadata {};
  if (auto taken = files.statx(directory, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, metadata);
      !taken) {
    return failed(taken.error());
  }
  auto observation = Observation::read(metadata);
  if (!observation) return failed(observation.error());
  return *observation;
}

// Opens a folder path; none when it does not exist.
base::Result<std::optional<base::UniqueFd>, ReadFailure> open_root(const base::FileSystem& files,
                                                                   const fs::path& folder) {
  auto fd = files.open_at(AT_FDCWD, folder, directory_flags);
  if (fd) return std::optional<base::UniqueFd>(std::move(*fd));
  if (fd.error().value() == ENOENT) return std::optional<base::UniqueFd>();
  return failed(fd.error());
}

// Opens an entry of an open directory. A link (ELOOP under O_NOFOLLOW) and a socket (ENXIO)
// are named for what they are.
base::Result<base::UniqueFd, ReadFailure> open_child(const base::FileSystem& files, int directory,
                                                     const std::string& name) {
  auto fd = files.open_at(directory, name, entry_flags);
  if (fd) return std::move(*fd);
  if (auto info = files.fstatat(directory, name, AT_SYMLINK_NOFOLLOW)) {
    if (S_ISLNK(info->st_mode)) return std::unexpected(plain(redirected_path_text));
    if (!S_ISREG(info->st_mode) && !S_ISDIR(info->st_mode)) return std::unexpected(plain(special_file_text));
  }
  return failed(fd.error());
}

base::Result<std::vector<std::string>, ReadFailure> names(const base::FileSystem& files, int directory) {
  auto listed = files.list(directory);
  if (!listed) return failed(listed.error());
  for (const std::string& name : *listed) {
    if (!base::is_valid_utf8(name)) return std::unexpected(plain(path_not_utf8_text));
  }
  std::sort(listed->begin(), listed->end());
  return std::move(*listed);
}

// Observes an open entry and refuses links and special files.
base::Result<Observation, ReadFailure> regular_metadata(const base::FileSystem& files, int fd) {
  ORVANE_TRY(observation, observe(files, fd));
  if (observation->is_symlink) return std::unexpected(plain(redirected_path_text));
  if (!observation->is_dir && !S_ISREG(observation->mode)) return std::unexpected(plain(special_file_text));
  return observation;
}

base::Result<void, ReadFailure> verify_stamp(const base::FileSystem& files, int fd, const Observation& expected) {
  ORVANE_TRY(now, observe(files, fd));
  if (*now != expected) return std::unexpected(content_changed());
  return {};
}

// Reads straight into the result, no further than one byte past `expected_size` (the observed
// size): a file that grew meanwhile is not read on (and then fails its check).
base::Result<std::vector<std::uint8_t>, ReadFailure> read_all(const base::FileSystem& files, int fd,
                                                              std::uint64_t expected_size) {
  const auto measured = static_cast<std::size_t>(expected_size);
  auto bytes = files.read_bounded_bytes(fd, measured, measured);
  if (!bytes) return failed(bytes.error());
  return std::move(*bytes);
}

// Streams a file through `buffer` into its SHA-256.
base::Result<base::Sha256Digest, ReadFailure> hash_all(const base::FileSystem& files, int fd,
                                                       std::vector<std::uint8_t>& buffer) {
  base::Sha256 state;
  for (;;) {
    auto got = files.read(fd, buffer);
    if (!got) return failed(got.error());
    if (*got == 0) break;
    state.update(std::span<const std::uint8_t>(buffer.data(), *got));
  }
  return state.finish();
}

// What the first pass keeps: the bytes of every file, or its digest and stamp. Both null in
// the second pass.
struct Collector {
  ContentBundle* bundle = nullptr;
  FileContentBundle* named = nullptr;
  std::vector<std::uint8_t> buffer;

  bool collects() const { return bundle || named; }
  void add_directory(std::string path) {
    (bundle ? bundle->directories : named->directories).push_back(std::move(path));
  }
  base::Result<void, ReadFailure> add_file(const base::FileSystem& files, int fd, std::string path,
                                           const Observation& observed) {
    const bool executable = (observed.mode & 0111) != 0;
    if (bundle) {
      ORVANE_TRY(bytes, read_all(files, fd, observed.size));
      bundle->files.push_back(ArtifactFile{std::move(path), std::move(*bytes), executable, (observed.mode & 044) == 0});
    } else {
      FileDigestMemo& memo = FileDigestMemo::shared();
      if (const auto known = memo.recall(observed)) {
        named->files.push_back(NamedFile{std::move(path), executable, *known, file_stamp(observed)});
        return {};
      }
      const auto started = base::system_clock()->wall_now();
      if (buffer.empty()) buffer.resize(content_read_chunk);
      ORVANE_TRY(digest, hash_all(files, fd, buffer));
      memo.remember(observed, *digest, started);
      named->files.push_back(NamedFile{std::move(path), executable, *digest, file_stamp(observed)});
    }
    return {};
  }
};

std::string child_path(const std::string& relative, const std::string& name) {
  return relative.empty() ? name : relative + "/" + name;
}

// A refusal of what an entry is (a link, a special file) names the entry, so that the user can
// find it; a failure of the system keeps its own text.
Failure at_entry(const Failure& failure, const fs::path& folder, const std::string& path) {
  if (failure.system_error() != 0) return failure;
  return Failure(base::Error(std::string(failure.code()), std::string(failure.message()) + ": " + (folder / path).string()));
}

// A step on the entry at `path`, its failure as `at_entry` words it.
template <class T, class E>
base::Result<T, ReadFailure> about_entry(std::expected<T, E> result, const fs::path& folder, const std::string& path) {
  return failing_as(std::move(result), [&](const E& failure) { return at_entry(failure, folder, path); });
}

// First pass: content and observations; the second only observes.
base::Result<void, ReadFailure> walk(const base::FileSystem& files, const fs::path& folder, int directory,
                                     const std::string& relative, ObservationMap& observations, Collector& collector) {
  ORVANE_TRY(own, observe(files, directory));
  observations[relative] = *own;
  ORVANE_TRY(listed, names(files, directory));
  for (const std::string& name : *listed) {
    const std::string path = child_path(relative, name);
    // The second pass looks at a file by its name, unopened: whatever stands there now (a link,
    // another file) differs from what the first pass read, and the passes' comparison refuses it.
    if (!collector.collects()) {
      ORVANE_TRY(seen, about_entry(observe_named(files, directory, name), folder, path));
      if (!seen->is_dir) {
        observations[path] = *seen;
        continue;
      }
    }
    ORVANE_TRY(child, about_entry(open_child(files, directory, name), folder, path));
    ORVANE_TRY(observed, about_entry(regular_metadata(files, child->get()), folder, path));
    // An entry is checked again after what was done with it: its bytes read, its folder walked.
    // Checking it again with nothing done in between proves nothing the later check does not.
    if (!observed->is_dir) {
      if (collector.collects()) {
        ORVANE_TRY_VOID(collector.add_file(files, child->get(), path, *observed));
        if (after_file_read_hook()) after_file_read_hook()(path);
        ORVANE_TRY_VOID(verify_stamp(files, child->get(), *observed));
      }
      observations[path] = *observed;
    } else {
      if (collector.collects()) collector.add_directory(path);
      ORVANE_TRY_VOID(walk(files, folder, child->get(), path, observations, collector));
      ORVANE_TRY_VOID(verify_stamp(files, child->get(), *observed));
    }
  }
  return verify_stamp(files, directory, *own);
}

// The folder path opened again must still be the folder that was read.
base::Result<void, ReadFailure> verify_same_folder(const base::FileSystem& files, const fs::path& folder,
                                                   const Observation& seen) {
  auto again = files.open_at(AT_FDCWD, folder, directory_flags);
  if (!again) return failed(again.error());
  return verify_stamp(files, again->get(), seen);
}

// Both passes over an open folder; `collector` keeps what the first one reads.
base::Result<void, ReadFailure> read_open_folder(const base::FileSystem& files, const fs::path& folder, int root,
                                                 Collector& collector) {
  ORVANE_TRY(own, observe(files, root));
  if (!own->is_dir) return std::unexpected(plain(not_regular_directory_text));
  ObservationMap first;
  ObservationMap second;
  Collector observing;
  ORVANE_TRY_VOID(walk(files, folder, root, "", first, collector));
  ORVANE_TRY_VOID(walk(files, folder, root, "", second, observing));
  if (first != second) return std::unexpected(content_changed());
  return verify_same_folder(files, folder, first[""]);
}

// The folder is named unless the cause already names the entry inside it that was refused.
Failure unreadable(const fs::path& folder, const Failure& cause) {
  std::string text = "cannot read center content: " + std::string(cause.message());
  if (std::string_view(cause.message()).find(folder.native()) == std::string_view::npos) text += ": " + folder.string();
  return Failure(base::Error("center_content_unreadable", std::move(text)), cause.system_error());
}

// A read of the folder, its failure as `unreadable` words it.
template <class T>
base::Result<T, ReadFailure> read_of(const fs::path& folder, base::Result<T, ReadFailure> result) {
  return failing_as(std::move(result), [&](const Failure& cause) { return unreadable(folder, cause); });
}

// Reads the folder into `bundle` (either form) through `collector`, which points at it; none
// when the folder does not exist.
template <class Bundle>
base::Result<std::optional<Bundle>, ReadFailure> read_folder(const base::FileSystem& files, const fs::path& folder,
                                                             Bundle& bundle, Collector& collector) {
  ORVANE_TRY(root, read_of(folder, open_root(files, folder)));
  if (!*root) return std::optional<Bundle>();
  ORVANE_TRY_VOID(read_of(folder, read_open_folder(files, folder, (*root)->get(), collector)));
  return std::optional<Bundle>(std::move(bundle));
}

}  // namespace

void set_after_file_read_hook(AfterFileReadHook hook) { after_file_read_hook() = std::move(hook); }

base::Result<std::optional<ContentBundle>, ReadFailure> read_bundle(const fs::path& folder, std::string_view name,
                                                                    std::string_view origin,
                                                                    const base::FileSystem& files) {
  ContentBundle bundle{std::string(origin), std::string(name), {}, {}};
  Collector collector{.bundle = &bundle, .named = nullptr, .buffer = {}};
  return read_folder(files, folder, bundle, collector);
}

base::Result<std::optional<FileContentBundle>, ReadFailure> observe_bundle(const fs::path& folder,
                                                                           std::string_view name,
                                                                           std::string_view origin,
                                                                           const base::FileSystem& files) {
  FileContentBundle bundle{std::string(origin), std::string(name), folder, {}, {}};
  Collector collector{.bundle = nullptr, .named = &bundle, .buffer = {}};
  return read_folder(files, folder, bundle, collector);
}

base::Result<std::optional<std::string>, ReadFailure> read_regular_file(const fs::path& folder,
                                                                        std::string_view file_name,
                                                                        const base::FileSystem& files) {
  ORVANE_TRY(root, open_root(files, folder));
  if (!*root) return std::optional<std::string>();
  const int directory = (*root)->get();
  ORVANE_TRY(folder_seen, observe(files, directory));
  if (!folder_seen->is_dir) return std::unexpected(plain(metadata_parent_not_directory_text));

  auto file = files.open_at(directory, std::string(file_name), entry_flags);
  if (!file) {
    if (file.error().value() == ELOOP) return std::unexpected(plain(metadata_not_regular_text));
    return failed(file.error());
  }
  ORVANE_TRY(file_seen, observe(files, file->get()));
  if (file_seen->is_dir || !S_ISREG(file_seen->mode)) return std::unexpected(plain(metadata_not_regular_text));
  ORVANE_TRY(bytes, read_all(files, file->get(), file_seen->size));
  ORVANE_TRY_VOID(verify_stamp(files, file->get(), *file_seen));
  ORVANE_TRY_VOID(verify_stamp(files, directory, *folder_seen));
  ORVANE_TRY_VOID(verify_same_folder(files, folder, *folder_seen));
  return std::optional<std::string>(std::string(bytes->begin(), bytes->end()));
}

}  // namespace orvane::persistence::state::content_health
