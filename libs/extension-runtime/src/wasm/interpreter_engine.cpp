// The engine over Debian's wabt interpreter. Modules are prepared (metered, memories capped) by
// module_preparation before the interpreter reads them; the interpreter itself is reached through
// wabt_bridge.

#include <algorithm>
#include <cstring>

#include "orvane/extension-runtime/extension_runtime_error.hpp"
#include "orvane/extension-runtime/wasm_engine.hpp"
#include "orvane/base/try.hpp"
#include "wasm/deadline_ticker.hpp"
#include "wasm/module_preparation.hpp"
#include "wasm/wabt_bridge.hpp"

namespace orvane::extension_runtime::wasm {

// The pointer leads into `exports` and is good only while that vector lives unchanged; an unknown
// name gives nullptr.
const Extern* CoreInstance::find(std::string_view name) const {
  for (const auto& [export_name, item] : exports) {
    if (export_name == name) return &item;
  }
  return nullptr;
}

namespace {

// Fuel handed to a module instance at a time; the deadline is looked at once per slice.
constexpr std::int64_t fuel_slice = 10'000;

// The bridge carries a type as the number of its ValueType, here and in raw_of() and value_of(),
// so the two numberings must stay equal.
std::vector<std::uint8_t> type_codes(const std::vector<ValueType>& types) {
  std::vector<std::uint8_t> codes;
  for (ValueType type : types) codes.push_back(static_cast<std::uint8_t>(type));
  return codes;
}

bridge::RawValue raw_of(const Value& value) { return {static_cast<std::uint8_t>(value.type), value.bits}; }
Value value_of(const bridge::RawValue& raw) { return {static_cast<ValueType>(raw.type), raw.bits}; }

// A prepared module as callers see it: the meter's import and the fuel global's export are left
// out of the lists, though the raw module still has both. The store makes up the difference when
// it instantiates. The constructor takes the meter's presence for granted, which load_prepared()
// checks first.
class InterpreterModule final : public CoreModule {
public:
  InterpreterModule(std::shared_ptr<const bridge::RawModule> raw, const bridge::RawModuleInfo& info,
                    std::vector<std::uint8_t> prepared)
      : raw_(std::move(raw)), tables_(info.tables), memories_(info.memories), prepared_(std::move(prepared)) {
    // The meter import is the last one; callers never see it.
    for (std::size_t index = 0; index + 1 < info.imports.size(); ++index) {
      const bridge::RawImport& import = info.imports[index];
      imports_.push_back({import.module, import.name, static_cast<ExternKind>(import.kind)});
    }
    // So is the fuel global's export.
    for (std::size_t index = 0; index < info.exports.size(); ++index) {
      const bridge::RawExport& exported = info.exports[index];
      if (exported.name == meter_global_export) {
        // This is an index into the raw exports, with the fuel global counted, because
        // instantiate() walks the raw handles. Raw exports a, fuel, b give 1 here, and the visible
        // list is a, b.
        fuel_export_ = index;
        continue;
      }
      exports_.push_back({exported.name, static_cast<ExternKind>(exported.kind)});
    }
  }

  const std::vector<ImportDecl>& imports() const override { return imports_; }
  const std::vector<ExportDecl>& exports() const override { return exports_; }
  std::span<const std::uint8_t> prepared_bytes() const override { return prepared_; }
  const bridge::RawModule& raw() const { return *raw_; }
  std::size_t tables() const { return tables_; }
  std::size_t memories() const { return memories_; }
  std::size_t fuel_export() const { return fuel_export_; }

private:
  std::shared_ptr<const bridge::RawModule> raw_;
  std::size_t tables_;
  std::size_t memories_;
  std::vector<std::uint8_t> prepared_;
  std::size_t fuel_export_ = 0;
  std::vector<ImportDecl> imports_;
  std::vector<ExportDecl> exports_;
};

// Holds a group of instances and the one budget they share. Guest code spends from a fuel global
// in its own instance; refuel() moves fuel there in slices from `fuel_left_`, and
// take_back_slices() returns what was not spent. The true balance is therefore `fuel_left_` plus
// all the fuel globals, which is what fuel_left() adds up.
class InterpreterStore final : public Store {
public:
  InterpreterStore(const EngineSettings& settings, const DeadlineTicker& ticker)
      : settings_(settings), ticker_(ticker), deadline_tick_(ticker.deadline_after(settings.call_deadline)),
        fuel_left_(static_cast<std::int64_t>(std::min<std::uint64_t>(settings.fuel_per_call, INT64_MAX))) {
    // The function captures `this`, so the store must stay at one address for as long as its
    // instances can run.
    refuel_ = raw_.host_function(
        {1}, {1}, [this](const std::vector<bridge::RawValue>& arguments, std::vector<bridge::RawValue>* results,
                         std::string* trap) { return refuel(arguments, results, trap); });
  }

