#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "entries_fixture.hpp"
#include "orvane/base/faulty_file_system.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/state/content_health.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "persistence_fixture.hpp"
#include "text_bytes.hpp"

namespace orvane::persistence {
namespace {

using content_contracts::ArtifactFile;
using content_contracts::ContentBundle;
using content_contracts::LibraryError;

constexpr int faults[] = {EIO, ENOSPC, EDQUOT, EROFS};

using testing::bytes;
using testing::read_file;

// An executable file, a plain file and an empty folder.
ContentBundle sample_bundle() {
  return ContentBundle{"item-1", "review", {"b", "c"},
                       {ArtifactFile{"b/x", bytes("#!/bin/sh\necho x\n"), true}, ArtifactFile{"a", bytes("plain"), false}}};
}

class ArtifactFaults : public testing::TemporaryHome {
protected:
  std::filesystem::path root_ = at("data/content");
  std::shared_ptr<base::FaultyFileSystem> faulty_ = std::make_shared<base::FaultyFileSystem>();
  state::FileArtifactStore faulty_store_{root_, faulty_};
  state::FileArtifactStore store_{root_};
  ContentBundle bundle_ = sample_bundle();
  state::StagedArtifact planned_{"op-1", bundle_.content_hash(), store_.staging_path("op-1"),
                          store_.final_path(bundle_.content_hash())};

  // Stages and commits the bundle through the faulty file system, as an ingest does.
  virtual base::Result<void, state::LibraryError> publish() {
    ORVANE_TRY(step, faulty_store_.stage("op-1", bundle_));
    return faulty_store_.commit(*step);
  }

  // Every run starts from the same tree: the data directory without its content folder.
  std::size_t calls_of_publish() {
    std::filesystem::create_directories(root_.parent_path());
    faulty_->reset();
    EXPECT_TRUE(publish());
    const std::size_t calls = faulty_->calls();
    std::filesystem::remove_all(root_);
    return calls;
  }

  // After a crash and the journal's undo of an unfinished step, the store holds the bundle
  // whole or nothing of it, and no private name of the step is left.
  void expect_before_or_after(bool reported_done, const std::string& context) {
    faulty_->crash();
    if (!reported_done) {
      ASSERT_TRUE(store_.rollback(planned_)) << context;
    }
    EXPECT_FALSE(std::filesystem::exists(planned_.staged_path)) << context;
    EXPECT_FALSE(std::filesystem::exists(store_.staged_modes_path("op-1"))) << context;
    const bool published = std::filesystem::exists(planned_.final_path);
    EXPECT_EQ(published, std::filesystem::exists(store_.published_modes_path(planned_.artifact_hash))) << context;
    if (reported_done) {
      EXPECT_TRUE(published) << context;
    }
    if (!published) return;
    auto read = store_.read_bundle(planned_.artifact_hash, "review", "item-1");
    ASSERT_TRUE(read && *read) << context;
    EXPECT_EQ((*read)->content_hash(), planned_.artifact_hash) << context;
    EXPECT_EQ(read_file(store_.published_modes_path(planned_.artifact_hash) / "modes.json"),
              "{\n  \"formatVersion\": 1,\n  \"executableFiles\": [\n    \"b/x\"\n  ]\n}\n")
        << context;
  }

  // Fails every call of a publication in turn.
  void sweep_failed_calls() {
    const std::size_t calls = calls_of_publish();
    ASSERT_GT(calls, 10u);
    for (std::size_t index = 0; index < calls; ++index) {
      const int error_number = faults[index % std::size(faults)];
      const std::string context = "call " + std::to_string(index) + " failing with " + std::strerror(error_number);
      faulty_->reset();
      faulty_->fail_call(index, error_number);
      auto done = publish();
      EXPECT_TRUE(faulty_->fault_injected()) << context;
      if (!done) {
        EXPECT_EQ(done.error().kind(), LibraryError::Kind::Io) << context << ": " << done.error().message();
        EXPECT_EQ(done.error().message(), "library I/O failed: " + std::string(::strerrordesc_np(error_number)) +
                                              " (os error " + std::to_string(error_number) + ")")
            << context;
      }
      expect_before_or_after(done.has_value(), context);
      std::filesystem::remove_all(root_);
    }
  }

  // Drops every flush of a publication in turn.
  void sweep_dropped_flushes() {
    std::filesystem::create_directories(root_.parent_path());
    faulty_->reset();
    ASSERT_TRUE(publish());
    const std::size_t flushes = faulty_->calls(base::FsCall::Fsync) + faulty_->calls(base::FsCall::Fdatasync);
    std::filesystem::remove_all(root_);
    ASSERT_GE(flushes, 3u);  // every file, the modes record and the folders
    for (std::size_t index = 0; index < flushes; ++index) {
      const std::string context = "flush " + std::to_string(index);
      faulty_->reset();
      faulty_->drop_flush(index);
      auto done = publish();
      EXPECT_FALSE(done) << context;
      expect_before_or_after(done.has_value(), context);
      std::filesystem::remove_all(root_);
    }
  }
};

TEST_F(ArtifactFaults, AFailedCallOfStagingOrCommitLeavesTheArtifactWholeOrAbsent) { sweep_failed_calls(); }

TEST_F(ArtifactFaults, ADroppedFlushNeverPublishesContentThatACrashLoses) { sweep_dropped_flushes(); }

// The same content named by files, copied from a source folder that is read without faults.
class StreamedArtifactFaults : public ArtifactFaults {
protected:
  void SetUp() override {
    file("source/b/x", "#!/bin/sh\necho x\n", 0755);
    file("source/a", "plain");
    folder("source/c");
    auto read = state::content_health::observe_bundle(at("source"), "review", "item-1");
    ASSERT_TRUE(read && *read);
    named_ = **read;
    ASSERT_EQ(named_.content_hash(), planned_.artifact_hash);
  }

  base::Result<void, state::LibraryError> publish() override {
    ORVANE_TRY(step, faulty_store_.stage("op-1", named_));
    return faulty_store_.commit(*step);
  }

  content_contracts::FileContentBundle named_;
};

TEST_F(StreamedArtifactFaults, AFailedCallOfStagingOrCommitLeavesTheArtifactWholeOrAbsent) { sweep_failed_calls(); }

TEST_F(StreamedArtifactFaults, ADroppedFlushNeverPublishesContentThatACrashLoses) { sweep_dropped_flushes(); }

TEST_F(ArtifactFaults, PublishingFlushesEveryFolderItCreatesOrRenamesInto) {
  std::filesystem::create_directories(root_.parent_path());
  faulty_->reset();
  ASSERT_TRUE(publish());
  const auto flushed = faulty_->flushed_directories();
  auto flushed_at = [&](const std::filesystem::path& folder) {
    return std::find(flushed.begin(), flushed.end(), folder) - flushed.begin();
  };
  const auto staging = store_.staging_path("op-1");
  const auto last = static_cast<std::ptrdiff_t>(flushed.size());
  // The staged tree (the empty folder "c" included) before it is renamed into place.
  for (const auto& folder : {staging, staging / "b", staging / "c", store_.staged_modes_path("op-1")}) {
    EXPECT_LT(flushed_at(folder), last) << folder;
  }
  // The folders the commit renamed into, after the renames.
  EXPECT_LT(flushed_at(root_ / ".file-modes"), last);
  EXPECT_EQ(flushed_at(root_ / "sha256"), last - 1);
}

}  // namespace
}  // namespace orvane::persistence
