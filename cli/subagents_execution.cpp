/*
 * Carries out a parsed `subagents` command by calling the runtime and turning its answer into
 * printable JSON or a command error. Changes are wrapped in a request holding an id, the action
 * and perhaps a confirmation token, and go out either in one step or as a preview followed by a
 * commit. For commands with a definition the role prompt is read first, so an unreadable file ends
 * the command before the runtime is called.
 */
#include "subagents_execution.hpp"

#include <type_traits>

#include <nlohmann/json.hpp>

#include "bounded_read.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/bootstrap/managed_state_recovery.hpp"
#include "orvane/subagents/subagent_requests.hpp"
#include "orvane/subagents/subagent_views.hpp"

namespace orvane::cli::subagents {
namespace {

using Error = std::unexpected<CommandError>;
namespace feature = orvane::subagents;

// Shared ending of the runtime calls: a failure is wrapped as a command error, a success goes
// through the `to_json` chosen by the record's type. A new record type needs such an overload to
// compile here.
template <typename Record>
CommandResult printed(const std::expected<Record, bootstrap::RuntimeError>& result) {
  if (!result) return Error(CommandError{result.error()});
  return value(to_json(*result));
}

// Create, install and uninstall commit in one call; without a request id a new one is made.
CommandResult command(bootstrap::Runtime& runtime, feature::SubagentAction action,
                      const std::optional<std::string>& request_id) {
  // The empty last field is the confirmation token, which these one-step commands do not have. An
  // id given by the user is passed on unchanged.
  const feature::SubagentRequest request{request_id.value_or(base::uuid_v7()), std::move(action), std::nullopt};
  return printed(runtime.command_subagent(request));
}

// Save and delete: a preview, or the commit of the previewed change under its token.
CommandResult submitted(bootstrap::Runtime& runtime, feature::SubagentAction action, const Submission& submission) {
  // A preview carries no token even if the submission holds one. Otherwise `confirm` is passed on
  // as it is; `read_submission` has already refused a submission with neither.
  const feature::SubagentRequest request{submission.request_id, std::move(action),
                                         submission.preview ? std::nullopt : submission.confirm};
  if (submission.preview) return printed(runtime.preview_subagent(request));
  return printed(runtime.command_subagent(request));
}

}  // namespace

// Three kinds of failure are told apart: the file could not be opened, it is too large, and
// everything else, which is reported as a failed read of UTF-8 text.
std::expected<std::string, CommandError> prompt(const DefinitionInput& definition) {
  if (!definition.prompt_file) return std::string();
  const auto& file = *definition.prompt_file;
  auto text = read_bounded_text(file, max_role_prompt_bytes, false);
  if (!text) {
    const auto detail = bounded_read_detail(file, text.error(), max_role_prompt_bytes, false);
    if (text.error() == BoundedReadFailure::Open)
      return Error(CommandError::invalid_arguments("cannot read role prompt", detail));
    // The message spells the limit out, so it must change together with `max_role_prompt_bytes`
    // (1'048'576 bytes is 1024 * 1024, or 1 MiB).
    if (text.error() == BoundedReadFailure::TooLarge)
      return Error(CommandError::invalid_arguments("role prompt exceeds 1 MiB", detail));
    return Error(CommandError::invalid_arguments("cannot read UTF-8 role prompt", detail));
  }
  return std::move(*text);
}

// The branch is chosen at compile time from the variant's alternative. The final `else` takes
// whatever type is left, which is `Recover`; an alternative added to the variant without a branch
// of its own would run the recovery.
CommandResult execute(bootstrap::Runtime& runtime, const SubagentsCommand& subagents_command) {
  return std::visit(
      [&]<typename Command>(const Command& c) -> CommandResult {
        if constexpr (std::is_same_v<Command, Snapshot>) {
          return printed(runtime.subagents_snapshot());
        } else if constexpr (std::is_same_v<Command, Detail>) {
          return printed(runtime.subagent_detail(c.subagent));
        } else if constexpr (std::is_same_v<Command, Create>) {
          ORVANE_TRY(role_prompt, prompt(c.definition));
          return command(runtime,
                         feature::CreateSubagent{c.definition.name, c.definition.description, std::move(*role_prompt),
                                                 c.definition.members},
                         c.request_id);
        } else if constexpr (std::is_same_v<Command, Save>) {
          ORVANE_TRY(role_prompt, prompt(c.definition));
          return submitted(runtime,
                           feature::SaveSubagent{c.subagent, c.definition.name, c.definition.description,
                                                 std::move(*role_prompt), c.definition.members, c.revision},
                           c.submission);
        } else if constexpr (std::is_same_v<Command, Install>) {
          return command(runtime, feature::InstallSubagent{c.input.agent, c.input.subagent}, c.input.request_id);
        } else if constexpr (std::is_same_v<Command, Uninstall>) {
          return command(runtime, feature::UninstallSubagent{c.input.agent, c.input.subagent}, c.input.request_id);
        } else if constexpr (std::is_same_v<Command, Delete>) {
          return submitted(runtime, feature::DeleteSubagent{c.subagent, c.revision}, c.submission);
        } else if constexpr (std::is_same_v<Command, Operation>) {
          ORVANE_TRY(operation, runtime.subagent_operation(c.command.operation_id));
          // An operation the runtime does not find is not an error: it prints JSON `null`, whereas
          // a failed lookup has already returned above.
          if (!*operation) return nlohmann::json(nullptr);
          return value(to_json(**operation));
        } else {
          // Recovery has to finish first, so that the snapshot printed shows the state after it.
          // If it fails, its error is returned and no snapshot is read.
          ORVANE_TRY(recovered, runtime.recover_managed_state());
          return printed(runtime.subagents_snapshot());
        }
      },
      subagents_command);
}

}  // namespace orvane::cli::subagents
