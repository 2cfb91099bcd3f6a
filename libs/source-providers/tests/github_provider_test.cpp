/*
 * Runs the GitHub provider from first snapshot to release against bare repositories on disk, which
 * a git wrapper script puts in place of the real host. A test commits to a remote, takes a
 * snapshot, turns it into a saved source and passes that to reads, prepared folders, version
 * queries or release. These later calls find the cached repository by the source id, so a snapshot
 * has to come first wherever they should succeed. Error tests mostly compare whole error values:
 * code, message and whether a retry makes sense.
 */
#include "orvane/source-providers/github_provider.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "git_fixture.hpp"
#include "github_fixture.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/source-contracts/stable_ids.hpp"
#include "orvane/source-providers/local_content.hpp"

namespace orvane::source_providers {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using source_contracts::KnownProviderSource;
using source_contracts::ProviderProgressBatch;
using source_contracts::ProviderProgressPhase;
using source_contracts::ProviderReadRequest;
using source_contracts::SourceCancellationToken;
using source_contracts::SourceProviderError;
using source_contracts::SourceProviderId;

// Keeps every progress batch for later checks and lets a test act at the moment a batch arrives,
// for instance to cancel. Tests look at the batches without the lock, which is fine only once the
// snapshot has returned.
class WatchedReporter final : public source_contracts::SourceProviderProgressReporter {
public:
  std::expected<void, SourceProviderError> report(ProviderProgressBatch batch) override {
    std::lock_guard lock(mutex);
    // The callback sees the batch before it is moved into the list. It runs with the mutex held,
    // so it must not call report() again, as the mutex is not recursive.
    if (on_batch) on_batch(batch);
    batches.push_back(std::move(batch));
    // Reporting succeeds every time, so a snapshot that ends early does so because of its token
    // and not because of the reporter.
    return {};
  }
  std::function<void(const ProviderProgressBatch&)> on_batch;
  std::vector<ProviderProgressBatch> batches;
  std::mutex mutex;
};

// Supplies the folders, the git wrapper and the process runner, but no provider: each test makes
// its own, with working or missing git. temp comes first because the paths are derived from it.
class GithubSources : public ::testing::Test {
protected:
  base::TemporaryDirectory temp = base::testing::temporary_directory("orvane-github-");
  fs::path remotes = temp.path() / "remotes";
  fs::path cache = temp.path() / "data" / "git-cache";
  fs::path git = temp.path() / "git";
  SourceProviderId provider = SourceProviderId::unchecked("example.skills");
  host_services::HostProcess process;

  // The wrapper has to exist before a provider runs git. Tests that need logging or a stalled
  // command write it again at the same path.
  GithubSources() { write_github_git(git, "file://" + remotes.string() + "/"); }

  // Providers made here share one cache folder and one process runner, so a second one finds what
  // the first has fetched. Without an argument, git counts as ready.
  GithubProvider github(std::shared_ptr<git_contracts::SystemGitCapability> system = nullptr) {
    if (!system) system = ready_system_git(git);
    return GithubProvider(cache, std::move(system), process, std::chrono::seconds(60));
  }

  std::expected<source_contracts::ProviderSourceSnapshot, SourceProviderError> snapshot(
      const GithubProvider& provider_backend, std::string_view remote, const SourceCancellationToken& token = {},
      std::shared_ptr<WatchedReporter> reporter = nullptr) {
    // Key, name, state and metadata are fixed, so tests vary only the remote, the token and the
    // reporter. State and metadata should come back unchanged in the snapshot.
    return provider_backend.snapshot_prepared(provider, "owner/skills", "Skills", remote, "HEAD", "",
                                              nlohmann::json{{"version", 1}}, nlohmann::json{{"stars", 3}}, token,
                                              std::move(reporter));
  }

  // The saved source of a snapshot.
  KnownProviderSource saved(const source_contracts::ProviderSourceSnapshot& taken) {
    // The stable id depends on the provider and its key, so snapshots taken with this fixture all
    // map to the same cached repository.
    return {source_contracts::stable_source_id(provider, taken.provider_key), taken.provider_key, taken.name,
            taken.locator, taken.revision, taken.provider_state, taken.metadata};
  }

