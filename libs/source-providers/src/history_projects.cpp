/*
 * Turns the folders named in agents' histories into a short list of folders to scan. The locating
 * step runs the locators in pairs, drops folders not worth a scan and merges the rest by canonical
 * path; the normalising step then lifts each to its repository and settles overlaps. Agents are
 * kept in maps keyed by id at both steps, so an agent counts once per folder and comes out in id
 * order. Folders are ordered by their component lists, not by their path strings.
 */
#include "history_projects.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <thread>
#include <utility>

#include "directory_listing.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/source-contracts/stable_ids.hpp"
#include "orvane/source-providers/local_scan.hpp"
#include "project_history_provider.hpp"
#include "text.hpp"

namespace orvane::source_providers {

namespace fs = std::filesystem;
using agent_contracts::HistoryCapability;
using agent_contracts::HistoryIndexResult;
using agent_contracts::HistoryIndexStatus;
using source_contracts::SourceProviderError;

namespace {

using Components = std::vector<std::string>;
using LocatorsById = std::map<std::string, HistoryCapability>;

// As plain strings "/a-b" sorts before "/a/b", because "-" is less than "/"; as component lists
// "/a/b" comes first, right after "/a".
Components components_of(const fs::path& path) { return base::lexical_components(path.native()); }

std::vector<HistoryCapability> in_id_order(const LocatorsById& locators) {
  std::vector<HistoryCapability> ordered;
  for (const auto& [id, capability] : locators) ordered.push_back(capability);
  return ordered;
}

// A named folder worth a scan: its canonical form, or nothing.
std::optional<fs::path> plausible_project(const fs::path& path, const std::optional<fs::path>& home) {
  // A relative path would depend on the working directory, and "/" has no relative part, so both
  // are dropped.
  if (!path.is_absolute() || !path.has_relative_path()) return std::nullopt;
  // The lstat sees the last component itself, so a link to a folder is refused; links higher up
  // are resolved by the canonical call.
  const auto metadata = detail::lstat_path(path.native());
  if (!metadata || !S_ISDIR(metadata->st_mode)) return std::nullopt;
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return std::nullopt;
  // Compared after resolving, so that another spelling of the home is caught too; without a known
  // home the test is left out.
  if (home && detail::same_path(canonical.native(), home->native())) return std::nullopt;
  // A listed name anywhere in the canonical path drops the folder, also when it stands above the
  // project.
  for (const auto& part : components_of(canonical)) {
    if (std::ranges::find(plain_walk_skip_list, part) != plain_walk_skip_list.end()) return std::nullopt;
  }
  return canonical;
}

// When problem is set, repository may still hold a folder found lower down, so callers must test
// problem first.
struct MarkerWalk {
  std::optional<fs::path> repository;  // the highest folder with a ".git" below the home
  std::optional<std::string> problem;
};

// Climbs from the project and stops before the home, or before "/" when the project is not below
// the home. Each hit overwrites the one before: with a ".git" in both /h/a and /h/a/b, the project
// /h/a/b/c yields /h/a.
MarkerWalk find_repository(const fs::path& project, const fs::path& home) {
  MarkerWalk walk;
  for (fs::path folder = project; folder.has_relative_path() && !detail::same_path(folder.native(), home.native());
       folder = folder.parent_path()) {
    const fs::path marker = folder / ".git";
    const auto metadata = detail::lstat_path(marker.native());
    if (!metadata) {
      // Only a marker that is not there lets the climb go on. With any other error it stays open
      // whether this folder is a repository, so the walk ends with a problem.
      if (metadata.error() == std::errc::no_such_file_or_directory) continue;
      walk.problem = "Git marker cannot be inspected at " + marker.native() + ": " + metadata.error().message();
      return walk;
    }
    if (S_ISLNK(metadata->st_mode)) {
      walk.problem = "Git marker is a symbolic link: " + marker.native();
      return walk;
    }
    // A regular file counts because git writes one in linked worktrees and submodules.
    if (!S_ISDIR(metadata->st_mode) && !S_ISREG(metadata->st_mode)) {
      walk.problem = "Git marker is not a regular file or directory: " + marker.native();
      return walk;
    }
    walk.repository = folder;
  }
  return walk;
}

struct Root {
  fs::path path;
  bool repository = false;
  LocatorsById locators;
};

// emplace leaves an existing id alone, so the capability that came first stays.
void unite(LocatorsById& into, const LocatorsById& from) {
  for (const auto& [id, capability] : from) into.emplace(id, capability);
}

}  // namespace

std::optional<LocatedHistory> HistoryLocatorSet::locate_cancellable(const fs::path& home,
                                                                    const agent_contracts::CancelFlag& cancelled) const {
  // An empty flag counts as not set.
  const auto is_set = [&] { return cancelled && cancelled->load(std::memory_order_acquire); };
  LocatedHistory located;
  for (std::size_t first = 0; first < locators_.size(); first += 2) {
    if (is_set()) return std::nullopt;
    // Five locators run as rounds of two, two and one.
    const std::size_t count = std::min<std::size_t>(2, locators_.size() - first);
    std::array<HistoryIndexResult, 2> pair;
    {
      // The threads are joined when this scope ends. Only then is pair complete, and the
      // references the threads hold stay valid until that point.
      std::vector<std::jthread> threads;
      for (std::size_t i = 0; i < count; ++i) {
        // The index is captured by value because the loop changes it while the thread runs; each
        // thread writes its own slot, which also keeps the results in locator order.
        const auto locate = [&, i] { pair[i] = locators_[first + i]->locate(home, cancelled); };
        // Without a thread to spare this one looks itself.
        if (auto started = base::start_thread<std::jthread>(locate))
          threads.push_back(std::move(*started));
        else
          locate();
      }
    }
    for (std::size_t i = 0; i < count; ++i) located.results.push_back(std::move(pair[i]));
  }
  // A flag raised during the last pair may have cut its locators short, so their results are
  // thrown away.
  if (is_set()) return std::nullopt;

  std::error_code error;
  std::optional<fs::path> canonical_home = fs::canonical(home, error);
  // A home that cannot be resolved does not fail the call; only the exclusion of the home is lost.
  if (error) canonical_home.reset();
  std::map<Components, std::pair<fs::path, LocatorsById>> by_path;
  for (const auto& result : located.results) {
    for (const auto& project : result.projects) {
      auto canonical = plausible_project(project, canonical_home);
      if (!canonical) continue;
      auto& entry = by_path[components_of(*canonical)];
      if (entry.first.empty()) entry.first = *canonical;
      entry.second.emplace(result.capability.id, result.capability);
    }
  }
  for (auto& [components, entry] : by_path) located.projects.push_back({entry.first, in_id_order(entry.second)});
  return located;
}

NormalizedProjects normalize_history_projects(const std::vector<HistoryProject>& projects, const fs::path& home) {
  std::error_code error;
  fs::path canonical_home = fs::canonical(home, error);
  if (error) canonical_home = home;

  NormalizedProjects normalized;
  std::vector<Root> roots;
  for (const auto& project : projects) {
    auto walk = find_repository(project.path, canonical_home);
    if (walk.problem) {
      SourceProviderError problem("project_normalization_failed", *walk.problem, true);
      // The source id is built from the path only when that is valid UTF-8; otherwise the problem
      // goes out without a field.
      if (detail::is_valid_utf8(project.path.native())) {
        problem.field = source_contracts::stable_source_id(
            source_contracts::SourceProviderId::unchecked(std::string(project_history_provider_id)),
            project.path.native());
      }
      normalized.problems.push_back(std::move(problem));
      continue;
    }
    LocatorsById locators;
    for (const auto& locator : project.locators) locators.emplace(locator.id, locator);
    const fs::path root = walk.repository.value_or(project.path);
    // Two projects in one repository have the same root by now and become one entry with the
    // agents of both.
    const auto same = std::ranges::find_if(
        roots, [&](const Root& known) { return detail::same_path(known.path.native(), root.native()); });
    if (same != roots.end()) {
      unite(same->locators, locators);
    } else {
      roots.push_back({root, walk.repository.has_value(), std::move(locators)});
    }
  }

  // Repositories come first and shallow roots before deep ones, because the loop below lets the
  // first of two overlapping roots win.
  std::ranges::stable_sort(roots, [](const Root& left, const Root& right) {
    if (left.repository != right.repository) return left.repository;
    const auto left_parts = components_of(left.path);
    const auto right_parts = components_of(right.path);
    if (left_parts.size() != right_parts.size()) return left_parts.size() < right_parts.size();
    return left_parts < right_parts;
  });
  std::vector<Root> kept;
  for (auto& root : roots) {
    // Both directions are needed: with a repository /h/a/b and a plain project /h/a, the
    // repository is kept first and the later /h/a, which contains it, is dropped along with its
    // agents.
    const auto overlapping = std::ranges::find_if(kept, [&](const Root& known) {
      return detail::path_within(root.path.native(), known.path.native()) ||
             detail::path_within(known.path.native(), root.path.native());
    });
    if (overlapping == kept.end()) {
      kept.push_back(std::move(root));
    } else if (overlapping->repository == root.repository) {
      unite(overlapping->locators, root.locators);
    }
  }
  // The kept roots still stand with repositories first, so they are sorted again for the promised
  // order.
  std::ranges::sort(kept, [](const Root& left, const Root& right) {
    return components_of(left.path) < components_of(right.path);
  });
  for (const auto& root : kept) normalized.projects.push_back({root.path, in_id_order(root.locators)});
  return normalized;
}

std::vector<SourceProviderError> history_diagnostics(const std::vector<HistoryIndexResult>& results) {
  std::vector<SourceProviderError> diagnostics;
  for (const auto& result : results) {
    // Other statuses produce no diagnostic here.
    if (result.status != HistoryIndexStatus::Unreadable && result.status != HistoryIndexStatus::Incompatible) continue;
    diagnostics.push_back(
        SourceProviderError("history_index_unavailable", result.capability.name + " history index is unavailable", true)
            .with_field(result.capability.id));
  }
  return diagnostics;
}

}  // namespace orvane::source_providers
