// Capturing a library of 1,000 skills of 10 files each (the state database's rows and every
// member file read back from the content store, checked against its artifact hash), against
// `git add -A` of the same skills as a plain folder tree with a fresh index (its objects already
// written), in the same run. The same library once every skill is linked to an agent, each with
// the working copy its links show (every one read and hashed too, so an unsaved edit is never
// captured as the saved bytes), against the same peer.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/content-contracts/content_bundle.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/host-services/host_process_command.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/snapshot/snapshot_capture.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/working_folders.hpp"
#include "../support/peer_ratio.hpp"

namespace {

using namespace orvane;

constexpr int skill_count = 1000;
constexpr int files_per_skill = 10;

std::string file_text(int skill, int file) {
  std::string text = "# Skill " + std::to_string(skill) + " file " + std::to_string(file) + "\n";
  while (text.size() < 1500) text += "Explain each step, check the result, and keep the change small.\n";
  return text;
}

std::string relative_path(int file) { return file == 0 ? "SKILL.md" : "docs/part-" + std::to_string(file) + ".md"; }

class NoExporter final : public sync_contracts::SourceConfigurationExporter {
public:
  std::expected<source_contracts::SourceObject, source_contracts::SourceProviderError> export_source_configuration(
      const source_contracts::SourceProviderId&, const source_contracts::KnownProviderSource&) const override {
    return std::unexpected(source_contracts::SourceProviderError("provider_not_found", "none", false));
  }
};

struct Library {
  base::TemporaryDirectory folder = base::testing::temporary_directory("orvane-bench-capture-");
  std::optional<persistence::state::ManagedStorage> storage;
  std::filesystem::path tree = folder.path() / "tree";
  bool ready = false;

  explicit Library(bool linked) {
    auto opened = persistence::state::ManagedStorage::open_with_process(folder.path() / "data", nullptr);
    if (!opened) return;
    storage = std::move(*opened);
    const persistence::state::FileArtifactStore store(storage->content_root());
    std::vector<std::pair<std::string, std::string>> copies;
    {
      auto held = storage->state_store().persistence_connection();
      if (!held || !held->connection().execute("BEGIN")) return;
      auto insert = held->connection().prepare(
          "INSERT INTO centers (id, kind, name, normalized_name, artifact_hash) VALUES (?1, 'skill', ?2, ?2, ?3)");
      if (!insert) return;
      for (int skill = 0; skill < skill_count; ++skill) {
        const std::string name = "skill-" + std::to_string(skill);
        content_contracts::ContentBundle bundle{"bench", name, {"docs"}, {}};
        std::filesystem::create_directories(tree / name / "docs");
        for (int file = 0; file < files_per_skill; ++file) {
          const std::string text = file_text(skill, file);
          bundle.files.push_back({relative_path(file), {text.begin(), text.end()}, false});
          std::ofstream(tree / name / relative_path(file), std::ios::binary) << text;
        }
        auto staged = store.stage("op-" + std::to_string(skill), bundle);
        if (!staged || !store.commit(*staged)) return;
        insert->reset();
        insert->bind(1, "center-" + std::to_string(skill)).bind(2, name).bind(3, staged->artifact_hash);
        if (!insert->run()) return;
        copies.emplace_back("center-" + std::to_string(skill), staged->artifact_hash);
      }
      insert = {};
      if (!held->connection().execute("COMMIT")) return;
    }
    if (linked)
      for (const auto& [id, hash] : copies)
        if (!persistence::state::working_folders::seed(*storage, id, hash)) return;
    ready = true;
  }
};

Library& library() {
  static Library shared(false);
  return shared;
}

Library& linked_library() {
  static Library shared(true);
  return shared;
}

void capture(benchmark::State& state, Library& shared) {
  if (!shared.ready) {
    state.SkipWithError("library setup failed");
    return;
  }
  const NoExporter exporter;
  for (auto _ : state) {
    auto captured = persistence::snapshot::snapshot_capture::capture_account_snapshot(*shared.storage, exporter);
    if (!captured || captured->skills.size() != skill_count) state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(captured);
  }
  state.SetItemsProcessed(state.iterations() * skill_count * files_per_skill);
}

void BM_CaptureLibrary(benchmark::State& state) { capture(state, library()); }
void BM_CaptureLinkedLibrary(benchmark::State& state) { capture(state, linked_library()); }

void BM_PeerGitAddAll(benchmark::State& state) {
  auto& shared = library();
  if (!shared.ready) {
    state.SkipWithError("library setup failed");
    return;
  }
  const host_services::HostProcess runner;
  const auto init = host_services::HostProcessCommand("/usr/bin/git").args({"init", "-q", shared.tree.string()});
  if (auto done = runner.run(init); !done || !done->success()) {
    state.SkipWithError("git init failed");
    return;
  }
  const auto add = host_services::HostProcessCommand("/usr/bin/git").args({"-C", shared.tree.string(), "add", "-A"});
  // The content store already holds the library; give git its objects too, so that each timed
  // run hashes and indexes the whole tree but writes no object.
  if (auto warm = runner.run(add); !warm || !warm->success()) {
    state.SkipWithError("git add failed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(shared.tree / ".git" / "index");
    state.ResumeTiming();
    auto output = runner.run(add);
    if (!output || !output->success()) state.SkipWithError("git add failed");
  }
  state.SetItemsProcessed(state.iterations() * skill_count * files_per_skill);
}

BENCHMARK(BM_CaptureLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_CaptureLinkedLibrary)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PeerGitAddAll)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  return orvane::bench::run_with_peers(
      argc, argv, {{"BM_CaptureLibrary", "BM_PeerGitAddAll"}, {"BM_CaptureLinkedLibrary", "BM_PeerGitAddAll"}});
}
