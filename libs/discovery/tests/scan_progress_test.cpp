/*
 * Feeds batches to the progress reporter and checks the two places an accepted report reaches: the
 * preview store, which merges batches per source under an operation id, and the event sink, which
 * receives one event holding that batch alone. An accepted report takes the next sequence number,
 * while a refused one leaves the numbering as it was. The fixture begins operation "op" in the
 * store first, because a report on an operation the store no longer holds is refused as cancelled.
 */
#include "orvane/discovery/scan_progress.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace orvane::discovery::progress {
namespace {

using source_contracts::ProviderProgressBatch;
using source_contracts::ProviderProgressMember;
using source_contracts::ProviderProgressPhase;
using source_contracts::SourceProviderId;

class CollectingSink final : public sources::SourceOperationEventSink {
public:
  void publish(const sources::SourceOperation&) override {}
  void publish_preview(const sources::SourceOperationProgress& progress) override {
    // Eight threads report at once in one test, so the append needs the lock; the tests read
    // events without it after the workers have joined.
    std::lock_guard lock(mutex);
    events.push_back(progress);
  }
  std::mutex mutex;
  std::vector<sources::SourceOperationProgress> events;
};

// The key doubles as the name, and the total is the number of paths given. A member is named after
// the last path segment: "skills/x" gives "x", and a path without a slash gives the whole path,
// since npos + 1 wraps to 0.
ProviderProgressBatch batch(std::string key, std::vector<std::string> paths,
                            ProviderProgressPhase phase = ProviderProgressPhase::Scanning) {
  ProviderProgressBatch made{key, key, "/src/" + key, {}, {}, paths.size(), phase};
  for (auto& path : paths) made.members.push_back({path.substr(path.rfind('/') + 1), path, std::nullopt});
  return made;
}

std::vector<std::string> paths_of(const sources::SourceOperationPreviewSource& source) {
  std::vector<std::string> paths;
  for (const auto& item : source.items) paths.push_back(item.relative_path);
  return paths;
}

class ScanProgress : public ::testing::Test {
protected:
  // Runs after the members below are built, so the store exists, and before a test body can
  // report.
  ScanProgress() { store->begin("op", "local-directory"); }
  std::shared_ptr<SourceOperationPreviewStore> store = std::make_shared<SourceOperationPreviewStore>();
  std::shared_ptr<CollectingSink> sink = std::make_shared<CollectingSink>();
  DiscoveryProgressReporter reporter{"op", SourceProviderId::unchecked("local-directory"), store, sink};
};

TEST_F(ScanProgress, ReportsFromEightThreadsGetGaplessSequenceNumbers) {
  constexpr int threads = 8;
  constexpr int reports = 25;
  std::vector<std::thread> workers;
  for (int thread = 0; thread < threads; ++thread) {
    // The thread number is copied because the loop changes it while workers run; the rest may be
    // references, as the joins come before these locals end.
    workers.emplace_back([&, thread] {
      for (int report = 0; report < reports; ++report) {
        // One source key per thread and one path per report, so merging drops nothing: 8 sources
        // with 25 items.
        auto done = reporter.report(batch("source-" + std::to_string(thread), {"skills/s" + std::to_string(report)}));
        EXPECT_TRUE(done.has_value());
      }
    });
  }
  for (auto& worker : workers) worker.join();

  std::vector<std::uint64_t> sequences;
  for (const auto& event : sink->events) sequences.push_back(event.sequence);
  // Events may reach the sink out of order. Sorted, the 200 numbers must read 1 to 200, which
  // rules out both gaps and duplicates.
  std::sort(sequences.begin(), sequences.end());
  ASSERT_EQ(sequences.size(), std::size_t{threads * reports});
  for (std::size_t at = 0; at < sequences.size(); ++at) EXPECT_EQ(sequences[at], at + 1);
  const auto preview = store->get("op");
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->sequence, std::uint64_t{threads * reports});
  ASSERT_EQ(preview->sources.size(), std::size_t{threads});
  for (const auto& source : preview->sources) EXPECT_EQ(source.items.size(), std::size_t{reports});
}

