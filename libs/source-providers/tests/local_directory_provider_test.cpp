/*
 * Runs the local folder provider through the life of a source: adding it, reading and checking its
 * members, refreshing it, and moving its configuration to another home. Most tests add a real
 * folder, turn the snapshot into a saved record and hand that record back to the provider, as a
 * caller would. Between the steps they delete folders to see which losses are answers and which
 * are errors. Error codes, messages and retry flags are compared exactly.
 */
#include "orvane/source-providers/local_directory_provider.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/source-contracts/portable_source_configuration.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"
#include "orvane/source-contracts/stable_ids.hpp"
#include "local_directory_fixture.hpp"
#include "tree_fixture.hpp"

namespace orvane::source_providers {
namespace {

namespace fs = std::filesystem;
using source_contracts::KnownProviderSource;
using source_contracts::ProviderMemberCheckRequest;
using source_contracts::ProviderMemberCheckResult;
using source_contracts::ProviderRefreshCoverage;
using testing::make_skill;

class LocalDirectory : public testing::LocalDirectoryFixture {
protected:
  // `home` is the same directory the provider was built with. The skill under `node_modules` is
  // there to be left out by the scan, and the link leads to a folder that is accepted under its
  // real path.
  void SetUp() override {
    home = temp.path() / "home";
    project = home / "code" / "project";
    make_skill(project / "skills" / "alpha");
    make_skill(project / "skills" / "beta");
    make_skill(project / "node_modules" / "hidden-dep");
    fs::create_directory_symlink(project, home / "project-link");
  }
};

TEST_F(LocalDirectory, AddRefusals) {
  struct Case {
    source_contracts::SourceAddInput input;
    std::string_view code;
    std::string_view message;
    std::optional<std::string> field;
  };
  // `/code/..` is home under another spelling, so comparing the text alone would miss it. A tilde
  // is not expanded and counts as a relative path. The no-break and ideographic spaces count as
  // blank, just like ordinary ones. Only a missing value names the field.
  const Case cases[] = {
      {{{"path", home.string()}}, "invalid_input", "home is not a project root", std::nullopt},
      {{{"path", home.string() + "/code/.."}}, "invalid_input", "home is not a project root", std::nullopt},
      {{{"path", (home / "project-link").string()}}, "unsafe_source", "local source must be a real directory",
       std::nullopt},
      {{{"path", "code/project"}}, "invalid_input", "local source must use an absolute path", std::nullopt},
      {{{"path", "~/code/project"}}, "invalid_input", "local source must use an absolute path", std::nullopt},
      {{{"path", "   "}}, "invalid_input", "source field is required: path", "path"},
      {{{"path", "\u00a0\u3000\t"}}, "invalid_input", "source field is required: path", "path"},
      {{}, "invalid_input", "source field is required: path", "path"},
  };
  for (const auto& c : cases) {
    auto added = provider.add(c.input, token);
    ASSERT_FALSE(added.has_value()) << c.message;
    EXPECT_EQ(added.error().code(), c.code);
    EXPECT_EQ(added.error().message(), c.message);
    EXPECT_EQ(added.error().field, c.field);
    EXPECT_FALSE(added.error().retryable);
  }
}

// A path that names no folder is a mistake in the input, named with the path; the data
// directory, anything inside it and anything holding it would list the library's own store.
TEST_F(LocalDirectory, PathsThatCannotBeASourceAreRefusedByName) {
  // The data directory lies beside `project`, so `home/code` contains both and is refused, while
  // `project` alone is accepted.
  const fs::path data = home / "code" / "data";
  fs::create_directories(data / "content");
  std::ofstream(home / "notes.txt") << "not a folder";
  const LocalDirectoryProvider guarded(home, data);
  const std::string outside_data =
      "local source must not be the data directory, a folder inside it or a folder that contains it: ";
  // `notes.txt/below` goes through a regular file; it is reported as not existing, like a plain
  // missing path. The last three cases are the data directory itself, a folder inside it and one
  // that holds it.
  const std::pair<fs::path, std::string> cases[] = {
      {home / "nowhere", "local source does not exist: "},
      {home / "notes.txt" / "below", "local source does not exist: "},
      {home / "notes.txt", "local source is not a folder: "},
      {data, outside_data},
      {data / "content", outside_data},
      {home / "code", outside_data},
  };
  for (const auto& [path, why] : cases) {
    auto added = guarded.add({{"path", path.string()}}, token);
    ASSERT_FALSE(added.has_value()) << path;
    EXPECT_EQ(added.error().code(), "invalid_input") << path;
    // Folders are named as resolved, paths that name none as given.
    const fs::path named = fs::is_directory(path) ? fs::canonical(path) : path;
    EXPECT_EQ(added.error().message(), why + named.string());
    EXPECT_EQ(added.error().field, std::optional<std::string>("path"));
    EXPECT_FALSE(added.error().retryable);
  }
  // A folder beside the data directory is still a source.
  EXPECT_TRUE(guarded.add({{"path", project.string()}}, token).has_value());
}

TEST_F(LocalDirectory, AddScansReadsAndChecksMembers) {
  auto added = provider.add({{"path", project.string()}}, token);
  ASSERT_TRUE(added.has_value()) << added.error().message();
  // The key is the resolved path, so one folder reached by different spellings gets one key.
  EXPECT_EQ(added->provider_key, fs::canonical(project).string());
  EXPECT_EQ(added->locator, added->provider_key);
  EXPECT_EQ(added->name, "project");
  EXPECT_EQ(added->metadata, (nlohmann::json{{"version", 1}}));
  // Only `alpha` and `beta` are members; the skill under `node_modules` is not.
  ASSERT_EQ(added->members.size(), 2u);
  const auto& member = added->members[0];
  EXPECT_EQ(member.relative_path, "skills/alpha");

  // From here on the provider gets the saved record, not the snapshot that `add` returned.
  const KnownProviderSource source = saved(*added);
  source_contracts::ProviderReadRequest read;
  read.source = source;
  read.item_id = "item";
  read.name = member.name;
  read.relative_path = member.relative_path;
  read.read_token = member.read_token;
  auto bundle = provider.read(read, token);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();

  auto present = provider.check_member(ProviderMemberCheckRequest{source, "skills/alpha"}, token);
  ASSERT_TRUE(present.has_value()) << present.error().message();
  const auto* found = std::get_if<ProviderMemberCheckResult::Present>(&present->value);
  ASSERT_NE(found, nullptr);
  // The hash from the check and the hash of the content actually read must agree, or an unchanged
  // member would look changed.
  EXPECT_EQ(found->member.content_hash, bundle->content_hash());

  // The skill exists on disk, but the scan leaves it out. Calling it missing would be wrong, so
  // the check returns an error instead.
  auto hidden = provider.check_member(ProviderMemberCheckRequest{source, "node_modules/hidden-dep"}, token);
  ASSERT_FALSE(hidden.has_value());
  EXPECT_EQ(hidden.error().code(), "source_io");
  EXPECT_EQ(hidden.error().message(), "Skill member could not be represented by the source snapshot");
  EXPECT_TRUE(hidden.error().retryable);

  // A deleted member is a successful answer of Missing, not an error, so callers can tell it from
  // a check that failed.
  fs::remove_all(project / "skills" / "beta");
  auto gone = provider.check_member(ProviderMemberCheckRequest{source, "skills/beta"}, token);
  ASSERT_TRUE(gone.has_value());
  EXPECT_TRUE(std::holds_alternative<ProviderMemberCheckResult::Missing>(gone->value));

  // `./` names no member once the dot is dropped.
  auto empty = provider.check_member(ProviderMemberCheckRequest{source, "./"}, token);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().code(), "invalid_input");
}

// When the source folder is itself the skill, the member takes the folder's name, `solo`, as its
// relative path. The content path is empty, because reading starts at the source root; using
// `solo` there would look for `solo/solo`.
TEST_F(LocalDirectory, SourceThatIsOneSkillIsCheckedAtItsRoot) {
  make_skill(home / "solo");
  auto added = provider.add({{"path", (home / "solo").string()}}, token);
  ASSERT_TRUE(added.has_value()) << added.error().message();
  ASSERT_EQ(added->members.size(), 1u);
  EXPECT_EQ(added->members[0].relative_path, "solo");
  EXPECT_EQ(added->members[0].read_token["contentPath"], "");

  // The check walks the saved source plainly; it finds the root skill under the same path.
  auto checked = provider.check_member(ProviderMemberCheckRequest{saved(*added), "solo"}, token);
  ASSERT_TRUE(checked.has_value()) << checked.error().message();
  const auto* present = std::get_if<ProviderMemberCheckResult::Present>(&checked->value);
  ASSERT_NE(present, nullptr);
  EXPECT_EQ(present->member.relative_path, "solo");
  // Nothing changed on disk between the two scans, so the revision must be equal.
  EXPECT_EQ(present->snapshot.revision, added->revision);
  source_contracts::ProviderReadRequest read;
  read.source = saved(*added);
  read.name = "solo";
  read.relative_path = "solo";
  read.read_token = added->members[0].read_token;
  auto bundle = provider.read(read, token);
  ASSERT_TRUE(bundle.has_value()) << bundle.error().message();
  EXPECT_EQ(present->member.content_hash, bundle->content_hash());
}

TEST_F(LocalDirectory, RefreshKeepsFailedSourcesAsTheyWere) {
  std::vector<KnownProviderSource> sources;
  for (const char* name : {"a", "b", "c"}) {
    make_skill(home / name / "skill");
    auto added = provider.add({{"path", (home / name).string()}}, token);
    ASSERT_TRUE(added.has_value());
    sources.push_back(saved(*added));
  }
  // The folder goes away after its record was saved, so the provider is asked to refresh a source
  // it can no longer read.
  fs::remove_all(home / "b");
  // No target means all the given sources. One unreadable source does not fail the call: three
  // sources give two snapshots and one error.
  auto refreshed = provider.refresh(std::nullopt, sources, token);
  ASSERT_TRUE(refreshed.has_value());
  EXPECT_EQ(refreshed->snapshots.size(), 2u);
  ASSERT_EQ(refreshed->errors.size(), 1u);
  EXPECT_EQ(refreshed->errors[0].code(), "source_io");
  // The field carries the source id, which tells the caller which record to leave as it was.
  EXPECT_EQ(refreshed->errors[0].field, sources[1].source_id);
  // For a whole refresh the listed id is that of the source that failed; for the targeted refresh
  // below it is that of the source asked for.
  EXPECT_EQ(refreshed->coverage, (ProviderRefreshCoverage{ProviderRefreshCoverage::Kind::Provider, {sources[1].source_id}}));

  // `b` is still gone, but a refresh aimed at `c` does not report it.
  auto targeted = provider.refresh(sources[2].source_id, sources, token);
  ASSERT_TRUE(targeted.has_value());
  EXPECT_EQ(targeted->coverage, (ProviderRefreshCoverage{ProviderRefreshCoverage::Kind::Targeted, {sources[2].source_id}}));
  ASSERT_EQ(targeted->snapshots.size(), 1u);
  EXPECT_EQ(targeted->snapshots[0].revision, sources[2].revision);

  // An unknown id fails the whole call, unlike a known source that cannot be read.
  auto unknown = provider.refresh(std::string_view("nope"), sources, token);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code(), "source_not_found");
  EXPECT_EQ(unknown.error().message(), "source was not found: nope");
}

