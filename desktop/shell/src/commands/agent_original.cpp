// Saved agent originals: previewing and restoring one in place of the library skill's managed
// link, and exporting a copy of one to a folder the user chose. The restore and the export
// invalidate the skills view once their runtime call returned.
#include "runtime_call.hpp"

#include <nlohmann/json.hpp>

#include "orvane/catalog/port_records.hpp"
#include "orvane/skills/agent_original.hpp"
#include "orvane/skills/model.hpp"

namespace orvane::desktop::commands {
namespace {

namespace original = skills::agent_original;

// The two request readers take the argument's text.
template <typename Reader>
auto from_text(const Reader& reader) {
  return [&reader](const nlohmann::json& value) { return reader(value.dump()); };
}

}  // namespace

void add_agent_original_commands(CommandTable& table) {
  table.add("preview_agent_original_restore", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                                  -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(center_id, arguments.required<std::string>("centerId"));
    ORVANE_TRY(agent_id, arguments.required<std::string>("agentId"));
    ORVANE_TRY(original_id, arguments.required<std::string>("originalId"));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return runtime_step(std::move(*lease), [center_id = *center_id, agent_id = *agent_id,
                                            original_id = *original_id](Runtime& runtime) {
      return runtime.preview_agent_original_restore(center_id, agent_id, original_id);
    });
  }));
  // Keys the request does not know are ignored.
  table.add("restore_agent_original", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                          -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(request, read_record(arguments, "request", from_text(original::read_restore_agent_original_request)));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return runtime_step(
        std::move(*lease), [request = std::move(*request)](Runtime& runtime) { return runtime.restore_agent_original(request); },
        row_result, skills_after_return);
  }));
  // A key the request does not know refuses it.
  table.add("export_agent_original", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                         -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(request, read_record(arguments, "request", from_text(original::read_export_agent_original_request)));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return runtime_step(
        std::move(*lease), [request = std::move(*request)](Runtime& runtime) { return runtime.export_agent_original(request); },
        [](const catalog::port::OperationResult<std::filesystem::path>& exported) {
          nlohmann::ordered_json value = nlohmann::ordered_json::object();
          value["operationId"] = exported.operation_id;
          value["affected"] = exported.affected;
          value["value"] = exported.value.string();
          return value;
        },
        skills_after_return);
  }));
}

}  // namespace orvane::desktop::commands
