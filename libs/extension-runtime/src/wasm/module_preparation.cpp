/*
 * Reads and validates a WebAssembly binary, rewrites it in wabt's IR so that it counts its own
 * instructions against a fuel global, and writes it back to bytes. The steps run in a fixed order:
 * refuse clashing names, cap the memories, append the refuel type, renumber functions with
 * FunctionIndexShift, insert the refuel import, add and export the fuel global, then let Metering
 * put charges into each defined body. Renumbering must come before metering, because the calls
 * that metering inserts already carry the final refuel index. A step that fails ends the run with
 * an error text instead of bytes.
 */
#include "wasm/module_preparation.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include <wabt/binary-reader-ir.h>
#include <wabt/binary-reader.h>
#include <wabt/binary-writer.h>
#include <wabt/cast.h>
#include <wabt/error-formatter.h>
#include <wabt/ir.h>
#include <wabt/stream.h>
#include <wabt/validator.h>

namespace orvane::extension_runtime::wasm {
namespace {

// Passes on the first message alone. An empty list and a first error without text both end in
// `fallback`.
std::string wabt_errors_text(const wabt::Errors& errors, std::string_view fallback) {
  if (errors.empty()) return std::string(fallback);
  std::string text = errors.front().message;
  return text.empty() ? std::string(fallback) : text;
}

// Moves every function index at or past `first_moved` up by one.
class FunctionIndexShift {
public:
  explicit FunctionIndexShift(wabt::Index first_moved) : first_moved_(first_moved) {}

  // An index equal to first_moved_ moves too, because the inserted function takes that slot. With
  // first_moved_ at 2, a reference to 1 stays, 2 becomes 3 and 5 becomes 6. A second visit would
  // move the same reference again, so each one must be visited once.
  void var(wabt::Var& var) const {
    if (var.is_index() && var.index() >= first_moved_) var.set_index(var.index() + 1);
  }

  // Edits the list in place and goes down into nested bodies by recursion. call_indirect needs no
  // case, because it names a type and a table, not a function index. The same walk serves constant
  // expressions, where ref.func is what can name a function.
  void exprs(wabt::ExprList& list) const {
    for (wabt::Expr& expr : list) {
      switch (expr.type()) {
        case wabt::ExprType::Call: var(wabt::cast<wabt::CallExpr>(&expr)->var); break;
        case wabt::ExprType::ReturnCall: var(wabt::cast<wabt::ReturnCallExpr>(&expr)->var); break;
        case wabt::ExprType::RefFunc: var(wabt::cast<wabt::RefFuncExpr>(&expr)->var); break;
        case wabt::ExprType::Block: exprs(wabt::cast<wabt::BlockExpr>(&expr)->block.exprs); break;
        case wabt::ExprType::Loop: exprs(wabt::cast<wabt::LoopExpr>(&expr)->block.exprs); break;
        case wabt::ExprType::If: {
          auto* if_expr = wabt::cast<wabt::IfExpr>(&expr);
          exprs(if_expr->true_.exprs);
          // The else branch is a plain list, not a block like the then branch, and it is empty
          // when there is no else.
          exprs(if_expr->false_);
          break;
        }
        case wabt::ExprType::Try: {
          auto* try_expr = wabt::cast<wabt::TryExpr>(&expr);
          exprs(try_expr->block.exprs);
          for (wabt::Catch& handler : try_expr->catches) exprs(handler.exprs);
          break;
        }
        default: break;
      }
    }
  }

private:
  wabt::Index first_moved_;
};

// Charges every straight run of instructions (a segment: no branch leaves it but at its end and
// none enters it but at its start) with its own length when it begins, so the fuel taken is the
// count of the instructions that ran. Only function entries and loop heads look whether the fuel
// is gone: every endless run passes one of them again and again, and between two of them a
// function runs a bounded stretch of code.
class Metering {
public:
  Metering(wabt::Index fuel_global, wabt::Index refuel_function)
      : fuel_global_(fuel_global), refuel_function_(refuel_function) {}

