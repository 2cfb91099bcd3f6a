/*
 * Pins the JSON text of the subagent records in both directions: exact output with a fixed key
 * order, and reading that gives back equal values. The sample records build on each other, as
 * mutation() nests what reviewer() and installed() return, and the expected texts are put together
 * the same way. The readers accept more than the writers produce, such as arrays and unknown keys,
 * and the last test marks where that tolerance ends.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "orvane/subagents/subagent_records.hpp"

using namespace orvane::subagents;
using nlohmann::ordered_json;

namespace {

// The empty role prompt is deliberate input: it must be written as "" and not left out.
Subagent reviewer() { return {"a-id", "Reviewer", "Reviews code", "", 2, {{"lint"}}}; }

// The value has "z" before "a" so that sorted keys would show up as a difference in the expected
// text.
SubagentInstallation installed() {
  return {"a-id",
          "openclaw",
          2,
          "/home/u",
          {{"/home/u/.openclaw/openclaw.json",
            {NativeConfigContent::JsonEntry{{"agents", "a-id"}, ordered_json::parse(R"({"z":1,"a":[true]})")}}}}};
}

// Both changes have a before and no after, which is the form of a removal; the same records also
// fill the observed list and the installation set.
SubagentMutation mutation() {
  SubagentMutation out;
  out.subagents.push_back({reviewer(), std::nullopt});
  out.installations.push_back({installed(), std::nullopt});
  out.observed_subagents = {reviewer()};
  out.installation_sets["a-id"] = {installed()};
  return out;
}

}  // namespace

TEST(SubagentRecords, WriteTheirKeysInFieldOrder) {
  EXPECT_EQ(to_json(reviewer()).dump(),
            R"({"id":"a-id","name":"Reviewer","description":"Reviews code","rolePrompt":"","revision":2,)"
            R"("members":[{"nameKey":"lint"}]})");
  const std::string installation_text =
      R"({"subagentId":"a-id","agentId":"openclaw","revision":2,"homePath":"/home/u","files":[{"path":)"
      R"("/home/u/.openclaw/openclaw.json","content":{"kind":"json_entry","keys":["agents","a-id"],)"
      R"("value":{"z":1,"a":[true]}}}]})";
  // Writing an installation gives a result that can fail, because it holds paths; a plain subagent
  // is written without that step.
  EXPECT_EQ(to_json(installed())->dump(), installation_text);
  // The mutation's own keys use underscores, as in "observed_subagents", while the records inside
  // use names such as "subagentId". An empty side is written as null and keeps its key.
  EXPECT_EQ(to_json(mutation())->dump(),
            R"({"subagents":[{"before":)" + to_json(reviewer()).dump() + R"(,"after":null}],"installations":[)"
            R"({"before":)" + installation_text + R"(,"after":null}],"observed_subagents":[)" +
                to_json(reviewer()).dump() + R"(],"installation_sets":{"a-id":[)" + installation_text + "]}}");
  EXPECT_EQ(to_json(NativeConfigChange{"/home/u", "/home/u/.claude/agents/a.md", std::nullopt,
                                       NativeConfigContent{NativeConfigContent::Text{"role"}}, std::nullopt})
                ->dump(),
            R"({"home_path":"/home/u","path":"/home/u/.claude/agents/a.md","before":null,)"
            R"("after":{"kind":"text","text":"role"},"observed":null})");
  SubagentOperation operation{"op", orvane::agent_applications::ApplicationOperationState::RolledBack, true, {"a-id"},
                              {"codex"}};
  EXPECT_EQ(to_json(operation).dump(),
            R"({"operationId":"op","state":"rolled_back","cleanupPending":true,"subagentIds":["a-id"],)"
            R"("agentIds":["codex"]})");
  // The byte FF cannot occur in UTF-8, so this path has no JSON text. The writer returns an error
  // for it instead of failing later in dump.
  EXPECT_EQ(to_json(SubagentInstallation{"a", "b", 1, "/home/\xFF", {}}).error().code(), "invalid_path_text");
}

TEST(SubagentRecords, ReadBackWhatTheyWrite) {
  auto text = to_json(mutation())->dump();
  auto read = read_subagent_mutation(text);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, mutation());  // the JSON value inside keeps its members' order

  SubagentsState state{{reviewer()}, {installed()}};
  EXPECT_EQ(*read_subagents_state(to_json(state)->dump()), state);
}

TEST(SubagentRecords, ReadersAcceptArraysAndUnknownKeysButNoRepeatedKey) {
  // In array form the position gives the field, in the order used for writing: id, name,
  // description, role prompt, revision, members. A member is itself an array of one value.
  EXPECT_EQ(*read_subagent(R"(["a-id","Reviewer","Reviews code","",2,[["lint"]]])"), reviewer());
  // The keys stand in reverse with an unknown one in front, so neither their order nor an extra
  // key matters to the reader.
  EXPECT_EQ(*read_subagent(R"({"extra":0,"members":[{"nameKey":"lint"}],"revision":2,"rolePrompt":"",)"
                           R"("description":"Reviews code","name":"Reviewer","id":"a-id"})"),
            reviewer());

  // Missing "before" or "after" reads as null, in either form.
  auto change = subagent_change_from_json(ordered_json::parse(R"({"after":)" + to_json(reviewer()).dump() + "}"));
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(*change, (SubagentChange{std::nullopt, reviewer()}));
  // An empty array lacks both sides, so it reads as a change with nothing before and nothing
  // after.
  EXPECT_EQ(*subagent_installation_change_from_json(ordered_json::array()), SubagentInstallationChange{});

  // An empty message means that only the code is checked, as for the repeated "id". The last case
  // has five values where six are needed: unlike the sides of a change, a subagent's fields have
  // no default.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"id":"a","id":"b","name":"n","description":"d","rolePrompt":"","revision":1,"members":[]})", ""},
      {R"({"id":"a","name":"n","description":"d","rolePrompt":"","members":[]})", "missing field `revision`"},
      {R"({"id":"a","name":"n","description":"d","rolePrompt":"","revision":-1,"members":[]})",
       "invalid value for `revision`: expected an unsigned 64-bit integer"},
      {R"(["a","n","d","",1])", "a subagent array must hold 6 values"},
  };
  for (const auto& [text, message] : refused) {
    auto result = read_subagent(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().code(), "subagent_state_invalid") << text;
    if (!message.empty()) {
      EXPECT_EQ(result.error().message(), message);
    }
  }
  // The kind "yaml" is neither "text" nor "json_entry"; the bad content deep inside refuses the
  // whole installation.
  auto bad_file = read_subagent_installation(R"({"subagentId":"a","agentId":"b","revision":1,"homePath":"/h",)"
                                             R"("files":[{"path":"/h/f","content":{"kind":"yaml"}}]})");
  ASSERT_FALSE(bad_file.has_value());
  EXPECT_EQ(bad_file.error().code(), "subagent_state_invalid");
}
