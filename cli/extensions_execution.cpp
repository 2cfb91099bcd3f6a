#include "extensions_execution.hpp"

#include <type_traits>

#include "unavailable.hpp"

namespace orvane::cli::extensions {
namespace {

using Error = std::unexpected<CommandError>;
using extension_runtime::PermissionSet;

template <typename Record>
CommandResult printed(const std::expected<Record, bootstrap::RuntimeError>& result) {
  if (!result) return Error(CommandError{result.error()});
  return value(to_json(*result));
}

PermissionSet permission_set(const std::vector<Permission>& permissions) {
  return PermissionSet(permissions.begin(), permissions.end());
}

// INSTALL-PENDING: the runtime's install operations come with the library lifecycle's wiring.
CommandResult commit_install(bootstrap::Runtime&, const CommitInstall&) {
  return Error(unavailable("extensions commit-install"));
}

}  // namespace

CommandResult execute(bootstrap::Runtime& runtime, const ExtensionsCommand& command) {
  return std::visit(
      [&]<typename Command>(const Command& c) -> CommandResult {
        if constexpr (std::is_same_v<Command, Snapshot>) {
          return printed(runtime.extension_snapshot());
        } else if constexpr (std::is_same_v<Command, PreviewInstall>) {
          return Error(unavailable("extensions preview-install"));
        } else if constexpr (std::is_same_v<Command, CommitInstall>) {
          return commit_install(runtime, c);
        } else if constexpr (std::is_same_v<Command, SetEnabled>) {
          return printed(runtime.set_extension_enabled(c.id, c.enabled, c.revision));
        } else if constexpr (std::is_same_v<Command, Remove>) {
          return printed(runtime.remove_extension(c.id, c.revision));
        } else if constexpr (std::is_same_v<Command, RestoreBundled>) {
          return printed(runtime.restore_bundled_extension(c.id, c.revision));
        } else {
          return printed(runtime.grant_extension(c.id, permission_set(c.permissions), c.revision));
        }
      },
      command);
}

}  // namespace orvane::cli::extensions
