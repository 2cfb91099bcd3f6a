#pragma once
// The artifacts a storage last found to hold the content of their hash, with the stamps their
// files had when they were hashed. Files whose stamps are still those hold the same bytes, and so
// does a copy made from them, so neither needs hashing again. Shared by the copies of one storage.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "orvane/base/file_system.hpp"
#include "orvane/content-contracts/file_content_bundle.hpp"

namespace orvane::persistence::state {

// The files of a folder by relative path, with their stamps, and its folders.
struct FolderStamps {
  std::map<std::string, content_contracts::FileStamp> files;
  std::set<std::string> directories;
};

// The stamps of a folder's files, none when it holds a link or a special file or cannot be read.
std::optional<FolderStamps> folder_stamps(const base::FileSystem& files, const std::filesystem::path& folder);

class SoundArtifacts {
public:
  // Enough for the artifacts of one operation; past it those held are forgotten.
  static constexpr std::size_t most_held = 64;

  void remember(std::string_view artifact_hash, const content_contracts::FileContentBundle& observed);
  // Whether the stamps are those of an artifact of this hash when it was found sound.
  bool matches(std::string_view artifact_hash, const FolderStamps& stamps) const;
  // Whether the artifact's folder holds the files that were found sound, unchanged since.
  bool still_sound(std::string_view artifact_hash, const base::FileSystem& files,
                   const std::filesystem::path& folder) const;

private:
  mutable std::mutex mutex_;
  std::map<std::string, content_contracts::FileContentBundle, std::less<>> held_;
};

}  // namespace orvane::persistence::state
