/*
 * Takes extension manifests through reading, validation and the JSON form, in memory.
 * read_manifest turns TOML text into an ExtensionManifest or refuses its syntax, missing keys and
 * wrong types; validate_manifest then judges the values and how the fields fit together. Two valid
 * samples, an agent read from TOML and a source filled in by code, are the starting point: each
 * validation case changes a new copy and expects either one exact message or acceptance. A change
 * to a sample therefore reaches nearly all the tests, and the samples have to stay valid for a
 * refusal to prove anything.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "orvane/extension-runtime/manifest.hpp"

namespace orvane::extension_runtime {
namespace {

// Permissions and scopes are matched here: history_sqlite has its root, and subagent_files has
// both a root and a shared file. The homepage key is the unknown one that reading has to ignore,
// and description is left out on purpose for the tests of unset fields. The table stays at the
// end, since later keys would fall into it.
constexpr std::string_view agent_toml = R"(id = "agent.example"
name = "Example"
version = "1.0.0"
publisher = "Example Inc."
api_major = 1
platforms = ["macos", "windows"]
capabilities = ["agent.v1"]
permissions = ["file_sources", "history_sqlite", "cli_invoke", "subagent_files"]
agent_id = "example"
cli_program = "example-cli"
skill_root = ".example/skills"
file_source_roots = [".example"]
history_sqlite_roots = [".local/share/example"]
subagent_roots = [".example/agents"]
homepage = "https://example.invalid"
[subagent_shared_config]
".example/config.json" = ["agents", "list"]
)";

// Its id has to equal the sample's provider_id, and it holds one field marked multiple, the most
// that is allowed. The validation cases search this text for literal pieces such as "fields":[ and
// edit there, so spaces added to the JSON would break those edits.
constexpr std::string_view source_descriptor =
    R"({"id":"example","displayName":"Example","tabVisible":true,"tabOrder":3,"discoveryMode":"configured",)"
    R"("refreshScopes":["source"],"removable":true,"supportedKinds":["skill"],)"
    R"("addForm":{"fields":[{"key":"url","label":"URL","kind":"url","required":true,"options":[],)"
    R"("cardinality":"multiple"}]}})";

// Repeats whole strings, which the fill constructor of std::string cannot do for a character of
// several bytes. A count of zero or less gives an empty string.
std::string repeat(std::string_view text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// Reads the text anew on each call, so a caller may change its copy freely. The check is an EXPECT
// because the ASSERT macros return without a value and do not compile in a function that returns
// one.
ExtensionManifest sample_agent_manifest() {
  auto manifest = read_manifest(agent_toml);
  EXPECT_TRUE(manifest) << manifest.error().message();
  return *manifest;
}

// Filled in directly, so the source cases do not depend on the TOML reader. Agent-only fields keep
// their defaults, since a source that sets them is refused. GitSources needs no read roots; adding
// FileSources without any is one of the refused cases below.
ExtensionManifest sample_source_manifest() {
  ExtensionManifest manifest;
  manifest.id = "source.example";
  manifest.name = "Example";
  manifest.version = "0.2.51";
  manifest.publisher = "Example Inc.";
  manifest.api_major = 1;
  manifest.platforms = {"linux"};
  manifest.capabilities = {"source-provider.v1"};
  manifest.permissions = {Permission::GitSources};
  manifest.provider_id = "example";
  manifest.source_descriptor_json = std::string(source_descriptor);
  return manifest;
}

TEST(ExtensionManifest, ReadsEveryKeyAndIgnoresUnknownOnes) {
  const ExtensionManifest manifest = sample_agent_manifest();
  EXPECT_EQ(manifest.id, "agent.example");
  // A key absent from the text leaves its field unset or its list empty, and reading still
  // succeeds. The same holds for history_file_roots and provider_id below.
  EXPECT_FALSE(manifest.description);
  EXPECT_EQ(manifest.api_major, 1u);
  // The permissions keep the order in which the manifest lists them.
  EXPECT_EQ(manifest.permissions,
            (std::vector<Permission>{Permission::FileSources, Permission::HistorySqlite, Permission::CliInvoke,
                                     Permission::SubagentFiles}));
  EXPECT_EQ(manifest.subagent_shared_config.at(".example/config.json"), (std::vector<std::string>{"agents", "list"}));
  EXPECT_TRUE(manifest.history_file_roots.empty());
  EXPECT_FALSE(manifest.provider_id);
  EXPECT_TRUE(validate_manifest(manifest));
  EXPECT_TRUE(validate_manifest(sample_source_manifest()));
}

TEST(ExtensionManifest, ReadingRefusesWithTheReadersOwnMessage) {
  const struct {
    std::string text;
    std::string fragment;
  } cases[] = {
      {"name = \"x\"\n", "missing field `id`"},
      {"id = \"again\"\n" + std::string(agent_toml), "line 2"},
      {"id = \"a\"\nname = \"x\"\nversion = \"1.0.0\"\npublisher = \"p\"\napi_major = -1\nplatforms = []\n"
       "capabilities = []\npermissions = []\n",
       "invalid type for `api_major`"},
      {"id = \"a\"\nname = \"x\"\nversion = \"1.0.0\"\npublisher = \"p\"\napi_major = 1\nplatforms = []\n"
       "capabilities = []\npermissions = [\"network\"]\n",
       "unknown variant `network`, expected one of `file_sources`, `git_sources`, `history_files`, "
       "`history_sqlite`, `cli_probe`, `cli_invoke`"},
      {"id = 1979-05-27\n", "invalid type for `id`"},
      {"id = \"a\xff\"\n", "manifest is not UTF-8: invalid byte sequence at offset 7"},
  };
  for (const auto& [text, fragment] : cases) {
    auto manifest = read_manifest(text);
    ASSERT_FALSE(manifest) << text;
    EXPECT_EQ(manifest.error().kind(), PackageErrorKind::InvalidManifest);
    // detail() is the text without the kind in front of it; message() would start with
    // "invalid_manifest: ".
    EXPECT_NE(manifest.error().detail().find(fragment), std::string::npos) << manifest.error().detail();
  }
}

// A text read again answers as its first reading; a refused text is refused again, and a text one
// byte apart is read for itself.
TEST(ExtensionManifest, ATextReadAgainAnswersAsItsFirstReading) {
  // Both names are 11 bytes long, so the new text has the same length and differs in its last
  // letter only. An answer remembered by length, or by the beginning of the text, would return the
  // wrong program.
  std::string other_cli(agent_toml);
  other_cli.replace(other_cli.find("example-cli"), 11, "example-clj");
  const std::string refused = "name = \"x\"\n";
  // The three texts take turns within each round, so from the second round on every text is read
  // again after the others, including after a refusal.
  for (int reading = 0; reading < 3; ++reading) {
    SCOPED_TRACE(reading);
    auto first = read_manifest(agent_toml);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, sample_agent_manifest());
    EXPECT_EQ(first->cli_program, "example-cli");
    auto other = read_manifest(other_cli);
    ASSERT_TRUE(other) << other.error().message();
    EXPECT_EQ(other->cli_program, "example-clj");
    auto again = read_manifest(refused);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().detail().find("missing field `id`"), std::string::npos) << again.error().detail();
  }
}

TEST(ExtensionManifest, ValidationRefusesWithTheRuleBroken) {
  using Change = std::function<void(ExtensionManifest&)>;
  // The flag source chooses which sample is changed, since some rules apply to one kind of
  // extension only. Limits are tried one step too far: the long id has 64 + 1 + 64 = 129 bytes,
  // and the long description 301 characters. Path cases use odd spellings: ".example//skills/"
  // still means the skill root, and ".agents/./skills/x" still lies below the shared skills. The
  // blank publisher is a wide Unicode space, so blank means more than the ASCII space.
  const struct {
    const char* why;
    bool source;
    Change change;
    std::string message;
  } cases[] = {
      {"id of 129 bytes", false, [](auto& m) { m.id = std::string(64, 'a') + "." + std::string(64, 'b'); },
       "invalid extension ID"},
      {"uppercase id", false, [](auto& m) { m.id = "Agent.x"; }, "invalid extension ID"},
      {"underscore", false, [](auto& m) { m.id = "a_b"; }, "invalid extension ID"},
      {"empty segment", false, [](auto& m) { m.id = "a..b"; }, "invalid extension ID"},
      {"trailing dot", false, [](auto& m) { m.id = "a."; }, "invalid extension ID"},
      {"api major 2", false, [](auto& m) { m.api_major = 2; }, "unsupported Extension API major version"},
      {"both capabilities", false, [](auto& m) { m.capabilities = {"agent.v1", "source-provider.v1"}; },
       "unknown or missing capability"},
      {"no capability", false, [](auto& m) { m.capabilities.clear(); }, "unknown or missing capability"},
      {"agent with provider id", false, [](auto& m) { m.provider_id = "example"; }, "invalid Agent identity"},
      {"program path", false, [](auto& m) { m.cli_program = "bin/claude"; }, "invalid CLI program"},
      {"program with backslash", false, [](auto& m) { m.cli_program = "bin\\claude"; }, "invalid CLI program"},
      {"absolute skill root", false, [](auto& m) { m.skill_root = "/skills"; }, "invalid Skill root"},
      {"parent skill root", false, [](auto& m) { m.skill_root = "../skills"; }, "invalid Skill root"},
      {"dot skill root", false, [](auto& m) { m.skill_root = "./skills"; }, "invalid Skill root"},
      {"empty skill root", false, [](auto& m) { m.skill_root.clear(); }, "invalid Skill root"},
      {"source without provider", true, [](auto& m) { m.provider_id.reset(); }, "missing Provider ID"},
      {"bad provider id", true, [](auto& m) { m.provider_id = "Example"; }, "invalid Provider ID"},
      {"source asks for history", true, [](auto& m) { m.permissions = {Permission::HistoryFiles}; },
       "source extension declares Agent-only fields or permissions"},
      {"source with program", true, [](auto& m) { m.cli_program = "x"; },
       "source extension declares Agent-only fields or permissions"},
      {"source without descriptor", true, [](auto& m) { m.source_descriptor_json.reset(); },
       "missing source descriptor"},
      {"descriptor of another provider", true, [](auto& m) { m.provider_id = "other"; },
       "source descriptor identity or kinds are invalid"},
      {"two supported kinds", true,
       [](auto& m) {
         auto& text = *m.source_descriptor_json;
         // The nine characters replaced are the whole of ["skill"], so the list becomes one with
         // the same kind twice.
         text.replace(text.find(R"(["skill"])"), 9, R"(["skill","skill"])");
       },
       "source descriptor identity or kinds are invalid"},
      {"duplicate field key", true,
       [](auto& m) {
         auto& text = *m.source_descriptor_json;
         // The searched text is 10 characters long, so the new field goes in right after the
         // bracket. Length 0 removes nothing, and the trailing comma joins it to the existing url
         // field, which now repeats the key.
         text.replace(text.find(R"("fields":[)") + 10, 0,
                      R"({"key":"url","label":"Again","kind":"text","required":false,"options":[]},)");
       },
       "invalid or duplicate source field key"},
      {"two multiple fields", true,
       [](auto& m) {
         auto& text = *m.source_descriptor_json;
         // This field has a key of its own, "ref", so the duplicate check cannot answer first. The
         // url field is already multiple, which makes two.
         text.replace(text.find(R"("fields":[)") + 10, 0,
                      R"({"key":"ref","label":"Ref","kind":"text","required":false,"options":[],"cardinality":"multiple"},)");
       },
       "more than one multiple source field"},
      {"only windows", false, [](auto& m) { m.platforms = {"windows"}; }, "platform is not supported"},
      {"platform case", false, [](auto& m) { m.platforms = {"Linux", "MacOS"}; }, "platform is not supported"},
      {"blank name", false, [](auto& m) { m.name = "   "; }, "name and publisher are required"},
      {"blank publisher", false, [](auto& m) { m.publisher = "\u3000"; }, "name and publisher are required"},
      {"301 characters", false, [](auto& m) { m.description = std::string(301, 'x'); },
       "description must be plain text of at most 300 characters"},
      {"line break", false, [](auto& m) { m.description = "two\nlines"; },
       "description must be plain text of at most 300 characters"},
      {"blank description", false, [](auto& m) { m.description = " "; },
       "description must be plain text of at most 300 characters"},
      {"subagent root is the skill root", false, [](auto& m) { m.subagent_roots = {".example//skills/"}; },
       "invalid subagent write scope"},
      {"subagent root below the skill root", false, [](auto& m) { m.subagent_roots = {".example/skills/agents"}; },
       "invalid subagent write scope"},
      {"subagent root below the shared skills", false, [](auto& m) { m.subagent_roots = {".agents/./skills/x"}; },
       "invalid subagent write scope"},
      {"shared config under the skill root", false,
       [](auto& m) { m.subagent_shared_config = {{".example/skills/c.json", {"a"}}}; }, "invalid subagent write scope"},
      {"source with a subagent root", true, [](auto& m) { m.subagent_roots = {".x/agents"}; },
       "invalid subagent write scope"},
      {"empty shared key list", false, [](auto& m) { m.subagent_shared_config = {{".example/c.json", {}}}; },
       "invalid subagent shared configuration scope"},
      {"empty shared key", false, [](auto& m) { m.subagent_shared_config = {{".example/c.json", {"a", ""}}}; },
       "invalid subagent shared configuration scope"},
      {"write scopes without their permission", false,
       [](auto& m) { std::erase(m.permissions, Permission::SubagentFiles); },
       "subagent write scopes need the SubagentFiles permission"},
      {"subagent permission without write scopes", false,
       [](auto& m) {
         // Roots and shared files both count as write scopes, so both are emptied to leave the
         // permission with nothing to apply to.
         m.subagent_roots.clear();
         m.subagent_shared_config.clear();
       },
       "missing subagent write scopes for SubagentFiles"},
      {"source asking for subagent files", true, [](auto& m) { m.permissions.push_back(Permission::SubagentFiles); },
       "source extension declares Agent-only fields or permissions"},
      {"missing sqlite roots", false, [](auto& m) { m.history_sqlite_roots.clear(); },
       "missing read roots for HistorySqlite"},
      {"missing file roots", true, [](auto& m) { m.permissions = {Permission::FileSources, Permission::GitSources}; },
       "missing read roots for FileSources"},
      {"absolute root without its permission", false, [](auto& m) { m.history_file_roots = {"/etc"}; },
       "read roots must be relative paths below home"},
  };
  for (const auto& [why, source, change, message] : cases) {
    // Each case starts from a new sample, so no change carries over into the next one.
    ExtensionManifest manifest = source ? sample_source_manifest() : sample_agent_manifest();
    change(manifest);
    auto valid = validate_manifest(manifest);
    ASSERT_FALSE(valid) << why;
    // The whole error is compared, so the order of the checks matters when a change breaks several
    // rules. A source given a subagent root has to be told of the write scope, not of Agent-only
    // fields.
    EXPECT_EQ(valid.error(), PackageError::invalid_manifest(message)) << why << ": " << valid.error().message();
  }
}

TEST(ExtensionManifest, ValidationAcceptsTheEdgesOfEachRule) {
  using Change = std::function<void(ExtensionManifest&)>;
  // These sit just inside the limits refused above. The id has 63 + 1 + 64 = 128 bytes. The
  // description has 300 characters but 150 + 150 * 3 = 600 bytes in UTF-8, so characters are what
  // is counted. ".example/skills-old" begins with the skill root's text without lying below it, so
  // paths have to be compared by component.
  const struct {
    const char* why;
    Change change;
  } cases[] = {
      {"id of 128 bytes", [](auto& m) { m.id = std::string(63, 'a') + "." + std::string(64, 'b'); }},
      {"single letter id", [](auto& m) { m.id = "a"; }},
      {"pre-release and build", [](auto& m) { m.version = "1.0.0-beta.1+build.5"; }},
      {"skill root with a dot component", [](auto& m) { m.skill_root = ".claude/./skills"; }},
      {"only linux", [](auto& m) { m.platforms = {"linux"}; }},
      {"300 characters of any script", [](auto& m) { m.description = repeat("a", 150) + repeat("\u4e2d", 150); }},
      {"sibling of the skill root", [](auto& m) { m.subagent_roots = {".example/skills-old"}; }},
  };
  for (const auto& [why, change] : cases) {
    ExtensionManifest manifest = sample_agent_manifest();
    change(manifest);
    auto valid = validate_manifest(manifest);
    EXPECT_TRUE(valid) << why << ": " << (valid ? "" : valid.error().message());
  }
}

TEST(ExtensionManifest, VersionFailureCarriesTheParsersMessage) {
  ExtensionManifest manifest = sample_agent_manifest();
  // Two numbers are not a full semantic version. The reason comes from the version parser, so only
  // the words about the missing part are looked for.
  manifest.version = "1.0";
  auto valid = validate_manifest(manifest);
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error().kind(), PackageErrorKind::InvalidManifest);
  EXPECT_NE(valid.error().detail().find("patch version"), std::string::npos) << valid.error().detail();
}

TEST(ExtensionManifest, JsonFormWritesEveryKeyInOrderAndReadsBack) {
  const ExtensionManifest manifest = sample_agent_manifest();
  const auto json = to_json(manifest);
  std::vector<std::string> keys;
  // Walking the items shows the order of writing, which holds only if to_json returns an ordered
  // object; a plain nlohmann::json sorts its keys. Unset fields such as provider_id are in the
  // list too.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "version", "publisher", "api_major",
                                            "platforms", "capabilities", "permissions", "agent_id", "cli_program",
                                            "skill_root", "subagent_roots", "subagent_shared_config", "provider_id",
                                            "source_descriptor_json", "file_source_roots", "history_file_roots",
                                            "history_sqlite_roots"}));
  // An unset value is written as null and its key is kept, so the set of keys does not depend on
  // the manifest.
  EXPECT_TRUE(json["description"].is_null());
  EXPECT_EQ(json["permissions"],
            nlohmann::ordered_json({"file_sources", "history_sqlite", "cli_invoke", "subagent_files"}));

  // The text is parsed into a plain, sorted object, so reading back cannot rely on the order of
  // keys. Equality with the original also shows that null is read as unset.
  auto back = manifest_from_json(nlohmann::json::parse(json.dump()));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, manifest);

  // The permissions key is missing, while platforms and capabilities are present as empty lists.
  // An empty list and an absent one are therefore different things to the reader, and the unknown
  // key "extra" is not what it complains about.
  auto bare = manifest_from_json(nlohmann::json::parse(
      R"({"id":"a","name":"n","version":"1.0.0","publisher":"p","api_major":1,"platforms":[],"capabilities":[],)"
      R"("extra":true})"));
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().detail(), "missing field `permissions`");
}

}  // namespace
}  // namespace orvane::extension_runtime
