// Reads the binary form of a component into a ComponentPlan. The reader keeps the component's
// index spaces (core modules, core instances, core items by sort, functions, instances, types)
// and turns each definition into what a call needs to replay it.

#include <map>
#include <stdexcept>

#include "component/component_plan.hpp"

#include "orvane/extension-runtime/extension_runtime_error.hpp"

namespace orvane::extension_runtime::component {
namespace {

// Raised inside this file only and turned into a failure value by read_component.
struct ComponentReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Marked noreturn, so functions and switch cases may end with it without a return or a break.
[[noreturn]] void reject_component(const std::string& text) { throw ComponentReadError(text); }

// A bounds-checked reader over bytes it doesn't own, so the input must outlive it and each span it
// hands out. It keeps position_ at or below the size, which is why the subtractions in name and
// take can't wrap.
class ByteCursor {
public:
  explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool done() const { return position_ >= bytes_.size(); }
  std::size_t position() const { return position_; }

  std::uint8_t byte() {
    if (position_ >= bytes_.size()) reject_component("unexpected end of the component");
    return bytes_[position_++];
  }
  // Looks at the next byte without consuming it, for val_type, which must see the byte before it
  // knows how to read it.
  std::uint8_t peek() const {
    if (position_ >= bytes_.size()) reject_component("unexpected end of the component");
    return bytes_[position_];
  }
  // Reads an unsigned LEB128 integer, seven bits to a byte with the lowest first. E5 8E 26 gives
  // 0x65 + (0x0E << 7) + (0x26 << 14) = 101 + 1792 + 622592 = 624485.
  std::uint32_t u32() {
    // Wider than the result, because the fifth byte lands at shift 28 and can reach bit 34. 80 80
    // 80 80 10 gives 2^32, which is then refused instead of being cut to 0.
    std::uint64_t value = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      const std::uint8_t next = byte();
      value |= static_cast<std::uint64_t>(next & 0x7f) << shift;
      if ((next & 0x80) == 0) {
        if (value > UINT32_MAX) reject_component("integer too large in the component");
        return static_cast<std::uint32_t>(value);
      }
    }
    // Reached when the fifth byte still has its continuation bit set.
    reject_component("integer too long in the component");
  }
  std::string name() {
    const std::uint32_t length = u32();
    // Compares with the bytes left, so a huge length is refused before a string of that size is
    // built.
    if (length > bytes_.size() - position_) reject_component("unexpected end of the component");
    std::string text(reinterpret_cast<const char*>(bytes_.data() + position_), length);
    position_ += length;
    return text;
  }
  // Hands out all remaining bytes, perhaps none, and leaves the cursor done.
  std::span<const std::uint8_t> rest() {
    auto part = bytes_.subspan(position_);
    position_ = bytes_.size();
    return part;
  }
  std::span<const std::uint8_t> take(std::size_t length) {
    if (length > bytes_.size() - position_) reject_component("unexpected end of the component");
    auto part = bytes_.subspan(position_, length);
    position_ += length;
    return part;
  }

private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// Declared ahead because a type entry can hold an instance type, and an instance type holds type
// entries. The shared pointer breaks the circle.
struct InstanceTypeDesc;
using TypeEntry = std::variant<TypePtr, FuncSig, std::shared_ptr<InstanceTypeDesc>, std::shared_ptr<ResourceType>>;

// What an instance type offers to aliases, by export name. The maps are ordered, so read_imports
// lists functions by name and not in the order of the binary.
struct InstanceTypeDesc {
  std::map<std::string, FuncSig> funcs;
  std::map<std::string, TypeEntry> types;
  // Resources this instance type itself declares (abstract, named when imported).
  std::vector<std::pair<std::string, std::shared_ptr<ResourceType>>> declared;
};

std::string without_version(const std::string& interface) {
  const auto at = interface.find('@');
  return at == std::string::npos ? interface : interface.substr(0, at);
}

// Walks the sections once, in order. Definitions append to the index spaces below and references
// are checked against what is there so far, so an index can only name something earlier. Work that
// a call must repeat becomes a step, and the counters foresee the size of the tables that
// ComponentInstance fills. A reader serves for one read, since the plan is moved out at the end.
class Reader {
public:
  Reader(const wasm::Engine& engine, const std::vector<std::vector<std::uint8_t>>* prepared)
      : engine_(engine), prepared_(prepared) {}

