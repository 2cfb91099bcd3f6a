/*
 * Runs refreshes and discovery through the lifecycle service and checks the saved state, the
 * report and the number of writes. A test adds sources first, then changes folders on disk or
 * installs a callback on the scripted provider, and refreshes a whole provider, one source or a
 * list. The form of the target decides how trouble surfaces: a provider fault or missing scope
 * that fails a single-source call becomes a diagnostic in a list. Decisions are followed across
 * refreshes by item id, and state->writes is compared before and after to show whether a result
 * was stored.
 */
#include <gtest/gtest.h>

#include "discovery_fixture.hpp"

namespace orvane::discovery::testing {
namespace {

using source_contracts::ProviderRefreshCoverage;

class SourceRefresh : public DiscoveryTest {
protected:
  // Adds the sources through the scripted provider's default add.
  std::vector<std::string> add_scripted(SourceLifecycleService& lifecycle, std::vector<std::string> paths) {
    std::vector<SourceAddInput> inputs;
    for (auto& path : paths) inputs.push_back({{"path", path}});
    auto report = lifecycle.add_sources_with_progress_control(scripted->descriptor().id, inputs, control);
    // Not fatal, because the ASSERT macros return void and this helper returns a value.
    EXPECT_TRUE(report.has_value());
    std::vector<std::string> ids;
    // The ids keep the order of the report's successes; tests take ids[0] as the first path they
    // passed in.
    for (const auto& success : report->succeeded) ids.push_back(success.source_id);
    return ids;
  }

