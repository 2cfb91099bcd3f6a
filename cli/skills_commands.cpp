/*
 * Builds the skills subcommands on a CLI11 app and, after parsing, turns the chosen one into a
 * SkillsCommand value. The two halves meet through argument ids: a builder adds an option under an
 * id and a reader asks the same app for that id, so an id changed in one half must change in the
 * other. A table ties each subcommand name to its builder and is compared with the list of names
 * at compile time; the reading half has its own chain of name comparisons, which that check does
 * not cover. Building must come before parsing, and reading after it.
 */
#include "skills_commands.hpp"

#include <algorithm>
#include <iterator>

#include "orvane/base/try.hpp"

namespace orvane::cli::skills::commands {
namespace {

using tree::Argument;
using tree::Read;

// Both parameters have the same type, so swapped ones would still compile: the id comes first,
// then the group.
Argument in(std::string_view id, std::string_view group) { return Argument{id, group}; }

// Shared by the subcommands that take a skill and nothing else, such as detail and check; an
// option added here would appear on all of them. with_skill_args reads it back.
void build_skill_args(CLI::App& app) { tree::text(app, in("skill", "SkillArgs"), true); }

void build_skill_agent_args(CLI::App& app) {
  tree::text(app, in("skill", "SkillAgentArgs"), true);
  // Exactly one of the two: an option group that needs one member.
  CLI::App* target = tree::exactly_one(app, "SkillAgentArgs");
  // Neither member is required by itself, since the option group already asks for exactly one; a
  // required agent would shut out all_agents.
  tree::text(*target, in("agent", "SkillAgentArgs"), false);
  tree::flag(*target, in("all_agents", "SkillAgentArgs"));
  // The option is kept in a variable because request_id needs it: a request_id calls for a
  // revision beside it, while a revision can stand alone.
  CLI::Option* revision = tree::text(app, in("revision", "SkillAgentArgs"), false);
  tree::needs(tree::text(app, in("request_id", "SkillAgentArgs"), false), revision);
}

// Used alone by agent-original-restore-preview; restore-agent-original adds a confirmation and a
// request id to the same three texts.
void build_agent_original_args(CLI::App& app) {
  for (std::string_view id : {"skill", "agent", "original"}) tree::text(app, in(id, "AgentOriginalArgs"), true);
}

Read<SkillArgs> read_skill_args(const CLI::App& app) {
  ORVANE_TRY(skill, tree::required_text(app, in("skill", "SkillArgs")));
  return SkillArgs{std::move(*skill)};
}

Read<SkillAgentArgs> read_skill_agent_args(const CLI::App& app) {
  ORVANE_TRY(skill, tree::required_text(app, in("skill", "SkillAgentArgs")));
  // agent and all_agents are passed on as found: the option group has settled during parsing that
  // exactly one was given, so no check is repeated here.
  return SkillAgentArgs{.skill = std::move(*skill),
                        .agent = tree::optional_text(app, in("agent", "")),
                        .all_agents = tree::is_set(app, in("all_agents", "")),
                        .revision = tree::optional_text(app, in("revision", "")),
                        .request_id = tree::optional_text(app, in("request_id", ""))};
}

Read<AgentOriginalArgs> read_agent_original_args(const CLI::App& app) {
  ORVANE_TRY(skill, tree::required_text(app, in("skill", "")));
  ORVANE_TRY(agent, tree::required_text(app, in("agent", "")));
  ORVANE_TRY(original, tree::required_text(app, in("original", "")));
  // The braces fill the members by position and all three are texts, so this order must match the
  // order of the struct's members.
  return AgentOriginalArgs{std::move(*skill), std::move(*agent), std::move(*original)};
}

// The two required texts `skill` and `agent` of several commands.
template <typename Command>
Read<Command> read_skill_and_agent(const CLI::App& app) {
  // Command must begin with its skill and agent members, in that order, because the braces below
  // fill them by position. Some callers use Location merely to carry the two texts into a larger
  // command.
  ORVANE_TRY(skill, tree::required_text(app, in("skill", "")));
  ORVANE_TRY(agent, tree::required_text(app, in("agent", "")));
  return Command{std::move(*skill), std::move(*agent)};
}

template <typename Command>
Read<SkillsCommand> with_skill_args(const CLI::App& app) {
  ORVANE_TRY(args, read_skill_args(app));
  // The caller names Command explicitly, as it cannot be deduced from the parameter; the return
  // converts it to the variant.
  return Command{std::move(*args)};
}

Read<SkillsCommand> read_builtin(const CLI::App& builtin) {
  const CLI::App* sub = tree::chosen(builtin);
  if (sub == nullptr) return std::unexpected(tree::missing_subcommand());
  const std::string& name = tree::name(*sub);
  if (name == "list") return Builtin{BuiltinList{}};
  // Every subcommand but list takes an id, so it is read once here, after list has returned and
  // before the name is told apart further.
  ORVANE_TRY(id, tree::required_text(*sub, in("id", "")));
  if (name == "hide") return Builtin{BuiltinHide{std::move(*id)}};
  if (name == "restore") return Builtin{BuiltinRestore{std::move(*id)}};
  if (name == "install") {
    ORVANE_TRY(agent, tree::required_text(*sub, in("agent", "")));
    return Builtin{BuiltinInstall{std::move(*id), std::move(*agent)}};
  }
  return std::unexpected(tree::unknown_subcommand(name));
}

Read<SkillsCommand> read_conflict(const CLI::App& app) {
  ORVANE_TRY(item, tree::required_text(app, in("item", "")));
  ORVANE_TRY(resolution, tree::required_text(app, in("resolution", "")));
  // The parser accepts only use-current and rename for this option, so whatever is not rename is
  // taken as use-current. A third word added to the table would also be read as UseCurrent until
  // it is mapped here.
  return ResolveConflict{SkillConflictArgs{
      .item = std::move(*item),
      .resolution = *resolution == "rename" ? ConflictResolutionArg::Rename : ConflictResolutionArg::UseCurrent,
      .name = tree::optional_text(app, in("name", "")),
      .confirm = tree::optional_text(app, in("confirm", ""))}};
}

Read<SkillsCommand> read_resolve_agent_conflict(const CLI::App& app) {
  ORVANE_TRY(pair, (read_skill_and_agent<Location>(app)));
  // The option has a single accepted word, use-center, so reading it only makes sure it is present
  // and the value below is a constant. A second word would need a mapping, as in read_conflict.
  ORVANE_TRY(choice, tree::required_text(app, in("choice", "")));
  ORVANE_TRY(confirm, tree::required_text(app, in("confirm", "")));
  return ResolveAgentConflict{.skill = std::move(pair->skill),
                              .agent = std::move(pair->agent),
                              .item = tree::optional_text(app, in("item", "")),
                              .choice = AgentConflictChoiceArg::UseCenter,
                              .confirm = std::move(*confirm),
                              .request_id = tree::optional_text(app, in("request_id", ""))};
}

Read<SkillsCommand> read_export(const CLI::App& app) {
  ORVANE_TRY(skill, tree::required_text(app, in("skill", "")));
  ORVANE_TRY(original, tree::required_text(app, in("original", "")));
  ORVANE_TRY(to, tree::required_text(app, in("to", "")));
  // The text becomes a path just as it was typed; a relative one is not resolved here.
  return ExportAgentOriginal{std::move(*skill), std::move(*original), std::filesystem::path(*to),
                             tree::optional_text(app, in("request_id", ""))};
}

Read<SkillsCommand> read_restore_original(const CLI::App& app) {
  // The preview subcommand goes through the same reader, so both name an original by the same
  // three texts.
  ORVANE_TRY(args, read_agent_original_args(app));
  ORVANE_TRY(confirm, tree::required_text(app, in("confirm", "")));
  return RestoreAgentOriginal{std::move(*args), std::move(*confirm), tree::optional_text(app, in("request_id", ""))};
}

Read<SkillsCommand> read_confirmed(const CLI::App& app, std::string_view name) {
  ORVANE_TRY(skill, tree::required_text(app, in("skill", "")));
  // Restore leaves first because it differs from the other two: it needs a version, and its
  // confirmation may be absent.
  if (name == "restore") {
    ORVANE_TRY(version, tree::required_text(app, in("version", "")));
    return Restore{std::move(*skill), std::move(*version), tree::optional_text(app, in("confirm", ""))};
  }
  ORVANE_TRY(confirm, tree::required_text(app, in("confirm", "")));
  if (name == "sync") return Sync{std::move(*skill), std::move(*confirm)};
  // Any name other than restore and sync ends here as a removal, so a caller must pass no name but
  // those two and remove.
  return Remove{std::move(*skill), std::move(*confirm)};
}

// Each subcommand with what it takes, in the order help lists them: `build` fills the command
// (or, for a group, its own subcommands) once it is added under its name.
struct Subcommand {
  std::string_view name;
  // A plain function pointer: lambdas without captures convert to it, which lets the table below
  // be a compile-time constant.
  void (*build)(CLI::App& command);
  // True when the entry holds subcommands of its own, as builtin and operation do.
  bool group = false;
  // Handed on for a plain command only; a group is added by its name alone.
  std::string_view description = {};
};

void build_builtin(CLI::App& builtin) {
  tree::command(builtin, "list");
  tree::text(*tree::command(builtin, "hide"), in("id", "Hide"), true);
  tree::text(*tree::command(builtin, "restore"), in("id", "Restore"), true);
  CLI::App* install = tree::command(builtin, "install");
  tree::text(*install, in("id", "Install"), true);
  tree::text(*install, in("agent", "Install"), true);
}

// The group is a parameter because several subcommands take this pair, each under its own group
// name.
void build_skill_and_agent(CLI::App& app, std::string_view group) {
  tree::text(app, in("skill", group), true);
  tree::text(app, in("agent", group), true);
}

// A skill and a required confirmation (read back by `read_confirmed`).
void build_skill_and_confirm(CLI::App& app, std::string_view group) {
  tree::text(app, in("skill", group), true);
  tree::text(app, in("confirm", group), true);
}

// A new row needs its name at the same position in subcommand_names and a branch in the read
// function. Without that branch the parser would accept the subcommand and reading it would end in
// the unknown subcommand failure.
constexpr Subcommand subcommands[] = {
    {"builtin", build_builtin, true},
    {"operation",
     [](CLI::App& operation) { tree::positional(*tree::command(operation, "status"), in("operation_id", "Status")); },
     true},
    {"snapshot", [](CLI::App& app) { tree::text(app, in("agent", "Snapshot"), false); }},
    {"enable", build_skill_agent_args},
    {"disable", build_skill_agent_args},
    {"detail", build_skill_args},
    {"location", [](CLI::App& app) { build_skill_and_agent(app, "Location"); }},
    {"compare-agent", [](CLI::App& app) { build_skill_and_agent(app, "CompareAgent"); }},
    {"resolve-conflict",
     [](CLI::App& app) {
       tree::text(app, in("item", "SkillConflictArgs"), true);
       tree::choice(app, in("resolution", "SkillConflictArgs"), {"use-current", "rename"});
       tree::text(app, in("name", "SkillConflictArgs"), false);
       tree::text(app, in("confirm", "SkillConflictArgs"), false);
     }},
    {"agent-conflict-preview",
     [](CLI::App& app) {
       build_skill_and_agent(app, "AgentConflictPreview");
       tree::text(app, in("item", "AgentConflictPreview"), false);
     }},
    {"resolve-agent-conflict",
     [](CLI::App& app) {
       build_skill_and_agent(app, "ResolveAgentConflict");
       tree::text(app, in("item", "ResolveAgentConflict"), false);
       tree::choice(app, in("choice", "ResolveAgentConflict"), {"use-center"});
       tree::text(app, in("confirm", "ResolveAgentConflict"), true);
       tree::text(app, in("request_id", "ResolveAgentConflict"), false);
     }},
    {"export-agent-original",
     [](CLI::App& app) {
       tree::text(app, in("skill", "ExportAgentOriginal"), true);
       tree::text(app, in("original", "ExportAgentOriginal"), true);
       tree::path(app, in("to", "ExportAgentOriginal"), true);
       tree::text(app, in("request_id", "ExportAgentOriginal"), false);
     }},
    {"agent-original-restore-preview", build_agent_original_args},
    {"restore-agent-original",
     [](CLI::App& app) {
       build_agent_original_args(app);
       tree::text(app, in("confirm", "RestoreAgentOriginal"), true);
       tree::text(app, in("request_id", "RestoreAgentOriginal"), false);
     }},
    {"check", build_skill_args},
    {"sync", [](CLI::App& app) { build_skill_and_confirm(app, "Sync"); }},
    {"source-conflict-preview", build_skill_args},
    {"versions", build_skill_args},
    {"save", build_skill_args, false, "Preserve current local content without applying source updates"},
    {"restore",
     [](CLI::App& app) {
       tree::text(app, in("skill", "Restore"), true);
       tree::text(app, in("version", "Restore"), true);
       // Optional here, unlike for sync and remove, which is why this row does not use
       // build_skill_and_confirm.
       tree::text(app, in("confirm", "Restore"), false);
     }},
    {"remove-preview", build_skill_args},
    {"remove", [](CLI::App& app) { build_skill_and_confirm(app, "Remove"); }},
    {"recover", [](CLI::App&) {}},
};
constexpr bool same_names() {
  // The sizes are compared first, so the loop cannot index past the end of the shorter list.
  if (std::size(subcommands) != std::size(subcommand_names)) return false;
  for (std::size_t at = 0; at < std::size(subcommands); ++at)
    if (subcommands[at].name != subcommand_names[at]) return false;
  return true;
}
static_assert(same_names(), "the subcommands are built in the order of their names");

}  // namespace

void build(CLI::App& skills, const std::vector<std::string>* words) {
  // Only the subcommands the words name, when they name any: another subcommand could take none
  // of the words, so the command line reads as it does with all of them.
  const auto named = [&](std::string_view name) { return std::ranges::find(*words, name) != words->end(); };
  // The null test must come first, since the lambda dereferences the words. Any word counts,
  // whatever its role: with sync, --skill and remove, both sync and remove are built. With --help
  // alone no name matches, so all subcommands are built and can be listed.
  const bool narrowed = words != nullptr && std::ranges::any_of(subcommands, named, &Subcommand::name);
  for (const Subcommand& subcommand : subcommands) {
    // A true narrowed implies that the words are not null, so the lambda may be called here.
    if (narrowed && !named(subcommand.name)) continue;
    const std::string name(subcommand.name);
    // Only a group's builder adds further subcommands; the others put options on the command just
    // made.
    subcommand.build(subcommand.group ? *tree::group(skills, name)
                                      : *tree::command(skills, name, std::string(subcommand.description)));
  }
}

Read<SkillsCommand> read(const CLI::App& skills) {
  const CLI::App* sub = tree::chosen(skills);
  if (sub == nullptr) return std::unexpected(tree::missing_subcommand());
  const CLI::App& app = *sub;
  const std::string& name = tree::name(app);
  if (name == "builtin") return read_builtin(app);
  if (name == "operation") {
    const CLI::App* status = tree::chosen(app);
    if (status == nullptr) return std::unexpected(tree::missing_subcommand());
    // The group is built with status alone, yet the name is still compared, so a subcommand added
    // there later is refused until it is read here.
    if (tree::name(*status) != "status") return std::unexpected(tree::unknown_subcommand(tree::name(*status)));
    ORVANE_TRY(id, tree::required_text(*status, in("operation_id", "")));
    return Operation{OperationStatus{std::move(*id)}};
  }
  if (name == "snapshot") return Snapshot{tree::optional_text(app, in("agent", ""))};
  if (name == "enable" || name == "disable") {
    // Both subcommands take the same arguments, so they are read once and the name then picks the
    // command type.
    ORVANE_TRY(args, read_skill_agent_args(app));
    if (name == "enable") return Enable{std::move(*args)};
    return Disable{std::move(*args)};
  }
  if (name == "detail") return with_skill_args<Detail>(app);
  if (name == "location") return read_skill_and_agent<Location>(app);
  if (name == "compare-agent") return read_skill_and_agent<CompareAgent>(app);
  if (name == "resolve-conflict") return read_conflict(app);
  if (name == "agent-conflict-preview") {
    ORVANE_TRY(pair, (read_skill_and_agent<Location>(app)));
    return AgentConflictPreview{std::move(pair->skill), std::move(pair->agent), tree::optional_text(app, in("item", ""))};
  }
  if (name == "resolve-agent-conflict") return read_resolve_agent_conflict(app);
  if (name == "export-agent-original") return read_export(app);
  if (name == "agent-original-restore-preview") {
    ORVANE_TRY(args, read_agent_original_args(app));
    return AgentOriginalRestorePreview{std::move(*args)};
  }
  if (name == "restore-agent-original") return read_restore_original(app);
  if (name == "check") return with_skill_args<Check>(app);
  if (name == "source-conflict-preview") return with_skill_args<SourceConflictPreview>(app);
  if (name == "versions") return with_skill_args<Versions>(app);
  if (name == "save") return with_skill_args<Save>(app);
  if (name == "remove-preview") return with_skill_args<RemovePreview>(app);
  // The name goes along because one reader serves the three and chooses the command type by it.
  if (name == "sync" || name == "restore" || name == "remove") return read_confirmed(app, name);
  if (name == "recover") return Recover{};
  // Reached by a name that has no branch above, such as a table row added without one.
  return std::unexpected(tree::unknown_subcommand(name));
}

}  // namespace orvane::cli::skills::commands
