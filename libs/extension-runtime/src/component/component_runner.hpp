#pragma once
// What the agent and source hosts share: loading a component once (engine, plan, precompiled
// artefact), checking its exports, and running one export in a fresh instance.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "component/component_instance.hpp"

#include "orvane/extension-runtime/extension_runtime_error.hpp"

namespace orvane::extension_runtime::component {

struct LoadedComponent {
  std::shared_ptr<const wasm::Engine> engine;
  std::shared_ptr<const ComponentPlan> plan;
};

// `component_sha256`, when given, is the SHA-256 (hex) of `wasm` as the caller has checked it: the
// precompiled form is matched against it instead of hashing the bytes again.
std::expected<LoadedComponent, ExtensionRuntimeError> load_component(
    std::span<const std::uint8_t> wasm, std::optional<std::span<const std::uint8_t>> precompiled,
    const wasm::EngineSettings& settings, std::string_view component_sha256 = {});

// An export the host calls: without input it answers a string; with one string input it answers
// result<string, string>.
struct ExpectedExport {
  std::string_view name;
  bool takes_input;
};

// Checks the exports in alphabetical order of their names; the first fault names its export
// ("no export `x` found", "export `x` is not a function", "type-checking export func `x`").
std::expected<std::map<std::string, std::uint32_t, std::less<>>, ExtensionRuntimeError> check_exports(
    const ComponentPlan& plan, std::vector<ExpectedExport> expected);

// The outcome of one export: the text, or the guest's own error text.
struct ExportOutcome {
  bool guest_error = false;
  std::string text;
};

// Fresh store, a linker filled by `link`, instantiation, then the export `select` picks (a
// failure of `select` is the call's failure, after instantiation).
std::expected<ExportOutcome, ExtensionRuntimeError> run_export(
    const LoadedComponent& component, const std::function<void(HostLinker&)>& link,
    const std::function<std::expected<std::pair<std::uint32_t, bool>, ExtensionRuntimeError>()>& select,
    std::string_view input);

}  // namespace orvane::extension_runtime::component