  ProviderReadRequest request(const KnownProviderSource& source, std::string relative_path) {
    ProviderReadRequest read;
    read.source = source;
    read.item_id = "item-" + relative_path;
    read.name = "skill";
    // Token and item id are built while the path is still whole; it is moved into the request
    // last.
    read.read_token = local_read_token(relative_path, relative_path);
    read.relative_path = std::move(relative_path);
    return read;
  }
};

// Hashes the same skills once from a plain folder and once through git, which ties the two ways of
// reading content to a single hash.
TEST_F(GithubSources, SnapshotMembersReadBackWithTheFixtureFolderHash) {
  // The same skills as a folder on disk and as the remote's commit.
  const fs::path folder = temp.path() / "fixture";
  const Tree tree = {
      {"README.md", "# Skills\n"},
      {"skills/alpha/SKILL.md", manifest("alpha", "first")},
      {"skills/alpha/docs/guide/a.md", "guide"},
      {"skills/alpha/run.sh", "#!/bin/sh\necho hi\n", "100755"},
      {"skills/beta/SKILL.md", manifest("beta", "second")},
  };
  for (const auto& entry : tree) {
    fs::create_directories((folder / entry.path).parent_path());
    write_text(folder / entry.path, entry.content);
    // The executable bit has to be set on disk as well, so that run.sh matches its mode of 100755
    // in the commit.
    if (entry.mode == "100755") fs::permissions(folder / entry.path, fs::perms::owner_all);
  }
  BareRemote remote(remotes / "owner" / "skills.git");
  const std::string commit = remote.commit(tree);

  auto reporter = std::make_shared<WatchedReporter>();
  const auto backend = github();
  auto taken = snapshot(backend, github_remote("owner/skills.git"), {}, reporter);
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  EXPECT_EQ(taken->revision, commit);
  EXPECT_EQ(taken->locator, github_remote("owner/skills.git"));
  EXPECT_EQ(taken->provider_state, (nlohmann::json{{"version", 1}}));
  EXPECT_EQ(taken->metadata, (nlohmann::json{{"stars", 3}}));
  ASSERT_EQ(taken->members.size(), 2u);
  ASSERT_FALSE(reporter->batches.empty());
  EXPECT_EQ(reporter->batches.back().phase, ProviderProgressPhase::Completed);
  // The repository is stored under the source id, not under the owner and name of the remote.
  EXPECT_TRUE(fs::is_directory(cache / (saved(*taken).source_id + ".git")));

  for (const auto& member : taken->members) {
    EXPECT_EQ(member.read_token, local_read_token(member.relative_path, member.relative_path));
    // The expected hash comes from the folder alone, without git. Passing it into the read makes
    // the provider check it too, before the test compares it with the bundle.
    auto expected = hash_local_bundle(folder, member.relative_path, {});
    ASSERT_TRUE(expected.has_value()) << expected.error().message();
    auto read = request(saved(*taken), member.relative_path);
    read.read_token = member.read_token;
    read.expected_content_hash = *expected;
    auto bundle = backend.read(read, {});
    ASSERT_TRUE(bundle.has_value()) << member.relative_path << ": " << bundle.error().message();
    EXPECT_EQ(bundle->content_hash(), *expected);
    EXPECT_EQ(bundle->origin, "item-" + member.relative_path);
  }
  // The members come in path order, alpha before beta, and the description is taken from the
  // skill's manifest.
  EXPECT_EQ(taken->members[0].relative_path, "skills/alpha");
  EXPECT_EQ(taken->members[0].description, "first");

  // A later commit is fetched into the same repository.
  const std::string next = remote.commit({{"skills/beta/SKILL.md", manifest("beta")}});
  auto refreshed = snapshot(backend, github_remote("owner/skills.git"));
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message();
  EXPECT_EQ(refreshed->revision, next);
  EXPECT_EQ(refreshed->members.size(), 1u);
}

// Each remote here has to be refused on its text alone, before git is started or anything is
// written.
TEST_F(GithubSources, OnlyPlainRemotesReachGit) {
  const fs::path log = temp.path() / "runs.log";
  // The wrapper now logs every run, so a log file that doesn't exist afterwards shows that git was
  // never started.
  write_github_git(git, "file://" + remotes.string() + "/", {}, log);
  BareRemote remote(remotes / "owner" / "skills.git");
  remote.commit({{"SKILL.md", manifest("top")}});
  // Would be created if the "ext::" transport ran its command; "% " is how that transport writes a
  // space inside an argument.
  const std::string marker = (temp.path() / "ran").string();
  // The file address and the bare path point to a repository that really exists, so they fail
  // because of their form and not because nothing is there.
  for (const std::string& remote_text : std::vector<std::string>{"ext::sh -c touch% " + marker, "file://" + remote.path().string(),
                                        remote.path().string(), "-uhelp", "https://github.com:22/owner/skills",
                                        "git@github.com:owner/../skills.git", "fd::3"}) {
    auto taken = snapshot(github(), remote_text);
    ASSERT_FALSE(taken.has_value()) << remote_text;
    EXPECT_EQ(taken.error(), SourceProviderError("invalid_input", "invalid Git remote", false)) << remote_text;
  }
  EXPECT_FALSE(fs::exists(log));
  EXPECT_FALSE(fs::exists(marker));
  // Even the cache folder is not made for a refused remote.
  EXPECT_FALSE(fs::exists(cache));
}

// Cancels at two stages. During the fetch no batch has been sent yet, so none follows; once the
// listing has begun, the reporter is told of the end by a closing Cancelled batch.
TEST_F(GithubSources, CancellingTheFetchReportsNothingAndCancellingTheListingEndsInACancelledBatch) {
  {
    SourceCancellationToken token;
    // The server's callback cancels the token, so the fetch is stopped from outside while git is
    // waiting for an answer.
    SilentServer server([&] { token.cancel(); });
    // Keeps the address up to and including its last slash. The wrapper then puts "silent.git"
    // behind it, as it does with a repository path in the other tests.
    const std::string base = server.url().substr(0, server.url().rfind('/') + 1);
    write_github_git(git, base);
    auto reporter = std::make_shared<WatchedReporter>();
    auto taken = snapshot(github(), github_remote("silent.git"), token, reporter);
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error(), SourceProviderError::cancelled());
    EXPECT_TRUE(reporter->batches.empty());
  }

