// One pass over a sealed artifact folder: what `read_bundle` gives, without observing every
// entry twice, where the store's seal already says that nothing in it changes.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "orvane/base/utf8.hpp"
#include "orvane/persistence/state/content_health.hpp"

namespace orvane::persistence::state::content_health {
namespace {

namespace fs = std::filesystem;
using content_contracts::ArtifactFile;
using content_contracts::ContentBundle;

constexpr int sealed_directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int sealed_entry_flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

// What publishing leaves: a folder or a regular file that nobody may write.
bool is_sealed(const struct stat& info) {
  return (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)) && (info.st_mode & 0222) == 0;
}

// The file's bytes, as many as its size says: a sealed file keeps its size.
bool read_sealed_file(const base::FileSystem& files, int fd, std::size_t size, std::vector<std::uint8_t>& bytes) {
  bytes.resize(size);
  std::size_t filled = 0;
  while (filled < size) {
    auto got = files.read(fd, std::span(bytes.data() + filled, size - filled));
    if (!got || *got == 0) return false;
    filled += *got;
  }
  return true;
}

bool walk_sealed(const base::FileSystem& files, int directory, const std::string& relative, ContentBundle& bundle) {
  auto listed = files.list(directory);
  if (!listed) return false;
  std::sort(listed->begin(), listed->end());
  for (const std::string& name : *listed) {
    if (!base::is_valid_utf8(name)) return false;
    auto child = files.open_at(directory, name, sealed_entry_flags);
    if (!child) return false;
    auto info = files.fstat(child->get());
    if (!info || !is_sealed(*info)) return false;
    std::string path = relative.empty() ? name : relative + "/" + name;
    if (S_ISDIR(info->st_mode)) {
      bundle.directories.push_back(path);
      if (!walk_sealed(files, child->get(), path, bundle)) return false;
      continue;
    }
    ArtifactFile file{std::move(path), {}, (info->st_mode & 0111) != 0, (info->st_mode & 044) == 0};
    if (!read_sealed_file(files, child->get(), static_cast<std::size_t>(info->st_size), file.bytes)) return false;
    bundle.files.push_back(std::move(file));
  }
  return true;
}

}  // namespace

std::optional<ContentBundle> read_sealed_bundle(const fs::path& folder, std::string_view name, std::string_view origin,
                                                const base::FileSystem& files) {
  auto root = files.open_at(AT_FDCWD, folder, sealed_directory_flags);
  if (!root) return std::nullopt;
  auto info = files.fstat(root->get());
  if (!info || !S_ISDIR(info->st_mode) || !is_sealed(*info)) return std::nullopt;
  ContentBundle bundle{std::string(origin), std::string(name), {}, {}};
  if (!walk_sealed(files, root->get(), "", bundle)) return std::nullopt;
  return bundle;
}

}  // namespace orvane::persistence::state::content_health
