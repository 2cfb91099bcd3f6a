/*
 * Runs an extension's WebAssembly component and prepares compiled forms of it. Loading resolves
 * the export of each agent operation once and keeps the indices; a call then builds a host state
 * for its operation, links it and runs the export. The loaded component is shared by all calls,
 * while host state and recording belong to one call. Precompiled artefacts are written under a
 * header tied to engine and component, and that header decides whether an existing artefact fits.
 */
#include "orvane/extension-runtime/wasm_agent_component.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/try.hpp"

#include <algorithm>
#include <optional>

#include "component/agent_host_imports.hpp"
#include "component/component_runner.hpp"
#include "component/precompiled_artefact.hpp"
#include "component/wasi_host.hpp"
#include "recorded_host.hpp"

namespace orvane::extension_runtime {

using extension_sdk::ComponentCallError;

namespace {

// What stopped the guest, from the engine's code of the failure (none when no guest code failed).
ComponentCallError::Halt halt_of(const ExtensionRuntimeError& error) {
  if (error.code() == wasm::fuel_exhausted_code) return ComponentCallError::Halt::Fuel;
  if (error.code() == wasm::deadline_passed_code) return ComponentCallError::Halt::Deadline;
  if (error.code() == wasm::guest_trap_code) return ComponentCallError::Halt::Trap;
  return ComponentCallError::Halt::NoHalt;
}

}  // namespace

// Defined where LoadedComponent is complete, because deleting it through component_ needs the full
// type.
WasmAgentComponent::~WasmAgentComponent() = default;

// A component that can't be loaded fails here, but one whose exports don't fit is still returned:
// the message is kept in export_failure_ and reported when an operation is called.
std::expected<std::shared_ptr<const WasmAgentComponent>, ExtensionRuntimeError> WasmAgentComponent::new_with_roots(
    std::span<const std::uint8_t> wasm, std::filesystem::path home, PermissionSet permissions, ReadRoots read_roots,
    std::vector<std::filesystem::path> extra_skill_roots, bool built_in,
    std::optional<std::span<const std::uint8_t>> precompiled, WasmAgentOptions options) {
  ORVANE_TRY(loaded, component::load_component(wasm, precompiled, options.engine, options.component_sha256));

  std::shared_ptr<WasmAgentComponent> made(new WasmAgentComponent());
  std::vector<component::ExpectedExport> expected;
  for (std::string_view name : extension_sdk::agent_operations) {
    expected.push_back({name, !extension_sdk::takes_no_input(name)});
  }
  auto exports = component::check_exports(*loaded->plan, expected);
  if (exports) {
    // Stored in the order of agent_operations, because call uses the position of a name there as
    // the index here.
    for (std::string_view name : extension_sdk::agent_operations) made->export_funcs_.push_back(exports->find(name)->second);
  } else {
    made->export_failure_ = exports.error().message();
  }
  made->component_ = std::make_unique<component::LoadedComponent>(std::move(*loaded));
  made->home_ = std::move(home);
  made->permissions_ = std::move(permissions);
  made->read_roots_ = std::move(read_roots);
  made->extra_skill_roots_ = std::move(extra_skill_roots);
  made->built_in_ = built_in;
  made->host_limits_ = options.host_limits;
  return made;
}

std::expected<std::string, ComponentCallError> WasmAgentComponent::call(std::string_view operation,
                                                                        std::string_view input,
                                                                        HostCallTrace* trace) const {
  if (input.size() > extension_sdk::max_call_input_bytes) {
    return std::unexpected(ComponentCallError::runtime(std::string(extension_sdk::input_too_large_text)));
  }
  if (export_failure_) return std::unexpected(ComponentCallError::runtime(*export_failure_));

  // New for each call, so nothing that one operation leaves in its host state reaches the next.
  HostState host(home_, extra_skill_roots_, read_roots_, std::string(operation), permissions_, built_in_,
                 host_limits_);
  std::optional<RecordingHost> recording;
  if (trace != nullptr) recording.emplace(host, *trace);
  bool unrepeatable = false;
  auto link = [&](component::HostLinker& linker) {
    component::add_wasi_to_linker(linker, &unrepeatable);
    if (recording) {
      component::add_agent_host_to_linker(linker, *recording);
    } else {
      component::add_agent_host_to_linker(linker, host);
    }
  };
  // The third name in agent_operations gives index 2 and so export_funcs_[2]. An unknown name has
  // no index and comes back as an error through run_export.
  auto select = [&]() -> std::expected<std::pair<std::uint32_t, bool>, ExtensionRuntimeError> {
    const auto* position = std::ranges::find(extension_sdk::agent_operations, operation);
    if (position == extension_sdk::agent_operations.end()) {
      return std::unexpected(std::string(extension_sdk::unknown_operation_text));
    }
    const auto index = static_cast<std::size_t>(position - extension_sdk::agent_operations.begin());
    return std::pair{export_funcs_[index], !extension_sdk::takes_no_input(operation)};
  };
  auto outcome = component::run_export(*component_, link, select, input);
  // The WASI imports set the flag through the pointer given while linking. It is read before the
  // failure check, so the trace of a failed run is marked too.
  if (trace != nullptr && unrepeatable) trace->replayable = false;
  if (!outcome) {
    // The halt tells a stop by fuel, deadline or trap from other failures, and the original error
    // stays attached as the cause.
    return std::unexpected(
        base::caused_by(ComponentCallError::halted(halt_of(outcome.error()), outcome.error().message()), outcome.error()));
  }
  if (outcome->guest_error) return std::unexpected(ComponentCallError::guest(std::move(outcome->text)));
  if (outcome->text.size() > extension_sdk::max_call_output_bytes) {
    return std::unexpected(ComponentCallError::runtime(std::string(extension_sdk::output_too_large_text)));
  }
  return std::move(outcome->text);
}

// Compiles from the Wasm alone, with no earlier artefact. `modules` holds views into `loaded`,
// which therefore has to live until the artefact is written.
std::expected<std::vector<std::uint8_t>, ExtensionRuntimeError> precompile_component(
    std::span<const std::uint8_t> wasm, const wasm::EngineSettings& settings, std::string_view component_sha256) {
  ORVANE_TRY(loaded, component::load_component(wasm, std::nullopt, settings));
  std::vector<std::span<const std::uint8_t>> modules;
  for (const auto& module : loaded->plan->modules) modules.push_back(module->prepared_bytes());
  const std::string header = component_sha256.empty() ? component::precompiled_header(*loaded->engine, wasm)
                                                      : component::precompiled_header(*loaded->engine, component_sha256);
  return component::write_precompiled(header, modules);
}

bool precompiled_fits(std::span<const std::uint8_t> wasm, std::span<const std::uint8_t> artefact,
                      const wasm::EngineSettings& settings) {
  return precompiled_fits(std::string_view(base::sha256_hex(wasm)), artefact, settings);
}

bool precompiled_fits(std::string_view component_sha256, std::span<const std::uint8_t> artefact,
                      const wasm::EngineSettings& settings) {
  // An engine is made just to build the header, which depends on the engine as well as the
  // component. If that fails, the artefact counts as not fitting.
  auto engine = wasm::make_interpreter_engine(settings);
  if (!engine) return false;
  return component::read_precompiled(artefact, component::precompiled_header(**engine, component_sha256)).has_value();
}

// Loads with default settings and drops the result; the caller learns whether loading works and,
// if not, why.
std::expected<void, ExtensionRuntimeError> check_component_compiles(std::span<const std::uint8_t> wasm) {
  wasm::EngineSettings settings;
  ORVANE_TRY(loaded, component::load_component(wasm, std::nullopt, settings));
  return {};
}

}  // namespace orvane::extension_runtime
