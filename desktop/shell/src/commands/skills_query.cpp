// The library view: `skills_snapshot`. An unavailable agent's message is answered as its code,
// so the front end reads one stable text in both fields.
#include "runtime_call.hpp"

#include "orvane/skills/model.hpp"

namespace orvane::desktop::commands {

void with_code_as_message(agent_contracts::AgentAvailability& availability) {
  if (!availability.available) availability.message = availability.code;
}

// Takes the snapshot by value, as the command's writer has only a const reference to give; the
// rewriting therefore happens in a copy.
skills::model::SkillsSnapshot with_codes_as_messages(skills::model::SkillsSnapshot snapshot) {
  for (auto& agent : snapshot.agents) with_code_as_message(agent.availability);
  for (auto& left_out : snapshot.left_out_agents) {
    with_code_as_message(left_out.agent.availability);
    // Unlike the availability message, which changes only for an unavailable agent, the reason for
    // leaving an agent out is replaced in every case.
    left_out.message = left_out.code;
  }
  return snapshot;
}

void add_skills_query_commands(CommandTable& table) {
  table.add("skills_snapshot", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                   -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(agent_id, arguments.optional<std::string>("agentId"));
    ORVANE_TRY(lease, lease_runtime(context.state));
    // No invalidations are passed: reading the snapshot must not tell the page to reload, which
    // would read it again.
    return runtime_step(
        std::move(*lease),
        [agent_id = std::move(*agent_id)](Runtime& runtime) {
          // The view points into the string the step owns, so it stays valid during the call. A
          // missing agentId becomes nullopt, not an empty text.
          return runtime.skills_snapshot(agent_id ? std::optional<std::string_view>(*agent_id) : std::nullopt);
        },
        [](const skills::model::SkillsSnapshot& snapshot) { return to_json(with_codes_as_messages(snapshot)); });
  }));
}

}  // namespace orvane::desktop::commands
