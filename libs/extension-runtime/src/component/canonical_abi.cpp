/*
 * Carries component values between the host's `Val` and a guest's core wasm values and linear
 * memory, following the Component Model's canonical ABI. `lift_flat` and `lower_flat` work on
 * lists of core values, `load` and `store` on guest memory; strings and lists meet in
 * `abi_load_list` and `abi_store_list`, which call back into `load` and `store` for each element
 * of a list that isn't bytes. Writing a string or list asks the guest's realloc for room, so guest
 * code runs in the middle of a lowering. Owned handles enter and leave the context's `HandleTable`
 * on the way. The first error ends the walk, and what was allocated, written or moved before it
 * stays so.
 */
#include "component/canonical_abi.hpp"
#include "orvane/base/try.hpp"

#include <algorithm>
#include <cstring>

#include "orvane/base/utf8.hpp"

namespace orvane::extension_runtime::component {

using wasm::ValueType;

// Indexes given to the guest start at 1, one above the slot in `entries_`, which leaves 0 as no
// handle at all. Freed indexes are reused last in, first out: after adds giving 1 and 2, removing
// 1 makes the next add give 1 again.
std::uint32_t HandleTable::add(const ResourceType* type, std::uint64_t representation) {
  if (!free_.empty()) {
    const std::uint32_t index = free_.back();
    free_.pop_back();
    entries_[index - 1] = {type, representation, true};
    return index;
  }
  entries_.push_back({type, representation, true});
  return static_cast<std::uint32_t>(entries_.size());
}

std::expected<std::uint64_t, ExtensionRuntimeError> HandleTable::get(std::uint32_t index,
                                                                     const ResourceType* type) const {
  // Zero is refused first, since `index - 1` would wrap around. A removed slot is still inside the
  // vector, so the `live` mark is what rejects it.
  if (index == 0 || index > entries_.size() || !entries_[index - 1].live) {
    return std::unexpected("unknown handle index " + std::to_string(index));
  }
  const Entry& entry = entries_[index - 1];
  // Types are compared by address: two `ResourceType` objects count as different however alike
  // they are, so the same object must be used for adding and looking up.
  if (entry.type != type) return std::unexpected("handle index " + std::to_string(index) + " is of another resource type");
  return entry.representation;
}

// Checks through `get` first, so a refused removal changes nothing. The slot stays in the vector,
// which keeps the other indexes valid, and the representation goes to the caller, who now answers
// for the resource.
std::expected<std::uint64_t, ExtensionRuntimeError> HandleTable::remove(std::uint32_t index, const ResourceType* type) {
  auto representation = get(index, type);
  if (!representation) return representation;
  entries_[index - 1].live = false;
  free_.push_back(index);
  return representation;
}

namespace {

// Rounds up to the next multiple: 5 at alignment 4 gives (5 + 3) / 4 * 4 = 8, while 8 stays 8. The
// alignment must not be zero.
std::uint32_t abi_align_to(std::uint32_t offset, std::uint32_t alignment) {
  return (offset + alignment - 1) / alignment * alignment;
}

// The bounds count cases, not the highest index: 256 cases are numbered 0 to 255 and still fit one
// byte, and the 257th needs two.
std::uint32_t abi_discriminant_size(std::size_t cases) {
  if (cases <= 256) return 1;
  if (cases <= 65536) return 2;
  return 4;
}

// Cases of a variant, option or result, as (label, payload) pairs.
std::vector<std::pair<std::string, TypePtr>> abi_cases(const ValType& type) {
  // The order is part of the ABI, as the position is the discriminant: none is 0 and some is 1, ok
  // is 0 and error is 1. A null type stands for a case without payload, which callers must test
  // before following it.
  if (type.kind == TypeKind::Option) return {{"none", nullptr}, {"some", type.element}};
  if (type.kind == TypeKind::Result) return {{"ok", type.element}, {"error", type.error}};
  return type.members;
}

// The core type of a slot shared by several cases. An i32 and an f32 share an i32, being equally
// wide; any other mix, such as f32 with f64, takes an i64 that can hold the bits of either.
ValueType abi_join(ValueType a, ValueType b) {
  if (a == b) return a;
  if ((a == ValueType::I32 && b == ValueType::F32) || (a == ValueType::F32 && b == ValueType::I32)) {
    return ValueType::I32;
  }
  return ValueType::I64;
}

// Appends the core types depth first, in member order. `lift_flat` and `lower_flat` walk values in
// the same order and number of slots, so a change here must be made there as well.
void abi_flatten_into(const ValType& type, std::vector<ValueType>& out) {
  switch (type.kind) {
    case TypeKind::S64: case TypeKind::U64: out.push_back(ValueType::I64); return;
    case TypeKind::F32: out.push_back(ValueType::F32); return;
    case TypeKind::F64: out.push_back(ValueType::F64); return;
    case TypeKind::String: case TypeKind::List: out.push_back(ValueType::I32); out.push_back(ValueType::I32); return;
    case TypeKind::Record: case TypeKind::Tuple:
      for (const auto& [label, member] : type.members) abi_flatten_into(*member, out);
      return;
    case TypeKind::Variant: case TypeKind::Option: case TypeKind::Result: {
      // The cases overlay each other slot by slot, and the longest decides the length. For
      // `result<u64, string>`, ok needs [i64] and error [i32, i32]; joined that is [i64, i32], and
      // with the discriminant in front [i32, i64, i32].
      std::vector<ValueType> joined;
      for (const auto& [label, payload] : abi_cases(type)) {
        if (!payload) continue;
        const auto flat = flatten(*payload);
        for (std::size_t index = 0; index < flat.size(); ++index) {
          if (index < joined.size()) joined[index] = abi_join(joined[index], flat[index]);
          else joined.push_back(flat[index]);
        }
      }
      out.push_back(ValueType::I32);
      out.insert(out.end(), joined.begin(), joined.end());
      return;
    }
    case TypeKind::Flags:
      // Flags without members take no slot, and lifting and lowering skip them in the same way.
      if (!type.members.empty()) out.push_back(ValueType::I32);
      return;
    default: out.push_back(ValueType::I32); return;
  }
}

// A joined slot read back as the payload's own type.
wasm::Value abi_coerce_from_joined(const wasm::Value& have, ValueType want) {
  if (have.type == want) return have;
  // A 32-bit payload in an i64 slot sits in the low half. Bits are reinterpreted here, not
  // converted as numbers, so an f32 comes back exactly as it was lowered.
  const std::uint64_t low = have.bits & 0xffffffffULL;
  switch (want) {
    case ValueType::I32: return wasm::Value::i32(static_cast<std::uint32_t>(low));
    case ValueType::F32: return {ValueType::F32, low};
    case ValueType::F64: return {ValueType::F64, have.bits};
    case ValueType::I64: return wasm::Value::i64(have.bits);
  }
  return have;
}

wasm::Value abi_coerce_to_joined(const wasm::Value& have, ValueType joined) {
  if (have.type == joined) return have;
  // Narrower payloads are zero-extended, not sign-extended: the f32 1.0, with bits 0x3f800000,
  // becomes the i64 0x000000003f800000. An f64 already fills all 64 bits.
  if (joined == ValueType::I64) return wasm::Value::i64(have.type == ValueType::F64 ? have.bits : (have.bits & 0xffffffffULL));
  // joined i32 from f32: the bits as they are.
  return wasm::Value::i32(static_cast<std::uint32_t>(have.bits));
}

// Takes the low 32 bits of the next value and moves the cursor past it. When the values have run
// out, the cursor stays where it was.
std::expected<std::uint32_t, ExtensionRuntimeError> abi_next_i32(std::span<const wasm::Value> values,
                                                                 std::size_t& position) {
  if (position >= values.size()) return std::unexpected(std::string("too few core values"));
  return static_cast<std::uint32_t>(values[position++].bits);
}

std::expected<std::string, ExtensionRuntimeError> abi_read_bytes(const AbiContext& context, std::uint32_t address,
                                                                 std::uint64_t length) {
  if (!context.memory) return std::unexpected(std::string("no memory to read from"));
  // Checked before the string is sized, since the length can be a number the guest supplied.
  if (length > 0x7fffffff) return std::unexpected(std::string("out of bounds memory access"));
  std::string data(length, '\0');
  ORVANE_TRY(read, context.store->read_memory(*context.memory, address,
                                         std::span(reinterpret_cast<std::uint8_t*>(data.data()), data.size())));
  return data;
}

std::expected<void, ExtensionRuntimeError> abi_write_bytes(const AbiContext& context, std::uint32_t address,
                                                           std::string_view data) {
  if (!context.memory) return std::unexpected(std::string("no memory to write to"));
  return context.store->write_memory(*context.memory, address,
                                     std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// Lists of u8 or s8 are kept in `Val::bytes` and copied as one block, rather than as one `Val` per
// element.
bool abi_is_byte_list(const ValType& type) {
  return type.kind == TypeKind::List && (type.element->kind == TypeKind::U8 || type.element->kind == TypeKind::S8);
}

std::expected<Val, ExtensionRuntimeError> abi_load_list(const AbiContext& context, const ValType& type,
                                                        std::uint32_t address, std::uint32_t length) {
  if (type.kind == TypeKind::String) {
    ORVANE_TRY(data, abi_read_bytes(context, address, length));
    // The check is made on what comes from the guest, so a string `Val` lifted here holds valid
    // UTF-8.
    if (!base::is_valid_utf8(*data)) return std::unexpected(std::string("invalid UTF-8 in a string"));
    return Val::string(std::move(*data));
  }
  if (abi_is_byte_list(type)) {
    ORVANE_TRY(data, abi_read_bytes(context, address, length));
    return Val::byte_list(std::move(*data));
  }
  const std::uint32_t element_size = size_of(*type.element);
  // Keeps `address + index * element_size` from wrapping around 32 bits in the loop; dividing
  // avoids an overflow in the check itself. At address 0xfffffff0 with elements of 4 bytes, 15 / 4
  // allows 3 elements and refuses 4. The test for zero guards the division.
  if (element_size != 0 && length > (0xffffffffULL - address) / element_size) {
    return std::unexpected(std::string("out of bounds memory access"));
  }
  std::vector<Val> items;
  // The length is the guest's claim, so at most 4096 places are reserved ahead; a longer list
  // grows as its elements really load.
  items.reserve(std::min<std::uint32_t>(length, 4096));
  for (std::uint32_t index = 0; index < length; ++index) {
    auto item = load(context, *type.element, address + index * element_size);
    if (!item) return item;
    items.push_back(std::move(*item));
  }
  return Val::list(std::move(items));
}

// Writes a string or list into fresh guest memory; answers (address, length).
std::expected<std::pair<std::uint32_t, std::uint32_t>, ExtensionRuntimeError> abi_store_list(const AbiContext& context,
                                                                                             const ValType& type,
                                                                                             const Val& value) {
  if (type.kind == TypeKind::String || abi_is_byte_list(type)) {
    if (value.bytes.size() > 0x7fffffff) return std::unexpected(std::string("a list is too long for the guest"));
    const auto length = static_cast<std::uint32_t>(value.bytes.size());
    // Bytes need no alignment, hence the 1. An empty string also goes through the guest's realloc,
    // with size 0.
    ORVANE_TRY(address, allocate(context, 1, length));
    ORVANE_TRY(written, abi_write_bytes(context, *address, value.bytes));
    return std::pair{*address, length};
  }
  const std::uint32_t element_size = size_of(*type.element);
  const auto length = static_cast<std::uint32_t>(value.items.size());
  // Keeps `length * element_size` within 31 bits, so the product below can't overflow. For
  // elements of 8 bytes the most is 268435455.
  if (element_size != 0 && length > 0x7fffffffU / element_size) {
    return std::unexpected(std::string("a list is too long for the guest"));
  }
  ORVANE_TRY(address, allocate(context, alignment_of(*type.element), length * element_size));
  for (std::uint32_t index = 0; index < length; ++index) {
    // An element holding a string or list calls the guest's realloc again from within this loop.
    // The block's address is an offset into guest memory, not a host pointer, so it stays usable
    // should the memory grow meanwhile.
    ORVANE_TRY(stored, store(context, *type.element, value.items[index], *address + index * element_size));
  }
  return std::pair{*address, length};
}

// Reads `size` bytes, at most 8, into the low end of a zeroed number: the bytes 0x34 0x12 give
// 0x1234. Signs are not handled here; `abi_scalar` extends them afterwards.
std::expected<std::uint64_t, ExtensionRuntimeError> abi_load_number(const AbiContext& context, std::uint32_t address,
                                                                    std::uint32_t size) {
  ORVANE_TRY(data, abi_read_bytes(context, address, size));
  std::uint64_t value = 0;
  std::memcpy(&value, data->data(), size);  // little-endian host
  return value;
}

std::expected<void, ExtensionRuntimeError> abi_store_number(const AbiContext& context, std::uint32_t address,
                                                            std::uint32_t size, std::uint64_t value) {
  // Writes the lowest `size` bytes, which come first on a little-endian host. An s8 of -1, held as
  // 64 set bits, is thus written as the single byte 0xff.
  return abi_write_bytes(context, address, std::string_view(reinterpret_cast<const char*>(&value), size));
}

// Cuts to `width` bits, then flips the sign bit and subtracts it, which spreads it upwards. At
// width 8, 0xfe becomes 0x7e, and less 0x80 that is -2; 0x05 becomes 0x85 and returns to 5.
std::uint64_t abi_sign_extend(std::uint64_t bits, unsigned width) {
  const std::uint64_t sign = 1ULL << (width - 1);
  bits &= (sign << 1) - 1;
  return (bits ^ sign) - sign;
}

std::expected<Val, ExtensionRuntimeError> abi_resource_from(const AbiContext& context, const ValType& type,
                                                            std::uint32_t index) {
  if (!context.handles) return std::unexpected(std::string("no handle table"));
  // An owned handle leaves the table, as the guest hands the resource over, and using its index
  // again fails. A borrowed one is looked up and stays. Either way the `Val` carries the
  // representation and not the guest's index.
  ORVANE_TRY(representation, type.kind == TypeKind::Own ? context.handles->remove(index, type.resource.get())
                                                   : context.handles->get(index, type.resource.get()));
  return Val::resource(type.kind, *representation);
}

// Shared by the flat and the memory route, so both normalise alike. Surplus high bits are dropped
// rather than refused: a u8 slot holding 300 reads as 44, and a bool is 1 for any nonzero low 32
// bits.
std::expected<Val, ExtensionRuntimeError> abi_scalar(const ValType& type, std::uint64_t bits) {
  Val value;
  value.kind = type.kind;
  switch (type.kind) {
    case TypeKind::Bool: value.number = (bits & 0xffffffffULL) != 0 ? 1 : 0; break;
    case TypeKind::S8: value.number = abi_sign_extend(bits, 8); break;
    case TypeKind::U8: value.number = bits & 0xff; break;
    case TypeKind::S16: value.number = abi_sign_extend(bits, 16); break;
    case TypeKind::U16: value.number = bits & 0xffff; break;
    case TypeKind::S32: value.number = abi_sign_extend(bits, 32); break;
    case TypeKind::U32: case TypeKind::F32: value.number = bits & 0xffffffffULL; break;
    case TypeKind::Char: {
      const std::uint64_t code = bits & 0xffffffffULL;
      // A char must be a Unicode scalar value: nothing above 0x10ffff, and no surrogate from
      // 0xd800 to 0xdfff.
      if (code >= 0x110000 || (code >= 0xd800 && code < 0xe000)) return std::unexpected(std::string("invalid char"));
      value.number = code;
      break;
    }
    default: value.number = bits; break;
  }
  return value;
}

}  // namespace

std::vector<ValueType> flatten(const ValType& type) {
  std::vector<ValueType> out;
  abi_flatten_into(type, out);
  return out;
}

// Puts the slots of several types in one row, as a parameter list needs them. No limit on their
// number is applied here.
std::vector<ValueType> flatten_all(const std::vector<TypePtr>& types) {
  std::vector<ValueType> out;
  for (const TypePtr& type : types) abi_flatten_into(*type, out);
  return out;
}

std::expected<std::uint32_t, ExtensionRuntimeError> allocate(const AbiContext& context, std::uint32_t alignment,
                                                             std::uint32_t size) {
  if (!context.realloc) return std::unexpected(std::string("the guest gave no realloc"));
  // An old address and old size of 0 ask realloc for a new block instead of resizing one.
  const std::vector<wasm::Value> arguments{wasm::Value::i32(0), wasm::Value::i32(0), wasm::Value::i32(alignment),
                                           wasm::Value::i32(size)};
  ORVANE_TRY(answer, context.store->call(*context.realloc, arguments));
  if (answer->size() != 1) return std::unexpected(std::string("realloc gave no address"));
  const std::uint32_t address = answer->front().as_u32();
  // The answer comes from guest code, so it is checked before anything is written there.
  // `alignment` must not be zero.
  if (address % alignment != 0) return std::unexpected(std::string("realloc gave a misaligned address"));
  return address;
}

// `position` is a cursor shared by the whole walk: each call starts at it and leaves it after the
// slots its type takes, so members lifted one after another find their own values. After an error
// it has no useful meaning.
std::expected<Val, ExtensionRuntimeError> lift_flat(const AbiContext& context, const ValType& type,
                                                    std::span<const wasm::Value> values, std::size_t& position) {
  switch (type.kind) {
    case TypeKind::String: case TypeKind::List: {
      ORVANE_TRY(address, abi_next_i32(values, position));
      ORVANE_TRY(length, abi_next_i32(values, position));
      return abi_load_list(context, type, *address, *length);
    }
    case TypeKind::Record: case TypeKind::Tuple: {
      Val value;
      value.kind = type.kind;
      for (const auto& [label, member] : type.members) {
        auto field = lift_flat(context, *member, values, position);
        if (!field) return field;
        value.items.push_back(std::move(*field));
      }
      return value;
    }
    case TypeKind::Variant: case TypeKind::Option: case TypeKind::Result: {
      const auto flat = flatten(type);
      const std::size_t end = position + flat.size();
      // Checking the full joined width at once keeps the unchecked `values[position++]` below in
      // range, as no payload has more slots than the join.
      if (end > values.size()) return std::unexpected(std::string("too few core values"));
      ORVANE_TRY(case_index, abi_next_i32(values, position));
      const auto cases = abi_cases(type);
      if (*case_index >= cases.size()) return std::unexpected(std::string("invalid variant discriminant"));
      Val value;
      value.kind = type.kind;
      value.case_index = *case_index;
      if (const TypePtr& payload = cases[*case_index].second) {
        std::vector<wasm::Value> coerced;
        // The payload is rebuilt in its own core types, in a list of its own with its own cursor,
        // because a nested lift knows nothing of the joining.
        for (ValueType want : flatten(*payload)) coerced.push_back(abi_coerce_from_joined(values[position++], want));
        std::size_t inner = 0;
        auto lifted = lift_flat(context, *payload, coerced, inner);
        if (!lifted) return lifted;
        value.items.push_back(std::move(*lifted));
      }
      // Skips the slots the chosen case left unused. In `result<u64, string>` the ok case reads
      // two of the three slots, and whatever follows must still start after the third.
      position = end;
      return value;
    }
    case TypeKind::Enum: {
      ORVANE_TRY(index, abi_next_i32(values, position));
      if (*index >= type.members.size()) return std::unexpected(std::string("invalid enum discriminant"));
      return Val::enumeration(*index);
    }
    case TypeKind::Flags: {
      Val value;
      value.kind = TypeKind::Flags;
      if (!type.members.empty()) {
        ORVANE_TRY(bits, abi_next_i32(values, position));
        value.number = *bits;
      }
      return value;
    }
    case TypeKind::Own: case TypeKind::Borrow: {
      ORVANE_TRY(index, abi_next_i32(values, position));
      return abi_resource_from(context, type, *index);
    }
    default: {
      if (position >= values.size()) return std::unexpected(std::string("too few core values"));
      return abi_scalar(type, values[position++].bits);
    }
  }
}

// Appends the core values of `value` to `out`, in the slots that `flatten` lists for the type. On
// failure `out` may already hold the slots of earlier members, so it should not be used then.
std::expected<void, ExtensionRuntimeError> lower_flat(const AbiContext& context, const ValType& type, const Val& value,
                                                      std::vector<wasm::Value>& out) {
  switch (type.kind) {
    case TypeKind::S64: case TypeKind::U64: out.push_back(wasm::Value::i64(value.number)); return {};
    // Floats are kept in `number` as their bit pattern, so no conversion takes place here.
    case TypeKind::F32: out.push_back({ValueType::F32, value.number & 0xffffffffULL}); return {};
    case TypeKind::F64: out.push_back({ValueType::F64, value.number}); return {};
    case TypeKind::String: case TypeKind::List: {
      ORVANE_TRY(stored, abi_store_list(context, type, value));
      out.push_back(wasm::Value::i32(stored->first));
      out.push_back(wasm::Value::i32(stored->second));
      return {};
    }
    case TypeKind::Record: case TypeKind::Tuple:
      // Compared before the loop, which indexes `items` by the type's members.
      if (value.items.size() != type.members.size()) return std::unexpected(std::string("record of the wrong shape"));
      for (std::size_t index = 0; index < type.members.size(); ++index) {
        auto lowered = lower_flat(context, *type.members[index].second, value.items[index], out);
        if (!lowered) return lowered;
      }
      return {};
    case TypeKind::Variant: case TypeKind::Option: case TypeKind::Result: {
      const auto flat = flatten(type);
      const auto cases = abi_cases(type);
      if (value.case_index >= cases.size()) return std::unexpected(std::string("variant case out of range"));
      out.push_back(wasm::Value::i32(value.case_index));
      // `filled` counts the slots of the joined layout already written; the discriminant is slot
      // 0.
      std::size_t filled = 1;
      if (const TypePtr& payload = cases[value.case_index].second) {
        if (value.items.size() != 1) return std::unexpected(std::string("variant payload missing"));
        // The payload is lowered into a list of its own first, since each of its values may have
        // to be widened to the joined type of its slot.
        std::vector<wasm::Value> inner;
        auto lowered = lower_flat(context, *payload, value.items.front(), inner);
        if (!lowered) return lowered;
        for (const wasm::Value& item : inner) out.push_back(abi_coerce_to_joined(item, flat[filled++]));
      }
      // Pads with zeros of the joined types, so every case yields the same number of slots. A none
      // of `option<string>` becomes three i32 zeros: the discriminant, then an unused address and
      // length.
      for (; filled < flat.size(); ++filled) out.push_back({flat[filled], 0});
      return {};
    }
    case TypeKind::Enum: out.push_back(wasm::Value::i32(value.case_index)); return {};
    case TypeKind::Flags:
      if (!type.members.empty()) out.push_back(wasm::Value::i32(static_cast<std::uint32_t>(value.number)));
      return {};
    case TypeKind::Own: {
      if (!context.handles) return std::unexpected(std::string("no handle table"));
      // The guest receives a new table index, not the representation itself, and from then on the
      // table holds the resource under that index.
      out.push_back(wasm::Value::i32(context.handles->add(type.resource.get(), value.number)));
      return {};
    }
    case TypeKind::Borrow: return std::unexpected(std::string("the host lends no borrowed handles"));
    // Integers narrower than 32 bits fill a whole i32; a negative s8 or s16 that `abi_scalar`
    // sign-extended keeps its sign after the cut.
    default: out.push_back(wasm::Value::i32(static_cast<std::uint32_t>(value.number))); return {};
  }
}

// Reads a value from its memory layout. Alignment is checked again for each member and element,
// since they load through this function too.
std::expected<Val, ExtensionRuntimeError> load(const AbiContext& context, const ValType& type, std::uint32_t address) {
  if (address % alignment_of(type) != 0) return std::unexpected(std::string("misaligned pointer"));
  switch (type.kind) {
    case TypeKind::String: case TypeKind::List: {
      // Memory holds just the address of the content and then its length, 4 bytes each; the
      // content lies elsewhere.
      ORVANE_TRY(begin, abi_load_number(context, address, 4));
      ORVANE_TRY(length, abi_load_number(context, address + 4, 4));
      return abi_load_list(context, type, static_cast<std::uint32_t>(*begin), static_cast<std::uint32_t>(*length));
    }
    case TypeKind::Record: case TypeKind::Tuple: {
      Val value;
      value.kind = type.kind;
      std::uint32_t offset = 0;
      for (const auto& [label, member] : type.members) {
        // Each member starts at the next offset its own alignment allows: u8, u32, u16 lie at 0, 4
        // and 8. `store` repeats this computation, and the two must agree.
        offset = abi_align_to(offset, alignment_of(*member));
        auto field = load(context, *member, address + offset);
        if (!field) return field;
        value.items.push_back(std::move(*field));
        offset += size_of(*member);
      }
      return value;
    }
    case TypeKind::Variant: case TypeKind::Option: case TypeKind::Result: {
      const auto cases = abi_cases(type);
      const std::uint32_t discriminant = abi_discriminant_size(cases.size());
      ORVANE_TRY(case_index, abi_load_number(context, address, discriminant));
      if (*case_index >= cases.size()) return std::unexpected(std::string("invalid variant discriminant"));
      Val value;
      value.kind = type.kind;
      value.case_index = static_cast<std::uint32_t>(*case_index);
      // The payload's offset follows from the strictest alignment among all cases, not from the
      // chosen one. In `result<u8, u64>` even the u8 lies at offset 8, after a discriminant of one
      // byte.
      std::uint32_t payload_alignment = 1;
      for (const auto& [label, payload] : cases) {
        if (payload) payload_alignment = std::max(payload_alignment, alignment_of(*payload));
      }
      if (const TypePtr& payload = cases[value.case_index].second) {
        auto lifted = load(context, *payload, address + abi_align_to(discriminant, payload_alignment));
        if (!lifted) return lifted;
        value.items.push_back(std::move(*lifted));
      }
      return value;
    }
    case TypeKind::Enum: {
      ORVANE_TRY(index, abi_load_number(context, address, size_of(type)));
      if (*index >= type.members.size()) return std::unexpected(std::string("invalid enum discriminant"));
      return Val::enumeration(static_cast<std::uint32_t>(*index));
    }
    case TypeKind::Flags: {
      Val value;
      value.kind = TypeKind::Flags;
      // A size of zero means there are no flags and so nothing to read; `number` keeps its initial
      // value.
      if (size_of(type) > 0) {
        ORVANE_TRY(bits, abi_load_number(context, address, size_of(type)));
        value.number = *bits;
      }
      return value;
    }
    case TypeKind::Own: case TypeKind::Borrow: {
      ORVANE_TRY(index, abi_load_number(context, address, 4));
      return abi_resource_from(context, type, static_cast<std::uint32_t>(*index));
    }
    default: {
      ORVANE_TRY(bits, abi_load_number(context, address, size_of(type)));
      return abi_scalar(type, *bits);
    }
  }
}

// The counterpart of `load`, writing at an address the caller already has room for. A failure
// part-way leaves the members before it written.
std::expected<void, ExtensionRuntimeError> store(const AbiContext& context, const ValType& type, const Val& value,
                                                 std::uint32_t address) {
  if (address % alignment_of(type) != 0) return std::unexpected(std::string("misaligned pointer"));
  switch (type.kind) {
    case TypeKind::String: case TypeKind::List: {
      // The content goes into a fresh block first, because its address is what the pair written at
      // `address` has to name.
      ORVANE_TRY(stored, abi_store_list(context, type, value));
      auto first = abi_store_number(context, address, 4, stored->first);
      if (!first) return first;
      return abi_store_number(context, address + 4, 4, stored->second);
    }
    case TypeKind::Record: case TypeKind::Tuple: {
      if (value.items.size() != type.members.size()) return std::unexpected(std::string("record of the wrong shape"));
      std::uint32_t offset = 0;
      for (std::size_t index = 0; index < type.members.size(); ++index) {
        const ValType& member = *type.members[index].second;
        offset = abi_align_to(offset, alignment_of(member));
        auto stored = store(context, member, value.items[index], address + offset);
        if (!stored) return stored;
        offset += size_of(member);
      }
      return {};
    }
    case TypeKind::Variant: case TypeKind::Option: case TypeKind::Result: {
      const auto cases = abi_cases(type);
      if (value.case_index >= cases.size()) return std::unexpected(std::string("variant case out of range"));
      const std::uint32_t discriminant = abi_discriminant_size(cases.size());
      // Writes the discriminant and then the chosen payload; padding and the room of larger cases
      // keep the bytes they had, unlike in `lower_flat`, which fills its unused slots with zeros.
      auto head = abi_store_number(context, address, discriminant, value.case_index);
      if (!head) return head;
      // The same offset rule as in `load`: the alignment is taken over all cases, so the guest
      // finds the payload in one place whichever case was stored.
      std::uint32_t payload_alignment = 1;
      for (const auto& [label, payload] : cases) {
        if (payload) payload_alignment = std::max(payload_alignment, alignment_of(*payload));
      }
      if (const TypePtr& payload = cases[value.case_index].second) {
        if (value.items.size() != 1) return std::unexpected(std::string("variant payload missing"));
        return store(context, *payload, value.items.front(), address + abi_align_to(discriminant, payload_alignment));
      }
      return {};
    }
    case TypeKind::Enum: return abi_store_number(context, address, size_of(type), value.case_index);
    case TypeKind::Flags:
      if (size_of(type) == 0) return {};
      return abi_store_number(context, address, size_of(type), value.number);
    case TypeKind::Own: {
      if (!context.handles) return std::unexpected(std::string("no handle table"));
      return abi_store_number(context, address, 4, context.handles->add(type.resource.get(), value.number));
    }
    case TypeKind::Borrow: return std::unexpected(std::string("the host lends no borrowed handles"));
    // The type's size decides how many low bytes of `number` are written, so one line serves
    // integers, bools, chars and the bit patterns of floats.
    default: return abi_store_number(context, address, size_of(type), value.number);
  }
}

}  // namespace orvane::extension_runtime::component
