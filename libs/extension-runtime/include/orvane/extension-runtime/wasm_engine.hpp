#pragma once
// The WebAssembly engine behind the component host, reduced to what the component layer needs:
// load a core module, instantiate it in a store, call a function, read and write linear memory.
// Everything else (components, the canonical ABI, WASI, the host interfaces) is built on this
// interface, so a faster engine can take the place of the interpreter without touching them.
//
// Limits are part of loading and of the store, not of the caller's good will: every loaded module
// is metered (fuel is taken at each function entry and loop head, so start functions and
// callbacks pay too), each linear memory is capped, and every store carries its own wall-clock
// deadline, read from one shared ticker. A store whose deadline cannot be measured is not made.
//
// A store and everything made in it belong to one thread at a time; loaded modules and the engine
// are shared read-only by any number of threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/extension-runtime/extension_runtime_error.hpp"

namespace orvane::extension_runtime::wasm {

// The codes of a failed run of guest code (a call, or a start function while instantiating): its
// fuel ran out, its deadline passed, or it trapped (a memory growth it could not survive ends in
// a trap too). Any other failure keeps the code of its text.
inline constexpr std::string_view fuel_exhausted_code = "fuel_exhausted";
inline constexpr std::string_view deadline_passed_code = "deadline_passed";
inline constexpr std::string_view guest_trap_code = "guest_trap";

enum class ValueType : std::uint8_t { I32, I64, F32, F64 };

// A core value; floats travel as their bit patterns.
struct Value {
  ValueType type = ValueType::I32;
  std::uint64_t bits = 0;

  static Value i32(std::uint32_t value) { return {ValueType::I32, value}; }
  static Value i64(std::uint64_t value) { return {ValueType::I64, value}; }
  std::uint32_t as_u32() const { return static_cast<std::uint32_t>(bits); }

  friend bool operator==(const Value&, const Value&) = default;
};

struct FuncType {
  std::vector<ValueType> params;
  std::vector<ValueType> results;

  friend bool operator==(const FuncType&, const FuncType&) = default;
};

enum class ExternKind : std::uint8_t { Func, Table, Memory, Global };

// Something a store holds (a function, table, memory or global); valid only in its own store.
struct Extern {
  ExternKind kind = ExternKind::Func;
  std::size_t handle = 0;
};

struct ImportDecl {
  std::string module;
  std::string name;
  ExternKind kind;
};

struct ExportDecl {
  std::string name;
  ExternKind kind;
};

// Settings that shape how modules are prepared; a precompiled artefact records all of them.
struct EngineSettings {
  // Units of fuel one call may burn (about one per instruction).
  std::uint64_t fuel_per_call = 20'000'000;
  // Each linear memory may grow to this many 64 KiB pages (64 MiB); a growth past it fails with -1.
  std::uint32_t max_memory_pages = 1'024;
  // Wall-clock time one call may take, measured from the store's creation.
  std::chrono::milliseconds call_deadline{10'000};
  // At most this many instances, tables and memories in one store.
  std::uint32_t max_instances = 10'000;
  std::uint32_t max_tables = 10'000;
  std::uint32_t max_memories = 10'000;
};

class CoreModule {
public:
  virtual ~CoreModule() = default;
  virtual const std::vector<ImportDecl>& imports() const = 0;
  virtual const std::vector<ExportDecl>& exports() const = 0;
  // The prepared (metered and capped) bytes, which `Engine::load_prepared` takes back.
  virtual std::span<const std::uint8_t> prepared_bytes() const = 0;
};

struct CoreInstance {
  std::vector<std::pair<std::string, Extern>> exports;
  const Extern* find(std::string_view name) const;
};

// A host function: gets its arguments, answers its results or a trap text.
using HostFunction = std::function<std::expected<std::vector<Value>, ExtensionRuntimeError>(std::span<const Value>)>;

class Store {
public:
  virtual ~Store() = default;
  virtual std::expected<CoreInstance, ExtensionRuntimeError> instantiate(const CoreModule& module,
                                                                         std::span<const Extern> imports) = 0;
  virtual Extern host_function(FuncType type, HostFunction function) = 0;
  virtual std::expected<FuncType, ExtensionRuntimeError> func_type(Extern func) const = 0;
  // Runs a function to its end; a trap, exhausted fuel or the deadline is a failure with the
  // codes above.
  virtual std::expected<std::vector<Value>, ExtensionRuntimeError> call(Extern func,
                                                                        std::span<const Value> arguments) = 0;
  virtual std::expected<void, ExtensionRuntimeError> read_memory(Extern memory, std::uint64_t offset,
                                                                 std::span<std::uint8_t> out) const = 0;
  virtual std::expected<void, ExtensionRuntimeError> write_memory(Extern memory, std::uint64_t offset,
                                                                  std::span<const std::uint8_t> bytes) = 0;
  // Fuel left to the store (for tests and measurements).
  virtual std::uint64_t fuel_left() const = 0;
};

class Engine {
public:
  virtual ~Engine() = default;
  // Names the engine and its version; part of every precompiled artefact.
  virtual std::string version() const = 0;
  virtual const EngineSettings& settings() const = 0;
  // Validates a core module and prepares it (metering, memory caps). Failures are the engine's text.
  virtual std::expected<std::shared_ptr<const CoreModule>, ExtensionRuntimeError> load(
      std::span<const std::uint8_t> bytes) const = 0;
  // Takes bytes that `prepared_bytes` gave, validated again but not metered twice.
  virtual std::expected<std::shared_ptr<const CoreModule>, ExtensionRuntimeError> load_prepared(
      std::span<const std::uint8_t> bytes) const = 0;
  // A fresh store with the full fuel of a call and its own deadline from now.
  virtual std::expected<std::unique_ptr<Store>, ExtensionRuntimeError> new_store() const = 0;
};

// The interpreter engine's `Engine::version`, without making one.
std::string interpreter_engine_version();

// The interpreter engine (Debian's wabt).
std::expected<std::shared_ptr<const Engine>, ExtensionRuntimeError> make_interpreter_engine(
    EngineSettings settings = {});

}  // namespace orvane::extension_runtime::wasm
