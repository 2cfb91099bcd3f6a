// What a manifest names must stay out of the data directory, in every spelling of it: refused at
// preview, and a package installed before that check is left out when it would be loaded.

#include <gtest/gtest.h>

#include <map>

#include "orvane/base/build_settings.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/base/try.hpp"
#include "orvane/extension-runtime/extension_registry.hpp"
#include "orvane/extension-runtime/wasm_agent.hpp"
#include "package_fixture.hpp"

namespace orvane::extension_runtime {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Relative to the home directory, because the tests splice it into manifest roots, which have to
// be relative, and append it to home() to get the real directory.
const std::string data_name = ".local/share/" + std::string(base::bundle_identifier);

// The demo agent's manifest with some keys replaced; a write scope brings its permission along.
std::string demo_manifest_with(std::map<std::string, std::string> keys, std::string shared_config = {}) {
  // try_emplace keeps a value the caller already gave, so a case that replaces skill_root or
  // file_source_roots wins over these defaults. Values are raw TOML, which is why they carry their
  // own quotes and brackets.
  keys.try_emplace("skill_root", "\".demo/skills\"");
  keys.try_emplace("file_source_roots", "[\".demo\"]");
  // Validation refuses subagent write scopes that come without their permission, so the list
  // follows the keys. Otherwise a case could be refused for that rule and say nothing about the
  // data directory.
  std::string permissions = "\"file_sources\", \"cli_probe\"";
  if (keys.contains("history_file_roots")) permissions += ", \"history_files\"";
  if (keys.contains("history_sqlite_roots")) permissions += ", \"history_sqlite\"";
  if (keys.contains("subagent_roots") || !shared_config.empty()) permissions += ", \"subagent_files\"";
  std::string text =
      "id = \"agent.demo\"\nname = \"Demo\"\nversion = \"1.0.0\"\npublisher = \"Tests\"\napi_major = 1\n"
      "platforms = [\"linux\"]\ncapabilities = [\"agent.v1\"]\nagent_id = \"demo\"\ncli_program = \"demo-cli\"\n"
      "permissions = [" + permissions + "]\n";
  for (const auto& [key, value] : keys) text += key + " = " + value + "\n";
  // The table has to come last: in TOML a key written after this header would belong to the table
  // and no longer to the manifest itself.
  if (!shared_config.empty()) text += "[subagent_shared_config]\n\"" + shared_config + "\" = [\"agents\"]\n";
  return text;
}

class ManifestPlacesTest : public ::testing::Test {
protected:
  // Both directories exist before a registry is opened or a link is made, so the roots are
  // compared with places that are really on disk.
  void SetUp() override {
    fs::create_directories(data());
    fs::create_directories(xdg());
  }

  fs::path home() const { return root_.path() / "home"; }
  // Where the program keeps its data by default: the place a hostile manifest would aim at.
  fs::path data() const { return home() / data_name; }
  // Lies below home so that a root relative to home, "xdg/" and the bundle identifier, can spell
  // the XDG form of the data directory.
  fs::path xdg() const { return home() / "xdg"; }
  InstallPlaces places() const { return {home(), DataDirectoryBounds::of(data(), home(), xdg().string())}; }

  // Each call opens a new registry on the same data directory, so a second call stands for the
  // program's next start and finds what the first one installed.
  std::shared_ptr<ExtensionRegistry> open() const {
    auto registry = ExtensionRegistry::open(data(), bundled_extensions());
    EXPECT_TRUE(registry.has_value()) << registry.error().message();
    return registry ? *registry : nullptr;
  }

  // Every package goes to the same path and replaces the one before, so a case has to finish its
  // preview and commit before the next package is built.
  fs::path package(const std::string& manifest) const {
    return write_bytes(root_.path() / "incoming/demo.orvx", package_of(manifest, test_guest("demo_agent")));
  }

