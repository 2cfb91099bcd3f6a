#pragma once
// The types of the component model that synchronous components use: value types, function types,
// and resources. Types are immutable once read and shared by pointer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::extension_runtime::component {

enum class TypeKind : std::uint8_t {
  Bool, S8, U8, S16, U16, S32, U32, S64, U64, F32, F64, Char, String,
  List, Record, Tuple, Variant, Enum, Option, Result, Flags, Own, Borrow,
};

// A resource type: an imported abstract one is named by its interface (without version) and name.
struct ResourceType {
  std::string name;
};

struct ValType;
using TypePtr = std::shared_ptr<const ValType>;

struct ValType {
  TypeKind kind = TypeKind::Bool;
  // Record fields, variant cases (a null type for a case without payload), tuple items (no
  // names), enum and flags labels (no types).
  std::vector<std::pair<std::string, TypePtr>> members;
  // List and option element; result ok type (may be null).
  TypePtr element;
  // Result error type (may be null).
  TypePtr error;
  // Own and borrow.
  std::shared_ptr<const ResourceType> resource;
};

struct FuncSig {
  std::vector<std::pair<std::string, TypePtr>> params;
  TypePtr result;  // null: no result
};

TypePtr primitive_type(TypeKind kind);

// A readable form ("result<string, string>"), used in messages and to compare signatures.
std::string describe(const ValType& type);
std::string describe(const FuncSig& sig);

// Byte size and alignment in linear memory, and the flat core types, by the canonical ABI.
std::uint32_t size_of(const ValType& type);
std::uint32_t alignment_of(const ValType& type);

}  // namespace orvane::extension_runtime::component
