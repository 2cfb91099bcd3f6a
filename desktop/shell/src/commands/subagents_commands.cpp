// The subagents page: its snapshot, previews and changes of subagents, the stored outcome of a
// change, and descriptions drafted by an agent's tool. A change invalidates the subagents view,
// then the skills view, once its runtime call returned.
#include "runtime_call.hpp"

#include <nlohmann/json.hpp>

#include "orvane/agent-contracts/agent_invocation.hpp"
#include "orvane/subagents/description_drafts.hpp"
#include "orvane/subagents/subagent_records.hpp"
#include "orvane/subagents/subagent_requests.hpp"
#include "orvane/subagents/subagent_views.hpp"

namespace orvane::desktop::commands {
namespace {

namespace feature = orvane::subagents;

// These are the reads. The snapshot hands back a step that owns its lease, while the other two
// build their reply inside the handler.
void add_subagent_queries(CommandTable& table) {
  table.add("subagents_snapshot", BlockingCommand([](CommandContext& context, const Arguments&)
                                                      -> std::expected<BlockingStep, Rejection> {
    // A runtime that can't be leased ends the command here with a rejection. Otherwise the lease
    // moves into the step, so it lasts as long as the step needs the runtime.
    ORVANE_TRY(lease, lease_runtime(context.state));
    return runtime_step(std::move(*lease), [](Runtime& runtime) { return runtime.subagents_snapshot(); });
  }));
  table.add("subagent_operation", InlineCommand{[](CommandContext& context, const Arguments& arguments) -> Reply {
    ORVANE_TRY(operation_id, arguments.required<std::string>("operationId"));
    // The lambda holds operation_id by reference, so it must run before this handler returns. A
    // step that outlives the handler has to own its values, as those in add_subagent_changes do.
    return call_now(
        context.state, [&](Runtime& runtime) { return runtime.subagent_operation(*operation_id); },
        [](const std::optional<feature::SubagentOperation>& operation) {
          // An id with no operation is a normal answer, JSON null, and not a rejection.
          return operation ? feature::to_json(*operation) : nlohmann::ordered_json(nullptr);
        });
  }});
  table.add("subagent_description_agents", InlineCommand{[](CommandContext& context, const Arguments&) -> Reply {
    ORVANE_TRY(lease, lease_runtime(context.state));
    auto agents = nlohmann::ordered_json::array();
    // No agents gives an empty array, not null.
    for (const auto& agent : (*lease)->runtime()->subagent_description_agents()) agents.push_back(to_json(agent));
    return agents;
  }});
}

// The three commands that take a request parse it before they lease the runtime, so a malformed
// request is rejected without touching the runtime. Each then moves the parsed request into the
// closure of its step.
void add_subagent_changes(CommandTable& table) {
  table.add("preview_subagent", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                    -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(request, read_record(arguments, "request", feature::subagent_request_from_json));
    ORVANE_TRY(lease, lease_runtime(context.state));
    // The step is returned to the caller, so the closure owns the request; a reference to the
    // local would dangle. A preview passes no invalidations, since it leaves the views as they
    // are.
    return runtime_step(std::move(*lease),
                        [request = std::move(*request)](Runtime& runtime) { return runtime.preview_subagent(request); });
  }));
  table.add("command_subagent", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                    -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(request, read_record(arguments, "request", feature::subagent_request_from_json));
    ORVANE_TRY(lease, lease_runtime(context.state));
    // ToJson{} is spelled out because the invalidations come after it in the argument list. The
    // list order is the order in which the two views are told.
    return runtime_step(
        std::move(*lease), [request = std::move(*request)](Runtime& runtime) { return runtime.command_subagent(request); },
        ToJson{}, Invalidations{Emit::OnReturn, {event::subagents_invalidated, event::skills_invalidated}});
  }));
  table.add("subagent_description_draft", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                              -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(request, read_record(arguments, "request", feature::description_draft_request_from_json));
    ORVANE_TRY(lease, lease_runtime(context.state));
    // The draft is plain text, so its own converter wraps it as a JSON string. No view is
    // invalidated, because the text is only returned to the page.
    return runtime_step(
        std::move(*lease),
        [request = std::move(*request)](Runtime& runtime) { return runtime.subagent_description_draft(request); },
        [](const std::string& text) { return nlohmann::ordered_json(text); });
  }));
  table.add("cancel_subagent_description_draft",
            InlineCommand{[](CommandContext& context, const Arguments& arguments) -> Reply {
              // The id names the draft to stop, so the page has to keep the one that belongs to
              // its draft request.
              ORVANE_TRY(request_id, arguments.required<std::string>("requestId"));
              ORVANE_TRY(lease, lease_runtime(context.state));
              return nlohmann::ordered_json((*lease)->runtime()->cancel_subagent_description_draft(*request_id));
            }});
}

}  // namespace
}  // namespace orvane::desktop::commands

namespace orvane::desktop {

void add_subagent_commands(CommandTable& table) {
  commands::add_subagent_queries(table);
  commands::add_subagent_changes(table);
}

}  // namespace orvane::desktop
