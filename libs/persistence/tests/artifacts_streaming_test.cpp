/*
 * These tests publish a skill folder through a bundle that refers to files on disk instead of
 * holding their bytes. They show that this gives the same hash, content and modes record as a
 * bundle in memory. Observation comes first and staging later, so the source may change in
 * between, and staging must then refuse and leave nothing behind. The last test compares the peak
 * memory growth of both forms in child processes.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "entries_fixture.hpp"
#include "orvane/persistence/state/content_health.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "persistence_fixture.hpp"

namespace orvane::persistence {
namespace {

using content_contracts::FileContentBundle;
using testing::TemporaryHome;

class StreamedArtifacts : public TemporaryHome {
protected:
  std::filesystem::path root_ = at("data/content");
  state::FileArtifactStore store_{root_};

  // A skill with an executable, a plain, an empty and a nested file, and an empty folder.
  void lay_out_skill() {
    file("skill/SKILL.md", "---\nname: review\n---\n");
    file("skill/scripts/run.sh", "#!/bin/sh\necho run\n", 0755);
    file("skill/docs/deep/notes.md", std::string(200'000, 'n'));
    file("skill/docs/empty.txt", "");
    folder("skill/assets");
  }

  // Observes the folder without loading it, so the result is tied to the files as they are at this
  // moment. On failure it records the error and returns an empty bundle rather than dereferencing
  // a missing one.
  FileContentBundle observed(const std::string& folder = "skill") {
    auto read = state::content_health::observe_bundle(at(folder), "review", "item-1");
    EXPECT_TRUE(read && *read) << (read ? "missing" : read.error().message());
    return read && *read ? **read : FileContentBundle{};
  }

  // Loads the bytes as well, which gives the tests an independent bundle to compare with.
  content_contracts::ContentBundle read_back(const std::filesystem::path& folder) {
    auto read = state::content_health::read_bundle(folder, "review", "item-1");
    EXPECT_TRUE(read && *read) << (read ? "missing" : read.error().message());
    return read && *read ? **read : content_contracts::ContentBundle{};
  }
};

TEST_F(StreamedArtifacts, PublishesWhatTheBundleInMemoryPublishes) {
  lay_out_skill();
  const FileContentBundle named = observed();
  const content_contracts::ContentBundle in_memory = read_back(at("skill"));
  ASSERT_EQ(named.content_hash(), in_memory.content_hash());
  ASSERT_TRUE(named.validate());

  auto step = store_.stage("op-1", named);
  ASSERT_TRUE(step) << step.error().message();
  EXPECT_EQ(step->artifact_hash, in_memory.content_hash());
  ASSERT_TRUE(store_.commit(*step));
  // Equality covers the whole bundle read from the published folder, not just the hash.
  EXPECT_EQ(read_back(step->final_path), in_memory);
  EXPECT_EQ(testing::read_file(store_.published_modes_path(step->artifact_hash) / "modes.json"),
            "{\n  \"formatVersion\": 1,\n  \"executableFiles\": [\n    \"scripts/run.sh\"\n  ]\n}\n");

  // The same content staged from memory meets the published copy and agrees with it.
  auto again = store_.stage("op-2", in_memory);
  ASSERT_TRUE(again);
  EXPECT_TRUE(store_.commit(*again));
  EXPECT_FALSE(std::filesystem::exists(again->staged_path));
}

TEST_F(StreamedArtifacts, ASourceChangedSinceItWasObservedIsRefusedWithNothingStaged) {
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string message;
  };
  const std::string changed = "artifact operation failed: center content changed during observation";
  const std::string redirected = "artifact operation failed: center content contains a redirected path";
  const std::vector<Case> cases = {
      {"appended", [&] { std::ofstream(at("skill/docs/empty.txt"), std::ios::app) << "late"; }, changed},
      {"cut short", [&] { std::filesystem::resize_file(at("skill/docs/deep/notes.md"), 10); }, changed},
      {"replaced by a copy",
       [&] {
         // The copy has the same bytes under the same name, so comparing content would not notice
         // the swap. It must be refused because it is a different file.
         std::filesystem::copy_file(at("skill/SKILL.md"), at("skill/copy"));
         std::filesystem::rename(at("skill/copy"), at("skill/SKILL.md"));
       },
       changed},
      {"mode changed", [&] { std::filesystem::permissions(at("skill/SKILL.md"), std::filesystem::perms(0600)); },
       changed},
      {"replaced by a link",
       [&] {
         // The old file has to go first, as a symlink cannot be created over an existing name.
         std::filesystem::remove(at("skill/SKILL.md"));
         std::filesystem::create_symlink(at("elsewhere"), at("skill/SKILL.md"));
       },
       redirected},
      {"folder replaced by a link",
       [&] {
         // The link leads to the very same files, yet a link anywhere along the path is refused,
         // not just at the file itself.
         std::filesystem::rename(at("skill/docs"), at("docs-moved"));
         std::filesystem::create_symlink(at("docs-moved"), at("skill/docs"));
       },
       redirected},
  };
  file("elsewhere", "other");
  for (const Case& c : cases) {
    lay_out_skill();
    // Each case needs a fresh layout and an observation made before its change, since the change
    // is measured against that observation.
    const FileContentBundle named = observed();
    c.change();
    auto step = store_.stage("op-1", named);
    ASSERT_FALSE(step) << c.name;
    EXPECT_EQ(step.error().message(), c.message) << c.name;
    EXPECT_FALSE(std::filesystem::exists(store_.staging_path("op-1"))) << c.name;
    EXPECT_FALSE(std::filesystem::exists(store_.staged_modes_path("op-1"))) << c.name;
    // Without this, leftovers such as a link in place of a file would reach the next case.
    // Removing a path that does not exist does nothing, so both calls fit every case.
    std::filesystem::remove_all(at("skill"));
    std::filesystem::remove_all(at("docs-moved"));
  }
}

// The skill's bytes never pass through memory: committing 100 MiB raises the peak resident
// memory of the committing process by less than 16 MiB. Measured in a child process of its
// own, reading the folder in memory as a check that the measure sees what is held.
TEST_F(StreamedArtifacts, CommittingALargeSkillHoldsOneBufferNotTheSkill) {
  constexpr std::size_t mebibyte = 1024 * 1024;
  file("large/SKILL.md", "---\nname: large\n---\n");
  folder("large/data");
  {
    // The inner block closes the stream, so all bytes are written before the size is checked.
    std::ofstream out(at("large/data/blob.bin"), std::ios::binary);
    std::string chunk(mebibyte, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 % 251);
    for (int index = 0; index < 100; ++index) {
      // A different first byte, 0 to 99, keeps the hundred chunks from being identical.
      chunk[0] = static_cast<char>(index);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    for (int index = 0; index < 8; ++index) std::ofstream(at("large/part-" + std::to_string(index))) << index;
  }
  ASSERT_EQ(std::filesystem::file_size(at("large/data/blob.bin")), 100 * mebibyte);

  // Peak memory never falls within a process, so each form needs its own child. The child writes
  // its figure to a file, and an empty file becomes -1.
  auto growth_kib = [&](const std::string& form) -> long {
    const auto result = at("growth-" + form);
    testing::ChildProcess child(
        {"commit-memory", at("content-" + form).string(), at("large").string(), form, result.string()});
    EXPECT_TRUE(child.started());
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << form << " status " << status;
    std::filesystem::remove_all(at("content-" + form));
    const std::string text = testing::read_file(result);
    return text.empty() ? -1 : std::stol(text);
  };
  const long streamed = growth_kib("streamed");
  // This bound matters because -1 would otherwise pass the upper limit of 16,384 KiB.
  EXPECT_GE(streamed, 0);
  EXPECT_LT(streamed, 16 * 1024) << "KiB";
  // Holding the 100 MiB file must show up as more than 102,400 KiB. If it did not, the low
  // streamed figure would prove nothing.
  EXPECT_GT(growth_kib("in-memory"), 100 * 1024) << "KiB";
}

}  // namespace
}  // namespace orvane::persistence
