#include "orvane/extension-runtime/wasm_agent_component.hpp"

#include <algorithm>

#include "component/agent_host_imports.hpp"
#include "component/component_instance.hpp"
#include "component/component_plan.hpp"
#include "component/precompiled_artefact.hpp"
#include "component/wasi_host.hpp"

namespace orvane::extension_runtime {
namespace {

using extension_sdk::ComponentCallError;
using component::TypeKind;

bool is_string(const component::TypePtr& type) { return type && type->kind == TypeKind::String; }

// `identity`-like exports take nothing and answer a string; the others take one string and answer
// result<string, string>.
bool agent_signature_matches(const component::FuncSig& sig, bool takes_input) {
  if (!takes_input) return sig.params.empty() && is_string(sig.result);
  return sig.params.size() == 1 && is_string(sig.params[0].second) && sig.result &&
         sig.result->kind == TypeKind::Result && is_string(sig.result->element) && is_string(sig.result->error);
}

// Checks the fourteen exports in alphabetical order; the first fault is the failure of every call.
std::expected<std::vector<std::uint32_t>, std::string> check_agent_exports(const component::ComponentPlan& plan) {
  std::vector<std::string_view> names(extension_sdk::agent_operations.begin(), extension_sdk::agent_operations.end());
  std::sort(names.begin(), names.end());
  for (std::string_view name : names) {
    const auto found = std::find_if(plan.exports.begin(), plan.exports.end(),
                                    [&](const component::ComponentExport& item) { return item.name == name; });
    if (found == plan.exports.end()) return std::unexpected("no export `" + std::string(name) + "` found");
    if (!found->func) return std::unexpected("export `" + std::string(name) + "` is not a function");
    const auto* lifted = std::get_if<component::LiftedFunc>(&plan.funcs.at(*found->func));
    if (!lifted || !agent_signature_matches(lifted->sig, !extension_sdk::takes_no_input(name))) {
      return std::unexpected("type-checking export func `" + std::string(name) + "`");
    }
  }
  std::vector<std::uint32_t> funcs;
  for (std::string_view name : extension_sdk::agent_operations) {
    for (const component::ComponentExport& item : plan.exports) {
      if (item.name == name) funcs.push_back(*item.func);
    }
  }
  return funcs;
}

}  // namespace

WasmAgentComponent::~WasmAgentComponent() = default;

std::expected<std::shared_ptr<const WasmAgentComponent>, std::string> WasmAgentComponent::new_with_roots(
    std::span<const std::uint8_t> wasm, std::filesystem::path home, PermissionSet permissions, ReadRoots read_roots,
    std::vector<std::filesystem::path> extra_skill_roots, bool built_in,
    std::optional<std::span<const std::uint8_t>> precompiled, WasmAgentOptions options) {
  auto engine = wasm::make_interpreter_engine(options.engine);
  if (!engine) return std::unexpected(engine.error());
  std::expected<component::ComponentPlan, std::string> plan;
  if (precompiled) {
    auto modules = component::read_precompiled(*precompiled, component::precompiled_header(**engine, wasm));
    if (!modules) return std::unexpected(modules.error());
    plan = component::read_component(**engine, wasm, &*modules);
  } else {
    plan = component::read_component(**engine, wasm);
  }
  if (!plan) return std::unexpected(plan.error());

  std::shared_ptr<WasmAgentComponent> made(new WasmAgentComponent());
  made->engine_ = *engine;
  made->plan_ = std::make_unique<component::ComponentPlan>(std::move(*plan));
  auto exports = check_agent_exports(*made->plan_);
  if (exports) made->export_funcs_ = std::move(*exports);
  else made->export_failure_ = exports.error();
  made->home_ = std::move(home);
  made->permissions_ = permissions;
  made->read_roots_ = std::move(read_roots);
  made->extra_skill_roots_ = std::move(extra_skill_roots);
  made->built_in_ = built_in;
  made->host_limits_ = options.host_limits;
  return made;
}

std::expected<std::string, ComponentCallError> WasmAgentComponent::call(std::string_view operation,
                                                                        std::string_view input) const {
  if (input.size() > extension_sdk::max_call_input_bytes) {
    return std::unexpected(ComponentCallError::runtime(std::string(extension_sdk::input_too_large_text)));
  }
  if (export_failure_) return std::unexpected(ComponentCallError::runtime(*export_failure_));

  auto store = engine_->new_store();
  if (!store) return std::unexpected(ComponentCallError::runtime(store.error()));
  HostState host(home_, extra_skill_roots_, read_roots_, std::string(operation), permissions_, built_in_,
                 host_limits_);
  component::HostLinker linker;
  component::add_wasi_to_linker(linker);
  component::add_agent_host_to_linker(linker, host);
  auto instance = component::ComponentInstance::instantiate(*plan_, **store, linker);
  if (!instance) return std::unexpected(ComponentCallError::runtime(instance.error()));

  const auto* position = std::find(extension_sdk::agent_operations.begin(), extension_sdk::agent_operations.end(), operation);
  if (position == extension_sdk::agent_operations.end()) {
    return std::unexpected(ComponentCallError::runtime(std::string(extension_sdk::unknown_operation_text)));
  }
  const auto index = static_cast<std::size_t>(position - extension_sdk::agent_operations.begin());
  const bool takes_input = !extension_sdk::takes_no_input(operation);
  std::vector<component::Val> arguments;
  if (takes_input) arguments.push_back(component::Val::string(std::string(input)));
  auto answer = (*instance)->call(export_funcs_[index], arguments);
  if (!answer) return std::unexpected(ComponentCallError::runtime(answer.error()));
  if (!answer->has_value()) return std::unexpected(ComponentCallError::runtime("the export gave no result"));
  component::Val& value = **answer;
  std::string text;
  if (takes_input) {
    if (value.items.size() != 1) return std::unexpected(ComponentCallError::runtime("the export gave no text"));
    if (value.case_index == 1) return std::unexpected(ComponentCallError::guest(std::move(value.items[0].bytes)));
    text = std::move(value.items[0].bytes);
  } else {
    text = std::move(value.bytes);
  }
  if (text.size() > extension_sdk::max_call_output_bytes) {
    return std::unexpected(ComponentCallError::runtime(std::string(extension_sdk::output_too_large_text)));
  }
  return text;
}

std::expected<std::vector<std::uint8_t>, std::string> precompile_component(std::span<const std::uint8_t> wasm,
                                                                           const wasm::EngineSettings& settings) {
  auto engine = wasm::make_interpreter_engine(settings);
  if (!engine) return std::unexpected(engine.error());
  auto plan = component::read_component(**engine, wasm);
  if (!plan) return std::unexpected(plan.error());
  std::vector<std::span<const std::uint8_t>> modules;
  for (const auto& module : plan->modules) modules.push_back(module->prepared_bytes());
  return component::write_precompiled(component::precompiled_header(**engine, wasm), modules);
}

}  // namespace orvane::extension_runtime
