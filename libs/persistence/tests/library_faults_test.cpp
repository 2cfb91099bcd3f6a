// An ingest whose flushes are dropped one at a time, followed by a power loss that forgets
// every unflushed byte: whatever the database names after the next recovery is there whole.

#include <memory>

#include "orvane/base/faulty_file_system.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/lifecycle/library_recovery.hpp"
#include "repositories_fixture.hpp"
#include "text_bytes.hpp"

namespace orvane::persistence::testing {
namespace {

using content_contracts::ContentBundle;

// An executable file, a plain file and an empty folder.
ContentBundle writer() {
  // The id and name must stay equal to the "i1" that fresh() adds and the "Writer" and "i1" that
  // expect_named_artifacts_whole() reads back with.
  return ContentBundle{"i1", "Writer", {"assets", "bin"},
                       {{"SKILL.md", bytes("# Writer\n\nWrites.\n"), false},
                        {"bin/run.sh", bytes("#!/bin/sh\necho hi\n"), true}}};
}

class LibraryFaults : public RepositoryTest {
protected:
  void fresh() {
    std::filesystem::remove_all(root);
    storage = open_storage({.file_system = faulty, .lock_wait_limit = std::chrono::milliseconds(100)});
    add_source("s1");
    add_item("i1", "s1");
    // Comes last so that the flushes of opening and seeding are not counted: index 0 is then the
    // first flush of the ingest itself, in the reference run and in each faulted one.
    faulty->reset();
  }

  // Every artifact a row names, read back from disk and hashed again.
  void expect_named_artifacts_whole(const std::string& context) {
    // An ASSERT failing in here leaves only this helper; the calling test still goes on to its
    // remaining checks.
    const state::FileArtifactStore store(storage.content_root());
    for (const char* sql : {"SELECT artifact_hash FROM centers", "SELECT artifact_hash FROM content_versions",
                            "SELECT applied_artifact_hash FROM agent_applications",
                            "SELECT expected_artifact_hash FROM managed_entries"}) {
      for (const auto& row : query(storage, sql)) {
        const std::string& hash = row.front();
        auto read = store.read_bundle(hash, "Writer", "i1");
        // The outer result tells a failed read from the inner optional, which is empty when the
        // store has no such artifact.
        ASSERT_TRUE(read.has_value()) << context << ": " << read.error().message();
        ASSERT_TRUE(read->has_value()) << context << ": " << hash << " is named but missing";
        EXPECT_EQ((*read)->content_hash(), hash) << context;
      }
    }
  }

  // Shared with each storage that fresh() opens, so the test can steer and count the calls the
  // storage makes.
  std::shared_ptr<base::FaultyFileSystem> faulty = std::make_shared<base::FaultyFileSystem>();
};

TEST_F(LibraryFaults, ADroppedFlushAndACrashLoseNoArtifactTheDatabaseNames) {
  fresh();
  auto reference = lifecycle::library::library_service(storage).ingest(writer());
  ASSERT_TRUE(reference.has_value()) << reference.error().message();
  // Both kinds of flush are summed because the loop below uses one index across them. A sum of 3
  // gives passes 0, 1 and 2, each on a new root.
  const std::size_t flushes = faulty->calls(base::FsCall::Fsync) + faulty->calls(base::FsCall::Fdatasync);
  // Without a lower bound, a count of zero would skip the loop and the test would pass having
  // checked nothing.
  ASSERT_GE(flushes, 3u);

  for (std::size_t index = 0; index < flushes; ++index) {
    const std::string context = "flush " + std::to_string(index) + " of " + std::to_string(flushes);
    fresh();
    faulty->drop_flush(index);
    auto ingested = lifecycle::library::library_service(storage).ingest(writer());
    // Shows that this ingest really reached the flush at this index; otherwise the pass would
    // exercise no fault.
    EXPECT_TRUE(faulty->fault_injected()) << context;
    faulty->crash();
    // Follows the crash and precedes recovery, so that recovery runs with no fault still armed.
    faulty->reset();

    auto report = storage.recover();
    ASSERT_TRUE(report.has_value()) << context;
    EXPECT_TRUE(report->succeeded()) << context << ": " << report->error()->message();
    expect_named_artifacts_whole(context);
    // The ingest may succeed or fail under the fault, but its answer must hold after the crash:
    // one center if it reported success, none if it reported an error.
    EXPECT_EQ(single("SELECT COUNT(*) FROM centers"), ingested ? "1" : "0") << context;
    EXPECT_EQ(single("SELECT COUNT(*) FROM mutations WHERE state = 'prepared'"), "0") << context;
    EXPECT_EQ(query(storage, "PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}})) << context;
  }
}

}  // namespace
}  // namespace orvane::persistence::testing
