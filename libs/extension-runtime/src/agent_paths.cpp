/*
 * Compares agent paths component by component, turns the shared agent-root check into provider
 * errors, and canonicalises the part of a path that exists. The comparisons work on text alone;
 * validate_agent_root and normalize_existing_prefix are the two that touch the disk.
 */
#include "agent_paths.hpp"

#include <algorithm>

#include "orvane/agent-contracts/agent_descriptor.hpp"
#include "orvane/base/agent_root_rule.hpp"
#include "orvane/base/path_parts.hpp"
#include "orvane/base/resolved_path.hpp"
#include "orvane/base/file_system.hpp"

namespace orvane::extension_runtime {
namespace {

namespace fs = std::filesystem;
using agent_contracts::AgentProviderError;

std::unexpected<AgentProviderError> unsafe_root(std::string_view message) {
  return std::unexpected(AgentProviderError(agent_contracts::unsafe_root_code, message));
}

// Rebuilds the first `count` components. Appending "/" to an empty path gives the root, so an
// absolute path stays absolute.
fs::path joined_components(const std::vector<std::string>& parts, std::size_t count) {
  fs::path path;
  for (std::size_t i = 0; i < count; ++i) path /= parts[i];
  return path;
}

}  // namespace

std::vector<std::string> path_components(const fs::path& path) { return base::lexical_components(path.native()); }

bool same_path(const fs::path& a, const fs::path& b) { return path_components(a) == path_components(b); }

bool lies_within(const fs::path& path, const fs::path& root) {
  const auto path_parts = path_components(path);
  const auto root_parts = path_components(root);
  if (root_parts.size() > path_parts.size()) return false;
  return std::equal(root_parts.begin(), root_parts.end(), path_parts.begin());
}

bool is_plain_name(const std::string& component) {
  return !component.empty() && component != "." && component != ".." && component != "/";
}

std::expected<void, AgentProviderError> validate_agent_root(const fs::path& home, const fs::path& root) {
  auto checked = base::check_agent_root(*base::real_file_system(), home, root);
  if (checked) return {};
  // There is no default case, so a compiler that warns on enum switches can point out a new fault;
  // until it has a case, the return below still refuses the root.
  switch (checked.error().fault) {
    case base::AgentRootFault::NotAbsolute:
      return unsafe_root("Agent home and Skills root must be absolute paths");
    case base::AgentRootFault::OutsideHome:
      return unsafe_root("Agent Skills root is outside the configured home directory");
    case base::AgentRootFault::HomeIsLink:
      return unsafe_root("Agent home directory is a symbolic link or junction");
    case base::AgentRootFault::HomeNotDirectory:
      return unsafe_root("Agent home directory is not a directory");
    case base::AgentRootFault::HomeUninspectable:
      return unsafe_root("Agent home directory cannot be inspected");
    case base::AgentRootFault::UnsafeComponent:
      return unsafe_root("Agent Skills root contains an unsafe path component");
    case base::AgentRootFault::RootIsLink:
      return unsafe_root("Agent Skills root contains a symbolic link or junction");
    case base::AgentRootFault::RootNotDirectory:
      return unsafe_root("Agent Skills root is not a directory");
    case base::AgentRootFault::RootUninspectable:
      return unsafe_root("Agent Skills root cannot be inspected");
  }
  return unsafe_root("Agent Skills root cannot be inspected");
}

// Tries the whole path, then drops one name at a time until something resolves. If only "/home/u"
// exists, "/home/u/a/b" fails with 5 and 4 components, resolves with 3, and gets "a" and "b"
// appended again.
std::optional<fs::path> normalize_existing_prefix(const fs::path& path) {
  const auto parts = path_components(path);
  std::size_t kept = parts.size();
  for (;;) {
    if (kept > 0) {
      if (auto canonical = base::resolved_path(*base::real_file_system(), joined_components(parts, kept))) {
        for (std::size_t i = kept; i < parts.size(); ++i) *canonical /= parts[i];
        return canonical;
      }
    }
    // Only plain names may be dropped and put back: a ".." appended after a canonical prefix could
    // mean another folder. A ".." inside a part that exists is resolved with it. Stopping at "/"
    // or at zero components also ends the loop.
    if (kept == 0 || !is_plain_name(parts[kept - 1])) return std::nullopt;
    --kept;
  }
}

}  // namespace orvane::extension_runtime