  std::expected<CoreInstance, ExtensionRuntimeError> instantiate(const CoreModule& module,
                                                                 std::span<const Extern> imports) override {
    // The cast is not checked at run time: the module must come from this interpreter engine.
    const auto& prepared = static_cast<const InterpreterModule&>(module);
    if (imports.size() != module.imports().size()) {
      return std::unexpected("the module needs " + std::to_string(module.imports().size()) + " imports, got " +
                             std::to_string(imports.size()));
    }
    for (std::size_t index = 0; index < imports.size(); ++index) {
      if (imports[index].kind != module.imports()[index].kind) {
        return std::unexpected("import `" + module.imports()[index].module + "` `" + module.imports()[index].name +
                               "` is given the wrong kind of item");
      }
    }
    // All three limits are tested before any count moves, so a refusal here leaves the counts as
    // they were. With a limit of 2 and two instances counted, 2 + 1 > 2 refuses the third.
    if (instances_ + 1 > settings_.max_instances) return std::unexpected(std::string("instance limit reached"));
    if (tables_ + prepared.tables() > settings_.max_tables) {
      return std::unexpected(std::string("table limit reached"));
    }
    if (memories_ + prepared.memories() > settings_.max_memories) {
      return std::unexpected(std::string("memory limit reached"));
    }
    // Counted before the attempt and not given back if it fails, so a failed instantiation also
    // uses up part of the limits.
    ++instances_;
    tables_ += prepared.tables();
    memories_ += prepared.memories();

    std::vector<std::size_t> handles;
    handles.reserve(imports.size() + 1);
    for (const Extern& item : imports) handles.push_back(item.handle);
    // The refill function goes last because the meter's import is the last one of a prepared
    // module.
    handles.push_back(refuel_);
    std::vector<std::size_t> exported;
    std::string error;
    // Instantiation may already run the module's start function, so its failure can also be spent
    // fuel or a passed deadline, and goes through stopped(). The new fuel global is not yet in
    // `fuel_globals_` at that point.
    if (!raw_.instantiate(prepared.raw(), handles, &exported, &error)) return std::unexpected(stopped(std::move(error)));
    CoreInstance result;
    std::size_t next = 0;
    for (std::size_t index = 0; index < exported.size(); ++index) {
      // `index` counts raw exports and `next` only visible ones. With raw exports a, fuel, b,
      // handle 0 pairs with a, handle 1 goes to the fuel list and handle 2 pairs with b.
      if (index == prepared.fuel_export()) {
        fuel_globals_.push_back(exported[index]);
        continue;
      }
      const ExportDecl& declared = module.exports()[next++];
      result.exports.emplace_back(declared.name, Extern{declared.kind, exported[index]});
    }
    return result;
  }

  Extern host_function(FuncType type, HostFunction function) override {
    const std::size_t handle = raw_.host_function(
        type_codes(type.params), type_codes(type.results),
        [function = std::move(function)](const std::vector<bridge::RawValue>& arguments,
                                         std::vector<bridge::RawValue>* results, std::string* trap) {
          std::vector<Value> values;
          values.reserve(arguments.size());
          for (const bridge::RawValue& raw : arguments) values.push_back(value_of(raw));
          auto outcome = function(values);
          // A failing host function leaves `halt_` alone, so unless the meter has stopped this
          // store before, stopped() codes the failure as a guest trap.
          if (!outcome) {
            *trap = outcome.error().message();
            return false;
          }
          results->clear();
          for (const Value& value : *outcome) results->push_back(raw_of(value));
          return true;
        });
    return {ExternKind::Func, handle};
  }

  std::expected<FuncType, ExtensionRuntimeError> func_type(Extern func) const override {
    std::vector<std::uint8_t> params;
    std::vector<std::uint8_t> results;
    std::string error;
    // A handle of another kind is not passed to the bridge at all; `error` is then empty and the
    // general text is used.
    if (func.kind != ExternKind::Func || !raw_.func_type(func.handle, &params, &results, &error)) {
      return std::unexpected(error.empty() ? std::string("not a function") : error);
    }
    FuncType type;
    for (std::uint8_t code : params) type.params.push_back(static_cast<ValueType>(code));
    for (std::uint8_t code : results) type.results.push_back(static_cast<ValueType>(code));
    return type;
  }

