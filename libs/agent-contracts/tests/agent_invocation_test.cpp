/*
 * Pins down the argument rules, the error codes and the JSON records used for agent invocation.
 * The argument test runs a table of single arguments against a reserved set, then tries lists of
 * other lengths. The record tests parse literal JSON, remove or mistype one thing at a time, and
 * compare written output byte for byte, so key order and omitted keys count as behaviour.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/agent-contracts/agent_invocation.hpp"

namespace orvane::agent_contracts {
namespace {

TEST(ValidateAgentArguments, FollowsTheFlagAndValueRules) {
  struct Case {
    std::string flag;
    std::optional<std::string> value;
    bool ok;
  };
  const std::set<std::string> reserved = {"--model", "-p"};
  // The reserved match is exact: "--Model" passes and "--model" does not. "=" is refused in a flag
  // but allowed in a value, and an empty value is still a value. The strings with "\0" are built
  // with an explicit length; from a bare literal they would end at the NUL and test nothing.
  const std::vector<Case> cases = {
      {"-x", std::nullopt, true},
      {"--", std::nullopt, true},
      {"-", std::nullopt, false},
      {"", std::nullopt, false},
      {"x", std::nullopt, false},
      {"--Model", std::nullopt, true},
      {"--model", std::nullopt, false},
      {"-p", "v", false},
      {"--mödel", std::nullopt, true},
      {"--a=b", std::nullopt, false},
      {"=--a", std::nullopt, false},
      {std::string("--a\0b", 5), std::nullopt, false},
      {"--a", "", true},
      {"--a", "x=y", true},
      {"--a", std::string("x\0y", 3), false},
  };
  for (const auto& c : cases) {
    auto result = validate_agent_arguments({{c.flag, c.value}}, reserved);
    EXPECT_EQ(result.has_value(), c.ok) << c.flag;
    if (!result) {
      EXPECT_EQ(result.error().code(), "invalid_arguments");
    }
  }
  EXPECT_TRUE(validate_agent_arguments({}, reserved));
  // One bad argument refuses the whole list, even after a good one.
  EXPECT_FALSE(validate_agent_arguments({{"-a", std::nullopt}, {"-", std::nullopt}}, {}));
}

TEST(AgentInvocationError, CodesRoundTrip) {
  // Listed in the order of the enum, because the loop compares each index with the numeric kind.
  // Reordering either side breaks the test.
  const char* codes[] = {"agent_unavailable", "invalid_arguments", "start_failed",  "timed_out",
                         "cancelled",         "output_too_large",  "invalid_output", "agent_failed"};
  for (std::size_t i = 0; i < std::size(codes); ++i) {
    auto error = AgentInvocationError::from_code(codes[i]);
    ASSERT_TRUE(error);
    EXPECT_EQ(static_cast<std::size_t>(error->kind()), i);
    EXPECT_EQ(error->code(), codes[i]);
  }
  EXPECT_FALSE(AgentInvocationError::from_code("nope"));
}

TEST(InvocationRecords, OptionalKeysMayBeMissingAndRequiredOnesMayNot) {
  auto descriptor = read_invocation_descriptor(
      R"({"agentId":"codex","displayName":"Codex","available":true,"supportedOutputFormats":["text","json"]})");
  ASSERT_TRUE(descriptor);
  EXPECT_FALSE(descriptor->unavailable_reason);
  EXPECT_EQ(descriptor->supported_output_formats.size(), 2u);
  EXPECT_FALSE(read_invocation_descriptor(R"({"agentId":"codex","displayName":"Codex","available":true})"));
  // A string is not converted to a boolean, so "yes" is refused.
  EXPECT_FALSE(read_invocation_descriptor(
      R"({"agentId":"codex","displayName":"Codex","available":"yes","supportedOutputFormats":[]})"));

  const std::string plan_text =
      R"({"program":"/bin/tool","currentDirectory":"/tmp/w","arguments":["-p"],"environment":[["A","1"]],)"
      R"("removedEnvironment":["B"],"files":[{"relativePath":"a.txt","contents":"x"}]})";
  auto plan = read_process_plan(plan_text);
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->stdin_text);
  EXPECT_EQ(plan->environment.front(), (std::pair<std::string, std::string>{"A", "1"}));
  // The input has to be compact and in the writer's key order for this to hold. It also shows that
  // absent stdin text writes no key.
  EXPECT_EQ(to_json(*plan).dump(), plan_text);
  // "files" is required, even when there would be nothing to list.
  EXPECT_FALSE(read_process_plan(
      R"({"program":"/bin/tool","currentDirectory":"/tmp/w","arguments":[],"environment":[],"removedEnvironment":[]})"));
  // An environment entry needs both name and value; ["A"] alone is refused.
  EXPECT_FALSE(read_process_plan(
      R"({"program":"/bin/tool","currentDirectory":"/w","arguments":[],"environment":[["A"]],"removedEnvironment":[],"files":[]})"));
}

TEST(InvocationRecords, ArgumentWithoutValueWritesNoValueKey) {
  auto argument = cli_argument_from_json(nlohmann::ordered_json::parse(R"({"flag":"--fast"})"));
  ASSERT_TRUE(argument);
  EXPECT_FALSE(argument->value);
  EXPECT_EQ(to_json(*argument).dump(), R"({"flag":"--fast"})");
}

}  // namespace
}  // namespace orvane::agent_contracts
