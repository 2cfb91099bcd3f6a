/*
 * Exercises WasmAgent in two ways: over the bundled Wasm components, and over a scripted component
 * whose answer to each operation is set by the test. The bundled agents show real paths,
 * descriptors and plugin folders; the scripted ones feed in wrong or hostile answers to show what
 * the host refuses and with which error. Creating an agent already reads its identity and command
 * candidates, so bad ones surface there and not in a later call. Folders and symbolic links are
 * made under the fixture's home, and their order matters, because descriptors and plans look at
 * the disk when they are asked for.
 */
#include "orvane/extension-runtime/wasm_agent.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "agent_home_fixture.hpp"
#include "agent_paths.hpp"
#include "scripted_agent.hpp"

namespace orvane::extension_runtime {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace testing_support;

// Both helpers record a failure and return null when the agent can't be made, so a test that may
// meet that case has to check the pointer before using it.
class WasmAgentTest : public AgentHome {
protected:
  // Leaving out the permissions grants all that the manifest requests, while an empty set is a
  // value of its own and grants nothing.
  std::shared_ptr<WasmAgent> built_in(std::string_view key, std::optional<PermissionSet> permissions = std::nullopt) const {
    auto manifest = manifest_of(key);
    const auto granted = permissions.value_or(manifest.requested_permissions());
    // The id is copied, and the permissions read, before the manifest is moved: the order in which
    // the arguments of the create call are evaluated is not fixed, so reading manifest.id there
    // could find a moved-from string.
    const std::string id = manifest.id;
    auto agent = WasmAgent::create(std::move(manifest), *bundled_wasm(id), home(), granted);
    EXPECT_TRUE(agent.has_value()) << (agent ? "" : agent.error().text);
    return agent ? *agent : nullptr;
  }

  // Hands back just the agent. Tests that also need the component's record of its inputs, a
  // different manifest, other permissions or data directory bounds call scripted_agent themselves.
  std::shared_ptr<WasmAgent> scripted(std::map<std::string, Answer> answers) const {
    auto made = scripted_agent(home(), std::move(answers));
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().text);
    return made ? made->agent : nullptr;
  }
};

TEST_F(WasmAgentTest, BuiltInAgentsLoadTheirIdentityAndRefuseOtherBytes) {
  for (std::string_view key : {"claude-code", "codex", "opencode", "openclaw"}) {
    const auto agent = built_in(key);
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->identity().agent_id, key);
    // The whole list is compared, so a bundled agent offers exactly one candidate, the program its
    // manifest names.
    EXPECT_EQ(agent->cli_candidates(), std::vector<std::string>{agent->manifest().cli_program});
  }
  // The bytes are a genuine bundled component, but belong to another agent than the manifest does,
  // so being bundled is not enough: the hash has to match this manifest's id.
  auto other = WasmAgent::create(manifest_of("codex"), *bundled_wasm("agent.opencode"), home(), {});
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), ComponentCallError::runtime("bundled Wasm hash mismatch"));
  // The optional holds an empty set here, so value_or does not fall back to the requested
  // permissions. The agent still loads; it merely has no candidates to offer.
  EXPECT_TRUE(built_in("codex", PermissionSet{})->cli_candidates().empty());
}

TEST_F(WasmAgentTest, UserComponentsRunInTheSandboxByDefault) {
  std::ifstream file(std::string(ORVANE_TEST_GUESTS) + "/sample_agent.wasm", std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(bytes.empty());
  // The error wanted below concerns a field of the identity JSON, which can come up only after the
  // guest has been loaded and run. That is how a refusal proves that the component was executed.
  auto made = WasmAgent::create(demo_manifest(), bytes, home(), {});
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), ComponentCallError::runtime("missing field `agentId`")) << "the sample guest's own identity";
  // Three bytes are shorter than the eight-byte header of any Wasm binary, so this fails before
  // there is an identity to read. Just the kind of error is pinned, not its wording.
  EXPECT_EQ(WasmAgent::create(demo_manifest(), std::vector<std::uint8_t>{1, 2, 3}, home(), {}).error().kind,
            ComponentCallError::Kind::Runtime);
}

