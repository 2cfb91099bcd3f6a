#pragma once
// Small pieces shared by the import's journal, entries and native steps.

#include <expected>
#include <filesystem>
#include <string_view>
#include <variant>

#include "orvane/persistence/state/directory_links.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/state_store.hpp"
#include "snapshot/apply_errors.hpp"
#include "orvane/sync-contracts/port_errors.hpp"

namespace orvane::persistence::snapshot {

// Units of work of the import report their own failures (poisoned lock, BEGIN, COMMIT) by the
// import's storage mapping.
}  // namespace orvane::persistence::snapshot

namespace orvane::persistence::state {

template <>
struct StateErrorConversion<sync_contracts::SnapshotApplyError> {
  static sync_contracts::SnapshotApplyError convert(state::StateError error) {
    return snapshot::snapshot_import::storage_error(error);
  }
};

}  // namespace orvane::persistence::state

namespace orvane::persistence::snapshot::snapshot_import::support {

using sync_contracts::SnapshotApplyError;

inline std::unexpected<SnapshotApplyError> fail(SnapshotApplyError::Kind kind) {
  return std::unexpected(SnapshotApplyError(kind));
}
inline std::unexpected<SnapshotApplyError> device_conflict() { return fail(SnapshotApplyError::Kind::DeviceConflict); }
inline std::unexpected<SnapshotApplyError> state_failed() { return fail(SnapshotApplyError::Kind::StateFailed); }
// A failed file step, with its text: a full disk must say so.
inline std::unexpected<SnapshotApplyError> state_failed(std::string detail) {
  return std::unexpected(SnapshotApplyError::state_failed(std::move(detail)));
}
inline std::unexpected<SnapshotApplyError> state_incomplete() { return fail(SnapshotApplyError::Kind::StateIncomplete); }

// The artifact directory of a content hash, the hash text exactly as given.
inline std::filesystem::path artifact_directory(const state::ManagedStorage& storage, std::string_view hash) {
  return storage.content_root() / "sha256" / std::string(hash);
}

// The entry leads to the artifact by its link, or holds an equal copy of it; a check that
// cannot be made counts as not.
inline bool leads_to(const std::filesystem::path& entry, const std::filesystem::path& target,
                     const base::FileSystem& files = state::real_files()) {
  auto redirect = state::redirect_points_to(entry, target, files);
  if (!redirect) return false;
  if (*redirect) return true;
  auto same = state::entity_matches(entry, target, files);
  return same && *same;
}

// The center mutation policy for one library skill: a refusal names the blocking agents, a
// storage failure is "state_failed".
inline std::expected<void, SnapshotApplyError> allow_change(const state::ManagedStorage& storage, std::string_view center_id) {
  auto check = storage.validate_center_mutation(center_id);
  if (const auto* refused = std::get_if<state::FrozenAgentMutation>(&check))
    return std::unexpected(SnapshotApplyError::agent_extension_inactive(refused->agent_ids()));
  if (std::holds_alternative<std::string>(check)) return state_failed();
  return {};
}

}  // namespace orvane::persistence::snapshot::snapshot_import::support
