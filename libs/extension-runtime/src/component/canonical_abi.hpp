#pragma once
// The canonical ABI between component values and core values: flattening, and lifting and
// lowering through a guest's linear memory. Strings are UTF-8 only. A fault of the guest's data
// (a bad pointer, invalid UTF-8, an unknown case or handle) is a trap text.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "component/component_types.hpp"
#include "orvane/extension-runtime/extension_runtime_error.hpp"
#include "orvane/extension-runtime/wasm_engine.hpp"

namespace orvane::extension_runtime::component {

// A component value. `number` holds bools, integers (as bits), chars, enum indices, flags, float
// bits and resource representations; `bytes` holds strings and list<u8>; `items` holds other
// lists, record and tuple fields, and the payload (zero or one) of variants, options and results,
// whose case is `case_index` (option: 0 none, 1 some; result: 0 ok, 1 error).
struct Val {
  TypeKind kind = TypeKind::Bool;
  std::uint64_t number = 0;
  std::string bytes;
  std::vector<Val> items;
  std::uint32_t case_index = 0;

  static Val u32(std::uint32_t value) { return {TypeKind::U32, value, {}, {}, 0}; }
  static Val u64(std::uint64_t value) { return {TypeKind::U64, value, {}, {}, 0}; }
  static Val boolean(bool value) { return {TypeKind::Bool, value ? 1U : 0U, {}, {}, 0}; }
  static Val string(std::string text) { return {TypeKind::String, 0, std::move(text), {}, 0}; }
  static Val byte_list(std::string data) { return {TypeKind::List, 0, std::move(data), {}, 0}; }
  static Val list(std::vector<Val> items) { return {TypeKind::List, 0, {}, std::move(items), 0}; }
  static Val record(std::vector<Val> fields) { return {TypeKind::Record, 0, {}, std::move(fields), 0}; }
  static Val none() { return {TypeKind::Option, 0, {}, {}, 0}; }
  static Val some(Val value) { return {TypeKind::Option, 0, {}, {std::move(value)}, 1}; }
  static Val ok() { return {TypeKind::Result, 0, {}, {}, 0}; }
  static Val ok(Val value) { return {TypeKind::Result, 0, {}, {std::move(value)}, 0}; }
  static Val error(Val value) { return {TypeKind::Result, 0, {}, {std::move(value)}, 1}; }
  static Val enumeration(std::uint32_t index) { return {TypeKind::Enum, 0, {}, {}, index}; }
  static Val variant(std::uint32_t index) { return {TypeKind::Variant, 0, {}, {}, index}; }
  static Val variant(std::uint32_t index, Val payload) { return {TypeKind::Variant, 0, {}, {std::move(payload)}, index}; }
  static Val resource(TypeKind kind, std::uint64_t representation) { return {kind, representation, {}, {}, 0}; }
};

// The resource handles of one component instance: own and borrow handles that the host lent the
// guest, by index (from 1).
class HandleTable {
public:
  std::uint32_t add(const ResourceType* type, std::uint64_t representation);
  std::expected<std::uint64_t, ExtensionRuntimeError> get(std::uint32_t index, const ResourceType* type) const;
  std::expected<std::uint64_t, ExtensionRuntimeError> remove(std::uint32_t index, const ResourceType* type);

private:
  struct Entry {
    const ResourceType* type = nullptr;
    std::uint64_t representation = 0;
    bool live = false;
  };
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> free_;
};

// What lifting and lowering reach in the guest: its store, one memory, its allocator.
struct AbiContext {
  wasm::Store* store = nullptr;
  std::optional<wasm::Extern> memory;
  std::optional<wasm::Extern> realloc;
  HandleTable* handles = nullptr;
};

inline constexpr std::size_t max_flat_params = 16;
inline constexpr std::size_t max_flat_results = 1;

std::vector<wasm::ValueType> flatten(const ValType& type);
std::vector<wasm::ValueType> flatten_all(const std::vector<TypePtr>& types);

std::expected<Val, ExtensionRuntimeError> lift_flat(const AbiContext& context, const ValType& type,
                                                    std::span<const wasm::Value> values, std::size_t& position);
std::expected<void, ExtensionRuntimeError> lower_flat(const AbiContext& context, const ValType& type, const Val& value,
                                                      std::vector<wasm::Value>& out);

std::expected<Val, ExtensionRuntimeError> load(const AbiContext& context, const ValType& type, std::uint32_t address);
std::expected<void, ExtensionRuntimeError> store(const AbiContext& context, const ValType& type, const Val& value,
                                                 std::uint32_t address);

// Calls the guest's realloc for a fresh block.
std::expected<std::uint32_t, ExtensionRuntimeError> allocate(const AbiContext& context, std::uint32_t alignment,
                                                             std::uint32_t size);

}  // namespace orvane::extension_runtime::component
