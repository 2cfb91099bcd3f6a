/*
 * Checks what passes between callers and the subagent commands: storage failures reduced to codes,
 * requests read from JSON, and answers written to it. A request goes through
 * subagent_request_from_json into a typed action, which to_json writes back in a fixed key order.
 * The fingerprint depends on that order, as it is the SHA-256 of the compact array of request id,
 * action and confirmation. The cases are mostly tables, so a new rule usually needs just one more
 * row.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library_read_failure.hpp"
#include "orvane/base/json.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/subagents/subagent_requests.hpp"
#include "orvane/subagents/subagents_error.hpp"

namespace orvane::subagents {
namespace {

constexpr const char* request_id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

// Throws on malformed text, so a typing error in a literal ends the test and is not mistaken for a
// refusal. This json type keeps object keys sorted, so any other order in the written text comes
// from to_json and not from the input.
nlohmann::json parse(std::string_view text) { return nlohmann::json::parse(text); }

TEST(StorageErrorTest, KeepsTheCodesCallersActOnAndHidesTheRest) {
  struct Case {
    std::string failure;
    std::string expected;
  };
  // A failure is a code, alone or followed by a colon and a detail. The code must be a known one:
  // "applications" resembles the kept application codes and "subagent_storage_failed" the kept
  // subagent codes, yet both become "state_failed", as do free text and the empty string.
  const std::vector<Case> cases = {
      {"subagent_name_conflict", "subagent_name_conflict"},
      {"subagent_state_stale: the stored state changed", "subagent_state_stale"},
      {"subagent_storage_failed", "state_failed"},
      {"application_request_conflict", "application_request_conflict"},
      {"application_recovery_required: finish first", "application_recovery_required"},
      {"busy", "busy"},
      {"state_incomplete", "state_incomplete"},
      {"unsupported_state", "unsupported_state"},
      {"agent_root_unwritable", "agent_root_unwritable"},
      {"agent_root_unavailable", "agent_root_unavailable"},
      {"center_content_missing", "center_content_missing"},
      {"invalid_application_request", "invalid_application_request"},
      {"subagent_dependencies_not_enabled", "subagent_dependencies_not_enabled"},
      {"skill_metadata_unavailable", "state_failed"},
      {"database disk image is malformed", "state_failed"},
      {"applications", "state_failed"},
      {"", "state_failed"},
  };
  for (const auto& c : cases) {
    // The same failure is tried in three forms, as plain text, as an Error and as a library read
    // error, which must all lead to one code.
    EXPECT_EQ(storage_error(c.failure).code, c.expected) << c.failure;
    // Cuts "subagent_state_stale: the stored state changed" down to "subagent_state_stale".
    // Without a colon find returns npos, and substr then keeps the whole text.
    EXPECT_EQ(storage_error(base::Error(c.failure.substr(0, c.failure.find(':')), "why")).code, c.expected)
        << c.failure;
    EXPECT_EQ(read_error(content_contracts::LibraryReadError(c.failure)).code, c.expected) << c.failure;
  }
  // A library read whose code travels apart from its text is judged by the code.
  EXPECT_EQ(read_error(content_contracts::LibraryReadError("busy", "database is locked")).code, "busy");
}

TEST(SubagentRequestTest, ReadsEachKindAndWritesItBackInItsOwnOrder) {
  struct Case {
    std::string action;
    std::string written;
  };
  // Member names keep the order given, "b" before "a". The revision 18446744073709551615 is the
  // largest unsigned 64-bit value, which a signed integer or a double could not carry exactly.
  const std::vector<Case> cases = {
      {R"({"memberNames":["b","a"],"rolePrompt":"r","description":"d","name":"n","kind":"create"})",
       R"({"kind":"create","name":"n","description":"d","rolePrompt":"r","memberNames":["b","a"]})"},
      {R"({"revision":3,"memberNames":[],"rolePrompt":"","description":"d","name":"n","subagentId":"s","kind":"save"})",
       R"({"kind":"save","subagentId":"s","name":"n","description":"d","rolePrompt":"","memberNames":[],"revision":3})"},
      // Keys of other kinds are ignored.
      {R"({"kind":"install","name":"extra","subagentId":"s","agentId":"claude-code"})",
       R"({"kind":"install","agentId":"claude-code","subagentId":"s"})"},
      {R"({"kind":"uninstall","subagentId":"s","agentId":"codex"})",
       R"({"kind":"uninstall","agentId":"codex","subagentId":"s"})"},
      {R"({"kind":"delete","subagentId":"s","revision":18446744073709551615})",
       R"({"kind":"delete","subagentId":"s","revision":18446744073709551615})"},
  };
  for (const auto& c : cases) {
    // The unknown key beside the action shows that extra keys are ignored at the outer level as
    // well as inside the action.
    auto request = subagent_request_from_json(
        parse(std::string(R"({"requestId":")") + request_id + R"(","unknown":1,"action":)" + c.action + "}"));
    ASSERT_TRUE(request.has_value()) << c.action << ": " << request.error().message();
    EXPECT_EQ(request->request_id, request_id);
    EXPECT_FALSE(request->confirmation.has_value());
    auto written = base::compact_json(to_json(request->action));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, c.written);
    // Reading the written text again must give an equal action, which shows that no field is lost
    // on the way out.
    auto again = subagent_action_from_json(parse(*written));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, request->action);
  }
}

TEST(SubagentRequestTest, RefusesWhatDoesNotRead) {
  struct Case {
    std::string request;
    std::string message;
  };
  // A valid action, so that the confirmation is the only thing wrong in the case that uses it.
  const std::string install = R"("action":{"kind":"install","agentId":"a","subagentId":"s"})";
  // The messages tell nearby mistakes apart: a member list holding 1 has a wrong element, while
  // "a" is no list at all. The revisions -1 and 1.5 share one message because neither is in the
  // integer range, and "Create" is refused because kinds are matched by exact case.
  const std::vector<Case> cases = {
      {R"({"requestId":"x","action":{"kind":"save","subagentId":"s","name":"n","description":"d","rolePrompt":"","memberNames":[],"revision":-1}})",
       "invalid value for `revision`: expected an integer from 0 to 18446744073709551615"},
      {R"({"requestId":"x","action":{"kind":"save","subagentId":"s","name":"n","description":"d","rolePrompt":"","memberNames":[]}})",
       "missing field `revision`"},
      {R"({"requestId":"x","action":{"kind":"delete","subagentId":"s","revision":1.5}})",
       "invalid value for `revision`: expected an integer from 0 to 18446744073709551615"},
      {R"({"requestId":"x","action":{"kind":"Create","name":"n"}})",
       "unknown variant `Create`, expected one of `create`, `save`, `install`, `uninstall`, `delete`"},
      {R"({"requestId":"x","action":{"kind":"create","name":"n","description":"d","rolePrompt":"","memberNames":[1]}})",
       "invalid type for `memberNames`: expected a string"},
      {R"({"requestId":"x","action":{"kind":"create","name":"n","description":"d","rolePrompt":"","memberNames":"a"}})",
       "invalid type for `memberNames`: expected a list of strings"},
      {R"({"requestId":"x","action":{"name":"n"}})", "missing field `kind`"},
      {R"({"action":{"kind":"install","agentId":"a","subagentId":"s"}})", "missing field `requestId`"},
      {R"({"requestId":"x"})", "missing field `action`"},
      {R"({"requestId":"x","confirmation":7,)" + install + "}", "invalid type for `confirmation`: expected a string"},
      {"[]", "request must be a JSON object"},
  };
  for (const auto& c : cases) {
    auto request = subagent_request_from_json(parse(c.request));
    ASSERT_FALSE(request.has_value()) << c.request;
    EXPECT_EQ(request.error().code(), invalid_subagent_request_code);
    EXPECT_EQ(request.error().message(), c.message) << c.request;
  }
}

TEST(SubagentRequestTest, AMissingAndANullConfirmationReadTheSameAndFingerprintTheSame) {
  const std::string action = R"("action":{"kind":"delete","subagentId":"s","revision":2})";
  // The three requests differ only in the confirmation: no key, an explicit null, and the text
  // "t".
  auto absent = subagent_request_from_json(parse(std::string(R"({"requestId":")") + request_id + "\"," + action + "}"));
  auto null = subagent_request_from_json(
      parse(std::string(R"({"requestId":")") + request_id + R"(","confirmation":null,)" + action + "}"));
  auto given = subagent_request_from_json(
      parse(std::string(R"({"requestId":")") + request_id + R"(","confirmation":"t",)" + action + "}"));
  ASSERT_TRUE(absent && null && given);
  EXPECT_EQ(*absent, *null);
  EXPECT_EQ(given->confirmation, "t");

  auto first = request_fingerprint(*absent);
  ASSERT_TRUE(first.has_value());
  // A client that repeats a request and spells the absent confirmation as null must get the same
  // fingerprint, or its retry would look like a different request under the same id.
  EXPECT_EQ(*first, request_fingerprint(*null).value());
  // The confirmation is part of the digest, so adding one changes the fingerprint although id and
  // action stay equal.
  EXPECT_NE(*first, request_fingerprint(*given).value());
  // The digest of the literal compact array, so both programs bind a request id alike.
  EXPECT_EQ(*first, base::sha256_hex(std::string(R"([")") + request_id +
                                     R"(",{"kind":"delete","subagentId":"s","revision":2},null])"));

  // Set by hand because the JSON parser refuses text that is not valid UTF-8, so such a value
  // could not arrive through parse. The fingerprint needs JSON text and therefore has to report an
  // error.
  SubagentRequest broken = *absent;
  broken.confirmation = std::string("\xff");
  auto refused = request_fingerprint(broken);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "subagent_state_invalid");
}

TEST(SubagentRequestTest, RequestIdsInEveryStandardTextFormAreUuids) {
  // Accepted are the dashed form in either case, 32 digits without dashes, the dashed form in
  // braces, and the dashed form after "urn:uuid:".
  for (std::string_view id : {"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", "0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B",
                              "0190a1b2c3d47e5f8a9b0c1d2e3f4a5b", "{0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b}",
                              "urn:uuid:0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"}) {
    EXPECT_TRUE(parses_as_uuid(id)) << id;
  }
  // Near misses: a last group of 11 digits, braces around the form without dashes, "g" as a digit,
  // and a prefix with nothing after it.
  for (std::string_view id : {"", "not-a-uuid", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5", "{0190a1b2c3d47e5f8a9b0c1d2e3f4a5b}",
                              "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5g", "urn:uuid:"}) {
    EXPECT_FALSE(parses_as_uuid(id)) << id;
  }
}

TEST(SubagentAnswersTest, AreWrittenWithTheirKeysInOrder) {
  // Without an operation the id is written as null and its key stays, so a reader finds the same
  // four keys in both answers.
  SubagentResult result{std::nullopt, false, agent_applications::ApplicationOperationState::Completed, true};
  EXPECT_EQ(base::compact_json(to_json(result)).value(),
            R"({"operationId":null,"cleanupPending":false,"state":"completed","unchanged":true})");
  result = {std::string(request_id), true, agent_applications::ApplicationOperationState::Committed, false};
  EXPECT_EQ(base::compact_json(to_json(result)).value(),
            std::string(R"({"operationId":")") + request_id +
                R"(","cleanupPending":true,"state":"committed","unchanged":false})");

  // Sets only the agent fields this test needs; the others keep their defaults.
  SubagentInstallationPreview entry;
  entry.agent.id = "claude-code";
  entry.agent.user_skills_path = "/h/.claude/skills";
  entry.subagent_id = "s";
  entry.action = "install";
  entry.paths = {"/h/.claude/agents/reviewer.md"};
  entry.diagnostics = {"note"};
  SubagentPreview preview{"token", {entry}, false};
  auto json = to_json(preview);
  ASSERT_TRUE(json.has_value());
  auto text = base::compact_json(*json).value();
  // Only the start and the end of the text are compared, so the agent's remaining keys are not
  // pinned here.
  EXPECT_TRUE(text.starts_with(R"({"confirmation":"token","agents":[{"agent":{"id":"claude-code",)")) << text;
  EXPECT_TRUE(text.ends_with(
      R"(},"subagentId":"s","action":"install","paths":["/h/.claude/agents/reviewer.md"],"diagnostics":["note"]}],"unchanged":false})"))
      << text;

  // One path that is not valid UTF-8 refuses the whole preview; the valid path before it is not
  // returned as a partial answer.
  preview.agents[0].paths.push_back("/h/\xff");
  auto refused = to_json(preview);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "invalid_path_text");
}

}  // namespace
}  // namespace orvane::subagents