TEST_F(WasmAgentTest, UnsoundIdentitiesAreRefused) {
  // Starts from the sound demo identity and replaces one key, so a refusal can be put down to that
  // key alone.
  auto identity_with = [](std::string_view key, Json value) {
    Json identity = demo_identity();
    identity[std::string(key)] = std::move(value);
    return identity.dump();
  };
  // Each case lists the answers it overrides. The list of nine begins with the right program,
  // demo-cli followed by a to h, so its length is what gets it refused and not its first entry.
  const std::vector<std::pair<std::string, std::map<std::string, Answer>>> cases = {
      {"skills root with a dot", {{"identity", identity_with("skillsRoot", "./.demo/skills")}}},
      {"absolute skills root", {{"identity", identity_with("skillsRoot", "/tmp/skills")}}},
      {"other agent id", {{"identity", identity_with("agentId", "codex")}}},
      {"nine candidates", {{"cli-candidates", R"(["demo-cli","a","b","c","d","e","f","g","h"])"}}},
      {"empty candidate", {{"cli-candidates", R"(["demo-cli",""])"}}},
      {"candidate with a slash", {{"cli-candidates", R"(["demo-cli","bin/demo"])"}}},
      {"first candidate differs", {{"cli-candidates", R"(["demo","demo-cli"])"}}},
  };
  for (const auto& [label, changes] : cases) {
    auto answers = demo_answers();
    // Operations that a case does not name keep their sound demo answers.
    for (const auto& [operation, answer] : changes) answers[operation] = answer;
    auto made = scripted_agent(home(), answers);
    ASSERT_FALSE(made.has_value()) << label;
    EXPECT_EQ(made.error(), ComponentCallError::runtime("invalid Agent identity")) << label;
  }

  // Manifest and identity now agree on the absolute root, so a check that merely compared the two
  // would let it through. An absolute root has to be refused for its own sake.
  auto manifest = demo_manifest();
  manifest.skill_root = "/tmp/skills";
  auto answers = demo_answers();
  answers["identity"] = identity_with("skillsRoot", "/tmp/skills");
  EXPECT_FALSE(scripted_agent(home(), answers, manifest).has_value()) << "the manifest saying the same";

  answers = demo_answers();
  // All five fields are present, yet the text must differ from that of the soundness check: this
  // identity has to fail while it is being read, before its values are judged.
  answers["identity"] = R"({"agentId":"demo","displayName":"Demo","order":70000,"cli":"demo-cli","skillsRoot":"x"})";
  auto unreadable = scripted_agent(home(), answers);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().kind, ComponentCallError::Kind::Runtime);
  EXPECT_NE(unreadable.error().text, "invalid Agent identity");

  answers = demo_answers();
  // An error raised by the guest itself comes out unchanged, still of the guest kind, and is not
  // turned into a runtime error.
  answers["identity"] = std::unexpected(ComponentCallError::guest("no_identity"));
  EXPECT_EQ(scripted_agent(home(), answers).error(), ComponentCallError::guest("no_identity"));

  answers = demo_answers();
  // The same five fields by position: agentId, displayName, order, cli, skillsRoot.
  answers["identity"] = R"(["demo","Demo",7,"demo-cli",".demo/skills"])";
  EXPECT_TRUE(scripted_agent(home(), answers).has_value()) << "the array form";
}

TEST_F(WasmAgentTest, DescriptorChecksTheSkillsRootOnDisk) {
  const auto agent = built_in("codex");
  const auto descriptor = agent->descriptor(home());
  EXPECT_EQ(descriptor.id, "codex");
  EXPECT_EQ(descriptor.display_name_key, "agents.codex");
  EXPECT_EQ(descriptor.user_skills_path, home() / ".codex/skills");
  EXPECT_EQ(descriptor.icon, "codex");
  EXPECT_TRUE(descriptor.availability.available);

  const auto missing = agent->descriptor(home() / "not-yet");
  EXPECT_TRUE(missing.availability.available) << "a home that does not exist yet";

  const auto relative = agent->descriptor("relative/home");
  EXPECT_EQ(relative.availability,
            agent_contracts::AgentAvailability::make_unavailable("invalid_home", "Agent home directory is not absolute"));

  // The link is .codex, the parent of the skills root, and its target holds no skills folder. The
  // check must therefore look at the folders on the way to the root and not just at its last part.
  // The same agent answered "available" above, so the disk is looked at anew for each descriptor.
  fs::create_directories(home() / "elsewhere");
  fs::create_symlink(home() / "elsewhere", home() / ".codex");
  EXPECT_EQ(agent->descriptor(home()).availability,
            agent_contracts::AgentAvailability::make_unavailable(
                "unsafe_root", "Agent Skills root contains a symbolic link or junction"));
}

