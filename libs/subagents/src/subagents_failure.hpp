#pragma once
// A failed subagent command or plan, under its stable code.

#include <expected>
#include <string>
#include <string_view>

#include "orvane/subagents/subagents_error.hpp"

namespace orvane::subagents {

inline std::unexpected<SubagentsError> fail(std::string_view code) {
  return std::unexpected(SubagentsError{std::string(code), {}});
}

}  // namespace orvane::subagents
