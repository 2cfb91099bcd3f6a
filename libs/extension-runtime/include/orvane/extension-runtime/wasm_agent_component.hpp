#pragma once
// The sandbox of one agent extension built from a user's WebAssembly component. Each call gets a
// fresh store with the full fuel of a call and its own deadline, a linker holding a WASI that
// grants nothing and `orvane:extension/host@1.0.0` over a `HostState` made for that call; nothing
// of one call reaches another. The component is read, type-checked and its core modules prepared
// once, when it is made; calls share that read-only and may come from any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/extension-runtime/agent_host.hpp"
#include "orvane/extension-runtime/extension_runtime_error.hpp"
#include "orvane/extension-runtime/kept_call_answers.hpp"
#include "orvane/extension-runtime/permission.hpp"
#include "orvane/extension-runtime/wasm_engine.hpp"
#include "orvane/extension-sdk/component_call.hpp"

namespace orvane::extension_runtime {

namespace component {
struct LoadedComponent;
}

struct WasmAgentOptions {
  wasm::EngineSettings engine;
  HostLimits host_limits;
  // The SHA-256 (hex) of the component's bytes when the caller has checked them already (an
  // installed package against its record): a precompiled form is matched against it instead of
  // hashing the bytes again. Empty: the bytes are hashed.
  std::string component_sha256;
};

class WasmAgentComponent {
public:
  // `precompiled`, when given, must be an artefact of `precompile_component` made from these very
  // bytes with this engine and these settings; anything else is refused and never run.
  static std::expected<std::shared_ptr<const WasmAgentComponent>, ExtensionRuntimeError> new_with_roots(
      std::span<const std::uint8_t> wasm, std::filesystem::path home, PermissionSet permissions, ReadRoots read_roots,
      std::vector<std::filesystem::path> extra_skill_roots, bool built_in,
      std::optional<std::span<const std::uint8_t>> precompiled = std::nullopt, WasmAgentOptions options = {});

  ~WasmAgentComponent();

  // `trace`, when given, records what the call asked of the host (kept_call_answers.hpp).
  std::expected<std::string, extension_sdk::ComponentCallError> call(std::string_view operation,
                                                                     std::string_view input,
                                                                     HostCallTrace* trace = nullptr) const;

private:
  WasmAgentComponent() = default;

  std::unique_ptr<component::LoadedComponent> component_;
  // The export of each operation (by the order of extension_sdk::agent_operations), when every
  // export checked; otherwise the failure every call gives.
  std::vector<std::uint32_t> export_funcs_;
  std::optional<std::string> export_failure_;
  std::filesystem::path home_;
  PermissionSet permissions_;
  ReadRoots read_roots_;
  std::vector<std::filesystem::path> extra_skill_roots_;
  bool built_in_ = false;
  HostLimits host_limits_;
};

// Our own precompiled form: a header that records the layer and engine versions, every engine
// setting, the target and the component's SHA-256, then the prepared core modules.
// `component_sha256` as in `WasmAgentOptions`.
std::expected<std::vector<std::uint8_t>, ExtensionRuntimeError> precompile_component(
    std::span<const std::uint8_t> wasm, const wasm::EngineSettings& settings = {},
    std::string_view component_sha256 = {});

// Whether `artefact` is the precompiled form of exactly these bytes made with this engine and
// these settings, so that `new_with_roots` would take it.
bool precompiled_fits(std::span<const std::uint8_t> wasm, std::span<const std::uint8_t> artefact,
                      const wasm::EngineSettings& settings = {});
// The same for the bytes of this SHA-256 (hex), without the bytes at hand.
bool precompiled_fits(std::string_view component_sha256, std::span<const std::uint8_t> artefact,
                      const wasm::EngineSettings& settings = {});

// The compile check of a package's component: read, every core module validated and prepared;
// a failure is the runtime's text (reported as `invalid_wasm`). Nothing is kept.
std::expected<void, ExtensionRuntimeError> check_component_compiles(std::span<const std::uint8_t> wasm);

}  // namespace orvane::extension_runtime
