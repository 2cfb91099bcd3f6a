#include "orvane/base/temporary_directory.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "orvane/base/file_system.hpp"

namespace orvane::base {

namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The folders tried before giving up when a sweeper of another process takes each new one first.
constexpr int most_attempts = 8;

std::expected<std::filesystem::path, int> temporary_root(const std::filesystem::path& parent) {
  if (!parent.empty()) return parent;
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return std::unexpected(error.value());
  return base;
}

bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The folder open at `held`, locked, if it is still the entry at `path`; false when another process
// holds it, or took it away.
std::expected<bool, int> hold(const FileSystem& files, const UniqueFd& held, const std::filesystem::path& path) {
  if (auto locked = files.flock(held.get(), LOCK_EX | LOCK_NB); !locked) {
    if (locked.error().value() == EWOULDBLOCK) return false;
    return std::unexpected(locked.error().value());
  }
  auto opened = files.fstat(held.get());
  auto named = files.fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
  if (!opened) return std::unexpected(opened.error().value());
  return named && same_entry(*opened, *named);
}

// A new folder, held. Between mkdtemp and the lock a sweeper may take the folder for abandoned:
// it then holds it, or has removed it, and another is made.
std::expected<std::pair<std::string, UniqueFd>, int> make_folder(std::string_view prefix,
                                                                const std::filesystem::path& parent) {
  const FileSystem& files = *real_file_system();
  auto base = temporary_root(parent);
  if (!base) return std::unexpected(base.error());
  for (int attempt = 0; attempt < most_attempts; ++attempt) {
    std::string pattern = (*base / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(errno);
    auto opened = files.open_at(AT_FDCWD, pattern, folder_flags, 0);
    if (!opened && opened.error().value() == ENOENT) continue;  // a sweeper removed it already
    if (!opened) return std::unexpected(opened.error().value());
    auto held = hold(files, *opened, pattern);
    if (!held) return std::unexpected(held.error());
    if (*held) return std::pair{std::move(pattern), std::move(*opened)};
  }
  return std::unexpected(EAGAIN);
}

// Everything below `path` and the folder itself.
void remove_opened_up(const FileSystem& files, const std::filesystem::path& path) {
  // Tests leave read-only folders behind (unreadable ones too, which the removal could not
  // open): give the owner every right on each before the removal.
  const auto open_up = [&files](const std::filesystem::path& folder) {
    if (auto info = files.fstatat(AT_FDCWD, folder, 0))
      (void)files.fchmodat(AT_FDCWD, folder, (info->st_mode & 07777) | S_IRWXU, 0);
  };
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) open_up(it->path());
  }
  open_up(path);
  (void)files.remove_tree(path);
}

// A name mkdtemp made of `prefix`: the prefix and six letters or digits.
bool made_of(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

Error folder_failure(const std::error_code& error) {
  return Error("temporary_directory_failed", "a temporary folder could not be made: " + error.message());
}

}  // namespace

std::expected<TemporaryDirectory, Error> TemporaryDirectory::create(std::string_view prefix,
                                                                    const std::filesystem::path& parent) {
  auto made = make_folder(prefix, parent);
  if (!made) return std::unexpected(folder_failure(std::error_code(made.error(), std::generic_category())));
  return TemporaryDirectory(Made{}, std::move(made->first), std::move(made->second));
}

std::expected<TemporaryDirectory, Error> TemporaryDirectory::create_sweeping(std::string_view prefix,
                                                                             const std::filesystem::path& parent) {
  auto made = create_sweeping_or_system_error(prefix, parent);
  if (!made) return std::unexpected(folder_failure(made.error()));
  return std::move(*made);
}

std::expected<TemporaryDirectory, std::error_code> TemporaryDirectory::create_sweeping_or_system_error(
    std::string_view prefix, const std::filesystem::path& parent) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  if (auto root = temporary_root(parent)) {
    const std::string key = (*root / prefix).string();
    bool first = false;
    {
      std::lock_guard lock(mutex);
      first = swept.insert(key).second;
    }
    if (first) remove_abandoned(prefix, *root);
  }
  auto made = make_folder(prefix, parent);
  if (!made) return std::unexpected(std::error_code(made.error(), std::generic_category()));
  return TemporaryDirectory(Made{}, std::move(made->first), std::move(made->second));
}

void TemporaryDirectory::remove_abandoned(std::string_view prefix, const std::filesystem::path& parent) {
  const FileSystem& files = *real_file_system();
  auto root = temporary_root(parent);
  if (!root) return;
  const uid_t user = ::geteuid();
  std::error_code error;
  for (std::filesystem::directory_iterator entries(*root, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::filesystem::path& path = entries->path();
    if (!made_of(path.filename().string(), prefix)) continue;
    auto named = files.fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
    if (!named || !S_ISDIR(named->st_mode) || named->st_uid != user) continue;
    auto opened = files.open_at(AT_FDCWD, path, folder_flags, 0);
    if (!opened) continue;
    // Held here until it is removed: a process making it now finds it taken and makes another.
    if (auto held = hold(files, *opened, path); held && *held) remove_opened_up(files, path);
  }
}

TemporaryDirectory::TemporaryDirectory(Made, std::filesystem::path path, UniqueFd held)
    : path_(std::move(path)), files_(real_file_system()), held_(std::move(held)) {}

TemporaryDirectory::TemporaryDirectory(TemporaryDirectory&& other) noexcept
    : path_(std::exchange(other.path_, {})), files_(std::move(other.files_)), held_(std::move(other.held_)) {}

void TemporaryDirectory::release() {
  path_.clear();
  held_.reset();
}

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  remove_opened_up(*files_, path_);
}

}  // namespace orvane::base
