#pragma once
// The path rules of the agent binding. Paths are compared by whole components as written: a
// repeated or trailing separator and a "." inside the path make no difference, ".." is a
// component like any other (never resolved), and nothing is canonicalised unless a function says
// so. Pure functions over the file system; any thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/agent-contracts/agent_provider_error.hpp"

namespace orvane::extension_runtime {

// The components of a path as written (`base::lexical_components`): "/" first for an absolute
// path, then the names; empty names and "." after the first component are left out.
std::vector<std::string> path_components(const std::filesystem::path& path);

// Equal component by component.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// `root`'s components are a leading run of `path`'s (the root itself included).
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& root);

// A component that is a name: not empty, not "." or "..", not the root.
bool is_plain_name(const std::string& component);

// Whether an agent's skills root (or a folder the agent writes below its home) is safe to use:
// the one agent-root rule (`base::check_agent_root`) in the agent binding's words. Both paths
// absolute, root inside home with no ".." below it, the home a real folder or missing, and every
// existing component of root below home a real folder (no link on the way). A missing component
// ends the check as passed, since the rest may be created later. Every refusal is "unsafe_root".
std::expected<void, agent_contracts::AgentProviderError> validate_agent_root(const std::filesystem::path& home,
                                                                             const std::filesystem::path& root);

// The canonical form of the longest leading part of `path` that exists, followed by the names of
// the rest. Nothing when the path has no last name (it ends in "..") or no ancestor exists.
std::optional<std::filesystem::path> normalize_existing_prefix(const std::filesystem::path& path);

}  // namespace orvane::extension_runtime