  ComponentPlan read(std::span<const std::uint8_t> bytes) {
    ByteCursor cursor(bytes);
    static constexpr std::uint8_t preamble[] = {0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00};
    auto head = cursor.take(8);
    if (!std::equal(head.begin(), head.end(), std::begin(preamble))) reject_component("not a WebAssembly component");
    while (!cursor.done()) {
      const std::size_t offset = cursor.position();
      const std::uint8_t id = cursor.byte();
      const std::uint32_t size = cursor.u32();
      // The section gets a cursor of its own, so a malformed one can't read into the next. The
      // outer cursor has already moved past it, whatever the section's reader consumes.
      ByteCursor section(cursor.take(size));
      try {
        read_section(id, section);
      } catch (const ComponentReadError& error) {
        // Adds where the fault was found, such as "(section 7 at offset 1200)". The offset is that
        // of the section's id byte from the start of the component.
        reject_component(std::string(error.what()) + " (section " + std::to_string(id) + " at offset " + std::to_string(offset) +
               ")");
      }
    }
    // Too few prepared modules are caught while reading, so what is left to catch here is a
    // surplus.
    if (prepared_ && prepared_->size() != plan_.modules.size()) {
      reject_component("the precompiled artefact holds another number of core modules");
    }
    plan_.core_instances = core_instances_;
    plan_.core_items = core_items_;
    // The move is written out because a member, unlike a local, is not moved implicitly on return.
    return std::move(plan_);
  }

private:
  void read_section(std::uint8_t id, ByteCursor& section) {
    switch (id) {
      // Nothing to skip by hand, as read has already taken the whole section from its cursor.
      case 0: return;  // custom
      case 1: return read_core_module(section);
      case 2: return read_core_instances(section);
      case 3: reject_component("core type definitions in a component are not supported");
      case 4: reject_component("nested components are not supported");
      case 5: reject_component("component instance definitions are not supported");
      case 6: return read_aliases(section);
      case 7: return read_types(section);
      case 8: return read_canons(section);
      case 9: reject_component("component start functions are not supported");
      case 10: return read_imports(section);
      case 11: return read_exports(section);
      default: reject_component("unknown component section " + std::to_string(id));
    }
  }

  // The section body is one whole core module. With prepared modules the body is not read, and the
  // module is picked by its position alone, so the prepared list must follow the order of the
  // component.
  void read_core_module(ByteCursor& section) {
    const std::size_t index = plan_.modules.size();
    std::expected<std::shared_ptr<const wasm::CoreModule>, ExtensionRuntimeError> loaded;
    if (prepared_) {
      if (index >= prepared_->size()) reject_component("the precompiled artefact holds too few core modules");
      loaded = engine_.load_prepared((*prepared_)[index]);
    } else {
      loaded = engine_.load(section.rest());
    }
    if (!loaded) reject_component("core module " + std::to_string(index) + ": " + loaded.error().message());
    plan_.modules.push_back(*loaded);
  }

  // Both forms start with a kind byte: 0x00 instantiates a module with named instances as
  // arguments, 0x01 bundles existing core items under export names.
  void read_core_instances(ByteCursor& section) {
    for (std::uint32_t count = section.u32(); count > 0; --count) {
      const std::uint8_t kind = section.byte();
      if (kind == 0x00) {
        InstantiateStep step;
        step.module = section.u32();
        if (step.module >= plan_.modules.size()) reject_component("core module index out of range");
        for (std::uint32_t args = section.u32(); args > 0; --args) {
          std::string name = section.name();
          if (section.byte() != 0x12) reject_component("a core instantiation argument must be an instance");
          const std::uint32_t instance = section.u32();
          // The counter is raised only after the entry is complete, so an instance can't take
          // itself as an argument.
          if (instance >= core_instances_) reject_component("core instance index out of range");
          step.args.emplace_back(std::move(name), instance);
        }
        plan_.steps.emplace_back(std::move(step));
      } else if (kind == 0x01) {
        InlineInstanceStep step;
        for (std::uint32_t exports = section.u32(); exports > 0; --exports) {
          std::string name = section.name();
          const CoreItem item = core_sort_index(section);
          step.exports.emplace_back(std::move(name), item);
        }
        plan_.steps.emplace_back(std::move(step));
      } else {
        reject_component("unknown core instance form");
      }
      // Must rise once for either form, because run_steps pushes one core instance for either
      // step.
      ++core_instances_;
    }
  }

