#pragma once
// Rebuilding a published artifact from the version repository. A hash names its bytes: an
// artifact that is gone, or whose files no longer hash to its name, is written again from the
// commit of a version recorded under that hash, checked against the hash before it is
// published, and the damaged copy set aside and deleted.
//
// Runs under the caller's mutation lock. Each step leaves the store in a state the next repair
// mends again (an artifact missing, or published whole), so it needs no journal row of its own.
// Failures are plain texts; where no version holds the bytes the text is
// "version_artifact_missing: " naming the skill and the hash.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/content-contracts/library_records.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::persistence::lifecycle::artifact_repair {

enum class ArtifactCondition { Sound, Missing, Changed };

// Whether the published artifact of the hash is there and holds bytes that hash to its name.
std::expected<ArtifactCondition, LifecycleError> condition(const state::ManagedStorage& storage, std::string_view artifact_hash);

// Leaves the artifact of the hash sound: a missing one is rebuilt, and a changed one too when
// `replace_changed` (a change through an agent's link is kept otherwise: it may be the user's
// unsaved edit). `preferred_revision` is tried first (the version a restore names). Without
// git a missing artifact cannot be rebuilt and fails as above.
std::expected<void, LifecycleError> ensure_artifact(const state::ManagedStorage& storage,
                                                const std::optional<std::filesystem::path>& git,
                                                const content_contracts::CenterSnapshot& center,
                                                std::string_view artifact_hash, bool replace_changed,
                                                const std::optional<std::string>& preferred_revision = std::nullopt);
// The same, asking for git only once the artifact is found to need rebuilding: a sound one is
// taken as it is with no git run.
std::expected<void, LifecycleError> ensure_artifact(const state::ManagedStorage& storage,
                                                const std::function<std::optional<std::filesystem::path>()>& git,
                                                const content_contracts::CenterSnapshot& center,
                                                std::string_view artifact_hash, bool replace_changed);

// The text of bytes found nowhere.
std::string bytes_missing_text(const content_contracts::CenterSnapshot& center, std::string_view artifact_hash);

}  // namespace orvane::persistence::lifecycle::artifact_repair
