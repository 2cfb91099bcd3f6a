// The Discover page's queries of the whole page, the state of a source operation, and the
// candidates' decisions, name conflicts and comparison.
#include <nlohmann/json.hpp>

#include "orvane/bootstrap/public_projection.hpp"
#include "orvane/content-contracts/content_comparison.hpp"
#include "orvane/desktop/discovery_commands.hpp"
#include "orvane/discovery/discovery_service.hpp"
#include "orvane/discovery/discovery_snapshot.hpp"
#include "orvane/source-contracts/source_provider_descriptor.hpp"
#include "orvane/sources/discovery_records.hpp"
#include "orvane/sources/source_operation_records.hpp"

#include "commands/discovery_support.hpp"

namespace orvane::desktop {
namespace discovery_commands {
namespace {

using bootstrap::Runtime;
using Json = nlohmann::ordered_json;

// One decision change: {"item_id","decision"}, or the same two values as a list in that order.
std::expected<sources::DecisionChange, base::Error> decision_change(const nlohmann::json& value) {
  // An object goes to the record reader unchanged. So does a string or a number, which leaves the
  // reader to word the refusal.
  if (!value.is_array()) return sources::decision_change_from_json(value);
  // The list form must hold exactly two values, because both are read by position below. A list of
  // one is refused with "invalid length 1, expected a list of 2 elements".
  if (value.size() != 2) {
    return std::unexpected(base::Error("invalid_decision_change", "invalid length " + std::to_string(value.size()) +
                                                                      ", expected a list of 2 elements"));
  }
  // Turns the list into the object form, so one reader checks both shapes: ["a", "b"] becomes
  // {"item_id": "a", "decision": "b"}. The types of the two values are not looked at here.
  return sources::decision_change_from_json(nlohmann::json{{"item_id", value[0]}, {"decision", value[1]}});
}

// Reads the whole list before the runtime is involved. Order and repeats are kept as sent, and an
// empty list is accepted and yields no changes.
std::expected<std::vector<sources::DecisionChange>, ShellError> decision_changes(const Arguments& arguments) {
  ORVANE_TRY(value, arguments.required<nlohmann::json>("changes"));
  if (!value->is_array()) return std::unexpected(arguments.failure("changes", "invalid type: expected a sequence"));
  std::vector<sources::DecisionChange> changes;
  for (const auto& entry : *value) {
    // The first entry that cannot be read ends the loop with a failure reported under "changes",
    // so a partly read list never reaches the runtime.
    ORVANE_TRY(change, arguments.read("changes", decision_change(entry)));
    changes.push_back(std::move(*change));
  }
  return changes;
}

// The result points into `text` and owns nothing, so the string must outlive it. The callers below
// pass a string captured by the running call. An empty string stays a present value; only a
// missing one becomes nullopt.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Runs as the After step of the commands that change decisions. A failed reply emits nothing. A
// successful one reloads the Discover page first and then the skills page.
void invalidate_discovery_and_skills(const Reply& reply, EventEmitter& events) {
  if (!reply) return;
  events.invalidate(event::discovery_invalidated);
  events.invalidate(event::skills_invalidated);
}

// Neither query takes arguments, so their prepare step cannot refuse and hands back the runtime
// call at once.
void add_page_queries(CommandTable& table) {
  table.add("source_providers", immediate([](const Arguments&) -> std::expected<RuntimeCall, Rejection> {
              return [](Runtime& runtime) -> Reply {
                return answer(runtime.source_providers(), [](const auto& providers) {
                  return list_json(providers, [](const auto& provider) {
                    // The provider arrives as const, so a copy is changed. Only its availability
                    // is replaced by the public projection; the other fields are written as the
                    // runtime returned them.
                    auto shown = provider;
                    shown.availability = bootstrap::public_projection::provider_availability(shown.availability);
                    return source_contracts::to_json(shown);
                  });
                });
              };
            }));
  table.add("discovery_snapshot", immediate([](const Arguments&) -> std::expected<RuntimeCall, Rejection> {
              return [](Runtime& runtime) -> Reply {
                // `answer` owns the result it was given and passes its value as a modifiable
                // lvalue, which is why the writer can take `auto&` here.
                return answer(runtime.discovery_snapshot(), [](auto& snapshot) {
                  return discovery::feature::to_json(bootstrap::public_projection::discovery_snapshot(snapshot));
                });
              };
            }));
}

// All three commands take the operation's id and pass what they answer through the public
// projection before writing it.
void add_operation_queries(CommandTable& table) {
  table.add("source_operation_status", immediate([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(id, arguments.required<std::string>("operationId"));
              // The id is copied into the call, because the call runs after this function has
              // returned and its locals are gone.
              return [id = *id](Runtime& runtime) -> Reply {
                // Two kinds of nothing are kept apart: a failed query becomes an error record,
                // while a successful query without an operation is answered as JSON null. The
                // return type is spelled out because the two returns have different types.
                return answer(runtime.source_operation(id), [](const auto& operation) -> Json {
                  if (!operation) return nullptr;
                  return sources::to_json(bootstrap::public_projection::source_operation(*operation));
                });
              };
            }));
  table.add("source_operation_preview", immediate([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(id, arguments.required<std::string>("operationId"));
              return [id = *id](Runtime& runtime) -> Reply {
                // This result does not go through `answer`: an empty preview is answered as null
                // instead of an error. The value is moved into the projection, so `preview` must
                // not be read afterwards.
                auto preview = runtime.source_operation_preview(id);
                if (!preview) return null_answer();
                return sources::to_json(bootstrap::public_projection::source_operation_preview(std::move(*preview)));
              };
            }));
  table.add("cancel_source_operation", immediate([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(id, arguments.required<std::string>("operationId"));
              return [id = *id](Runtime& runtime) -> Reply {
                // The view points at the id held by the call itself, which lives until the runtime
                // has returned. The operation in the answer has the same form as in
                // `source_operation_status`, and no event is emitted here.
                return answer(runtime.cancel_refresh_operation(std::string_view(id)), [](const auto& operation) {
                  return sources::to_json(bootstrap::public_projection::source_operation(operation));
                });
              };
            }));
}

// The commands that only look (preview and compare) are registered without an After step. The two
// that change something pass `invalidate_discovery_and_skills`.
void add_decision_commands(CommandTable& table) {
  // Reads its changes with the same function as `set_discovery_decisions`, so a list accepted for
  // the preview is also readable when it is set.
  table.add("preview_discovery_decisions", blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(changes, decision_changes(arguments));
              return [changes = std::move(*changes)](Runtime& runtime) -> Reply {
                return answer(runtime.preview_decisions(changes),
                              [](const auto& preview) { return discovery::to_json(preview); });
              };
            }));
  table.add("set_discovery_decisions",
            blocking(
                [](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
                  ORVANE_TRY(changes, decision_changes(arguments));
                  // A missing confirmation is not refused here. It stays an empty optional and
                  // reaches the runtime as nullopt, which leaves the decision about it to the
                  // runtime.
                  ORVANE_TRY(confirmation, arguments.optional<std::string>("confirmation"));
                  return [changes = std::move(*changes), confirmation = *confirmation](Runtime& runtime) -> Reply {
                    // `view` must be applied inside the call: it then points at the captured copy,
                    // not at a local of the prepare step that no longer exists.
                    return answer(runtime.set_confirmed_decisions(changes, view(confirmation)),
                                  [](const auto& ids) { return Json(ids); });
                  };
                },
                invalidate_discovery_and_skills));
  table.add("resolve_discovery_conflict",
            blocking(
                [](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
                  ORVANE_TRY(item_id, arguments.required<std::string>("itemId"));
                  ORVANE_TRY(value, arguments.required<nlohmann::json>("resolution"));
                  // The resolution is read in two steps: first as raw JSON, which must be present,
                  // then by the record reader. A value the reader does not accept is reported
                  // under "resolution".
                  ORVANE_TRY(resolution, arguments.read("resolution", sources::conflict_resolution_from_json(*value)));
                  // The new name is optional for every resolution. Whether the chosen resolution
                  // goes with it is not checked here.
                  ORVANE_TRY(new_name, arguments.optional<std::string>("newName"));
                  return [item_id = *item_id, resolution = *resolution, new_name = *new_name](Runtime& runtime) -> Reply {
                    return answer(runtime.resolve_discovery_conflict(item_id, resolution, view(new_name)),
                                  [](const auto& id) { return Json(id); });
                  };
                },
                invalidate_discovery_and_skills));
  // Runs on the blocking pool and has no After step, so the open pages are not reloaded by a
  // comparison.
  table.add("compare_discovery_content", blocking([](const Arguments& arguments) -> std::expected<RuntimeCall, Rejection> {
              ORVANE_TRY(item_id, arguments.required<std::string>("itemId"));
              return [item_id = *item_id](Runtime& runtime) -> Reply {
                return answer(runtime.compare_discovery_content(item_id),
                              [](const auto& comparison) { return content_contracts::to_json(comparison); });
              };
            }));
}

}  // namespace
}  // namespace discovery_commands

// Adds every group of the Discover page to the table. Nothing here touches the runtime; that
// happens when a command is called.
void add_discovery_commands(CommandTable& table) {
  discovery_commands::add_page_queries(table);
  discovery_commands::add_operation_queries(table);
  discovery_commands::add_decision_commands(table);
  discovery_commands::add_source_commands(table);
  discovery_commands::add_description_commands(table);
}

}  // namespace orvane::desktop
