#include "deferred_agent_component.hpp"

#include <mutex>
#include <optional>
#include <vector>

namespace orvane::extension_runtime {
namespace {

using Built = std::expected<std::shared_ptr<const AgentComponent>, ExtensionRuntimeError>;

class DeferredAgentComponent final : public AgentComponent {
public:
  DeferredAgentComponent(AgentComponentLoader loader, std::span<const std::uint8_t> wasm,
                         AgentComponentSettings settings)
      : loader_(std::move(loader)),
        wasm_(wasm.begin(), wasm.end()),
        precompiled_(settings.precompiled.begin(), settings.precompiled.end()),
        settings_(std::move(settings)) {}

  std::expected<std::string, ComponentCallError> call(std::string_view operation,
                                                      std::string_view input) const override {
    std::call_once(built_once_, [this] {
      AgentComponentSettings settings = settings_;
      settings.precompiled = precompiled_;
      built_ = loader_(wasm_, std::move(settings));
      // Only the built component is needed from here on.
      std::vector<std::uint8_t>().swap(wasm_);
      std::vector<std::uint8_t>().swap(precompiled_);
    });
    if (!*built_) return std::unexpected(ComponentCallError::runtime(built_->error().message()));
    return (**built_)->call(operation, input);
  }

private:
  AgentComponentLoader loader_;
  mutable std::vector<std::uint8_t> wasm_;
  mutable std::vector<std::uint8_t> precompiled_;
  AgentComponentSettings settings_;
  mutable std::once_flag built_once_;
  mutable std::optional<Built> built_;
};

}  // namespace

std::shared_ptr<const AgentComponent> deferred_agent_component(AgentComponentLoader loader,
                                                               std::span<const std::uint8_t> wasm,
                                                               AgentComponentSettings settings) {
  return std::make_shared<DeferredAgentComponent>(std::move(loader), wasm, std::move(settings));
}

}  // namespace orvane::extension_runtime
