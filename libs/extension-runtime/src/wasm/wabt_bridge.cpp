/*
 * Wraps wabt's interpreter so that callers work with plain numbers and bit patterns. read_module
 * turns bytes into a RawModule and a list of its imports and exports; RawStore then holds the live
 * objects and names each by a handle, its index in the interpreter's store. The usual path is to
 * register host functions, pass their handles to instantiate, and use the export handles it
 * returns for calls, globals and memories. A handle means something only in the store that gave it
 * out. Failures come back as false or null, with a text where the method takes an `error`.
 */
#include "wasm/wabt_bridge.hpp"

#include <cstring>

#include <wabt/binary-reader.h>
#include <wabt/config.h>
#include <wabt/interp/binary-reader-interp.h>
#include <wabt/interp/interp.h>

namespace orvane::extension_runtime::wasm::bridge {

namespace interp = wabt::interp;

// Holds the parsed description, tied to no store. The header only declares the class, which keeps
// wabt's types out of it.
class RawModule {
public:
  interp::ModuleDesc desc;
};

namespace {

std::uint8_t bridge_kind_of(wabt::ExternalKind kind) {
  switch (kind) {
    case wabt::ExternalKind::Func: return 0;
    case wabt::ExternalKind::Table: return 1;
    case wabt::ExternalKind::Memory: return 2;
    default: return 3;
  }
}

// Answers false for types other than the four numeric ones, such as references and vectors, and
// then leaves `*out` unset, so callers must test the result before reading it.
bool bridge_type_code(wabt::Type type, std::uint8_t* out) {
  switch (type) {
    case wabt::Type::I32: *out = 0; return true;
    case wabt::Type::I64: *out = 1; return true;
    case wabt::Type::F32: *out = 2; return true;
    case wabt::Type::F64: *out = 3; return true;
    default: return false;
  }
}

// Codes other than 1, 2 and 3 are read as i32. bridge_to_interp has the same default, so the type
// check in `call` and the conversion after it agree.
wabt::Type bridge_wabt_type(std::uint8_t code) {
  switch (code) {
    case 1: return wabt::Type::I64;
    case 2: return wabt::Type::F32;
    case 3: return wabt::Type::F64;
    default: return wabt::Type::I32;
  }
}

// Floats travel as bit patterns: 1.0f is 0x3F800000 in the low half of `bits`. Copying the bytes
// keeps the pattern, where a numeric cast would turn it into a different number. For i32 and f32
// the upper 32 bits are dropped.
interp::Value bridge_to_interp(const RawValue& value) {
  switch (value.type) {
    case 1: return interp::Value::Make(static_cast<std::uint64_t>(value.bits));
    case 2: {
      float f;
      const auto bits = static_cast<std::uint32_t>(value.bits);
      std::memcpy(&f, &bits, sizeof f);
      return interp::Value::Make(f);
    }
    case 3: {
      double d;
      std::memcpy(&d, &value.bits, sizeof d);
      return interp::Value::Make(d);
    }
    default: return interp::Value::Make(static_cast<std::uint32_t>(value.bits));
  }
}

// The inverse of bridge_to_interp. `type` comes from the function's signature, not from the value,
// so it must be the one the value was made with. 32-bit values leave the upper half of `bits`
// zero.
RawValue bridge_from_interp(const interp::Value& value, wabt::Type type) {
  RawValue raw;
  switch (type) {
    case wabt::Type::I64: raw.type = 1; raw.bits = value.Get<std::uint64_t>(); break;
    case wabt::Type::F32: {
      const float f = value.Get<float>();
      std::uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      raw.type = 2;
      raw.bits = bits;
      break;
    }
    case wabt::Type::F64: {
      const double d = value.Get<double>();
      raw.type = 3;
      std::memcpy(&raw.bits, &d, sizeof d);
      break;
    }
    default: raw.type = 0; raw.bits = value.Get<std::uint32_t>(); break;
  }
  return raw;
}

}  // namespace

bool read_module(const std::uint8_t* data, std::size_t size, std::shared_ptr<const RawModule>* out,
                 RawModuleInfo* info, std::string* error) {
  wabt::Features features;
  // The same reading options as in prepare_core_module: no log, no debug names, stop at the first
  // error.
  wabt::ReadBinaryOptions options(features, nullptr, false, true, false);
  wabt::Errors errors;
  auto module = std::make_shared<RawModule>();
  if (wabt::Failed(interp::ReadBinaryInterp("extension", data, size, options, &errors, &module->desc))) {
    *error = errors.empty() ? std::string("the core module cannot be read") : errors.front().message;
    return false;
  }
  // Reached only after a successful read, so on failure `info` and `*out` keep what they held
  // before.
  info->imports.clear();
  info->exports.clear();
  // Order matters: instantiate expects its import handles in the order listed here, and returns
  // export handles in the order of info->exports.
  for (const interp::ImportDesc& import : module->desc.imports) {
    info->imports.push_back({import.type.module, import.type.name, bridge_kind_of(import.type.type->kind)});
  }
  for (const interp::ExportDesc& exported : module->desc.exports) {
    info->exports.push_back({exported.type.name, bridge_kind_of(exported.type.type->kind)});
  }
  // These counts cover what the module defines itself; imported tables and memories appear in
  // info->imports. They must be read before the move below, which leaves `module` null.
  info->tables = module->desc.tables.size();
  info->memories = module->desc.memories.size();
  *out = std::move(module);
  return true;
}

struct RawStore::Parts {
  interp::Store store;
  // The store never collects (nothing here calls Store::Collect), so every object lives as long
  // as the store and a handle (its Ref index) stays valid.
};

RawStore::RawStore() : parts_(std::make_unique<Parts>()) {}
// Defined here because destroying the unique_ptr needs the full definition of Parts, which the
// header lacks.
RawStore::~RawStore() = default;

// Wraps `function` in an interpreter function and returns its handle. On each call the wrapper
// converts the arguments by the declared parameter types, runs `function`, and converts the
// results back. False from `function` becomes a trap carrying its text.
std::size_t RawStore::host_function(const std::vector<std::uint8_t>& params,
                                    const std::vector<std::uint8_t>& results, RawHostFunction function) {
  interp::ValueTypes param_types;
  interp::ValueTypes result_types;
  for (std::uint8_t code : params) param_types.push_back(bridge_wabt_type(code));
  for (std::uint8_t code : results) result_types.push_back(bridge_wabt_type(code));
  // The callback keeps this reference. It stays good because the store sits in the heap-allocated
  // Parts and owns the function object that holds the callback.
  interp::Store& store = parts_->store;
  auto host = interp::HostFunc::New(
      store, interp::FuncType(param_types, result_types),
      [&store, param_types, result_types, function = std::move(function)](
          interp::Thread&, const interp::Values& arguments, interp::Values& answers, interp::Trap::Ptr* trap) {
        std::vector<RawValue> values;
        values.reserve(arguments.size());
        for (std::size_t index = 0; index < arguments.size(); ++index) {
          values.push_back(bridge_from_interp(arguments[index], param_types[index]));
        }
        std::vector<RawValue> outcome;
        std::string trap_text;
        if (!function(values, &outcome, &trap_text)) {
          *trap = interp::Trap::New(store, trap_text);
          return wabt::Result::Error;
        }
        // The interpreter takes as many results as the signature declares, so another count traps.
        // Each result is converted by its own type number, which the host function must set to the
        // declared type.
        if (outcome.size() != result_types.size()) {
          *trap = interp::Trap::New(store, "a host function gave the wrong number of results");
          return wabt::Result::Error;
        }
        // The list may already hold entries, and pushing behind them would shift the results.
        answers.clear();
        for (const RawValue& value : outcome) answers.push_back(bridge_to_interp(value));
        return wabt::Result::Ok;
      });
  // The local pointer stops rooting the object on return. The handle still works because the store
  // never collects.
  return host.ref().index;
}

// Links the module to the objects behind `imports`, one handle per import in the module's order,
// and runs its start function if it has one. Imported host functions can therefore be called
// before this returns.
bool RawStore::instantiate(const RawModule& module, const std::vector<std::size_t>& imports,
                           std::vector<std::size_t>* exports, std::string* error) {
  interp::Store& store = parts_->store;
  interp::RefVec refs;
  refs.reserve(imports.size());
  for (std::size_t handle : imports) refs.emplace_back(handle);
  interp::Module::Ptr loaded = interp::Module::New(store, module.desc);
  interp::Trap::Ptr trap;
  interp::Instance::Ptr instance = interp::Instance::Instantiate(store, loaded.ref(), refs, &trap);
  // A null instance means that linking or starting failed. A trap, when there is one, carries the
  // reason; `exports` is left as it was.
  if (!instance) {
    *error = trap ? trap->message() : std::string("instantiation failed");
    return false;
  }
  exports->clear();
  for (interp::Ref ref : instance->exports()) exports->push_back(ref.index);
  return true;
}

bool RawStore::is_function(std::size_t handle) const {
  const interp::Ref ref(handle);
  return parts_->store.IsValid(ref) && parts_->store.Is<interp::Func>(ref);
}

// Translates a signature into type codes. If a type has no code, the lists hold just the part
// before it: for parameters (i32, v128), `params` is {0} and the answer is false. The lists count
// only when the answer is true.
bool RawStore::func_type(std::size_t handle, std::vector<std::uint8_t>* params, std::vector<std::uint8_t>* results,
                         std::string* error) const {
  if (!is_function(handle)) {
    *error = "not a function";
    return false;
  }
  // The temporary pointer ends with this statement, but the type is part of the function object,
  // which the store keeps.
  const interp::FuncType& type = parts_->store.UnsafeGet<interp::Func>(interp::Ref(handle))->type();
  params->clear();
  results->clear();
  for (wabt::Type param : type.params) {
    std::uint8_t code;
    if (!bridge_type_code(param, &code)) {
      *error = "value type " + param.GetName() + " is not supported at the boundary";
      return false;
    }
    params->push_back(code);
  }
  for (wabt::Type answer : type.results) {
    std::uint8_t code;
    if (!bridge_type_code(answer, &code)) {
      *error = "value type " + answer.GetName() + " is not supported at the boundary";
      return false;
    }
    results->push_back(code);
  }
  return true;
}

// Checks the handle, the argument count and each argument type before running anything. `results`
// changes only after a call that succeeded.
bool RawStore::call(std::size_t handle, const std::vector<RawValue>& arguments, std::vector<RawValue>* results,
                    std::string* error) {
  if (!is_function(handle)) {
    *error = "not a function";
    return false;
  }
  interp::Func::Ptr function = parts_->store.UnsafeGet<interp::Func>(interp::Ref(handle));
  const interp::FuncType& type = function->type();
  if (arguments.size() != type.params.size()) {
    *error = "wrong number of arguments";
    return false;
  }
  interp::Values params;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    // bridge_wabt_type yields numeric types alone, so a function with a reference parameter always
    // ends here once the count matches.
    if (bridge_wabt_type(arguments[index].type) != type.params[index]) {
      *error = "argument type mismatch";
      return false;
    }
    params.push_back(bridge_to_interp(arguments[index]));
  }
  interp::Values answers;
  interp::Trap::Ptr trap;
  if (wabt::Failed(function->Call(parts_->store, params, answers, &trap))) {
    *error = trap ? trap->message() : std::string("the call failed");
    return false;
  }
  results->clear();
  for (std::size_t index = 0; index < answers.size(); ++index) {
    // The signature supplies the type by which each answer is read.
    results->push_back(bridge_from_interp(answers[index], type.results[index]));
  }
  return true;
}