  // The listing runs on until the test lets it end, which it never does: the first batch
  // cancels the snapshot instead.
  BareRemote remote(remotes / "owner" / "skills.git");
  remote.commit({{"a/SKILL.md", manifest("a")}, {"b/SKILL.md", manifest("b")}, {"c/SKILL.md", manifest("c")}});
  const fs::path never = temp.path() / "never";
  // The loop runs after git itself has finished, so the listing's output is already out while the
  // command seems to be still running. Other subcommands don't match the case and end normally,
  // which lets the fetch through.
  write_github_git(git, "file://" + remotes.string() + "/",
                   "case \"$*\" in *ls-tree*)\n  while [ ! -e '" + never.string() + "' ]; do sleep 0.01; done;;\nesac\n");
  SourceCancellationToken token;
  auto reporter = std::make_shared<WatchedReporter>();
  // Cancelling from inside the report fixes the moment: the token is set once the first batch
  // arrives, without any timing in the test.
  reporter->on_batch = [&](const ProviderProgressBatch&) { token.cancel(); };
  auto taken = snapshot(github(), github_remote("owner/skills.git"), token, reporter);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error(), SourceProviderError::cancelled());
  // At least the Scanning batch that triggered the cancel and the Cancelled one that closes the
  // sequence; others may lie between them.
  ASSERT_GE(reporter->batches.size(), 2u);
  EXPECT_EQ(reporter->batches.front().phase, ProviderProgressPhase::Scanning);
  EXPECT_EQ(reporter->batches.back().phase, ProviderProgressPhase::Cancelled);
  EXPECT_EQ(reporter->batches.back().diagnostics, std::vector{SourceProviderError::cancelled()});
}

