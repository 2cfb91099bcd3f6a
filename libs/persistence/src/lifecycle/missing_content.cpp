#include "orvane/persistence/lifecycle/missing_content.hpp"

#include <system_error>

#include "lifecycle/artifact_repair.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/lifecycle/lifecycle_error.hpp"
#include "orvane/persistence/state/layout_carry_over.hpp"
#include "orvane/persistence/lifecycle/managed_catalog.hpp"
#include "orvane/persistence/state/state_error.hpp"

namespace orvane::persistence::lifecycle {

namespace {

namespace repair = lifecycle::artifact_repair;

// An artifact edited in place before the store was read-only: once every skill of it has its
// own working folder (which kept the edit), the artifact gets its version's bytes back. Once no
// link leads into the store any more, a change there is no one's edit and is mended at once.
// Where no version holds the bytes it stays as it is.
void repair_changed(const state::ManagedStorage& storage, const std::filesystem::path& git,
                    const std::vector<content_contracts::CenterSnapshot>& skills,
                    const content_contracts::CenterSnapshot& skill, bool store_sealed) {
  auto condition = repair::condition(storage, skill.artifact_hash);
  if (!condition || *condition != repair::ArtifactCondition::Changed) return;
  for (const auto& other : skills) {
    if (store_sealed) break;
    if (other.artifact_hash != skill.artifact_hash) continue;
    if (!storage.file_system().is_directory(storage.working_path(other.id, other.artifact_hash)).value_or(false)) return;
  }
  (void)repair::ensure_artifact(storage, git, skill, skill.artifact_hash, true);
}

}  // namespace

std::expected<std::vector<state::RecoveryFailure>, LifecycleError> restore_missing_artifacts(
    const state::ManagedStorage& storage, const std::filesystem::path& git_executable) {
  ORVANE_TRY(guard, storage.mutation_coordinator().acquire());
  auto skills = ManagedCatalog(storage).list_skills();
  if (!skills) {
    return std::unexpected(
        base::caused_by(state::StateError::unreadable(std::string(skills.error().message())), skills.error()));
  }
  std::vector<state::RecoveryFailure> failures;
  const bool sealed = state::layout_carry_over::settled(storage);
  for (const auto& skill : *skills) {
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(storage.artifact_path(skill.artifact_hash), error))) {
      repair_changed(storage, git_executable, *skills, skill, sealed);
      continue;
    }
    auto repaired =
        lifecycle::artifact_repair::ensure_artifact(storage, git_executable, skill, skill.artifact_hash, false);
    if (!repaired) failures.push_back({skill.id, "artifact", "", std::string(repaired.error().message())});
  }
  // The working folders of rebuilt artifacts, where their links lead.
  if (auto seeded = state::layout_carry_over::carry_over(storage, true); !seeded)
    failures.push_back({"", "working_folders", "", std::string(seeded.error().message())});
  return failures;
}

}  // namespace orvane::persistence::lifecycle
