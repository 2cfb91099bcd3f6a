// Hashing the skills of one project on a few threads: each worker takes the next skill from a
// shared queue and writes its hash into that skill's own slot, so the answer keeps the callers'
// order without any merging.

#include <thread>
#include <utility>

#include "content_hooks.hpp"
#include "orvane/base/thread_start.hpp"
#include "orvane/source-providers/local_content.hpp"
#include "orvane/source-providers/progress.hpp"

namespace orvane::source_providers {

std::vector<std::expected<std::string, SourceAccessError>> hash_local_bundles(
    const std::filesystem::path& project_root, const std::vector<std::string>& content_paths,
    const source_contracts::SourceCancellationToken& cancellation, std::size_t parallelism) {
  std::vector<std::expected<std::string, SourceAccessError>> hashes(
      content_paths.size(), std::unexpected(SourceAccessError::cancelled()));
  std::vector<std::size_t> indices(content_paths.size());
  // The queue hands out its last task first: reversed, the skills start in the callers' order.
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = indices.size() - 1 - i;
  const BoundedTaskQueue<std::size_t> queue(std::move(indices));
  const std::size_t workers = queue.worker_count(parallelism);
  // Canonicalised once for all: a root that has none gives each skill its failure.
  const auto root = detail::canonical_project_root(project_root);
  const auto work = [&] {
    while (const auto index = queue.next(cancellation)) {
      if (!root) {
        hashes[*index] = std::unexpected(root.error());
        continue;
      }
      hashes[*index] = detail::hash_bundle_below(*root, content_paths[*index], cancellation, {});
    }
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers > 0 ? workers - 1 : 0);
    for (std::size_t i = 1; i < workers; ++i) {
      // Without another thread the ones running (this one at least) take the remaining skills.
      auto started = base::start_thread<std::jthread>(work);
      if (!started) break;
      threads.push_back(std::move(*started));
    }
    if (workers > 0) work();
  }  // the workers are joined here
  return hashes;
}

}  // namespace orvane::source_providers