  // Function entry counts as checked, so recursion without any loop still reaches a look at the
  // fuel on each call.
  void function(wabt::Func& func) const { meter(func.exprs, true); }

private:
  // Instructions after which the next one starts a segment of its own.
  static bool ends_segment(wabt::ExprType type) {
    // Code inside a block, loop, if or try may branch away past what follows, so the next
    // instruction cannot be paid for in advance. A plain call is absent because control comes back
    // right after it, and a callee defined in the module charges for its own body.
    switch (type) {
      case wabt::ExprType::Block:
      case wabt::ExprType::Loop:
      case wabt::ExprType::If:
      case wabt::ExprType::Try:
      case wabt::ExprType::Br:
      case wabt::ExprType::BrIf:
      case wabt::ExprType::BrTable:
      case wabt::ExprType::Return:
      case wabt::ExprType::ReturnCall:
      case wabt::ExprType::ReturnCallIndirect:
      case wabt::ExprType::Throw:
      case wabt::ExprType::Rethrow:
      case wabt::ExprType::Unreachable:
        return true;
      default:
        return false;
    }
  }

  // A nested body carries its own charges; the enclosing list pays 1 for the block, loop, if or
  // try instruction itself. Loops alone pass true, since a branch to a loop goes back to the start
  // of its body, while a branch to one of the others leads forward.
  void meter_nested(wabt::Expr& expr) const {
    switch (expr.type()) {
      case wabt::ExprType::Block: meter(wabt::cast<wabt::BlockExpr>(&expr)->block.exprs, false); break;
      case wabt::ExprType::Loop: meter(wabt::cast<wabt::LoopExpr>(&expr)->block.exprs, true); break;
      case wabt::ExprType::If: {
        auto* if_expr = wabt::cast<wabt::IfExpr>(&expr);
        meter(if_expr->true_.exprs, false);
        meter(if_expr->false_, false);
        break;
      }
      case wabt::ExprType::Try: {
        auto* try_expr = wabt::cast<wabt::TryExpr>(&expr);
        meter(try_expr->block.exprs, false);
        for (wabt::Catch& handler : try_expr->catches) meter(handler.exprs, false);
        break;
      }
      default: break;
    }
  }

  // `checked`: the list is a function body or a loop body, whose first segment looks at the fuel.
  void meter(wabt::ExprList& list, bool checked) const {
    struct Segment {
      wabt::ExprList::iterator start;
      std::uint64_t cost;
    };
    // Segments are gathered first and charges go in after the walk, so the inserted instructions
    // are never counted or metered themselves. For `local.get, br_if, i32.const, drop` the walk
    // records two segments of cost 2, starting at local.get and at i32.const.
    std::vector<Segment> segments;
    auto start = list.begin();
    std::uint64_t cost = 0;
    for (auto it = list.begin(); it != list.end(); ++it) {
      ++cost;
      meter_nested(*it);
      if (!ends_segment(it->type())) continue;
      // The instruction that ends a segment has already been counted in it, so a branch is paid
      // for before it is taken.
      segments.push_back({start, cost});
      start = std::next(it);
      cost = 0;
    }
    // Covers what follows the last segment end. With a cost of 0 there is nothing left to charge,
    // and `start` is the end of the list.
    if (cost > 0) segments.push_back({start, cost});
    // Splicing into a linked list leaves the other saved iterators valid, so the order of
    // insertion does not matter. Control enters a function or loop body at index 0, which is why
    // the check belongs there.
    for (std::size_t index = 0; index < segments.size(); ++index) {
      list.splice(segments[index].start, charge(segments[index].cost, checked && index == 0));
    }
  }

