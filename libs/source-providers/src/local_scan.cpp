#include "orvane/source-providers/local_scan.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "directory_listing.hpp"
#include "gitignore_matcher.hpp"
#include "provider_files.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/unique_fd.hpp"
#include "orvane/content-contracts/skill_description.hpp"
#include "text.hpp"

namespace orvane::source_providers {

namespace {

using detail::DirectoryChild;
using detail::EntryKind;
using source_contracts::SourceProviderError;

constexpr std::size_t max_manifest_bytes = 1'048'576;
// The largest ignore file read: the ignore rules of the largest repositories stay far below it.
constexpr std::size_t max_ignore_file_bytes = 16 * 1024 * 1024;

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The `.gitignore` files met on the way down, deepest last.
struct IgnoreChain {
  std::shared_ptr<const IgnoreChain> parent;
  std::string base;  // the file's directory below the root, "" for the root
  detail::GitignoreMatcher matcher;
};

bool ignored(const IgnoreChain* chain, const std::string& relative, bool is_directory) {
  for (; chain != nullptr; chain = chain->parent.get()) {
    std::string_view below = relative;
    if (!chain->base.empty()) below.remove_prefix(chain->base.size() + 1);
    switch (chain->matcher.match(below, is_directory)) {
      case detail::GitignoreVerdict::Ignored: return true;
      case detail::GitignoreVerdict::Included: return false;
      case detail::GitignoreVerdict::NoMatch: break;
    }
  }
  return false;
}

std::string relative_child(const std::string& relative, std::string_view name) {
  return relative.empty() ? std::string(name) : relative + "/" + std::string(name);
}

std::string last_path_component(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An entry of an open directory, links not followed.
std::expected<struct stat, std::error_code> stat_child(int directory, const char* name) {
  return detail::files().fstatat(directory, name, AT_SYMLINK_NOFOLLOW);
}

// A directory being walked: its path, and a descriptor (O_PATH) through which its entries are
// looked at, so that the path is resolved once per directory.
struct OpenDirectory {
  std::string path;
  base::UniqueFd fd;
};

// Whether the directory holds a regular "SKILL.md"; a link or a directory of that name is not one.
std::expected<bool, SourceAccessError> holds_manifest(const OpenDirectory& directory) {
  auto metadata = stat_child(directory.fd.get(), "SKILL.md");
  if (!metadata) {
    if (metadata.error() == std::errc::no_such_file_or_directory) return false;
    return std::unexpected(detail::io_error_at(detail::join_path(directory.path, "SKILL.md"), metadata.error()));
  }
  return S_ISREG(metadata->st_mode);
}

// Opens a directory met in a listing. Gone or no longer a directory, it fails as its listing
// would; any other failure (a parent that cannot be searched) as the look-up of its manifest.
std::expected<OpenDirectory, SourceAccessError> open_walked(const std::string& path,
                                                            SourceAccessError (*listing_failure)(const std::string&,
                                                                                                 std::error_code)) {
  auto fd = detail::files().open_at(AT_FDCWD, path, O_PATH | O_DIRECTORY | O_NOFOLLOW);
  if (fd) return OpenDirectory{path, std::move(*fd)};
  const std::error_code error = fd.error();
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
      error == std::errc::too_many_symbolic_link_levels) {
    return std::unexpected(listing_failure(path, error));
  }
  return std::unexpected(detail::io_error_at(detail::join_path(path, "SKILL.md"), error));
}

SourceAccessError not_utf8(const std::string& path) {
  return SourceAccessError::unsafe_content("candidate path is not UTF-8: " + detail::escape_ascii(path));
}

// `cause` is the failure that stopped the enumeration.
template <class Cause>
SourceAccessError incomplete(const std::string& text, const Cause& cause) {
  return base::caused_by(SourceAccessError::unsafe_content("cannot completely enumerate project: " + text), cause);
}

SourceAccessError incomplete_listing(const std::string& path, std::error_code error) {
  return incomplete(path + ": " + error.message(), error);
}
// A file call of the enumeration about `path`, its failure as `incomplete_listing` words it.
template <class T>
base::Result<T, SourceAccessError> enumeration_call(const std::string& path, base::Result<T, std::error_code> result) {
  return base::failure_as(std::move(result),
                          [&path](std::error_code error) { return incomplete_listing(path, error); });
}

struct Pending {
  std::string path;
  std::string relative;
  std::shared_ptr<const IgnoreChain> chain;  // the ignore files that apply to this directory's entries' parents
};

// Reads the directory's own `.gitignore` (a regular file only, as git does not follow a linked
// one inside the tree). An unreadable file is an I/O failure of the walk.
std::expected<std::shared_ptr<const IgnoreChain>, SourceAccessError> enter_ignore_file(
    const Pending& directory, const OpenDirectory& open, std::vector<SourceProviderError>& problems) {
  const std::string path = detail::join_path(directory.path, ".gitignore");
  auto metadata = stat_child(open.fd.get(), ".gitignore");
  if (!metadata) {
    if (metadata.error() == std::errc::no_such_file_or_directory) return directory.chain;
    return std::unexpected(incomplete(path + ": " + metadata.error().message(), metadata.error()));
  }
  if (!S_ISREG(metadata->st_mode)) return directory.chain;
  ORVANE_TRY(fd, enumeration_call(path, detail::files().open_at(open.fd.get(), ".gitignore", O_RDONLY | O_NOFOLLOW)));
  const std::size_t expected_size = std::min(static_cast<std::size_t>(metadata->st_size), max_ignore_file_bytes);
  ORVANE_TRY(read,
             enumeration_call(path, detail::files().read_bounded(fd->get(), max_ignore_file_bytes, expected_size)));
  if (read->size() > max_ignore_file_bytes) {
    return std::unexpected(SourceAccessError::unsafe_content("cannot completely enumerate project: " + path +
                                                             ": larger than the limit of 16 MiB for an ignore file"));
  }
  const std::string text = std::move(*read);
  std::vector<detail::GitignoreProblem> found;
  auto matcher = detail::GitignoreMatcher::parse(text, found);
  for (const auto& problem : found) {
    SourceProviderError warning("invalid_ignore_rule",
                                "an ignore rule was skipped: " + base::to_valid_utf8(path) + ": line " +
                                    std::to_string(problem.line) + ": error parsing glob '" +
                                    base::to_valid_utf8(problem.pattern) + "': " + problem.reason,
                                /*retryable=*/false);
    warning.warning_only = true;
    problems.push_back(std::move(warning));
  }
  if (matcher.empty()) return directory.chain;
  return std::make_shared<const IgnoreChain>(IgnoreChain{directory.chain, directory.relative, std::move(matcher)});
}

// The manifest's description read through the open skill directory.
std::optional<std::string> description_in(const OpenDirectory& directory);

}  // namespace

void sort_items(std::vector<DiscoveredItem>& items) {
  std::stable_sort(items.begin(), items.end(), [](const DiscoveredItem& a, const DiscoveredItem& b) {
    return a.relative_path < b.relative_path;
  });
}

std::expected<LocalProjectScan, SourceAccessError> LocalProjectScanner::scan(
    const std::filesystem::path& root, const source_contracts::SourceCancellationToken& cancellation,
    ScanItemSink& events) {
  ORVANE_TRY(canonical, detail::checked_canonical_root(root.native()));

  LocalProjectScan scan;
  std::vector<Pending> stack{{*canonical, "", nullptr}};
  while (!stack.empty()) {
    Pending directory = std::move(stack.back());
    stack.pop_back();
    if (cancellation.is_cancelled()) return std::unexpected(SourceAccessError::cancelled());

    ORVANE_TRY(open, open_walked(directory.path, incomplete_listing));
    ORVANE_TRY(is_skill, holds_manifest(*open));
    if (*is_skill) {
      const std::string name = last_path_component(directory.path);
      if (name.empty() || !detail::is_valid_utf8(name) || !detail::is_valid_utf8(directory.relative)) {
        return std::unexpected(not_utf8(directory.path));
      }
      DiscoveredItem item;
      item.name = name;
      item.relative_path = directory.relative.empty() ? name : directory.relative;
      item.content_path = directory.relative;
      std::replace(item.relative_path.begin(), item.relative_path.end(), '\\', '/');
      std::replace(item.content_path.begin(), item.content_path.end(), '\\', '/');
      item.description = description_in(*open);
      if (auto sent = events.send(item); !sent) {
        if (sent.error().code() == "cancelled") return std::unexpected(SourceAccessError::cancelled());
        return std::unexpected(
            base::caused_by(SourceAccessError::unsafe_content(std::string(sent.error().message())), sent.error()));
      }
      scan.items.push_back(std::move(item));
      continue;  // nothing below a skill is looked at
    }

    ORVANE_TRY(chain, enter_ignore_file(directory, *open, scan.problems));
    ORVANE_TRY(children, enumeration_call(directory.path, detail::list_open_directory(open->fd.get())));
    for (auto it = children->rbegin(); it != children->rend(); ++it) {
      if (it->kind != EntryKind::Directory) continue;  // links are never followed; files hold no skills
      if (listed(project_ignore_table, it->name)) continue;
      std::string relative = relative_child(directory.relative, it->name);
      if (ignored(chain->get(), relative, /*is_directory=*/true)) continue;
      stack.push_back({detail::join_path(directory.path, it->name), std::move(relative), *chain});
    }
  }
  sort_items(scan.items);
  return scan;
}

std::expected<std::vector<DiscoveredItem>, SourceAccessError> scan_local_project(const std::filesystem::path& root) {
  ORVANE_TRY(canonical, detail::checked_canonical_root(root.native()));

  std::vector<DiscoveredItem> items;
  std::vector<Pending> stack{{*canonical, "", nullptr}};
  while (!stack.empty()) {
    Pending directory = std::move(stack.back());
    stack.pop_back();
    ORVANE_TRY(open, open_walked(directory.path, detail::io_error_at));
    ORVANE_TRY(is_skill, holds_manifest(*open));
    if (*is_skill) {
      // A root that is itself a skill is listed as the progressive walker lists it (under its own
      // name, read from the root), so that its members can be checked.
      const std::string name = last_path_component(directory.path);
      if (name.empty() || !detail::is_valid_utf8(name) || !detail::is_valid_utf8(directory.relative)) {
        return std::unexpected(not_utf8(directory.path));
      }
      DiscoveredItem item{name, directory.relative.empty() ? name : directory.relative, directory.relative, std::nullopt};
      std::replace(item.relative_path.begin(), item.relative_path.end(), '\\', '/');
      std::replace(item.content_path.begin(), item.content_path.end(), '\\', '/');
      item.description = description_in(*open);
      items.push_back(std::move(item));
      continue;  // what lies below a skill is not walked
    }
    ORVANE_TRY(children, detail::file_call(directory.path, detail::list_open_directory(open->fd.get())));
    for (auto it = children->rbegin(); it != children->rend(); ++it) {
      if (it->kind != EntryKind::Directory) continue;
      if (listed(plain_walk_skip_list, it->name)) continue;
      stack.push_back({detail::join_path(directory.path, it->name), relative_child(directory.relative, it->name), nullptr});
    }
  }
  sort_items(items);
  return items;
}

std::expected<std::optional<DiscoveredItem>, SourceAccessError> plain_walk_item(const std::filesystem::path& root,
                                                                               std::string_view relative_path) {
  ORVANE_TRY(canonical, detail::checked_canonical_root(root.native()));
  const auto item_at = [&](const OpenDirectory& open, const std::string& relative)
      -> std::expected<std::optional<DiscoveredItem>, SourceAccessError> {
    const std::string name = last_path_component(open.path);
    if (name.empty() || !detail::is_valid_utf8(name) || !detail::is_valid_utf8(relative)) {
      return std::unexpected(not_utf8(open.path));
    }
    DiscoveredItem item{name, relative.empty() ? name : relative, relative, description_in(open)};
    if (item.relative_path != relative_path) return std::nullopt;
    return item;
  };

  ORVANE_TRY(open, open_walked(*canonical, detail::io_error_at));
  ORVANE_TRY(root_is_skill, holds_manifest(*open));
  if (*root_is_skill) return item_at(*open, "");
  // The walk names each folder by its entries joined with "/", so a path it gives has no empty,
  // "." or ".." part and no backslash (which it writes as "/").
  if (relative_path.empty() || relative_path.find('\\') != std::string_view::npos) return std::nullopt;
  std::string relative;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative_path.find('/', start);
    const std::string_view name =
        relative_path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (name.empty() || name == "." || name == ".." || listed(plain_walk_skip_list, name)) return std::nullopt;
    // The walk enters real folders only: an entry of another kind, or none, lists nothing here.
    auto metadata = stat_child(open->fd.get(), std::string(name).c_str());
    if (!metadata) {
      if (metadata.error() == std::errc::no_such_file_or_directory) return std::nullopt;
      return std::unexpected(detail::io_error_at(open->path, metadata.error()));
    }
    if (!S_ISDIR(metadata->st_mode)) return std::nullopt;
    relative = relative_child(relative, name);
    ORVANE_TRY(below, open_walked(detail::join_path(open->path, name), detail::io_error_at));
    *open = std::move(*below);
    ORVANE_TRY(is_skill, holds_manifest(*open));
    if (slash == std::string_view::npos) {
      if (!*is_skill) return std::nullopt;
      return item_at(*open, relative);
    }
    if (*is_skill) return std::nullopt;  // nothing below a skill is walked
    start = slash + 1;
  }
}

