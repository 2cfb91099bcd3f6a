/*
 * Runs a parsed extensions command by visiting its variant: each alternative is matched by type at
 * compile time, makes its runtime call, and has the outcome turned into a CommandResult by one
 * shared helper. Ids, paths and revisions go to the runtime as the command holds them, with no
 * check on the way.
 */
#include "extensions_execution.hpp"

#include <type_traits>

#include <nlohmann/json.hpp>

#include "orvane/base/try.hpp"
#include "orvane/extension-runtime/extension_registry.hpp"
#include "orvane/extension-runtime/install_preview.hpp"

namespace orvane::cli::extensions {
namespace {

using Error = std::unexpected<CommandError>;
using extension_runtime::PermissionSet;

template <typename Record>
CommandResult printed(const std::expected<Record, bootstrap::RuntimeError>& result) {
  // The runtime's error is wrapped as it is, so its own code and exit status are still there when
  // the result is rendered.
  if (!result) return Error(CommandError{result.error()});
  return value(to_json(*result));
}

PermissionSet permission_set(const std::vector<Permission>& permissions) {
  return PermissionSet(permissions.begin(), permissions.end());
}

// The package is read again now: the commit succeeds only when the given token is the one the
// registry computes for the file as it is now and for the given revision.
CommandResult commit_install(bootstrap::Runtime& runtime, const CommitInstall& command) {
  ORVANE_TRY(preview, runtime.preview_extension_install(command.path));
  // Only these two fields are replaced; the rest of the preview comes from the reading just made.
  preview->token = command.token;
  preview->registry_revision = command.revision;
  return printed(runtime.commit_extension_install(command.path, *preview, permission_set(command.grants)));
}

}  // namespace

CommandResult execute(bootstrap::Runtime& runtime, const ExtensionsCommand& command) {
  return std::visit(
      [&]<typename Command>(const Command& c) -> CommandResult {
        if constexpr (std::is_same_v<Command, Snapshot>) {
          return printed(runtime.extension_snapshot());
        } else if constexpr (std::is_same_v<Command, PreviewInstall>) {
          return printed(runtime.preview_extension_install(c.path));
        } else if constexpr (std::is_same_v<Command, CommitInstall>) {
          return commit_install(runtime, c);
        } else if constexpr (std::is_same_v<Command, SetEnabled>) {
          return printed(runtime.set_extension_enabled(c.id, c.enabled, c.revision));
        } else if constexpr (std::is_same_v<Command, Remove>) {
          return printed(runtime.remove_extension(c.id, c.revision));
        } else if constexpr (std::is_same_v<Command, RestoreBundled>) {
          return printed(runtime.restore_bundled_extension(c.id, c.revision));
        } else {
          // This branch takes whatever type is left, which is the grant. A new alternative needs
          // its own branch above, or it is compiled as a grant or refused for lacking these
          // members.
          return printed(runtime.grant_extension(c.id, permission_set(c.permissions), c.revision));
        }
      },
      command);
}

}  // namespace orvane::cli::extensions