TEST_F(WasmAgentTest, SkillEntriesAreBuiltByTheHost) {
  const auto agent = built_in("claude-code");
  // This test never creates the artifact: a plan needs its path to be absolute, not to exist.
  const fs::path artifact = home() / "store/v2-abc";
  auto plan = agent->plan_skill_entry(home(), "writing", artifact);
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  EXPECT_EQ(plan->entry_path, home() / ".claude/skills/writing");
  EXPECT_EQ(plan->root_path, home() / ".claude/skills");
  EXPECT_EQ(plan->target_path, artifact);
  EXPECT_TRUE(plan->create_root);

  // Each row spoils one argument of the plan accepted above: the name twice, then the artifact
  // path, then the home.
  const std::vector<std::tuple<fs::path, std::string, fs::path, std::string>> refusals = {
      {home(), "..", artifact, "unsafe_skill_name"},
      {home(), "a/b", artifact, "unsafe_skill_name"},
      {home(), "writing", "store/v2-abc", "invalid_path"},
      {"home", "writing", artifact, "invalid_path"},
  };
  for (const auto& [at, name, target, code] : refusals) {
    auto refused = agent->plan_skill_entry(at, name, target);
    ASSERT_FALSE(refused.has_value()) << name;
    EXPECT_EQ(refused.error().code(), code) << name;
  }
  // Linked after the first plan succeeded, so the refusal shows that a plan made without a
  // descriptor checks the root on disk each time.
  fs::create_directories(home() / "real");
  fs::create_symlink(home() / "real", home() / ".claude");
  EXPECT_EQ(agent->plan_skill_entry(home(), "writing", artifact).error().code(), "unsafe_root");
}

TEST_F(WasmAgentTest, APlanTakesTheRootAsCheckedOnlyFromItsOwnSoundDescriptor) {
  const auto claude = built_in("claude-code");
  const auto codex = built_in("codex");
  const fs::path artifact = home() / "store/v2-abc";
  // Made before the link is planted: what the operation's descriptors found stands for its plans.
  const auto sound = claude->descriptor(home());
  // Two descriptors that are not this agent's answer for this home: one from another agent, one
  // for another home. Neither may vouch for the root planned below.
  const auto other_agent = codex->descriptor(home());
  const auto other_home = claude->descriptor(home() / "other");
  fs::create_directories(home() / "real");
  fs::create_symlink(home() / "real", home() / ".claude");

  // By now .claude is a link, and walking the disk would give unsafe_root. Success shows that the
  // earlier descriptor was taken in place of a second walk.
  auto taken = claude->plan_skill_entry_described(home(), "writing", artifact, sound);
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  EXPECT_EQ(taken->entry_path, home() / ".claude/skills/writing");

  const auto unsound = claude->descriptor(home());
  ASSERT_FALSE(unsound.availability.available);
  // An unavailable descriptor, or one for another agent or home, is no error in itself. The plan
  // falls back to walking the disk and meets the link there, hence the same code for all three.
  for (const auto* described : {&unsound, &other_agent, &other_home}) {
    auto walked = claude->plan_skill_entry_described(home(), "writing", artifact, *described);
    ASSERT_FALSE(walked.has_value()) << described->id << " " << described->user_skills_path;
    EXPECT_EQ(walked.error().code(), "unsafe_root");
  }
}

