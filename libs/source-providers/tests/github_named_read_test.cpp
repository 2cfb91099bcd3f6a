// A GitHub member read that names its files (written from the cached repository into a read
// folder of their own) against the read that holds them: the same content, the same refusals,
// and the content store writes the same artifact and modes from either. The read folder lives
// as long as the bundle, and one left by an ended process goes with the next read.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "git_fixture.hpp"
#include "github_fixture.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/source-contracts/stable_ids.hpp"
#include "orvane/source-providers/github_provider.hpp"
#include "orvane/source-providers/local_content.hpp"

namespace orvane::source_providers {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using source_contracts::KnownProviderSource;
using source_contracts::ProviderReadRequest;
using source_contracts::SourceProviderError;
using Listing = std::vector<std::tuple<std::string, unsigned, std::string>>;

// Reads in binary up to the end of the stream; a file that can't be opened gives an empty string,
// the same as an empty file.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry below the folder: its path, its permission bits and a file's bytes, in path order.
Listing folder_listing(const fs::path& folder) {
  Listing entries;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    // lstat describes the entry itself, so a link would show its own mode and not that of its
    // target.
    struct stat seen {};
    ::lstat(item.path().c_str(), &seen);
    // The mask 07777 drops the file type bits and keeps the permissions along with the set-id and
    // sticky bits.
    entries.emplace_back(item.path().lexically_relative(folder).string(), seen.st_mode & 07777,
                         item.is_regular_file() ? file_text(item.path()) : std::string());
  }
  // Directory iteration has no fixed order, so two equal folders compare equal only after sorting.
  std::ranges::sort(entries);
  return entries;
}