  base::TemporaryDirectory root_ = base::testing::temporary_directory("manifest-places-");
};

TEST_F(ManifestPlacesTest, EveryRootAtBelowOrAboveTheDataDirectoryIsRefusedAtPreviewNamingItsField) {
  fs::create_directories(home() / "elsewhere");
  // The last case goes through this link. Its root does not spell the data directory's path, so
  // comparing the texts alone would let it pass.
  fs::create_symlink(data(), home() / "elsewhere/orvane");
  const struct {
    const char* why;
    std::map<std::string, std::string> keys;
    std::string shared_config;
    std::string field;
  } cases[] = {
      {"skill root in the working copies", {{"skill_root", "\"" + data_name + "/content/working\""}}, "", "skill_root"},
      {"subagent root in the content", {{"subagent_roots", "[\"" + data_name + "/content\"]"}}, "", "subagent_roots"},
      {"shared file in the data directory", {}, data_name + "/state.json", "subagent_shared_config"},
      {"file root at the data directory", {{"file_source_roots", "[\"" + data_name + "\"]"}}, "", "file_source_roots"},
      {"file root above it", {{"file_source_roots", "[\".demo\", \".local\"]"}}, "", "file_source_roots"},
      {"history root above it", {{"history_file_roots", "[\".local/share\"]"}}, "", "history_file_roots"},
      {"history database in it", {{"history_sqlite_roots", "[\"" + data_name + "/state.sqlite3\"]"}}, "",
       "history_sqlite_roots"},
      {"a spelling with a dot and doubled separators", {{"file_source_roots", "[\".local//share/./" +
                                                          std::string(base::bundle_identifier) + "/\"]"}},
       "", "file_source_roots"},
      {"the XDG data home's form", {{"file_source_roots", "[\"xdg/" + std::string(base::bundle_identifier) + "\"]"}},
       "", "file_source_roots"},
      {"through a link to it", {{"file_source_roots", "[\"elsewhere/orvane/content\"]"}}, "", "file_source_roots"},
  };
  // One registry serves all the cases because none of them may get as far as being installed.
  const auto registry = open();
  for (const auto& [why, keys, shared_config, field] : cases) {
    const fs::path path = package(demo_manifest_with(keys, shared_config));
    auto preview = registry->preview_install(path, places());
    ASSERT_FALSE(preview.has_value()) << why;
    EXPECT_EQ(preview.error().code(), "extension_package") << why;
    ASSERT_TRUE(preview.error().refusal()) << why;
    // The check's name is built from the field: a bad skill_root gives
    // "manifest_skill_root_in_data_directory".
    EXPECT_EQ(preview.error().refusal()->check, "manifest_" + field + "_in_data_directory") << why;
    EXPECT_EQ(preview.error().refusal()->field, field) << why;
    EXPECT_NE(preview.error().message().find(" reaches the data directory "), std::string::npos)
        << why << ": " << preview.error().message();
    // The commit checks again, whatever preview it is handed.
    auto unchecked = registry->preview_install(path);
    // Without places the same package previews well, which shows that the manifest is otherwise
    // valid and that the refusal above comes from the places alone.
    ASSERT_TRUE(unchecked.has_value()) << why << ": " << unchecked.error().message();
    auto committed = registry->commit_install(path, *unchecked, unchecked->manifest.requested_permissions(), places());
    ASSERT_FALSE(committed.has_value()) << why;
    EXPECT_EQ(committed.error().code(), "extension_package") << why;
  }

  // Beside the data directory, next to it or sharing its parent, a root is the extension's.
  const fs::path path = package(demo_manifest_with({{"history_sqlite_roots", "[\".local/share/opencode\"]"},
                                                    {"subagent_roots", "[\".demo/agents\"]"}}));
  // The history root shares .local/share with the data directory, but neither contains the other.
  // The table's ".local/share" root is refused because it contains it.
  auto accepted = registry->preview_install(path, places());
  EXPECT_TRUE(accepted.has_value()) << accepted.error().message();
}

TEST_F(ManifestPlacesTest, APackageInstalledBeforeTheCheckIsLeftOutWithItsReason) {
  // Installed by a program that did not look at the roots: no places given.
  const auto registry = open();
  // Only the second root is at fault. The harmless ".demo" comes first, so the diagnostic below
  // has to pick out the right one.
  const fs::path path = package(demo_manifest_with({{"file_source_roots", "[\".demo\", \"" + data_name + "\"]"}}));
  auto preview = registry->preview_install(path);
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  ASSERT_TRUE(registry->commit_install(path, *preview, preview->manifest.requested_permissions()).has_value());

  const auto next = open();
  UserExtensionLoading loading;
  loading.data_directory = places().data_directory;
  const auto active = next->active_agents(home(), loading);
  // Four is the count of built-in agents; a fifth would mean that the demo agent was loaded after
  // all.
  EXPECT_EQ(active.agents.size(), 4U) << "the built-ins load beside it";
  ASSERT_EQ(active.diagnostics.size(), 1U);
  EXPECT_EQ(active.diagnostics[0].extension_id, "agent.demo");
  EXPECT_EQ(active.diagnostics[0].code, "extension_unavailable");
  // The root appears as the manifest spells it, relative to home, and the data directory as its
  // full path.
  EXPECT_EQ(active.diagnostics[0].message,
            "file_source_roots " + data_name + " reaches the data directory " + data().string());
}

}  // namespace
}  // namespace orvane::extension_runtime