  // Reads a sort and an index and checks both, so that run_steps can index its four tables
  // directly.
  CoreItem core_sort_index(ByteCursor& cursor) {
    const std::uint8_t sort = cursor.byte();
    if (sort > 3) reject_component("unsupported core item kind " + std::to_string(sort));
    const std::uint32_t index = cursor.u32();
    if (index >= core_items_[sort]) reject_component("core item index out of range");
    return {sort, index};
  }

  void read_aliases(ByteCursor& section) {
    for (std::uint32_t count = section.u32(); count > 0; --count) {
      const std::uint8_t sort = section.byte();
      std::uint8_t core_sort = 0;
      // Only a core alias has this second sort byte, and it comes before the target byte, so the
      // order of these reads is fixed by the format.
      if (sort == 0x00) core_sort = section.byte();
      const std::uint8_t target = section.byte();
      if (sort == 0x00) {
        if (target != 0x01) reject_component("unsupported core alias");
        if (core_sort > 3) reject_component("unsupported core alias kind");
        // Braces evaluate their parts from left to right. The name follows the instance index in
        // the bytes, so it is filled in afterwards.
        CoreAliasStep step{core_sort, section.u32(), ""};
        if (step.instance >= core_instances_) reject_component("core instance index out of range");
        step.name = section.name();
        plan_.steps.emplace_back(std::move(step));
        // The alias takes the next index of its sort, and its step pushes one item onto the same
        // table at run time.
        ++core_items_[core_sort];
        continue;
      }
      if (target != 0x00) reject_component("outer aliases at the top of a component are not supported");
      const std::uint32_t instance = section.u32();
      const std::string name = section.name();
      if (instance >= instances_.size()) reject_component("instance index out of range");
      const auto& [interface, type] = instances_[instance];
      if (sort == 0x01) {
        auto found = type->funcs.find(name);
        if (found == type->funcs.end()) reject_component("instance `" + interface + "` has no function `" + name + "`");
        // Adds a component function index but no step: the host function is only made once a
        // LowerStep refers to it.
        plan_.funcs.emplace_back(ImportedFunc{interface, name, found->second});
      } else if (sort == 0x03) {
        auto found = type->types.find(name);
        if (found == type->types.end()) reject_component("instance `" + interface + "` has no type `" + name + "`");
        // Copies the entry, which for a value type or a resource is a shared pointer. The alias
        // and the original are therefore the same type object.
        types_.emplace_back(found->second);
      } else {
        reject_component("unsupported alias of an instance export");
      }
    }
  }

  // --- types -------------------------------------------------------------------------------

  TypePtr val_type(ByteCursor& cursor, const std::vector<TypeEntry>& space) {
    // One byte tells a primitive code from an index. Index 115 can't be mistaken for code 0x73,
    // since as a signed LEB128 number it is written F3 00: its first byte is 0xF3, outside the
    // range, and u32 then reads 115.
    const std::uint8_t head = cursor.peek();
    if (head >= 0x73 && head <= 0x7f) {
      cursor.byte();
      return primitive_type(primitive_kind(head));
    }
    const std::uint32_t index = cursor.u32();
    if (index >= space.size()) reject_component("type index out of range");
    if (const auto* value = std::get_if<TypePtr>(&space[index])) return *value;
    reject_component("type " + std::to_string(index) + " is not a value type");
  }

