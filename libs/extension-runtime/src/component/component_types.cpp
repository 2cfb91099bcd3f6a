/*
 * Renders component types as text and computes their size and alignment in linear memory. size_of
 * and alignment_of walk a type recursively and must agree with each other, since size_of uses
 * alignment_of for padding. Options and results are first rewritten as two-case variants, so one
 * set of layout rules serves all three. The only shared state is the table of primitive types,
 * built once and then only read.
 */
#include "component/component_types.hpp"

#include <algorithm>
#include <array>

namespace orvane::extension_runtime::component {

// The table is built on the first call, and later calls return the same shared object for a kind.
// It relies on Bool to String being the first enumerators, numbered from zero. A kind after String
// makes at() throw std::out_of_range.
TypePtr primitive_type(TypeKind kind) {
  static const auto table = [] {
    std::array<TypePtr, static_cast<std::size_t>(TypeKind::String) + 1> made;
    for (std::size_t index = 0; index < made.size(); ++index) {
      auto type = std::make_shared<ValType>();
      type->kind = static_cast<TypeKind>(index);
      made[index] = type;
    }
    return made;
  }();
  return table.at(static_cast<std::size_t>(kind));
}

namespace {

std::string describe_or_underscore(const TypePtr& type) { return type ? describe(*type) : "_"; }

// Rounds up to a multiple of alignment, which must not be zero: offset 5 with alignment 4 gives 8
// / 4 * 4 = 8, and offset 8 stays 8.
std::uint32_t align_to(std::uint32_t offset, std::uint32_t alignment) {
  return (offset + alignment - 1) / alignment * alignment;
}

// Cases are numbered from zero, so 256 cases end at 255 and still fit one byte, while 257 need
// two.
std::uint32_t discriminant_size(std::size_t cases) {
  if (cases <= 256) return 1;
  if (cases <= 65536) return 2;
  return 4;
}

// Starts at 1 so that a variant whose cases carry no payload still gives align_to a valid divisor.
std::uint32_t max_case_alignment(const ValType& type) {
  std::uint32_t alignment = 1;
  for (const auto& [label, payload] : type.members) {
    if (payload) alignment = std::max(alignment, alignment_of(*payload));
  }
  return alignment;
}

// The cases share one payload area, so the largest payload counts, not the sum.
std::uint32_t max_case_size(const ValType& type) {
  std::uint32_t size = 0;
  for (const auto& [label, payload] : type.members) {
    if (payload) size = std::max(size, size_of(*payload));
  }
  return size;
}

// Options and results are variants of two cases.
ValType as_variant(const ValType& type) {
  // The order of the members fixes the discriminant: none and ok are 0, some and error are 1. A
  // null ok or error type carries over as a case without payload.
  ValType variant;
  variant.kind = TypeKind::Variant;
  if (type.kind == TypeKind::Option) {
    variant.members = {{"none", nullptr}, {"some", type.element}};
  } else {
    variant.members = {{"ok", type.element}, {"error", type.error}};
  }
  return variant;
}

}  // namespace

std::string describe(const ValType& type) {
  // Indexed by the numeric value of TypeKind, so the order must follow the enum. A primitive added
  // there needs its name at the same position here.
  static constexpr std::array<const char*, 13> names = {"bool", "s8",  "u8",  "s16", "u16",  "s32",   "u32",
                                                        "s64",  "u64", "f32", "f64", "char", "string"};
  const auto kind = static_cast<std::size_t>(type.kind);
  if (kind < names.size()) return names[kind];
  std::string text;
  // Tuple items have empty labels and show only their type, as in "tuple<u8, string>", while a
  // record gives "record{a: u8}". A case without payload shows only its label.
  auto join_members = [&](bool with_types) {
    for (std::size_t index = 0; index < type.members.size(); ++index) {
      if (index > 0) text += ", ";
      const auto& [label, payload] = type.members[index];
      text += label;
      if (with_types && payload) text += (label.empty() ? "" : ": ") + describe(*payload);
    }
  };
  switch (type.kind) {
    // List and option elements are dereferenced unchecked and must not be null; only the two sides
    // of a result may be, shown as "_" as in "result<_, string>".
    case TypeKind::List: return "list<" + describe(*type.element) + ">";
    case TypeKind::Option: return "option<" + describe(*type.element) + ">";
    case TypeKind::Result: return "result<" + describe_or_underscore(type.element) + ", " + describe_or_underscore(type.error) + ">";
    case TypeKind::Own: return "own<" + type.resource->name + ">";
    case TypeKind::Borrow: return "borrow<" + type.resource->name + ">";
    case TypeKind::Record: text = "record{"; join_members(true); return text + "}";
    case TypeKind::Tuple: text = "tuple<"; join_members(true); return text + ">";
    case TypeKind::Variant: text = "variant{"; join_members(true); return text + "}";
    case TypeKind::Enum: text = "enum{"; join_members(false); return text + "}";
    case TypeKind::Flags: text = "flags{"; join_members(false); return text + "}";
    default: return "?";
  }
}

// Parameter names are part of the text, so signatures that differ only in those names compare as
// different: "func(a: string) -> u32" against "func(b: string) -> u32".
std::string describe(const FuncSig& sig) {
  std::string text = "func(";
  for (std::size_t index = 0; index < sig.params.size(); ++index) {
    if (index > 0) text += ", ";
    text += sig.params[index].first + ": " + describe(*sig.params[index].second);
  }
  text += ")";
  if (sig.result) text += " -> " + describe(*sig.result);
  return text;
}

std::uint32_t alignment_of(const ValType& type) {
  switch (type.kind) {
    case TypeKind::Bool: case TypeKind::S8: case TypeKind::U8: return 1;
    case TypeKind::S16: case TypeKind::U16: return 2;
    case TypeKind::S32: case TypeKind::U32: case TypeKind::F32: case TypeKind::Char:
    case TypeKind::Own: case TypeKind::Borrow: return 4;
    case TypeKind::S64: case TypeKind::U64: case TypeKind::F64: return 8;
    // Strings and lists are stored as a 32-bit pointer and a 32-bit length, hence alignment 4 here
    // and 8 bytes in size_of.
    case TypeKind::String: case TypeKind::List: return 4;
    case TypeKind::Record: case TypeKind::Tuple: {
      std::uint32_t alignment = 1;
      for (const auto& [label, member] : type.members) alignment = std::max(alignment, alignment_of(*member));
      return alignment;
    }
    // The discriminant counts too: with more than 256 cases and only byte payloads, it raises the
    // alignment to 2.
    case TypeKind::Variant: return std::max(discriminant_size(type.members.size()), max_case_alignment(type));
    case TypeKind::Option: case TypeKind::Result: return alignment_of(as_variant(type));
    case TypeKind::Enum: return discriminant_size(type.members.size());
    case TypeKind::Flags: return type.members.size() <= 8 ? 1 : type.members.size() <= 16 ? 2 : 4;
  }
  return 1;
}

std::uint32_t size_of(const ValType& type) {
  switch (type.kind) {
    case TypeKind::Bool: case TypeKind::S8: case TypeKind::U8: return 1;
    case TypeKind::S16: case TypeKind::U16: return 2;
    case TypeKind::S32: case TypeKind::U32: case TypeKind::F32: case TypeKind::Char:
    case TypeKind::Own: case TypeKind::Borrow: return 4;
    case TypeKind::S64: case TypeKind::U64: case TypeKind::F64: return 8;
    case TypeKind::String: case TypeKind::List: return 8;
    case TypeKind::Record: case TypeKind::Tuple: {
      std::uint32_t size = 0;
      // Each member is padded to its own alignment before its size is added. For u8, u32, u16 the
      // running size goes 1, then 4 + 4 = 8, then 8 + 2 = 10, and the final rounding to alignment
      // 4 gives 12.
      for (const auto& [label, member] : type.members) size = align_to(size, alignment_of(*member)) + size_of(*member);
      return align_to(size, alignment_of(type));
    }
    case TypeKind::Variant: {
      // The payload starts at one offset for every case, set by the strictest payload. For
      // result<string, string> the discriminant takes 1 byte, the payload starts at 4 and takes 8,
      // so the size is 12; option<u8> takes 1 + 1 = 2.
      const std::uint32_t payload_offset = align_to(discriminant_size(type.members.size()), max_case_alignment(type));
      return align_to(payload_offset + max_case_size(type), alignment_of(type));
    }
    case TypeKind::Option: case TypeKind::Result: return size_of(as_variant(type));
    case TypeKind::Enum: return discriminant_size(type.members.size());
    // Flags without labels take no space, although alignment_of still reports 1 for them.
    case TypeKind::Flags: return type.members.empty() ? 0 : type.members.size() <= 8 ? 1 : type.members.size() <= 16 ? 2 : 4;
  }
  return 0;
}

}  // namespace orvane::extension_runtime::component
