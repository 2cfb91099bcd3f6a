/*
 * Carries out a parsed `skills` command by visiting its variant: the branch for the held type
 * calls the runtime, and the record that comes back is turned into JSON for output. Runtime errors
 * leave early, wrapped as a `CommandError` or passed up by `ORVANE_TRY`. Enabling, disabling,
 * resolving an agent conflict and restoring an agent original share `application_result`, which
 * still prints a finished change when its paths are not UTF-8. The snapshot takes a path of its
 * own: its row texts are collected while the runtime builds the rows, then joined into an answer
 * made of parts.
 */
#include "skills_execution.hpp"

#include <memory>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "orvane/agent-applications/application_records.hpp"
#include "orvane/base/try.hpp"
#include "orvane/base/utf8.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/bootstrap/managed_state_recovery.hpp"
#include "orvane/catalog/port_records.hpp"
#include "orvane/content-contracts/content_comparison.hpp"
#include "orvane/skills/agent_conflict.hpp"
#include "orvane/skills/agent_original.hpp"
#include "orvane/skills/model.hpp"
#include "orvane/skills/removal.hpp"
#include "orvane/skills/skill_detail.hpp"
#include "orvane/skills/source_check.hpp"
#include "orvane/skills/source_conflict.hpp"
#include "orvane/skills/version_restore.hpp"
#include "skills_snapshot_text.hpp"

