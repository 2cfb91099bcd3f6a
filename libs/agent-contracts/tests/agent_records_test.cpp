/*
 * Pins the JSON form of the agent records and the rules that their checks enforce. Writers are
 * compared with literal text, so a changed key name or key order fails here. Readers are fed
 * well-formed and broken text, and failures are matched by code or message where callers can see
 * them. The plan checks start from a plan that passes and then break it, which ties a refusal to
 * the change just made.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/agent-contracts/agent_descriptor.hpp"
#include "orvane/agent-contracts/descriptor_text.hpp"
#include "orvane/agent-contracts/entry_plan.hpp"
#include "orvane/agent-contracts/history_locator.hpp"
#include "orvane/agent-contracts/installation_status.hpp"
#include "orvane/agent-contracts/native_config.hpp"

namespace orvane::agent_contracts {
namespace {

// The shared starting point: available, without an icon and with a path that is valid UTF-8. Tests
// change their own copy, so one change does not leak into another test.
AgentDescriptor sample_descriptor() {
  return {"codex", "Codex", "agents.codex", 0, AgentAvailability::make_available(), "/home/u/.codex/skills", true,
          std::nullopt};
}

TEST(AgentDescriptor, WritesKeysInOrderAndLeavesOutAbsentIcon) {
  auto descriptor = sample_descriptor();
  // Comparing dumped text rather than JSON values pins the key order too. The absent icon must
  // leave no key behind, not even a null.
  EXPECT_EQ(to_json(descriptor)->dump(),
            R"({"id":"codex","displayName":"Codex","displayNameKey":"agents.codex","order":0,)"
            R"("availability":{"state":"available"},"userSkillsPath":"/home/u/.codex/skills","canCreateRoot":true})");
  descriptor.icon = "codex";
  descriptor.order = 65535;
  descriptor.availability = AgentAvailability::make_unavailable(std::string(invalid_home_code),
                                                                std::string(invalid_home_message));
  // Now the icon is set, so its key appears, in last place. The unavailable state brings its code
  // and message into the nested object.
  EXPECT_EQ(to_json(descriptor)->dump(),
            R"({"id":"codex","displayName":"Codex","displayNameKey":"agents.codex","order":65535,)"
            R"("availability":{"state":"unavailable","code":"invalid_home","message":"Agent home directory is not absolute"},)"
            R"("userSkillsPath":"/home/u/.codex/skills","canCreateRoot":true,"icon":"codex"})");
}

TEST(AgentDescriptor, PathThatIsNotUtf8FailsTheWrite) {
  auto descriptor = sample_descriptor();
  // A POSIX path may hold bytes that are not text, and 0xFF occurs nowhere in UTF-8. The write
  // must answer with an error value, as JSON strings cannot carry such a byte.
  descriptor.user_skills_path = std::string("/home/\xff/skills");
  auto written = to_json(descriptor);
  // An assertion that stops the test is needed here, since reading `error()` of a result that
  // holds a value is undefined.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "path contains invalid UTF-8 characters");
}

TEST(AgentDescriptor, TheSameTextOnlyForEqualFieldsAndOneSpellingOfThePath) {
  const auto same = sample_descriptor();
  EXPECT_TRUE(same_text(same, sample_descriptor()));
  // One entry per compared field, plus a second one for the path. A field added to the descriptor
  // needs an entry here, or `same_text` could miss it unnoticed.
  const std::vector<std::pair<const char*, std::function<void(AgentDescriptor&)>>> changes{
      {"id", [](AgentDescriptor& d) { d.id = "claude-code"; }},
      {"display name", [](AgentDescriptor& d) { d.display_name = "Other"; }},
      {"display name key", [](AgentDescriptor& d) { d.display_name_key = "agents.other"; }},
      {"order", [](AgentDescriptor& d) { d.order = 1; }},
      {"availability", [](AgentDescriptor& d) { d.availability = AgentAvailability::make_unavailable("c", "m"); }},
      {"skills path", [](AgentDescriptor& d) { d.user_skills_path = "/home/u/.codex/other"; }},
      {"path spelling", [](AgentDescriptor& d) { d.user_skills_path = "/home/u//.codex/skills"; }},
      {"can create root", [](AgentDescriptor& d) { d.can_create_root = false; }},
      {"icon", [](AgentDescriptor& d) { d.icon = "codex"; }},
  };
  for (const auto& [what, change] : changes) {
    // A fresh copy for each change, so that a difference comes from this field alone.
    auto other = sample_descriptor();
    change(other);
    EXPECT_FALSE(same_text(same, other)) << what;
    // Ties `same_text` to the writer: where it says the texts differ, the written JSON must differ
    // too. The doubled slash shows why, as it makes an equal path but other text.
    EXPECT_NE(to_json(same)->dump(), to_json(other)->dump()) << what;
  }
}

TEST(SubagentCapability, ReadsOptionalMinimumVersionAndRefusesMissingReload) {
  // The unknown key `x` is ignored. Unlike a descriptor's icon, the missing version is written
  // back as an explicit null.
  auto read = read_subagent_capability(R"({"supported":true,"mechanism":"claude_subagent","reload":"new_session","x":1})");
  ASSERT_TRUE(read);
  EXPECT_EQ(to_json(*read).dump(),
            R"({"supported":true,"mechanism":"claude_subagent","reload":"new_session","emptyPromptMinimumVersion":null})");
  EXPECT_FALSE(read_subagent_capability(R"({"supported":true,"mechanism":"m"})"));
  // The repeated `supported` is refused instead of letting the first or last value win.
  EXPECT_FALSE(read_subagent_capability(R"({"supported":true,"supported":false,"mechanism":"m","reload":"r"})"));
  auto with_version =
      read_subagent_capability(R"({"supported":true,"mechanism":"m","reload":"r","emptyPromptMinimumVersion":"1.2.0"})");
  ASSERT_TRUE(with_version);
  EXPECT_EQ(with_version->empty_prompt_minimum_version, "1.2.0");
}

TEST(AgentDetectionSnapshot, IsInstalledOnlyForInstalledEntries) {
  AgentDetectionSnapshot snapshot;
  snapshot.entries["a"] = Installed{"/bin/a", "/bin/a", "1.0", "/bin", std::nullopt, 10};
  snapshot.entries["b"] = ProbeFailed{};
  snapshot.entries["c"] = NotFound{};
  EXPECT_TRUE(snapshot.is_installed("a"));
  EXPECT_FALSE(snapshot.is_installed("b"));
  EXPECT_FALSE(snapshot.is_installed("c"));
  // An id without an entry answers false, just like an agent that was not found.
  EXPECT_FALSE(snapshot.is_installed("missing"));
  // One failed probe among the three entries is enough.
  EXPECT_TRUE(snapshot.has_probe_failure());
}

TEST(AgentEntryPlan, ReadsObjectOrArrayAndRequiresEveryKey) {
  const std::string object =
      R"({"agent_id":"codex","home_path":"/h","root_path":"/h/.codex/skills","entry_path":"/h/.codex/skills/s",)"
      R"("target_path":"/d/content/sha256/ab","create_root":true,"extra":1})";
  // The key `extra` is dropped on reading, so writing the plan back gives the same text without
  // it.
  auto plan = read_agent_entry_plan(object);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->entry_path, "/h/.codex/skills/s");
  EXPECT_EQ(to_json(*plan)->dump(),
            R"({"agent_id":"codex","home_path":"/h","root_path":"/h/.codex/skills","entry_path":"/h/.codex/skills/s",)"
            R"("target_path":"/d/content/sha256/ab","create_root":true})");
  // The array form carries no key names, so its values must stand in field order. Reordering the
  // fields would change what such a record means.
  auto array = read_agent_entry_plan(R"(["codex","/h","/h/.codex/skills","/h/.codex/skills/s","/d/content/sha256/ab",true])");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, *plan);
  auto missing = read_agent_entry_plan(
      R"({"agent_id":"codex","home_path":"/h","root_path":"/h/r","entry_path":"/h/r/s","target_path":"/t"})");
  ASSERT_FALSE(missing);
  // The message must name the key at fault, here the one left out of an otherwise complete object.
  EXPECT_NE(missing.error().message().find("create_root"), std::string_view::npos);
}

TEST(AgentRecords, ObjectOrArrayRecordsRefuseOtherShapesByName) {
  // Each reader's failure message, or nothing when the text reads.
  using Reader = std::function<std::optional<std::string>(std::string_view)>;
  // The readers return different result types, so this wraps them into one callable type that
  // yields just the message. The error code is checked inside, with EXPECT because ASSERT cannot
  // be used in a function that returns a value.
  auto failure = [](auto read) -> Reader {
    return [read](std::string_view text) -> std::optional<std::string> {
      auto value = read(text);
      if (value) return std::nullopt;
      EXPECT_EQ(value.error().code(), "invalid_agent_record");
      return std::string(value.error().message());
    };
  };
  const Reader entry_plan = failure(read_agent_entry_plan);
  const Reader config_file = failure(read_native_config_file);
  const Reader subagent_plan = failure(read_native_subagent_plan);
  // The capability is tested inside a whole index result. The other fields are valid, so a failure
  // must come from the capability text put in the middle.
  const Reader history = failure([](std::string_view capability) {
    return read_history_index_result(R"({"capability":)" + std::string(capability) +
                                     R"(,"status":"missing","projects":[]})");
  });
  struct Case {
    const Reader* read;
    std::string text;
    std::string message;
  };
  // Arrays must match the field count exactly: `["codex","/h"]` holds 2 of 6 values and is
  // refused, not filled up with defaults. A scalar or null is refused for its shape, while an
  // object gets as far as the missing key.
  for (const Case& c : std::vector<Case>{
           {&entry_plan, R"(["codex","/h"])", "an entry plan array must hold exactly 6 values"},
           {&entry_plan, "true", "an entry plan must be a JSON object or array"},
           {&config_file, R"(["/p"])", "a native configuration file array must hold exactly 2 values"},
           {&config_file, R"("x")", "a native configuration file must be a JSON object or array"},
           {&subagent_plan, "[1,2,3]", "a native subagent plan array must hold exactly 4 values"},
           {&subagent_plan, "7", "a native subagent plan must be a JSON object or array"},
           {&history, R"(["codex"])", "a history capability array must hold exactly 2 values"},
           {&history, "null", "a history capability must be a JSON object or array"},
           {&history, R"({"id":"codex"})", "missing field `name`"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ((*c.read)(c.text), c.message);
  }
}

TEST(AgentEntryPlan, ChecksRequestsAndAnswers) {
  EXPECT_EQ(check_skill_entry_request("relative", "s", "/t").error().code(), "invalid_path");
  // A name becomes a single path component below the root. "a/b" would make two, and ".." would
  // lead to the parent folder.
  EXPECT_EQ(check_skill_entry_request("/h", "a/b", "/t").error().code(), "unsafe_skill_name");
  EXPECT_EQ(check_skill_entry_request("/h", "..", "/t").error().code(), "unsafe_skill_name");
  EXPECT_TRUE(check_skill_entry_request("/h", "skill", "/t"));

  // Meets the rules together: the root lies below the home "/h", the entry is the root plus the
  // requested name "s", and agent and target repeat the request.
  AgentEntryPlan good{"codex", "/h", "/h/.codex/skills", "/h/.codex/skills/s", "/t", true};
  EXPECT_TRUE(check_skill_entry_answer(good, "codex", "/h", "s", "/t"));
  struct Case {
    const char* name;
    void (*breach)(AgentEntryPlan&);
  };
  // The cases that move the root move the entry with it, so the entry still equals root plus "s"
  // and the root itself must be what is refused. "/h/../etc" starts with the home as text but
  // leads to "/etc", so a plain prefix comparison would let it through.
  const Case cases[] = {
      {"other agent", [](AgentEntryPlan& p) { p.agent_id = "claude-code"; }},
      {"root outside home", [](AgentEntryPlan& p) { p.root_path = "/etc"; p.entry_path = "/etc/s"; }},
      {"root climbing out", [](AgentEntryPlan& p) { p.root_path = "/h/../etc"; p.entry_path = "/h/../etc/s"; }},
      {"root is home", [](AgentEntryPlan& p) { p.root_path = "/h"; p.entry_path = "/h/s"; }},
      {"entry renamed", [](AgentEntryPlan& p) { p.entry_path = "/h/.codex/skills/other"; }},
      {"other target", [](AgentEntryPlan& p) { p.target_path = "/elsewhere"; }},
      {"no root creation", [](AgentEntryPlan& p) { p.create_root = false; }},
  };
  for (const auto& c : cases) {
    AgentEntryPlan plan = good;
    c.breach(plan);
    auto checked = check_skill_entry_answer(plan, "codex", "/h", "s", "/t");
    ASSERT_FALSE(checked) << c.name;
    // The breaches share one code and message, so the case name is what tells them apart when a
    // check fails.
    EXPECT_EQ(checked.error().code(), "extension_invalid_plan") << c.name;
    EXPECT_EQ(checked.error().message(), "Extension returned an unsafe Skill entry");
  }
}

TEST(NativeConfig, ReadsKindAnywhereAndWritesItFirst) {
  // Here `kind` follows the value it describes and `path` follows the content, so a reader cannot
  // rely on key order. The writer puts both first.
  auto file = read_native_config_file(R"({"content":{"value":{"a":1},"kind":"json_entry","keys":["agents","x"]},"path":"/h/c.json"})");
  ASSERT_TRUE(file);
  EXPECT_EQ(to_json(*file)->dump(),
            R"({"path":"/h/c.json","content":{"kind":"json_entry","keys":["agents","x"],"value":{"a":1}}})");

  EXPECT_FALSE(read_native_config_file(R"({"path":"/p","content":{"kind":"text"}})"));
  // Kinds are matched with their case, so "Text" is unknown. The message must mention an accepted
  // kind.
  auto unknown = read_native_config_file(R"({"path":"/p","content":{"kind":"Text","text":"x"}})");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message().find("json_entry"), std::string_view::npos);
  EXPECT_FALSE(read_native_config_file(R"({"path":"/p","content":{"text":"x"}})"));
}

TEST(NativeConfig, EmptyKeyPathMatchesTextIdentity) {
  // A null value counts as present: the entry reads and holds a JSON null, which differs from
  // leaving `value` out.
  auto entry = read_native_config_file(R"({"path":"/p","content":{"kind":"json_entry","keys":[],"value":null}})");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(std::get<NativeConfigContent::JsonEntry>(entry->content.value).value->is_null());
  NativeConfigFile text{"/p", {NativeConfigContent::Text{"body"}}};
  // With no keys the entry stands for the file as a whole, so it has the same target as text at
  // that path. One key, as in `keyed` below, is enough to make the targets differ.
  EXPECT_TRUE(same_native_target(*entry, text));
  NativeConfigFile keyed{"/p", {NativeConfigContent::JsonEntry{{"a"}, 1}}};
  EXPECT_FALSE(same_native_target(keyed, text));
}

TEST(NativeSubagentPlan, RequiresDiagnosticsAndChecksLimits) {
  EXPECT_FALSE(read_native_subagent_plan(R"({"agentId":"a","homePath":"/h","files":[]})"));
  // An empty `diagnostics` list satisfies the reader, but the key itself has to be there.
  const std::string one_file =
      R"({"agentId":"a","homePath":"/h","files":[{"path":"/h/x.md","content":{"kind":"text","text":"t"}}],"diagnostics":[]})";
  auto plan = read_native_subagent_plan(one_file);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(check_native_subagent_plan(*plan, "a", "/h"));
  // A plan is accepted for just the agent and home it was requested for.
  EXPECT_FALSE(check_native_subagent_plan(*plan, "b", "/h"));
  EXPECT_FALSE(check_native_subagent_plan(*plan, "a", "/other"));
  auto big = *plan;
  // One byte past the limit, as 'x' takes a single byte.
  std::get<NativeConfigContent::Text>(big.files[0].content.value).text.assign(max_native_content_bytes + 1, 'x');
  EXPECT_FALSE(check_native_subagent_plan(big, "a", "/h"));
  auto many = *plan;
  many.files.assign(max_native_plan_files + 1, plan->files[0]);
  EXPECT_FALSE(check_native_subagent_plan(many, "a", "/h"));
  many.files.clear();
  // A plan without files is refused as well, so the file count has a lower bound besides the upper
  // one.
  EXPECT_FALSE(check_native_subagent_plan(many, "a", "/h"));
}

TEST(NativeSubagentDefinition, WritesCamelCaseKeys) {
  // These keys are camelCase, as in `rolePrompt`, whereas an entry plan uses snake_case such as
  // `agent_id`. The two styles must not be unified, since both are part of the written form.
  NativeSubagentDefinition definition{"id1", "Reviewer", "Reviews", "Be careful", {{"lint", "/h/.claude/skills/lint"}}};
  EXPECT_EQ(to_json(definition)->dump(),
            R"({"id":"id1","name":"Reviewer","description":"Reviews","rolePrompt":"Be careful",)"
            R"("skills":[{"name":"lint","path":"/h/.claude/skills/lint"}]})");
}

}  // namespace
}  // namespace orvane::agent_contracts
