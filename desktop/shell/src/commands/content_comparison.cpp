// Two contents of one skill side by side: the library copy against the same-name folder in an
// agent's skill directory. It changes nothing and emits nothing. (The library copy against a
// discovered item is the Discover page's `compare_discovery_content`.)
#include "runtime_call.hpp"

#include "orvane/content-contracts/content_comparison.hpp"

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
}

}  // namespace orvane::desktop::commands
