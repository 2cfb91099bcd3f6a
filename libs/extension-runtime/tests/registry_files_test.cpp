/*
 * Checks how registry state goes to disk and comes back, both through RegistryFiles in a temporary
 * home and through parse_state and serialize_state on text alone. golden_state() gives a filled-in
 * state to write, and record_json() a small document to read. Tests alter that document by
 * searching for exact text and replacing a fixed number of characters, so its wording and spacing
 * are part of what they rely on. Refused content gives StateInvalid, while a file that cannot be
 * read gives Io.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "orvane/base/testing/temporary_directory.hpp"
#include "registry_files.hpp"

namespace orvane::extension_runtime {
namespace {

// Binary mode lets a comparison see the bytes as stored. A file that cannot be opened reads as an
// empty string, not as a failure.
std::string registry_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The state that tests/data/registry.json holds.
RegistryState golden_state() {
  // A change to a value here needs the same change in the golden file, as the first test compares
  // the two byte for byte.
  RegistryState state;
  state.revision = 7;
  ExtensionRecord agent;
  agent.id = "agent.example";
  agent.agent_id = "example";
  agent.name = "Ex\u00e4mple \u4e2d";
  agent.publisher = "Example Inc.";
  agent.version = "1.2.0";
  agent.package_hash = std::string(64, 'a');
  agent.wasm_hash = std::string(64, 'b');
  agent.enabled = true;
  agent.permissions = {Permission::CliInvoke, Permission::FileSources};
  agent.requested_permissions = {Permission::CliInvoke, Permission::HistoryFiles, Permission::FileSources};
  // The quotes, tab and backslash bring the writer's escaping under the byte comparison.
  agent.diagnostic = "load failed: \"quoted\"\ttab\\";
  ExtensionRecord source;
  source.id = "source.example";
  source.capability = "source-provider.v1";
  source.provider_id = "example";
  source.source_descriptor_json = R"({"id":"example"})";
  source.name = "Example";
  source.description = "Finds skills.";
  source.publisher = "Example Inc.";
  source.version = "0.1.0";
  source.package_hash = std::string(64, 'c');
  source.wasm_hash = std::string(64, 'd');
  source.removed = true;
  source.requested_permissions = {Permission::GitSources};
  source.last_good_version = "0.0.9";
  source.last_good_hash = std::string(64, 'e');
  source.last_good_package_hash = std::string(64, 'f');
  state.records[source.id] = source;
  state.records[agent.id] = agent;
  return state;
}

// extra_members lands inside the record after its last member, so it is either empty or starts
// with a comma. The three closing braces end the record, the records object and the document.
std::string record_json(std::string_view extra_members) {
  return R"({"revision":1,"records":{"agent.x":{"id":"agent.x","agentId":"x","name":"X","publisher":"P",)"
         R"("version":"1.0.0","packageHash":"a","wasmHash":"b","bundled":false,"enabled":true,"removed":false,)"
         R"("permissions":["cli_probe"],"requestedPermissions":["cli_probe"])" +
         std::string(extra_members) + "}}}";
}

TEST(RegistryFile, IsWrittenByteForByteAsTheGoldenFile) {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  const std::string golden = registry_text(std::filesystem::path(ORVANE_EXTENSION_TEST_DATA) / "registry.json");
  // Without this, a missing golden file would read as empty and show up only as a mismatch below.
  ASSERT_FALSE(golden.empty());
  RegistryFiles files(home.path(), {});
  ASSERT_TRUE(files.write_state(golden_state()));
  EXPECT_EQ(registry_text(home.path() / "registry.json"), golden);
  EXPECT_EQ(std::filesystem::status(home.path() / "registry.json").permissions(), std::filesystem::perms(0600));

  auto read = files.read_state();
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, golden_state());
}

TEST(RegistryFile, ReadingFillsDefaultsAndNormalisesWhatItMay) {
  auto state = parse_state(record_json(R"(,"homepage":"x")"));
  ASSERT_TRUE(state) << state.error().message();
  const ExtensionRecord& record = state->records.at("agent.x");
  EXPECT_TRUE(record.is_agent());
  EXPECT_FALSE(record.last_good_version);
  EXPECT_FALSE(record.diagnostic);
  // Unknown members are accepted on reading but not kept, and an optional field that was absent is
  // written as an explicit null.
  auto written = serialize_state(*state);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->find("homepage"), std::string::npos);
  EXPECT_NE(written->find(R"("lastGoodVersion": null)"), std::string::npos);

  std::string repeated = record_json("");
  // The 27 characters are the whole of "permissions":["cli_probe"]. The search cannot hit
  // requestedPermissions, which has a capital P. The new list names cli_probe twice and reads as a
  // set of two.
  repeated.replace(repeated.find(R"("permissions":["cli_probe"])"), 27,
                   R"("permissions":["cli_probe","file_sources","cli_probe"])");
  // This assignment replaces the state that `record` refers into, so `record` is not used from
  // here on.
  state = parse_state(repeated);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->records.at("agent.x").permissions, (PermissionSet{Permission::FileSources, Permission::CliProbe}));
}

TEST(RegistryFile, RefusesStatesItCannotTrust) {
  const struct {
    std::string document;
    std::string fragment;
  } cases[] = {
      {"{}", "missing field `revision`"},
      {R"({"revision":-1,"records":{}})", "`revision`"},
      {R"({"revision":0})", "missing field `records`"},
      {record_json(R"(,"name":"again")"), "duplicate field `name`"},
      {R"({"revision":0,"records":{},"revision":1})", "duplicate field `revision`"},
      {R"({"revision":0,"records":{},"x":{"records":{"a":[],"a":[]}}})", "duplicate field `a`"},
      {record_json(R"(,"capability":7)"), "record `agent.x`: invalid type for `capability`"},
      {R"({"revision":0,"records":{"a":{"id":"a"}}})", "record `a`: missing field `agentId`"},
      {R"({"revision":0,"records":{}} trailing)", "line 1, column"},
      {"{\n  \"revision\": 0,\n  \"records\": {\n}", "line 4, column"},
      {std::string(max_registry_bytes + 1, ' '), "exceeds 4 MiB"},
  };
  std::string unknown = record_json("");
  unknown.replace(unknown.find(R"("requestedPermissions":["cli_probe"])"), 36, R"("requestedPermissions":["network"])");
  for (const auto& [document, fragment] : cases) {
    auto state = parse_state(document);
    // The cut keeps the oversized case from filling the failure message with 4 MiB of spaces.
    ASSERT_FALSE(state) << document.substr(0, 80);
    EXPECT_EQ(state.error().kind(), RegistryErrorKind::StateInvalid);
    EXPECT_NE(state.error().message().find(fragment), std::string::npos) << state.error().message();
  }
  auto state = parse_state(unknown);
  ASSERT_FALSE(state);
  EXPECT_NE(state.error().message().find("unknown variant `network`"), std::string::npos) << state.error().message();
}

TEST(RegistryFile, ARecordIdGivenTwiceReadsAsTheLaterRecordAndIsWrittenOnce) {
  std::string document = record_json("");
  const std::string first = document.substr(document.find(R"("agent.x":)"));
  // Dropping two of the three closing braces leaves one complete record member. It goes in before
  // the same two braces of the document, so records holds agent.x twice, named X and then Later.
  std::string later = first.substr(0, first.size() - 2);
  later.replace(later.find(R"("name":"X")"), 10, R"("name":"Later")");
  document.insert(document.size() - 2, "," + later);

  base::TemporaryDirectory home = base::testing::temporary_directory();
  // The temporary stream closes at the end of this statement, so the text is written out before
  // read_state() runs.
  std::ofstream(home.path() / "registry.json", std::ios::binary) << document;
  RegistryFiles files(home.path(), {});
  auto state = files.read_state();
  ASSERT_TRUE(state) << state.error().message();
  ASSERT_EQ(state->records.size(), 1U);
  EXPECT_EQ(state->records.at("agent.x").name, "Later");

  ASSERT_TRUE(files.write_state(*state));
  const std::string written = registry_text(home.path() / "registry.json");
  EXPECT_EQ(written.find(R"("agent.x":)"), written.rfind(R"("agent.x":)"));
  EXPECT_NE(written.find(R"("name": "Later")"), std::string::npos) << written;
}

TEST(RegistryFile, AStateTooLargeToReadBackIsRefusedBeforeAnythingIsWritten) {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  RegistryFiles files(home.path(), {});
  ASSERT_TRUE(files.write_state(golden_state()));
  const std::string before = registry_text(home.path() / "registry.json");

  RegistryState large = golden_state();
  // The description alone has the full permitted size, so the text around it takes the state over
  // the bound.
  large.records.at("agent.example").description = std::string(max_registry_bytes, 'x');
  auto written = files.write_state(large);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), RegistryError::state_invalid("registry state would exceed 4 MiB"));
  EXPECT_EQ(registry_text(home.path() / "registry.json"), before);
  // A single entry in the folder means that no partial or temporary file stays beside the old
  // registry.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), std::filesystem::directory_iterator()), 1);
}

TEST(RegistryFile, AFileThatCannotBeReadIsAnIoFailure) {
  base::TemporaryDirectory home = base::testing::temporary_directory();
  // A folder in the file's place exists but cannot be read as a file, so the result is Io and not
  // the StateInvalid of a bad document.
  std::filesystem::create_directories(home.path() / "registry.json");
  RegistryFiles files(home.path(), {});
  auto state = files.read_state();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().kind(), RegistryErrorKind::Io);
}

}  // namespace
}  // namespace orvane::extension_runtime
