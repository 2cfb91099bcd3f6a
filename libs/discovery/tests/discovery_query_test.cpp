// The discovery query: its JSON, providers that saved sources name but that are not loaded,
// candidates whose content cannot be read, and the update results of finished refreshes.

#include <gtest/gtest.h>

#include "feature_fixture.hpp"

namespace orvane::discovery::testing {
namespace {

class DiscoveryQueryTest : public FeatureTest {
protected:
  // Saves one local source holding the given skills. The feature object is a temporary, but the
  // source stays in the fixture's storage, so a later feature built with other providers still
  // finds it. An ASSERT here returns from this helper only, not from the calling test.
  void add_local(std::string_view name, std::vector<std::string> skills) {
    auto added = feature({local}).add_sources_with_id(id("local-directory"), {path_input(folder(name, std::move(skills)))},
                                                      token, 1, std::nullopt);
    ASSERT_TRUE(added.has_value() && added->succeeded.size() == 1u);
  }
};

// Answers a conflict read failure with the code set for the candidate's name.
class ScriptedConflicts final : public feature::CandidateConflictProjector {
public:
  std::expected<std::optional<sources::DiscoveryConflict>, SourceLifecycleError> project_conflict(
      const sources::StoredItem& item) override {
    // Looks the item up by name; a name without an entry has no conflict. Each scripted error
    // passes `true` as its last argument, so a `false` expected in a read issue must follow from
    // the code and not from this flag.
    if (const auto code = failures.find(item.name); code != failures.end()) {
      return std::unexpected(SourceLifecycleError(SourceProviderError(code->second, "read failed", true)));
    }
    return std::nullopt;
  }
  // Read on each call, so assigning a new map changes the next query of a feature that already
  // holds this object.
  std::map<std::string, std::string> failures;
};

TEST_F(DiscoveryQueryTest, TheSnapshotHoldsExactlyItsKeysAndListsUnloadedProvidersLast) {
  add_local("folder", {"alpha"});
  // Only the scripted provider is loaded now; the saved local source's provider is not.
  auto discovery = feature({scripted});
  auto snapshot = discovery.query();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();

  const auto json = feature::to_json(*snapshot);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // The comparison covers order as well as names. The expected order isn't alphabetical, so the
  // JSON has to keep insertion order. No "storageIssues" key appears, because this snapshot has
  // none.
  EXPECT_EQ(keys, (std::vector<std::string>{"providers", "sources", "operations"}));

  ASSERT_EQ(snapshot->providers.size(), 2u);
  EXPECT_EQ(snapshot->providers[0].id.text(), "scripted");
  // Compares the exact text, so a renamed, moved or added key fails here. With no descriptor to
  // ask, the entry repeats the id as its display name and offers no refresh scopes and no add
  // form.
  EXPECT_EQ(json["providers"][1].dump(),
            R"({"id":"local-directory","displayName":"local-directory","tabVisible":true,"tabOrder":100,)"
            R"("availability":{"state":"unavailable","code":"provider_unavailable","message":"Source provider is not loaded"},)"
            R"("discoveryMode":"configured","refreshScopes":[],"removable":true,"supportedKinds":["skill"],"addForm":null})");
  ASSERT_EQ(snapshot->sources.size(), 1u);
  // The saved source is still listed when its provider is absent; only its status tells the
  // difference.
  EXPECT_EQ(snapshot->sources[0].status, sources::SourceStatus::ProviderUnavailable);
  EXPECT_EQ(snapshot->operations.size(), 1u);

  // The provider list reads the saved ids; a provider both loaded and used is listed once.
  auto providers = feature({local, scripted}).providers();
  ASSERT_TRUE(providers.has_value());
  ASSERT_EQ(providers->size(), 2u);
  EXPECT_TRUE((*providers)[0].availability.is_available());

  feature::DiscoverySnapshot filled;
  // With one issue present the fourth key appears, in contrast to the three keys checked earlier.
  filled.storage_issues = {{"ingest_prepared", "op-1"}};
  EXPECT_EQ(feature::to_json(filled).dump(),
            R"({"providers":[],"sources":[],"operations":[],"storageIssues":[{"code":"ingest_prepared","operationId":"op-1"}]})");
}

TEST_F(DiscoveryQueryTest, ACandidateWhoseContentCannotBeReadIsMarkedUnlessTheReasonIsNotAReadFailure) {
  add_local("folder", {"alpha", "beta", "gamma"});
  auto conflicts = std::make_shared<ScriptedConflicts>();
  // Covers three outcomes in one query: alpha fails with one code, beta with another, and gamma
  // has no entry and serves as the control.
  conflicts->failures = {{"alpha", "network"}, {"beta", "unsafe_content"}};
  auto discovery = feature({local}, conflicts);
  auto snapshot = discovery.query();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
  const auto& items = snapshot->sources.at(0).items;
  ASSERT_EQ(items.size(), 3u);
  // No conflict was projected for alpha, yet it is marked as conflicting: content that can't be
  // read counts as a conflict instead of passing as free of one.
  EXPECT_TRUE(items[0].name_conflict);
  EXPECT_EQ(items[0].content_read_issue, (sources::ContentReadIssue{"network", true}));
  // Same flag in the scripted error as for alpha, but `false` here, so the code decides it.
  EXPECT_EQ(items[1].content_read_issue, (sources::ContentReadIssue{"unsafe_content", false}));
  EXPECT_FALSE(items[2].name_conflict);
  EXPECT_FALSE(items[2].content_read_issue.has_value());

  // Replaces the whole map, so alpha and beta read normally again. This code is not treated as a
  // read failure of one candidate: it ends the entire query with an error instead of marking
  // gamma.
  conflicts->failures = {{"gamma", "library_failed"}};
  auto failed = discovery.query();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "library_failed");
}

// A provider with member versions, so that refreshes give update results.
class VersionedProvider final : public source_contracts::SourceProviderCapability {
public:
  // Reuses the scripted provider's descriptor and `add` by holding one inside, since that class is
  // final, and then edits its public descriptor.
  VersionedProvider() : inner_("versioned") {
    inner_.descriptor_.management_capabilities = std::set{source_contracts::SourceManagementCapability::MemberVersions};
    inner_.descriptor_.removable = true;
  }
  SourceProviderDescriptor descriptor() const override { return inner_.descriptor(); }
  Result<ProviderSourceSnapshot> add(const SourceAddInput& input, const SourceCancellationToken& token) const override {
    return inner_.add(input, token);
  }
  Result<ProviderRefreshResult> refresh(std::optional<std::string_view> target, const std::vector<KnownProviderSource>& known,
                                        const SourceCancellationToken&) const override {
    if (fail) return std::unexpected(SourceProviderError("network", "offline", true));
    ProviderRefreshResult result;
    // Claims coverage of the requested target only, so sources outside it aren't reported as
    // missing by this answer.
    result.coverage = {source_contracts::ProviderRefreshCoverage::Kind::Targeted, {std::string(target.value_or(""))}};
    for (const auto& source : known) {
      // Keeps the provider key of the known source, so the snapshot describes that same source.
      // The member changes, though: adding "s" gave "skills/s", and a refresh gives "skills/x".
      if (target && source.source_id == *target) result.snapshots.push_back(ScriptedProvider::source(source.provider_key, {"skills/x"}));
    }
    return result;
  }
  Result<std::optional<source_contracts::SourceMemberVersions>> member_versions(const KnownProviderSource& source,
                                                                                const SourceCancellationToken&) const override {
    // The path must match the member that `refresh` reports, and the revision is echoed from the
    // source asked about.
    return source_contracts::SourceMemberVersions{source.revision, {{"skills/x", "v1"}}};
  }
  Result<content_contracts::ContentBundle> read(const source_contracts::ProviderReadRequest&,
                                                const SourceCancellationToken&) const override {
    return std::unexpected(SourceProviderError("source_io", "not readable", true));
  }
  Result<void> release(const KnownProviderSource&) const override { return {}; }
  // Checked on each refresh, so a test can let some succeed and then make the next one fail.
  bool fail = false;

private:
  ScriptedProvider inner_;
};

TEST_F(DiscoveryQueryTest, EachSourcesUpdateResultStaysOnlyUnderItsLatestRefresh) {
  auto versioned = std::make_shared<VersionedProvider>();
  auto discovery = feature({versioned});
  ASSERT_TRUE(discovery.add_sources_with_id(id("versioned"), {{{"path", "s"}}, {{"path", "t"}}}, token, 1, std::nullopt)
                  .has_value());
  const auto sources = saved().sources;
  ASSERT_EQ(sources.size(), 2u);
  // The operation id is chosen by the test, which lets the results be looked up under that id
  // afterwards.
  const auto refresh = [&](std::string op, std::vector<std::string> ids) {
    return discovery.refresh_sources_with_options_and_id(RefreshTarget{RefreshTarget::Sources{std::move(ids)}}, token, 1,
                                                         std::move(op));
  };
  const auto ids_under = [&](std::string_view op) {
    std::vector<std::string> ids;
    const auto results = discovery.source_update_results(op);
    EXPECT_TRUE(results.has_value());
    for (const auto& result : *results) ids.push_back(result.source_id);
    return ids;
  };
  ASSERT_TRUE(refresh("first", {sources[0].id}).has_value());
  ASSERT_TRUE(refresh("second", {sources[0].id, sources[1].id}).has_value());
  // The first source was refreshed under both ids, so its result moved from "first" to "second".
  // "first" covered nothing else and is now empty, while "second" holds both sources.
  EXPECT_TRUE(ids_under("first").empty());
  EXPECT_EQ(ids_under("second"), (std::vector<std::string>{sources[0].id, sources[1].id}));

  versioned->fail = true;
  // The call itself returns a value even though the provider failed; the failure shows in the
  // stored operation's state.
  ASSERT_TRUE(refresh("failing", {sources[0].id}).has_value());
  EXPECT_EQ(stored("failing")->state, SourceOperationState::Failed);
  // A failed refresh doesn't displace earlier results, so both sources keep theirs under "second".
  EXPECT_EQ(ids_under("second").size(), 2u);
  // An id that no operation used gives an empty list, not an error.
  EXPECT_TRUE(ids_under("never").empty());

  // Removing a source drops its results and keeps the others'.
  ASSERT_TRUE(discovery.remove_source_with_id(sources[0].id, std::nullopt).has_value());
  EXPECT_EQ(ids_under("second"), std::vector<std::string>{sources[1].id});
}

TEST_F(DiscoveryQueryTest, OpeningNeedsAnOpenerBeforeAnythingIsPrepared) {
  add_local("folder", {"alpha"});
  auto discovery = feature({local});
  const std::string source = saved().sources.at(0).id;
  auto refused = discovery.open_source_directory(source, token);
  ASSERT_FALSE(refused.has_value());
  // This wording belongs to the absent opener. The later refusal has a different message, which is
  // how the test tells the two causes apart.
  EXPECT_EQ(refused.error().message(), "source operation is not supported: directory opening");
  EXPECT_EQ(discovery.open_source_browser(source).error().message(),
            "source operation is not supported: browser opening");

  // With an opener, the provider's refusal to prepare comes back and nothing is opened.
  class Opener final : public feature::SourceDirectoryOpener {
  public:
    std::expected<void, DiscoveryError> open(const std::filesystem::path&) override {
      ++opened;
      return {};
    }
    // Counts calls, so zero at the end proves that the opener wasn't reached.
    int opened = 0;
  };
  auto opener = std::make_shared<Opener>();
  // Attached to the existing feature object, so the same source and provider are tried again with
  // only the opener changed.
  discovery.with_directory_opener(opener);
  auto unsupported = discovery.open_source_directory(source, token);
  ASSERT_FALSE(unsupported.has_value());
  // Naming `LocalDirectory` instead of "directory opening" shows that the check for an opener has
  // passed and the refusal now comes from preparing the directory.
  EXPECT_EQ(unsupported.error().message(), "source operation is not supported: LocalDirectory");
  EXPECT_EQ(opener->opened, 0);
}

}  // namespace
}  // namespace orvane::discovery::testing
