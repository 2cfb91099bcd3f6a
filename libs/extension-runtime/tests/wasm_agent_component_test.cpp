// The component host against agents written in C and made components by jco (tests/guests).

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "agent_home_fixture.hpp"
#include "orvane/extension-runtime/wasm_agent_component.hpp"
#include "wat_fixture.hpp"

namespace orvane::extension_runtime {
namespace {

using extension_sdk::ComponentCallError;

// A guest that cannot be opened gives an empty vector, so the failure appears when the bytes are
// loaded, not here.
std::vector<std::uint8_t> guest_bytes(std::string_view name) {
  std::ifstream file(std::string(ORVANE_TEST_GUESTS) + "/" + std::string(name) + ".wasm", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The guest is read from disk on the first call only. The reference stays valid for the whole run,
// which lets load() use it as a default argument.
const std::vector<std::uint8_t>& sample_agent() {
  static const auto bytes = guest_bytes("sample_agent");
  return bytes;
}

// Less fuel than a real call has, so that a slow machine never meets the deadline first.
WasmAgentOptions quick_options() {
  WasmAgentOptions options;
  options.engine.fuel_per_call = 2'000'000;
  return options;
}

class WasmAgentComponentTest : public AgentHome {
protected:
  // Builds a component over the home folder with skills and history as its read roots. It reports
  // a failure with EXPECT_TRUE because the ASSERT macros work only in functions that return void;
  // the test then gets a null pointer.
  std::shared_ptr<const WasmAgentComponent> load(PermissionSet permissions, WasmAgentOptions options = quick_options(),
                                                 const std::vector<std::uint8_t>& bytes = sample_agent()) {
    auto roots = ReadRoots::make(home(), {"skills"}, {"history"}, {"history"});
    // The nullopt stands where a precompiled artefact could be given, so the component is built
    // from the bytes themselves.
    auto made = WasmAgentComponent::new_with_roots(bytes, home(), std::move(permissions), roots, {}, false,
                                                   std::nullopt, options);
    EXPECT_TRUE(made.has_value()) << made.error().message();
    return made.value_or(nullptr);
  }
};

TEST_F(WasmAgentComponentTest, AnswersEveryOperationThroughTheHostFunctions) {
  // The home gets one thing for each kind of read: a skill file, an empty skill folder, a file
  // outside the roots and a database. notes.txt really exists, so its refusal below comes from the
  // roots and not from a missing file.
  write("skills/one/SKILL.md", "# one");
  folder("skills/two");
  write("notes.txt", "outside");
  database("history/state.sqlite", "create table projects(path text); insert into projects values ('/work/a');");
  const auto agent = load({Permission::FileSources, Permission::HistorySqlite, Permission::CliProbe});
  const std::string skills = at("skills");
  // The guest reports the resolved path, which differs from the plain one where the temporary
  // folder lies behind a symbolic link.
  const std::string canonical = std::filesystem::canonical(skills).string();

  // The answer is a whole expected value, so a comparison covers success or failure, the kind of
  // error and its text together.
  struct Case {
    std::string operation;
    std::string input;
    std::expected<std::string, ComponentCallError> answer;
  };
  // locate-history takes the database path and the query in one input, split by a newline. The
  // skill file "# one" has five characters, hence bytes 5. The last two cases show that operation
  // names match exactly, in case and in trailing space.
  const std::vector<Case> cases = {
      {"identity", "", R"({"id":"agent.sample"})"},
      {"subagent-capability", "", R"({"supported":false})"},
      {"invocation-descriptor", "", R"({"program":"sample"})"},
      {"invocation-compatibility", "", R"({"platform":"linux"})"},
      {"reserved-arguments", "ignored", "[]"},
      {"skill-sources", skills, R"({"canonical":")" + canonical + R"(","entries":["one","two"]})"},
      {"skill-target", at("skills/one/SKILL.md"), R"({"kind":"denied"})"},
      {"subagent-plan", at("skills/one/SKILL.md"), R"({"bytes":5})"},
      {"locate-history", at("history/state.sqlite") + "\nselect path from projects", R"({"rows":["/work/a"]})"},
      {"safety-probe", "a\"b", R"({"input":"a\"b","operation":"safety-probe"})"},
      {"verify-safety-probe", "x", R"({"input":"x","operation":"verify-safety-probe"})"},
      {"invocation-plan", "y", R"({"input":"y","operation":"invocation-plan"})"},
      {"parse-result", "z", R"({"input":"z","operation":"parse-result"})"},
      // Refusals reach the guest as values; this guest passes them on as its own error.
      {"subagent-plan", at("notes.txt"), std::unexpected(ComponentCallError::guest("path_outside_grant"))},
      {"skill-sources", "relative", std::unexpected(ComponentCallError::guest("path_not_absolute"))},
      {"locate-history", at("history/state.sqlite") + "\nwith x as (select 1) select 1",
       std::unexpected(ComponentCallError::guest("invalid_query"))},
      {"Identity", "", std::unexpected(ComponentCallError::runtime("unknown operation"))},
      {"identity ", "", std::unexpected(ComponentCallError::runtime("unknown operation"))},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(agent->call(item.operation, item.input), item.answer) << item.operation << " " << item.input;
  }
  // Where sh is found depends on the machine, so only the start of an absolute path is checked.
  auto candidates = agent->call("cli-candidates", "");
  ASSERT_TRUE(candidates.has_value()) << candidates.error().text;
  EXPECT_TRUE(candidates->starts_with(R"({"sh":"/)")) << *candidates;

  // Without the grant the same reads are refused by the host.
  const auto denied = load({});
  EXPECT_EQ(denied->call("subagent-plan", at("skills/one/SKILL.md")),
            std::unexpected(ComponentCallError::guest("permission_denied")));
  // A probe without its permission answers null, whereas a file read without its permission fails.
  EXPECT_EQ(denied->call("cli-candidates", ""), R"({"sh":null})");
}

TEST_F(WasmAgentComponentTest, InputsAndAnswersAreHeldToTheirBounds) {
  WasmAgentOptions roomy;
  roomy.engine.fuel_per_call = 200'000'000;
  // The bounds are under test here, not the time: a loaded machine may copy 8 MiB slowly.
  roomy.engine.call_deadline = std::chrono::minutes(10);
  const auto agent = load({}, roomy);
  // The letter x needs no escaping in JSON, so the echo is exactly the input plus the 39 bytes of
  // the object around it.
  const std::string largest(extension_sdk::max_call_input_bytes, 'x');
  auto echoed = agent->call("safety-probe", largest);
  ASSERT_TRUE(echoed.has_value()) << echoed.error().text;
  EXPECT_EQ(echoed->size(), largest.size() + std::string(R"({"input":"","operation":"safety-probe"})").size());
  // One byte over the bound is enough for a refusal. The unknown operation name below gets the
  // same text, so the size is checked before the name.
  EXPECT_EQ(agent->call("safety-probe", largest + "x"), std::unexpected(ComponentCallError::runtime("input_too_large")));
  // The bound holds for the operations without input too, before any guest code runs.
  EXPECT_EQ(agent->call("parse-result-unknown", largest + "x"),
            std::unexpected(ComponentCallError::runtime("input_too_large")));

  // 8388608 bytes are exactly 8 MiB, the longest answer that passes; one byte more is refused.
  auto largest_answer = agent->call("parse-result", "answer 8388608");
  ASSERT_TRUE(largest_answer.has_value()) << largest_answer.error().text;
  EXPECT_EQ(largest_answer->size(), 8'388'608U);
  EXPECT_EQ(agent->call("parse-result", "answer 8388609"), std::unexpected(ComponentCallError::runtime("output_too_large")));
  // A guest's error text is not held to the bound on answers: 9,000,000 bytes are more than
  // 8,388,608 and arrive whole.
  auto long_error = agent->call("parse-result", "error 9000000");
  ASSERT_FALSE(long_error.has_value());
  EXPECT_EQ(long_error.error().kind, ComponentCallError::Kind::Guest);
  EXPECT_EQ(long_error.error().text.size(), 9'000'000U);
}

TEST_F(WasmAgentComponentTest, AnEndlessLoopEndsOnFuelAndTheNextCallRuns) {
  const auto agent = load({});
  EXPECT_EQ(agent->call("parse-result", "loop"),
            std::unexpected(ComponentCallError::halted(ComponentCallError::Halt::Fuel, "all fuel consumed by WebAssembly")));
  // Fuel is counted for each call, so the same component answers again after a call that used up
  // its share.
  EXPECT_EQ(agent->call("identity", ""), R"({"id":"agent.sample"})");
}

TEST_F(WasmAgentComponentTest, AMebibyteOfJsonIsRewrittenWithinTheFuelOfACallAndALoopStillEndsOnIt) {
  // The fuel of a real call; the time is not under test, so a loaded machine gets all it needs.
  WasmAgentOptions options;
  options.engine.call_deadline = std::chrono::minutes(10);
  const auto agent = load({}, options);
  // The guest's command "json TEXT" answers TEXT rewritten compactly with its strings escaped afresh:
  // its strings are scanned a word at a time and copied a run at a time, so a mebibyte of this
  // text of short strings, escapes and spaces fits the 20,000,000 units of a call.
  constexpr std::size_t document_bytes = 1'048'576;
  std::string input = "json [";
  std::string expected = "[";
  // Builds the input and the expected answer side by side until the next item no longer fits. Item
  // 2, for instance, has the name skill-2 and the size 74, which is 2 times 37.
  for (int index = 0;; ++index) {
    const std::string number = std::to_string(index);
    const std::string item = R"({"name": "skill-)" + number + R"(", "path": "C:\\skills\\)" + number +
                             R"(", "tags": ["a", "b\n"], "note": "\/ at\ttab", "size": )" + std::to_string(index * 37) + "}";
    // The 2 is the length of the separator ", " that goes before an item.
    if (input.size() + item.size() + 2 > document_bytes) break;
    if (index > 0) input += ", ";
    if (index > 0) expected += ",";
    input += item;
    // The expected text drops the spaces between tokens but keeps those inside strings. The escape
    // \/ turns into a plain slash, while \\, \n and \t stay escaped.
    expected += R"({"name":"skill-)" + number + R"(","path":"C:\\skills\\)" + number +
                R"(","tags":["a","b\n"],"note":"/ at\ttab","size":)" + std::to_string(index * 37) + "}";
  }
  input += "]";
  expected += "]";
  // An item is shorter than 200 bytes, so a loop that stopped for lack of room leaves a smaller
  // gap than that. This makes sure that the guest really gets about a mebibyte.
  ASSERT_GT(input.size(), document_bytes - 200);
  const auto rewritten = agent->call("parse-result", input);
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error().text;
  // EXPECT_TRUE is used with the two sizes as its message, since EXPECT_EQ would print both texts,
  // each of them very long, on a mismatch.
  EXPECT_TRUE(*rewritten == expected) << "an answer of " << rewritten->size() << " bytes, not the " << expected.size()
                                      << " expected";
  EXPECT_EQ(agent->call("parse-result", "loop"),
            std::unexpected(ComponentCallError::halted(ComponentCallError::Halt::Fuel, "all fuel consumed by WebAssembly")));
}