  // The table runs upwards from 0x73, so 0x73 gives kinds[0], String, and 0x7f gives kinds[12],
  // Bool. There is no check here, so callers must test the range first.
  static TypeKind primitive_kind(std::uint8_t code) {
    static constexpr TypeKind kinds[] = {TypeKind::String, TypeKind::Char, TypeKind::F64, TypeKind::F32,
                                         TypeKind::U64,    TypeKind::S64,  TypeKind::U32, TypeKind::S32,
                                         TypeKind::U16,    TypeKind::S16,  TypeKind::U8,  TypeKind::S8,
                                         TypeKind::Bool};
    return kinds[code - 0x73];
  }

  // Returns the shared object itself and not a copy, because handles are matched by the address of
  // their resource type.
  std::shared_ptr<ResourceType> resource_at(std::uint32_t index, const std::vector<TypeEntry>& space) {
    if (index >= space.size()) reject_component("type index out of range");
    if (const auto* resource = std::get_if<std::shared_ptr<ResourceType>>(&space[index])) return *resource;
    reject_component("type " + std::to_string(index) + " is not a resource");
  }

  // Builds the compound types. The order of the members is kept as read, since a case or enum
  // index counts through it and fields are laid out by it.
  TypePtr defined_val_type(std::uint8_t form, ByteCursor& cursor, const std::vector<TypeEntry>& space) {
    auto type = std::make_shared<ValType>();
    switch (form) {
      case 0x72:
        type->kind = TypeKind::Record;
        for (std::uint32_t count = cursor.u32(); count > 0; --count) {
          std::string label = cursor.name();
          type->members.emplace_back(std::move(label), val_type(cursor, space));
        }
        break;
      case 0x71:
        type->kind = TypeKind::Variant;
        for (std::uint32_t count = cursor.u32(); count > 0; --count) {
          std::string label = cursor.name();
          // A case without a payload keeps a null type, so code that walks the members of a
          // variant must allow for null.
          TypePtr payload = cursor.byte() == 0x01 ? val_type(cursor, space) : nullptr;
          if (cursor.byte() != 0x00) reject_component("variant case refinements are not supported");
          type->members.emplace_back(std::move(label), std::move(payload));
        }
        break;
      case 0x70:
        type->kind = TypeKind::List;
        type->element = val_type(cursor, space);
        break;
      case 0x6f:
        type->kind = TypeKind::Tuple;
        for (std::uint32_t count = cursor.u32(); count > 0; --count) type->members.emplace_back("", val_type(cursor, space));
        break;
      case 0x6e:
      case 0x6d:
        type->kind = form == 0x6e ? TypeKind::Flags : TypeKind::Enum;
        for (std::uint32_t count = cursor.u32(); count > 0; --count) type->members.emplace_back(cursor.name(), nullptr);
        // Up to 32 labels fit one 32-bit word, one bit to a label. A 33rd would need a second
        // word.
        if (type->kind == TypeKind::Flags && type->members.size() > 32) reject_component("flags of more than 32 labels");
        break;
      case 0x6b:
        type->kind = TypeKind::Option;
        type->element = val_type(cursor, space);
        break;
      case 0x6a:
        type->kind = TypeKind::Result;
        // Each arm has its own presence byte, ok first and then error. An arm without a payload
        // leaves its pointer null, and both may be null.
        if (cursor.byte() == 0x01) type->element = val_type(cursor, space);
        if (cursor.byte() == 0x01) type->error = val_type(cursor, space);
        break;
      case 0x69:
      case 0x68:
        type->kind = form == 0x69 ? TypeKind::Own : TypeKind::Borrow;
        type->resource = resource_at(cursor.u32(), space);
        break;
      case 0x66:
      case 0x65:
      case 0x64: reject_component("stream, future and error-context types are not supported");
      default: reject_component("unknown value type form " + std::to_string(form));
    }
    return type;
  }

