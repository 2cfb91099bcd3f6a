// A sync pass killed outright (SIGKILL, a crash) leaves its temporary folders, the store's
// isolation folder and the transport's, where it made them: the next opening of a store and a
// transport in another process removes them, and keeps those a live pass still holds.

#include <sys/wait.h>

#include <csignal>
#include <set>
#include <string>

#include "snapshot_git_fixture.hpp"

namespace orvane::host_services {
namespace {

namespace fs = std::filesystem;

struct TemporaryFoldersTest : testing::SnapshotGitFixture {
  fs::path temporary = home.path() / "tmp";

  void SetUp() override {
    SnapshotGitFixture::SetUp();
    fs::create_directory(temporary);
  }
  // The child over the repository, with its own system temporary folder.
  HostProcessCommand pass(const fs::path& repository, std::string_view ending) const {
    HostProcessCommand command(ORVANE_HOST_SERVICES_TEST_CHILD);
    command.args({"sync-folders", repository.string(), std::string(ending)}).env("TMPDIR", temporary.string());
    return command;
  }
  std::set<std::string> left() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(temporary)) names.insert(entry.path().filename().string());
    return names;
  }
  static std::size_t count(const std::set<std::string>& names, std::string_view prefix) {
    std::size_t found = 0;
    for (const auto& name : names) found += name.starts_with(prefix) ? 1 : 0;
    return found;
  }
};

TEST_F(TemporaryFoldersTest, TheNextOpeningRemovesWhatAKilledPassLeftAndKeepsALivePasss) {
  const fs::path repository = data / "sync.git";
  const fs::path other = data / "other.git";
  auto killed = process.run(pass(repository, "die")).value();
  ASSERT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL)
      << std::string(killed.stderr.begin(), killed.stderr.end());
  const std::set<std::string> abandoned = left();
  ASSERT_EQ(count(abandoned, "orvane-sync-git-"), 1u);
  ASSERT_EQ(count(abandoned, "orvane-sync-transport-"), 1u);

  // While a pass over another repository holds its folders, a pass opens and ends.
  std::set<std::string> while_held;
  std::set<std::string> held;
  std::string seen;
  auto holder = process.run_streaming_stdout(pass(other, "hold"), nullptr, [&](std::span<const std::uint8_t> chunk) {
    seen.append(chunk.begin(), chunk.end());
    if (seen != "held\n") return true;
    held = left();
    auto opened = process.run(pass(repository, "open")).value();
    EXPECT_EQ(opened.status, 0);
    while_held = left();
    return false;  // ends the holder as a kill would
  });
  ASSERT_FALSE(holder.has_value());
  ASSERT_EQ(seen, "held\n");
  std::set<std::string> holders_own;
  for (const auto& name : held)
    if (!abandoned.contains(name)) holders_own.insert(name);
  EXPECT_EQ(holders_own.size(), 2u);
  EXPECT_EQ(while_held, holders_own);

  // The holder ended without removing its own; the next opening takes them away too.
  EXPECT_EQ(left(), holders_own);
  auto next = process.run(pass(repository, "open")).value();
  EXPECT_EQ(next.status, 0);
  EXPECT_TRUE(left().empty());
}

}  // namespace
}  // namespace orvane::host_services
