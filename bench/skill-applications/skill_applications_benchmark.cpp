// Enabling 1,000 library skills for 4 agents in one journaled request (4,000 managed links,
// the rows of each application, the journal row with every step record, staging, publishing
// by hard link, clean-up), against `stow --no-folding` placing the same 4,000 links in the same run.
//
//   EnableGroup            one request of 1,000 skills x 4 agents, timed from the call to its answer
//   StowNoFolding          `stow --no-folding` of a package of 4 folders x 1,000 files (one per agent)
//
// Between iterations (untimed) the links and application rows are removed again, and stow's
// links are taken down with `stow -D`.


#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "../support/peer_process.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/persistence/agents/application_batch.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/state/working_folders.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "../support/peer_ratio.hpp"


namespace {

namespace fs = std::filesystem;
namespace persistence = orvane::persistence;
namespace batch = orvane::persistence::agents::application_batch;
using orvane::agent_applications::ApplicationBatch;
using orvane::agent_applications::ApplicationChange;
using orvane::agent_applications::ApplicationPlan;
using orvane::agent_applications::EntryObservation;

constexpr int skill_count = 1000;
// These names become the agents' folders below the home, and their number also sets how many
// folders the stow package gets. 1,000 x 4 gives the 4,000 links of both benchmarks.
const std::vector<std::string> agents = {"claude-code", "codex", "opencode", "openclaw"};

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A filled library with its agents' skill folders. The constructor does the costly setup once;
// after that enable_all describes a request, the benchmark commits it, and reset takes the agents'
// side back to empty.
struct Library {
  // Has to stay the first member: home and the constructor read its path, and being destroyed last
  // it outlives the open storage.
  orvane::base::TemporaryDirectory work = orvane::base::testing::temporary_directory("orvane-bench-applications-");
  fs::path home = work.path() / "home";
  std::optional<persistence::state::ManagedStorage> storage;
  std::vector<orvane::content_contracts::CenterSnapshot> skills;

  Library() {
    auto opened = persistence::state::ManagedStorage::open_with_process(work.path() / "data", nullptr);
    storage.emplace(std::move(*opened));
    persistence::agents::register_application_recovery(*storage);
    persistence::state::FileArtifactStore artifacts(storage->content_root());
    {
      // One transaction around all the inserts, so the setup commits once instead of 1,000 times.
      // The inner block lets go of the connection before the working folders are seeded.
      auto held = storage->state_store().persistence_connection();
      (void)held->connection().execute("BEGIN");
      for (int index = 0; index < skill_count; ++index) {
        const std::string name = "skill-" + std::to_string(index);
        // The text holds the skill's name, so no two skills have the same content.
        auto staged = artifacts.stage("setup-" + std::to_string(index),
                                      {"bench", name, {}, {{"SKILL.md", bytes("# " + name + "\n"), false}}});
        (void)artifacts.commit(*staged);
        // The snapshot and the centers row below carry the same id, name and artifact hash;
        // enable_all later builds its plans from the snapshots.
        skills.push_back({"center-" + std::to_string(index), orvane::content_contracts::ContentKind::Skill, name,
                          staged->artifact_hash, std::nullopt});
        (void)held->connection().execute("INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES ('" +
                                         skills.back().id + "', 'skill', '" + name + "', '" + name + "', '" +
                                         staged->artifact_hash + "')");
      }
      (void)held->connection().execute("COMMIT");
    }
    // Links point at each skill's working folder, which the library makes when it takes a skill in.
    for (const auto& skill : skills) (void)persistence::state::working_folders::seed(*storage, skill.id, skill.artifact_hash);
    for (const auto& agent : agents) fs::create_directories(root(agent));
  }

  // For "codex" this gives home/.codex/skills.
  fs::path root(const std::string& agent) const { return home / ("." + agent) / "skills"; }

