#pragma once
// One loaded agent extension, as the agent binding (`WasmAgent`) calls it: fourteen operations of
// the agent world, each taking and answering JSON text (extension-sdk/component_call.hpp).
//
// A component is shared read-only by every call and may be called from any thread at once. Each
// call gets a host of its own (`AgentComponentSettings::host_for`), so nothing one call sees or
// leaves behind reaches another.
//
// Two kinds exist: the four built-in agents run as native code in this process
// (`native_agent_component`), and the component host builds the component of a user extension
// from its WebAssembly bytes (an `AgentComponentLoader`, by default `wasm_component_loader`).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/clock.hpp"
#include "orvane/extension-runtime/agent_host.hpp"
#include "orvane/extension-runtime/extension_runtime_error.hpp"
#include "orvane/extension-runtime/kept_call_answers.hpp"
#include "orvane/extension-runtime/permission.hpp"
#include "orvane/extension-sdk/component_call.hpp"

namespace orvane::extension_runtime {

using extension_sdk::ComponentCallError;

// What every call of one component may see of the machine.
struct AgentComponentSettings {
  // As the caller gave it; the host canonicalises it afresh at every check.
  std::filesystem::path home;
  PermissionSet permissions;
  ReadRoots read_roots;
  // Canonical folders that `skill-sources` may read even outside home.
  std::vector<std::filesystem::path> extra_skill_roots;
  // One of the four built-in agents, loaded from its embedded bytes.
  bool built_in = false;
  HostLimits limits;
  // The component's precompiled form, when the caller has one (valid while the load runs).
  std::span<const std::uint8_t> precompiled;
  // The SHA-256 (hex) of the component's bytes when the caller has checked them already; empty
  // otherwise (WasmAgentOptions::component_sha256).
  std::string component_sha256;

  // The host of one call of `operation`.
  HostState host_for(std::string operation) const;
};

// The guest's answers to the two calls that make an agent (`identity`, `cli-candidates`). Both
// run with no file access, so they depend on nothing but the component and the engine settings.
struct StartAnswers {
  std::string identity;
  std::string cli_candidates;

  friend bool operator==(const StartAnswers&, const StartAnswers&) = default;
};

// A user component's bytes with their compiled form, read when they are first needed.
struct ComponentBytes {
  std::vector<std::uint8_t> wasm;
  // Empty: none.
  std::vector<std::uint8_t> precompiled;
  // The SHA-256 (hex) of `wasm` when it was checked (empty: not checked).
  std::string component_sha256;
};
using ComponentFetch = std::function<std::expected<ComponentBytes, ExtensionRuntimeError>()>;

// How long a user agent's operation that failed by a trap or its fuel is answered with that
// failure again instead of being run, in this process and in later ones. A change of its package,
// its permissions or the program tries it again at once.
inline constexpr std::chrono::hours call_failure_retry_after{1};

// A call that failed by a trap, its fuel or its deadline, and when.
struct FailedCall {
  ComponentCallError error;
  std::chrono::system_clock::time_point at;
};

// What a user agent's component knows of its failed calls when it is made: those that earlier
// processes kept, by operation, and where a new trap or fuel failure goes to be kept for later
// ones (nowhere when empty).
struct FailedCalls {
  using Keeper = std::function<void(std::string_view operation, const FailedCall& failed)>;

  std::map<std::string, FailedCall, std::less<>> kept;
  Keeper keep;
  std::shared_ptr<const base::Clock> clock = base::system_clock();
};

// What earlier starts kept of a user component, checked against its bytes by whoever hands it on.
struct KeptComponent {
  // The compiled form (empty: none).
  std::vector<std::uint8_t> precompiled;
  // The SHA-256 (hex) of the component's bytes (empty: not checked).
  std::string component_sha256;
  // The start answers an earlier start had from these bytes under these engine settings: the
  // agent is then made from them (checked as a fresh answer is) and its component built on its
  // first call.
  std::optional<StartAnswers> start_answers;
  // Set when the start took the kept answers without reading the component: the bytes and form
  // above are then empty, and the first call reads them with this (checking them afresh).
  ComponentFetch fetch;
  // Its failed calls (`latched_agent_component`).
  FailedCalls calls;
  // Its kept answers (`replaying_agent_component`).
  KeptAnswers answers;
};

class AgentComponent {
public:
  virtual ~AgentComponent() = default;

  // The guest's answer, or a `Runtime` failure (a limit, an unknown operation, a trap) or a
  // `Guest` failure (the export's own error text).
  virtual std::expected<std::string, ComponentCallError> call(std::string_view operation,
                                                              std::string_view input) const = 0;

  // The same call, recording in `trace` what it asked of the host; a component that does not
  // record marks the trace not replayable.
  virtual std::expected<std::string, ComponentCallError> call_traced(std::string_view operation, std::string_view input,
                                                                     HostCallTrace& trace) const {
    trace.replayable = false;
    return call(operation, input);
  }
};

// Builds the component of an extension that is not built in from its WebAssembly bytes; a failure
// is the runtime's text.
using AgentComponentLoader = std::function<std::expected<std::shared_ptr<const AgentComponent>, ExtensionRuntimeError>(
    std::span<const std::uint8_t> wasm, AgentComponentSettings settings)>;

// The component host's loader (`WasmAgentComponent`, with its default engine settings).
AgentComponentLoader wasm_component_loader();

// The native guest of the built-in agent with exactly this extension id ("agent.codex"), or null.
std::shared_ptr<const AgentComponent> native_agent_component(std::string_view extension_id,
                                                             AgentComponentSettings settings);

}  // namespace orvane::extension_runtime
