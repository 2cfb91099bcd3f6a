// The library view with the built-in skills merged in, and the operations on built-ins: their
// rows come from the definitions the built-in source remembers, the discovery state, the
// library and the user's hidden set.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "bundled_skills_provider.hpp"
#include "orvane/bootstrap/runtime_operations.hpp"
#include "orvane/content-contracts/library_capability.hpp"
#include "orvane/persistence/state/discovery_repository.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/settings-contracts/settings_store.hpp"
#include "orvane/skills/skills_feature.hpp"
#include "orvane/source-contracts/stable_ids.hpp"
#include "runtime_calls.hpp"
#include "runtime_state.hpp"

namespace orvane::bootstrap {
namespace {

using content_contracts::LibraryError;
using skills::model::BuiltInSkill;

// The code a frozen agent is left out with: the code its skills' changes are refused with.
constexpr std::string_view frozen_agent_code = "agent_extension_inactive";

RuntimeError builtin_not_found(std::string_view name) {
  return skills::SkillsError::unavailable("builtin_not_found", "Built-in Skill was not found: " + std::string(name));
}

std::vector<std::string> enabled_agents(const skills::model::SkillsSnapshot& snapshot, std::string_view center_id) {
  std::vector<std::string> agents;
  const auto row = std::ranges::find(snapshot.skills, center_id, &skills::model::SkillRow::id);
  if (row == snapshot.skills.end()) return agents;
  for (const auto& detail : row->applications)
    if (detail.application.state == agent_applications::ApplicationState::Enabled) agents.push_back(detail.agent.id);
  return agents;
}

// The built-in skills' rows as the store has them; which agents have each one enabled is left
// to the library's rows. Reads only (each through the store's connection, which any thread may use).
Runtime::Result<std::vector<BuiltInSkill>> stored_built_ins(
    persistence::state::discovery_repository::DiscoveryStore& discovery, settings_contracts::SettingsStore& settings,
    content_contracts::LibraryCapability& library) {
  ORVANE_TRY(catalogs, discovery.provider_catalogs(builtin_skills::provider_id));
  const sources::SourceCatalog* source = catalogs->empty() ? nullptr : &catalogs->front();
  const bool source_present = source != nullptr;
  ORVANE_TRY(stored, settings.read());
  const auto& hidden = stored->overrides.hidden_built_in_skill_ids;

  const auto definitions =
      source_present ? builtin_skills::stored_definitions(source->metadata) : std::vector<builtin_skills::StoredDefinition>{};
  std::vector<BuiltInSkill> built_ins;
  for (const auto& definition : definitions) {
    auto item_id = source_contracts::stable_candidate_id(builtin_skills::source_id(), content_contracts::ContentKind::Skill,
                                                         definition.id);
    if (!item_id)
      return std::unexpected(
          base::caused_by(LibraryError::invalid_content(std::string(item_id.error().message())), item_id.error()));
    BuiltInSkill row;
    row.id = definition.id;
    row.item_id = *item_id;
    row.name = definition.name;
    row.descriptions = {definition.zh_cn, definition.en};
    row.hidden = hidden.contains(definition.id);
    const sources::SourceCatalog::Item* candidate = nullptr;
    if (source_present) {
      const auto found = std::ranges::find(source->items, *item_id, &sources::SourceCatalog::Item::id);
      if (found != source->items.end()) candidate = &*found;
    }
    row.source_missing = candidate == nullptr;

    ORVANE_TRY(managed, library.center_by_origin(*item_id));
    if (*managed) {
      row.center_id = (*managed)->id;
      row.update_available = candidate != nullptr && candidate->content_hash.has_value() &&
                             *candidate->content_hash != (*managed)->artifact_hash;
    } else if (candidate != nullptr) {
      ORVANE_TRY(named, library.center_by_name(definition.name));
      if (*named) {
        row.conflicting_center_id = (*named)->id;
        row.name_conflict = true;
      }
    }
    built_ins.push_back(std::move(row));
  }
  return built_ins;
}

// An agent whose extension is not active (removed, disabled, failing to load) is no configured
// agent of this process, yet the skills linked for it are frozen: it is shown left out, with why.
void append_frozen_agents(skills::model::SkillsSnapshot& snapshot, const std::vector<Runtime::State::FrozenAgent>& frozen) {
  for (const auto& agent : frozen) {
    const auto listed = [&](const skills::model::AgentDescriptor& descriptor) { return descriptor.id == agent.agent_id; };
    if (std::ranges::any_of(snapshot.agents, listed)) continue;
    if (std::ranges::any_of(snapshot.left_out_agents, [&](const auto& out) { return listed(out.agent); })) continue;
    skills::model::AgentDescriptor descriptor;
    descriptor.id = agent.agent_id;
    descriptor.display_name = agent.name;
    descriptor.display_name_key = "agents." + agent.agent_id;
    descriptor.order = std::numeric_limits<std::uint16_t>::max();
    descriptor.availability = agent_contracts::AgentAvailability::make_unavailable(std::string(frozen_agent_code), agent.reason);
    descriptor.can_create_root = false;
    snapshot.left_out_agents.push_back({std::move(descriptor), std::string(frozen_agent_code), agent.reason});
  }
}

}  // namespace

Runtime::Result<skills::model::SkillsSnapshot> Runtime::skills_snapshot(std::optional<std::string_view> agent_id,
                                                                        skills::RowWatcher* watcher) const {
  // The built-ins' reads go beside the library's rows; a failure of the library view still comes first.
  std::optional<Result<std::vector<BuiltInSkill>>> built_ins;
  const auto read_built_ins = [&] {
    built_ins = stored_built_ins(*state_->discovery_state, *state_->settings_store, *state_->library);
  };
  ORVANE_TRY(snapshot, state_->skills->query(agent_id, read_built_ins, watcher));
  if (!built_ins) read_built_ins();
  if (!*built_ins) return std::unexpected(std::move(built_ins->error()));
  for (auto& row : **built_ins)
    if (row.center_id) row.installed_agent_ids = enabled_agents(*snapshot, *row.center_id);
  snapshot->built_ins = std::move(**built_ins);
  append_frozen_agents(*snapshot, state_->frozen_agents);
  return std::move(*snapshot);
}

Runtime::Result<std::vector<BuiltInSkill>> Runtime::built_in_skills() const {
  ORVANE_TRY(snapshot, skills_snapshot(std::nullopt));
  return std::move(snapshot->built_ins);
}

Runtime::Result<std::vector<BuiltInSkill>> Runtime::set_built_in_hidden(std::string_view built_in_id, bool hidden) {
  ORVANE_TRY(listed, built_in_skills());
  if (std::ranges::find(*listed, built_in_id, &BuiltInSkill::id) == listed->end())
    return std::unexpected(builtin_not_found(built_in_id));
  ORVANE_TRY(lease, calls::enter_change(state_->gate, *state_->storage));
  ORVANE_TRY(stored, state_->settings_store->read());
  auto next = *stored;
  next.revision += 1;
  if (hidden) next.overrides.hidden_built_in_skill_ids.insert(std::string(built_in_id));
  else next.overrides.hidden_built_in_skill_ids.erase(std::string(built_in_id));
  ORVANE_TRY_VOID(state_->settings_store->save(*stored, next));
  return built_in_skills();
}

Runtime::Result<void> Runtime::install_built_in_skill(std::string_view name) {
  return std::unexpected(builtin_not_found(name));
}

}  // namespace orvane::bootstrap
