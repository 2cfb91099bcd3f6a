/*
 * Checks snapshot validation by breaking a valid sample and comparing the resulting error code.
 * The two tables pair a change with the code it must produce, and their loops apply that change to
 * a fresh sample before validating. The second table also encodes the broken snapshot and expects
 * the same code, which ties the two paths together. Some cases hold several faults at once and so
 * pin the order in which rules are applied. The last test calls the source rule directly, without
 * a snapshot around it.
 */
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/validate.hpp"
#include "snapshot_fixture.hpp"

namespace orvane::snapshot_format {
namespace {

using testing::bytes;
using testing::sample_snapshot;
using testing::code_of;
using testing::sample_source_key;
using Snapshot = model::AccountSnapshot;

// These accessors use at(), which throws when the fixture's keys change, where operator[] would
// quietly add an empty entry and test the wrong thing.
model::PortableSkill& demo(Snapshot& s) { return s.skills.at("demo skill"); }
// The key is computed from a new sample source, not from the snapshot's own. A case that has
// altered the stored source therefore still finds it under its first key. That is also how
// configuration version 0 comes to be reported as invalid_source_key.
model::PortableSource& source(Snapshot& s) { return s.sources.at(sample_source_key()); }
model::CandidateObject& managed(Snapshot& s) { return source(s).candidates.at(paths::candidate_key("skill", "demo")); }
// Only this candidate has a draft translation, and only the managed one has a confirmed
// translation. Cases reach through those optionals unchecked, so they must pick the matching
// accessor.
model::CandidateObject& pending(Snapshot& s) {
  return source(s).candidates.at(paths::candidate_key("skill", "other/one"));
}

// A second skill, valid on its own.
void add_skill(Snapshot& s, std::string name, std::string key) {
  // The skill gets no origins, so it cannot clash with the demo skill unless a case adds one. An
  // entry already stored under the key is replaced.
  model::PortableSkill skill;
  skill.object.name = std::move(name);
  skill.files["SKILL.md"] = {bytes("x"), false};
  s.skills[std::move(key)] = std::move(skill);
}

// The code is the text code_of gives, so "ok" marks a change that must stay valid. The name serves
// only to identify a failing case.
struct Case {
  std::string name;
  std::function<void(Snapshot&)> change;
  std::string code;
};

TEST(SnapshotValidate, SampleAndEmptySnapshotsAreValid) {
  // Default preferences must pass by themselves, since nothing here sets a concurrency and 0 would
  // be refused.
  EXPECT_EQ(code_of(Snapshot{}.validate()), "ok");
  EXPECT_EQ(code_of(sample_snapshot().validate()), "ok");
}

TEST(SnapshotValidate, RulesAndTheirCodes) {
  // Accepted neighbours stand beside refused values to fix the edges of a rule. For example, scan
  // concurrency is refused at 0 and 6 but accepted at 1, and invocation concurrency is accepted at
  // 5 but refused at 6.
  Case cases[] = {
      // Preferences.
      {"scan concurrency 0", [](Snapshot& s) { s.preferences.source_scan_concurrency = 0; }, "invalid_concurrency"},
      {"scan concurrency 6", [](Snapshot& s) { s.preferences.source_scan_concurrency = 6; }, "invalid_concurrency"},
      {"scan concurrency 1", [](Snapshot& s) { s.preferences.source_scan_concurrency = 1; }, "ok"},
      {"invocation concurrency 5", [](Snapshot& s) { s.preferences.agent_invocation_concurrency = 5; }, "ok"},
      {"invocation concurrency 6", [](Snapshot& s) { s.preferences.agent_invocation_concurrency = 6; },
       "invalid_concurrency"},
      {"default agent Codex",
       [](Snapshot& s) { s.preferences.default_invocation_agent_id = std::optional<std::string>("Codex"); },
       "invalid_agent_identifier"},
      {"default agent none",
       [](Snapshot& s) { s.preferences.default_invocation_agent_id = std::optional<std::string>(); }, "ok"},
      // Sources and candidates.
      {"upper-case source key",
       [](Snapshot& s) {
         // Keys inside a map are const, so the node is taken out, given its new key and put back
         // with its value intact.
         auto node = s.sources.extract(sample_source_key());
         // The cast to unsigned char matters because toupper is undefined for negative values
         // other than EOF.
         for (auto& c : node.key()) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         s.sources.insert(std::move(node));
         // The demo skill's origin names the old source key, and the subagent and the agents name
         // the demo skill. Clearing the three leaves the key as the only intended fault.
         s.skills.clear(), s.subagents.clear(), s.agents.clear();
       },
       "invalid_source_key"},
      {"configuration version 0", [](Snapshot& s) { source(s).object.configuration_version = 0; }, "invalid_source_key"},
      {"provider id Local", [](Snapshot& s) { source(s).object.provider_id = "Local"; }, "invalid_source_provider"},
      {"blank source name", [](Snapshot& s) { source(s).object.name = " \t\xE3\x80\x80"; }, "empty_source_name"},
      {"configuration not an object", [](Snapshot& s) { source(s).object.configuration = nlohmann::json::array(); },
       "invalid_json"},
      {"candidate kind Skill", [](Snapshot& s) { pending(s).kind = "Skill"; }, "invalid_candidate_key"},
      {"candidate name of spaces", [](Snapshot& s) { pending(s).name = "   "; }, "empty_candidate_name"},
      {"candidate path not normal", [](Snapshot& s) { pending(s).relative_path = "other//one"; }, "invalid_source_path"},
      {"draft translation manual", [](Snapshot& s) { pending(s).draft_translation->target_language = "manual"; },
       "invalid_draft_translation_language"},
      {"confirmed translation manual",
       [](Snapshot& s) { managed(s).confirmed_translation->target_language = "manual"; }, "ok"},
      {"translation zh-cn", [](Snapshot& s) { managed(s).confirmed_translation->target_language = "zh-cn"; },
       "invalid_translation"},
      {"translation without source hash", [](Snapshot& s) { pending(s).draft_translation->source_hash = ""; },
       "invalid_translation"},
      {"translation of white space", [](Snapshot& s) { pending(s).draft_translation->text = " \n"; },
       "invalid_translation"},
      // Skills.
      {"skill under another key",
       [](Snapshot& s) {
         // Only the map key changes; the skill's name was already "Demo Skill". The case shows
         // that a key equal to the display name is not accepted.
         auto node = s.skills.extract("demo skill");
         node.key() = "Demo Skill";
         s.skills.insert(std::move(node));
         // The reviewer and both agents still refer to "demo skill", which no longer exists under
         // that key.
         s.subagents.clear(), s.agents.clear();
       },
       "invalid_object_key"},
      {"skill name with a trailing dot", [](Snapshot& s) { add_skill(s, "notes.", "notes."); }, "unsafe_path"},
      {"only skill.md",
       [](Snapshot& s) {
         // Swapping the manifest for a lower-case one shows that its file name is matched with
         // case.
         demo(s).files.erase("SKILL.md");
         demo(s).files["skill.md"] = {bytes("x"), false};
       },
       "missing_skill_manifest"},
      {"two origins before the files",
       [](Snapshot& s) {
         // Three faults meet here: no manifest, two origins, and a second origin that points at a
         // pending candidate. The expected code shows that the count of origins is checked before
         // the other two.
         demo(s).files.clear();
         demo(s).object.origins.insert({sample_source_key(), "skill", "other/one"});
       },
       "multiple_selected_origins"},
      {"A.md and a.md",
       [](Snapshot& s) { demo(s).files["A.md"] = {}, demo(s).files["a.md"] = {}; }, "content_path_collision"},
      {"file and empty directory differing in case",
       [](Snapshot& s) { demo(s).files["Notes"] = {}, demo(s).empty_directories.insert("notes"); },
       "content_path_collision"},
      {"Docs/a.md and docs/b.md",
       [](Snapshot& s) { demo(s).files["Docs/a.md"] = {}, demo(s).files["docs/b.md"] = {}; },
       "content_directory_case_collision"},
      {"docs/a.md and docs/b.md", [](Snapshot& s) { demo(s).files["docs/a.md"] = {}, demo(s).files["docs/b.md"] = {}; },
       "ok"},
      {"docs and docs/a.md", [](Snapshot& s) { demo(s).files["docs"] = {}, demo(s).files["docs/a.md"] = {}; },
       "content_file_is_directory"},
      {"assets holding a file", [](Snapshot& s) { demo(s).files["assets/x.png"] = {}; }, "directory_is_not_empty"},
      {"Assets and assets/x.png",
       [](Snapshot& s) {
         // Assigning replaces the fixture's "assets", so the folder and the file's parent differ
         // in case. The answer is still directory_is_not_empty, so emptiness is judged without
         // regard to case.
         demo(s).empty_directories = {"Assets"};
         demo(s).files["assets/x.png"] = {};
       },
       "directory_is_not_empty"},
      {"unsafe content path", [](Snapshot& s) { demo(s).files["a/../b"] = {}; }, "unsafe_path"},
      {"unsafe empty directory", [](Snapshot& s) { demo(s).empty_directories.insert(".git"); }, "unsafe_path"},
      {"two skills, one origin",
       [](Snapshot& s) {
         // Either skill would pass alone; the fault appears only when origins are compared across
         // skills.
         add_skill(s, "Zed", "zed");
         s.skills.at("zed").object.origins.insert({sample_source_key(), "skill", "demo"});
       },
       "origin_has_multiple_owners"},
      {"origin of a pending candidate",
       [](Snapshot& s) { demo(s).object.origins = {{sample_source_key(), "skill", "other/one"}}; }, "invalid_origin"},
      {"origin in another source",
       [](Snapshot& s) { demo(s).object.origins = {{std::string(64, 'a'), "skill", "demo"}}; },
       "missing_origin_source"},
      {"origin without candidate",
       [](Snapshot& s) { demo(s).object.origins = {{sample_source_key(), "skill", "gone"}}; },
       "missing_origin_candidate"},
      {"origin of another kind",
       [](Snapshot& s) { demo(s).object.origins = {{sample_source_key(), "agent", "demo"}}; },
       "missing_origin_candidate"},
      {"origin path not normal",
       [](Snapshot& s) { demo(s).object.origins = {{sample_source_key(), "skill", "./demo"}}; }, "invalid_source_path"},
      {"skill translation blank", [](Snapshot& s) { demo(s).object.description_translation->text = ""; },
       "invalid_translation"},
      // Subagents.
      {"member named by display name",
       [](Snapshot& s) { s.subagents.at("reviewer").object.skills = {{"skill", "Demo Skill"}}; },
       "missing_skill_reference"},
      {"member of another kind",
       [](Snapshot& s) { s.subagents.at("reviewer").object.skills = {{"agent", "demo skill"}}; },
       "missing_skill_reference"},
      {"blank subagent description", [](Snapshot& s) { s.subagents.at("reviewer").object.description = "\n"; },
       "empty_subagent_description"},
      {"prompt that is not UTF-8", [](Snapshot& s) { s.subagents.at("reviewer").prompt = "\xC0\xAF"; },
       "invalid_prompt_encoding"},
      // Agents.
      {"agent id Codex", [](Snapshot& s) { s.agents["Codex"] = {}; }, "invalid_agent_identifier"},
      {"arguments without override",
       [](Snapshot& s) {
         // An empty list differs from no list: its presence alone needs the override, as the next
         // case confirms by accepting it with the flag still on. The codex agent has no list and
         // so plays no part.
         s.preferences.agent_arguments_configured = false;
         s.agents.at("claude-code").arguments = std::vector<model::AgentCliArgument>{};
       },
       "arguments_without_override"},
      {"empty arguments with override",
       [](Snapshot& s) { s.agents.at("claude-code").arguments = std::vector<model::AgentCliArgument>{}; }, "ok"},
      {"flag joined to its value",
       [](Snapshot& s) { s.agents.at("claude-code").arguments->push_back({"--model=opus", std::nullopt}); },
       "invalid_agent_arguments"},
      {"flag of one dash", [](Snapshot& s) { s.agents.at("claude-code").arguments->push_back({"-", std::nullopt}); },
       "invalid_agent_arguments"},
      {"value with NUL",
       [](Snapshot& s) { s.agents.at("claude-code").arguments->push_back({"-x", std::string("a\0b", 3)}); },
       "invalid_agent_arguments"},
      {"intent for a missing skill", [](Snapshot& s) { s.agents.at("codex").skill_intents["gone"] = false; },
       "missing_intent_skill"},
      // The first failing rule wins: preferences come before sources.
      {"bad concurrency and bad source",
       [](Snapshot& s) {
         // This also covers the lower edge of invocation concurrency, which the cases at the top
         // leave out.
         s.preferences.agent_invocation_concurrency = 0;
         source(s).object.provider_id = "";
       },
       "invalid_concurrency"},
  };
  for (const auto& c : cases) {
    // A fresh sample per case keeps one change from leaking into the next.
    auto snapshot = sample_snapshot();
    c.change(snapshot);
    // EXPECT lets the loop go on after a mismatch, so one run reports all failing rows by name.
    EXPECT_EQ(code_of(snapshot.validate()), c.code) << c.name;
  }
}

// Everything that validates encodes: the limits encoding applies are validation rules too.
TEST(SnapshotValidate, AppliesEveryLimitOfEncoding) {
  Case cases[] = {
      {"agent id of one-letter labels",
       [](Snapshot& s) {
         // Starting at 1 character and adding 2 per turn, the loop runs 63 times and stops at
         // exactly 127 characters, or 64 labels. The expected code concerns length, not the form
         // of the identifier.
         std::string id = "a";
         while (id.size() < 127) id += ".a";
         s.agents[id] = {};
       },
       "name_segment_too_long"},
      {"skill with 70,000 empty folders",
       [](Snapshot& s) {
         // The counter makes the paths distinct, as the set would drop repeats. The size comes
         // from many short entries, unlike the cases below that use one long string.
         for (int i = 0; i < 70'000; ++i) demo(s).empty_directories.insert("empty-" + std::to_string(i));
       },
       "metadata_too_large"},
      {"huge candidate description", [](Snapshot& s) { pending(s).description = std::string(1 << 20, 'd'); },
       "metadata_too_large"},
      {"huge source configuration",
       [](Snapshot& s) { source(s).object.configuration["blob"] = std::string(1 << 20, 'b'); }, "metadata_too_large"},
      {"huge subagent description",
       [](Snapshot& s) { s.subagents.at("reviewer").object.description = std::string(1 << 20, 'd'); },
       "metadata_too_large"},
      {"huge argument list",
       [](Snapshot& s) {
         // The list repeats one well-formed flag and value, so size is the fault and the repeats
         // do not yield invalid_agent_arguments.
         s.agents.at("claude-code").arguments = std::vector<model::AgentCliArgument>(50'000, {"--flag", "value"});
       },
       "metadata_too_large"},
      {"skill name that is not UTF-8", [](Snapshot& s) { add_skill(s, "\xC3(", "\xC3("); }, "invalid_name"},
      {"configuration holding NaN",
       [](Snapshot& s) { source(s).object.configuration["ratio"] = std::numeric_limits<double>::quiet_NaN(); },
       "invalid_json"},
      {"configuration nested deeper than the reader reads",
       [](Snapshot& s) {
         // The object inside 127 arrays makes 128 levels, and the configuration object around them
         // makes 129. Calling array() explicitly ensures that each turn adds a level, where plain
         // braces could be read as a copy.
         nlohmann::json deep = nlohmann::json::object();
         for (int i = 0; i < 127; ++i) deep = nlohmann::json::array({deep});
         source(s).object.configuration["deep"] = std::move(deep);
       },
       "invalid_json"},
      {"candidate name that is not UTF-8", [](Snapshot& s) { pending(s).name = "Other \xE2\x82"; }, "invalid_json"},
  };
  for (const auto& c : cases) {
    auto snapshot = sample_snapshot();
    c.change(snapshot);
    EXPECT_EQ(code_of(snapshot.validate()), c.code) << c.name;
    auto encoded = encode_snapshot(snapshot);
    // ASSERT is needed here because reading error() from a successful result is undefined. Unlike
    // EXPECT, it ends the test at once, so later cases do not run.
    ASSERT_FALSE(encoded) << c.name;
    EXPECT_EQ(encoded.error().code(), c.code) << c.name;
  }
}

TEST(SnapshotValidate, SourceObjectRuleStandsAlone) {
  // The same object is reused with only its locator replaced, so a changed answer can come only
  // from the locator.
  auto source = testing::sample_source();
  EXPECT_EQ(code_of(validate_source_object(source)), "ok");
  source.locator = source_contracts::PortableLocator::OriginalAbsolute{"macos", "/Users/me/skills"};
  EXPECT_EQ(code_of(validate_source_object(source)), "ok");
  // The platform name is a known one, which leaves the relative path as the reason for refusal.
  source.locator = source_contracts::PortableLocator::OriginalAbsolute{"linux", "relative"};
  EXPECT_EQ(code_of(validate_source_object(source)), "invalid_original_path");
}

}  // namespace
}  // namespace orvane::snapshot_format
