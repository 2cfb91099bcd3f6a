#pragma once
// Where the agents' command-line tools are looked for, and the PATH under which a found tool
// runs. Pure functions over an environment lookup, so callers and tests decide what the
// process environment is.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::agent_detection {

// Reads one variable of the process environment; none when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The real process environment (getenv).
EnvironmentLookup process_environment();

inline constexpr std::size_t max_node_version_folders = 32;

// The ordered search directories: the entries of PATH; home/.local/bin, home/.bun/bin;
// /usr/local/bin, /usr/bin; home/.npm-global/bin, home/.local/share/pnpm, home/.openclaw/bin;
// the `bin` folders of the 32 highest Node versions under $NVM_DIR (when absolute, else
// home/.nvm)/versions/node; $PNPM_HOME when absolute. Relative entries are dropped and each
// path is kept at its first occurrence.
std::vector<std::filesystem::path> search_directories(const std::filesystem::path& home,
                                                      const EnvironmentLookup& environment);

// Appends the fixed Linux locations and the version-manager folders (steps after PATH).
void append_linux_locations(const std::filesystem::path& home, const EnvironmentLookup& environment,
                            std::vector<std::filesystem::path>& directories);

// The numeric key of a version folder's name: leading "v"s removed, split at ".", each piece a
// number (one leading "+" allowed) or 0. "v20.11.1" -> [20, 11, 1]; "20.x" -> [20, 0].
std::vector<std::uint64_t> version_numbers(const std::filesystem::path& path);

// The PATH value for a tool: its own folder (as found, before resolving links), then the
// search directories, then the entries of PATH; relative entries dropped, first occurrence
// kept, joined with ":". Empty when an entry contains ":".
std::string execution_path(const std::filesystem::path& executable, const std::vector<std::filesystem::path>& directories,
                           const EnvironmentLookup& environment);

}  // namespace orvane::agent_detection
