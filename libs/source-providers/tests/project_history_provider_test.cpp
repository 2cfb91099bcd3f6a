/*
 * Checks how folders named in agents' histories become project sources inside a temporary home.
 * Locators name folders, the locator set filters and merges them, normalization lifts them to
 * their repository, and the scan turns the result into snapshots whose metadata lists the agents.
 * Fixed locators replace real history files in nearly every test and record which home they were
 * asked about. Snapshots from a first discovery are then passed back as saved sources, to test
 * refresh, reading and freezing.
 */
#include "project_history_provider.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "agent_fixture.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/source-contracts/portable_source_configuration.hpp"
#include "orvane/source-contracts/source_provider_records.hpp"
#include "orvane/source-contracts/stable_ids.hpp"
#include "tree_fixture.hpp"

namespace orvane::source_providers {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using agent_contracts::HistoryCapability;
using agent_contracts::HistoryIndexStatus;
using source_contracts::KnownProviderSource;
using source_contracts::ProviderRefreshCoverage;
using source_contracts::ProviderSourceDiscoveryRequest;
using source_contracts::ProviderSourceSnapshot;
using source_contracts::SourceProviderError;
using testing::make_skill;
using testing::write_file;

// A history that names fixed folders, and remembers the home it was asked about.
class FixedLocator final : public agent_contracts::HistoryLocatorCapability {
public:
  // A status other than Available makes the history show up in the diagnostics; it does not stop
  // the locator from returning its folders.
  FixedLocator(std::string id, std::string name, std::vector<fs::path> projects,
               HistoryIndexStatus status = HistoryIndexStatus::Available)
      : capability_{std::move(id), std::move(name)}, projects_(std::move(projects)), status_(status) {}

  HistoryCapability capability() const override { return capability_; }
  // Each call adds one entry to homes_, so the tests can tell from the length of that list whether
  // a history was consulted at all.
  agent_contracts::HistoryIndexResult locate(const fs::path& home, const agent_contracts::CancelFlag&) const override {
    std::lock_guard guard(mutex_);
    homes_.push_back(home);
    return {capability_, status_, projects_};
  }

  // Returns a copy made under the lock, so the caller can compare it while other calls go on.
  std::vector<fs::path> homes() const {
    std::lock_guard guard(mutex_);
    return homes_;
  }

private:
  HistoryCapability capability_;
  std::vector<fs::path> projects_;
  HistoryIndexStatus status_;
  // Mutable because locate is const in the interface but has to record its calls.
  mutable std::mutex mutex_;
  mutable std::vector<fs::path> homes_;
};

// Cancels the operation as soon as the first members are reported.
class CancellingReporter final : public source_contracts::SourceProviderProgressReporter {
public:
  explicit CancellingReporter(source_contracts::SourceCancellationToken token) : token_(std::move(token)) {}
  // Reports success on purpose: the operation can then end only through the token, not through a
  // refused batch. The stored token is a copy, so this relies on copies sharing one cancelled
  // state.
  std::expected<void, SourceProviderError> report(source_contracts::ProviderProgressBatch) override {
    token_.cancel();
    return {};
  }

private:
  source_contracts::SourceCancellationToken token_;
};

// Gives the id expected for a path. The tests need it for problem folders, which have no snapshot
// to take an id from.
std::string source_id(std::string_view key) {
  return source_contracts::stable_source_id(source_contracts::SourceProviderId::unchecked("project-history"), key);
}

// Turns a snapshot into the saved form that refresh, read and release take. The fields are set by
// position, so their order must follow KnownProviderSource.
KnownProviderSource saved(const ProviderSourceSnapshot& snapshot) {
  return {source_id(snapshot.provider_key), snapshot.provider_key, snapshot.name, snapshot.locator,
          snapshot.revision, snapshot.provider_state, snapshot.metadata};
}

// Keeps the given order, and JSON arrays compare in order, so callers must list agents as the
// provider does, sorted by id.
Json locators(std::initializer_list<std::pair<std::string, std::string>> agents) {
  Json list = Json::array();
  for (const auto& [id, name] : agents) list.push_back({{"id", id}, {"name", name}});
  return list;
}

// Gives each test its own home folder and token. at only builds a path, while folder also creates
// it, so a test can name paths that do not exist.
class ProjectHistory : public ::testing::Test {
protected:
  fs::path at(std::string_view relative) const { return home / relative; }
  fs::path folder(std::string_view relative) const {
    fs::create_directories(at(relative));
    return at(relative);
  }

