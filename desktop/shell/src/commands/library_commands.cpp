/*
 * Fills one command table by handing it to the group functions in turn, the skills groups first,
 * then subagents and extensions; no command is defined here.
 */
#include "orvane/desktop/library_commands.hpp"

#include "runtime_call.hpp"

namespace orvane::desktop {

void add_skills_commands(CommandTable& table) {
  commands::add_skills_query_commands(table);
  commands::add_content_comparison_commands(table);
  commands::add_skill_lifecycle_commands(table);
  commands::add_agent_original_commands(table);
  commands::add_skill_removal_and_detail_commands(table);
}

void add_library_commands(CommandTable& table) {
  add_skills_commands(table);
  add_subagent_commands(table);
  add_extension_commands(table);
}

}  // namespace orvane::desktop