  std::expected<std::vector<Value>, ExtensionRuntimeError> call(Extern func,
                                                                std::span<const Value> arguments) override {
    if (func.kind != ExternKind::Func) return std::unexpected(std::string("not a function"));
    std::vector<bridge::RawValue> raw_arguments;
    raw_arguments.reserve(arguments.size());
    for (const Value& value : arguments) raw_arguments.push_back(raw_of(value));
    std::vector<bridge::RawValue> raw_results;
    std::string error;
    // Host functions may call back into the store; what the slices left is taken back once the
    // outermost call ends, so the store is charged what ran.
    ++calls_running_;
    const bool ran = raw_.call(func.handle, raw_arguments, &raw_results, &error);
    // Counted down before the failure test, so a trapped call is balanced too. When a host
    // function calls back in, the count goes from 2 to 1 and the slices stay; only the step from 1
    // to 0 settles them, debts included: 5,000 left and a global at -30 make 4,970.
    if (--calls_running_ == 0) take_back_slices();
    if (!ran) return std::unexpected(stopped(std::move(error)));
    std::vector<Value> results;
    for (const bridge::RawValue& raw : raw_results) results.push_back(value_of(raw));
    return results;
  }

  std::expected<void, ExtensionRuntimeError> read_memory(Extern memory, std::uint64_t offset,
                                                         std::span<std::uint8_t> out) const override {
    ORVANE_TRY(bytes, memory_span(memory, offset, out.size()));
    // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!out.empty()) std::memcpy(out.data(), *bytes, out.size());
    return {};
  }

  std::expected<void, ExtensionRuntimeError> write_memory(Extern memory, std::uint64_t offset,
                                                          std::span<const std::uint8_t> bytes) override {
    ORVANE_TRY(target, memory_span(memory, offset, bytes.size()));
    if (!bytes.empty()) std::memcpy(*target, bytes.data(), bytes.size());
    return {};
  }

  std::uint64_t fuel_left() const override {
    // Slices still held count as unspent and overdrafts are subtracted: 20,000 here with globals
    // at 4,000 and -500 give 23,500. A total below zero is reported as 0.
    std::int64_t left = fuel_left_;
    for (std::size_t global : fuel_globals_) {
      std::int64_t unspent = 0;
      if (raw_.global_i64(global, &unspent)) left += unspent;
    }
    return left > 0 ? static_cast<std::uint64_t>(left) : 0;
  }

private:
  // The pointer leads straight into the guest's memory, so use it at once and do not hold it while
  // guest code may run and grow that memory.
  std::expected<std::uint8_t*, ExtensionRuntimeError> memory_span(Extern memory, std::uint64_t offset,
                                                                  std::uint64_t length) const {
    std::uint64_t size = 0;
    std::uint8_t* data = memory.kind == ExternKind::Memory ? raw_.memory_data(memory.handle, &size) : nullptr;
    if (data == nullptr) return std::unexpected(std::string("not a memory"));
    // Written as a subtraction because offset + length could wrap around. With a size of 100,
    // offset 90 and length 20 fail since 20 > 10, while offset 100 with length 0 passes.
    if (offset > size || length > size - offset) return std::unexpected(std::string("out of bounds memory access"));
    return data + offset;
  }

  // Moves what the instances' slices hold back to the store: each unspent rest, and with `debts`
  // also the overdraft of a run that took a slice below zero.
  void take_back_slices(bool debts = true) {
    for (std::size_t global : fuel_globals_) {
      std::int64_t held = 0;
      // During a refill a negative global must stay as it is: refuel() already works the caller's
      // overdraft into its answer, and taking it from `fuel_left_` as well would charge it twice.
      if (!raw_.global_i64(global, &held) || held == 0 || (held < 0 && !debts)) continue;
      fuel_left_ += held;
      raw_.set_global_i64(global, 0);
    }
  }

  // The failure of guest code that ran, coded by what stopped it.
  ExtensionRuntimeError stopped(std::string text) const {
    // The text comes from the interpreter, but the code depends on `halt_` alone; anything the
    // meter did not stop is a guest trap.
    const std::string_view code = halt_ == Halt::Fuel       ? fuel_exhausted_code
                                  : halt_ == Halt::Deadline ? deadline_passed_code
                                                            : guest_trap_code;
    return {std::string(code), std::move(text)};
  }

  // The guest's slice ran out (its fuel global went below zero): hand it another, or stop it. What
  // other instances left unspent comes back first, so no budget lies idle in them; the caller (its
  // slice below zero, and maybe still starting up) keeps its overdraft in the answer.
  bool refuel(const std::vector<bridge::RawValue>& arguments, std::vector<bridge::RawValue>* results,
              std::string* trap) {
    // The deadline comes before the fuel, so it is the one reported when both have run out. It is
    // looked at only here, so a slow host function is not interrupted; the lateness shows at the
    // guest's next refill.
    if (ticker_.now() >= deadline_tick_) {
      *trap = "interrupt: the call ran past its deadline of " + std::to_string(settings_.call_deadline.count()) +
              " ms";
      halt_ = Halt::Deadline;
      return false;
    }
    // This also empties the slice of an instance that waits in an outer call. That instance asks
    // for a new slice the next time its global goes below zero.
    take_back_slices(false);
    if (fuel_left_ <= 0) {
      fuel_left_ = 0;
      *trap = "all fuel consumed by WebAssembly";
      halt_ = Halt::Fuel;
      return false;
    }
    // The last slice may be smaller: 25,000 units go out as 10,000, 10,000 and 5,000, and the
    // request after that stops the guest if nothing has come back.
    const std::int64_t grant = std::min(fuel_slice, fuel_left_);
    fuel_left_ -= grant;
    const auto current = static_cast<std::int64_t>(arguments[0].bits);
    // The answer is the new level of the slice, not the amount added: an overdraft of -30 and a
    // grant of 10,000 give 9,970, so the debt is paid from the new slice.
    results->assign(1, bridge::RawValue{1, static_cast<std::uint64_t>(current + grant)});
    return true;
  }