namespace {

// The description of a manifest opened without following a link; none unless it is a regular
// file of at most 1 MiB holding UTF-8 text with a description.
std::optional<std::string> description_of(const base::Result<base::UniqueFd, std::error_code>& fd) {
  if (!fd) return std::nullopt;
  const base::FileSystem& files = detail::files();
  auto open_metadata = files.fstat(fd->get());
  if (!open_metadata || !S_ISREG(open_metadata->st_mode) ||
      static_cast<std::size_t>(open_metadata->st_size) > max_manifest_bytes) {
    return std::nullopt;
  }
  // Sized for the file as observed (a file that grew past the bound reads one byte more).
  auto text = files.read_bounded(fd->get(), max_manifest_bytes, static_cast<std::size_t>(open_metadata->st_size));
  if (!text || text->size() > max_manifest_bytes) return std::nullopt;
  if (!detail::is_valid_utf8(*text)) return std::nullopt;
  return content_contracts::parse_skill_description(*text);
}

std::optional<std::string> description_in(const OpenDirectory& directory) {
  auto metadata = stat_child(directory.fd.get(), "SKILL.md");
  if (!metadata || !S_ISREG(metadata->st_mode) || static_cast<std::size_t>(metadata->st_size) > max_manifest_bytes) {
    return std::nullopt;
  }
  return description_of(detail::files().open_at(directory.fd.get(), "SKILL.md", O_RDONLY | O_NOFOLLOW));
}

}  // namespace

std::optional<std::string> read_local_skill_description(const std::filesystem::path& manifest) {
  auto metadata = detail::lstat_path(manifest.native());
  if (!metadata || !S_ISREG(metadata->st_mode) || static_cast<std::size_t>(metadata->st_size) > max_manifest_bytes) {
    return std::nullopt;
  }
  return description_of(detail::files().open_at(AT_FDCWD, manifest, O_RDONLY | O_NOFOLLOW));
}

std::expected<std::string, SourceAccessError> normalize_source_subpath(std::string_view path) {
  const auto refuse = [&] { return std::unexpected(SourceAccessError::invalid_input(std::string(path))); };
  if (path.empty()) return std::string();
  const auto parts = detail::source_relative_parts(path);
  if (!parts) return refuse();
  std::string normalized;
  for (const std::string_view part : *parts) {
    if (!detail::is_valid_utf8(part)) return refuse();
    if (!normalized.empty()) normalized += '/';
    normalized += part;
  }
  return normalized;
}

}  // namespace orvane::source_providers
