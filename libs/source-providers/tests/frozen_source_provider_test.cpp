/*
 * Checks that a FrozenSourceProvider keeps its stored descriptor and refuses work, yet can still
 * release cached data. The fixture prepares a home, a cache path below it, a git script with a run
 * log, and one system git object shared by the providers. The first test tries the operations
 * under three reasons and then looks for side effects. The second fills the cache through an
 * active GithubProvider and releases the source through a frozen one on the same cache.
 */
#include "orvane/source-providers/frozen_source_provider.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "git_fixture.hpp"
#include "github_fixture.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/source-contracts/stable_ids.hpp"

namespace orvane::source_providers {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using source_contracts::KnownProviderSource;
using source_contracts::SourceCancellationToken;
using source_contracts::SourceProviderAvailability;
using source_contracts::SourceProviderDescriptor;
using source_contracts::SourceProviderError;
using source_contracts::SourceProviderId;

class FrozenProvider : public ::testing::Test {
protected:
  // Declared first because the paths below are built from it, and members are initialised in
  // declaration order. It is also destroyed last.
  base::TemporaryDirectory temp = base::testing::temporary_directory("orvane-frozen-");
  fs::path home = temp.path() / "home";
  // The constructor does not create this folder. As it lies below home, the check that home is
  // empty also shows that nothing was cached.
  fs::path cache = home / "data" / "git-cache";
  fs::path git = temp.path() / "git";
  fs::path runs = temp.path() / "runs.log";
  std::shared_ptr<FixedSystemGit> system = nullptr;
  SourceProviderId id = SourceProviderId::unchecked("example.skills");

  FrozenProvider() {
    fs::create_directories(home);
    // The script and its log lie outside home, so writing them does not disturb that check. The
    // file URL points at the folder where the second test puts its repository.
    write_github_git(git, "file://" + (temp.path() / "remotes").string() + "/", {}, runs);
    system = ready_system_git(git);
  }

  SourceProviderDescriptor stored() const {
    SourceProviderDescriptor descriptor;
    descriptor.id = id;
    descriptor.display_name = "Example skills";
    descriptor.removable = true;
    // Stored as available, so the comparison in the first test proves that freezing replaces the
    // availability and leaves the other fields alone.
    descriptor.availability = SourceProviderAvailability::available();
    source_contracts::SourceInputField url;
    url.key = "url";
    url.label = "Address";
    descriptor.add_form = source_contracts::SourceInputForm{{url}};
    return descriptor;
  }

  FrozenSourceProvider frozen(std::string_view reason) const {
    return FrozenSourceProvider(stored(), cache, system, host_services::HostProcess(), reason);
  }
};

TEST_F(FrozenProvider, KeepsTheStoredDescriptorAndRefusesWithoutTouchingAnything) {
  // One error is expected for all three reasons; the reason itself shows only in the descriptor's
  // availability.
  const SourceProviderError inactive("provider_unavailable", "Source extension is inactive", false);
  for (const std::string_view reason : {frozen_reason_disabled, frozen_reason_removed, frozen_reason_not_loaded}) {
    const auto provider = frozen(reason);
    SourceProviderDescriptor expected = stored();
    expected.availability = SourceProviderAvailability::unavailable("provider_unavailable", std::string(reason));
    EXPECT_EQ(provider.descriptor(), expected) << reason;

    const SourceCancellationToken token;
    const source_contracts::ProviderOperationContext context{token, nullptr};
    // The input uses the form's own "url" key, so the refusal does not come from an unknown field.
    EXPECT_EQ(provider.add({{"url", "git@github.com:o/n.git"}}, token).error(), inactive);
    EXPECT_EQ(provider.refresh(std::nullopt, {}, token).error(), inactive);
    EXPECT_EQ(provider.refresh_with_context("source", {}, context).error(), inactive);
    // A grouped add answers once per input even when refusing: three inputs give three errors, not
    // one for the whole call.
    const auto grouped = provider.add_many_with_context({{{"url", "a"}}, {{"url", "b"}}, {{"url", "c"}}}, context);
    ASSERT_EQ(grouped.size(), 3u);
    for (const auto& result : grouped) EXPECT_EQ(result.error(), inactive);
    const source_contracts::ProviderSourceDiscoveryRequest all{source_contracts::ProviderSourceDiscoveryRequest::All{}};
    // Discovery is refused as unsupported, with a different code from the inactive error of add,
    // refresh and read.
    EXPECT_EQ(provider.discover(all, token).error().code(), "operation_not_supported");
    EXPECT_EQ(provider.discover_with_context(all, context).error().code(), "operation_not_supported");
    source_contracts::ProviderReadRequest read;
    read.relative_path = "skills/a";
    EXPECT_EQ(provider.read(read, token).error(), inactive);
    const KnownProviderSource source{"s", "o/n", "n", "git@github.com:o/n.git", std::string(40, 'a'), {}, {}};
    // Member versions have no error to carry here, so a frozen provider answers with nullopt.
    EXPECT_EQ(provider.member_versions(source, token), std::nullopt);
    EXPECT_EQ(provider.browser_address(source).error().code(), "source_management_not_supported");
  }
  // Checked after the loop, so the shared counter, the run log and the home folder cover the calls
  // made under all three reasons.
  EXPECT_EQ(system->calls, 0);
  EXPECT_FALSE(fs::exists(runs));
  EXPECT_TRUE(fs::is_empty(home));
}

TEST_F(FrozenProvider, ReleaseRemovesWhatTheActiveProviderCached) {
  BareRemote remote(temp.path() / "remotes" / "owner" / "skills.git");
  remote.commit({{"s/SKILL.md", manifest("s")}});
  // Uses the same cache path and system git as frozen(), so the frozen provider meets files laid
  // out by the active one.
  const GithubProvider active(cache, system, host_services::HostProcess(), std::chrono::seconds(60));
  auto taken = active.snapshot_prepared(id, "owner/skills", "Skills", github_remote("owner/skills.git"), "HEAD", "",
                                        nlohmann::json{{"version", 1}}, {}, {}, nullptr);
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  // The source id is derived from the same provider id and "owner/skills" key as the snapshot. The
  // paths checked at the end are built from it, so another id would make those checks look in the
  // wrong place.
  const KnownProviderSource source{source_contracts::stable_source_id(id, "owner/skills"), taken->provider_key,
                                   taken->name, taken->locator, taken->revision, {}, {}};
  ASSERT_TRUE(active.prepare_directory(source, "s", {}).has_value());

  ASSERT_TRUE(frozen(frozen_reason_removed).release(source).has_value());
  // Cached data is found by source id in two places, a repository named "<id>.git" and a folder
  // under "browse", and release must leave neither.
  EXPECT_FALSE(fs::exists(cache / (source.source_id + ".git")));
  EXPECT_FALSE(fs::exists(cache / "browse" / source.source_id));
}

}  // namespace
}  // namespace orvane::source_providers
