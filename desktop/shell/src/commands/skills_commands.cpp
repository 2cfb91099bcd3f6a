// The skills page's changes to the library and to the agents' skill folders: applications,
// agent conflicts, source checks and updates, versions, built-in skills and recovery. Each is one
// runtime call; its "skills://invalidated" (and for a resolved conflict "discovery://invalidated")
// goes out after the call returned, or only after a success where the command says so.
#include "runtime_call.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "orvane/agent-applications/application_records.hpp"
#include "orvane/bootstrap/managed_state_recovery.hpp"
#include "orvane/catalog/port_records.hpp"
#include "orvane/content-contracts/library_records.hpp"
#include "orvane/skills/agent_conflict.hpp"
#include "orvane/skills/model.hpp"
#include "orvane/skills/skill_detail.hpp"
#include "orvane/skills/source_check.hpp"
#include "orvane/skills/source_conflict.hpp"
#include "orvane/skills/version_restore.hpp"
#include "orvane/sources/source_operation_records.hpp"

namespace orvane::desktop::commands {
namespace {

namespace model = skills::model;
using catalog::port::OperationResult;

// For commands whose failure should leave the page alone. The shared `skills_after_return` is the
// counterpart that also reloads after a failed call.
const Invalidations skills_after_success{Emit::OnSuccess, {event::skills_invalidated}};

// A check answers as soon as it has started: its operation, the skill, and the source as the
// skill shows it now (checking, or already what the check found). Only the start can fail it.
Runtime::Result<OperationResult<catalog::port::ContentSourceSnapshot>> started_check(Runtime& runtime,
                                                                                     const std::string& center_id) {
  // If the start fails, its error is returned here and the skill is not read at all.
  ORVANE_TRY(operation, runtime.start_skill_source_check(center_id));
  // The skill is read after the start, so the source in the answer can already reflect the check.
  // A failed read is passed on as it is and turned into a warning instead of an error.
  auto answer = started_check_answer(*operation, center_id, runtime.skill_detail(center_id));
  // The warning goes to the shell's error stream only. The caller still gets a success.
  if (answer.warning) std::fprintf(stderr, "warning: %s\n", answer.warning->c_str());
  // `result` is a member of a local, which a plain return would copy, so the move is written out.
  return std::move(answer.result);
}

// Takes the command as text and accepts only what the parser knows. The text "pause" is refused
// with "unknown variant `pause`, expected `enable` or `disable`".
std::expected<model::SkillApplicationCommand, ShellError> read_command(const Arguments& arguments) {
  ORVANE_TRY(text, arguments.required<std::string>("command"));
  const auto command = model::parse_skill_application_command(*text);
  if (!command) {
    return std::unexpected(
        arguments.failure("command", "unknown variant `" + *text + "`, expected `enable` or `disable`"));
  }
  // The parser's result is known to hold a value here, since the empty case has returned above.
  return *command;
}

// The two changing commands differ in their input: one takes a whole request record, the other a
// single agent and a command word. Both answer a skill row through `row_result`.
void add_applications(CommandTable& table) {
  table.add("set_skill_applications", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                          -> std::expected<BlockingStep, Rejection> {
    // The record reader's own message is what the caller sees when the request is malformed. That
    // happens before the lease, so nothing has been changed and no event goes out.
    ORVANE_TRY(request, read_record(arguments, "request", model::skill_application_request_from_json));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return runtime_step(
        std::move(*lease), [request = std::move(*request)](Runtime& runtime) { return runtime.set_skill_applications(request); },
        row_result, skills_after_return);
  }));
  // The agent is wrapped in a list of one to fit the runtime's draft. The call names its return
  // type, because `row_result` takes exactly the operation result of one row.
  table.add("command_skill_application", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                             -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(center_id, arguments.required<std::string>("centerId"));
    ORVANE_TRY(agent_id, arguments.required<std::string>("agentId"));
    // The word is parsed before the lease, so an unknown command never reaches the runtime.
    ORVANE_TRY(command, read_command(arguments));
    ORVANE_TRY(lease, lease_runtime(context.state));
    // One agent: no agent is left out, so the answer is the row alone.
    return runtime_step(
        std::move(*lease),
        [draft = model::SkillApplicationDraft{*center_id, {*agent_id}, *command}](Runtime& runtime)
            -> Runtime::Result<OperationResult<model::SkillRow>> { return runtime.command_skill_applications(draft); },
        row_result, skills_after_return);
  }));
  // Looks up an operation by its id on the calling worker. It changes nothing and emits nothing.
  table.add("skill_application_operation", InlineCommand{[](CommandContext& context, const Arguments& arguments) -> Reply {
    ORVANE_TRY(operation_id, arguments.required<std::string>("operationId"));
    return call_now(
        context.state, [&](Runtime& runtime) { return runtime.skill_application_operation(*operation_id); },
        [](const std::optional<agent_applications::ApplicationOperation>& operation) {
          // An id without an operation is a success answered as null, not an error. The null is
          // wrapped because both sides of the conditional need the same type.
          return operation ? agent_applications::to_json(*operation) : nlohmann::ordered_json(nullptr);
        });
  }});
  // Takes no arguments, so the only refusal before the step starts is a runtime that cannot be
  // leased.
  table.add("recover_managed_state", BlockingCommand([](CommandContext& context, const Arguments&)
                                                         -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(lease, lease_runtime(context.state));
    // Rows may have been settled even when others stay: the page reloads whatever the outcome.
    return runtime_step(std::move(*lease), [](Runtime& runtime) { return runtime.recover_managed_state(); }, ToJson{},
                        skills_after_return);
  }));
}

