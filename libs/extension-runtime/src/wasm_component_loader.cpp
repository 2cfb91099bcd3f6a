/*
 * Supplies the loader that turns a user extension's Wasm bytes into the interface through which
 * agents are called. The loader spreads the settings over the sandbox's constructor arguments and
 * options, and wraps the finished component in an adapter that forwards calls unchanged. If the
 * component cannot be built, its error is returned and no adapter is made.
 */
#include "orvane/extension-runtime/agent_component.hpp"
#include "orvane/extension-runtime/extension_runtime_error.hpp"
#include "orvane/extension-runtime/wasm_agent_component.hpp"

#include "orvane/base/try.hpp"

namespace orvane::extension_runtime {
namespace {

// A user extension's component in the WebAssembly sandbox, behind the binding's interface.
class SandboxedAgentComponent final : public AgentComponent {
public:
  explicit SandboxedAgentComponent(std::shared_ptr<const WasmAgentComponent> component)
      : component_(std::move(component)) {}

  std::expected<std::string, ComponentCallError> call(std::string_view operation,
                                                      std::string_view input) const override {
    return component_->call(operation, input);
  }

  // Differs from `call` only in passing the trace on. The caller owns the trace, which has to last
  // until the call returns.
  std::expected<std::string, ComponentCallError> call_traced(std::string_view operation, std::string_view input,
                                                             HostCallTrace& trace) const override {
    return component_->call(operation, input, &trace);
  }

private:
  std::shared_ptr<const WasmAgentComponent> component_;
};

}  // namespace

AgentComponentLoader wasm_component_loader() {
  return [](std::span<const std::uint8_t> wasm, AgentComponentSettings settings)
             -> std::expected<std::shared_ptr<const AgentComponent>, ExtensionRuntimeError> {
    WasmAgentOptions options;
    options.host_limits = settings.limits;
    options.component_sha256 = std::move(settings.component_sha256);
    // Empty precompiled code is passed on as none at all, so the component's constructor never
    // gets an empty span to load from.
    ORVANE_TRY(component, WasmAgentComponent::new_with_roots(
        wasm, std::move(settings.home), std::move(settings.permissions), std::move(settings.read_roots),
        std::move(settings.extra_skill_roots), settings.built_in,
        settings.precompiled.empty() ? std::nullopt : std::optional(settings.precompiled), std::move(options)));
    return std::make_shared<SandboxedAgentComponent>(std::move(*component));
  };
}

}  // namespace orvane::extension_runtime
