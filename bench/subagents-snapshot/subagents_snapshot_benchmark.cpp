// The subagents page's snapshot with 200 subagents installed on three agents (Claude Code,
// Codex, OpenCode: 600 installations, each with its native file, every subagent bound to one
// library skill that is enabled on all three): the stored rows, tool detection, the library,
// and every recorded native file read and compared. The peer, in the same run, does only the
// bare reads a snapshot cannot avoid: the same rows, and every file under the home hashed.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/agent-detection/agent_installation_detector.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/content-contracts/skill_name.hpp"
#include "orvane/extension-runtime/bundled_extensions.hpp"
#include "orvane/extension-runtime/manifest.hpp"
#include "orvane/extension-runtime/wasm_agent.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/persistence/agents/application_batch.hpp"
#include "orvane/persistence/agents/managed_application_store.hpp"
#include "orvane/persistence/agents/managed_subagent_store.hpp"
#include "orvane/persistence/agents/native_configuration.hpp"
#include "orvane/persistence/state/file_artifact_store.hpp"
#include "orvane/persistence/lifecycle/managed_catalog.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/subagents/subagents_feature.hpp"
#include "../support/peer_ratio.hpp"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

// With the three agents below this gives 200 × 3 = 600 installations, the number the bare reads
// check against.
constexpr int subagent_count = 200;
const std::vector<std::string> agent_keys{"claude-code", "codex", "opencode"};
const std::vector<std::string> tools{"claude", "codex", "opencode"};

// Ends the process on a failed set-up step, in release builds too, where an `assert` would vanish.
// A half-filled fixture would otherwise be measured as if it were complete.
void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "set-up failed: %s\n", what);
    std::abort();
  }
}

// Loads a bundled agent and grants it exactly the permissions its manifest requests. The
// permissions and the id are taken out first because the manifest is moved into `create`, and the
// order in which a call's arguments are evaluated is not fixed.
std::shared_ptr<extension_runtime::WasmAgent> built_in_agent(std::string_view key, const fs::path& home) {
  auto manifest = extension_runtime::read_manifest(*extension_runtime::bundled_manifest(key));
  require(manifest.has_value(), "manifest");
  const auto permissions = manifest->requested_permissions();
  const std::string id = manifest->id;
  auto agent =
      extension_runtime::WasmAgent::create(std::move(*manifest), *extension_runtime::bundled_wasm(id), home, permissions);
  require(agent.has_value(), "agent");
  return *agent;
}

// A data directory, a home and a PATH holding the three tools, filled once for every run.
struct Fixture {
  // Member order matters: `home` and `bin` are built from `root`, and destruction runs backwards,
  // so the feature goes first, then the storage, and the folder is deleted last.
  base::TemporaryDirectory root = base::testing::temporary_directory("orvane-bench-subagents-snapshot-");
  fs::path home = root.path() / "home";
  fs::path bin = root.path() / "bin";
  std::optional<persistence::state::ManagedStorage> storage;
  std::optional<subagents::SubagentsFeature> feature;

  // Fills the fixture in dependency order: the tools and storage, then the stores and agents, then
  // the skill enabled on each agent, and last the subagents that name that skill. Any step that
  // fails ends the process through `require`.
  Fixture() {
    fs::create_directories(home);
    fs::create_directories(bin);
    for (const auto& tool : tools) {
      std::ofstream(bin / tool) << "#!/bin/sh\necho '1.0.0'\n";
      fs::permissions(bin / tool, fs::perms(0755));
    }
    auto opened = persistence::state::ManagedStorage::open_with_process(root.path() / "data", nullptr);
    require(opened.has_value(), "storage");
    // The storage reaches its final place before the recoveries and stores below are given
    // `*storage`; moving it afterwards would leave them with the emptied object.
    storage.emplace(std::move(*opened));
    persistence::agents::register_application_recovery(*storage);
    persistence::agents::register_subagent_recovery(*storage);
    auto catalog = std::make_shared<persistence::lifecycle::ManagedCatalog>(*storage);
    auto applications = std::make_shared<persistence::agents::ManagedApplicationStore>(*storage);
    auto store = std::make_shared<persistence::agents::ManagedSubagentStore>(*storage);

    std::vector<std::shared_ptr<extension_runtime::WasmAgent>> agents;
    for (const auto& key : agent_keys) agents.push_back(built_in_agent(key, home));
    // The same agent objects seen through the interface the detector takes; the pointers are
    // copied, not the agents.
    std::vector<std::shared_ptr<agent_contracts::AgentProviderCapability>> detected(agents.begin(), agents.end());
    const std::string path = bin.string();
    // Answers for `PATH` alone, so detection looks in the fixture's `bin` and not among the tools
    // installed on the machine; every other variable appears unset. The path is captured by value
    // because the detector keeps working after this constructor has returned.
    agent_detection::EnvironmentLookup environment = [path](std::string_view name) -> std::optional<std::string> {
      if (name == "PATH") return path;
      return std::nullopt;
    };
    auto detector = std::make_shared<agent_detection::AgentInstallationDetector>(home, host_services::HostProcess(),
                                                                                 detected, environment);

    const auto writer = add_skill();
    // Each agent plans its own entry for the skill, pointing at the working path of the committed
    // content, and the application store commits it. The skill's row and content must therefore
    // exist already, which is why `add_skill` runs first.
    for (const auto& agent : agents) {
      auto entry = agent->plan_skill_entry(home, writer.name, storage->working_path(writer.id, writer.artifact_hash));
      require(entry.has_value(), "skill entry");
      require(applications->commit_application(writer, *entry, agent_applications::ApplicationPlan::enable()).has_value(),
              "enable");
    }

    feature.emplace(subagents::ProviderHandles(agents.begin(), agents.end()), home, catalog, applications, store,
                    detector);
    for (int i = 0; i < subagent_count; ++i) {
      // A create request's id becomes the new subagent's id.
      const std::string subagent_id = base::uuid_v7();
      auto created = feature->command({subagent_id,
                                       subagents::CreateSubagent{"reviewer-" + std::to_string(i),
                                                                 "Reviews changes " + std::to_string(i) + ".",
                                                                 "Review every change carefully.", {"writer"}},
                                       std::nullopt});
      require(created.has_value(), "create");
      for (const auto& key : agent_keys) {
        // Each installation is a command of its own with a fresh id. Only the create command above
        // reuses its id, as the subagent's.
        auto installed = feature->command({base::uuid_v7(), subagents::InstallSubagent{key, subagent_id}, std::nullopt});
        if (!installed) std::fprintf(stderr, "install on %s: %s\n", key.c_str(), installed.error().code.c_str());
        require(installed.has_value(), "install");
      }
    }
  }

