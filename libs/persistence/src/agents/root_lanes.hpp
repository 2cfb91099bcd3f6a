#pragma once
// The file steps of a large request, one lane per agent root. Every name a target changes is a
// sibling of its entry, so the links of one root never touch another root's: each root's
// targets run in request order on a thread of their own, and the kernel's work on the roots
// (most of a large request's time) overlaps. A small request, or one that saves adopted
// folders (which reach the store), runs on the caller's thread in request order, as one lane.
//
// A lane stops at its first failure and the others at their next target; the failure of the
// lowest target index among the lanes is the step's answer. Whatever any lane did stays in
// the targets (staged identities), so the caller journals it and every undo sees all of it.

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agents/checked_roots.hpp"
#include "orvane/base/thread_start.hpp"
#include "agents/batch_mutation.hpp"

namespace orvane::persistence::agents::application_batch {

// Below this many targets a request stays on one thread: a thread costs more than it saves.
inline constexpr std::size_t parallel_lanes_floor = 256;
inline constexpr unsigned most_lanes = 4;

struct LaneFailure {
  std::size_t index = 0;
  base::Error error;
};

class RootLanes {
public:
  explicit RootLanes(const std::vector<BatchTarget>& targets) {
    bool parallel = targets.size() >= parallel_lanes_floor;
    for (const auto& target : targets)
      if (target.adoption || target.original) parallel = false;
    if (!parallel) {
      lanes_.emplace_back();
      for (std::size_t index = 0; index < targets.size(); ++index) lanes_.back().push_back(index);
      return;
    }
    std::map<std::string, std::size_t> by_root;
    for (std::size_t index = 0; index < targets.size(); ++index) {
      auto [place, added] = by_root.try_emplace(targets[index].entry.root_path.native(), lanes_.size());
      if (added) lanes_.emplace_back();
      lanes_[place->second].push_back(index);
    }
  }

  // Runs `step(index, roots)` for every target of every lane, each lane with its own checked
  // roots; the failure of the lowest index, if any.
  template <typename Step>
  std::optional<LaneFailure> run(const base::FileSystem& files, Step&& step) const {
    std::atomic<bool> stopped = false;
    std::mutex guard;
    std::optional<LaneFailure> first;
    auto work_lane = [&](const std::vector<std::size_t>& lane) {
      CheckedRoots roots(files);
      for (std::size_t index : lane) {
        if (stopped.load(std::memory_order_relaxed)) return;
        auto done = step(index, roots);
        if (done) continue;
        std::lock_guard lock(guard);
        if (!first || index < first->index) first = LaneFailure{index, std::move(done).error()};
        stopped = true;
        return;
      }
    };
    const unsigned threads = std::min<std::size_t>(lanes_.size(), most_lanes);
    base::run_slots(threads, [&](unsigned slot) {
      for (std::size_t lane = slot; lane < lanes_.size(); lane += threads) work_lane(lanes_[lane]);
    });
    return first;
  }

  bool parallel() const { return lanes_.size() > 1; }

private:
  std::vector<std::vector<std::size_t>> lanes_;
};

}  // namespace orvane::persistence::agents::application_batch
