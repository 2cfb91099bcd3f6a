#pragma once
// What an extension may ask the host to do for it. The user grants a subset of what the
// manifest requests; the host enforces each permission where the operation runs.
//
// Texts: the snake_case name everywhere on disk and on the wire ("file_sources"); the CamelCase
// name in messages ("FileSources"). Sets are ordered by the enumeration's order, which is also
// the order in which they are written.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace orvane::extension_runtime {

// `SubagentFiles` is the grant behind an agent's subagent write scopes (`subagent_roots`,
// `subagent_shared_config`): without it nothing is written there for the extension.
enum class Permission : std::uint8_t {
  FileSources,
  GitSources,
  HistoryFiles,
  HistorySqlite,
  CliProbe,
  CliInvoke,
  SubagentFiles
};

using PermissionSet = std::set<Permission>;

std::string_view to_text(Permission permission);
std::string_view message_name(Permission permission);
std::optional<Permission> permission_from_text(std::string_view text);
// The same, also taking the name as typed on a command line ("file-sources").
std::optional<Permission> permission_from_typed(std::string_view text);

// The refusal of an unknown name: "unknown variant `x`, expected one of `file_sources`, ...".
std::string unknown_permission_message(std::string_view text);

}  // namespace orvane::extension_runtime
