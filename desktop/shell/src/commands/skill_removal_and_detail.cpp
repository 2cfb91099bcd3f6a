// One library skill in full (`skill_detail`), its removal after a preview, and showing its entry
// in an agent's skill folder in the file manager.
#include "runtime_call.hpp"

#include "orvane/catalog/port_records.hpp"
#include "orvane/skills/removal.hpp"
#include "orvane/skills/skill_detail.hpp"

namespace orvane::desktop::commands {
namespace {

namespace detail = skills::skill_detail;

}  // namespace

// Takes the detail by value and changes that copy, so the record passed by the `skill_detail`
// command below, which is const, stays as the runtime returned it.
detail::SkillDetail with_codes_as_messages(detail::SkillDetail skill) {
  for (auto& application : skill.applications) with_code_as_message(application.agent.availability);
  // Only a history that has a code gets its message replaced. Without one, the message is left as
  // it is.
  if (skill.versions.unavailable_code) skill.versions.unavailable_message = *skill.versions.unavailable_code;
  return skill;
}

void add_skill_removal_and_detail_commands(CommandTable& table) {
  table.add("skill_detail", InlineCommand{[](CommandContext& context, const Arguments& arguments) -> Reply {
    ORVANE_TRY(center_id, arguments.required<std::string>("centerId"));
    // The id can be captured by reference because `call_now` finishes the call before this
    // function returns.
    return call_now(
        context.state, [&](Runtime& runtime) { return runtime.skill_detail(*center_id); },
        [](const detail::SkillDetail& skill) { return detail::to_json(with_codes_as_messages(skill)); });
  }});
  // Runs on the calling worker like `skill_detail`. It emits no event, and the result is written
  // with its own `to_json`.
  table.add("preview_skill_removal", InlineCommand{[](CommandContext& context, const Arguments& arguments) -> Reply {
    ORVANE_TRY(center_id, arguments.required<std::string>("centerId"));
    return call_now(context.state, [&](Runtime& runtime) { return runtime.preview_skill_removal(*center_id); });
  }});
  // The keys are listed in the order of the operation's parameters. Both are text, so swapping
  // them would still compile and pass the confirmation as the id. A removal that fails does not
  // reload the skills page.
  table.add("remove_skill", two_text_runtime_command<&Runtime::remove_skill>(
                                "centerId", "confirmation", {Emit::OnSuccess, {event::skills_invalidated}}));
  table.add("reveal_skill_location", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                         -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(center_id, arguments.required<std::string>("centerId"));
    ORVANE_TRY(agent_id, arguments.required<std::string>("agentId"));
    ORVANE_TRY(lease, lease_runtime(context.state));
    // The operation returns no value, so the answer is null. `NoResult` cannot be called, so if
    // the operation ever returned something, this would stop compiling until a real writer is
    // given.
    return runtime_step(
        std::move(*lease),
        [center_id = *center_id, agent_id = *agent_id](Runtime& runtime) {
          return runtime.reveal_skill_location(center_id, agent_id);
        },
        NoResult{});
  }));
}

}  // namespace orvane::desktop::commands
