/*
 * Connects extension IDs to guest functions that are linked in directly. native_agent_component
 * looks the ID up in a fixed table and returns a component that pairs the guest's function with
 * its settings; an ID outside the table gives a null pointer. Each call then builds a new
 * HostState through AgentComponentSettings::host_for and passes it to the guest.
 */
#include <array>
#include <utility>

#include "orvane/extension-claude-code/claude_code.hpp"
#include "orvane/extension-codex/codex.hpp"
#include "orvane/extension-openclaw/openclaw.hpp"
#include "orvane/extension-opencode/opencode.hpp"
#include "orvane/extension-runtime/agent_component.hpp"

namespace orvane::extension_runtime {
namespace {

using GuestCall = std::expected<std::string, ComponentCallError> (*)(extension_sdk::Host&, std::string_view,
                                                                     std::string_view);

// The size is written out, so a fifth guest needs the 4 raised too. A size larger than the list
// would leave an entry with an empty ID and a null function.
constexpr std::array<std::pair<std::string_view, GuestCall>, 4> native_guests = {{
    {"agent.claude-code", &extension_claude_code::call},
    {"agent.codex", &extension_codex::call},
    {"agent.opencode", &extension_opencode::call},
    {"agent.openclaw", &extension_openclaw::call},
}};

// A built-in guest compiled into the program: each call runs it on the caller's thread over a
// host made for that call alone.
class NativeAgentComponent final : public AgentComponent {
public:
  NativeAgentComponent(GuestCall guest, AgentComponentSettings settings)
      : guest_(guest), settings_(std::move(settings)) {}

  std::expected<std::string, ComponentCallError> call(std::string_view operation,
                                                      std::string_view input) const override {
    // The host lives on this call's stack, so a guest must not keep the reference after it
    // returns.
    HostState host = settings_.host_for(std::string(operation));
    return guest_(host, operation, input);
  }

private:
  GuestCall guest_;
  AgentComponentSettings settings_;
};

}  // namespace

HostState AgentComponentSettings::host_for(std::string operation) const {
  return HostState(home, extra_skill_roots, read_roots, std::move(operation), permissions, built_in, limits);
}

std::shared_ptr<const AgentComponent> native_agent_component(std::string_view extension_id,
                                                             AgentComponentSettings settings) {
  for (const auto& [id, guest] : native_guests) {
    if (id == extension_id) return std::make_shared<NativeAgentComponent>(guest, std::move(settings));
  }
  return nullptr;
}

}  // namespace orvane::extension_runtime
