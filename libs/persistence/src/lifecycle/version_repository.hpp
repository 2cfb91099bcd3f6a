#pragma once
// The version repository itself: made whole or not at all, its own leftovers of a git run that
// was killed, and whether the history the database records is still there.
//
// A new repository is made under a side name beside `versions.git` and renamed into place once
// git has finished it, so a kill at any of git's steps leaves either no repository or a whole
// one, and the side name, which the next making removes. A repository that is not whole (no
// HEAD, objects, refs or config, or git's `config.lock` left in it) is made again only while no
// version is recorded; once the database records versions it is lost history, refused with
// "version_history_missing" naming the folder, never made again empty.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::persistence::lifecycle::version_ledger {

inline constexpr std::string_view history_missing = "version_history_missing";

enum class RepositoryCondition { Whole, Absent, HalfMade };

RepositoryCondition repository_condition(const base::FileSystem& files, const std::filesystem::path& repository);

// Whether the database records any version.
std::expected<bool, LifecycleError> versions_recorded(const state::ManagedStorage& storage);

// The side folder of a making that was cut off; under the mutation lock.
std::expected<void, LifecycleError> remove_cut_off_making(const state::ManagedStorage& storage);

// The lock files an interrupted ref write of ours leaves for these skills' refs and the batch
// import's scratch branches (a held packed-refs lock is left to its holder: the packed way
// steps aside for it). Only called by a journaled change
// under the mutation lock, about to write these very refs: no git of ours runs beside it.
std::expected<void, LifecycleError> clear_own_locks(const state::ManagedStorage& storage,
                                                    std::span<const std::string> center_ids);

// What is wrong with the recorded history: the repository lost, or skills whose newest
// recorded version has no ref. Nothing when it is whole or no version is recorded.
struct HistoryDamage {
  // "repository_missing" or "refs_missing".
  std::string state;
  std::vector<std::string> center_ids;
  // The folder or refs at fault and what to do next.
  std::string detail;
};
std::expected<std::optional<HistoryDamage>, LifecycleError> history_damage(const state::ManagedStorage& storage);

// Each skill with a recorded version and its newest recorded commit, by skill id.
std::expected<std::vector<std::pair<std::string, std::string>>, LifecycleError> recorded_heads(
    const state::ManagedStorage& storage);

}  // namespace orvane::persistence::lifecycle::version_ledger
