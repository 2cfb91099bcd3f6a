#include "component/precompiled_artefact.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/sha256.hpp"

namespace orvane::extension_runtime::component {
namespace {

constexpr std::string_view artefact_magic = "orvane-precompiled 1\n";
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
  const wasm::EngineSettings& settings = engine.settings();
  nlohmann::json header = {
      {"component_sha256", base::sha256_hex(wasm)},
      {"engine", engine.version()},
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
  std::string out(artefact_magic);
  out += header;
  out += '\n';
  for (const auto& module : modules) {
    const std::uint64_t length = module.size();
    for (int index = 0; index < 8; ++index) out += static_cast<char>(length >> (8 * index));
    out.append(reinterpret_cast<const char*>(module.data()), module.size());
  }
  return {out.begin(), out.end()};
}

std::expected<std::vector<std::vector<std::uint8_t>>, ExtensionRuntimeError> read_precompiled(
    std::span<const std::uint8_t> artefact, const std::string& expected_header) {
  const std::string_view text(reinterpret_cast<const char*>(artefact.data()), artefact.size());
  if (!text.starts_with(artefact_magic)) return std::unexpected(std::string("not a precompiled component"));
  const std::size_t header_end = text.find('\n', artefact_magic.size());
  if (header_end == std::string_view::npos) return std::unexpected(std::string("not a precompiled component"));
  if (text.substr(artefact_magic.size(), header_end - artefact_magic.size()) != expected_header) {
    return std::unexpected(
        std::string("the precompiled component was made for another component, engine, target or settings"));
  }
  std::vector<std::vector<std::uint8_t>> modules;
  std::size_t at = header_end + 1;
  while (at < artefact.size()) {
    if (artefact.size() - at < 8) return std::unexpected(std::string("the precompiled component is cut short"));
    std::uint64_t length = 0;
    for (int index = 0; index < 8; ++index) length |= static_cast<std::uint64_t>(artefact[at + index]) << (8 * index);
    at += 8;
    if (length > artefact.size() - at) return std::unexpected(std::string("the precompiled component is cut short"));
    modules.emplace_back(artefact.begin() + static_cast<std::ptrdiff_t>(at),
                         artefact.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  return modules;
}

}  // namespace orvane::extension_runtime::component