  // frozen_agents holds agent ids and frozen_locators holds source locators. With both left empty,
  // no source is frozen.
  ProjectHistoryProvider provider(std::vector<std::shared_ptr<agent_contracts::HistoryLocatorCapability>> locators,
                                  std::set<std::string> frozen_agents = {}, std::set<std::string> frozen_locators = {}) const {
    return ProjectHistoryProvider(home, std::make_shared<const HistoryLocatorSet>(std::move(locators)),
                                  std::move(frozen_agents), std::move(frozen_locators));
  }

  static ProviderSourceDiscoveryRequest all() { return {ProviderSourceDiscoveryRequest::All{}}; }
  static ProviderSourceDiscoveryRequest within(const fs::path& path) {
    return {ProviderSourceDiscoveryRequest::Directory{path.native()}};
  }

  base::TemporaryDirectory temp = base::testing::temporary_directory("history-home-");
  // Members are initialised in declaration order, so temp must stay above home. Resolving links
  // here keeps the expected paths equal to the real ones where the system's temporary folder is
  // itself reached through a link.
  fs::path home = fs::canonical(temp.path());
  source_contracts::SourceCancellationToken token;
};

TEST_F(ProjectHistory, ProjectsBecomeSourcesAtTheirRepositoryTop) {
  folder("work/repo/.git");
  folder("work/repo/app");
  folder("work/repo/nested/.git");
  make_skill(at("work/repo/skills/review"));
  make_skill(at("plain/skills/notes"));
  folder("elsewhere/.git");
  folder("work/linked");
  // The marker leads to a real .git folder, so it is refused for being a link and not for a
  // missing target.
  fs::create_directory_symlink(at("elsewhere/.git"), at("work/linked/.git"));

  // Claude Code reads its own history file; the second agent is a fixed list.
  write_file(at(".claude/history.jsonl"), Json{{"project", at("work/repo/app").native()}}.dump() + "\n" +
                                              Json{{"project", at("plain").native()}}.dump() + "\n");
  auto claude = testing::built_in_agent("claude-code", home);
  auto codex = std::make_shared<FixedLocator>(
      "codex", "Codex", std::vector<fs::path>{at("plain"), at("work/repo/nested"), at("work/linked")});
  const auto history = provider({claude, codex});

  auto discovered = history.discover(all(), token);
  ASSERT_TRUE(discovered.has_value()) << discovered.error().message();
  // Four different folders are named. app and nested both end up at work/repo, plain stays as it
  // is, and linked becomes an error, which leaves two sources.
  ASSERT_EQ(discovered->snapshots.size(), 2U);
  const auto& plain = discovered->snapshots[0];
  EXPECT_EQ(plain.provider_key, at("plain").native());
  EXPECT_EQ(plain.locator, plain.provider_key);
  EXPECT_EQ(plain.name, "plain");
  // Both histories named this folder, so it is one source that lists both agents in order of id.
  EXPECT_EQ(plain.metadata, (Json{{"locators", locators({{"claude-code", "Claude Code"}, {"codex", "Codex"}})},
                                  {"version", 1}}));
  ASSERT_EQ(plain.members.size(), 1U);
  EXPECT_EQ(plain.members[0].relative_path, "skills/notes");
  const auto& repo = discovered->snapshots[1];
  EXPECT_EQ(repo.provider_key, at("work/repo").native()) << "the nested repository gives no second source";
  // Claude Code named only app and Codex only the nested repository. Both agents pass to the outer
  // repository, so folding a folder in does not lose who named it.
  EXPECT_EQ(repo.metadata["locators"], locators({{"claude-code", "Claude Code"}, {"codex", "Codex"}}));

  // A bad marker costs only its own project. The error carries the id the source would have had,
  // so it can be matched to that folder.
  ASSERT_EQ(discovered->errors.size(), 1U);
  const auto& problem = discovered->errors[0];
  EXPECT_EQ(problem.code(), "project_normalization_failed");
  EXPECT_EQ(problem.message(), "Git marker is a symbolic link: " + at("work/linked/.git").native());
  EXPECT_EQ(problem.field, source_id(at("work/linked").native()));
  EXPECT_TRUE(problem.retryable);
}

TEST_F(ProjectHistory, ADirectoryScopeOnlyFiltersTheHistoryOfTheHome) {
  folder("work/app");
  folder("play/game");
  make_skill(at("work/app/skills/a"));
  // The target of the link is a valid scope, so its refusal below is due to the link itself.
  fs::create_directory_symlink(at("work"), at("work-link"));
  write_file(at("notes.txt"), "x");
  auto locator = std::make_shared<FixedLocator>("codex", "Codex", std::vector<fs::path>{at("work/app"), at("play/game")});
  const auto history = provider({locator});

  auto scoped = history.discover(within(at("work")), token);
  ASSERT_TRUE(scoped.has_value()) << scoped.error().message();
  ASSERT_EQ(scoped->snapshots.size(), 1U);
  EXPECT_EQ(scoped->snapshots[0].provider_key, at("work/app").native());
  // The histories are asked about the home even when a scope is given; the scope is applied to the
  // folders they return. Passing the scope to them would look for history files in the wrong
  // place.
  EXPECT_EQ(locator->homes(), std::vector<fs::path>{home});

  struct Refusal {
    std::string scope;
    std::string_view code;
    std::string_view message;
  };
  // An empty message means that the text is not compared, as for the missing folder, where just
  // the code is fixed.
  const Refusal refusals[] = {
      {home.native(), "invalid_input", "home is not a project scan root"},
      {at("work-link").native(), "invalid_input", "scan root must be a real absolute directory"},
      {at("notes.txt").native(), "invalid_input", "scan root must be a real absolute directory"},
      {"work", "invalid_input", "scan root must be a real absolute directory"},
      {at("missing").native(), "source_io", ""},
  };
  for (const auto& refusal : refusals) {
    auto refused = history.discover({ProviderSourceDiscoveryRequest::Directory{refusal.scope}}, token);
    ASSERT_FALSE(refused.has_value()) << refusal.scope;
    EXPECT_EQ(refused.error().code(), refusal.code) << refusal.scope;
    if (!refusal.message.empty()) {
      EXPECT_EQ(refused.error().message(), refusal.message);
    }
  }
  // The one call comes from the scoped discovery above, so the scope is checked before any history
  // is read.
  EXPECT_EQ(locator->homes().size(), 1U) << "a refused scope locates nothing";
}

TEST_F(ProjectHistory, LocatingKeepsPlausibleFoldersOnceWithEveryAgentThatNamedThem) {
  const auto app = folder("work/app");
  folder("work/app/node_modules/dep");
  fs::create_directory_symlink(app, at("app-link"));
  write_file(at("file.txt"), "x");
  // Of these eight names one project remains. The relative path, the folder below node_modules,
  // the link, the file, the home and the missing path are left out, and "work/app/." gives no
  // second entry beside app.
  const std::vector<fs::path> named = {app,           "work/app",          at("work/app/node_modules/dep"),
                                       at("app-link"), at("file.txt"),     home,
                                       at("missing"),  at("work/app/.")};
  auto first = std::make_shared<FixedLocator>("zed", "Zed", named);
  // Amp's index is unreadable, yet the folder it returned still counts, and Amp is listed for it
  // below.
  auto second = std::make_shared<FixedLocator>("amp", "Amp", std::vector<fs::path>{app},
                                               HistoryIndexStatus::Unreadable);
  auto third = std::make_shared<FixedLocator>("kilo", "Kilo", std::vector<fs::path>{}, HistoryIndexStatus::Incompatible);
  const HistoryLocatorSet set({first, second, third});

  auto located = set.locate_cancellable(home, std::make_shared<std::atomic<bool>>(false));
  ASSERT_TRUE(located.has_value());
  ASSERT_EQ(located->results.size(), 3U);
  EXPECT_EQ(located->results[0].capability.id, "zed") << "results keep the locators' order";
  EXPECT_EQ(located->results[2].capability.id, "kilo");
  ASSERT_EQ(located->projects.size(), 1U);
  EXPECT_EQ(located->projects[0].path, app);
  // The agents of a project are sorted by id, so amp precedes zed although zed was asked first.
  // The results above keep the order of the locators instead.
  EXPECT_EQ(located->projects[0].locators, (std::vector<HistoryCapability>{{"amp", "Amp"}, {"zed", "Zed"}}));

  // Zed is available and gives no diagnostic. Unreadable and incompatible indexes are reported
  // with the same wording, and the field names the agent by id.
  const auto diagnostics = history_diagnostics(located->results);
  ASSERT_EQ(diagnostics.size(), 2U);
  EXPECT_EQ(diagnostics[0], SourceProviderError("history_index_unavailable", "Amp history index is unavailable", true)
                                .with_field("amp"));
  EXPECT_EQ(diagnostics[1].message(), "Kilo history index is unavailable");

  // A flag that is already set yields no value at all, not an empty result, so callers can tell
  // cancellation from a home without projects.
  EXPECT_FALSE(set.locate_cancellable(home, std::make_shared<std::atomic<bool>>(true)).has_value());
  EXPECT_EQ(first->homes().size(), 1U) << "a set flag stops before the first pair";
}

TEST_F(ProjectHistory, NormalizationLiftsMergesAndDropsProjects) {
  // If it were, unmarked folders such as w and y would be lifted to the home itself and merge into
  // one source.
  folder(".git");  // the home's own marker is never looked at
  folder("x/repo/.git");
  folder("x/repo/sub");
  folder("y/inner");
  folder("z/deep");
  write_file(at("z/.git"), "gitdir: /elsewhere\n");
  folder("odd");
  // A named pipe exists but is neither a file nor a folder, which is the case that must be
  // reported as a problem.
  ASSERT_EQ(::mkfifo(at("odd/.git").c_str(), 0600), 0);
  folder("w");

  const auto named = [](const fs::path& path, std::string id) {
    return HistoryProject{path, {{id, id}}};
  };
  // Seven folders go in and four come out. sub and deep are lifted to the marked folder above
  // them, inner joins y and adds its agent, x is dropped together with agent a, and odd becomes a
  // problem.
  const auto normalized = normalize_history_projects(
      {named(at("x"), "a"), named(at("x/repo/sub"), "b"), named(at("y"), "c"), named(at("y/inner"), "d"),
       named(at("z/deep"), "e"), named(at("odd"), "f"), named(at("w"), "g")},
      home);
  // The result is sorted by path: w comes first here although it was named last.
  const std::vector<NormalizedProject> expected = {
      {at("w"), {{"g", "g"}}},
      {at("x/repo"), {{"b", "b"}}},  // the unmarked folder around the repository is dropped
      {at("y"), {{"c", "c"}, {"d", "d"}}},
      {at("z"), {{"e", "e"}}},  // a ".git" file marks a repository too
  };
  EXPECT_EQ(normalized.projects, expected);
  ASSERT_EQ(normalized.problems.size(), 1U);
  EXPECT_EQ(normalized.problems[0].message(), "Git marker is not a regular file or directory: " + at("odd/.git").native());
  EXPECT_EQ(normalized.problems[0].field, source_id(at("odd").native()));
}

TEST_F(ProjectHistory, UnreadableHistoriesAndFailedScansTravelWithTheResult) {
  make_skill(at("app/skills/a"));
  auto broken = std::make_shared<FixedLocator>("amp", "Amp", std::vector<fs::path>{}, HistoryIndexStatus::Unreadable);
  auto working = std::make_shared<FixedLocator>("codex", "Codex", std::vector<fs::path>{at("app")});
  // The broken history neither fails the discovery nor hides the project that the other history
  // found.
  auto discovered = provider({broken, working}).discover(all(), token);
  ASSERT_TRUE(discovered.has_value());
  ASSERT_EQ(discovered->snapshots.size(), 1U);
  ASSERT_EQ(discovered->errors.size(), 1U);
  EXPECT_EQ(discovered->errors[0].code(), "history_index_unavailable");
  EXPECT_EQ(discovered->errors[0].field, "amp");
}

TEST_F(ProjectHistory, FrozenAgentsAndLocatorsKeepTheirSources) {
  make_skill(at("kept/skills/a"));
  make_skill(at("open/skills/b"));
  auto locator = std::make_shared<FixedLocator>("codex", "Codex", std::vector<fs::path>{at("kept"), at("open")});
  // A first run with nothing frozen supplies real snapshots, which are then altered to look like
  // saved sources.
  const auto live = provider({locator}).discover(all(), token);
  ASSERT_TRUE(live.has_value());
  ASSERT_EQ(live->snapshots.size(), 2U);
  auto kept = saved(live->snapshots[0]);
  auto open = saved(live->snapshots[1]);
  // Discovery does not set an icon, so finding it after the refresh shows that it was carried over
  // from the saved source.
  open.metadata["icon"] = "rocket";
  // The live history names just Codex for this folder. Adding Amp to the saved metadata ties the
  // source to the agent that is frozen next.
  kept.metadata["locators"] = locators({{"amp", "Amp"}, {"codex", "Codex"}});

  // kept is now frozen twice, through its agent amp and through its locator. open lists only codex
  // and stays live.
  const auto history = provider({locator}, {"amp"}, {kept.locator});
  auto discovered = history.discover(all(), token);
  ASSERT_TRUE(discovered.has_value());
  ASSERT_EQ(discovered->snapshots.size(), 1U) << "a frozen locator is not scanned again";
  EXPECT_EQ(discovered->snapshots[0].provider_key, open.provider_key);
  EXPECT_TRUE(discovered->errors.empty());

  EXPECT_TRUE(history.frozen(kept));
  EXPECT_FALSE(history.frozen(open));
  const source_contracts::ProviderReadRequest read{kept, "item", "a", content_contracts::ContentKind::Skill,
                                                   "skills/a", std::nullopt, Json::object()};
  // Reading, releasing, checking a member and a targeted refresh must all refuse a frozen source
  // with the same error, which is marked as not retryable.
  const std::vector<SourceProviderError> refusals = {
      history.read(read, token).error(), history.release(kept).error(),
      history.check_member({kept, "skills/a"}, token).error(), history.refresh(kept.source_id, {kept}, token).error()};
  for (const auto& error : refusals) {
    EXPECT_EQ(error, SourceProviderError("agent_unavailable", "Agent extension is inactive; history source is frozen", false));
  }

  // A refresh of all rescans what is not frozen, keeping each source's agents and icon.
  fs::remove_all(at("open/skills/b"));
  auto refreshed = history.refresh(std::nullopt, {kept, open}, token);
  ASSERT_TRUE(refreshed.has_value());
  // The frozen source is left out of the coverage because it was not rescanned. Its old data must
  // not be taken as replaced, so it appears as an error instead.
  EXPECT_EQ(refreshed->coverage, (ProviderRefreshCoverage{ProviderRefreshCoverage::Kind::Targeted, {open.source_id}}));
  ASSERT_EQ(refreshed->errors.size(), 1U);
  EXPECT_EQ(refreshed->errors[0].code(), "agent_unavailable");
  EXPECT_EQ(refreshed->errors[0].field, kept.source_id);
  ASSERT_EQ(refreshed->snapshots.size(), 1U);
  EXPECT_EQ(refreshed->snapshots[0].metadata,
            (Json{{"icon", "rocket"}, {"locators", locators({{"codex", "Codex"}})}, {"version", 1}}));
  // The only skill was removed above, so the rescan succeeds with an empty list. An emptied
  // project is a valid result and not a failure.
  EXPECT_TRUE(refreshed->snapshots[0].members.empty());

  const auto thawed = provider({locator});
  auto targeted = thawed.refresh(kept.source_id, {kept, open}, token);
  ASSERT_TRUE(targeted.has_value());
  EXPECT_EQ(targeted->coverage, (ProviderRefreshCoverage{ProviderRefreshCoverage::Kind::Targeted, {kept.source_id}}));
  EXPECT_EQ(targeted->snapshots.at(0).metadata["icon"], nullptr) << "no saved icon: null";
  // The agents come from the saved source and not from a new look at the histories: Amp remains
  // although the locator names just Codex.
  EXPECT_EQ(targeted->snapshots.at(0).metadata["locators"], kept.metadata["locators"]);
  // An id that is not among the given sources is an error, not an empty result.
  EXPECT_EQ(thawed.refresh("unknown", {kept}, token).error(),
            SourceProviderError("source_not_found", "project not found", false));

  // Removing the whole folder, unlike removing its skills, makes the scan of that source fail.
  // open is still refreshed in the same call.
  fs::remove_all(at("kept"));
  auto gone = thawed.refresh(std::nullopt, {kept, open}, token);
  ASSERT_TRUE(gone.has_value());
  ASSERT_EQ(gone->errors.size(), 1U);
  EXPECT_EQ(gone->errors[0].code(), "source_io");
  EXPECT_EQ(gone->errors[0].field, kept.source_id);
  EXPECT_EQ(gone->coverage.source_ids, (std::vector<std::string>{kept.source_id, open.source_id}))
      << "a failed refresh is still covered";
}

TEST_F(ProjectHistory, CancellationAndManualAddsAreRefused) {
  for (const auto* name : {"one", "two", "three"}) make_skill(at(std::string(name) + "/skills/a"));
  auto locator = std::make_shared<FixedLocator>("codex", "Codex",
                                                std::vector<fs::path>{at("one"), at("two"), at("three")});
  const auto history = provider({locator});
  auto reporter = std::make_shared<CancellingReporter>(token);
  // The reporter cancels at the first batch, with three projects to scan. The call then fails as a
  // whole and does not return the snapshots gathered so far.
  auto cancelled = history.discover_with_context(all(), {token, reporter, 1});
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), SourceProviderError::cancelled());

  // The reporter has cancelled the fixture's token, so a new one is needed here; otherwise
  // cancellation could hide the refusal under test.
  const source_contracts::SourceCancellationToken fresh;
  for (const auto& added : history.add_many_with_context({{}, {{"path", at("one").native()}}}, {fresh, nullptr, 1})) {
    EXPECT_EQ(added.error(), SourceProviderError("operation_not_supported",
                                                 "project history sources are joined through source discovery", false));
  }
  EXPECT_EQ(history.add({}, fresh).error().code(), "operation_not_supported");
}

}  // namespace
}  // namespace orvane::source_providers
