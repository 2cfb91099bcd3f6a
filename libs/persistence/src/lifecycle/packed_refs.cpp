#include "orvane/base/error_cause.hpp"
#include "lifecycle/packed_refs.hpp"

#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/base/try.hpp"
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::persistence::lifecycle::version_ledger {
namespace {

namespace fs = std::filesystem;

// The header git (2.x) writes; a file with any other is left to git.
constexpr std::string_view header = "# pack-refs with: peeled fully-peeled sorted \n";

bool is_object_id(std::string_view text) {
  return text.size() == 40 && std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

StoreError failure(std::string_view what, const std::error_code& error) {
  return base::caused_by(StoreError("version_git_failed: " + std::string(what) + ": " + error.message()), error);
}

// A file-system call, its failure as `failure` words it.
template <class T>
std::expected<T, StoreError> failing(std::string_view what, base::Result<T, std::error_code> result) {
  return failing_as(std::move(result), [&](const std::error_code& error) { return failure(what, error); });
}

// Each packed ref by name with its lines (its own and a peeled one after it), or none when the
// text is not what git writes.
std::optional<std::map<std::string, std::string, std::less<>>> packed_lines(std::string_view text) {
  std::map<std::string, std::string, std::less<>> refs;
  if (text.empty()) return refs;
  if (!text.starts_with(header)) return std::nullopt;
  text.remove_prefix(header.size());
  std::string* last = nullptr;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, end + 1);
    text.remove_prefix(end + 1);
    if (line.starts_with('^')) {
      if (last == nullptr || !is_object_id(line.substr(1, line.size() - 2))) return std::nullopt;
      *last += line;
      continue;
    }
    if (line.size() < 43 || line[40] != ' ' || !is_object_id(line.substr(0, 40))) return std::nullopt;
    auto [at, added] = refs.emplace(std::string(line.substr(41, line.size() - 42)), std::string(line));
    if (!added) return std::nullopt;
    last = &at->second;
  }
  return refs;
}

// Whether a name is taken by a loose ref or folder, or by a ref one of whose folders it would be.
std::expected<bool, std::error_code> loose_in_way(const base::FileSystem& files, const fs::path& repository,
                                                  std::string_view name) {
  for (std::size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
    auto folder = files.fstatat(AT_FDCWD, repository / name.substr(0, slash), AT_SYMLINK_NOFOLLOW);
    if (!folder) {
      if (folder.error().value() == ENOENT) return false;
      return std::unexpected(folder.error());
    }
    if (!S_ISDIR(folder->st_mode)) return true;
  }
  ORVANE_TRY(exists, files.exists(repository / name));
  return *exists;
}

// Whether `name` or a name of one of its folders is among the packed refs, or a packed ref
// lies below it.
bool packed_in_way(const std::map<std::string, std::string, std::less<>>& packed, std::string_view name) {
  for (std::size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1))
    if (packed.contains(name.substr(0, slash))) return true;
  if (packed.contains(name)) return true;
  const std::string below = std::string(name) + "/";
  auto next = packed.lower_bound(below);
  return next != packed.end() && next->first.starts_with(below);
}

}  // namespace

std::expected<bool, LifecycleError> create_packed_refs(const base::FileSystem& files, const fs::path& repository,
                                                   std::vector<std::pair<std::string, std::string>> refs) {
  for (const auto& [name, id] : refs) {
    if (!name.starts_with("refs/") || !is_object_id(id)) return false;
    ORVANE_TRY(in_way, failing("cannot look at a loose ref", loose_in_way(files, repository, name)));
    if (*in_way) return false;
  }
  const fs::path packed_path = repository / "packed-refs";
  const fs::path lock_path = repository / "packed-refs.lock";

  // The lock is made first, empty, as git makes it, so that the file read is the one replaced.
  auto lock = files.open_at(AT_FDCWD, lock_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (!lock) {
    if (lock.error().value() == EEXIST) return false;
    return std::unexpected(failure("cannot take packed-refs.lock", lock.error()));
  }
  auto written = [&]() -> std::expected<bool, LifecycleError> {
    std::string text;
    if (auto packed = files.open_at(AT_FDCWD, packed_path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW)) {
      ORVANE_TRY(read, failing("cannot read packed-refs", files.read_bounded(packed->get(), most_packed_refs_bytes)));
      if (read->size() > most_packed_refs_bytes) return false;
      text = std::move(*read);
    } else if (packed.error().value() != ENOENT) {
      return std::unexpected(failure("cannot open packed-refs", packed.error()));
    }
    auto lines = packed_lines(text);
    if (!lines) return false;
    for (const auto& [name, id] : refs)
      if (packed_in_way(*lines, name)) return false;
    for (const auto& [name, id] : refs)
      if (!lines->emplace(name, id + " " + name + "\n").second) return false;
    // The map's order is git's: the names' bytes.
    std::string merged(header);
    for (const auto& [name, line] : *lines) merged += line;
    const auto bytes = std::as_bytes(std::span(merged));
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ORVANE_TRY_VOID(failing("cannot write packed-refs.lock", files.write_all(lock->get(), data)));
    // A crash after the journal records the refs moved must not leave an empty file in place.
    ORVANE_TRY_VOID(failing("cannot flush packed-refs.lock", files.fsync(lock->get())));
    ORVANE_TRY_VOID(failing("cannot rename packed-refs.lock", files.renameat2(AT_FDCWD, lock_path, AT_FDCWD, packed_path, 0)));
    return true;
  }();
  if (!written || !*written) (void)files.unlinkat(AT_FDCWD, lock_path, 0);
  return written;
}

}  // namespace orvane::persistence::lifecycle::version_ledger
