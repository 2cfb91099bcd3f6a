// Two contents of one skill side by side: the library copy against the same-name folder in an
// agent's skill directory, or against a discovered item. Neither changes anything or emits.
#include "runtime_call.hpp"

namespace orvane::desktop::commands {

void add_content_comparison_commands(CommandTable& table) {
  table.add("compare_agent_content", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                         -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(center_id, arguments.required<std::string>("centerId"));
    ORVANE_TRY(agent_id, arguments.required<std::string>("agentId"));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return runtime_step(std::move(*lease), [center_id = *center_id, agent_id = *agent_id](Runtime& runtime) {
      return runtime.compare_agent_content(center_id, agent_id);
    });
  }));
  table.add("compare_discovery_content", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                             -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(item_id, arguments.required<std::string>("itemId"));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return runtime_step(std::move(*lease),
                        [item_id = *item_id](Runtime& runtime) { return runtime.compare_discovery_content(item_id); });
  }));
}

}  // namespace orvane::desktop::commands