TEST_F(ScanProgress, AReportAfterRemovalIsRefused) {
  store->remove("op");
  auto late = reporter.report(batch("a", {"skills/x"}));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().code(), "cancelled");
  EXPECT_EQ(late.error().message(), "source operation preview is no longer active");
  EXPECT_TRUE(late.error().retryable);
  EXPECT_TRUE(sink->events.empty());
}

TEST_F(ScanProgress, MalformedBatchesAreRefusedWithoutUsingANumber) {
  // Fifty members is the accepted limit in this test: 50 pass at the end and 51 are refused.
  std::vector<std::string> fifty;
  for (int at = 0; at < 50; ++at) fifty.push_back("skills/s" + std::to_string(at));
  auto fifty_one = fifty;
  fifty_one.push_back("skills/last");
  // An empty description is refused, while a missing one, as batch() makes it, is accepted.
  auto empty_description = batch("a", {"skills/x"});
  empty_description.members[0].description = "";
  auto blank_name = batch("a", {"skills/x"});
  blank_name.name = "  ";
  auto unsafe = batch("a", {"../x"});
  for (const auto& refused : {batch("a", fifty_one), empty_description, blank_name, unsafe}) {
    auto done = reporter.report(refused);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().code(), "invalid_provider_result");
    EXPECT_FALSE(done.error().retryable);
  }
  EXPECT_TRUE(sink->events.empty());
  // Number 1 after four refusals shows that none of them took one.
  ASSERT_TRUE(reporter.report(batch("a", fifty)).has_value());
  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_EQ(sink->events[0].sequence, 1u);
}

TEST_F(ScanProgress, ThePreviewAccumulatesWhileEachEventCarriesItsOwnBatch) {
  ASSERT_TRUE(reporter.report(batch("b", {"skills/z", "skills/m"})).has_value());
  // The second batch adds "a" and repeats "m", so the merged list is a, m, z: sorted by path, with
  // the later description of "m" replacing the earlier one.
  auto second = batch("b", {"skills/a", "skills/m"});
  second.members[1].description = "renamed";
  ASSERT_TRUE(reporter.report(second).has_value());
  ASSERT_TRUE(reporter.report(batch("a", {"skills/q"})).has_value());

  auto preview = store->get("op");
  ASSERT_TRUE(preview.has_value());
  ASSERT_EQ(preview->sources.size(), 2u);
  // Sources are sorted by key as well: "a" was reported last and stands first.
  EXPECT_EQ(preview->sources[0].provider_key, "a");
  EXPECT_EQ(paths_of(preview->sources[1]), (std::vector<std::string>{"skills/a", "skills/m", "skills/z"}));
  EXPECT_EQ(preview->sources[1].items[1].description, "renamed");
  ASSERT_EQ(sink->events.size(), 3u);
  EXPECT_EQ(paths_of(sink->events[1].source), (std::vector<std::string>{"skills/a", "skills/m"}));

  // A failed source loses its items; the others keep theirs.
  ASSERT_TRUE(reporter.report(batch("b", {}, ProviderProgressPhase::Failed)).has_value());
  preview = store->get("op");
  EXPECT_TRUE(preview->sources[1].items.empty());
  EXPECT_EQ(preview->sources[1].phase, sources::SourcePreviewPhase::Failed);
  EXPECT_EQ(preview->sources[0].items.size(), 1u);

  // Beginning the same id again starts over, with no sources and numbering back at 0.
  store->begin("op", "local-directory");
  preview = store->get("op");
  EXPECT_EQ(preview->sequence, 0u);
  EXPECT_TRUE(preview->sources.empty());
}

}  // namespace
}  // namespace orvane::discovery::progress
