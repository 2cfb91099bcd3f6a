#pragma once
// Compact JSON text of a subagent record or journal, refusing what JSON cannot carry (text that
// is not UTF-8) with "subagent_state_invalid" instead of throwing.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "orvane/base/error.hpp"
#include "orvane/subagents/subagent_codes.hpp"

namespace orvane::persistence::agents {

inline std::expected<std::string, base::Error> subagent_compact_json(const nlohmann::ordered_json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(base::Error(std::string(subagents::subagent_state_invalid_code)));
  }
}

}  // namespace orvane::persistence::agents
