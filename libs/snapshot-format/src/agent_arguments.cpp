/*
 * Passes a list only if each flag and value in it is well formed; an empty list passes.
 */
#include "agent_arguments.hpp"

#include <string_view>

namespace orvane::snapshot_format::detail {

bool valid_agent_arguments(const std::vector<settings_contracts::AgentCliArgument>& arguments) {
  using namespace std::string_view_literals;
  for (const auto& argument : arguments) {
    const auto& flag = argument.flag;
    if (flag.size() < 2 || flag.front() != '-') return false;
    // The sv literal keeps its length of two, so NUL is searched for too.
    if (flag.find_first_of("\0="sv) != std::string::npos) return false;
    if (argument.value && argument.value->find('\0') != std::string::npos) return false;
  }
  return true;
}

}  // namespace orvane::snapshot_format::detail
