/*
 * Puts off building an agent component until something calls it. The first call, traced or not,
 * fetches the bytes, hands them to the loader and keeps the outcome; later calls go straight to
 * the built component or get the same failure again. Both entry points share one once-flag, so
 * there is a single outcome however the calls arrive.
 */
#include "deferred_agent_component.hpp"

#include <mutex>
#include <optional>
#include <vector>

#include "orvane/base/error_cause.hpp"

namespace orvane::extension_runtime {
namespace {

using Built = std::expected<std::shared_ptr<const AgentComponent>, ExtensionRuntimeError>;

class DeferredAgentComponent final : public AgentComponent {
public:
  DeferredAgentComponent(AgentComponentLoader loader, ComponentFetch fetch, AgentComponentSettings settings)
      : loader_(std::move(loader)), fetch_(std::move(fetch)), settings_(std::move(settings)) {
    // The form the caller held is not ours to keep; the fetch hands on its own.
    settings_.precompiled = {};
  }

  std::expected<std::string, ComponentCallError> call(std::string_view operation,
                                                      std::string_view input) const override {
    // Callers that arrive during the build wait for it, and afterwards built_ is only read. A
    // failure is stored like a success, so it is not tried again.
    std::call_once(built_once_, [this] { built_ = build(); });
    if (!*built_) return std::unexpected(base::caused_by(ComponentCallError::runtime(built_->error().message()), built_->error()));
    return (**built_)->call(operation, input);
  }

  std::expected<std::string, ComponentCallError> call_traced(std::string_view operation, std::string_view input,
                                                             HostCallTrace& trace) const override {
    std::call_once(built_once_, [this] { built_ = build(); });
    if (!*built_) {
      // This failure comes from the build and not from a guest's run, so the trace must not be
      // offered for replay.
      trace.replayable = false;
      return std::unexpected(base::caused_by(ComponentCallError::runtime(built_->error().message()), built_->error()));
    }
    return (**built_)->call_traced(operation, input, trace);
  }

private:
  // Runs inside call_once, which lets it change the mutable fetch_ from a const call without a
  // lock of its own.
  Built build() const {
    auto fetched = fetch_();
    // Only the built component is needed from here on.
    ComponentFetch().swap(fetch_);
    if (!fetched) return std::unexpected(fetched.error());
    AgentComponentSettings settings = settings_;
    // The compiled form and hash come from the same fetch as the bytes, so the three belong
    // together. The fetched value stays alive until the loader returns.
    settings.precompiled = fetched->precompiled;
    settings.component_sha256 = fetched->component_sha256;
    return loader_(fetched->wasm, std::move(settings));
  }

  AgentComponentLoader loader_;
  mutable ComponentFetch fetch_;
  AgentComponentSettings settings_;
  mutable std::once_flag built_once_;
  // Empty until the first call, then either the component or the error that building it gave.
  mutable std::optional<Built> built_;
};

}  // namespace

std::shared_ptr<const AgentComponent> deferred_agent_component(AgentComponentLoader loader, ComponentFetch fetch,
                                                               AgentComponentSettings settings) {
  return std::make_shared<DeferredAgentComponent>(std::move(loader), std::move(fetch), std::move(settings));
}

ComponentFetch fetch_of_copies(std::span<const std::uint8_t> wasm, const AgentComponentSettings& settings) {
  // Owns copies, so the caller's buffers may go away before the first call. Running it moves them
  // out, so it can hand on the bytes only once.
  return [bytes = ComponentBytes{std::vector<std::uint8_t>(wasm.begin(), wasm.end()),
                                 std::vector<std::uint8_t>(settings.precompiled.begin(), settings.precompiled.end()),
                                 settings.component_sha256}]() mutable -> std::expected<ComponentBytes, ExtensionRuntimeError> {
    return std::move(bytes);
  };
}

}  // namespace orvane::extension_runtime