  // fuel -= cost; and where `checked`: if (fuel < 0) fuel = refuel(fuel);
  wabt::ExprList charge(std::uint64_t cost, bool checked) const {
    const wabt::Var fuel(fuel_global_, wabt::Location());
    wabt::ExprList list;
    // The sequence pops whatever it pushes, so it can stand between instructions that still have
    // operands waiting on the stack.
    list.push_back(std::make_unique<wabt::GlobalGetExpr>(fuel));
    list.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I64(cost)));
    list.push_back(std::make_unique<wabt::BinaryExpr>(wabt::Opcode::I64Sub));
    list.push_back(std::make_unique<wabt::GlobalSetExpr>(fuel));
    // An unchecked charge may take the global below zero; it stays there until the next checked
    // segment runs.
    if (!checked) return list;
    // The comparison is signed, as the balance may be negative. With 5 left and a cost of 8 the
    // global holds -3, so refuel(-3) is called and its answer replaces the balance. A balance of
    // exactly 0 goes on without a call.
    list.push_back(std::make_unique<wabt::GlobalGetExpr>(fuel));
    list.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I64(0)));
    list.push_back(std::make_unique<wabt::CompareExpr>(wabt::Opcode::I64LtS));
    // This `if` takes and leaves nothing on the stack. It stands beside the existing instructions,
    // not around them, so their branch depths stay right.
    auto refill = std::make_unique<wabt::IfExpr>();
    refill->true_.exprs.push_back(std::make_unique<wabt::GlobalGetExpr>(fuel));
    refill->true_.exprs.push_back(std::make_unique<wabt::CallExpr>(wabt::Var(refuel_function_, wabt::Location())));
    refill->true_.exprs.push_back(std::make_unique<wabt::GlobalSetExpr>(fuel));
    list.push_back(std::move(refill));
    return list;
  }

  wabt::Index fuel_global_;
  wabt::Index refuel_function_;
};

}  // namespace