TEST_F(WasmAgentTest, SkillEntryAnswersAreCheckedAgainstTheQuestion) {
  const fs::path artifact = home() / "store/v2-abc";
  const std::string root = home().string() + "/.demo/skills";
  // Builds a full plan for skill "x" and replaces one field, so that each bad answer below differs
  // from the question in a single place.
  auto answer_with = [&](std::string_view key, Json value) {
    Json plan = {{"agent_id", "demo"},     {"home_path", home().string()}, {"root_path", root},
                 {"entry_path", root + "/x/"}, {"target_path", artifact.string()}, {"create_root", true}};
    plan[std::string(key)] = std::move(value);
    return plan.dump();
  };
  auto answers = demo_answers();
  // The doubled and the trailing slash still name the expected entry, so the answer is accepted.
  // The native strings are compared below because the plan must carry the host's clean spelling,
  // not the guest's.
  answers["skill-target"] = answer_with("entry_path", root + "//x/");
  auto plan = scripted(answers)->plan_skill_entry(home(), "x", artifact);
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  EXPECT_EQ(plan->entry_path.native(), home().native() + "/.demo/skills/x") << "the host's own entry path";

  // Three groups: a plan that does not match the question is always extension_invalid_plan; guest
  // codes the host knows become the caller's error with the host's own message; any other failure
  // becomes extension_failed, its text prefixed by whether the guest or the runtime raised it.
  const std::vector<std::pair<Answer, agent_contracts::AgentProviderError>> cases = {
      {answer_with("create_root", false), {"extension_invalid_plan", "Extension returned an unsafe Skill entry"}},
      {answer_with("target_path", "/elsewhere"), {"extension_invalid_plan", "Extension returned an unsafe Skill entry"}},
      {answer_with("agent_id", "codex"), {"extension_invalid_plan", "Extension returned an unsafe Skill entry"}},
      {std::unexpected(ComponentCallError::guest("invalid_path")),
       {"invalid_path", "Agent and artifact paths must be absolute"}},
      {std::unexpected(ComponentCallError::guest("unsafe_skill_name")),
       {"unsafe_skill_name", "Skill name is not a safe path segment"}},
      {std::unexpected(ComponentCallError::guest("boom")), {"extension_failed", "extension_guest: boom"}},
      {std::unexpected(ComponentCallError::runtime("fuel")), {"extension_failed", "extension_component: fuel"}},
  };
  for (const auto& [answer, expected] : cases) {
    answers["skill-target"] = answer;
    auto refused = scripted(answers)->plan_skill_entry(home(), "x", artifact);
    ASSERT_FALSE(refused.has_value()) << expected.message();
    EXPECT_EQ(refused.error().code(), expected.code());
    EXPECT_EQ(refused.error().message(), expected.message());
    // What the extension did wrong names it and its call; a refused path or name is the caller's.
    const auto failure = refused.error().extension_failure();
    if (expected.code().starts_with("extension_")) {
      ASSERT_TRUE(failure.has_value()) << expected.message();
      EXPECT_EQ(failure->extension_id, "agent.demo");
      EXPECT_EQ(failure->operation, "skill-target");
      EXPECT_EQ(failure->code, expected.code());
    } else {
      EXPECT_FALSE(failure.has_value()) << expected.message();
    }
  }
  // Valid JSON with fields missing counts as an invalid plan, not as a failed call.
  answers["skill-target"] = R"({"agent_id":"demo"})";
  EXPECT_EQ(scripted(answers)->plan_skill_entry(home(), "x", artifact).error().code(), "extension_invalid_plan");
}

// A skill root in the data directory (a package installed before roots were checked) would link
// skills into the library's own folders: no plan is asked for there.
TEST_F(WasmAgentTest, NoSkillEntryIsPlannedInTheDataDirectory) {
  const fs::path artifact = home() / "store/x";
  // The data directory is in turn the skills root itself, the entry to be made, and a folder below
  // that entry. The last two show that it is not enough to ask whether the root lies inside the
  // data directory.
  for (const char* data : {".demo/skills", ".demo/skills/x", ".demo/skills/x/inner"}) {
    auto made = scripted_agent(home(), demo_answers(), demo_manifest(), all_permissions(),
                               DataDirectoryBounds::of(home() / data, home()));
    ASSERT_TRUE(made.has_value());
    auto refused = made->agent->plan_skill_entry(home(), "x", artifact);
    ASSERT_FALSE(refused.has_value()) << data;
    EXPECT_EQ(refused.error(), agent_contracts::AgentProviderError(
                                   "unsafe_root", "Agent Skills root reaches the data directory " + at(data)))
        << data;
    // An empty record of inputs proves that the refusal came before the guest was called, not from
    // checking its answer.
    EXPECT_TRUE(made->component->inputs("skill-target").empty()) << data;
  }
  // Once linked, the entry is a link into the library's working copy: that is no reach.
  const fs::path data = folder("data");
  folder("data/content/working/x");
  folder(".demo/skills");
  fs::create_directory_symlink(data / "content/working/x", home() / ".demo/skills/x");
  auto answers = demo_answers();
  // The answer is compared with the question, so the script has to name this very artifact, root
  // and entry for the plan to get as far as success.
  answers["skill-target"] = Json{{"agent_id", "demo"},          {"home_path", home().string()},
                                 {"root_path", at(".demo/skills")}, {"entry_path", at(".demo/skills/x")},
                                 {"target_path", artifact.string()}, {"create_root", true}}
                                .dump();
  // Followed to its target, .demo/skills/x lies inside the data directory, while the link's own
  // place does not. A check that resolved the entry would refuse every skill that is already
  // linked.
  auto made = scripted_agent(home(), answers, demo_manifest(), all_permissions(), DataDirectoryBounds::of(data, home()));
  ASSERT_TRUE(made.has_value());
  auto linked = made->agent->plan_skill_entry(home(), "x", artifact);
  EXPECT_TRUE(linked.has_value()) << linked.error().message();
}

