#pragma once
// What a component is made of, read once from its binary form: its core modules (loaded and
// metered by the engine), the steps that build an instance, its imports and its exports. A call
// replays the steps in a fresh store; nothing of one call's instance survives it.
//
// Only what current toolchains produce for synchronous components is taken: a nested component,
// a component instance section, a start function, async options and stream or future types are
// refused with a text that names them.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "component/component_types.hpp"
#include "orvane/extension-runtime/extension_runtime_error.hpp"
#include "orvane/extension-runtime/wasm_engine.hpp"

namespace orvane::extension_runtime::component {

struct CanonOptions {
  std::optional<std::uint32_t> memory;       // core memory index
  std::optional<std::uint32_t> realloc;      // core func index
  std::optional<std::uint32_t> post_return;  // core func index
};

// One function of an imported instance: where it comes from and its declared type.
struct ImportedFunc {
  std::string interface;  // as imported, with its version ("wasi:io/streams@0.2.0")
  std::string name;
  FuncSig sig;
};

// Core sorts: 0 func, 1 table, 2 memory, 3 global.
struct CoreItem {
  std::uint8_t sort = 0;
  std::uint32_t index = 0;
};

struct InstantiateStep {
  std::uint32_t module = 0;
  std::vector<std::pair<std::string, std::uint32_t>> args;  // import module name -> core instance
};
struct InlineInstanceStep {
  std::vector<std::pair<std::string, CoreItem>> exports;
};
struct CoreAliasStep {
  std::uint8_t sort = 0;
  std::uint32_t instance = 0;
  std::string name;
};
struct LowerStep {
  std::uint32_t func = 0;  // component func index (an imported one)
  CanonOptions options;
};
struct ResourceDropStep {
  std::shared_ptr<const ResourceType> resource;
};

using Step = std::variant<InstantiateStep, InlineInstanceStep, CoreAliasStep, LowerStep, ResourceDropStep>;

// A component function: either an imported one or a lifted core function.
struct LiftedFunc {
  std::uint32_t core_func = 0;
  CanonOptions options;
  FuncSig sig;
};
using ComponentFunc = std::variant<ImportedFunc, LiftedFunc>;

struct ComponentExport {
  std::string name;
  // Set when the export is a function; otherwise the export is of another kind.
  std::optional<std::uint32_t> func;
};

struct ComponentPlan {
  std::vector<std::shared_ptr<const wasm::CoreModule>> modules;
  std::vector<Step> steps;
  std::vector<ComponentFunc> funcs;
  std::vector<ComponentExport> exports;
  // Every function the component imports, by interface and name.
  std::vector<ImportedFunc> imports;
  // Index spaces sizes, to size per-call tables.
  std::uint32_t core_instances = 0;
  std::array<std::uint32_t, 4> core_items{};
};

// Reads a component. `prepared` gives already prepared core modules (from a precompiled
// artefact) in the order the component holds them; without it every module is loaded afresh.
std::expected<ComponentPlan, ExtensionRuntimeError> read_component(
    const wasm::Engine& engine, std::span<const std::uint8_t> bytes,
    const std::vector<std::vector<std::uint8_t>>* prepared = nullptr);

// True when the bytes begin with the component preamble (not a core module's).
bool is_component(std::span<const std::uint8_t> bytes);

}  // namespace orvane::extension_runtime::component
