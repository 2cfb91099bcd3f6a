/*
 * Scans project folders on worker threads and turns what they find into provider snapshots.
 * Workers take requests from a shared queue and send each found item, then one final result per
 * project, over a bounded channel to the calling thread, which alone drives the progress reporter
 * and fills the results. The item events feed progress only; a snapshot is built from the complete
 * scan in the final event. A reporter failure while items arrive cancels the shared token and so
 * stops the whole batch. Snapshots of one saved folder, or of one member in it, are built directly
 * on the calling thread without workers or progress.
 */
#include "orvane/source-providers/project_projection.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "bounded_channel.hpp"
#include "directory_listing.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/base/try.hpp"
#include "orvane/source-providers/local_content.hpp"
#include "orvane/source-providers/progress.hpp"
#include "text.hpp"

namespace orvane::source_providers {

namespace {

using source_contracts::ProviderProgressPhase;
using source_contracts::ProviderSourceMember;
using source_contracts::ProviderSourceSnapshot;
using source_contracts::SourceCancellationToken;
using source_contracts::SourceProviderError;

// `index` is the project's position in the request list; the coordinator uses it unchecked to find
// the project's progress and result slot.
struct MemberEvent {
  std::size_t index;
  DiscoveredItem item;
};

// The last event of a project. `canonical_root` is set whenever `outcome` holds a scan, and the
// coordinator relies on that when it dereferences it; it is empty when the root could not be
// resolved.
struct FinishedEvent {
  std::size_t index;
  std::optional<std::string> canonical_root;
  std::expected<LocalProjectScan, SourceAccessError> outcome;
};

using WorkerEvent = std::variant<MemberEvent, FinishedEvent>;
using Channel = detail::BoundedChannel<WorkerEvent>;

// Waits for room without blocking the worker; gives up once the token is set or the
// coordinator is gone.
std::expected<void, SourceProviderError> send_event(Channel& channel, WorkerEvent event,
                                                    const SourceCancellationToken& cancellation) {
  while (true) {
    // Both ways of giving up, a set token and a closed receiver, return the same cancelled error,
    // so a caller cannot tell them apart.
    if (cancellation.is_cancelled()) return std::unexpected(SourceProviderError::cancelled());
    switch (channel.try_send(event)) {
      case Channel::SendStatus::Sent: return {};
      case Channel::SendStatus::Full: std::this_thread::yield(); break;
      case Channel::SendStatus::Disconnected: return std::unexpected(SourceProviderError::cancelled());
    }
  }
}

// Tags each item of one scan with its project's index. It holds references to the channel and the
// token, so it must not outlive them; `run_worker` makes one per project.
class ChannelSink final : public ScanItemSink {
public:
  ChannelSink(Channel& channel, std::size_t index, const SourceCancellationToken& cancellation)
      : channel_(channel), index_(index), cancellation_(cancellation) {}