// The preview emits nothing. The resolution touches two pages and reloads both.
void add_agent_conflicts(CommandTable& table) {
  table.add("preview_agent_conflict", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                          -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(center_id, arguments.required<std::string>("centerId"));
    ORVANE_TRY(agent_id, arguments.required<std::string>("agentId"));
    // The candidate may be left out. The runtime then gets an empty optional and can tell this
    // from a candidate whose id is an empty text.
    ORVANE_TRY(candidate, arguments.optional<std::string>("candidateItemId"));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return runtime_step(std::move(*lease),
                        [center_id = *center_id, agent_id = *agent_id, candidate = *candidate](Runtime& runtime) {
                          return runtime.preview_agent_conflict(center_id, agent_id, candidate);
                        });
  }));
  // Emits the skills event first and then the discovery event, also after a failed call. Only a
  // step that threw, or a request refused before the step, emits neither.
  table.add("resolve_agent_conflict", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                          -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(request, read_record(arguments, "request", skills::agent_conflict::agent_conflict_request_from_json));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return runtime_step(
        std::move(*lease), [request = std::move(*request)](Runtime& runtime) { return runtime.resolve_agent_conflict(request); },
        row_result, Invalidations{Emit::OnReturn, {event::skills_invalidated, event::discovery_invalidated}});
  }));
}

// The events differ by command: syncing a source and restoring a version reload the page only
// after a success, while checking and saving local content reload it after every return.
void add_source_and_versions(CommandTable& table) {
  table.add("check_skill_source", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                      -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(center_id, arguments.required<std::string>("centerId"));
    ORVANE_TRY(lease, lease_runtime(context.state));
    // The writer is named with its namespace, because the default `ToJson` finds a `to_json` only
    // through the namespaces of the value's own types.
    return runtime_step(std::move(*lease), [center_id = *center_id](Runtime& runtime) { return started_check(runtime, center_id); },
                        [](const OperationResult<catalog::port::ContentSourceSnapshot>& started) {
                          return skills::source_check::to_json(started);
                        },
                        skills_after_return);
  }));
  // Both arguments are required texts. The confirmation is passed on as the second parameter
  // without being looked at here.
  table.add("sync_skill_source", two_text_runtime_command<&Runtime::sync_skill_source>("centerId", "confirmation",
                                                                                    skills_after_success));
  // Runs on the calling worker with no invalidation, since it only answers a preview.
  table.add("preview_source_conflict", InlineCommand{[](CommandContext& context, const Arguments& arguments) -> Reply {
    ORVANE_TRY(center_id, arguments.required<std::string>("centerId"));
    return call_now(context.state, [&](Runtime& runtime) { return runtime.preview_source_conflict(*center_id); });
  }});
  // The order of the keys is the order of the operation's parameters: the skill first, then the
  // version. The compiler cannot notice a swap, as both are text.
  table.add("restore_skill_version", two_text_runtime_command<&Runtime::restore_skill_version>(
                                         "centerId", "versionId", skills_after_success));
  // Unlike the restore above, this reloads the page even when the call failed, so the page shows
  // whatever state the call left behind.
  table.add("save_skill_local_content", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                            -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(center_id, arguments.required<std::string>("centerId"));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return runtime_step(
        std::move(*lease), [center_id = *center_id](Runtime& runtime) { return runtime.save_skill_local_content(center_id); },
        ToJson{}, skills_after_return);
  }));
}