TEST_F(WasmAgentTest, SkillSourcesStayInsideTheirGrants) {
  folder(".demo/skills");
  folder("outside");
  auto sources_of = [&](Json roots) {
    Json sources = Json::array();
    for (const auto& root : roots) sources.push_back(Json{{"root", root}, {"kind", "user"}});
    auto answers = demo_answers();
    answers["skill-sources"] = sources.dump();
    return scripted(answers)->skill_sources(home());
  };
  // The second root does not exist on disk, and is accepted all the same because its path lies
  // within the grant.
  auto accepted = sources_of(Json::array({at(".demo/skills"), at(".demo/not-yet/deeper")}));
  ASSERT_TRUE(accepted.has_value()) << accepted.error().text;
  EXPECT_EQ(accepted->size(), 2U);
  EXPECT_EQ((*accepted)[0]["kind"], "user") << "other keys are passed on";

  // The third row begins with the granted folder as text but leaves it through "..", so comparing
  // prefixes without resolving the dots would let it in.
  const std::vector<std::pair<Json, std::string>> refusals = {
      {Json::array({at("outside")}), "Skill source root is outside its grant"},
      {Json::array({".demo/skills"}), "Skill source root is invalid"},
      {Json::array({at(".demo/../outside")}), "Skill source root is outside its grant"},
      {Json::array({Json(5)}), "Skill source has no root"},
  };
  for (const auto& [roots, text] : refusals) {
    auto refused = sources_of(roots);
    ASSERT_FALSE(refused.has_value()) << roots.dump();
    EXPECT_EQ(refused.error(), ComponentCallError::runtime(text)) << roots.dump();
  }
  auto answers = demo_answers();
  answers["skill-sources"] = R"({"root":"/"})";
  EXPECT_EQ(scripted(answers)->skill_sources(home()).error(), ComponentCallError::runtime("Skill sources must be an array"));

  // Lacking the permission gives an empty array and not an error, so callers can treat such an
  // agent as one without sources.
  auto made = scripted_agent(home(), demo_answers(), demo_manifest(), {Permission::CliProbe});
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->agent->skill_sources(home()), Json::array());
  EXPECT_TRUE(made->component->inputs("skill-sources").empty()) << "no call without file_sources";
}

TEST_F(WasmAgentTest, ClaudeCodePluginFoldersWidenItsSkillSources) {
  const auto plugin = folder("plugins-cache/acme/tools/1.0");
  // Of the four listed places one survives: /nowhere does not exist, the file system root would
  // open everything, and empty@x lists no install. A bad entry is skipped without losing the good
  // one beside it under the same key.
  write(".claude/plugins/installed_plugins.json",
        Json{{"plugins", {{"acme@tools", Json::array({Json{{"installPath", "/nowhere"}},
                                                      Json{{"installPath", plugin.string()}}})},
                          {"root@x", Json::array({Json{{"installPath", "/"}}})},
                          {"empty@x", Json::array()}}}}
            .dump());
  folder(std::string("plugins-cache/acme/tools/1.0/skills"));
  const auto agent = built_in("claude-code");
  EXPECT_EQ(agent->extra_skill_roots(), std::vector<fs::path>{fs::canonical(plugin)});
  // The key matches the one in the installed list. The second source then comes from the plugin's
  // skills folder, which is reachable because the plugin's folder was added to the agent's roots.
  write(".claude/settings.json", R"({"enabledPlugins":{"acme@tools":true}})");
  auto sources = agent->skill_sources(home());
  ASSERT_TRUE(sources.has_value()) << sources.error().text;
  ASSERT_EQ(sources->size(), 2U) << sources->dump();
  EXPECT_EQ((*sources)[1]["root"], fs::canonical(plugin / "skills").string()) << "outside the granted .claude";

  EXPECT_TRUE(claude_plugin_roots(home() / "missing").empty());
  // An unreadable list yields no extra roots rather than an error, the same as a missing one.
  write(".claude/plugins/installed_plugins.json", "{not json");
  EXPECT_TRUE(claude_plugin_roots(home()).empty());
  // Written afresh with a valid path, so the broken text above can't be why the next call finds
  // nothing. The list holds a single install, so the bound of 10 is not a count of entries.
  write(".claude/plugins/installed_plugins.json", Json{{"plugins", {{"a", Json::array({Json{{"installPath", plugin.string()}}})}}}}.dump());
  EXPECT_TRUE(claude_plugin_roots(home(), 10).empty()) << "a list above the bound";
  EXPECT_TRUE(built_in("codex")->extra_skill_roots().empty());
}

}  // namespace
}  // namespace orvane::extension_runtime
