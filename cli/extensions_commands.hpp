#pragma once
// The `extensions` group: the installed extensions, installing a package file in two steps
// (preview, then commit with the printed token and registry revision), enabling, disabling,
// removing, restoring a built-in and granting permissions. Every change names the registry
// revision the user saw.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "command_tree.hpp"
#include "orvane/extension-runtime/permission.hpp"

namespace orvane::cli::extensions {

using extension_runtime::Permission;

struct Snapshot {};
struct PreviewInstall {
  std::filesystem::path path;
};
struct CommitInstall {
  std::filesystem::path path;
  std::string token;
  std::uint64_t revision = 0;
  std::vector<Permission> grants;
};
struct SetEnabled {
  std::string id;
  bool enabled = false;
  std::uint64_t revision = 0;
};
struct Remove {
  std::string id;
  std::uint64_t revision = 0;
};
struct RestoreBundled {
  std::string id;
  std::uint64_t revision = 0;
};
struct Grant {
  std::string id;
  std::vector<Permission> permissions;
  std::uint64_t revision = 0;
};

using ExtensionsCommand =
    std::variant<Snapshot, PreviewInstall, CommitInstall, SetEnabled, Remove, RestoreBundled, Grant>;

// Adds the subcommands to the `extensions` command.
void build(CLI::App& extensions);
// Reads the parsed `extensions` command back.
tree::Read<ExtensionsCommand> read(const CLI::App& extensions);

}  // namespace orvane::cli::extensions
