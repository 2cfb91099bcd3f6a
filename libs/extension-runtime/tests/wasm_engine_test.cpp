/*
 * Runs small modules, written as WebAssembly text, through the interpreter engine and checks where
 * it stops them: fuel, deadline, memory pages and number of instances. Text becomes bytes,
 * Engine::load turns these into a module, a Store instantiates it, and exports found by name are
 * called through that same store. Fuel belongs to the store and is shared by the instances in it,
 * so a test that wants a full budget takes a new store from the engine. Traps and host failures
 * come back as error values, with codes for the cases a caller must tell apart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "orvane/extension-runtime/wasm_engine.hpp"
#include "wat_fixture.hpp"

namespace orvane::extension_runtime::wasm {
namespace {

using testing::wat_to_wasm;

std::shared_ptr<const Engine> engine_with(EngineSettings settings = {}) {
  auto made = make_interpreter_engine(settings);
  EXPECT_TRUE(made.has_value()) << made.error().message();
  return *made;
}

// Keeps the store next to the instance, since an export can be called only through the store it
// lives in.
struct Loaded {
  std::unique_ptr<Store> store;
  CoreInstance instance;
};

// Without a store it makes a new one with a full budget. A caller whose imports hold host
// functions must pass the store that made them, and gets it back in the result. The local module
// handle is gone on return, while the instance goes on being called.
Loaded instantiate(const Engine& engine, std::string_view wat, std::vector<Extern> imports = {},
                   std::unique_ptr<Store> store = nullptr) {
  auto module = engine.load(wat_to_wasm(wat));
  EXPECT_TRUE(module.has_value()) << module.error().message();
  if (!store) store = *engine.new_store();
  auto instance = store->instantiate(**module, imports);
  EXPECT_TRUE(instance.has_value()) << instance.error().message();
  return {std::move(store), instance.value_or(CoreInstance{})};
}

constexpr std::string_view endless_loop = R"((module
  (func (export "spin") (loop $again (br $again)))
  (func (export "answer") (result i32) (i32.const 42))))";

TEST(WasmEngine, AnEndlessLoopEndsOnFuelAndTheNextStoreRunsAfresh) {
  EXPECT_EQ(EngineSettings{}.fuel_per_call, 20'000'000U);
  // Less fuel than a call's own, so that a slow machine never meets the deadline first.
  EngineSettings settings;
  settings.fuel_per_call = 1'000'000;
  auto engine = engine_with(settings);
  auto [store, instance] = instantiate(*engine, endless_loop);
  auto spun = store->call(*instance.find("spin"), {});
  ASSERT_FALSE(spun.has_value());
  EXPECT_EQ(spun.error().message(), "all fuel consumed by WebAssembly");
  EXPECT_EQ(spun.error().code(), wasm::fuel_exhausted_code);
  // The budget is spent to the last unit and stays spent, which is why the next call needs another
  // store. The engine itself is unaffected.
  EXPECT_EQ(store->fuel_left(), 0U);

  auto fresh = instantiate(*engine, endless_loop);
  auto answer = fresh.store->call(*fresh.instance.find("answer"), {});
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer->at(0), Value::i32(42));
}

TEST(WasmEngine, ADeadlineEndsOnlyItsOwnCall) {
  EngineSettings settings;
  // With practically endless fuel, the deadline is what ends the spinning call.
  settings.fuel_per_call = UINT64_MAX;
  settings.call_deadline = std::chrono::milliseconds(200);
  auto engine = engine_with(settings);
  constexpr std::string_view counting = R"((module
    (func (export "count") (param $n i64) (result i64) (local $i i64)
      (loop $again
        (local.set $i (i64.add (local.get $i) (i64.const 1)))
        (br_if $again (i64.lt_u (local.get $i) (local.get $n))))
      (local.get $i))))";

  auto [store, instance] = instantiate(*engine, endless_loop);
  std::atomic<bool> other_ok{false};
  // The thread makes its own store and shares the engine alone, so an interrupt that reached the
  // whole engine could break its small count. The result crosses back through an atomic, because
  // the assertions are made on the main thread.
  std::thread other([&] {
    // Starts later, so its deadline is later; a small job finishes whatever the first call does.
    auto loaded = instantiate(*engine, counting);
    auto counted = loaded.store->call(*loaded.instance.find("count"), std::vector{Value::i64(1000)});
    other_ok = counted.has_value() && counted->at(0) == Value::i64(1000);
  });
  auto spun = store->call(*instance.find("spin"), {});
  // Joining comes before the first ASSERT. A failed ASSERT returns from the test, and destroying a
  // thread that is still joinable would terminate the process.
  other.join();
  ASSERT_FALSE(spun.has_value());
  EXPECT_EQ(spun.error().message(), "interrupt: the call ran past its deadline of 200 ms");
  EXPECT_EQ(spun.error().code(), wasm::deadline_passed_code);
  EXPECT_TRUE(other_ok);
}

TEST(WasmEngine, MemoryGrowsUpToItsCapAndThenAnswersMinusOne) {
  EngineSettings settings;
  settings.max_memory_pages = 4;
  auto engine = engine_with(settings);
  auto [store, instance] = instantiate(*engine, R"((module
    (memory (export "memory") 1)
    (func (export "grow") (param i32) (result i32) (memory.grow (local.get 0)))))");
  const Extern grow = *instance.find("grow");
  // memory.grow answers the old size in pages: 1 before growing by 3 to the cap of 4. One page
  // more would make 5, so the next call answers -1, which reads as UINT32_MAX when unsigned.
  EXPECT_EQ(store->call(grow, std::vector{Value::i32(3)})->at(0), Value::i32(1));
  EXPECT_EQ(store->call(grow, std::vector{Value::i32(1)})->at(0), Value::i32(UINT32_MAX));

  const Extern memory = *instance.find("memory");
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  // Four pages are 262,144 bytes, so three bytes from offset 262,141 end exactly on the last one.
  // Starting one byte later would need offset 262,144, which is past the end.
  ASSERT_TRUE(store->write_memory(memory, 4 * 65536 - 3, bytes).has_value());
  std::vector<std::uint8_t> back(3);
  ASSERT_TRUE(store->read_memory(memory, 4 * 65536 - 3, back).has_value());
  EXPECT_EQ(back, bytes);
  EXPECT_FALSE(store->read_memory(memory, 4 * 65536 - 2, back).has_value());

  // A module that already starts above the cap is refused at load, before any store is involved.
  auto too_big = engine->load(wat_to_wasm("(module (memory 5))"));
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().message(), "memory of 5 pages exceeds the limit of 4 pages");
}

TEST(WasmEngine, MeteringKeepsCallsTablesAndStartFunctionsPointingAtTheRightFunctions) {
  EngineSettings settings;
  settings.fuel_per_call = 50'000;
  auto engine = engine_with(settings);
  auto store = *engine->new_store();
  std::vector<std::uint32_t> seen;
  // The function takes one i32 and returns nothing. It can run as early as instantiation, because
  // the start function calls it, so the list it fills must exist by then.
  const Extern log = store->host_function({{ValueType::I32}, {}}, [&](std::span<const Value> arguments) {
    seen.push_back(arguments[0].as_u32());
    return std::expected<std::vector<Value>, ExtensionRuntimeError>(std::vector<Value>{});
  });
  // The store is moved in because the log function belongs to it. The start function logs 1, the
  // table holds seven and eight, and pick logs and returns different numbers, so an index shifted
  // by metering would show up as a wrong value.
  auto [same_store, instance] = instantiate(*engine, R"((module
    (import "host" "log" (func $log (param i32)))
    (table 2 funcref)
    (elem (i32.const 0) $seven $eight)
    (global $g (mut i32) (i32.const 0))
    (func $seven (result i32) (i32.const 7))
    (func $eight (result i32) (i32.const 8))
    (func $boot (call $log (i32.const 1)))
    (start $boot)
    (func (export "pick") (param i32) (result i32)
      (call $log (call_indirect (result i32) (local.get 0)))
      (call $seven))
    (func (export "burn") (loop $again (br $again)))))", {log}, std::move(store));
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1}));
  // Slot 1 of the table is $eight, so 8 is logged through the indirect call, and then the direct
  // call returns 7.
  auto picked = same_store->call(*instance.find("pick"), std::vector{Value::i32(1)});
  ASSERT_TRUE(picked.has_value()) << picked.error().message();
  EXPECT_EQ(picked->at(0), Value::i32(7));
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 8}));

  // Start function, calls and the loop all draw on the one budget of the store.
  EXPECT_LT(same_store->fuel_left(), 50'000U);
  // burn has no way out but an empty budget, so its failure shows that loops in this module are
  // metered.
  EXPECT_FALSE(same_store->call(*instance.find("burn"), {}).has_value());
}

TEST(WasmEngine, FuelCountsTheInstructionsThatRanNotTheBranchesThatDidNot) {
  // 10,000 rounds of about ten instructions, each past an arm of 200 that runs only when asked.
  std::string heavy_arm;
  // Each piece is a constant and a drop, so a hundred of them make the arm of 200 instructions.
  for (int index = 0; index < 100; ++index) heavy_arm += "(drop (i32.const 0))";
  const std::string walk = R"((module
    (func (export "walk") (param $heavy i32) (local $i i32)
      (loop $again
        (if (local.get $heavy) (then )" + heavy_arm + R"())
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br_if $again (i32.lt_u (local.get $i) (i32.const 10000)))))))";
  EngineSettings settings;
  // The budget lies between the two runs. The light one needs about 100,000 units, while the heavy
  // one would need 10,000 times 200, or two million, for the arm alone. Charging the arm without
  // running it would stop the light run as well.
  settings.fuel_per_call = 200'000;
  auto engine = engine_with(settings);
  auto light = instantiate(*engine, walk);
  auto walked = light.store->call(*light.instance.find("walk"), std::vector{Value::i32(0)});
  ASSERT_TRUE(walked.has_value()) << walked.error().message();
  EXPECT_GT(light.store->fuel_left(), 80'000U) << "about 100,000 instructions ran";

  auto heavy = instantiate(*engine, walk);
  auto burnt = heavy.store->call(*heavy.instance.find("walk"), std::vector{Value::i32(1)});
  ASSERT_FALSE(burnt.has_value());
  EXPECT_EQ(burnt.error().message(), "all fuel consumed by WebAssembly");
}

TEST(WasmEngine, TheStoreIsChargedWhatRanNotTheSlicesItsInstancesWereHanded) {
  // Two instances in one store of 25,000 units. Each takes a slice of 10,000 when it first runs;
  // the second's count needs more than the first left over, so it only finishes when the first
  // one's unspent rest comes back to the store.
  EngineSettings settings;
  settings.fuel_per_call = 25'000;
  auto engine = engine_with(settings);
  constexpr std::string_view counting = R"((module
    (func (export "count") (param $n i64) (result i64) (local $i i64)
      (loop $again
        (local.set $i (i64.add (local.get $i) (i64.const 1)))
        (br_if $again (i64.lt_u (local.get $i) (local.get $n))))
      (local.get $i))))";
  auto first = instantiate(*engine, counting);
  // Moving the store out leaves first without one, but its instance stays valid and is called
  // below through the store that both now share.
  auto second = instantiate(*engine, counting, {}, std::move(first.store));
  Store& store = *second.store;

  // One unit an instruction: the loop and the answer's local.get, and eight a round.
  ASSERT_TRUE(store.call(*first.instance.find("count"), std::vector{Value::i64(1)}).has_value());
  // One round costs four instructions to add and store and four to compare and branch. With the
  // loop and the last local.get that makes 10 units, not a whole slice of 10,000.
  EXPECT_EQ(store.fuel_left(), 25'000U - 10);
  auto counted = store.call(*second.instance.find("count"), std::vector{Value::i64(2'000)});
  ASSERT_TRUE(counted.has_value()) << counted.error().message();
  EXPECT_EQ(counted->at(0), Value::i64(2'000));
  // 2,000 rounds of eight and the two extra make 16,002. If the first slice were still held,
  // 15,000 would remain and the count would fail. What is left is 8,988, too little for the same
  // count again.
  EXPECT_EQ(store.fuel_left(), 25'000U - 10 - 16'002);

  auto spun = store.call(*first.instance.find("count"), std::vector{Value::i64(2'000)});
  ASSERT_FALSE(spun.has_value());
  EXPECT_EQ(spun.error().message(), "all fuel consumed by WebAssembly");
  EXPECT_EQ(store.fuel_left(), 0U);
}

TEST(WasmEngine, HostFailuresTrapAndBadModulesAreRefused) {
  auto engine = engine_with();
  auto store = *engine->new_store();
  // The error text of a host function reaches the caller of the export as it is.
  const Extern fail = store->host_function({{}, {}}, [](std::span<const Value>) {
    return std::expected<std::vector<Value>, ExtensionRuntimeError>(std::unexpected(std::string("host refused")));
  });
  auto [same_store, instance] = instantiate(*engine, R"((module
    (import "host" "fail" (func $fail))
    (func (export "run") (call $fail))
    (func (export "trap") (unreachable))))", {fail}, std::move(store));
  auto ran = same_store->call(*instance.find("run"), {});
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().message(), "host refused");
  // The same store takes another call after a failed one, so a host failure does not close it.
  auto trapped = same_store->call(*instance.find("trap"), {});
  ASSERT_FALSE(trapped.has_value());
  EXPECT_NE(trapped.error().message().find("unreachable"), std::string::npos) << trapped.error().message();
  EXPECT_EQ(trapped.error().code(), wasm::guest_trap_code);

  const std::vector<std::uint8_t> not_wasm{0, 'a', 's', 'n', 2, 0, 0, 0};
  EXPECT_FALSE(engine->load(not_wasm).has_value());
  // These modules are refused for the names they use, one as an import and one as an export. A
  // guest therefore cannot bring its own refuel function or fuel global.
  EXPECT_FALSE(engine->load(wat_to_wasm(R"((module (import "orvane:meter" "refuel" (func))))")).has_value());
  EXPECT_FALSE(engine->load(wat_to_wasm(R"((module (global (export "orvane:fuel") i64 (i64.const 0))))")).has_value());
  // A prepared module loads again as it is; a plain one is not taken for prepared.
  auto module = engine->load(wat_to_wasm(endless_loop));
  ASSERT_TRUE(module.has_value());
  // load adds the metering, and prepared_bytes hands out the result. load_prepared adds none
  // itself and insists on finding it, so plain bytes cannot run unmetered by that way.
  EXPECT_TRUE(engine->load_prepared((*module)->prepared_bytes()).has_value());
  auto plain = engine->load_prepared(wat_to_wasm(endless_loop));
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().message(), "the core module is not metered");
}

TEST(WasmEngine, AStoreHoldsAtMostItsLimitOfInstances) {
  EngineSettings settings;
  settings.max_instances = 2;
  auto engine = engine_with(settings);
  // One module is instantiated three times, so the limit counts instances, not modules, and an
  // empty module counts like any other.
  auto module = *engine->load(wat_to_wasm("(module)"));
  auto store = *engine->new_store();
  EXPECT_TRUE(store->instantiate(*module, {}).has_value());
  EXPECT_TRUE(store->instantiate(*module, {}).has_value());
  auto third = store->instantiate(*module, {});
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error().message(), "instance limit reached");
}

}  // namespace
}  // namespace orvane::extension_runtime::wasm
