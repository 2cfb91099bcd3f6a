// Installing a user's extension package through a runtime: preview, then commit with the
// preview handed back; the new record waits for the next start.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "orvane/bootstrap/runtime.hpp"
#include "package_fixture.hpp"
#include "runtime_fixture.hpp"

namespace orvane::bootstrap {
namespace {

using runtime_testing::RuntimeTest;
namespace packages = extension_runtime::testing;

// Ids are compared whole, so a longer id that merely starts with the one asked for does not count
// as a match.
bool has_id(const std::vector<std::string>& ids, std::string_view id) { return std::ranges::find(ids, id) != ids.end(); }

// Follows one package through two runtimes on the same data: the first previews, refuses a stale
// commit and accepts a good one, and the second shows the result as active.
TEST_F(RuntimeTest, AUserPackageIsPreviewedThenCommittedForTheNextStart) {
  const auto package = packages::write_bytes(
      root.path() / "incoming/demo.orvx",
      packages::package_of(packages::agent_manifest(), packages::test_guest("demo_agent")));
  auto runtime = open();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();

  auto preview = (*runtime)->preview_extension_install(package);
  ASSERT_TRUE(preview.has_value()) << preview.error().detail();
  // The same file is previewed twice with no commit in between. If a preview moved the registry
  // revision, a preview handed back later would already be out of date when it is committed.
  auto again = (*runtime)->preview_extension_install(package);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->token, preview->token) << "a preview writes nothing";
  EXPECT_EQ(again->registry_revision, preview->registry_revision);

  // The record travels as JSON between the two steps.
  auto carried = extension_runtime::install_preview_from_json(nlohmann::json::parse(to_json(*preview).dump()));
  ASSERT_TRUE(carried.has_value()) << carried.error().message();
  // Only the revision differs from the good preview: had the preview seen 4, this copy would claim
  // 5. All requested permissions are still granted, so the refusal can come only from the revision
  // mismatch.
  auto stale = *carried;
  stale.registry_revision += 1;
  auto refused = (*runtime)->commit_extension_install(package, stale, stale.manifest.requested_permissions());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), RuntimeError::Kind::Extension);
  EXPECT_EQ(refused.error().stable_code(), "extension_preview_expired");

  // Commits the copy that went through JSON, not the original preview, so a field the commit needs
  // and the conversion dropped would show up here. It also relies on the refused attempt leaving
  // the revision alone, or this copy would be stale too.
  auto committed = (*runtime)->commit_extension_install(package, *carried, carried->manifest.requested_permissions());
  ASSERT_TRUE(committed.has_value()) << committed.error().detail();
  EXPECT_TRUE(has_id(committed->pending_ids, "agent.demo"));
  EXPECT_FALSE(has_id(committed->active_ids, "agent.demo")) << "it takes effect at the next start";
  EXPECT_EQ(committed->active_ids, (*runtime)->active_extension_ids());
  // Releases the first runtime before the same data is opened again. The expected still holds a
  // value afterwards, but its pointer is empty, so later steps must go through the reopened
  // runtime.
  runtime->reset();

  auto reopened = open();
  ASSERT_TRUE(reopened.has_value()) << reopened.error().detail();
  EXPECT_TRUE(has_id((*reopened)->active_extension_ids(), "agent.demo"));
}

// Takes the registry revision first, provokes one refused preview and one refused commit, then
// compares the revision again.
TEST_F(RuntimeTest, InstallRefusalsKeepTheRegistryAsItWas) {
  const auto not_a_package = root.path() / "notes.orvx";
  runtime_testing::run("printf 'plain text' > '" + not_a_package.string() + "'");
  const auto package = packages::write_bytes(
      root.path() / "incoming/demo.orvx",
      packages::package_of(packages::agent_manifest(), packages::test_guest("demo_agent")));
  auto runtime = open();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
  auto before = (*runtime)->extension_snapshot();
  ASSERT_TRUE(before.has_value());

  // The file exists and has the same extension as a real package, so the refusal rests on its
  // content.
  auto unreadable = (*runtime)->preview_extension_install(not_a_package);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().stable_code(), "extension_package_invalid");

  // Previewed before shutdown is requested, so the commit below gets a valid, current preview and
  // closing is the one reason left to refuse it.
  auto preview = (*runtime)->preview_extension_install(package);
  ASSERT_TRUE(preview.has_value()) << preview.error().detail();
  (*runtime)->request_shutdown();
  auto closing = (*runtime)->commit_extension_install(package, *preview, preview->manifest.requested_permissions());
  ASSERT_FALSE(closing.has_value());
  EXPECT_EQ(closing.error().stable_code(), "runtime_closing");
  EXPECT_TRUE((*runtime)->preview_extension_install(package).has_value()) << "a preview is a query";
  auto after = (*runtime)->extension_snapshot();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->revision, before->revision);
}

}  // namespace
}  // namespace orvane::bootstrap