// The interpreter holds an i64 as unsigned and the cast keeps its bits, so a fuel balance of -3,
// stored as 0xFFFFFFFFFFFFFFFD, reads back as -3.
bool RawStore::global_i64(std::size_t handle, std::int64_t* value) const {
  const interp::Ref ref(handle);
  if (!parts_->store.IsValid(ref) || !parts_->store.Is<interp::Global>(ref)) return false;
  interp::Global::Ptr global = parts_->store.UnsafeGet<interp::Global>(ref);
  if (global->type().type != wabt::Type::I64) return false;
  *value = static_cast<std::int64_t>(global->Get().Get<std::uint64_t>());
  return true;
}

bool RawStore::set_global_i64(std::size_t handle, std::int64_t value) {
  const interp::Ref ref(handle);
  if (!parts_->store.IsValid(ref) || !parts_->store.Is<interp::Global>(ref)) return false;
  interp::Global::Ptr global = parts_->store.UnsafeGet<interp::Global>(ref);
  // UnsafeSet leaves type and mutability to its caller, so both are checked here. The fuel global
  // added by prepare_core_module is a mutable i64 and passes.
  if (global->type().type != wabt::Type::I64 || global->type().mut != interp::Mutability::Var) return false;
  global->UnsafeSet(interp::Value::Make(static_cast<std::uint64_t>(value)));
  return true;
}

// `*size` is written only for a valid memory handle. Pointer and size belong together, so fetch
// both again after any call that may have grown the memory.
std::uint8_t* RawStore::memory_data(std::size_t handle, std::uint64_t* size) const {
  const interp::Ref ref(handle);
  if (!parts_->store.IsValid(ref) || !parts_->store.Is<interp::Memory>(ref)) return nullptr;
  interp::Memory::Ptr memory = parts_->store.UnsafeGet<interp::Memory>(ref);
  *size = memory->ByteSize();
  return memory->UnsafeData();
}

// The version is a macro from wabt's config.h, so it names the wabt this code was built against.
std::string engine_version() { return std::string("wabt-interp ") + WABT_VERSION_STRING; }

}  // namespace orvane::extension_runtime::wasm::bridge