  // Parameters come as label and type pairs, then a result form: 0x00 is followed by one type,
  // 0x01 by a count that must be 0 and means no result.
  FuncSig func_type(ByteCursor& cursor, const std::vector<TypeEntry>& space) {
    FuncSig sig;
    for (std::uint32_t count = cursor.u32(); count > 0; --count) {
      std::string label = cursor.name();
      sig.params.emplace_back(std::move(label), val_type(cursor, space));
    }
    const std::uint8_t results = cursor.byte();
    if (results == 0x00) {
      sig.result = val_type(cursor, space);
    } else if (results == 0x01) {
      if (cursor.u32() != 0) reject_component("named function results are not supported");
    } else {
      reject_component("unknown function result form");
    }
    return sig;
  }

  // One type definition, appended to `space`.
  void def_type(ByteCursor& cursor, std::vector<TypeEntry>& space) {
    // The definition is parsed in full before it is appended, so it can refer to earlier entries
    // of the space but not to itself.
    const std::uint8_t form = cursor.byte();
    if (form == 0x40) {
      space.emplace_back(func_type(cursor, space));
    } else if (form == 0x43) {
      reject_component("async function types are not supported");
    } else if (form == 0x42) {
      // The space being filled becomes the outer space of the instance type, which reaches into it
      // only through outer aliases.
      space.emplace_back(instance_type(cursor, space));
    } else if (form == 0x41) {
      reject_component("component types (nested components) are not supported");
    } else if (form == 0x3f) {
      reject_component("resources defined by the component are not supported");
    } else if (form >= 0x73 && form <= 0x7f) {
      space.emplace_back(primitive_type(primitive_kind(form)));
    } else {
      space.emplace_back(defined_val_type(form, cursor, space));
    }
  }

  // Reads the declarations into a local index space that starts empty, and records in desc only
  // what is exported. Types in the local space that are not exported live on just through the
  // signatures that point at them.
  std::shared_ptr<InstanceTypeDesc> instance_type(ByteCursor& cursor, const std::vector<TypeEntry>& outer) {
    auto desc = std::make_shared<InstanceTypeDesc>();
    std::vector<TypeEntry> local;
    for (std::uint32_t count = cursor.u32(); count > 0; --count) {
      const std::uint8_t decl = cursor.byte();
      if (decl == 0x00) reject_component("core types in instance types are not supported");
      if (decl == 0x01) {
        def_type(cursor, local);
      } else if (decl == 0x02) {
        const std::uint8_t sort = cursor.byte();
        const std::uint8_t target = cursor.byte();
        if (sort != 0x03 || target != 0x02) reject_component("unsupported alias in an instance type");
        const std::uint32_t depth = cursor.u32();
        const std::uint32_t index = cursor.u32();
        // Depth 1 is the space directly around this type. Depth 0 and anything further out are
        // refused.
        if (depth != 1 || index >= outer.size()) reject_component("unsupported outer alias in an instance type");
        // A resource taken over from another interface stays the same object, so its handles match
        // on both sides.
        local.push_back(outer[index]);
      } else if (decl == 0x04) {
        std::string name = export_name(cursor);
        const std::uint8_t desc_kind = cursor.byte();
        if (desc_kind == 0x01) {
          const std::uint32_t index = cursor.u32();
          if (index >= local.size() || !std::holds_alternative<FuncSig>(local[index])) reject_component("not a function type");
          // The signature is copied out of the local space, and a function export adds no local
          // type index.
          desc->funcs[name] = std::get<FuncSig>(local[index]);
        } else if (desc_kind == 0x03) {
          const std::uint8_t bound = cursor.byte();
          if (bound == 0x01) {
            // A new abstract resource, named for now by its export name alone. read_imports puts
            // the interface in front once it is known.
            auto resource = std::make_shared<ResourceType>(ResourceType{name});
            desc->declared.emplace_back(name, resource);
            desc->types[name] = resource;
            // An exported type also takes the next local index. Without this entry, every later
            // index in the instance type would be off by one.
            local.emplace_back(resource);
          } else if (bound == 0x00) {
            const std::uint32_t index = cursor.u32();
            if (index >= local.size()) reject_component("type index out of range");
            // An equality bound: the export is another name for a local type and shares its entry,
            // yet still takes a new index of its own.
            desc->types[name] = local[index];
            local.push_back(local[index]);
          } else {
            reject_component("unknown type bound");
          }
        } else {
          reject_component("instance types may export only functions and types here");
        }
      } else {
        reject_component("unknown instance type declaration");
      }
    }
    return desc;
  }

