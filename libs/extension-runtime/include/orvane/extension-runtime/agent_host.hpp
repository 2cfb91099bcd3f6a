#pragma once
// The host side of `orvane:extension/host@1.0.0`: what one call of an agent extension may see of
// the machine. Every request is gated three ways: by the operation that is running, by the
// permissions the user granted and by the read roots of that kind of access. Paths are
// canonicalised (links resolved) before they are compared, and compared by whole components, so
// a link out of a root or a sibling folder with a longer name never passes.
//
// Only regular files are read: a file is opened without blocking and checked with fstat, so a
// FIFO or a device under a granted root answers "unreadable" at once instead of hanging the call.
//
// A `HostState` is built afresh for each call and used by that call's thread only. Refusals are
// values (see extension-sdk/host.hpp); nothing here throws.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/extension-runtime/permission.hpp"
#include "orvane/extension-sdk/host.hpp"

namespace orvane::extension_runtime {

// The five root lists of an agent extension, absolute folders.
struct ReadRoots {
  std::vector<std::filesystem::path> file_source_roots;
  std::vector<std::filesystem::path> history_file_roots;
  std::vector<std::filesystem::path> history_sqlite_roots;
  // The history file roots followed by the history SQLite roots.
  std::vector<std::filesystem::path> history_roots;
  // The home directory alone.
  std::vector<std::filesystem::path> home_roots;

  // The home's canonical path, or the home as given when it cannot be canonicalised.
  static std::filesystem::path canonical_home(const std::filesystem::path& home);
  // Joins the manifest's relative roots onto `canonical_home(home)`; the joined roots are not
  // canonicalised again.
  static ReadRoots make(const std::filesystem::path& home, const std::vector<std::string>& file_source_roots,
                        const std::vector<std::string>& history_file_roots,
                        const std::vector<std::string>& history_sqlite_roots);
  // The same onto a home already canonicalised, for a caller that makes several agents for one home.
  static ReadRoots joined_onto(const std::filesystem::path& canonical_home,
                               const std::vector<std::string>& file_source_roots,
                               const std::vector<std::string>& history_file_roots,
                               const std::vector<std::string>& history_sqlite_roots);
};

// Bounds of one call's host requests; the defaults are the interface's.
struct HostLimits {
  std::size_t max_file_bytes = 16'777'216;
  std::size_t max_listing_entries = 10'000;
  std::size_t max_query_bytes = 4'096;
  std::size_t max_query_rows = 10'000;
  std::size_t max_query_result_bytes = 16'777'216;
  std::chrono::milliseconds query_deadline{5'000};
};

class HostState final : public extension_sdk::Host {
public:
  // `home` as the caller gave it (it is canonicalised afresh at every check); `extra_skill_roots`
  // are canonical folders that `skill-sources` may read even outside home; `built_in` marks one of
  // the four built-in agents, whose `locate-history` may ask the kind of any project folder.
  HostState(std::filesystem::path home, std::vector<std::filesystem::path> extra_skill_roots, ReadRoots roots,
            std::string operation, PermissionSet permissions, bool built_in, HostLimits limits = {});

  // `locate-history` with history_files, or `skill-sources` / `subagent-plan` with file_sources.
  bool file_read_allowed() const;
  // The canonical path, if `path` passes the scoped check against the roots of the operation.
  std::expected<std::filesystem::path, extension_sdk::HostError> validate_file_path(std::string_view path) const;
  // Absolute, canonicalised, then under an extra skill-source root (when they count) or under both
  // the canonical home and one of `roots`; otherwise "path_outside_grant".
  std::expected<std::filesystem::path, extension_sdk::HostError> validate_scoped_path(
      std::string_view path, const std::vector<std::filesystem::path>& roots, bool extra_roots_count) const;

  extension_sdk::PathKind path_kind(std::string_view path) override;
  std::optional<std::string> canonical_path(std::string_view path) override;
  std::expected<std::vector<std::uint8_t>, extension_sdk::HostError> read_file(std::string_view path) override;
  std::expected<std::vector<std::string>, extension_sdk::HostError> list_directory(std::string_view path) override;
  std::expected<std::vector<std::string>, extension_sdk::HostError> query_sqlite(std::string_view path,
                                                                                 std::string_view query) override;
  std::string platform() override;
  std::optional<std::string> resolve_cli(std::string_view program) override;

private:
  bool granted(Permission permission) const { return permissions_.contains(permission); }
  const std::vector<std::filesystem::path>& history_roots_by_permission() const;

  std::filesystem::path home_;
  std::vector<std::filesystem::path> extra_skill_roots_;
  ReadRoots roots_;
  std::string operation_;
  PermissionSet permissions_;
  bool built_in_;
  HostLimits limits_;
};

// True when `root` is a leading run of whole components of `path` (the root itself included).
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace orvane::extension_runtime
