/*
 * Turns component bytes into an engine and plan that can be reused, checks that the plan exports
 * what the host expects, and runs one export per call. load_component builds the shared pair,
 * check_exports maps export names to function indices, and run_export creates a new store and
 * instance from the pair each time. run_export reads answers by the two shapes that
 * runner_signature_matches accepts, so the signature check belongs before the run.
 */
#include "component/component_runner.hpp"
#include "orvane/base/try.hpp"

#include <algorithm>

#include "component/precompiled_artefact.hpp"

namespace orvane::extension_runtime::component {
namespace {

bool runner_is_string(const TypePtr& type) { return type && type->kind == TypeKind::String; }

// A null result type fails both forms. With input, the ok and error types must both be strings,
// because run_export reads the payload as text in either case.
bool runner_signature_matches(const FuncSig& sig, bool takes_input) {
  if (!takes_input) return sig.params.empty() && runner_is_string(sig.result);
  return sig.params.size() == 1 && runner_is_string(sig.params[0].second) && sig.result &&
         sig.result->kind == TypeKind::Result && runner_is_string(sig.result->element) &&
         runner_is_string(sig.result->error);
}

}  // namespace

std::expected<LoadedComponent, ExtensionRuntimeError> load_component(
    std::span<const std::uint8_t> wasm, std::optional<std::span<const std::uint8_t>> precompiled,
    const wasm::EngineSettings& settings, std::string_view component_sha256) {
  ORVANE_TRY(engine, wasm::make_interpreter_engine(settings));
  std::optional<std::vector<std::vector<std::uint8_t>>> prepared;
  if (precompiled) {
    const std::string header = component_sha256.empty() ? precompiled_header(**engine, wasm)
                                                        : precompiled_header(**engine, component_sha256);
    ORVANE_TRY(modules, read_precompiled(*precompiled, header));
    prepared = std::move(*modules);
  }
  // The plan is read from the wasm bytes even when prepared modules exist; those are passed as an
  // extra, or null without them.
  ORVANE_TRY(plan, read_component(**engine, wasm, prepared ? &*prepared : nullptr));
  return LoadedComponent{*engine, std::make_shared<const ComponentPlan>(std::move(*plan))};
}

std::expected<std::map<std::string, std::uint32_t, std::less<>>, ExtensionRuntimeError> check_exports(
    const ComponentPlan& plan, std::vector<ExpectedExport> expected) {
  std::ranges::sort(expected, {}, &ExpectedExport::name);
  std::map<std::string, std::uint32_t, std::less<>> funcs;
  for (const ExpectedExport& wanted : expected) {
    const std::string name(wanted.name);
    const auto found = std::ranges::find(plan.exports, name, &ComponentExport::name);
    if (found == plan.exports.end()) return std::unexpected("no export `" + name + "` found");
    if (!found->func) return std::unexpected("export `" + name + "` is not a function");
    // Anything in the function table that is not a LiftedFunc gets the same message as a wrong
    // signature.
    const auto* lifted = std::get_if<LiftedFunc>(&plan.funcs.at(*found->func));
    if (!lifted || !runner_signature_matches(lifted->sig, wanted.takes_input)) {
      return std::unexpected("type-checking export func `" + name + "`");
    }
    // A name listed twice with the same takes_input just writes the same index again.
    funcs[name] = *found->func;
  }
  return funcs;
}

std::expected<ExportOutcome, ExtensionRuntimeError> run_export(
    const LoadedComponent& component, const std::function<void(HostLinker&)>& link,
    const std::function<std::expected<std::pair<std::uint32_t, bool>, ExtensionRuntimeError>()>& select,
    std::string_view input) {
  ORVANE_TRY(store, component.engine->new_store());
  HostLinker linker;
  // The linker has to be filled before instantiation, which receives it on the next line.
  link(linker);
  ORVANE_TRY(instance, ComponentInstance::instantiate(*component.plan, **store, linker));
  ORVANE_TRY(selected, select());
  const auto [func, takes_input] = *selected;
  std::vector<Val> arguments;
  if (takes_input) arguments.push_back(Val::string(std::string(input)));
  ORVANE_TRY(answer, (*instance)->call(func, arguments));
  // Two layers are unwrapped here: the call itself succeeded, but its optional value may still be
  // absent.
  if (!answer->has_value()) return std::unexpected(std::string("the export gave no result"));
  Val& value = **answer;
  if (!takes_input) return ExportOutcome{false, std::move(value.bytes)};
  if (value.items.size() != 1) return std::unexpected(std::string("the export gave no text"));
  // Case 0 is ok and case 1 is error, the order as_variant uses, so a guest error is still a
  // successful return here with guest_error set.
  return ExportOutcome{value.case_index == 1, std::move(value.items[0].bytes)};
}

}  // namespace orvane::extension_runtime::component
