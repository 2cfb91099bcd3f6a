#pragma once
// The content change the crash tests cut short: skill "skill-1" ("Writer") gets the bundle "v2"
// ("sync") or its baseline version back ("restore"), with the system git, telling each journaled
// step to `after_step`.

#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/content-contracts/content_bundle.hpp"
#include "lifecycle/content_steps.hpp"
#include "orvane/persistence/state/skill_metadata.hpp"

namespace orvane::persistence::testing::content {

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The skill's content with `body` in its SKILL.md, under the given name.
inline content_contracts::ContentBundle bundle(std::string_view body, std::string name = "Writer") {
  return content_contracts::ContentBundle{"i1",
                                          std::move(name),
                                          {"notes"},
                                          {{"SKILL.md", bytes("# Writer\n" + std::string(body) + "\n"), false},
                                           {"notes/usage.txt", bytes("use it\n"), false}}};
}

inline bool run_content_change(const state::ManagedStorage& storage, std::string_view kind,
                               const lifecycle::StepObserver& after_step) {
  auto skill = state::skill(storage, "skill-1");
  if (!skill || !*skill) return false;
  const std::filesystem::path git = "/usr/bin/git";
  if (kind == "sync")
    return lifecycle::content::publish_skill_bundle_locked(storage, **skill, bundle("v2"), "source_sync",
                                                                      git, std::nullopt, after_step)
        .has_value();
  std::string hash;
  {
    auto held = storage.state_store().connection();
    if (!held) return false;
    auto statement = held->connection().prepare("SELECT artifact_hash FROM content_versions WHERE reason = 'baseline'");
    if (!statement || !statement->step().value_or(false)) return false;
    hash = statement->column_text(0);
  }
  return lifecycle::publish_existing_artifact(storage, **skill, hash, "version_restore", git, after_step)
      .has_value();
}

}  // namespace orvane::persistence::testing::content