TEST_F(WasmAgentComponentTest, ADeadlineEndsItsCallWhileAConcurrentCallFinishes) {
  WasmAgentOptions options;
  // With practically unlimited fuel, the loop can end only on the deadline.
  options.engine.fuel_per_call = UINT64_MAX;
  options.engine.call_deadline = std::chrono::milliseconds(1'500);
  const auto agent = load({}, options);
  // Starts as an error, so the final comparison holds only if the thread has stored a real answer.
  std::expected<std::string, ComponentCallError> other = std::unexpected(ComponentCallError::runtime("not run"));
  std::thread neighbour([&] { other = agent->call("identity", ""); });
  const auto looped = agent->call("parse-result", "loop");
  // The join must come before `other` is read, because the thread writes it without a lock.
  neighbour.join();
  EXPECT_EQ(looped, std::unexpected(ComponentCallError::halted(ComponentCallError::Halt::Deadline,
                                                         "interrupt: the call ran past its deadline of 1500 ms")));
  EXPECT_EQ(other, R"({"id":"agent.sample"})");
}

TEST_F(WasmAgentComponentTest, TheSandboxGrantsNothingAndCapsMemory) {
  // Permissions are granted here on purpose: the sandbox counts below stay at zero even so.
  const auto agent = load({Permission::FileSources, Permission::HistoryFiles, Permission::CliInvoke});
  // Standard output and error go nowhere; no arguments, variables or folders are there.
  EXPECT_EQ(agent->call("parse-result", "sandbox"), R"({"arguments":0,"environment":0,"opened":0,"preopened":0})");
  // In WebAssembly, a request for more memory that is refused returns -1, so the guest sees the
  // cap as a value and goes on to answer.
  auto grown = agent->call("parse-result", "grow");
  ASSERT_TRUE(grown.has_value()) << grown.error().text;
  EXPECT_TRUE(grown->ends_with(R"("grown":-1})")) << *grown;
}

TEST_F(WasmAgentComponentTest, ExportsAreCheckedBeforeAnyOperationRuns) {
  // Loading succeeds, and the missing export shows up only at the call. Whichever operation is
  // asked for, the text names `identity`, so the exports are checked before the operation is
  // chosen.
  const auto incomplete = load({}, quick_options(), guest_bytes("incomplete_agent"));
  for (std::string_view operation : {"identity", "cli-candidates", "parse-result"}) {
    EXPECT_EQ(incomplete->call(operation, ""), std::unexpected(ComponentCallError::runtime("no export `identity` found")));
  }
  // The fault lies in `identity`, yet a call to cli-candidates fails on it as well.
  const auto mistyped = load({}, quick_options(), guest_bytes("mistyped_agent"));
  EXPECT_EQ(mistyped->call("cli-candidates", ""),
            std::unexpected(ComponentCallError::runtime("type-checking export func `identity`")));

  // What synchronous components without nesting do not use is refused with a text that names it.
  const std::vector<std::uint8_t> preamble{0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00};
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> unsupported = {
      {{0x04, 0x00}, "nested components are not supported (section 4 at offset 8)"},
      {{0x07, 0x02, 0x01, 0x66}, "stream, future and error-context types are not supported (section 7 at offset 8)"},
      {{0x07, 0x02, 0x01, 0x43}, "async function types are not supported (section 7 at offset 8)"},
  };
  // Each section is refused while the component is being made, so no call is needed to see the
  // text.
  for (const auto& [section, text] : unsupported) {
    std::vector<std::uint8_t> bytes = preamble;
    bytes.insert(bytes.end(), section.begin(), section.end());
    auto read = WasmAgentComponent::new_with_roots(bytes, home(), {}, ReadRoots::make(home(), {}, {}, {}), {}, false);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), text);
  }

  // An empty core module is valid WebAssembly but not a component, and it gets a text of its own.
  const auto core = testing::wat_to_wasm("(module)");
  auto refused = WasmAgentComponent::new_with_roots(core, home(), {}, ReadRoots::make(home(), {}, {}, {}), {}, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "the bytes are a core module, not a component");
}

