/*
 * Turns a batch of configuration changes into a journal without writing anything to disk. Changes
 * are grouped by file; each group is compared with one reading of that file, then folded into a
 * single working text, so that several entry changes in one file become one replacement. A file
 * whose text really changes gets a staging name, a backup plan if it exists, and the folders it
 * lacks. The first failure ends the planning, and no partial journal is returned.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/native_failures.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/agents/agents_error.hpp"
#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/agents/json5_document.hpp"
#include "orvane/subagents/subagent_codes.hpp"

namespace orvane::persistence::agents::native_configuration {
namespace {

namespace fs = std::filesystem;
using subagents::NativeConfigChange;
using subagents::NativeConfigContent;

using Text = NativeConfigContent::Text;
using JsonEntry = NativeConfigContent::JsonEntry;

std::unexpected<base::Error> planning_failure(std::string_view code, const fs::path& path, std::string_view why) {
  return std::unexpected(native_failure(code, path, why));
}

// Equality is tested as each path being a prefix of the other, so the answer follows the
// comparison rules of `path_starts_with` rather than those of `fs::path`.
bool same_folder(const fs::path& left, const fs::path& right) {
  return state::path_starts_with(left, right) && state::path_starts_with(right, left);
}

// Empty segments are skipped because a trailing slash produces one: "/a/b" and "/a/b/" both count
// 3 (the root, "a" and "b").
std::size_t segment_count(const fs::path& path) {
  std::size_t count = 0;
  for (const auto& segment : path)
    if (!segment.empty()) ++count;
  return count;
}

// Whether the change may be made to the file as it is now (not as earlier changes of the same
// request leave it).
std::expected<void, AgentsError> check_change(const NativeConfigChange& change, const std::optional<std::string>& current) {
  if (!change.before && change.after) {
    // A file that does not exist has nothing in the way. For an existing one a whole text is
    // refused even if the file is empty, while an entry is refused only when its own keys already
    // hold a value.
    if (!current) return {};
    bool taken = std::holds_alternative<Text>(change.after->value);
    if (const auto* entry = std::get_if<JsonEntry>(&change.after->value)) {
      ORVANE_TRY(found, about(change.path, json5_document::value(*current, entry->keys)));
      taken = found->has_value();
    }
    if (taken) return planning_failure(subagent_configuration_occupied_code, change.path, "the place is already taken");
    return {};
  }
  if (change.before && current) {
    if (const auto* entry = std::get_if<JsonEntry>(&change.before->value)) {
      ORVANE_TRY(found, about(change.path, json5_document::value(*current, entry->keys)));
      // An entry that is already gone needs no check.
      if (!found->has_value()) return {};
    }
    // For an entry this is reached only while the entry is present, so a removal that somebody
    // already made by hand passes, but an entry edited since is refused.
    ORVANE_TRY(held, about(change.path, matches(current, *change.before)));
    if (!*held)
      return planning_failure(subagent_configuration_changed_code, change.path,
                              "the file no longer holds what the change replaces");
  }
  return {};
}

// Returns the text after this change, given the text the earlier changes of the group left. An
// inner none is a success meaning "no file", not a failure.
std::expected<std::optional<std::string>, AgentsError> apply_change(const NativeConfigChange& change,
                                                                    const std::optional<std::string>& working) {
  std::optional<std::string> result;
  if (!change.after) {
    if (!change.before) return planning_failure(subagents::subagent_state_invalid_code, change.path, "the change has no side");
    const auto* entry = std::get_if<JsonEntry>(&change.before->value);
    // The replaced content was a whole text, so taking it away removes the file itself.
    if (entry == nullptr) return std::optional<std::string>();
    // Removing an entry from a file that is not there leaves it not there.
    if (!working) return std::optional<std::string>();
    ORVANE_TRY(patched, about(change.path, json5_document::patch(*working, entry->keys, std::nullopt)));
    return std::optional<std::string>(std::move(*patched));
  }
  if (const auto* whole = std::get_if<Text>(&change.after->value)) return std::optional<std::string>(whole->text);
  const auto& entry = std::get<JsonEntry>(change.after->value);
  // An entry for a file that does not exist is patched into an empty object, so the planned text
  // then holds just that entry.
  ORVANE_TRY(patched,
             about(change.path, json5_document::patch(working.value_or("{}"), entry.keys, nlohmann::json(*entry.value))));
  return std::optional<std::string>(std::move(*patched));
}

// The folders between the home directory (or the deepest folder that exists) and the file.
std::expected<std::vector<fs::path>, AgentsError> missing_folders(const fs::path& home, const fs::path& path,
                                                                  const base::FileSystem& files) {
  std::vector<fs::path> missing;
  fs::path folder = path.parent_path();
  // Walks upwards, so the result is deepest first: with home /h, file /h/a/b/c.json and no /h/a,
  // it is /h/a/b, then /h/a. The home directory ends the walk before it is looked up and so is
  // never listed.
  while (true) {
    if (folder.empty()) return native_unsafe(path, "has no parent folder");
    if (same_folder(folder, home)) break;
    // Links are not followed, so a link counts as an existing folder even when it points nowhere,
    // and no folder is planned in its place.
    auto status = files.fstatat(AT_FDCWD, folder, AT_SYMLINK_NOFOLLOW);
    if (status) break;
    if (status.error().value() != ENOENT) return native_unsafe(folder, os_error_text(status.error().value()));
    missing.push_back(folder);
    const fs::path parent = folder.parent_path();
    // The root is its own parent; without this stop the loop would never end there.
    if (parent == folder) return native_unsafe(path, "lies outside the home directory");
    folder = parent;
  }
  return missing;
}

}  // namespace

std::expected<Journal, AgentsError> prepare(const subagents::SubagentBatch& batch, const base::FileSystem& files) {
  // The map's order becomes the order of `journal.files`. The pointers refer into `batch`, which
  // outlives them.
  std::map<fs::path, std::vector<const NativeConfigChange*>> groups;
  for (const auto& change : batch.native_changes) groups[change.path].push_back(&change);

  Journal journal{batch.fingerprint, batch.mutation, {}, {}};
  // A set, because two files in the same new folder must not have it created twice; the second
  // mkdir would fail.
  std::set<fs::path> folders;
  for (const auto& [path, changes] : groups) {
    const fs::path& home = changes.front()->home_path;
    for (const auto* change : changes) ORVANE_TRY_VOID(validate_path(change->home_path, path, files));
    ORVANE_TRY(current, observe(home, path, files));
    // Changes to one file must all have been based on the same text, the one on disk now.
    for (const auto* change : changes)
      if (change->observed != *current) return native_stale(path, "the file changed since the request was planned");

    std::optional<std::string> working = *current;
    for (const auto* change : changes) {
      // The check uses the text on disk while the patch uses `working`. With two entry changes in
      // one file, the second is judged as if the first had not happened, yet keeps its result.
      ORVANE_TRY_VOID(check_change(*change, *current));
      ORVANE_TRY(next, apply_change(*change, working));
      working = std::move(*next);
    }
    // Whatever is written must be readable again.
    if (working && working->size() > max_native_file_bytes)
      return native_unsafe(path, "the planned text is larger than 4 MiB");
    // Changes that cancel out or rewrite the same text leave no target, and so no backup or
    // staging file either.
    if (working == *current) continue;

    // A removal needs no folders, so none are planned for it.
    if (working) {
      ORVANE_TRY(missing, missing_folders(home, path, files));
      folders.insert(missing->begin(), missing->end());
    }
    // Taken after unchanged files are skipped, so it equals the position in `journal.files`. For
    // request "r1", the third file that really changes gets 2 and the staging name
    // ".orvane-r1-2-native".
    const std::size_t index = journal.files.size();
    const fs::path staging =
        path.parent_path() / (".orvane-" + batch.request_id + "-" + std::to_string(index) + "-native");
    // Found here, a taken name stops the request before anything is touched; creating the file
    // later refuses a taken name again.
    ORVANE_TRY(taken, about(staging, state::links::exists(staging, files)));
    if (*taken) return native_conflict(staging, "the staging name is taken");
    std::optional<EntryBackup> backup;
    if (*current) {
      ORVANE_TRY(prepared, about(path, EntryBackup::prepare(path, batch.request_id, index, files)));
      backup = std::move(*prepared);
    }
    journal.files.push_back(FileTarget{home, path, *current, std::move(working), std::move(backup), staging, std::nullopt});
  }

  for (const auto& folder : folders) journal.directories.push_back(OwnedDirectory{folder, std::nullopt});
  // Parents must come before their children, because each folder is made with a plain mkdir. /h/b
  // (3 segments) goes before /h/a/x (4), although the set orders them the other way; folders of
  // equal depth keep path order.
  std::stable_sort(journal.directories.begin(), journal.directories.end(),
                   [](const OwnedDirectory& left, const OwnedDirectory& right) {
                     return segment_count(left.path) < segment_count(right.path);
                   });
  return journal;
}

}  // namespace orvane::persistence::agents::native_configuration
