#pragma once
// The content history of library skills in the private bare repository `versions.git` of the
// data directory. Each version is one commit whose tree holds the files of the skill's artifact
// directory (`content/sha256/<hash>`); one ref per skill, `refs/skills/<center id>`, names the
// newest published commit.
//
// Two phases fit the mutation journal: `prepare_version` writes the commit objects and reports
// the ref's value but moves nothing; `finalize_version_ref` moves the ref from that recorded
// value to the new commit and `rollback_version_ref` moves it back, each only while the ref
// still holds the value the caller expects (compare-and-swap, "version_ref_changed" otherwise).
// Both are idempotent, so recovery can simply repeat them.
//
// Every git call runs through the storage's process runner with the shared git environment
// (no system or global configuration). Trees are built from the artifact's own file list,
// every regular file a blob (100755 when its owner may execute it, else 100644), whatever its
// name: a folder named `.git` inside a skill is content like any other. Folders without files
// are not recorded. Failures are plain texts ("version_git_failed: " and git's message, a
// runner's code, "unsafe center identifier", ...). Takes no lock: callers run inside journaled
// mutations. Commits prepared for mutations that never finish stay unreferenced.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/catalog/port_records.hpp"
#include "lifecycle/content_mutation.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "state/records/library_records.hpp"
#include "lifecycle/version_ledger.hpp"

namespace orvane::persistence::lifecycle::version_ledger {

inline constexpr std::string_view unsafe_center = "unsafe center identifier";
inline constexpr std::string_view ref_changed = "version_ref_changed";

// Creates the bare repository when its HEAD is missing (mode 0700).
std::expected<void, LifecycleError> ensure_repository(const state::ManagedStorage& storage, const std::filesystem::path& git);
// The message of a version's commit: the center, the artifact hash, the reason and the time.
std::string commit_message(std::string_view center_id, std::string_view artifact_hash, std::string_view reason);

// "refs/skills/" and the id.
std::string version_ref(std::string_view center_id);

// Creates the repository first when its HEAD is missing (mode 0700). Reads the ref; with
// `create` also commits the artifact's files with the parent `parent_override`, else the ref's
// value (a root commit when there is none), and returns the version with a new UUID v7 id.
std::expected<PreparedVersion, LifecycleError> prepare_version(
    const state::ManagedStorage& storage, const std::filesystem::path& git, const state::library::CenterSnapshot& center,
    std::string_view artifact_hash, std::string_view reason, bool create,
    const std::optional<std::string>& parent_override);

// The version of a "center_changes" mutation's new artifact: its center, new hash and reason,
// parented on the ref's current value.
std::expected<PreparedVersion, LifecycleError> prepare_center_change_version(
    const state::ManagedStorage& storage, const std::filesystem::path& git, const content::ContentMutation& mutation);

// Moves the ref to `revision` when it holds `previous` (absent: the ref must not exist); done
// already when it holds `revision`; nothing without a revision.
std::expected<void, LifecycleError> finalize_version_ref(const state::ManagedStorage& storage, const std::filesystem::path& git,
                                                     std::string_view center_id,
                                                     const std::optional<std::string>& previous,
                                                     const std::optional<std::string>& revision);

// Moves the ref back from `revision` to `previous` (deleting it when there was none); done
// already when it holds `previous` (or is absent with no previous); nothing without a revision.
std::expected<void, LifecycleError> rollback_version_ref(const state::ManagedStorage& storage, const std::filesystem::path& git,
                                                     std::string_view center_id,
                                                     const std::optional<std::string>& previous,
                                                     const std::optional<std::string>& revision);

// The skill's recorded versions (the `content_versions` rows), newest first: by creation time,
// then id, both descending; `current` is left false. Failures are the database's text.
std::expected<std::vector<catalog::port::ContentVersion>, LifecycleError> content_versions(const state::ManagedStorage& storage,
                                                                                       std::string_view center_id);

// The ledger as the library repository's port, over a copy of the storage.
class GitVersionLedger final : public VersionLedger {
public:
  explicit GitVersionLedger(state::ManagedStorage storage) : storage_(std::move(storage)) {}

  std::expected<PreparedVersion, state::StateError> prepare_version(
      const std::filesystem::path& git_executable, const state::library::CenterSnapshot& center,
      std::string_view artifact_hash, std::string_view reason, bool create_version,
      const std::optional<std::string>& parent_revision) override;
  std::expected<void, state::StateError> finalize_version_ref(const std::filesystem::path& git_executable,
                                                       std::string_view center_id,
                                                       const std::optional<std::string>& expected_previous,
                                                       const std::optional<std::string>& new_revision) override;
  std::expected<void, state::StateError> rollback_version_ref(const std::filesystem::path& git_executable,
                                                       std::string_view center_id,
                                                       const std::optional<std::string>& expected_previous,
                                                       const std::optional<std::string>& new_revision) override;
  std::expected<std::vector<PreparedVersion>, state::StateError> prepare_versions(
      const std::filesystem::path& git_executable, std::span<const VersionRequest> requests) override;
  std::expected<void, state::StateError> finalize_version_refs(const std::filesystem::path& git_executable,
                                                        std::span<const VersionRefMove> moves) override;

private:
  state::ManagedStorage storage_;
};

}  // namespace orvane::persistence::lifecycle::version_ledger
