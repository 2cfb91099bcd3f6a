#include "orvane/persistence/lifecycle/missing_content.hpp"

#include <system_error>

#include "lifecycle/artifact_repair.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/lifecycle/layout_carry_over.hpp"
#include "orvane/persistence/lifecycle/managed_catalog.hpp"

namespace orvane::persistence {

std::expected<std::vector<RecoveryFailure>, PersistenceError> restore_missing_artifacts(
    const ManagedStorage& storage, const std::filesystem::path& git_executable) {
  ORVANE_TRY(guard, storage.mutation_coordinator().acquire());
  auto skills = ManagedCatalog(storage).list_skills();
  if (!skills) return std::unexpected(PersistenceError::unreadable(std::string(skills.error().message())));
  std::vector<RecoveryFailure> failures;
  for (const auto& skill : *skills) {
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(storage.artifact_path(skill.artifact_hash), error)))
      continue;
    auto repaired =
        skill_lifecycle_store::artifact_repair::ensure_artifact(storage, git_executable, skill, skill.artifact_hash, false);
    if (!repaired) failures.push_back({skill.id, "artifact", "", std::string(repaired.error().message())});
  }
  // The working folders of rebuilt artifacts, where their links lead.
  if (auto seeded = layout_carry_over::carry_over(storage, true); !seeded)
    failures.push_back({"", "working_folders", "", std::string(seeded.error().message())});
  return failures;
}

}  // namespace orvane::persistence
