#pragma once
// Finding skills in a local directory tree. Every directory that holds a regular file named
// "SKILL.md" is one skill, and nothing below a skill directory is looked at further.
//
// Two walkers, whose differences callers rely on:
// - `LocalProjectScanner::scan` (adding, refreshing, discovering): honours the `.gitignore`
//   files inside the tree (and no other ignore source), prunes the 25 names of
//   `project_ignore_table`, reports each skill to its sink as soon as it is found, can be
//   cancelled, and turns unmatchable ignore patterns into "invalid_ignore_rule" warnings.
// - `scan_local_project` (snapshots of saved sources): ignores `.gitignore`, prunes the 9 names
//   of `plain_walk_skip_list`, reports nothing while it runs, and fails on any walk error.
// Both may find the root itself as a skill, and then list only it.
// Neither follows symbolic links; both visit each directory's entries in byte order of their
// names. Nothing on disk is changed. Stateless; any thread.

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/source-contracts/source_cancellation_token.hpp"
#include "orvane/source-contracts/source_provider_error.hpp"
#include "orvane/source-providers/source_access_error.hpp"

namespace orvane::source_providers {

// One skill found by a scan.
struct DiscoveredItem {
  std::string name;           // the skill directory's own name
  std::string relative_path;  // below the scanned root, "/"-separated; the root's name when the root is the skill
  std::string content_path;   // where its files are read later; "" when the root is the skill
  std::optional<std::string> description;
  friend bool operator==(const DiscoveredItem&, const DiscoveredItem&) = default;
};

struct LocalProjectScan {
  std::vector<DiscoveredItem> items;  // sorted by relative_path (byte order)
  // Warnings that did not stop the scan ("invalid_ignore_rule").
  std::vector<source_contracts::SourceProviderError> problems;
};

inline constexpr std::array<std::string_view, 25> project_ignore_table = {
    ".git",     ".hg",         ".svn",     "node_modules", "vendor",       ".venv",     "venv",
    "Pods",     "target",      "build",    "dist",         "out",          ".next",     ".nuxt",
    ".output",  ".svelte-kit", ".turbo",   "DerivedData",  "coverage",     ".coverage", "htmlcov",
    "artifacts", "e2e-evidence", "playwright-report", "test-results"};

inline constexpr std::array<std::string_view, 9> plain_walk_skip_list = {
    ".git", "dist", "build", "target", "vendor", "coverage", "artifacts", "e2e-evidence", "node_modules"};

// Where the progressive walker hands each skill as it is found. A refusal stops the scan: with
// `Cancelled` when its code is "cancelled", else with `UnsafeContent` carrying its message.
class ScanItemSink {
public:
  virtual ~ScanItemSink() = default;
  virtual std::expected<void, source_contracts::SourceProviderError> send(const DiscoveredItem& item) = 0;
};

class LocalProjectScanner {
public:
  // The token is read once per walked directory; once set the scan ends with `Cancelled` and
  // drops what it found.
  static std::expected<LocalProjectScan, SourceAccessError> scan(const std::filesystem::path& root,
                                                                 const source_contracts::SourceCancellationToken& cancellation,
                                                                 ScanItemSink& events);
};

std::expected<std::vector<DiscoveredItem>, SourceAccessError> scan_local_project(const std::filesystem::path& root);

// The item `scan_local_project` of `root` lists at `relative_path`, or none when it lists none
// there, found by looking only at the folders on that path (the root, each folder on the way and
// the member's own) and failing as the walk fails at them: what lies beside the path cannot
// change the answer. Costs the path's depth, not the tree's size.
std::expected<std::optional<DiscoveredItem>, SourceAccessError> plain_walk_item(const std::filesystem::path& root,
                                                                               std::string_view relative_path);

// The front-matter description of a manifest no larger than 1 MiB (checked on the path and on
// the open file), or nothing. Never fails.
std::optional<std::string> read_local_skill_description(const std::filesystem::path& manifest);

// A member path of a source: "" stays ""; repeated and trailing "/" and inner "." segments go;
// an absolute path, a backslash, "..", a leading "." segment and non-UTF-8 text are refused
// with `InvalidInput` whose message is the given text.
std::expected<std::string, SourceAccessError> normalize_source_subpath(std::string_view path);

// Sorts items by relative path in byte order (stable).
void sort_items(std::vector<DiscoveredItem>& items);

}  // namespace orvane::source_providers
