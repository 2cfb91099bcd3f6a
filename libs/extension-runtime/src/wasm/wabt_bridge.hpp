#pragma once
// The few calls into wabt's interpreter, behind a header that says nothing of wabt. The
// interpreter's headers only compile as C++17 (a destructor spelled with a template-id), so
// wabt_bridge.cpp alone is built in that mode and this header keeps to what C++17 knows.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvane::extension_runtime::wasm::bridge {

// Value types by number: 0 i32, 1 i64, 2 f32, 3 f64 (the order of wasm::ValueType).
struct RawValue {
  std::uint8_t type = 0;
  std::uint64_t bits = 0;
};

// Extern kinds by number: 0 func, 1 table, 2 memory, 3 global (the order of wasm::ExternKind).
struct RawImport {
  std::string module;
  std::string name;
  std::uint8_t kind = 0;
};

struct RawExport {
  std::string name;
  std::uint8_t kind = 0;
};

class RawModule;

struct RawModuleInfo {
  std::vector<RawImport> imports;
  std::vector<RawExport> exports;
  std::size_t tables = 0;
  std::size_t memories = 0;
};

// Reads (and validates) a binary module for the interpreter.
bool read_module(const std::uint8_t* data, std::size_t size, std::shared_ptr<const RawModule>* out,
                 RawModuleInfo* info, std::string* error);

using RawHostFunction =
    std::function<bool(const std::vector<RawValue>& arguments, std::vector<RawValue>* results, std::string* trap)>;

class RawStore {
public:
  RawStore();
  ~RawStore();
  RawStore(const RawStore&) = delete;
  RawStore& operator=(const RawStore&) = delete;

  std::size_t host_function(const std::vector<std::uint8_t>& params, const std::vector<std::uint8_t>& results,
                            RawHostFunction function);
  bool instantiate(const RawModule& module, const std::vector<std::size_t>& imports,
                   std::vector<std::size_t>* exports, std::string* error);
  bool is_function(std::size_t handle) const;
  bool func_type(std::size_t handle, std::vector<std::uint8_t>* params, std::vector<std::uint8_t>* results,
                 std::string* error) const;
  bool call(std::size_t handle, const std::vector<RawValue>& arguments, std::vector<RawValue>* results,
            std::string* error);
  // An i64 global's value, and setting it (false for a handle that is no such global).
  bool global_i64(std::size_t handle, std::int64_t* value) const;
  bool set_global_i64(std::size_t handle, std::int64_t value);
  // The memory's bytes and their count now (null for a handle that is no memory); valid until the
  // memory grows.
  std::uint8_t* memory_data(std::size_t handle, std::uint64_t* size) const;

private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

std::string engine_version();

}  // namespace orvane::extension_runtime::wasm::bridge
