/*
 * Ties prepared core modules to the things they were made from and stores both in the kept
 * container. The overloads that make a header end in a single function that writes the JSON text.
 * Reading compares that text, byte for byte, with the one the caller expects, so a difference in
 * any listed field makes an artefact unusable instead of letting it run under other conditions.
 * Container faults come back to the caller as message text.
 */
#include "component/precompiled_artefact.hpp"

#include <nlohmann/json.hpp>

#include "component/kept_container.hpp"

#include "orvane/base/sha256.hpp"

namespace orvane::extension_runtime::component {
namespace {

constexpr std::string_view artefact_magic = "orvane-precompiled 2\n";
// Raised whenever the component layer changes what it makes of a component.
constexpr std::string_view component_layer_version = "orvane-component-layer 2";

std::string precompiled_target() {
#if defined(__x86_64__)
  const char* machine = "x86_64";
#elif defined(__aarch64__)
  const char* machine = "aarch64";
#else
  const char* machine = "unknown";
#endif
#if defined(__linux__)
  return std::string(machine) + "-linux";
#else
  return std::string(machine) + "-other";
#endif
}

}  // namespace

std::string precompiled_header(const wasm::Engine& engine, std::span<const std::uint8_t> wasm) {
  // The temporary hash string lives until this whole expression ends, and the last overload copies
  // it into the JSON, so the view does not outlast it.
  return precompiled_header(engine, std::string_view(base::sha256_hex(wasm)));
}

std::string precompiled_header(const wasm::Engine& engine, std::string_view component_sha256) {
  return precompiled_header(engine.version(), engine.settings(), component_sha256);
}

std::string precompiled_header(std::string_view engine_version, const wasm::EngineSettings& settings,
                               std::string_view component_sha256) {
  // The JSON object keeps its keys sorted and dump() without an indent writes no line breaks, so
  // equal inputs give equal text on one line, as the container's header needs. A fuel_per_call
  // that differs by one is enough for KeptFault::OtherHeader.
  nlohmann::json header = {
      {"component_sha256", std::string(component_sha256)},
      {"engine", std::string(engine_version)},
      {"layer", component_layer_version},
      {"settings",
       {{"call_deadline_ms", settings.call_deadline.count()},
        {"fuel_per_call", settings.fuel_per_call},
        {"max_instances", settings.max_instances},
        {"max_memories", settings.max_memories},
        {"max_memory_pages", settings.max_memory_pages},
        {"max_tables", settings.max_tables}}},
      {"target", precompiled_target()},
  };
  return header.dump();
}

std::vector<std::uint8_t> write_precompiled(const std::string& header,
                                            const std::vector<std::span<const std::uint8_t>>& modules) {
  return write_kept(artefact_magic, header, modules);
}

std::expected<std::vector<std::vector<std::uint8_t>>, ExtensionRuntimeError> read_precompiled(
    std::span<const std::uint8_t> artefact, const std::string& expected_header) {
  auto modules = read_kept(artefact_magic, artefact, expected_header);
  if (modules) return std::move(*modules);
  switch (modules.error()) {
    case KeptFault::NotOurs: return std::unexpected(std::string("not a precompiled component"));
    case KeptFault::OtherHeader:
      return std::unexpected(
          std::string("the precompiled component was made for another component, engine, target or settings"));
    case KeptFault::CutShort: return std::unexpected(std::string("the precompiled component is cut short"));
    // Leaves the switch so that the return below serves this case and every path gives an answer.
    case KeptFault::Damaged: break;
  }
  return std::unexpected(std::string("the precompiled component is damaged"));
}

}  // namespace orvane::extension_runtime::component