// Bytes that no single 64 KiB piece of git's output holds whole.
std::string batch_spanning_text() {
  // The numbered lines make the pieces differ from one another, so a lost, repeated or swapped
  // piece changes the text. At just over 300,000 bytes it takes at least five pieces of 65,536.
  std::string text;
  for (int line = 0; text.size() < 300'000; ++line) text += "line " + std::to_string(line) + "\n";
  return text;
}

// Holds one remote, one provider and the source last taken from it. Members are built in the order
// they are declared: temp comes first because the paths derive from it, and backend follows the
// cache, git path and process it is given.
class GithubNamedReads : public ::testing::Test {
protected:
  base::TemporaryDirectory temp = base::testing::temporary_directory("orvane-github-named-");
  fs::path remotes = temp.path() / "remotes";
  fs::path cache = temp.path() / "data" / "git-cache";
  fs::path git = temp.path() / "git";
  BareRemote remote{remotes / "owner" / "skills.git"};
  host_services::HostProcess process;
  GithubProvider backend{cache, ready_system_git(git), process, std::chrono::seconds(60)};
  KnownProviderSource source;

  // The backend already has the path of this script, but the script itself has to exist before the
  // first operation that runs git.
  GithubNamedReads() { write_github_git(git, "file://" + remotes.string() + "/"); }

  // Commits the tree, takes a snapshot and keeps it as `source`. It has to run before request(),
  // which copies that source. A failed ASSERT here leaves this helper only, not the calling test.
  void commit_and_take(const Tree& tree) {
    remote.commit(tree);
    const auto provider = source_contracts::SourceProviderId::unchecked("example.skills");
    auto taken = backend.snapshot_prepared(provider, "owner/skills", "Skills", github_remote("owner/skills.git"),
                                           "HEAD", "", nlohmann::json{{"version", 1}}, nlohmann::json::object(), {},
                                           nullptr);
    ASSERT_TRUE(taken.has_value()) << taken.error().message();
    // The id is derived from the provider and its key, and it names both the cached repository,
    // "<id>.git", and the folder that holds the reads.
    source = {source_contracts::stable_source_id(provider, taken->provider_key), taken->provider_key, taken->name,
              taken->locator, taken->revision, taken->provider_state, taken->metadata};
  }

  // Builds a read whose token matches its path and which expects no particular content hash; tests
  // change single fields to provoke a refusal.
  ProviderReadRequest request(std::string relative_path) const {
    ProviderReadRequest read;
    read.source = source;
    read.item_id = "item-" + relative_path;
    read.name = "skill";
    // The token and the item id are both made from the path, so they have to be set before the
    // path is moved away below.
    read.read_token = local_read_token(relative_path, relative_path);
    read.relative_path = std::move(relative_path);
    return read;
  }

  fs::path read_folders() const { return cache / "read" / source.source_id; }

  // The read folders of the source that hold files (the lock file aside).
  std::vector<fs::path> folders_in_use() const {
    // Before the first named read the folder may not exist, and iterating over a missing folder
    // would throw; that case counts as no folders.
    std::vector<fs::path> found;
    if (!fs::exists(read_folders())) return found;
    for (const auto& entry : fs::directory_iterator(read_folders())) {
      if (entry.is_directory()) found.push_back(entry.path());
    }
    return found;
  }
};

// Reads each member both ways, compares the bundles field by field, then stages and commits both
// into separate stores and compares what lands on disk.
TEST_F(GithubNamedReads, NameWhatTheHeldReadHoldsAndTheStoreWritesTheSameFromBoth) {
  // The tree covers nested folders, an empty file, an executable and a file larger than one piece
  // of output, each of which can go wrong on its own when files are written out.
  commit_and_take({
      {"README.md", "# Skills\n"},
      {"skills/alpha/SKILL.md", manifest("alpha", "first")},
      {"skills/alpha/docs/guide/a.md", "guide"},
      {"skills/alpha/docs/long.txt", batch_spanning_text()},
      {"skills/alpha/empty.txt", ""},
      {"skills/alpha/run.sh", "#!/bin/sh\necho hi\n", "100755"},
      {"skills/beta/SKILL.md", manifest("beta", "second")},
  });
  for (const std::string member : {"skills/alpha", "skills/beta"}) {
    SCOPED_TRACE(member);
    auto held = backend.read(request(member), {});
    ASSERT_TRUE(held.has_value()) << held.error().message();
    auto read = request(member);
    // The hash of the held read becomes the demand on the named one, so the named read succeeds
    // only if it arrives at the same content.
    read.expected_content_hash = held->content_hash();
    auto named = backend.read_files(read, {});
    ASSERT_TRUE(named.has_value()) << named.error().message();

    EXPECT_EQ(named->content_hash(), held->content_hash());
    EXPECT_EQ(named->origin, held->origin);
    EXPECT_EQ(named->name, held->name);
    EXPECT_EQ(named->directories, held->directories);
    EXPECT_TRUE(named->validate());
    // The bundle's root is a direct child of the source's read folder, not a path inside the
    // cached repository.
    EXPECT_EQ(named->root.parent_path(), read_folders());
    ASSERT_EQ(named->files.size(), held->files.size());
    // Pairing by index needs both reads to list their files in the same order; the path check in
    // the loop confirms it.
    for (std::size_t index = 0; index < held->files.size(); ++index) {
      const auto& file = named->files[index];
      const auto& bytes = held->files[index].bytes;
      EXPECT_EQ(file.path, held->files[index].path);
      EXPECT_EQ(file.executable, held->files[index].executable) << file.path;
      // The digest is checked against the held bytes, and the file on disk is compared separately
      // below, so a right digest can't hide a wrongly written file.
      EXPECT_EQ(file.digest, base::sha256(bytes)) << file.path;
      EXPECT_EQ(file_text(named->root / file.path), std::string(bytes.begin(), bytes.end())) << file.path;
      // Files in the read folder are read-only for everyone: run.sh has to be 0555 and the others
      // 0444.
      EXPECT_EQ(file.stamp.mode & 07777, file.executable ? 0555u : 0444u) << file.path;
    }

    // Each member and each kind of read gets a store of its own, so the repeated operation id
    // "op-1" and earlier artifacts can't affect the comparison.
    persistence::state::FileArtifactStore from_named(temp.path() / "named-store" / member);
    persistence::state::FileArtifactStore from_held(temp.path() / "held-store" / member);
    auto named_step = from_named.stage("op-1", *named);
    auto held_step = from_held.stage("op-1", *held);
    ASSERT_TRUE(named_step.has_value()) << named_step.error().message();
    ASSERT_TRUE(held_step.has_value()) << held_step.error().message();
    ASSERT_TRUE(from_named.commit(*named_step));
    ASSERT_TRUE(from_held.commit(*held_step));
    EXPECT_EQ(named_step->artifact_hash, held_step->artifact_hash);
    // Listings are taken only after both commits, when the final paths are in place. They compare
    // paths, modes and bytes, so equal artifact hashes alone are not enough to pass.
    EXPECT_EQ(folder_listing(named_step->final_path), folder_listing(held_step->final_path));
    EXPECT_EQ(folder_listing(from_named.published_modes_path(named_step->artifact_hash)),
              folder_listing(from_held.published_modes_path(held_step->artifact_hash)));
  }
}

// Each refused request goes through both kinds of read, and the errors must be equal as whole
// values, not just both present.
TEST_F(GithubNamedReads, RefuseWhatTheHeldReadRefusesAndLeaveNoFolder) {
  commit_and_take({
      {"skills/alpha/SKILL.md", manifest("alpha")},
      {"skills/lfs/SKILL.md", manifest("lfs")},
      {"skills/lfs/model.bin", "version https://git-lfs.github.com/spec/v1\noid sha256:00\nsize 3\n"},
      {"skills/linked/SKILL.md", manifest("linked")},
      {"skills/linked/out", "../alpha", "120000"},
      {"notes/x.md", "x"},
  });
  struct Case {
    std::string label;
    ProviderReadRequest read;
  };
  // The last two cases start as valid requests for alpha and are spoiled by index below, so the
  // order of this list matters.
  std::vector<Case> cases = {
      {"a path naming no skill", request("notes")},
      {"a large-file pointer", request("skills/lfs")},
      {"a link", request("skills/linked")},
      {"content other than the candidate's", request("skills/alpha")},
      {"a token of another member", request("skills/alpha")},
  };
  // Path and token stay right here, so the content hash is the only thing left to refuse.
  cases[3].read.expected_content_hash = "v2-" + std::string(64, '0');
  // The token is well formed but belongs to skills/lfs while the path still says skills/alpha.
  cases[4].read.read_token = local_read_token("skills/lfs", "skills/lfs");
  for (const Case& refused : cases) {
    SCOPED_TRACE(refused.label);
    auto held = backend.read(refused.read, {});
    auto named = backend.read_files(refused.read, {});
    ASSERT_FALSE(held.has_value());
    ASSERT_FALSE(named.has_value());
    EXPECT_EQ(named.error(), held.error());
    // Checked after every case, so a named read that fails partway may not leave the folder it was
    // writing to.
    EXPECT_TRUE(folders_in_use().empty());
  }

  // With the repository gone neither read fetches it again; both report the cache as unavailable.
  fs::remove_all(cache / (source.source_id + ".git"));
  auto held = backend.read(request("skills/alpha"), {});
  auto named = backend.read_files(request("skills/alpha"), {});
  ASSERT_FALSE(held.has_value());
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error(), held.error());
  EXPECT_EQ(named.error().code(), "git_cache_unavailable");
}