  // Looks the item up by id in the stored snapshot. The answer "absent" covers two situations, an
  // item gone from its source and a whole source gone, and the tests below rely on both.
  std::string decision_of(std::string_view item_id) {
    auto held = store->snapshot();
    for (const auto& source : held->sources) {
      for (const auto& item : source.items) {
        if (item.id == item_id) return std::string(sources::to_text(item.decision));
      }
    }
    return "absent";
  }
};

TEST_F(SourceRefresh, ADeletedFolderMakesItsCandidateAbsentAndItReturnsWithItsDecision) {
  make_skill(home / "work" / "alpha");
  make_skill(home / "work" / "beta");
  auto lifecycle = service({local});
  auto added =
      lifecycle.add_sources_with_progress_control(id("local-directory"), {{{"path", (home / "work").string()}}}, control);
  ASSERT_TRUE(added.has_value()) << added.error().message();
  const auto items = saved().sources.at(0).items;
  ASSERT_EQ(items.size(), 2u);
  // Items are expected in the order alpha, beta, so index 1 is the folder that is deleted next.
  const std::string beta = items[1].id;
  // A decision set by hand shows later whether the returning item is the old one or a fresh
  // candidate.
  ASSERT_TRUE(store->set_decision(beta, sources::CandidateDecision::Ignored).has_value());

  fs::remove_all(home / "work" / "beta");
  const RefreshTarget whole_provider{RefreshTarget::Provider{id("local-directory")}};
  auto refreshed = lifecycle.refresh_sources_with_progress_control(whole_provider, control);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message();
  // The source itself is still processed, since its root folder and alpha remain.
  EXPECT_EQ(refreshed->processed, 1u);
  EXPECT_EQ(decision_of(beta), "absent");

  // The recreated folder must get its earlier item id, because decision_of searches for that id,
  // and with it the decision kept while it was absent.
  make_skill(home / "work" / "beta");
  ASSERT_TRUE(lifecycle.refresh_sources_with_progress_control(whole_provider, control).has_value());
  EXPECT_EQ(decision_of(beta), "ignored");
}

TEST_F(SourceRefresh, ASourceLeftOutOfACompleteResultIsAbsentUntilItReturns) {
  auto lifecycle = service({scripted});
  const auto ids = add_scripted(lifecycle, {"kept", "dropped"});
  const std::string dropped_item = saved().sources.at(0).items.at(0).id;  // "dropped" sorts first
  ASSERT_TRUE(store->set_decision(dropped_item, sources::CandidateDecision::Ignored).has_value());

  // Captured by reference below, so flipping it changes the next refresh without installing a new
  // callback.
  bool with_dropped = false;
  scripted->on_refresh = [&](auto, const auto&) -> std::expected<ProviderRefreshResult, SourceProviderError> {
    // No coverage is set, and the default result counts as complete: a saved source missing from
    // the snapshots is taken to be gone.
    ProviderRefreshResult result;
    result.snapshots.push_back(ScriptedProvider::source("kept", {"skills/kept"}));
    if (with_dropped) result.snapshots.push_back(ScriptedProvider::source("dropped", {"skills/dropped"}));
    return result;
  };
  const RefreshTarget whole_provider{RefreshTarget::Provider{id("scripted")}};
  ASSERT_TRUE(lifecycle.refresh_sources_with_progress_control(whole_provider, control).has_value());
  ASSERT_EQ(saved().sources.size(), 1u);
  EXPECT_EQ(saved().sources[0].name, "kept");

  with_dropped = true;
  ASSERT_TRUE(lifecycle.refresh_sources_with_progress_control(whole_provider, control).has_value());
  EXPECT_EQ(saved().sources.size(), 2u);
  EXPECT_EQ(decision_of(dropped_item), "ignored");
}

TEST_F(SourceRefresh, AListAcrossAnUnloadedProviderRefreshesTheOther) {
  auto other = std::make_shared<ScriptedProvider>("gone");
  std::string local_id;
  std::string gone_id;
  {
    // This service ends with the block. Its saved sources stay in the fixture's store, where the
    // next service, built without the "gone" provider, finds them.
    auto both = service({local, other});
    make_skill(home / "work" / "alpha");
    auto added =
        both.add_sources_with_progress_control(id("local-directory"), {{{"path", (home / "work").string()}}}, control);
    ASSERT_TRUE(added.has_value());
    local_id = added->succeeded.at(0).source_id;
    auto gone = both.add_sources_with_progress_control(id("gone"), {{{"path", "x"}}}, control);
    ASSERT_TRUE(gone.has_value());
    gone_id = gone->succeeded.at(0).source_id;
  }
  // A second skill gives the local refresh something to find: its items go from one to two.
  make_skill(home / "work" / "beta");
  auto lifecycle = service({local});
  // Read after the second service is built, so the difference counts the refresh alone.
  const int writes_before = state->writes;
  // The source of the unloaded provider comes first in the list, so its failure must not stop the
  // one after it.
  auto refreshed =
      lifecycle.refresh_sources_with_progress_control(RefreshTarget{RefreshTarget::Sources{{gone_id, local_id}}}, control);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message();
  ASSERT_EQ(refreshed->diagnostics.size(), 1u);
  EXPECT_EQ(refreshed->diagnostics[0].code(), "provider_unavailable");
  EXPECT_EQ(refreshed->diagnostics[0].message(), "source provider is not available: gone");
  // The provider is named in the message and field stays empty, whereas a listed source that fails
  // inside a loaded provider puts its own id there.
  EXPECT_FALSE(refreshed->diagnostics[0].field.has_value());
  EXPECT_EQ(refreshed->failed, 1u);
  EXPECT_EQ(refreshed->processed, 1u);
  // One write covers both outcomes, the new local items and the error status of the source that
  // could not be refreshed.
  EXPECT_EQ(state->writes, writes_before + 1);
  // Only the loaded provider's guard was taken.
  EXPECT_EQ(coordinator->acquired.back(), "local-directory");

  const auto stored = lifecycle.snapshot();
  ASSERT_TRUE(stored.has_value());
  for (const auto& source : stored->sources) {
    if (source.id == local_id) {
      EXPECT_EQ(source.items.size(), 2u);
    } else {
      EXPECT_EQ(source.id, gone_id);
      // The source stays saved with the failure recorded on it; a provider that is not loaded does
      // not make its sources absent.
      EXPECT_EQ(source.status, sources::SourceStatus::ProviderUnavailable);
      EXPECT_EQ(source.last_error_message, "source provider is not available: gone");
    }
  }
}

TEST_F(SourceRefresh, InvalidTargetedCoverageIsRefused) {
  auto lifecycle = service({scripted});
  const auto ids = add_scripted(lifecycle, {"a", "b"});
  scripted->on_refresh = [&](auto target, const auto&) -> std::expected<ProviderRefreshResult, SourceProviderError> {
    ProviderRefreshResult result;
    // Names the wrong source on purpose: asked for ids[0] it claims to cover ids[1], and for
    // anything else, including no target, ids[0]. Targeted coverage has to name the source that
    // was asked for.
    result.coverage = {ProviderRefreshCoverage::Kind::Targeted, {target && *target == ids[0] ? ids[1] : ids[0]}};
    // The changed member would show up in the saved state if the result were accepted in spite of
    // its coverage.
    result.snapshots.push_back(ScriptedProvider::source("a", {"skills/changed"}));
    return result;
  };
  const auto before = saved();
  const int writes_before = state->writes;

  // For a single source the fault is the error of the call. In the list of one below, the same
  // fault becomes a diagnostic and the call succeeds.
  auto single = lifecycle.refresh_sources_with_progress_control(RefreshTarget{RefreshTarget::Source{ids[0]}}, control);
  ASSERT_FALSE(single.has_value());
  EXPECT_EQ(single.error().message(), "source provider contract failed: provider returned invalid targeted refresh coverage");

  auto listed = lifecycle.refresh_sources_with_progress_control(RefreshTarget{RefreshTarget::Sources{{ids[0]}}}, control);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->diagnostics.size(), 1u);
  EXPECT_EQ(listed->diagnostics[0].code(), "provider_contract");
  EXPECT_EQ(listed->diagnostics[0].message(),
            "source provider contract failed: provider returned invalid targeted refresh coverage");
  EXPECT_EQ(listed->processed, 0u);
  // The count spans both calls, so the single refresh that failed wrote nothing.
  EXPECT_EQ(state->writes, writes_before + 1);  // the list writes its (empty) result
  EXPECT_EQ(saved(), before);
}

TEST_F(SourceRefresh, AFailingListedSourceIsMarkedFailedAndTheOthersRefresh) {
  auto lifecycle = service({scripted});
  const auto ids = add_scripted(lifecycle, {"a", "b"});
  scripted->on_refresh = [&](auto target, const auto& known) -> std::expected<ProviderRefreshResult, SourceProviderError> {
    // The provider is called with one target at a time, yet known holds both saved sources in each
    // call.
    EXPECT_EQ(known.size(), 2u);
    if (*target == ids[0]) return std::unexpected(SourceProviderError("source_io", "disk went away", true));
    ProviderRefreshResult result;
    // The coverage repeats the requested id exactly; another id would be refused as in the test
    // above. The target is a view, so the result gets its own string.
    result.coverage = {ProviderRefreshCoverage::Kind::Targeted, {std::string(*target)}};
    result.snapshots.push_back(ScriptedProvider::source("b", {"skills/b", "skills/b2"}));
    return result;
  };
  auto refreshed = lifecycle.refresh_sources_with_progress_control(RefreshTarget{RefreshTarget::Sources{ids}}, control);
  ASSERT_TRUE(refreshed.has_value());
  ASSERT_EQ(refreshed->diagnostics.size(), 1u);
  EXPECT_EQ(refreshed->diagnostics[0].field, ids[0]);
  for (const auto& source : saved().sources) {
    if (source.id == ids[0]) {
      // An error from the provider is written onto the saved source, while a breach of the
      // coverage rule, as tested above, leaves the source as it was.
      EXPECT_EQ(source.status, sources::SourceStatus::Failed);
      EXPECT_EQ(source.last_error_code, "source_io");
      EXPECT_EQ(source.last_error_message, "disk went away");
    } else {
      EXPECT_EQ(source.items.size(), 2u);
    }
  }
}

TEST_F(SourceRefresh, CancellationWritesNothing) {
  auto lifecycle = service({scripted});
  const auto ids = add_scripted(lifecycle, {"a"});
  const int writes_before = state->writes;
  scripted->on_refresh = [&](auto, const auto&) -> std::expected<ProviderRefreshResult, SourceProviderError> {
    return std::unexpected(SourceProviderError::cancelled());
  };
  // Cancellation is not an error: for a provider target and for a list alike the call succeeds
  // with cancelled set.
  for (const RefreshTarget& target : {RefreshTarget{RefreshTarget::Provider{id("scripted")}},
                                      RefreshTarget{RefreshTarget::Sources{ids}}}) {
    auto refreshed = lifecycle.refresh_sources_with_progress_control(target, control);
    ASSERT_TRUE(refreshed.has_value());
    EXPECT_TRUE(refreshed->cancelled);
  }
  scripted->on_refresh = [&](auto, const auto&) -> std::expected<ProviderRefreshResult, SourceProviderError> {
    // An empty complete result would make the saved source absent if it were stored, so the source
    // still present at the end shows that the gate stopped the write.
    return ProviderRefreshResult{};
  };
  TestGate closed(false);
  // control keeps a plain pointer to this local gate and outlives it, so no refresh may use
  // control once the test body has ended.
  control.gate = &closed;
  auto gated = lifecycle.refresh_sources_with_progress_control(RefreshTarget{RefreshTarget::Provider{id("scripted")}}, control);
  ASSERT_TRUE(gated.has_value());
  EXPECT_TRUE(gated->cancelled);
  EXPECT_TRUE(control.cancellation.is_cancelled());
  // Covers the three refreshes above, none of which stored a result.
  EXPECT_EQ(state->writes, writes_before);
  EXPECT_EQ(saved().sources.size(), 1u);
}

TEST_F(SourceRefresh, RefusalsOfTargetsAndScopes) {
  // Declaring the provider scope alone makes refreshing a single source unsupported, while adding
  // sources still works.
  scripted->descriptor_.refresh_scopes = {source_contracts::SourceRefreshScope::Provider};
  auto lifecycle = service({scripted});
  const auto ids = add_scripted(lifecycle, {"a"});
  struct Case {
    RefreshTarget target;
    std::string message;
  };
  // One unknown id refuses the whole list, even next to the valid ids[0]. The last case uses a
  // known source, so it gets past the id lookup and fails on the scope.
  const Case cases[] = {
      {{RefreshTarget::Source{"nope"}}, "source was not found: nope"},
      {{RefreshTarget::Sources{{ids[0], "nope"}}}, "source was not found: nope"},
      {{RefreshTarget::Provider{id("missing")}}, "source provider was not found: missing"},
      {{RefreshTarget::Source{ids[0]}}, "source operation is not supported: provider scripted does not support Source refresh"},
  };
  for (const auto& c : cases) {
    auto refreshed = lifecycle.refresh_sources_with_progress_control(c.target, control);
    ASSERT_FALSE(refreshed.has_value()) << c.message;
    EXPECT_EQ(refreshed.error().message(), c.message);
  }
  // In list form the missing scope is no refusal: the call succeeds and a diagnostic reports it,
  // worded differently from the single-source error.
  auto listed = lifecycle.refresh_sources_with_progress_control(RefreshTarget{RefreshTarget::Sources{ids}}, control);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->diagnostics.size(), 1u);
  EXPECT_EQ(listed->diagnostics[0].message(), "provider scripted does not support source refresh");
  // An empty list is a valid request that finishes normally, neither an error nor a cancellation.
  auto empty = lifecycle.refresh_sources_with_progress_control(RefreshTarget{RefreshTarget::Sources{}}, control);
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->cancelled);
}