std::expected<std::vector<std::uint8_t>, ExtensionRuntimeError> prepare_core_module(std::span<const std::uint8_t> bytes,
                                                                                    std::uint32_t max_memory_pages) {
  wabt::Features features;
  // No log stream, no debug names, stop at the first error, and tolerate errors in custom
  // sections.
  wabt::ReadBinaryOptions read_options(features, nullptr, false, true, false);
  wabt::Errors errors;
  wabt::Module module;
  if (wabt::Failed(wabt::ReadBinaryIr("extension", bytes.data(), bytes.size(), read_options, &errors, &module))) {
    return std::unexpected(wabt_errors_text(errors, "the core module cannot be read"));
  }
  // The edits below rely on the module's indices being in range, so validity is settled first. The
  // result is not validated again in this function, so each edit must keep the module well typed.
  wabt::ValidateOptions validate_options(features);
  if (wabt::Failed(wabt::ValidateModule(&module, &errors, validate_options))) {
    return std::unexpected(wabt_errors_text(errors, "the core module is not valid"));
  }
  for (const wabt::Import* import : module.imports) {
    if (import->module_name == meter_module_name) {
      return std::unexpected("the core module imports the reserved module `" + std::string(meter_module_name) + "`");
    }
  }

  for (const wabt::Export* exported : module.exports) {
    // Export names must be unique within a module, so a second one of this name would make the
    // output invalid.
    if (exported->name == meter_global_export) {
      return std::unexpected("the core module exports the reserved name `" + std::string(meter_global_export) + "`");
    }
  }

  // Starts past the imported memories. With a cap of 256, a memory of initial 1 and maximum 1024
  // gets maximum 256, a maximum of 100 stays, and an initial size of 300 is refused, since
  // lowering it would change what the module starts with.
  for (wabt::Index index = module.num_memory_imports; index < module.memories.size(); ++index) {
    wabt::Limits& limits = module.memories[index]->page_limits;
    if (limits.is_64) return std::unexpected(std::string("64-bit memories are not supported"));
    if (limits.initial > max_memory_pages) {
      return std::unexpected("memory of " + std::to_string(limits.initial) + " pages exceeds the limit of " +
                             std::to_string(max_memory_pages) + " pages");
    }
    if (!limits.has_max || limits.max > max_memory_pages) {
      limits.has_max = true;
      limits.max = max_memory_pages;
    }
  }

  // The type of the refuel function: (i64) -> i64, appended so no type index moves.
  auto refuel_type = std::make_unique<wabt::FuncType>();
  refuel_type->sig.param_types = {wabt::Type::I64};
  refuel_type->sig.result_types = {wabt::Type::I64};
  // Taken before the append, when the size equals the index the new type will get.
  const auto refuel_type_index = static_cast<wabt::Index>(module.types.size());
  auto type_field = std::make_unique<wabt::TypeModuleField>();
  type_field->type = std::move(refuel_type);
  module.AppendField(std::move(type_field));

  // Imported functions come first in the index space, so the new import lands just behind them.
  // With 2 imports it gets index 2, and the first defined function moves from 2 to 3.
  const wabt::Index refuel_index = module.num_func_imports;
  const FunctionIndexShift shift(refuel_index);
  for (wabt::Index index = module.num_func_imports; index < module.funcs.size(); ++index) {
    shift.exprs(module.funcs[index]->exprs);
  }
  // Bodies are not the only users of function indices: exports, start, element segments and global
  // initialisers refer to them too and must move by the same step.
  for (wabt::Export* exported : module.exports) {
    if (exported->kind == wabt::ExternalKind::Func) shift.var(exported->var);
  }
  for (wabt::Var* start : module.starts) shift.var(*start);
  for (wabt::ElemSegment* segment : module.elem_segments) {
    for (wabt::ExprList& item : segment->elem_exprs) shift.exprs(item);
  }
  for (wabt::Global* global : module.globals) shift.exprs(global->init_expr);

  auto refuel_import = std::make_unique<wabt::FuncImport>();
  refuel_import->module_name = meter_module_name;
  refuel_import->field_name = meter_function_name;
  refuel_import->func.decl.has_func_type = true;
  refuel_import->func.decl.type_var = wabt::Var(refuel_type_index, wabt::Location());
  refuel_import->func.decl.sig.param_types = {wabt::Type::I64};
  refuel_import->func.decl.sig.result_types = {wabt::Type::I64};
  wabt::Func* refuel_func = &refuel_import->func;
  // Both raw pointers are taken before the move below empties `refuel_import`. The module's field
  // list then owns the object they point into.
  wabt::Import* refuel_import_pointer = refuel_import.get();
  auto import_field = std::make_unique<wabt::ImportModuleField>(std::move(refuel_import));
  // Put it in place by hand: appending would add it after the defined functions.
  module.fields.push_back(std::move(import_field));
  module.imports.push_back(refuel_import_pointer);
  // The function list, the import list and the count must change together, since the position in
  // `funcs` is the function index.
  module.funcs.insert(module.funcs.begin() + refuel_index, refuel_func);
  ++module.num_func_imports;

  auto fuel_field = std::make_unique<wabt::GlobalModuleField>();
  fuel_field->global.type = wabt::Type::I64;
  fuel_field->global.mutable_ = true;
  // With a starting balance of 0, the first checked charge goes negative and calls refuel, unless
  // the host has set the global before.
  fuel_field->global.init_expr.push_back(std::make_unique<wabt::ConstExpr>(wabt::Const::I64(0)));
  // Appended behind the existing globals, so no global index in the module moves.
  const auto fuel_index = static_cast<wabt::Index>(module.globals.size());
  module.AppendField(std::move(fuel_field));
  auto fuel_export = std::make_unique<wabt::ExportModuleField>();
  fuel_export->export_.name = meter_global_export;
  fuel_export->export_.kind = wabt::ExternalKind::Global;
  fuel_export->export_.var = wabt::Var(fuel_index, wabt::Location());
  module.AppendField(std::move(fuel_export));

  const Metering metering(fuel_index, refuel_index);
  // num_func_imports now includes the refuel import, so the loop starts at the first defined body.
  for (wabt::Index index = module.num_func_imports; index < module.funcs.size(); ++index) {
    metering.function(*module.funcs[index]);
  }

  wabt::MemoryStream stream;
  wabt::WriteBinaryOptions write_options(features, true, false, false);
  if (wabt::Failed(wabt::WriteBinaryModule(&stream, &module, write_options))) {
    return std::unexpected(std::string("the metered core module cannot be written"));
  }
  // The stream owns this buffer and ends with the function, so the bytes are copied out.
  const std::vector<std::uint8_t>& data = stream.output_buffer().data;
  return std::vector<std::uint8_t>(data.begin(), data.end());
}

}  // namespace orvane::extension_runtime::wasm
