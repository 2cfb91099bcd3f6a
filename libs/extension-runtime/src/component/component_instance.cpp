/*
 * Links host functions to a component's imports, then builds and calls one instance of it. The
 * linker keeps definitions by compatible interface key and function name, with prefix fallbacks
 * behind them. Instantiation checks every import and then replays the plan's steps in order, each
 * one appending to the core instance or core item tables that later steps index. A call lowers the
 * arguments to core values, runs the guest function, lifts its result and runs the post-return
 * function last. Plan, store and linker must outlive the instance, since its host closures point
 * into them.
 */
#include "component/component_instance.hpp"
#include "orvane/base/try.hpp"

namespace orvane::extension_runtime::component {

std::string compatible_interface_key(const std::string& interface) {
  const auto at = interface.find('@');
  if (at == std::string::npos) return interface;
  const std::string version = interface.substr(at + 1);
  const auto first_dot = version.find('.');
  const std::string major = version.substr(0, first_dot);
  // A bare "0" has no minor to keep, so it takes this path too and stays "@0".
  if (major != "0" || first_dot == std::string::npos) return interface.substr(0, at) + "@" + major;
  const auto second_dot = version.find('.', first_dot + 1);
  return interface.substr(0, at) + "@" + version.substr(0, second_dot);
}

// The text is compared for equality in resolve, so the separators here and the wording of describe
// are part of what callers of define must match.
std::string signature_text(const FuncSig& sig) {
  std::string text = "func(";
  for (std::size_t index = 0; index < sig.params.size(); ++index) {
    if (index > 0) text += ", ";
    text += describe(*sig.params[index].second);
  }
  text += ")";
  if (sig.result) text += " -> " + describe(*sig.result);
  return text;
}

void HostLinker::define(std::string interface, std::string name, std::string signature, HostImpl impl) {
  definitions_[{compatible_interface_key(interface), std::move(name)}] = {std::move(signature), std::move(impl)};
}

void HostLinker::define_fallback(std::string package_prefix, HostImpl impl) {
  fallbacks_.emplace_back(std::move(package_prefix), std::move(impl));
}

// The returned pointer leads into this linker. A later define_fallback may move the fallback
// vector and leave it dangling, so register everything before instantiating.
std::expected<const HostImpl*, ExtensionRuntimeError> HostLinker::resolve(const ImportedFunc& import) const {
  auto found = definitions_.find({compatible_interface_key(import.interface), import.name});
  if (found != definitions_.end()) {
    const std::string actual = signature_text(import.sig);
    // An empty signature accepts any type. A mismatch fails at once and doesn't try the fallbacks.
    if (!found->second.signature.empty() && actual != found->second.signature) {
      return std::unexpected("import `" + import.interface + "` function `" + import.name + "` has type " + actual +
                             ", expected " + found->second.signature);
    }
    return &found->second.impl;
  }
  // Fallbacks are tried in the order they were added and the first matching prefix wins, so a
  // narrow prefix must be added before a wider one. The import's type is not checked here.
  for (const auto& [prefix, impl] : fallbacks_) {
    if (import.interface.starts_with(prefix)) return &impl;
  }
  return std::unexpected("no host implementation of `" + import.interface + "` function `" + import.name + "`");
}

std::expected<std::unique_ptr<ComponentInstance>, ExtensionRuntimeError> ComponentInstance::instantiate(
    const ComponentPlan& plan, wasm::Store& store, const HostLinker& linker) {
  // The constructor is private, so make_unique can't be used. The heap address also matters:
  // closures made by run_steps keep a pointer to handles_, so the object must not move.
  std::unique_ptr<ComponentInstance> instance(new ComponentInstance(plan, store));
  ORVANE_TRY(ran, instance->run_steps(linker));
  return instance;
}

// Looks the options up in the tables as they stand now, so the memory and realloc must already
// have been appended by earlier steps. The post-return function is left to call.
AbiContext ComponentInstance::context(const CanonOptions& options) const {
  AbiContext context;
  context.store = &store_;
  if (options.memory) context.memory = core_items_[2].at(*options.memory);
  if (options.realloc) context.realloc = core_items_[0].at(*options.realloc);
  // The method is const, but lifting and lowering need a handle table they can change.
  context.handles = const_cast<HandleTable*>(&handles_);
  return context;
}

namespace {

std::vector<TypePtr> param_types_of(const FuncSig& sig) {
  std::vector<TypePtr> types;
  for (const auto& [name, type] : sig.params) types.push_back(type);
  return types;
}

}  // namespace

std::expected<void, ExtensionRuntimeError> ComponentInstance::run_steps(const HostLinker& linker) {
  // Links every import first, so that a missing or mistyped host function fails before any guest
  // code runs.
  for (const ImportedFunc& import : plan_.imports) {
    // Only a failure matters here. The plan lists every function of an imported instance, so one
    // that is never lowered must resolve as well.
    ORVANE_TRY(resolved, linker.resolve(import));
  }
  // The order must stay as read. Each step appends exactly one entry, in the order the reader
  // counted them, which is what makes the indices in later steps point at the right item.
  for (const Step& step : plan_.steps) {
    if (const auto* instantiate = std::get_if<InstantiateStep>(&step)) {
      const wasm::CoreModule& module = *plan_.modules[instantiate->module];
      std::vector<wasm::Extern> imports;
      for (const wasm::ImportDecl& wanted : module.imports()) {
        const wasm::Extern* found = nullptr;
        for (const auto& [name, instance] : instantiate->args) {
          // There is no break, so among arguments with the same name the last decides. The pointer
          // stays good because core_instances_ doesn't grow until the imports have been copied.
          if (name == wanted.module) found = core_instances_[instance].find(wanted.name);
        }
        if (!found || found->kind != wanted.kind) {
          return std::unexpected("core import `" + wanted.module + "` `" + wanted.name + "` is not satisfied");
        }
        imports.push_back(*found);
      }
      ORVANE_TRY(made, store_.instantiate(module, imports));
      core_instances_.push_back(std::move(*made));
    } else if (const auto* inline_instance = std::get_if<InlineInstanceStep>(&step)) {
      // Runs no guest code: it only gathers existing items under new names, so that a later
      // instantiation can import from them.
      wasm::CoreInstance made;
      for (const auto& [name, item] : inline_instance->exports) {
        made.exports.emplace_back(name, core_items_[item.sort].at(item.index));
      }
      core_instances_.push_back(std::move(made));
    } else if (const auto* alias = std::get_if<CoreAliasStep>(&step)) {
      const wasm::Extern* found = core_instances_.at(alias->instance).find(alias->name);
      // Comparing the kind with the sort number relies on the enum of extern kinds being numbered
      // like the core sorts.
      if (!found || static_cast<std::uint8_t>(found->kind) != alias->sort) {
        return std::unexpected("core instance has no export `" + alias->name + "` of that kind");
      }
      core_items_[alias->sort].push_back(*found);
    } else if (const auto* lower = std::get_if<LowerStep>(&step)) {
      const ImportedFunc& import = std::get<ImportedFunc>(plan_.funcs[lower->func]);
      ORVANE_TRY(resolved, linker.resolve(import));
      const HostImpl* impl = *resolved;
      const auto flat_params = flatten_all(param_types_of(import.sig));
      const auto flat_results = import.sig.result ? flatten(*import.sig.result) : std::vector<wasm::ValueType>{};
      // Chooses the core signature. With 17 flat parameters the guest passes one i32 pointer to a
      // tuple instead. A string result flattens to two values, over the limit of one, so an extra
      // i32 parameter takes the address to write it to and the core function returns nothing.
      const bool params_in_memory = flat_params.size() > max_flat_params;
      const bool result_in_memory = flat_results.size() > max_flat_results;
      wasm::FuncType core_type;
      core_type.params = params_in_memory ? std::vector{wasm::ValueType::I32} : flat_params;
      if (result_in_memory) core_type.params.push_back(wasm::ValueType::I32);
      else core_type.results = flat_results;
      const AbiContext abi = context(lower->options);
      const ImportedFunc* import_pointer = &import;
      // The closure copies the context, but holds plain pointers to the host function in the
      // linker and to the import in the plan.
      core_items_[0].push_back(store_.host_function(
          core_type,
          [abi, impl, import_pointer, params_in_memory, result_in_memory](
              std::span<const wasm::Value> values) -> std::expected<std::vector<wasm::Value>, ExtensionRuntimeError> {
            const FuncSig& sig = import_pointer->sig;
            std::vector<Val> arguments;
            std::size_t position = 0;
            if (params_in_memory) {
              auto tuple_type = std::make_shared<ValType>();
              tuple_type->kind = TypeKind::Tuple;
              for (const auto& [name, type] : sig.params) tuple_type->members.emplace_back("", type);
              // Moves position to 1, so that in both branches it ends on the result pointer, if
              // there is one: after two flat parameters that is values[2].
              ORVANE_TRY(loaded, load(abi, *tuple_type, values[position++].as_u32()));
              arguments = std::move(loaded->items);
            } else {
              for (const auto& [name, type] : sig.params) {
                ORVANE_TRY(lifted, lift_flat(abi, *type, values, position));
                arguments.push_back(std::move(*lifted));
              }
            }
            ORVANE_TRY(answer, (*impl)(*import_pointer, arguments));
            std::vector<wasm::Value> out;
            if (!sig.result) return out;
            if (!answer->has_value()) return std::unexpected(std::string("a host function gave no result"));
            if (result_in_memory) {
              ORVANE_TRY(stored, store(abi, *sig.result, **answer, values[position].as_u32()));
              return out;
            }
            ORVANE_TRY(lowered, lower_flat(abi, *sig.result, **answer, out));
            return out;
          }));
    } else if (const auto* drop = std::get_if<ResourceDropStep>(&step)) {
      // The resource is matched by the address of its type, which the plan's shared pointer keeps
      // alive. The removed representation is discarded, and no host function hears of the drop.
      HandleTable* handles = &handles_;
      const ResourceType* resource = drop->resource.get();
      core_items_[0].push_back(store_.host_function(
          {{wasm::ValueType::I32}, {}},
          [handles, resource](
              std::span<const wasm::Value> values) -> std::expected<std::vector<wasm::Value>, ExtensionRuntimeError> {
            ORVANE_TRY(removed, handles->remove(values[0].as_u32(), resource));
            return std::vector<wasm::Value>{};
          }));
    }
  }
  return {};
}

std::expected<std::optional<Val>, ExtensionRuntimeError> ComponentInstance::call(std::uint32_t func,
                                                                                 const std::vector<Val>& arguments) {
  // An index past the end throws from at(), while an imported function gives a failure value.
  const auto* lifted = std::get_if<LiftedFunc>(&plan_.funcs.at(func));
  if (!lifted) return std::unexpected(std::string("the export is not a lifted function"));
  const AbiContext abi = context(lifted->options);
  const FuncSig& sig = lifted->sig;
  if (arguments.size() != sig.params.size()) return std::unexpected(std::string("wrong number of arguments"));
  const auto flat_params = flatten_all(param_types_of(sig));
  std::vector<wasm::Value> core_arguments;
  if (flat_params.size() > max_flat_params) {
    auto tuple_type = std::make_shared<ValType>();
    tuple_type->kind = TypeKind::Tuple;
    for (const auto& [name, type] : sig.params) tuple_type->members.emplace_back("", type);
    // Too many flat values, so the arguments go into a block from the guest's own allocator. This
    // runs guest code before the function itself is called.
    ORVANE_TRY(address, allocate(abi, alignment_of(*tuple_type), size_of(*tuple_type)));
    ORVANE_TRY(stored, store(abi, *tuple_type, Val{TypeKind::Tuple, 0, {}, arguments, 0}, *address));
    core_arguments.push_back(wasm::Value::i32(*address));
  } else {
    for (std::size_t index = 0; index < arguments.size(); ++index) {
      ORVANE_TRY(lowered, lower_flat(abi, *sig.params[index].second, arguments[index], core_arguments));
    }
  }
  const wasm::Extern core_func = core_items_[0].at(lifted->core_func);
  ORVANE_TRY(results, store_.call(core_func, core_arguments));
  std::optional<Val> answer;
  if (sig.result) {
    const auto flat_results = flatten(*sig.result);
    if (flat_results.size() > max_flat_results) {
      if (results->size() != 1) return std::unexpected(std::string("the export gave no result pointer"));
      ORVANE_TRY(loaded, load(abi, *sig.result, results->front().as_u32()));
      // Lifting must come before the post-return call, which lets the guest release the memory the
      // result lies in.
      answer = std::move(*loaded);
    } else {
      std::size_t position = 0;
      ORVANE_TRY(lifted_result, lift_flat(abi, *sig.result, *results, position));
      answer = std::move(*lifted_result);
    }
  }
  if (lifted->options.post_return) {
    // The post-return function receives the same core results that the export gave. If it fails,
    // the whole call fails, even though the answer was already lifted.
    ORVANE_TRY(cleaned, store_.call(core_items_[0].at(*lifted->options.post_return), *results));
  }
  return answer;
}

}  // namespace orvane::extension_runtime::component