  std::expected<void, SourceProviderError> send(const DiscoveredItem& item) override {
    // The event takes a copy, because the scan only lends the item and returns its own list of
    // items at the end.
    return send_event(channel_, MemberEvent{index_, item}, cancellation_);
  }

private:
  Channel& channel_;
  std::size_t index_;
  const SourceCancellationToken& cancellation_;
};

using Task = std::pair<std::size_t, ProjectScanRequest>;

// Body of one worker: takes projects until the queue gives no more, so a slow project holds up one
// worker while the others go on with the rest.
void run_worker(const BoundedTaskQueue<Task>& queue, Channel& channel, const SourceCancellationToken& cancellation) {
  while (auto task = queue.next(cancellation)) {
    const std::size_t index = task->first;
    std::error_code error;
    const auto canonical = std::filesystem::canonical(task->second.root, error);
    const std::string& root = task->second.root.native();
    // Starts out as the failure to resolve the root and is overwritten below when there was none.
    // The error names the root as requested, since no canonical path exists in that case.
    FinishedEvent finished{index, std::nullopt, std::unexpected(detail::io_error_at(root, error))};
    if (!error) {
      ChannelSink sink(channel, index, cancellation);
      finished.canonical_root = canonical.native();
      finished.outcome = LocalProjectScanner::scan(canonical, cancellation, sink);
    }
    // Sending fails only when the token is set or the receiver is closed. Nobody wants further
    // results then, so the worker leaves the remaining tasks alone.
    if (!send_event(channel, std::move(finished), cancellation)) break;
  }
  // Reached after a break as well. The channel was built for a fixed number of senders, so each
  // worker must sign off exactly once for the coordinator to learn that no more events can come.
  channel.sender_done();
}

// Unlike a saved source's snapshot, this one carries the request's metadata, and its locator is
// the canonical root made valid UTF-8.
ProviderSourceSnapshot snapshot_of(const ProjectScanRequest& request, const std::string& canonical_root,
                                   const LocalProjectScan& scan) {
  ProviderSourceSnapshot snapshot;
  snapshot.provider_key = request.provider_key;
  snapshot.name = request.name;
  snapshot.locator = base::to_valid_utf8(canonical_root);
  for (const DiscoveredItem& item : scan.items) snapshot.members.push_back(member_of(item));
  snapshot.revision = local_revision(snapshot.members);
  snapshot.provider_state = nlohmann::json{{"version", 1}};
  snapshot.metadata = request.metadata;
  return snapshot;
}

// Once `ended` is set the coordinator neither pushes to nor flushes this emitter again, so a
// project's progress closes once.
struct ProjectProgress {
  ProgressBatchEmitter emitter;
  bool ended = false;  // after its one "completed" flush or `fail`
};

// Runs on the calling thread until every project has a result or the workers are gone.
void coordinate_project_events(const std::vector<ProjectScanRequest>& requests, Channel& channel,
                               const SourceCancellationToken& cancellation,
                               const std::shared_ptr<source_contracts::SourceProviderProgressReporter>& reporter,
                               std::vector<std::optional<ProjectScanResult>>& results) {
  // Parallel to `requests` and `results`: one index addresses all three.
  std::vector<ProjectProgress> projects;
  projects.reserve(requests.size());
  for (const auto& request : requests) {
    projects.push_back({ProgressBatchEmitter(reporter, request.provider_key, request.name,
                                             base::to_valid_utf8(request.root.native())),
                        false});
  }
  const auto fail_project = [&](ProjectProgress& project, const SourceProviderError& error) {
    project.emitter.fail(error);
    project.ended = true;
  };

  // Counts projects that have a result, not events.
  std::size_t received = 0;
  while (received < requests.size()) {
    // The wait ends when the oldest open batch comes of age. If the age limit were 100 ms, a batch
    // begun 30 ms ago would allow 70 ms; one begun 130 ms ago would give -30 ms, which is raised
    // to zero so that the wait returns at once.
    auto wait = std::chrono::nanoseconds(progress_batch_age);
    const auto now = ProgressBatchEmitter::Clock::now();
    for (const auto& project : projects) {
      if (project.ended || !project.emitter.batch_started()) continue;
      const auto left = progress_batch_age - (now - *project.emitter.batch_started());
      wait = std::min(wait, std::max<std::chrono::nanoseconds>(left, std::chrono::nanoseconds::zero()));
    }
    WorkerEvent event = MemberEvent{0, {}};
    const auto status = channel.receive_for(wait, event);
    // Projects without a final event keep an empty slot, which `scan_projects` drops.
    if (status == Channel::ReceiveStatus::Closed) break;
    if (status == Channel::ReceiveStatus::TimedOut) {
      // The clock is read again because the wait has made `now` stale. Only batches that have
      // reached the age limit are flushed; younger ones go on collecting.
      const auto flushed_at = ProgressBatchEmitter::Clock::now();
      for (auto& project : projects) {
        const auto started = project.emitter.batch_started();
        if (project.ended || !started || flushed_at - *started < progress_batch_age) continue;
        if (auto flushed = project.emitter.flush(ProviderProgressPhase::Scanning, {}); !flushed) {
          // Stops every worker, not just this project's. The loop keeps receiving, so final events
          // already on their way are still recorded.
          cancellation.cancel();
          fail_project(project, flushed.error());
        }
      }
      continue;
    }
    if (auto* member = std::get_if<MemberEvent>(&event)) {
      ProjectProgress& project = projects[member->index];
      // Items queued before the progress failed may still arrive; they are dropped.
      if (project.ended) continue;
      auto pushed = project.emitter.push(member->item.name, member->item.relative_path, member->item.description);
      if (!pushed) {
        cancellation.cancel();
        fail_project(project, pushed.error());
      }
      continue;
    }
    auto& finished = std::get<FinishedEvent>(event);
    ProjectProgress& project = projects[finished.index];
    const ProjectScanRequest& request = requests[finished.index];
    if (!results[finished.index]) ++received;
    // The reporter gets a converted copy of the error, while the result keeps the scan's own. A
    // project whose progress has already ended is not reported as failed twice.
    if (!finished.outcome) {
      if (!project.ended) fail_project(project, provider_error(clone_for_progress(finished.outcome.error())));
      results[finished.index] = ProjectScanResult{request, std::unexpected(finished.outcome.error())};
      continue;
    }
    if (project.ended) {
      // Its progress already failed: the operation is stopping.
      results[finished.index] = ProjectScanResult{request, std::unexpected(SourceAccessError::cancelled())};
      continue;
    }
    // Sends the last open batch together with the scan's problems before the result is stored. If
    // the reporter refuses it, the successful scan is replaced by an error that carries the
    // reporter's message and has its error as cause.
    auto flushed = project.emitter.flush(ProviderProgressPhase::Completed, finished.outcome->problems);
    project.ended = true;
    if (!flushed) {
      results[finished.index] = ProjectScanResult{
          request, std::unexpected(base::caused_by(
                       SourceAccessError::unsafe_content(std::string(flushed.error().message())), flushed.error()))};
      continue;
    }
    results[finished.index] =
        ProjectScanResult{request, snapshot_of(request, *finished.canonical_root, *finished.outcome)};
  }
}

}  // namespace

// The content path is not copied to a field of its own here: it goes into the read token together
// with the relative path.
ProviderSourceMember member_of(const DiscoveredItem& item) {
  ProviderSourceMember member;
  member.name = item.name;
  member.relative_path = item.relative_path;
  member.description = item.description;
  member.read_token = local_read_token(item.content_path, item.relative_path);
  return member;
}

// Hashes "Skill", a NUL, the relative path and a NUL for each member; members "a" and "b" give the
// bytes Skill\0a\0Skill\0b\0. The NULs keep neighbouring paths apart. The order of members
// matters, so the same set in another order gives another revision. Names, descriptions and file
// contents are not hashed, so editing them alone leaves the revision as it was.
std::string local_revision(const std::vector<ProviderSourceMember>& members) {
  base::Sha256 hash;
  for (const auto& member : members) {
    // The explicit length keeps the NUL in the hash; a view made from the literal alone would stop
    // before it.
    hash.update(std::string_view("Skill\0", 6));
    hash.update(member.relative_path);
    hash.update(std::string_view("\0", 1));
  }
  const auto digest = hash.finish();
  return base::to_hex(digest);
}

// Results come back in request order, whichever project finishes first. The list may be shorter
// than `requests`, because a project whose worker stopped before delivering a result is left out;
// callers must match by the request in each result, not by position.
std::vector<ProjectScanResult> scan_projects(const std::vector<ProjectScanRequest>& requests,
                                             const SourceCancellationToken& cancellation,
                                             const std::shared_ptr<source_contracts::SourceProviderProgressReporter>& reporter,
                                             std::size_t requested_parallelism) {
  if (requests.empty()) return {};
  std::vector<Task> tasks;
  tasks.reserve(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) tasks.emplace_back(i, requests[i]);
  const BoundedTaskQueue<Task> queue(std::move(tasks));
  const std::size_t workers = queue.worker_count(requested_parallelism);
  // Room for two events per worker: 4 workers share 8 slots. A slow reporter thus holds the
  // workers back instead of letting events pile up in memory. The second argument is the number of
  // senders that must sign off.
  Channel channel(2 * workers, workers);

  // A caller without a reporter gets its batches dropped rather than a crash.
  const auto progress = reporter ? reporter : std::make_shared<source_contracts::NoopSourceProviderProgressReporter>();
  std::vector<std::optional<ProjectScanResult>> results(requests.size());
  {
    // Declared in an inner block so that the threads are joined before `results` is read and
    // before the queue and channel, which they use by reference, are destroyed.
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    std::optional<base::Error> unstarted;
    for (std::size_t i = 0; i < workers; ++i) {
      auto started = base::start_thread<std::jthread>([&] { run_worker(queue, channel, cancellation); });
      if (started) {
        threads.push_back(std::move(*started));
      } else {
        unstarted = started.error();
        // A thread that never started cannot sign off itself, and the channel still counts it as a
        // sender.
        channel.sender_done();  // the workers that run take its share
      }
    }
    if (!threads.empty()) {
      coordinate_project_events(requests, channel, cancellation, progress, results);
    } else if (unstarted) {
      // This thread only gathers the workers' results: without any worker every project fails,
      // as one that may succeed later.
      const auto error = std::make_error_code(std::errc::resource_unavailable_try_again);
      for (std::size_t i = 0; i < requests.size(); ++i)
        results[i] = ProjectScanResult{requests[i],
                                       std::unexpected(SourceAccessError::io(error, std::string(unstarted->message())))};
    }
    // Must come before the join: a worker still waiting for room in a full channel then sees it
    // disconnected and returns, where otherwise the join could wait forever.
    channel.close_receiver();
  }  // the workers are joined here

  std::vector<ProjectScanResult> ordered;
  for (auto& result : results) {
    if (result) ordered.push_back(std::move(*result));
  }
  return ordered;
}

std::expected<ProviderSourceSnapshot, SourceAccessError> scan_project(
    const ProjectScanRequest& request, const SourceCancellationToken& cancellation,
    const std::shared_ptr<source_contracts::SourceProviderProgressReporter>& reporter,
    std::size_t requested_parallelism) {
  auto results = scan_projects({request}, cancellation, reporter, requested_parallelism);
  // The batch leaves out a project that got no result, so an empty list must be turned into an
  // error here: cancelled if the token is set, otherwise a failure of the scan.
  if (results.empty()) {
    if (cancellation.is_cancelled()) return std::unexpected(SourceAccessError::cancelled());
    return std::unexpected(SourceAccessError::unsafe_content("project scan ended without a result"));
  }
  return std::move(results.front().outcome);
}

// Uses lstat, so a root that is itself a symbolic link is refused. Links higher up in the path are
// accepted and resolved by the canonical path that is returned.
std::expected<std::filesystem::path, SourceAccessError> local_source_root(const std::filesystem::path& root) {
  // Named: a source folder that is gone (moved, or not on this device) must say which one.
  ORVANE_TRY(metadata, detail::file_call(root.native(), detail::lstat_path(root.native())));
  if (!S_ISDIR(metadata->st_mode)) {
    return std::unexpected(SourceAccessError::unsafe_content("local source must be a real directory: " +
                                                             detail::escape_ascii(root.native())));
  }
  std::error_code error;
  auto canonical = std::filesystem::canonical(root, error);
  if (error) return std::unexpected(detail::io_error_at(root.native(), error));
  return canonical;
}

namespace {

// The revision covers just the items passed in, so a caller with a partial list must replace it.
ProviderSourceSnapshot saved_source_snapshot(std::string provider_key, std::string name, const std::filesystem::path& root,
                                             const std::vector<DiscoveredItem>& items) {
  ProviderSourceSnapshot snapshot;
  snapshot.provider_key = std::move(provider_key);
  snapshot.name = std::move(name);
  snapshot.locator = root.native();
  for (const DiscoveredItem& item : items) snapshot.members.push_back(member_of(item));
  snapshot.revision = local_revision(snapshot.members);
  snapshot.provider_state = nlohmann::json{{"version", 1}};
  snapshot.metadata = nlohmann::json{{"version", 1}};
  return snapshot;
}

}  // namespace

std::expected<ProviderSourceSnapshot, SourceAccessError> local_snapshot(const std::filesystem::path& root,
                                                                        std::string provider_key, std::string name,
                                                                        std::optional<std::string_view> filter) {
  ORVANE_TRY(canonical, local_source_root(root));
  // The walk refuses a root whose canonical path is not UTF-8 and gives its items sorted.
  ORVANE_TRY(items, scan_local_project(*canonical));
  if (filter) {
    // Without a filter every item stays. With one, the path must begin with that text, and the two
    // excluded folders go as well: the filter "skills/" keeps "skills/a" but drops
    // "skills/.system/b".
    std::erase_if(*items, [&](const DiscoveredItem& item) {
      return !item.relative_path.starts_with(*filter) || item.relative_path.starts_with("skills/.system/") ||
             item.relative_path.starts_with("skills/plugins/");
    });
  }
  return saved_source_snapshot(std::move(provider_key), std::move(name), *canonical, *items);
}

// Looks up one member without walking the whole source. A member that is not found gives a
// snapshot with no members, not an error.
std::expected<ProviderSourceSnapshot, SourceAccessError> local_member_snapshot(
    const source_contracts::KnownProviderSource& source, std::string_view relative_path) {
  ORVANE_TRY(canonical, local_source_root(source.locator));
  ORVANE_TRY(item, plain_walk_item(*canonical, relative_path));
  std::vector<DiscoveredItem> items;
  if (*item) items.push_back(std::move(**item));
  ProviderSourceSnapshot snapshot = saved_source_snapshot(source.provider_key, source.name, *canonical, items);
  // A hash over one member would differ from the hash over the whole source and look like a
  // change, so the saved revision is kept.
  snapshot.revision = source.revision;
  return snapshot;
}

}  // namespace orvane::source_providers
