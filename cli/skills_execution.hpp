#pragma once
// Runs one `skills` command against the runtime: one runtime call per command, its record
// printed whole (or the part the command names).

#include "orvane/bootstrap/runtime_operations.hpp"
#include "output.hpp"
#include "skills_commands.hpp"

namespace orvane::cli::skills {

CommandResult execute_skills(bootstrap::Runtime& runtime, const commands::SkillsCommand& command);

}  // namespace orvane::cli::skills