TEST_F(SourceRefresh, DiscoveryKeepsOnlySourcesWithCandidatesOrAlreadySaved) {
  scripted->descriptor_.discovery_scopes = {source_contracts::SourceDiscoveryScope::Directory};
  auto lifecycle = service({scripted});
  add_scripted(lifecycle, {"saved"});
  scripted->on_discover = [](const ProviderSourceDiscoveryRequest& request)
      -> std::expected<ProviderSourceDiscoveryResult, SourceProviderError> {
    // std::get throws if the request holds another alternative, so this also checks that a path
    // turns into a directory request.
    EXPECT_EQ(std::get<ProviderSourceDiscoveryRequest::Directory>(request.value).path, "/projects");
    ProviderSourceDiscoveryResult result;
    // These are a saved source that now has no candidates, an unsaved one without candidates, and
    // an unsaved one with a candidate. The middle one is to be left out.
    result.snapshots = {ScriptedProvider::source("saved", {}), ScriptedProvider::source("empty", {}),
                        ScriptedProvider::source("new", {"skills/x"})};
    return result;
  };
  auto found = lifecycle.discover_sources_with_progress_control({id("scripted"), "/projects"}, control);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(found->processed, 2u);
  // Three snapshots came back and two were kept: succeeded matches the first number, processed the
  // second.
  EXPECT_EQ(found->succeeded, 3u);
  std::vector<std::string> names;
  for (const auto& source : saved().sources) names.push_back(source.name);
  // The saved list is ordered by name, although the provider returned "saved" before "new".
  EXPECT_EQ(names, (std::vector<std::string>{"new", "saved"}));

  // Without a path the request is for all sources, a scope this provider has not declared.
  auto all = lifecycle.discover_sources_with_progress_control({id("scripted"), std::nullopt}, control);
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().message(), "source operation is not supported: provider scripted does not support All source discovery");
}

}  // namespace
}  // namespace orvane::discovery::testing
