#pragma once
// One instance of a component in one store: the linker that answers its imports and the replay of
// its steps. Built for a single call and dropped after it.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/canonical_abi.hpp"
#include "component/component_plan.hpp"

#include "orvane/extension-runtime/extension_runtime_error.hpp"

namespace orvane::extension_runtime::component {

// A host function: takes the lifted arguments, answers the result (none for a function without
// one) or a trap text.
using HostImpl = std::function<std::expected<std::optional<Val>, ExtensionRuntimeError>(const ImportedFunc& import,
                                                                                        std::vector<Val>& arguments)>;

// What a call links: host functions by interface and name. An interface is given with its
// version; an import matches it when the versions are compatible (same major, and for 0.x the
// same minor) and the patch of the import is any.
class HostLinker {
public:
  // `signature`, when not empty, is what the import's type must read as (describe, without
  // parameter names); a mismatch fails linking.
  void define(std::string interface, std::string name, std::string signature, HostImpl impl);
  // Answers every function of an interface that has no definition of its own.
  void define_fallback(std::string package_prefix, HostImpl impl);

  std::expected<const HostImpl*, ExtensionRuntimeError> resolve(const ImportedFunc& import) const;

private:
  struct Definition {
    std::string signature;
    HostImpl impl;
  };
  std::map<std::pair<std::string, std::string>, Definition> definitions_;
  std::vector<std::pair<std::string, HostImpl>> fallbacks_;
};

// "wasi:io/streams@0.2.3" -> "wasi:io/streams@0.2"; "orvane:extension/host@1.0.0" -> "...@1".
std::string compatible_interface_key(const std::string& interface);

// A signature without parameter names: "func(string) -> option<string>".
std::string signature_text(const FuncSig& sig);

class ComponentInstance {
public:
  static std::expected<std::unique_ptr<ComponentInstance>, ExtensionRuntimeError> instantiate(const ComponentPlan& plan,
                                                                                              wasm::Store& store,
                                                                                              const HostLinker& linker);

  // Calls an exported function by its function index.
  std::expected<std::optional<Val>, ExtensionRuntimeError> call(std::uint32_t func, const std::vector<Val>& arguments);

private:
  ComponentInstance(const ComponentPlan& plan, wasm::Store& store) : plan_(plan), store_(store) {}
  std::expected<void, ExtensionRuntimeError> run_steps(const HostLinker& linker);
  AbiContext context(const CanonOptions& options) const;

  const ComponentPlan& plan_;
  wasm::Store& store_;
  HandleTable handles_;
  std::vector<wasm::CoreInstance> core_instances_;
  std::array<std::vector<wasm::Extern>, 4> core_items_;
};

}  // namespace orvane::extension_runtime::component