// Compares the JSON form, whose keys and values are what a reader of the descriptor depends on.
TEST_F(LocalDirectory, DescriptorOffersThePathForm) {
  const auto json = source_contracts::to_json(provider.descriptor());
  EXPECT_EQ(json["id"], "local-directory");
  EXPECT_EQ(json["displayName"], "Local path");
  EXPECT_EQ(json["displayGroup"], "project-history");
  EXPECT_EQ(json["discoveryMode"], "configured");
  EXPECT_EQ(json["tabOrder"], 100);
  EXPECT_EQ(json["refreshScopes"], (nlohmann::json{"provider", "source"}));
  EXPECT_EQ(json["presentation"]["emptySourceVisibility"], "hidden_always");
  const auto& field = json["addForm"]["fields"][0];
  EXPECT_EQ(field["key"], "path");
  EXPECT_EQ(field["label"], "Local path");
  EXPECT_EQ(field["labelKey"], "discovery.localDirectory");
  EXPECT_EQ(field["kind"], "text");
  EXPECT_EQ(field["required"], true);
  // Read from the descriptor itself and not from its JSON form.
  EXPECT_EQ(provider.descriptor().add_form->fields[0].cardinality, source_contracts::SourceInputFieldCardinality::Single);
  EXPECT_TRUE(field["defaultValue"].is_null());
  // Sources come only from what the user adds, so a request to discover them is refused.
  EXPECT_FALSE(provider.discover(source_contracts::ProviderSourceDiscoveryRequest{}, token).has_value());
}

