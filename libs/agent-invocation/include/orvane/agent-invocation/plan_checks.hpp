#pragma once
// The rules a process plan from an agent must keep before it runs; the service checks them, and
// an agent binding may check them before handing a plan on.

#include <filesystem>
#include <string_view>

#include "orvane/agent-contracts/agent_invocation.hpp"

namespace orvane::agent_invocation {

// Set by the dynamic loader before the program's own code runs; a plan may not set them.
bool is_loader_variable(std::string_view name);

// A variable name the process environment can hold: not empty, no "=" and no NUL.
bool is_valid_variable_name(std::string_view name);

// The path of a file a plan writes in the workspace: plain names below it (no root, ".", ".."
// or empty path); repeated and trailing separators are read as a path parser reads them, as
// plans have always been.
bool is_plan_file_path(std::string_view relative_path);

// The program is the executable and the working directory is the workspace (compared as
// paths), no variable is PATH, and no variable set is a loader variable or an invalid name.
bool plan_stays_in_place(const agent_contracts::AgentProcessPlan& plan, const std::filesystem::path& executable,
                         const std::filesystem::path& workspace);

bool plan_touches_path_variable(const agent_contracts::AgentProcessPlan& plan);

}  // namespace orvane::agent_invocation