// Shows which operations depend on git, and that an invalid read token is refused even before git
// is looked for.
TEST_F(GithubSources, WithoutGitEveryOperationButReleaseAndAddressIsUnavailable) {
  const auto missing = std::make_shared<FixedSystemGit>(
      git_contracts::GitPrerequisiteIssue{"git_unavailable", "Git was not found on this computer"});
  const auto backend = github(missing);
  const SourceProviderError unavailable("provider_unavailable", "Git was not found on this computer", true);
  // Made by hand, since no snapshot can be taken without git. The mixed case and the suffix of the
  // locator matter for the browser address below.
  const KnownProviderSource source{"0123abcd", "owner/skills", "Skills", github_remote("Owner/Skills.git"),
                                   std::string(40, 'a'), {}, {}};
  const SourceCancellationToken token;

  EXPECT_EQ(backend.git_executable().error(), unavailable);
  EXPECT_EQ(snapshot(backend, source.locator).error(), unavailable);
  EXPECT_EQ(backend.member_versions(source, token).error(), unavailable);
  EXPECT_EQ(backend.prepare_directory(source, "skills/a", token).error(), unavailable);
  EXPECT_EQ(backend.description_readme(source, token).error(), unavailable);
  auto read = request(source, "skills/a");
  EXPECT_EQ(backend.read(read, token).error(), unavailable);
  // Only the token changes, to one for a different path. The answer turns from a retryable
  // "unavailable" into a final refusal, so the token is checked first.
  read.read_token = local_read_token("skills/a", "skills/other");
  EXPECT_EQ(backend.read(read, token).error(), SourceProviderError("unsafe_content", "source read token is invalid", false));

  // Release works on folders alone and succeeds even though nothing was ever cached for this
  // source.
  EXPECT_TRUE(backend.release(source).has_value());
  // Derived from the locator: "Owner/Skills.git" becomes "owner/skills".
  EXPECT_EQ(backend.browser_address(source), "https://" + std::string(base::github_host) + "/owner/skills");
}

TEST_F(GithubSources, ReadsOfADeletedCacheOrAVanishedSkillAreRetryable) {
  BareRemote remote(remotes / "owner" / "skills.git");
  remote.commit({{"skills/alpha/SKILL.md", manifest("alpha")}, {"notes/x.md", "x"}});
  const auto backend = github();
  // The remote leaves out ".git" although the folder on disk has it; git tries the suffix itself
  // when it opens a repository.
  auto taken = snapshot(backend, github_remote("owner/skills"));
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  const auto source = saved(*taken);

  // The folder "notes" is in the commit but has no SKILL.md, so it doesn't count as a skill and is
  // reported as missing.
  auto missing = backend.read(request(source, "notes"), {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            SourceProviderError("candidate_missing", "content path is not present in repository: notes", true));

  // Deletes the repository behind the provider's back. The read doesn't fetch it again but fails
  // with an error that allows a retry.
  fs::remove_all(cache / (source.source_id + ".git"));
  auto gone = backend.read(request(source, "skills/alpha"), {});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code(), "git_cache_unavailable");
  EXPECT_TRUE(gone.error().retryable);
}