  // Only describes the work: one batch for each skill, each with one change per agent, so 1,000
  // batches of 4 changes. Nothing is written until the group is committed.
  batch::ApplicationGroup enable_all() const {
    // A new id on each call makes each iteration a request of its own, and adding it to the
    // fingerprint makes that differ as well.
    batch::ApplicationGroup group{orvane::base::uuid_v7(), "bench", {}};
    group.fingerprint += group.request_id;
    for (const auto& skill : skills) {
      // Each batch repeats the request id and fingerprint of its group, so the fingerprint has to
      // be complete before this loop starts.
      ApplicationBatch one{skill, {}, group.request_id, group.fingerprint};
      for (const auto& agent : agents) {
        // The entry's place is the skill's name below the agent's root, and it points to the
        // skill's working folder in the storage.
        orvane::agent_contracts::AgentEntryPlan entry{agent, home, root(agent), root(agent) / skill.name,
                                                      storage->working_path(skill.id, skill.artifact_hash), true};
        // The change is planned on the observation that nothing is at that place yet, which is why
        // reset has to run between two groups.
        one.changes.push_back(ApplicationChange{entry, std::nullopt, std::nullopt, EntryObservation::missing(),
                                                ApplicationPlan::enable()});
      }
      group.batches.push_back(std::move(one));
    }
    return group;
  }

  // Folders and rows have to go together, because the next group expects neither. The skills,
  // their artifacts and their working folders stay: remove_all deletes a symbolic link without
  // following it.
  void reset() const {
    for (const auto& agent : agents) {
      fs::remove_all(root(agent));
      fs::create_directories(root(agent));
    }
    auto held = storage->state_store().persistence_connection();
    (void)held->connection().execute(
        "DELETE FROM agent_applications; DELETE FROM managed_entries; DELETE FROM agent_skill_intents;");
  }
};

void EnableGroup(benchmark::State& state) {
  Library library;
  for (auto _ : state) {
    // Building the 4,000 changes is preparation, so the clock stops for it and runs again just
    // before the commit.
    state.PauseTiming();
    const auto group = library.enable_all();
    state.ResumeTiming();
    auto done = batch::commit_group_checked(*library.storage, group, {});
    if (!done) {
      state.SkipWithError(std::string(done.error().message()).c_str());
      // SkipWithError marks the run as failed but does not leave a range-based loop, so the break
      // is needed.
      break;
    }
    state.PauseTiming();
    library.reset();
    state.ResumeTiming();
  }
  // This flag multiplies the value by the iterations and divides by the time, so the counter reads
  // as links per second. Five iterations count as 20,000 links.
  state.counters["links"] = benchmark::Counter(static_cast<double>(skill_count * agents.size()),
                                               benchmark::Counter::kIsIterationInvariantRate);
}

// Lays out a package with as many files as the other benchmark has links and lets stow place them
// in an empty target.
void StowNoFolding(benchmark::State& state) {
  orvane::base::TemporaryDirectory work = orvane::base::testing::temporary_directory("orvane-bench-stow-");
  const fs::path stow = work.path() / "stow";
  const fs::path target = work.path() / "target";
  fs::create_directories(target);
  for (std::size_t folder = 0; folder < agents.size(); ++folder) {
    const fs::path place = stow / "package" / ("folder-" + std::to_string(folder));
    fs::create_directories(place);
    for (int index = 0; index < skill_count; ++index) std::ofstream(place / ("file-" + std::to_string(index))) << "x";
  }
  // Without --no-folding stow could link each whole folder into the empty target, making 4 links
  // instead of 4,000.
  const std::vector<std::string> place = {"stow", "--no-folding", "-d", stow.string(), "-t", target.string(), "package"};
  // Names the same stow folder, target and package as the placing command, so that -D takes down
  // exactly those links.
  const std::vector<std::string> remove = {"stow", "-D", "-d", stow.string(), "-t", target.string(), "package"};
  for (auto _ : state) {
    if (orvane::bench::run_peer(place) != 0) {
      state.SkipWithError("stow failed");
      break;
    }
    // Taking the links down is not timed, but it has to happen: otherwise the next turn would find
    // them already in place.
    state.PauseTiming();
    orvane::bench::run_peer(remove);
    state.ResumeTiming();
  }
  state.counters["links"] = benchmark::Counter(static_cast<double>(skill_count * agents.size()),
                                               benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// A fixed count keeps Google Benchmark from calling the function repeatedly to find one, which
// would repeat the long setup.
BENCHMARK(EnableGroup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(StowNoFolding)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
int main(int argc, char** argv) {
  return orvane::bench::run_with_peers(argc, argv, {{"EnableGroup", "StowNoFolding"}});
}