  std::string export_name(ByteCursor& cursor) {
    // 0x00 a plain name, 0x01 an interface name ("wasi:io/streams@0.2.0").
    const std::uint8_t form = cursor.byte();
    if (form > 0x01) reject_component("unknown name form");
    return cursor.name();
  }

  void read_types(ByteCursor& section) {
    for (std::uint32_t count = section.u32(); count > 0; --count) def_type(section, types_);
  }

  // --- canon, imports, exports ---------------------------------------------------------------

  CanonOptions canon_options(ByteCursor& cursor) {
    CanonOptions options;
    for (std::uint32_t count = cursor.u32(); count > 0; --count) {
      const std::uint8_t option = cursor.byte();
      switch (option) {
        case 0x00: break;  // utf8
        case 0x01:
        case 0x02: reject_component("only UTF-8 strings are supported");
        // The indices are checked against the items counted so far, memory being sort 2 and
        // functions sort 0. That is why the step using them finds them in place.
        case 0x03: options.memory = checked_core(2, cursor.u32()); break;
        case 0x04: options.realloc = checked_core(0, cursor.u32()); break;
        case 0x05: options.post_return = checked_core(0, cursor.u32()); break;
        default: reject_component("async canonical options are not supported");
      }
    }
    return options;
  }

  std::uint32_t checked_core(std::uint8_t sort, std::uint32_t index) {
    if (index >= core_items_[sort]) reject_component("core item index out of range");
    return index;
  }

  void read_canons(ByteCursor& section) {
    for (std::uint32_t count = section.u32(); count > 0; --count) {
      const std::uint8_t kind = section.byte();
      // A lift adds a component function but no step and no core item. It is only looked up later,
      // when ComponentInstance::call is given its index.
      if (kind == 0x00) {
        if (section.byte() != 0x00) reject_component("unknown canonical lift form");
        LiftedFunc lifted;
        lifted.core_func = checked_core(0, section.u32());
        lifted.options = canon_options(section);
        // The type index stands after the options in the binary, so the options must be read
        // first.
        const std::uint32_t type = section.u32();
        if (type >= types_.size() || !std::holds_alternative<FuncSig>(types_[type])) reject_component("lift of a non-function type");
        lifted.sig = std::get<FuncSig>(types_[type]);
        plan_.funcs.emplace_back(std::move(lifted));
      } else if (kind == 0x01) {
        if (section.byte() != 0x00) reject_component("unknown canonical lower form");
        LowerStep step;
        step.func = section.u32();
        // Keeps the std::get in run_steps from throwing, as it expects an imported function at
        // this index.
        if (step.func >= plan_.funcs.size() || !std::holds_alternative<ImportedFunc>(plan_.funcs[step.func])) {
          reject_component("only imported functions can be lowered");
        }
        step.options = canon_options(section);
        plan_.steps.emplace_back(std::move(step));
        // The lowered function becomes a core function. Steps and counter must advance together,
        // or later core function indices would point at the wrong entry.
        ++core_items_[0];
      } else if (kind == 0x03) {
        // A drop built-in is a core function as well and takes its index from the same space as
        // lowered ones.
        plan_.steps.emplace_back(ResourceDropStep{resource_at(section.u32(), types_)});
        ++core_items_[0];
      } else {
        reject_component("canonical built-in " + std::to_string(kind) + " is not supported");
      }
    }
  }