void add_built_ins(CommandTable& table) {
  table.add("install_builtin_skill", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                         -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(id, arguments.required<std::string>("id"));
    // The argument must still be present as text; a request without it is refused before the
    // runtime is leased.
    ORVANE_TRY(agent_id, arguments.required<std::string>("agentId"));  // read, but no built-in content exists
    ORVANE_TRY(lease, lease_runtime(context.state));
    // The installation returns no value, so its answer is null and the page learns the new state
    // through the reload.
    return runtime_step(std::move(*lease), [id = *id](Runtime& runtime) { return runtime.install_built_in_skill(id); },
                        NoResult{}, skills_after_return);
  }));
  // Sets the flag to the value given instead of toggling it, so the request itself says which
  // state is wanted.
  table.add("set_builtin_skill_hidden", BlockingCommand([](CommandContext& context, const Arguments& arguments)
                                                            -> std::expected<BlockingStep, Rejection> {
    ORVANE_TRY(id, arguments.required<std::string>("id"));
    ORVANE_TRY(hidden, arguments.required<bool>("hidden"));
    ORVANE_TRY(lease, lease_runtime(context.state));
    return runtime_step(
        std::move(*lease), [id = *id, hidden = *hidden](Runtime& runtime) { return runtime.set_built_in_hidden(id, hidden); },
        [](const std::vector<model::BuiltInSkill>& listed) {
          // Starts as an array, not as a default value, so an empty list is written as [] and not
          // as null.
          auto rows = nlohmann::ordered_json::array();
          for (const auto& row : listed) rows.push_back(model::to_json(row));
          return rows;
        },
        skills_after_return);
  }));
}

}  // namespace

// Builds the answer without calling the runtime, so it depends on nothing but its three inputs.
StartedCheckAnswer started_check_answer(const sources::SourceOperation& started, std::string_view center_id,
                                        const Runtime::Result<skills::skill_detail::SkillDetail>& detail) {
  // Fills the operation's id, the affected ids and an empty source, in that order. A check "op7"
  // of skill "c3" starts as operation "op7" with the affected list ["c3"] and no warning.
  StartedCheckAnswer answer{{started.id, {std::string(center_id)}, {}}, std::nullopt};
  // With a readable skill, its source replaces the empty one and the warning stays unset. A set
  // warning therefore means that the fallback below was used.
  if (detail) {
    answer.result.value = detail->source;
    return answer;
  }
  // The source is otherwise still empty here, so the state is set explicitly and does not depend
  // on the default.
  answer.result.value.state = catalog::port::ContentSourceState::Unchecked;
  // The id comes from the started operation, the only place that still names the source when the
  // skill could not be read.
  answer.result.value.source_id = started.source_scope.source_id;
  // Names the operation and the skill, since the text is printed on its own, apart from the answer
  // it belongs to.
  answer.warning = "check_skill_source: the check " + started.id + " of skill " + std::string(center_id) +
                   " started, but the skill could not be read afterwards: " + detail.error().detail();
  return answer;
}

// Only fills the table; each command leases the runtime anew when it is called. A new group in
// this unit has to be added here to be reachable.
void add_skill_lifecycle_commands(CommandTable& table) {
  add_applications(table);
  add_agent_conflicts(table);
  add_source_and_versions(table);
  add_built_ins(table);
}

}  // namespace orvane::desktop::commands
