/*
 * Checks how the host turns guest answers into process plans, probes, descriptors and parsed
 * results, and which answers it refuses. validate_process_plan is first tried directly on
 * variations of one sound plan. The fixture then swaps scripted answers into a WasmAgent, and the
 * tests look at the returned value and often at the input the guest received. Where a call can
 * report an error, the error kind is compared; the other calls fall back to an empty or negative
 * value. Some checks run the bundled codex component instead of a script.
 */
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "agent_home_fixture.hpp"
#include "scripted_agent.hpp"

namespace orvane::extension_runtime {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using agent_contracts::AgentInvocationError;
using agent_contracts::AgentProcessPlan;
using Kind = AgentInvocationError::Kind;
using namespace testing_support;

const fs::path executable = "/opt/tools/demo-cli";
const fs::path workspace = "/tmp/orvane-run-1";

// The fields are program, working directory, arguments, environment, removed names, standard input
// and files. Program and directory repeat the two constants above, because a plan that names
// others is refused.
AgentProcessPlan sound_plan() {
  return {executable.string(), workspace.string(), {"-p", "hello"}, {{"DEMO_MODE", "1"}}, {"DEMO_TOKEN"}, "stdin",
          {{"config/run.json", "{}"}}};
}

TEST(ProcessPlanCheck, RefusesWhatLeavesItsBounds) {
  using Change = std::function<void(AgentProcessPlan&)>;
  // Each row makes at most one change to the sound plan, so a refusal has one cause. Bounds are
  // tried on both sides for arguments (128 pass, 129 fail) and standard input (1,048,576 bytes
  // pass, one more fails). The NUL row gives the string length 3 explicitly; without it the value
  // would end at "a" and hold no NUL. LD_PRELOAD is a well-formed name, refused because the
  // dynamic linker would load the named library into the started program.
  const std::vector<std::tuple<std::string, Change, bool>> cases = {
      {"sound", [](AgentProcessPlan&) {}, true},
      {"trailing separator", [](AgentProcessPlan& p) { p.current_directory += "/"; }, true},
      {"other program", [](AgentProcessPlan& p) { p.program = "/usr/bin/sh"; }, false},
      {"other directory", [](AgentProcessPlan& p) { p.current_directory = "/tmp"; }, false},
      {"name with =", [](AgentProcessPlan& p) { p.environment = {{"A=B", "1"}}; }, false},
      {"name with -", [](AgentProcessPlan& p) { p.environment = {{"A-B", "1"}}; }, false},
      {"empty name", [](AgentProcessPlan& p) { p.environment = {{"", "1"}}; }, false},
      {"loader variable", [](AgentProcessPlan& p) { p.environment = {{"LD_PRELOAD", "/x.so"}}; }, false},
      {"removed name with -", [](AgentProcessPlan& p) { p.removed_environment = {"A-B"}; }, false},
      {"value with NUL", [](AgentProcessPlan& p) { p.environment = {{"A", std::string("a\0b", 3)}}; }, false},
      {"129 arguments", [](AgentProcessPlan& p) { p.arguments.assign(129, "x"); }, false},
      {"128 arguments", [](AgentProcessPlan& p) { p.arguments.assign(128, "x"); }, true},
      {"long argument", [](AgentProcessPlan& p) { p.arguments = {std::string(8'193, 'x')}; }, false},
      {"17 files", [](AgentProcessPlan& p) { p.files.assign(17, {"a", ""}); }, false},
      {"absolute file", [](AgentProcessPlan& p) { p.files = {{"/etc/x", ""}}; }, false},
      {"dotted file", [](AgentProcessPlan& p) { p.files = {{"a/../b", ""}}; }, false},
      {"stdin at the bound", [](AgentProcessPlan& p) { p.stdin_text = std::string(1'048'576, 'x'); }, true},
      {"stdin above it", [](AgentProcessPlan& p) { p.stdin_text = std::string(1'048'577, 'x'); }, false},
  };
  for (const auto& [label, change, expected] : cases) {
    // A fresh copy for each row keeps one row's change out of the next.
    AgentProcessPlan plan = sound_plan();
    change(plan);
    EXPECT_EQ(validate_process_plan(plan, executable, workspace), expected) << label;
  }
  EXPECT_FALSE(validate_process_plan(sound_plan(), "demo-cli", workspace)) << "a relative executable";
}

class WasmAgentInvocationTest : public AgentHome {
protected:
  // Operations missing from changes keep their demo answers, so a test scripts only what it is
  // about. As in the other fixtures, component follows the latest agent built.
  std::shared_ptr<WasmAgent> agent(std::map<std::string, Answer> changes, PermissionSet permissions = all_permissions()) {
    auto answers = demo_answers();
    for (auto& [operation, answer] : changes) answers[operation] = std::move(answer);
    auto made = scripted_agent(home(), answers, demo_manifest(), std::move(permissions));
    EXPECT_TRUE(made.has_value());
    component = made->component;
    return made->agent;
  }

  // Runs the real guest with just the permissions its manifest requests. It does not set
  // component, so tests using it can check results but not the inputs sent.
  std::shared_ptr<WasmAgent> built_in_codex() const {
    auto manifest = manifest_of("codex");
    return *WasmAgent::create(manifest, *bundled_wasm("agent.codex"), home(), manifest.requested_permissions());
  }

  // Goes through the contract's own serializer, so a scripted plan has the form the host expects
  // to read.
  static std::string plan_text(AgentProcessPlan plan) { return agent_contracts::to_json(plan).dump(); }

  // Parsed answers must repeat this request id and agent id, which is why the scripts below use
  // "req-1" and "demo".
  agent_contracts::AgentInvocationRequest request{"req-1", "demo", "Describe", 1000, 1000, {}};
  std::shared_ptr<ScriptedComponent> component;
};

TEST_F(WasmAgentInvocationTest, PlansAreAskedForWithTheStoredHomeAndChecked) {
  auto planned = agent({{"invocation-plan", plan_text(sound_plan())}})
                     ->plan(executable, workspace, {"json"}, request, {{"--model", "m1"}});
  ASSERT_TRUE(planned.has_value());
  EXPECT_EQ(*planned, sound_plan());
  // The caller passes no home to plan, so the value sent is the one the agent was created with.
  // Each flag and value pair turns into an object. Parsing the input first makes the comparison
  // independent of key order.
  EXPECT_EQ(Json::parse(component->inputs("invocation-plan").at(0)),
            (Json{{"arguments", {{{"flag", "--model"}, {"value", "m1"}}}},
                  {"executable", executable.string()},
                  {"home", home().string()},
                  {"optionalFragments", {"json"}},
                  {"prompt", "Describe"},
                  {"workspace", workspace.string()}}));

  // This plan reads well but names another program. It ends as InvalidArguments, the same kind as
  // the guest's own "invalid_arguments", whereas an unknown guest code or an answer without the
  // plan's fields means AgentUnavailable.
  AgentProcessPlan elsewhere = sound_plan();
  elsewhere.program = "/usr/bin/env";
  const std::vector<std::pair<Answer, Kind>> cases = {
      {plan_text(elsewhere), Kind::InvalidArguments},
      {std::unexpected(ComponentCallError::guest("invalid_arguments")), Kind::InvalidArguments},
      {std::unexpected(ComponentCallError::guest("other")), Kind::AgentUnavailable},
      {std::string("{}"), Kind::AgentUnavailable},
  };
  for (const auto& [answer, kind] : cases) {
    EXPECT_EQ(agent({{"invocation-plan", answer}})->plan(executable, workspace, {}, request, {}).error().kind(), kind);
  }

  // Standard input alone is 1,048,576 bytes here, the most a plan may carry, so the JSON text
  // around it is larger still. A reader with a limit of that size would refuse a plan that the
  // check allows.
  AgentProcessPlan large = sound_plan();
  large.stdin_text = std::string(1'048'576, 'x');
  EXPECT_TRUE(agent({{"invocation-plan", plan_text(large)}})->plan(executable, workspace, {}, request, {}).has_value())
      << "a plan above a plain document's size still reads";

  // safety_probe has no error kinds to compare: a plan for another program and a plain null both
  // give no probe, and only the sound plan comes through.
  auto probe = agent({{"safety-probe", plan_text(elsewhere)}})->safety_probe(executable, workspace, {});
  EXPECT_FALSE(probe.has_value()) << "a probe elsewhere is dropped";
  EXPECT_FALSE(agent({{"safety-probe", std::string("null")}})->safety_probe(executable, workspace, {}));
  EXPECT_TRUE(agent({{"safety-probe", plan_text(sound_plan())}})->safety_probe(executable, workspace, {}));
}

TEST_F(WasmAgentInvocationTest, WithoutCliInvokeNothingIsAskedOrPlanned) {
  // Both scripted answers are sound, so whatever is refused below is refused for the missing
  // permission. The CLI candidates are still given, as CliProbe is granted.
  const PermissionSet probe_only = {Permission::CliProbe};
  auto limited = agent({{"invocation-plan", plan_text(sound_plan())}, {"safety-probe", plan_text(sound_plan())}},
                       probe_only);
  EXPECT_EQ(limited->descriptor(), (agent_contracts::AgentInvocationDescriptor{
                                       "demo", "Demo", false, std::string("extension_permission_required"), {}}));
  EXPECT_EQ(limited->plan(executable, workspace, {}, request, {}).error().kind(), Kind::AgentUnavailable);
  EXPECT_FALSE(limited->safety_probe(executable, workspace, {}));
  EXPECT_TRUE(component->inputs("invocation-plan").empty());
  EXPECT_EQ(limited->cli_candidates(), (std::vector<std::string>{"demo-cli", "demo"}));

  // All permissions are granted this time, but the guest describes itself as "codex" while the
  // agent is "demo". The descriptor then reports a failure instead of passing on the foreign
  // identity or its claim to be available.
  auto other = agent({{"invocation-descriptor",
                       std::string(R"({"agentId":"codex","displayName":"X","available":true,"supportedOutputFormats":[]})")}});
  EXPECT_EQ(other->descriptor().unavailable_reason, "extension_failed");
}

TEST_F(WasmAgentInvocationTest, NeutralAnswersStandInForFailures) {
  // The answer is well formed apart from its 33 probe arguments. The whole answer gives way to the
  // default value; it is not shortened to a permitted length.
  Json long_probe = {{"probeArguments", Json::array()}, {"requiredProbeFragments", Json::array()},
                     {"optionalProbeFragments", Json::array()}};
  for (int i = 0; i < 33; ++i) long_probe["probeArguments"].push_back("--x");
  // One wrong element discards the whole list, so "-p" is not kept either. The string "yes" is not
  // a JSON boolean and counts as not verified.
  auto failing = agent({{"invocation-compatibility", long_probe.dump()},
                        {"reserved-arguments", std::string(R"(["-p",1])")},
                        {"verify-safety-probe", std::string("\"yes\"")}});
  EXPECT_EQ(failing->compatibility(), agent_contracts::AgentInvocationCompatibility{});
  EXPECT_TRUE(failing->reserved_arguments().empty());
  EXPECT_FALSE(failing->verify_safety_probe({0xff, 0x00}));
  // Output travels as an array of byte values because a JSON string must be valid Unicode, and the
  // byte 0xff never occurs in UTF-8.
  EXPECT_EQ(component->inputs("verify-safety-probe").at(0), R"({"stdout":[255,0]})");

  // Each of these results differs from the neutral one checked above, so it must come from the
  // guest and not from a fallback.
  const auto codex = built_in_codex();
  EXPECT_TRUE(codex->reserved_arguments().contains("--json"));
  EXPECT_FALSE(codex->compatibility().probe_arguments.empty());
  EXPECT_TRUE(codex->verify_safety_probe({}));
}

TEST_F(WasmAgentInvocationTest, ParsedAnswersMustNameTheRequestAndTheAgent) {
  auto result_text = [](std::string request_id, std::string agent_id) {
    return Json{{"requestId", request_id}, {"agentId", agent_id}, {"text", "done"}, {"diagnosticCode", nullptr}}.dump();
  };
  auto parsed = agent({{"parse-result", result_text("req-1", "demo")}})->parse(request, true, {'o', 'k'}, {'e'});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->text, "done");
  // The text is compared exactly: keys come out in alphabetical order, the way nlohmann::json
  // stores them, and "ok" becomes 111,107.
  EXPECT_EQ(component->inputs("parse-result").at(0),
            R"({"agentId":"demo","requestId":"req-1","stderr":[101],"stdout":[111,107],"success":true})");

  // An answer for another request or agent is InvalidOutput, like the guest's own
  // "invalid_output". "agent_failed" has its own kind. Broken JSON, unknown codes and traps say
  // nothing about the output, so they become AgentUnavailable.
  const std::vector<std::pair<Answer, Kind>> cases = {
      {result_text("req-2", "demo"), Kind::InvalidOutput},
      {result_text("req-1", "codex"), Kind::InvalidOutput},
      {std::string("{not json"), Kind::AgentUnavailable},
      {std::unexpected(ComponentCallError::guest("invalid_output")), Kind::InvalidOutput},
      {std::unexpected(ComponentCallError::guest("agent_failed")), Kind::AgentFailed},
      {std::unexpected(ComponentCallError::guest("other")), Kind::AgentUnavailable},
      {std::unexpected(ComponentCallError::runtime("trap")), Kind::AgentUnavailable},
  };
  for (const auto& [answer, kind] : cases) {
    EXPECT_EQ(agent({{"parse-result", answer}})->parse(request, true, {}, {}).error().kind(), kind);
  }
}

// A long run's output is cut to what the component accepts, so a good answer still reads.
TEST_F(WasmAgentInvocationTest, LongOutputIsCutStandardErrorFirst) {
  const auto codex = built_in_codex();
  const std::string answer_line = R"({"type":"item.completed","item":{"type":"agent_message","text":"Short answer"}})";
  std::string noise_lines;
  while (noise_lines.size() < 400'000) noise_lines += R"({"type":"progress","n":12345})" "\n";
  // The answer comes last, behind at least 400,000 bytes of progress lines. A cut that kept the
  // beginning and dropped the end would lose it.
  const std::string stdout_text = noise_lines + answer_line + "\n";
  const std::vector<std::uint8_t> out(stdout_text.begin(), stdout_text.end());
  const std::vector<std::uint8_t> err(300'000, 'w');
  const agent_contracts::AgentInvocationRequest codex_request{"req-9", "codex", "Describe", 1000, 1000, {}};
  auto parsed = codex->parse(codex_request, true, out, err);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().code();
  EXPECT_EQ(parsed->text, "Short answer");

  auto answers = demo_answers();
  answers["parse-result"] = std::string(R"({"requestId":"req-1","agentId":"demo","text":"t","diagnosticCode":null})");
  auto made = scripted_agent(home(), answers);
  ASSERT_TRUE(made.has_value());
  // The byte '7' is written as 55 and takes about three characters with its comma, so this output
  // needs roughly 3,000. Each 'w' is 119 and takes four, so the standard error needs about 1.2
  // million.
  const std::vector<std::uint8_t> small_out(1000, '7');
  ASSERT_TRUE(made->agent->parse(request, true, small_out, err).has_value());
  const std::string input = made->component->inputs("parse-result").at(0);
  EXPECT_LE(input.size(), extension_sdk::max_call_input_bytes);
  // The cut must also not be wasteful: at most seven bytes of the limit may stay unused, which is
  // less than two more 'w' values would take.
  EXPECT_GT(input.size(), extension_sdk::max_call_input_bytes - 8);
  const Json sent = Json::parse(input);
  EXPECT_EQ(sent["stdout"].size(), small_out.size()) << "standard output stays whole";
  EXPECT_LT(sent["stderr"].size(), err.size());

  // 400,000 bytes of 'x', written as 120, take about 1.6 million characters, too many even with
  // standard error gone. This is the second parse on the same component, hence index 1 below.
  ASSERT_TRUE(made->agent->parse(request, true, std::vector<std::uint8_t>(400'000, 'x'), err).has_value());
  const Json both = Json::parse(made->component->inputs("parse-result").at(1));
  EXPECT_TRUE(both["stderr"].empty()) << "standard error goes before standard output is cut";
  EXPECT_LT(both["stdout"].size(), 400'000U);
}

}  // namespace
}  // namespace orvane::extension_runtime