  // What stopped the guest, when the meter did.
  enum class Halt : std::uint8_t { NoHalt, Fuel, Deadline };

  EngineSettings settings_;
  // A reference is enough, as a ticker that started is never deleted.
  const DeadlineTicker& ticker_;
  // Nothing resets this, so after the meter has stopped a guest, later failures in the same store
  // carry that code too.
  Halt halt_ = Halt::NoHalt;
  // Fixed when the store is made, not when a call starts. With ticks of 10 ms, a limit of 25 ms
  // rounds up to 3 ticks, plus one for the tick under way.
  std::uint64_t deadline_tick_;
  // Fuel not yet handed to an instance; a slice's debt may take it below zero until the next refuel.
  std::int64_t fuel_left_;
  bridge::RawStore raw_;
  std::size_t refuel_ = 0;
  // One handle for each instance that started successfully; fuel_left() and take_back_slices() go
  // through them all.
  std::vector<std::size_t> fuel_globals_;
  int calls_running_ = 0;
  std::size_t instances_ = 0;
  std::size_t tables_ = 0;
  std::size_t memories_ = 0;
};

// Keeps only the settings and the ticker, so stores made from it share no fuel, counts or
// deadline.
class InterpreterEngine final : public Engine {
public:
  InterpreterEngine(EngineSettings settings, const DeadlineTicker& ticker) : settings_(settings), ticker_(ticker) {}

  std::string version() const override { return bridge::engine_version(); }
  const EngineSettings& settings() const override { return settings_; }

  std::expected<std::shared_ptr<const CoreModule>, ExtensionRuntimeError> load(
      std::span<const std::uint8_t> bytes) const override {
    ORVANE_TRY(prepared, prepare_core_module(bytes, settings_.max_memory_pages));
    return load_prepared(*prepared);
  }

  // Takes bytes that prepare_core_module() produced earlier, such as a loaded module's
  // prepared_bytes(). The memory cap is applied during preparation and not here. The bytes are
  // copied into the module, so the span need not outlive the call.
  std::expected<std::shared_ptr<const CoreModule>, ExtensionRuntimeError> load_prepared(
      std::span<const std::uint8_t> bytes) const override {
    std::shared_ptr<const bridge::RawModule> raw;
    bridge::RawModuleInfo info;
    std::string error;
    if (!bridge::read_module(bytes.data(), bytes.size(), &raw, &info, &error)) return std::unexpected(error);
    // The rest of the code relies on this shape. Without the meter as last import, the module
    // would hide one of its real imports and the store would hand the refill function to it;
    // without exactly one fuel export, `fuel_export_` would not name the right global.
    const bool metered = !info.imports.empty() && info.imports.back().module == meter_module_name &&
                         info.imports.back().name == meter_function_name && info.imports.back().kind == 0 &&
                         std::ranges::count_if(info.exports, [](const bridge::RawExport& exported) {
                           return exported.name == meter_global_export && exported.kind == 3;
                         }) == 1;
    if (!metered) return std::unexpected(std::string("the core module is not metered"));
    return std::make_shared<InterpreterModule>(std::move(raw), info,
                                               std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }

  // The deadline of the new store starts to run here, so make it just before the work it is meant
  // for.
  std::expected<std::unique_ptr<Store>, ExtensionRuntimeError> new_store() const override {
    return std::make_unique<InterpreterStore>(settings_, ticker_);
  }

private:
  EngineSettings settings_;
  const DeadlineTicker& ticker_;
};

}  // namespace

std::string interpreter_engine_version() { return bridge::engine_version(); }

std::expected<std::shared_ptr<const Engine>, ExtensionRuntimeError> make_interpreter_engine(EngineSettings settings) {
  // Without a running ticker no deadline could ever pass, so no engine is made. The ticker's
  // failure is remembered, and a later attempt gets the same error.
  ORVANE_TRY(ticker, DeadlineTicker::shared());
  return std::make_shared<InterpreterEngine>(settings, **ticker);
}

}  // namespace orvane::extension_runtime::wasm
