// The built-in GitHub source extension as the lifecycle sees it: its provider registered under its
// descriptor id, a repository added, stored with its portable form, and refreshed, against a bare
// repository on disk reached through a "git" that rewrites the GitHub address.

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "discovery_fixture.hpp"
#include "orvane/base/build_settings.hpp"
#include "orvane/extension-runtime/bundled_extensions.hpp"
#include "orvane/host-services/git_environment.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/source-providers/wasm_source_provider.hpp"

namespace orvane::discovery::testing {
namespace {

// Answers with the given path and a fixed version text without probing anything, so the provider
// is handed the wrapper script as its git.
class ReadyGit final : public git_contracts::SystemGitCapability {
public:
  explicit ReadyGit(fs::path git) : git_(std::move(git)) {}
  git_contracts::SystemGitStatus status() override { return git_contracts::SystemGitReady{git_, "git version 2"}; }
  git_contracts::SystemGitStatus recheck() override { return status(); }

private:
  fs::path git_;
};

// Runs the real git, not the wrapper, since these calls prepare the repositories by their paths on
// disk. A failed assertion leaves this function alone; the caller carries on with the failure
// recorded.
void run_git(const fs::path& directory, std::vector<std::string> args) {
  auto command = host_services::git_command("/usr/bin/git").current_dir(directory).args(std::move(args));
  // The identity comes from the environment so that commits work on a machine where git has no
  // user configured.
  command.env("GIT_AUTHOR_NAME", "Test").env("GIT_AUTHOR_EMAIL", "test@example.com");
  command.env("GIT_COMMITTER_NAME", "Test").env("GIT_COMMITTER_EMAIL", "test@example.com");
  auto output = host_services::HostProcess().run(command);
  ASSERT_TRUE(output.has_value() && output->success());
}

class GithubSource : public DiscoveryTest {
protected:
  fs::path remotes = temp.path() / "remotes";
  fs::path git = temp.path() / "git";

  GithubSource() {
    // The repository "owner/skills" with one skill.
    const fs::path work = temp.path() / "work";
    make_skill(work / "skills" / "alpha");
    // The branch name is fixed because the test later pushes "main"; the default name depends on
    // the machine's git settings.
    run_git(temp.path(), {"init", "--quiet", "--initial-branch=main", work.string()});
    run_git(work, {"add", "."});
    run_git(work, {"commit", "--quiet", "-m", "skills"});
    fs::create_directories(remotes / "owner");
    // Bare, because git by default refuses a push to the branch that is checked out in an ordinary
    // repository, and the test pushes to this one.
    run_git(temp.path(), {"clone", "--quiet", "--bare", work.string(), (remotes / "owner" / "skills.git").string()});
    std::ofstream(git) << "#!/bin/sh\nexec /usr/bin/git -c 'url.file://" << remotes.string() << "/.insteadOf=git@"
                       << base::github_host << ":' \"$@\"\n";
    // A file made by a stream has no execute bit, and the script could not be started without it.
    fs::permissions(git, fs::perms::owner_all);
  }

  std::shared_ptr<source_providers::WasmSourceProvider> github_provider() {
    auto manifest = extension_runtime::read_manifest(*extension_runtime::bundled_manifest("github"));
    EXPECT_TRUE(manifest.has_value());
    auto source = extension_runtime::WasmSource::create(*manifest, *extension_runtime::bundled_wasm("source.github"),
                                                        home, {extension_runtime::Permission::GitSources});
    // Throws because the gtest ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    if (!source) throw std::runtime_error(source.error().message());
    return std::make_shared<source_providers::WasmSourceProvider>(
        *source, temp.path() / "data" / "git-cache", std::make_shared<ReadyGit>(git), host_services::HostProcess(),
        std::chrono::seconds(60));
  }
};

TEST_F(GithubSource, ARepositoryIsAddedStoredWithItsPortableFormAndRefreshed) {
  auto lifecycle = service({github_provider()});
  // The address is given as a web link with capitals, unlike the stored locator checked below.
  auto added = lifecycle.add_sources_with_progress_control(id("github"), {{{"url", "https://github.com/Owner/Skills"}}},
                                                           control);
  ASSERT_TRUE(added.has_value()) << added.error().message();
  ASSERT_EQ(added->succeeded.size(), 1u);

  const auto stored = saved();
  ASSERT_EQ(stored.sources.size(), 1u);
  const auto& source = stored.sources[0];
  EXPECT_EQ(source.id, added->succeeded[0].source_id);
  // The link has become the ssh form in lower case. That spelling also matches the wrapper's
  // prefix and the "owner/skills.git" directory on disk.
  EXPECT_EQ(source.locator, "git@" + std::string(base::github_host) + ":owner/skills.git");
  ASSERT_TRUE(source.portable_configuration.has_value());
  EXPECT_EQ(source.portable_configuration->locator,
            source_contracts::PortableLocator(source_contracts::PortableLocator::Remote{source.locator}));
  // With just a link given, the reference falls back to HEAD and the subpath is empty.
  EXPECT_EQ(source.portable_configuration->configuration, (nlohmann::json{{"reference", "HEAD"}, {"subpath", ""}}));

  EXPECT_EQ(source.items.size(), 1u);

  // A new commit reaches the stored source on the next refresh of the provider.
  const fs::path work = temp.path() / "work";
  make_skill(work / "skills" / "beta");
  run_git(work, {"add", "."});
  run_git(work, {"commit", "--quiet", "-m", "beta"});
  // Pushed by path from the work tree, since the source reads the bare copy and would not see a
  // commit that stays in work.
  run_git(work, {"push", "--quiet", (remotes / "owner" / "skills.git").string(), "main"});
  auto refreshed = lifecycle.refresh_sources_with_progress_control(RefreshTarget{RefreshTarget::Provider{id("github")}},
                                                                   control);
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message();
  EXPECT_EQ(refreshed->failed, 0u);
  // The refresh updates the source in place: still one source, whose items go from one to two.
  ASSERT_EQ(saved().sources.size(), 1u);
  EXPECT_EQ(saved().sources[0].items.size(), 2u);
}

}  // namespace
}  // namespace orvane::discovery::testing