TEST_F(WasmAgentComponentTest, EightThreadsCallingAtOnceGetTheirOwnAnswers) {
  const auto agent = load({});
  std::vector<std::thread> threads;
  // The vector has its full size before a thread starts, so it never moves. Each thread writes
  // only its own element, which needs no lock.
  std::vector<std::string> answers(8);
  for (std::size_t index = 0; index < answers.size(); ++index) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, index] {
      auto answer = agent->call("invocation-plan", std::to_string(index));
      answers[index] = answer ? *answer : answer.error().text;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t index = 0; index < answers.size(); ++index) {
    // The guest echoes its input, so an answer that went to the wrong thread would carry another
    // number.
    EXPECT_EQ(answers[index], R"({"input":")" + std::to_string(index) + R"(","operation":"invocation-plan"})");
  }
}

TEST_F(WasmAgentComponentTest, APrecompiledArtefactRunsOnlyWithTheSettingsAndBytesItWasMadeFor) {
  const WasmAgentOptions options = quick_options();
  // The artefact is made with the same engine options that the first load uses. The later loads
  // change one side at a time: first the settings, then the bytes.
  auto artefact = precompile_component(sample_agent(), options.engine);
  ASSERT_TRUE(artefact.has_value()) << artefact.error().message();
  const auto roots = ReadRoots::make(home(), {}, {}, {});
  auto loaded = WasmAgentComponent::new_with_roots(sample_agent(), home(), {}, roots, {}, false,
                                                   std::span<const std::uint8_t>(*artefact), options);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ((*loaded)->call("identity", ""), R"({"id":"agent.sample"})");

  WasmAgentOptions other = options;
  // One changed engine setting is enough to refuse the artefact, even though the component bytes
  // are the same.
  other.engine.max_memory_pages = 512;
  auto elsewhere = WasmAgentComponent::new_with_roots(sample_agent(), home(), {}, roots, {}, false,
                                                      std::span<const std::uint8_t>(*artefact), other);
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_EQ(elsewhere.error().message(),
            "the precompiled component was made for another component, engine, target or settings");
  // Here the settings match and the bytes differ, so the refusal comes from the component that the
  // artefact was made for.
  const auto other_bytes = guest_bytes("mistyped_agent");
  EXPECT_FALSE(WasmAgentComponent::new_with_roots(other_bytes, home(), {}, roots, {}, false,
                                                  std::span<const std::uint8_t>(*artefact), options)
                   .has_value());
}

}  // namespace
}  // namespace orvane::extension_runtime
