#pragma once
// Disk checks shared by the entry steps.

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "orvane/base/try.hpp"
#include "orvane/persistence/state/directory_links.hpp"

namespace orvane::persistence::agents {

// The identity of the name, or none when nothing stands there; other failures are returned.
inline base::Result<std::optional<state::EntryIdentity>, state::EntryFailure> present_identity(
    const std::filesystem::path& path, const base::FileSystem& files) {
  auto identity = state::links::identity(path, files);
  if (identity) return std::optional<state::EntryIdentity>(*identity);
  ORVANE_TRY(present, state::links::exists(path, files));
  if (!*present) return std::optional<state::EntryIdentity>();
  return std::unexpected(identity.error());
}

// True when the name has the given identity; false when it is missing or another entity.
inline base::Result<bool, state::EntryFailure> has_identity(const std::filesystem::path& path,
                                                            const state::EntryIdentity& expected,
                                                            const base::FileSystem& files) {
  ORVANE_TRY(identity, present_identity(path, files));
  return identity->has_value() && **identity == expected;
}

// The staged-link test: a redirect to the target whose identity is the recorded staged one.
inline bool is_staged_link(const state::LinkSight& sight, const std::optional<state::EntryIdentity>& staged) {
  return sight.points_to_target && staged && sight.identity == *staged;
}

inline base::Result<bool, state::EntryFailure> staged_link_test(const std::filesystem::path& path,
                                                                const std::filesystem::path& target,
                                                                const std::optional<state::EntryIdentity>& staged,
                                                                const base::FileSystem& files) {
  ORVANE_TRY(sight, state::look_at_link(path, target, files));
  return sight->has_value() && is_staged_link(**sight, staged);
}

// A side name is removed again after an attempt the system failed, its checks made anew each
// time: a passing fault (EIO, EAGAIN) must not leave a temporary name behind a change that
// answers done. Any other failure (a name that is not ours) is answered at once.
inline constexpr int side_name_removal_attempts = 3;

template <typename Attempt>
base::Result<void, state::EntryFailure> removed_with_retries(const Attempt& attempt) {
  base::Result<void, state::EntryFailure> removed = attempt();
  for (int tried = 1; tried < side_name_removal_attempts && !removed; ++tried) {
    if (!state::failed_in_system(removed.error())) break;
    removed = attempt();
  }
  return removed;
}

// Removes a side name that holds this change's own link, recorded or left unrecorded by a
// crash. A missing name is fine; any other entity stays and needs recovery.
//
// A crash between creating a staged link and storing its identity leaves a link under this
// change's own side name that no record recognises. Such a name is unique to the change and
// only a link to the change's target, so removing it loses nothing.
inline base::Result<void, state::EntryFailure> remove_own_link(const std::filesystem::path& path,
                                                               const std::filesystem::path& target,
                                                               const std::optional<state::EntryIdentity>& staged,
                                                               const base::FileSystem& files) {
  return removed_with_retries([&]() -> base::Result<void, state::EntryFailure> {
    ORVANE_TRY(sight, state::look_at_link(path, target, files));
    if (!sight->has_value()) return {};
    // Ours when it is the staged link, or a link to the target no record names yet.
    const bool unrecorded = !staged && (*sight)->points_to_target;
    if (!is_staged_link(**sight, staged) && !unrecorded) return std::unexpected(state::recovery_required());
    // A link, so removed as one.
    auto removed = files.unlinkat(AT_FDCWD, path, 0);
    if (!removed && removed.error().value() != ENOENT)
      return std::unexpected(state::system_failure(removed.error().value()));
    return {};
  });
}

// Removes the entity at a side name while it is still the recorded original. A missing name is
// fine; another entity stays and needs recovery.
inline base::Result<void, state::EntryFailure> remove_original(const std::filesystem::path& path,
                                                               const state::EntryIdentity& original,
                                                               const base::FileSystem& files) {
  return removed_with_retries([&]() -> base::Result<void, state::EntryFailure> {
    ORVANE_TRY(occupant, present_identity(path, files));
    if (!*occupant) return {};
    if (**occupant != original) return std::unexpected(state::recovery_required());
    return state::links::remove_entity(path, files);
  });
}

}  // namespace orvane::persistence::agents