  void read_imports(ByteCursor& section) {
    for (std::uint32_t count = section.u32(); count > 0; --count) {
      std::string name = export_name(section);
      const std::uint8_t kind = section.byte();
      if (kind != 0x05) reject_component("import `" + name + "`: only instances can be imported");
      const std::uint32_t type = section.u32();
      if (type >= types_.size() || !std::holds_alternative<std::shared_ptr<InstanceTypeDesc>>(types_[type])) {
        reject_component("import `" + name + "` is not of an instance type");
      }
      const auto& desc = std::get<std::shared_ptr<InstanceTypeDesc>>(types_[type]);
      // Each import gets its own resources, named after the interface.
      for (auto& [resource_name, resource] : desc->declared) {
        // Changes the shared object in place, so types that already point at the resource see the
        // full name, for example "wasi:io/streams#input-stream".
        resource->name = without_version(name) + "#" + resource_name;
      }
      // Takes in functions that the component never aliases, so the linker has to answer for these
      // too.
      for (const auto& [func_name, sig] : desc->funcs) plan_.imports.push_back({name, func_name, sig});
      // Gives the import the next instance index, which read_aliases uses to find its functions
      // and types.
      instances_.emplace_back(name, desc);
    }
  }

  void read_exports(ByteCursor& section) {
    for (std::uint32_t count = section.u32(); count > 0; --count) {
      ComponentExport exported;
      exported.name = export_name(section);
      const std::uint8_t sort = section.byte();
      // The core sort has a second byte, which must be consumed or the index after it would be
      // misread.
      if (sort == 0x00) section.byte();
      const std::uint32_t index = section.u32();
      // An optional type may follow the index. It is read past only to keep the cursor in step.
      if (section.byte() == 0x01) skip_extern_desc(section);
      if (sort == 0x01) {
        if (index >= plan_.funcs.size()) reject_component("function index out of range");
        exported.func = index;
        // An exported function is a new function index.
        plan_.funcs.push_back(plan_.funcs[index]);
      } else if (sort == 0x03) {
        if (index >= types_.size()) reject_component("type index out of range");
        // As with functions, exporting a type creates a new type index that later definitions may
        // use.
        types_.push_back(types_[index]);
      } else if (sort == 0x05) {
        reject_component("exported instances are not supported");
      }
      // Exports that are not functions are listed too, with func left empty.
      plan_.exports.push_back(std::move(exported));
    }
  }

  void skip_extern_desc(ByteCursor& cursor) {
    const std::uint8_t kind = cursor.byte();
    // A core module description has an extra sort byte before its type index.
    if (kind == 0x00) {
      cursor.byte();
      cursor.u32();
    } else if (kind == 0x03) {
      // An equality bound is followed by a type index, while a resource bound has nothing after
      // it.
      if (cursor.byte() == 0x00) cursor.u32();
    } else {
      cursor.u32();
    }
  }

  const wasm::Engine& engine_;
  // Null when modules are to be loaded from the component itself.
  const std::vector<std::vector<std::uint8_t>>* prepared_;
  ComponentPlan plan_;
  std::vector<TypeEntry> types_;
  std::vector<std::pair<std::string, std::shared_ptr<InstanceTypeDesc>>> instances_;
  // Counted, not stored: the real instances and items only exist once a call replays the steps, so
  // reading needs just their number to check indices.
  std::uint32_t core_instances_ = 0;
  std::array<std::uint32_t, 4> core_items_{};
};

}  // namespace

bool is_component(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t preamble[] = {0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00};
  // The size test comes first, so shorter input is answered with false and never read past its
  // end.
  return bytes.size() >= 8 && std::equal(bytes.begin(), bytes.begin() + 8, std::begin(preamble));
}

std::expected<ComponentPlan, ExtensionRuntimeError> read_component(
    const wasm::Engine& engine, std::span<const std::uint8_t> bytes,
    const std::vector<std::vector<std::uint8_t>>* prepared) {
  if (!is_component(bytes)) {
    if (bytes.size() >= 8 && bytes[4] == 0x01 && bytes[5] == 0x00 && bytes[6] == 0x00 && bytes[7] == 0x00) {
      return std::unexpected(std::string("the bytes are a core module, not a component"));
    }
    return std::unexpected(std::string("the bytes are not a WebAssembly component"));
  }
  // Turns the reader's own exception into a failure value. Other exceptions, such as running out
  // of memory, pass through to the caller.
  try {
    return Reader(engine, prepared).read(bytes);
  } catch (const ComponentReadError& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace orvane::extension_runtime::component
