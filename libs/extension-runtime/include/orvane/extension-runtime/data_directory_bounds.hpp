#pragma once
// The data directory in every spelling an extension could reach it by. Its content store, the
// skills' working copies and the state are the program's own: no root a manifest names and no
// path an agent plans may lie at, below or above it, whatever permissions the user granted.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/extension-runtime/manifest.hpp"
#include "orvane/extension-runtime/package_error.hpp"

namespace orvane::extension_runtime {

class DataDirectoryBounds {
public:
  // None: nothing is refused.
  DataDirectoryBounds() = default;
  // `data_directory` as given and as it resolves, and the default places of the program's data:
  // `~/.local/share/<bundle id>` below `home`, and `$XDG_DATA_HOME/<bundle id>` when it is set
  // and absolute (each also as it resolves).
  static DataDirectoryBounds of(const std::filesystem::path& data_directory, const std::filesystem::path& home,
                                const std::optional<std::string>& xdg_data_home = std::nullopt);

  const std::vector<std::filesystem::path>& forms() const { return forms_; }
  bool empty() const { return forms_.empty(); }
  // Whether a path's last name is followed when it is resolved: a root that is read through is,
  // an entry that is replaced or made (an agent's link to a skill) is not.
  enum class LastName { Resolved, Kept };
  // The form that `path` lies at, below or above, compared by whole components, as written and
  // with its existing part resolved; nothing when it lies beside them all.
  std::optional<std::filesystem::path> reached_by(const std::filesystem::path& path,
                                                  LastName last = LastName::Resolved) const;

private:
  std::vector<std::filesystem::path> forms_;
};

// Where a package is being installed for: the user's home, below which its manifest's roots lie,
// and the data directory they must stay out of.
struct InstallPlaces {
  std::filesystem::path home;
  DataDirectoryBounds data_directory;
};

// Every root the manifest names below `home` (the skill root, the subagent roots and shared
// files, the file-source and history read roots), checked against the bounds: one that reaches
// the data directory is `invalid_manifest` with a text naming the field, the root and the data
// directory ("skill_root .x reaches the data directory /d"). Empty bounds pass everything.
std::expected<void, PackageError> validate_manifest_places(const ExtensionManifest& manifest,
                                                           const std::filesystem::path& home,
                                                           const DataDirectoryBounds& bounds);

}  // namespace orvane::extension_runtime