TEST_F(LocalDirectory, ExportAndRestoreMoveBetweenHomes) {
  auto added = provider.add({{"path", project.string()}}, token);
  ASSERT_TRUE(added.has_value());
  auto exported = provider.export_configuration(saved(*added));
  ASSERT_TRUE(exported.has_value()) << exported.error().message();
  // The home prefix is cut off, leaving `code/project`, so the locator does not depend on where
  // the first home was.
  EXPECT_EQ(source_contracts::write_portable_locator(exported->locator), R"({"type":"homeRelative","path":"code/project"})");

  // Nothing is created under this second home, so restoring must work before the folder exists
  // there.
  base::TemporaryDirectory other = base::testing::temporary_directory();
  LocalDirectoryProvider elsewhere(other.path());
  auto restored = elsewhere.restore_configuration(exported->source_object("local-directory", "project"), std::nullopt);
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  // Only the home is resolved; fs::canonical would throw on the full path, which does not exist.
  EXPECT_EQ(restored->locator, fs::canonical(other.path()).string() + "/code/project");
  EXPECT_EQ(restored->metadata, (nlohmann::json{{"version", 1}}));

  // The same locator under another provider's id must be refused.
  auto wrong = elsewhere.restore_configuration(exported->source_object("agent-filesystem", "project"), std::nullopt);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().code(), "invalid_saved_configuration");
}

}  // namespace
}  // namespace orvane::source_providers
