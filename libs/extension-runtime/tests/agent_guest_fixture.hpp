#pragma once
// Calls a built-in agent guest through a real host over the temporary home, as a component call
// would: the host is built for that one operation with the agent's manifest grants.

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent_home_fixture.hpp"
#include "orvane/base/error.hpp"
#include "orvane/extension-claude-code/claude_code.hpp"
#include "orvane/extension-codex/codex.hpp"
#include "orvane/extension-openclaw/openclaw.hpp"
#include "orvane/extension-opencode/opencode.hpp"

namespace orvane::extension_runtime {

class AgentGuest : public AgentHome {
protected:
  using CallResult = base::Result<std::string, extension_sdk::ComponentCallError>;

  CallResult call(std::string_view agent, std::string operation, std::string_view input,
                  std::vector<std::filesystem::path> extra = {}) const {
    auto state = host(agent, operation, std::move(extra));
    if (agent == "claude-code") return extension_claude_code::call(state, operation, input);
    if (agent == "codex") return extension_codex::call(state, operation, input);
    if (agent == "opencode") return extension_opencode::call(state, operation, input);
    return extension_openclaw::call(state, operation, input);
  }

  // The answer, read back as JSON; a failed call fails the test.
  nlohmann::json answer(std::string_view agent, std::string operation, const nlohmann::json& input,
                        std::vector<std::filesystem::path> extra = {}) const {
    auto result = call(agent, std::move(operation), input.dump(), std::move(extra));
    EXPECT_TRUE(result.has_value()) << agent << ": " << (result ? "" : result.error().text);
    return result ? nlohmann::json::parse(*result) : nlohmann::json();
  }

  // The guest's refusal code, or "" when the call did not refuse.
  std::string refusal(std::string_view agent, std::string operation, std::string_view input) const {
    auto result = call(agent, std::move(operation), input);
    if (result || result.error().kind != extension_sdk::ComponentCallError::Kind::Guest) return "";
    return result.error().text;
  }

  nlohmann::json home_input() const { return nlohmann::json{{"home", home().string()}}; }
};

inline constexpr std::string_view all_agents[] = {"claude-code", "codex", "opencode", "openclaw"};

}  // namespace orvane::extension_runtime
