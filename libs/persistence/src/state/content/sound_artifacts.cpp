/*
 * Walks a folder into a map of relative paths to stamps and a set of subfolders, then compares
 * both with the bundle last remembered for an artifact hash. No file content is read here, so a
 * match rests on names and stamps alone. One mutex guards the remembered bundles; it is held for
 * lookups and comparisons, not during the walk.
 */
#include "state/content/sound_artifacts.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "orvane/content-contracts/file_stamp.hpp"

namespace orvane::persistence::state {

namespace {

// A false at any depth ends the whole walk and leaves `stamps` partly filled, so the caller must
// drop it.
bool add_stamps(const base::FileSystem& files, const std::filesystem::path& path, const std::string& relative,
                FolderStamps& stamps) {
  auto info = files.fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
  if (!info) return false;
  if (S_ISREG(info->st_mode)) {
    stamps.files.emplace(relative, content_contracts::file_stamp(*info));
    return true;
  }
  if (!S_ISDIR(info->st_mode)) return false;
  // The root's relative path is empty and stays out of the set.
  if (!relative.empty()) stamps.directories.insert(relative);
  auto directory = files.open_at(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!directory) return false;
  auto names = files.list(directory->get());
  if (!names) return false;
  for (const std::string& name : *names) {
    if (!add_stamps(files, path / name, relative.empty() ? name : relative + "/" + name, stamps)) return false;
  }
  return true;
}

}  // namespace

std::optional<FolderStamps> folder_stamps(const base::FileSystem& files, const std::filesystem::path& folder) {
  FolderStamps stamps;
  if (!add_stamps(files, folder, "", stamps)) return std::nullopt;
  return stamps;
}

void SoundArtifacts::remember(std::string_view artifact_hash, const content_contracts::FileContentBundle& observed) {
  const std::lock_guard lock(mutex_);
  // With 64 held, a 65th hash empties the map first; replacing a held one keeps the rest.
  if (held_.size() >= most_held && !held_.contains(artifact_hash)) held_.clear();
  held_.insert_or_assign(std::string(artifact_hash), observed);
}

bool SoundArtifacts::matches(std::string_view artifact_hash, const FolderStamps& stamps) const {
  const std::lock_guard lock(mutex_);
  const auto found = held_.find(artifact_hash);
  if (found == held_.end()) return false;
  const content_contracts::FileContentBundle& sound = found->second;
  if (sound.files.size() != stamps.files.size()) return false;
  for (const auto& file : sound.files) {
    const auto stamped = stamps.files.find(file.path);
    if (stamped == stamps.files.end() || stamped->second != file.stamp) return false;
  }
  // As sets, order and duplicates don't count, but an added empty folder does.
  return std::set<std::string>(sound.directories.begin(), sound.directories.end()) == stamps.directories;
}

bool SoundArtifacts::still_sound(std::string_view artifact_hash, const base::FileSystem& files,
                                 const std::filesystem::path& folder) const {
  {
    // Released before the walk, and because `matches` locks the same non-recursive mutex.
    const std::lock_guard lock(mutex_);
    if (!held_.contains(artifact_hash)) return false;
  }
  const std::optional<FolderStamps> stamps = folder_stamps(files, folder);
  return stamps && matches(artifact_hash, *stamps);
}

}  // namespace orvane::persistence::state