  // Puts the one library skill in place directly: the content is staged and committed under its
  // hash, then a `centers` row is inserted that names this hash. The row comes second so that it
  // never refers to content that is not there. The returned snapshot repeats the row's values for
  // the caller.
  content_contracts::CenterSnapshot add_skill() {
    const std::string skill_md = "---\nname: Writer\ndescription: Writes.\n---\n# Writer\n";
    content_contracts::ContentBundle bundle{"item-writer", "Writer", {},
                                            {{"SKILL.md", {skill_md.begin(), skill_md.end()}, false}}};
    persistence::state::FileArtifactStore artifacts(storage->content_root());
    auto staged = artifacts.stage("setup-writer", bundle);
    // The `&&` keeps `commit` from dereferencing a failed stage.
    require(staged.has_value() && artifacts.commit(*staged).has_value(), "artifact");
    content_contracts::CenterSnapshot skill{"skill-writer", content_contracts::ContentKind::Skill, "Writer",
                                            staged->artifact_hash, std::nullopt};
    auto held = storage->state_store().persistence_connection();
    require(held.has_value(), "connection");
    require(held->connection()
                .execute("INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES ('skill-writer', "
                         "'skill', 'Writer', '" +
                         content_contracts::name_key("Writer") + "', '" + skill.artifact_hash + "')")
                .has_value(),
            "center row");
    return skill;
  }
};

// Built on the first call and kept until the process ends. Both benchmarks call it before their
// loops, so the set-up with its 600 installs is not timed and both sides read the same data.
Fixture& fixture() {
  static Fixture filled;
  return filled;
}

void BM_Snapshot200SubagentsOnThreeAgents(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto snapshot = f.feature->snapshot();
    // The count is compared too, so a snapshot that succeeds with subagents missing is not
    // reported as a fast one.
    if (!snapshot || snapshot->subagents.size() != subagent_count) state.SkipWithError("snapshot failed");
    benchmark::DoNotOptimize(snapshot);
  }
  state.SetItemsProcessed(state.iterations());
}

// The bare reads: every row of the four tables through SQLite, each installation's JSON parsed,
// and every file under the home read and hashed.
void BM_PeerBareReads(benchmark::State& state) {
  auto& f = fixture();
  const std::string database = f.storage->state_store().database_path().string();
  for (auto _ : state) {
    // The connection is opened and closed in every iteration, so its cost belongs to the peer's
    // time. It is read-only and separate from the one the fixture's storage holds.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) state.SkipWithError("open");
    std::size_t values = 0;
    for (const char* sql : {"SELECT * FROM subagents", "SELECT * FROM subagent_skills", "SELECT * FROM centers",
                            "SELECT configuration_json FROM subagent_installations"}) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
      // Only the last query returns JSON in its first column; the rows of the other three are
      // stepped through and counted.
      const bool installations = std::string_view(sql).ends_with("subagent_installations");
      while (sqlite3_step(statement) == SQLITE_ROW) {
        ++values;
        if (installations)
          benchmark::DoNotOptimize(
              nlohmann::json::parse(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
      }
      // Statements are finalized before the close, because `sqlite3_close` refuses to close a
      // connection that still has open ones.
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    std::size_t files = 0;
    // The iterator does not enter linked directories by default, while `is_regular_file` follows a
    // link to a file, so linked files are hashed and linked folders are passed over.
    for (const auto& entry : fs::recursive_directory_iterator(f.home)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      benchmark::DoNotOptimize(base::sha256_hex(text));
      ++files;
    }
    // Guards against an unfairly cheap peer: the 600 installations alone must bring both counts to
    // 600, before the skill's and subagents' own rows are added.
    if (files < 600 || values < 600) state.SkipWithError("missing data");
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Snapshot200SubagentsOnThreeAgents)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PeerBareReads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  return orvane::bench::run_with_peers(argc, argv, {{"BM_Snapshot200SubagentsOnThreeAgents", "BM_PeerBareReads"}});
}
