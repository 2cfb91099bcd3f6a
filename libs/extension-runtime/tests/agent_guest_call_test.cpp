/*
 * Calls the four built-in agents by operation name and compares the JSON text or the error that
 * comes back with fixed expectations. Answers taken straight from call() are compared as whole
 * strings, so key order and spacing count as much as values. Errors come in two kinds: a runtime
 * error when the call itself is turned down, and a guest error that carries the agent's own
 * refusal code. process_input and run_result build valid inputs, which the tests run through
 * tables of cases or damage in one place to provoke a refusal.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent_guest_fixture.hpp"
#include "orvane/extension-sdk/kit.hpp"

namespace orvane::extension_runtime {
namespace {

using Json = nlohmann::json;
using extension_sdk::ComponentCallError;
using AgentGuestCall = AgentGuest;

TEST_F(AgentGuestCall, KeepsTheComponentCallContract) {
  // The bound is inclusive: exactly max_call_input_bytes spaces still get an answer, and one byte
  // more is refused. The spaces also show that identity does not need JSON as its input.
  const std::string at_bound(extension_sdk::max_call_input_bytes, ' ');
  EXPECT_EQ(call("codex", "identity", at_bound).value(),
            R"({"agentId":"codex","cli":"codex","displayName":"Codex","order":20,"skillsRoot":".codex/skills"})");
  EXPECT_EQ(call("codex", "identity", at_bound + " ").error(), ComponentCallError::runtime("input_too_large"));
  // Operation names match exactly, so neither a capital letter nor a trailing space is forgiven.
  // The error is of the runtime kind because no operation was reached.
  EXPECT_EQ(call("codex", "Identity", "").error(), ComponentCallError::runtime("unknown operation"));
  EXPECT_EQ(call("codex", "identity ", "").error(), ComponentCallError::runtime("unknown operation"));
  // Here the operation exists and rejects its own input, which gives a guest error instead of a
  // runtime one.
  EXPECT_EQ(call("codex", "skill-target", "{").error(), ComponentCallError::guest("invalid_arguments"));
}

TEST_F(AgentGuestCall, AnswersTheFixedQuestionsOfEachAgent) {
  EXPECT_EQ(call("claude-code", "identity", "").value(),
            R"({"agentId":"claude-code","cli":"claude","displayName":"Claude Code","order":10,)"
            R"("skillsRoot":".claude/skills"})");
  EXPECT_EQ(call("opencode", "cli-candidates", "").value(), R"(["opencode"])");
  EXPECT_EQ(call("openclaw", "invocation-descriptor", "").value(),
            R"({"agentId":"openclaw","available":true,"displayName":"OpenClaw","supportedOutputFormats":["text","json"]})");
  // The optional fragment ties in with PlansEachAgentsRun: --standalone enters opencode's plan
  // there when the input lists it under optionalFragments, and stays out when it does not.
  EXPECT_EQ(call("opencode", "invocation-compatibility", "").value(),
            R"({"optionalProbeFragments":["--standalone"],"probeArguments":["run","--help"],)"
            R"("requiredProbeFragments":["--format"]})");
  EXPECT_EQ(call("openclaw", "invocation-compatibility", "").value(),
            R"({"optionalProbeFragments":[],"probeArguments":["agent","exec","--help"],)"
            R"("requiredProbeFragments":["--message-file","--cwd","--json"]})");
  EXPECT_EQ(call("claude-code", "subagent-capability", "").value(),
            R"({"emptyPromptMinimumVersion":"2.1.281","mechanism":"claude_subagent",)"
            R"("reload":"native_reload_or_restart","supported":true})");
  // Codex has null for emptyPromptMinimumVersion where claude-code has a version; in line with
  // that, its subagent-plan refuses a blank prompt with subagent_native_prompt_required.
  EXPECT_EQ(call("codex", "subagent-capability", "").value(),
            R"({"emptyPromptMinimumVersion":null,"mechanism":"codex_custom_agent","reload":"new_session",)"
            R"("supported":true})");
  // The adjacent raw strings join into one JSON array. The comparison is textual, so a flag added
  // to the agents' list must be added here at the same position. The same list is expected from
  // all four agents.
  const std::string reserved =
      R"(["-p","--print","--output-format","--format","--json","--json-schema","--input-format",)"
      R"("--message-file","--cwd","--cd","--dir","--continue","--session","--session-id","--session-key",)"
      R"("--attach","--server","--timeout","--no-session-persistence","--ephemeral","--skip-git-repo-check",)"
      R"("--standalone"])";
  for (std::string_view agent : all_agents) {
    EXPECT_EQ(call(agent, "reserved-arguments", "").value(), reserved) << agent;
    // The answer is true even for input that is not JSON, so this operation must not start
    // rejecting what it cannot parse.
    EXPECT_EQ(call(agent, "verify-safety-probe", "not json").value(), "true") << agent;
  }
}

// Builds a valid input for invocation-plan and safety-probe. The second argument has a flag and no
// value on purpose: it must become the single item "--verbose", while the first becomes the two
// items "--model","m".
Json process_input(std::vector<std::string> optional_fragments = {}) {
  return Json{{"executable", "/usr/bin/tool"},
              {"workspace", "/work/space"},
              {"optionalFragments", std::move(optional_fragments)},
              {"prompt", "Say hi"},
              {"arguments", Json::array({Json{{"flag", "--model"}, {"value", "m"}}, Json{{"flag", "--verbose"}}})}};
}

TEST_F(AgentGuestCall, PlansEachAgentsRun) {
  struct Case {
    std::string_view agent;
    std::vector<std::string> optional_fragments;
    std::string arguments;
    std::string standard_input;
  };
  // The cases differ mainly in how the prompt travels. Claude-code, codex and openclaw get it on
  // standard input, codex and openclaw with a "-" that stands for it; opencode gets it as the last
  // argument and its stdin is null. Opencode puts a listed --standalone straight after "run",
  // while openclaw is given the same fragment and leaves it out. The caller's own arguments follow
  // the agent's fixed flags.
  const std::vector<Case> cases = {
      {"claude-code", {}, R"(["-p","--output-format","json","--no-session-persistence","--model","m","--verbose"])",
       R"("Say hi")"},
      {"codex", {}, R"(["exec","--ephemeral","--skip-git-repo-check","--json","--model","m","--verbose","-"])",
       R"("Say hi")"},
      {"opencode", {}, R"(["run","--format","json","--model","m","--verbose","Say hi"])", "null"},
      {"opencode", {"--standalone"}, R"(["run","--standalone","--format","json","--model","m","--verbose","Say hi"])",
       "null"},
      {"openclaw", {"--standalone"},
       R"(["agent","exec","--message-file","-","--cwd","/work/space","--json","--model","m","--verbose"])",
       R"("Say hi")"},
  };
  for (const auto& item : cases) {
    // standard_input is pasted in as ready JSON, which is why the table holds either a quoted
    // string or the bare word null.
    EXPECT_EQ(call(item.agent, "invocation-plan", process_input(item.optional_fragments).dump()).value(),
              R"({"arguments":)" + item.arguments +
                  R"(,"currentDirectory":"/work/space","environment":[],"files":[],"program":"/usr/bin/tool",)"
                  R"("removedEnvironment":[],"stdin":)" +
                  item.standard_input + "}")
        << item.agent;
  }
  // Each of the three inputs breaks one thing only: a workspace that is not absolute, an absent
  // prompt, and an argument value that is a number instead of a string. A refusal therefore points
  // at that one check.
  Json relative = process_input();
  relative["workspace"] = "work/space";
  Json without_prompt = process_input();
  without_prompt.erase("prompt");
  Json bad_value = process_input();
  bad_value["arguments"][0]["value"] = 5;
  for (const Json& input : {relative, without_prompt, bad_value}) {
    EXPECT_EQ(refusal("codex", "invocation-plan", input.dump()), "invalid_arguments") << input.dump();
  }
  // There is no probe to run, hence null, but the input is still validated: the same call without
  // a prompt is refused.
  EXPECT_EQ(call("claude-code", "safety-probe", process_input().dump()).value(), "null");
  EXPECT_EQ(refusal("claude-code", "safety-probe", without_prompt.dump()), "invalid_arguments");
}

// Output travels as an array of byte numbers, not as a string, so it can also carry bytes that are
// not valid UTF-8. For example, "hi" becomes [104,105].
Json run_result(std::string_view output, bool success = true) {
  return Json{{"requestId", "req-1"}, {"success", success}, {"stdout", std::vector<std::uint8_t>(output.begin(), output.end())}};
}

TEST_F(AgentGuestCall, ReadsEachAgentsAnswer) {
  struct Case {
    std::string_view agent;
    std::string output;
    std::string expected;  // the text, or the refusal code
    bool success = true;
  };
  // Two messages, mixed line endings and a stray line in one stream. The later message wins, the
  // "\r\n" ending does no harm, and neither the event without a text nor the line that is not JSON
  // spoils the result, so "second" is expected.
  const std::string codex_lines =
      R"({"type":"item.completed","item":{"type":"agent_message","text":"first"}})"
      "\n"
      R"({"type":"item.completed","item":{"type":"agent_message","text":"second"}})"
      "\r\n"
      R"({"type":"turn.completed"})"
      "\nnot json\n";
  // agent_failed means the agent reported a failure or its process did; invalid_output means no
  // usable text was found. For claude-code an absent is_error counts as a failure, and success =
  // false wins over a well-formed answer. Text is trimmed, so "  hello \n" gives "hello" and a
  // result of nothing but whitespace is invalid_output. Openclaw needs both ok = true and status
  // "ok" before its final text counts.
  const std::vector<Case> cases = {
      {"claude-code", R"({"is_error":false,"result":"  hello \n"})", "hello"},
      {"claude-code", R"({"result":"hello"})", "agent_failed"},
      {"claude-code", R"({"is_error":true,"result":"hello"})", "agent_failed"},
      {"claude-code", R"({"is_error":false,"result":5})", "invalid_output"},
      {"claude-code", R"({"is_error":false,"result":"  \n\t "})", "invalid_output"},
      {"claude-code", "not json", "invalid_output"},
      {"claude-code", R"({"is_error":false,"result":"hello"})", "agent_failed", false},
      {"codex", codex_lines, "second"},
      {"codex", R"({"type":"item.completed","item":{"type":"reasoning","text":"x"}})", "invalid_output"},
      {"codex", "", "invalid_output"},
      {"opencode", R"({"type":"step","part":{"type":"text","text":"from part"}})" "\n" R"({"type":"other"})" "\n",
       "from part"},
      {"opencode", R"({"type":"text","text":"direct"})", "direct"},
      {"opencode", R"({"type":"text","text":"t","part":{"type":"tool"}})", "invalid_output"},
      {"openclaw", R"({"ok":true,"status":"ok","final":" done "})", "done"},
      {"openclaw", R"({"ok":true,"status":"error","final":"x"})", "agent_failed"},
      {"openclaw", R"({"ok":false,"status":"ok","final":"x"})", "agent_failed"},
      {"openclaw", R"({"ok":true,"status":"ok"})", "invalid_output"},
  };
  for (const auto& item : cases) {
    auto result = call(item.agent, "parse-result", run_result(item.output, item.success).dump());
    // The branch follows what came back, not what the case wanted, yet a mix-up still fails: an
    // unexpected success would need the refusal code as its text, and an unexpected refusal would
    // need the text as its code.
    if (result) {
      EXPECT_EQ(*result, R"({"agentId":")" + std::string(item.agent) + R"(","diagnosticCode":null,"requestId":"req-1",)"
                             R"("text":)" + Json(item.expected).dump() + "}")
          << item.agent << " " << item.output;
    } else {
      EXPECT_EQ(result.error(), ComponentCallError::guest(item.expected)) << item.agent << " " << item.output;
    }
  }
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so the output cannot be decoded to text.
  Json bad_bytes = run_result("");
  bad_bytes["stdout"] = Json::array({0xff, 0xfe});
  EXPECT_EQ(refusal("codex", "parse-result", bad_bytes.dump()), "invalid_output");
  // For this operation even a broken input document gives invalid_output, where invocation-plan
  // answers invalid_arguments.
  EXPECT_EQ(refusal("codex", "parse-result", "not json"), "invalid_output");
  // An absent requestId does not make the call fail; it reads back as null.
  Json anonymous = run_result(R"({"ok":true,"status":"ok","final":"x"})");
  anonymous.erase("requestId");
  EXPECT_EQ(answer("openclaw", "parse-result", anonymous)["requestId"], nullptr);
}

TEST_F(AgentGuestCall, PlacesASkillEntryInTheAgentsSkillFolder) {
  // entry_path is the agent's skill folder under home plus the skill name, and target_path is
  // artifactPath unchanged.
  EXPECT_EQ(call("opencode", "skill-target",
                 R"({"home":"/home/me","skillName":"lint","artifactPath":"/data/content/abc"})")
                .value(),
            R"({"agent_id":"opencode","create_root":true,"entry_path":"/home/me/.config/opencode/skills/lint",)"
            R"("home_path":"/home/me","root_path":"/home/me/.config/opencode/skills","target_path":"/data/content/abc"})");
  // The names are pasted into JSON unescaped. The four backslashes are two in the C++ string and
  // one after JSON parsing, so the guest sees a\b. Together the names cover parent and current
  // folder, both separators and the empty name.
  for (const char* name : {"..", ".", "a/b", "a\\\\b", ""}) {
    const std::string input =
        std::string(R"({"home":"/home/me","skillName":")") + name + R"(","artifactPath":"/data/a"})";
    EXPECT_EQ(refusal("codex", "skill-target", input), "unsafe_skill_name") << name;
  }
  // A relative artifactPath is present but unusable, hence invalid_path; leaving it out altogether
  // is invalid_arguments.
  EXPECT_EQ(refusal("codex", "skill-target", R"({"home":"/home/me","skillName":"a","artifactPath":"data/a"})"),
            "invalid_path");
  EXPECT_EQ(refusal("codex", "skill-target", R"({"home":"/home/me","skillName":"a"})"), "invalid_arguments");
}

}  // namespace
}  // namespace orvane::extension_runtime