TEST_F(GithubNamedReads, AReadFolderLastsAsLongAsItsBundleAndOneLeftBehindGoesWithTheNextRead) {
  commit_and_take({{"skills/alpha/SKILL.md", manifest("alpha")}, {"skills/alpha/a.md", "a"}});
  auto first = backend.read_files(request("skills/alpha"), {});
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // The copy shares the read folder with the first bundle. It sits in an optional so that it can
  // be dropped at a chosen moment below.
  std::optional<content_contracts::FileContentBundle> copy = *first;
  // Assigning an error destroys the bundle held in `first`, which leaves the copy as the only
  // holder of the folder.
  first = std::unexpected(SourceProviderError("dropped", "", false));
  EXPECT_TRUE(fs::exists(copy->root / "a.md")) << "a copy of the bundle keeps its folder";

  // Left by a process that ended while a read of its own was in use.
  const fs::path left = read_folders() / "read-ended";
  fs::create_directories(left / "docs");
  std::ofstream(left / "docs" / "big.bin") << "left";
  // A new read clears leftovers only when no other read of the source is in use. The copy still
  // is, so read-ended survives this one.
  auto second = backend.read_files(request("skills/alpha"), {});
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_TRUE(fs::exists(left)) << "kept while another read is in use";
  EXPECT_TRUE(fs::exists(copy->root / "a.md"));

  // The path is saved first because it goes away with the bundle; the reset then drops the last
  // holder, and the folder must be gone at once.
  const fs::path first_root = copy->root;
  copy.reset();
  EXPECT_FALSE(fs::exists(first_root));
  // Ending the last read removes only its own folder. The leftover stays until another read
  // starts.
  second = std::unexpected(SourceProviderError("dropped", "", false));
  EXPECT_TRUE(folders_in_use() == std::vector<fs::path>{left});

  // No read is in use now, so this one removes the leftover before its own folder is the only one
  // left.
  auto third = backend.read_files(request("skills/alpha"), {});
  ASSERT_TRUE(third.has_value()) << third.error().message();
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(folders_in_use() == std::vector<fs::path>{third->root});

  // Release removes the source's whole read folder even though `third` still holds its bundle.
  ASSERT_TRUE(backend.release(source).has_value());
  EXPECT_FALSE(fs::exists(read_folders()));
}

// A decision batch holds every candidate's content until it is taken in: the reads of one
// source share one open lock file, so a batch of any size stays within the open-file limit.
TEST_F(GithubNamedReads, ManyHeldReadsOfASourceHoldOneOpenFile) {
  commit_and_take({{"skills/alpha/SKILL.md", manifest("alpha")}});
  // The iterator's own descriptor for /proc/self/fd is counted too, but equally in each call, so
  // it cancels out in the differences below.
  const auto open_files = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto before = open_files();
  std::vector<content_contracts::FileContentBundle> held;
  for (int read = 0; read < 40; ++read) {
    auto named = backend.read_files(request("skills/alpha"), {});
    ASSERT_TRUE(named.has_value()) << named.error().message();
    held.push_back(std::move(*named));
  }
  // Forty live bundles have forty folders but add a single descriptor, the shared lock file.
  EXPECT_EQ(folders_in_use().size(), 40u);
  EXPECT_EQ(open_files() - before, 1);
  // Dropping the last bundle closes the lock file as well, so the count has to return to its
  // starting value.
  held.clear();
  EXPECT_TRUE(folders_in_use().empty());
  EXPECT_EQ(open_files(), before);
}

}  // namespace
}  // namespace orvane::source_providers