namespace orvane::cli::skills {
namespace {

using nlohmann::ordered_json;
using Error = std::unexpected<CommandError>;
namespace model = orvane::skills::model;

// The result is for display only: once a byte has been replaced, the path may no longer lead to
// the file on disk. It must not be handed back to the runtime.
std::filesystem::path lossy(const std::filesystem::path& path) {
  return std::filesystem::path(base::to_valid_utf8(path.native()));
}

// The row with every path made printable: the change it reports has been made, so it is shown
// with U+FFFD in place of bytes that are not UTF-8 rather than refused.
model::SkillRow printable_row(model::SkillRow row) {
  for (auto& detail : row.applications) {
    // Two paths in each application can hold bytes that are not UTF-8, the agent's skills folder
    // and the entry path. A path field added to the row needs the same treatment here, or the
    // second conversion in `application_result` would fail on it.
    detail.agent.user_skills_path = lossy(detail.agent.user_skills_path);
    // The condition tests the optional itself, so an application without an entry path stays
    // without one instead of gaining an empty string.
    if (auto& entry = detail.application.entry_path) entry = base::to_valid_utf8(*entry);
  }
  return row;
}

model::LeftOutAgent printable_agent(model::LeftOutAgent left_out) {
  left_out.agent.user_skills_path = lossy(left_out.agent.user_skills_path);
  return left_out;
}

// Takes the result by value because it may rewrite the record's paths before printing it.
template <typename Answer>
CommandResult application_result(std::expected<Answer, bootstrap::RuntimeError> result) {
  if (!result) return Error(CommandError{std::move(result).error()});
  // The exact record is tried first, so replacement characters appear only when the plain
  // conversion was refused.
  if (auto json = model::to_json(*result)) return value(*json);
  result->value = printable_row(std::move(result->value));
  // `left_out_agents` is touched only when the answer is a `SkillApplicationsResult`. The test has
  // to be `if constexpr`, so that the template also compiles for an answer type without that
  // member.
  if constexpr (std::is_same_v<Answer, model::SkillApplicationsResult>)
    for (auto& left_out : result->left_out_agents) left_out = printable_agent(std::move(left_out));
  // This second conversion can still fail for a reason other than a path, and that failure is then
  // what `value` receives.
  return value(model::to_json(*result));
}

CommandResult apply(bootstrap::Runtime& runtime, const commands::SkillAgentArgs& args,
                    model::SkillApplicationCommand command) {
  model::SkillApplicationTarget target;
  // With `all_agents` set, `agent_id` keeps its default and any `agent` is ignored. This relies on
  // exactly one of the two being given: with neither, the target would look the same as one for
  // all agents.
  if (!args.all_agents) target.agent_id = args.agent;
  return application_result(runtime.command_skill_applications(
      model::SkillApplicationDraft{args.skill, std::move(target), command, args.revision, args.request_id}));
}

CommandResult built_ins(std::expected<std::vector<model::BuiltInSkill>, bootstrap::RuntimeError> listed) {
  if (!listed) return Error(CommandError{std::move(listed).error()});
  // Starting from an explicit array makes an empty list print as `[]`; a default-made JSON value
  // would print as `null`.
  auto rows = ordered_json::array();
  for (const auto& row : *listed) rows.push_back(model::to_json(row));
  return value(rows);
}

CommandResult execute_builtin(bootstrap::Runtime& runtime, const commands::BuiltinCommand& command) {
  return std::visit(
      [&]<typename Command>(const Command& c) -> CommandResult {
        if constexpr (std::is_same_v<Command, commands::BuiltinList>) {
          return built_ins(runtime.built_in_skills());
        } else if constexpr (std::is_same_v<Command, commands::BuiltinHide>) {
          // Hiding and restoring are one call with opposite flags. It returns the list of built-in
          // skills, which is printed without asking the runtime again.
          return built_ins(runtime.set_built_in_hidden(c.id, true));
        } else if constexpr (std::is_same_v<Command, commands::BuiltinRestore>) {
          return built_ins(runtime.set_built_in_hidden(c.id, false));
        } else {
          // This build ships no built-in skill content, so installing always fails.
          ORVANE_TRY(installed, runtime.install_built_in_skill(c.id));
          return nlohmann::json(nullptr);
        }
      },
      command);
}

}  // namespace

CommandResult execute_skills(bootstrap::Runtime& runtime, const commands::SkillsCommand& command) {
  return std::visit(
      [&]<typename Command>(const Command& c) -> CommandResult {
        // Each branch reads fields that only its own command type has, so the chain must stay `if
        // constexpr`: branches that do not match are then not compiled for that type.
        if constexpr (std::is_same_v<Command, commands::Builtin>) {
          return execute_builtin(runtime, c.command);
        } else if constexpr (std::is_same_v<Command, commands::Snapshot>) {
          // Each row is written as it is built, on the thread that built it.
          SnapshotRowTexts rows;
          // `rows` is passed by address and filled in during the call, so it has to outlive it.
          // The agent is only a view into the command's string, with no agent given passed on as
          // an empty optional.
          auto snapshot =
              runtime.skills_snapshot(c.agent ? std::optional<std::string_view>(*c.agent) : std::nullopt, &rows);
          if (!snapshot) return Error(CommandError{std::move(snapshot).error()});
          // The rows stay with the answer rather than being freed one by one as they are written.
          auto kept = std::make_shared<const model::SkillsSnapshot>(std::move(*snapshot));
          // The collected texts are used only if there is one non-empty text for each skill. With
          // 300 skills and 299 texts, for example, all 300 rows are written again from `kept`.
          // Passing `*kept` as const picks the overload that leaves the rows in place.
          auto parts = skills_snapshot_parts(*kept, std::move(rows));
          // Nothing has been changed by a snapshot, so text that cannot be written, such as an
          // entry path that is not UTF-8, fails the whole command. The original error is kept as
          // the cause.
          if (!parts) {
            return Error(
                base::caused_by(CommandError::invalid_arguments(std::string(parts.error().message())), parts.error()));
          }
          return Answer::of_compact_parts(std::move(*parts)).keeping(std::move(kept));
        } else if constexpr (std::is_same_v<Command, commands::Enable>) {
          return apply(runtime, c.args, model::SkillApplicationCommand::Enable);
        } else if constexpr (std::is_same_v<Command, commands::Disable>) {
          return apply(runtime, c.args, model::SkillApplicationCommand::Disable);
        } else if constexpr (std::is_same_v<Command, commands::Operation>) {
          ORVANE_TRY(operation, runtime.skill_application_operation(c.command.operation_id));
          // The first dereference reaches the call's result, the second the optional record inside
          // it. An empty optional is a successful answer and prints `null`.
          if (!*operation) return nlohmann::json(nullptr);
          return value(agent_applications::to_json(**operation));
        } else if constexpr (std::is_same_v<Command, commands::Location>) {
          ORVANE_TRY(location, runtime.skill_entry_location(c.skill, c.agent));
          // Unlike the snapshot, this replaces bytes that are not UTF-8, so the printed path can
          // differ from the real one.
          return value(ordered_json{{"path", base::to_valid_utf8(location->native())}});
        } else if constexpr (std::is_same_v<Command, commands::Check>) {
          ORVANE_TRY(checked, runtime.check_skill_source(c.args.skill));
          return value(orvane::skills::source_check::to_json(*checked));
        } else if constexpr (std::is_same_v<Command, commands::Sync>) {
          ORVANE_TRY(synced, runtime.sync_skill_source(c.skill, c.confirm));
          return value(model::to_json(*synced));
        } else if constexpr (std::is_same_v<Command, commands::SourceConflictPreview>) {
          ORVANE_TRY(preview, runtime.preview_source_conflict(c.args.skill));
          return value(model::to_json(*preview));
        } else if constexpr (std::is_same_v<Command, commands::Save>) {
          ORVANE_TRY(saved, runtime.save_skill_local_content(c.args.skill));
          return value(catalog::port::to_json(*saved));
        } else if constexpr (std::is_same_v<Command, commands::CompareAgent>) {
          ORVANE_TRY(compared, runtime.compare_agent_content(c.skill, c.agent));
          return value(content_contracts::to_json(*compared));
        } else if constexpr (std::is_same_v<Command, commands::AgentConflictPreview>) {
          ORVANE_TRY(preview, runtime.preview_agent_conflict(c.skill, c.agent, c.item));
          return value(orvane::skills::agent_conflict::to_json(*preview));
        } else if constexpr (std::is_same_v<Command, commands::ResolveAgentConflict>) {
          // `choice` is written as fixed text because `AgentConflictChoiceArg` has a single value;
          // a second value would have to be mapped here. Without a request id a new UUID is made,
          // so two runs that give none send different ids.
          return application_result(runtime.resolve_agent_conflict(model::AgentConflictRequest{
              .center_id = c.skill,
              .agent_id = c.agent,
              .candidate_item_id = c.item,
              .choice = "use_center",
              .preview_token = c.confirm,
              .request_id = c.request_id.value_or(base::uuid_v7()),
          }));
        } else if constexpr (std::is_same_v<Command, commands::Restore>) {
          // The entry already required --confirm to equal --version.
          ORVANE_TRY(restored, runtime.restore_skill_version(c.skill, c.version));
          return value(orvane::skills::to_json(*restored));
        } else if constexpr (std::is_same_v<Command, commands::Recover>) {
          ORVANE_TRY(recovered, runtime.recover_managed_state());
          return value(bootstrap::to_json(*recovered));
        } else if constexpr (std::is_same_v<Command, commands::ResolveConflict>) {
          const auto& args = c.args;
          const bool rename = args.resolution == commands::ConflictResolutionArg::Rename;
          // Rejects both mismatches before the runtime is called: a rename without a name (true
          // against false) and a name given with use-current (false against true).
          if (rename != args.name.has_value())
            return Error(CommandError::invalid_arguments("--name is required only for the rename resolution"));
          ORVANE_TRY(resolved, runtime.resolve_discovery_conflict(
              args.item, rename ? sources::ConflictResolution::Rename : sources::ConflictResolution::UseCurrent,
              args.name ? std::optional<std::string_view>(*args.name) : std::nullopt));
          return value(ordered_json(*resolved));
        } else if constexpr (std::is_same_v<Command, commands::Detail>) {
          ORVANE_TRY(detail, runtime.skill_detail(c.args.skill));
          return value(orvane::skills::skill_detail::to_json(*detail));
        } else if constexpr (std::is_same_v<Command, commands::Versions>) {
          ORVANE_TRY(detail, runtime.skill_detail(c.args.skill));
          auto json = orvane::skills::skill_detail::to_json(*detail);
          // The versions are cut out of the full detail, so a detail that cannot be converted
          // fails this command too, whichever field caused it.
          if (!json) return value(json);
          // `at` throws if the key is missing, so this name must match the one that the detail's
          // `to_json` writes.
          return value(json->at("versions"));
        } else if constexpr (std::is_same_v<Command, commands::ExportAgentOriginal>) {
          ORVANE_TRY(exported, runtime.export_agent_original(model::ExportAgentOriginalRequest{
              .center_id = c.skill,
              .original_id = c.original,
              .destination = c.to,
              .request_id = c.request_id.value_or(base::uuid_v7()),
          }));
          // The copy has been made: a destination that is not UTF-8 is shown with U+FFFD rather
          // than reported as a failure.
          ordered_json printed = ordered_json::object();
          printed["operationId"] = exported->operation_id;
          printed["affected"] = exported->affected;
          // Only the printed text is altered; the copy stays at the path held in
          // `exported->value`.
          printed["value"] = base::to_valid_utf8(exported->value.native());
          return value(printed);
        } else if constexpr (std::is_same_v<Command, commands::AgentOriginalRestorePreview>) {
          ORVANE_TRY(preview, runtime.preview_agent_original_restore(c.args.skill, c.args.agent, c.args.original));
          return value(orvane::skills::agent_original::to_json(*preview));
        } else if constexpr (std::is_same_v<Command, commands::RestoreAgentOriginal>) {
          // Goes through `application_result` because the restore has already happened by the time
          // its record is printed.
          return application_result(runtime.restore_agent_original(model::RestoreAgentOriginalRequest{
              .center_id = c.args.skill,
              .agent_id = c.args.agent,
              .original_id = c.args.original,
              .confirmation = c.confirm,
              .request_id = c.request_id.value_or(base::uuid_v7()),
          }));
        } else if constexpr (std::is_same_v<Command, commands::RemovePreview>) {
          ORVANE_TRY(preview, runtime.preview_skill_removal(c.args.skill));
          return value(orvane::skills::removal::to_json(*preview));
        } else {
          // The last branch takes whatever the others did not. An alternative added to
          // `SkillsCommand` without a branch of its own therefore stops the build here instead of
          // being run as a removal.
          static_assert(std::is_same_v<Command, commands::Remove>, "every skills command has its row");
          ORVANE_TRY(removed, runtime.remove_skill(c.skill, c.confirm));
          return value(catalog::port::to_json(*removed));
        }
      },
      command);
}

}  // namespace orvane::cli::skills