// Prepared folders live under browse/<source id>/<revision>, so a new revision gets new folders
// and doesn't change those already handed out.
TEST_F(GithubSources, PreparedFoldersAreKeyedByRevisionAndMemberPath) {
  BareRemote remote(remotes / "owner" / "skills.git");
  remote.commit({{"README.md", "# Read me\n"}, {"a/b/SKILL.md", manifest("b")}, {"a/b/notes.md", "notes"}});
  const auto backend = github();
  auto taken = snapshot(backend, github_remote("owner/skills.git"));
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  const auto source = saved(*taken);
  // The provider returns resolved paths, so the expected one is resolved too. canonical() needs an
  // existing folder, which the snapshot has made by now.
  const fs::path revision_folder = fs::canonical(cache) / "browse" / source.source_id / source.revision;

  auto member = backend.prepare_directory(source, "a/b", {});
  ASSERT_TRUE(member.has_value()) << member.error().message();
  // Hashing the path "a/b" gives one flat folder name of fixed length, with no slash in it.
  EXPECT_EQ(member->path, (revision_folder / ("skill-" + base::sha256_hex("a/b"))).string());
  EXPECT_EQ(member->revision, source.revision);
  EXPECT_TRUE(fs::is_regular_file(fs::path(member->path) / "notes.md"));
  // Asking again for the same member and revision has to give the same folder.
  auto again = backend.prepare_directory(source, "a/b", {});
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->path, member->path);

  // Without a member path the whole repository is prepared, beside the member folders and under a
  // fixed name.
  auto whole = backend.prepare_directory(source, std::nullopt, {});
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  EXPECT_EQ(whole->path, (revision_folder / "repository").string());

  auto versions = backend.member_versions(source, {});
  ASSERT_TRUE(versions.has_value()) << versions.error().message();
  EXPECT_EQ(versions->revision, source.revision);
  EXPECT_EQ(versions->members.size(), 1u);
  EXPECT_TRUE(versions->members.contains("a/b"));
  auto readme = backend.description_readme(source, {});
  ASSERT_TRUE(readme.has_value()) << readme.error().message();
  EXPECT_EQ(*readme, std::optional<std::string>("# Read me\n"));
  SourceCancellationToken cancelled;
  // Cancelled before the call starts: the query must fail although everything it needs is already
  // in the cache.
  cancelled.cancel();
  EXPECT_EQ(backend.member_versions(source, cancelled).error(), SourceProviderError::cancelled());
}

// Release may remove only what belongs to its source, and it must check the browse root before it
// deletes anything.
TEST_F(GithubSources, ReleaseRemovesTheRepositoryAndBrowseFoldersButNeverFollowsALinkedBrowseRoot) {
  const auto backend = github();
  const KnownProviderSource never{"never-fetched", "k", "n", github_remote("o/n"), "", {}, {}};
  // A neighbouring repository that no release in this test may touch, neither for the source that
  // was never fetched nor for the real one.
  fs::create_directories(cache / "other.git");
  EXPECT_TRUE(backend.release(never).has_value());
  EXPECT_TRUE(fs::exists(cache / "other.git"));

  BareRemote remote(remotes / "owner" / "skills.git");
  remote.commit({{"s/SKILL.md", manifest("s")}});
  auto taken = snapshot(backend, github_remote("owner/skills.git"));
  ASSERT_TRUE(taken.has_value()) << taken.error().message();
  const auto source = saved(*taken);
  // Creates the browse folder of the source, without which the rename below would have nothing to
  // move.
  ASSERT_TRUE(backend.prepare_directory(source, "s", {}).has_value());
  const fs::path repository = cache / (source.source_id + ".git");

  // A "browse" that links elsewhere is left alone, and so is the repository.
  fs::rename(cache / "browse", temp.path() / "elsewhere");
  fs::create_directory_symlink(temp.path() / "elsewhere", cache / "browse");
  // The link is noticed before the repository is deleted, so the refusal leaves both in place and
  // release can be called again.
  EXPECT_EQ(backend.release(source).error(),
            SourceProviderError("cache_cleanup_failed", "browse cache root is a link", false));
  EXPECT_TRUE(fs::exists(repository));
  EXPECT_TRUE(fs::exists(temp.path() / "elsewhere" / source.source_id));

  // remove() on a link takes away the link only; the real folder is then moved back and the same
  // release succeeds.
  fs::remove(cache / "browse");
  fs::rename(temp.path() / "elsewhere", cache / "browse");
  ASSERT_TRUE(backend.release(source).has_value());
  EXPECT_FALSE(fs::exists(repository));
  EXPECT_FALSE(fs::exists(cache / "browse" / source.source_id));
  EXPECT_TRUE(fs::exists(cache / "other.git"));
}

TEST(GithubFiles, DirectoriesAreEveryFolderTheFilePathsImply) {
  const std::vector<content_contracts::ArtifactFile> files = {{"x.md", {}, false}, {"a/b/c.md", {}, false},
                                                              {"a/d.md", {}, false}};
  // "x.md" adds no folder, "a/b/c.md" adds "a" and "a/b", and "a/d.md" adds "a" again, which is
  // listed once. Parents come before their children.
  EXPECT_EQ(file_directories(files), (std::vector<std::string>{"a", "a/b"}));
}

}  // namespace
}  // namespace orvane::source_providers
