/*
 * Judges a plan by its names and paths alone and changes nothing; each check stops at the first
 * broken rule.
 */
#include "orvane/agent-invocation/plan_checks.hpp"

#include "orvane/base/path_parts.hpp"

namespace orvane::agent_invocation {

namespace fs = std::filesystem;

bool is_loader_variable(std::string_view name) { return name.starts_with("LD_") || name.starts_with("DYLD_"); }

bool is_valid_variable_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool is_plan_file_path(std::string_view relative_path) {
  return base::is_plain_relative_path(relative_path, base::EmptyParts::Skipped);
}

// Removing PATH counts as much as setting it. The match is exact, so "Path" is not caught.
bool plan_touches_path_variable(const agent_contracts::AgentProcessPlan& plan) {
  for (const auto& [name, value] : plan.environment) {
    if (name == "PATH") return true;
  }
  for (const auto& name : plan.removed_environment) {
    if (name == "PATH") return true;
  }
  return false;
}

bool plan_stays_in_place(const agent_contracts::AgentProcessPlan& plan, const fs::path& executable,
                         const fs::path& workspace) {
  // Paths are compared part by part without asking the disk: /w//a equals /w/a, but a symbolic
  // link to the executable is refused.
  if (fs::path(plan.program) != executable || fs::path(plan.current_directory) != workspace) return false;
  for (const auto& [name, value] : plan.environment) {
    if (!is_valid_variable_name(name) || is_loader_variable(name)) return false;
  }
  // Loader variables are allowed here, since removing one loads nothing into the program.
  for (const auto& name : plan.removed_environment) {
    if (!is_valid_variable_name(name)) return false;
  }
  return true;
}

}  // namespace orvane::agent_invocation
