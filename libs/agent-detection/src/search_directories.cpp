/*
 * Builds the ordered list of folders to look for tools in, and the PATH string made for a tool
 * that was found. Variables are read through a lookup function passed in by the caller, so the
 * same code works on the real process environment or on a plain map. Entries are gathered in order
 * of precedence, PATH first in the search list and the tool's own folder first in the execution
 * path. Relative and repeated entries are filtered out only at the end, so the order of the pushes
 * decides which duplicate survives.
 */
#include "orvane/agent-detection/search_directories.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "orvane/base/utf8.hpp"

namespace orvane::agent_detection {

namespace fs = std::filesystem;

namespace {

// An unset PATH gives no entries, but a set and empty one gives a single empty path. "/a::/b"
// gives "/a", "" and "/b"; callers pass the result through absolute_unique, which drops the empty
// piece.
std::vector<fs::path> split_path_variable(const EnvironmentLookup& environment) {
  std::vector<fs::path> out;
  auto value = environment("PATH");
  if (!value) return out;
  std::string_view rest = *value;
  while (true) {
    const auto colon = rest.find(':');
    out.emplace_back(std::string(rest.substr(0, colon)));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

// Unset, empty and relative values all give none, so a caller falls back or skips the entry in
// each case.
std::optional<fs::path> absolute_variable(const EnvironmentLookup& environment, std::string_view name) {
  auto value = environment(name);
  if (!value || value->empty()) return std::nullopt;
  fs::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// Keeps absolute paths at their first occurrence.
std::vector<fs::path> absolute_unique(const std::vector<fs::path>& paths) {
  std::vector<fs::path> out;
  for (const auto& path : paths) {
    if (!path.is_absolute()) continue;
    if (std::find(out.begin(), out.end(), path) != out.end()) continue;
    out.push_back(path);
  }
  return out;
}

// A piece counts only as a whole: "+7" is 7, while "11rc" and "-1" are 0.
std::uint64_t piece_value(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently and give a wrong
    // but plausible number.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<fs::path> node_version_folders(const fs::path& home, const EnvironmentLookup& environment) {
  const fs::path root = absolute_variable(environment, "NVM_DIR").value_or(home / ".nvm");
  std::vector<fs::path> versions;
  std::error_code error;
  // A missing folder sets the error at once and the loop body never runs; an error midway keeps
  // the versions read so far.
  for (fs::directory_iterator it(root / "versions" / "node", error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    // symlink_status does not follow links, so a link to a version folder is left out.
    if (it->symlink_status(type_error).type() == fs::file_type::directory && !type_error) versions.push_back(it->path());
  }
  std::vector<std::pair<std::vector<std::uint64_t>, fs::path>> keyed;
  keyed.reserve(versions.size());
  // std::move is only a cast here: the key is computed from the path before emplace_back moves it.
  for (auto& version : versions) keyed.emplace_back(version_numbers(version), std::move(version));
  // Highest version first, so the cap below cuts off the lowest ones.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> out;
  for (std::size_t i = 0; i < keyed.size() && i < max_node_version_folders; ++i) out.push_back(keyed[i].second / "bin");
  return out;
}

}  // namespace

EnvironmentLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

void append_linux_locations(const fs::path& home, const EnvironmentLookup& environment, std::vector<fs::path>& directories) {
  directories.push_back(home / ".local/bin");
  directories.push_back(home / ".bun/bin");
  directories.emplace_back("/usr/local/bin");
  directories.emplace_back("/usr/bin");
  directories.push_back(home / ".npm-global/bin");
  directories.push_back(home / ".local/share/pnpm");
  directories.push_back(home / ".openclaw/bin");
  for (auto& folder : node_version_folders(home, environment)) directories.push_back(std::move(folder));
  if (auto pnpm = absolute_variable(environment, "PNPM_HOME")) directories.push_back(*pnpm);
}

std::vector<fs::path> search_directories(const fs::path& home, const EnvironmentLookup& environment) {
  std::vector<fs::path> directories = split_path_variable(environment);
  append_linux_locations(home, environment, directories);
  return absolute_unique(directories);
}

// The key has at least one number, and a trailing dot adds a zero: "v1." gives {1, 0}.
std::vector<std::uint64_t> version_numbers(const fs::path& path) {
  const fs::path last = path.filename();
  std::string_view name = last.native();
  if (!base::is_valid_utf8(name)) name = {};  // not UTF-8: no text
  while (name.starts_with('v')) name.remove_prefix(1);
  std::vector<std::uint64_t> key;
  while (true) {
    const auto dot = name.find('.');
    key.push_back(piece_value(name.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  return key;
}

std::string execution_path(const fs::path& executable, const std::vector<fs::path>& directories,
                           const EnvironmentLookup& environment) {
  std::vector<fs::path> entries;
  const fs::path parent = executable.parent_path();
  // A bare file name has no parent; it is then relative itself and absolute_unique drops it.
  entries.push_back(parent.empty() ? executable : parent);
  entries.insert(entries.end(), directories.begin(), directories.end());
  for (auto& entry : split_path_variable(environment)) entries.push_back(std::move(entry));
  std::string joined;
  for (const auto& entry : absolute_unique(entries)) {
    // PATH has no way to escape a colon, so one such folder makes the whole result empty.
    if (entry.native().find(':') != std::string::npos) return {};
    if (!joined.empty()) joined += ':';
    joined += entry.native();
  }
  return joined;
}

}  // namespace orvane::agent_detection
