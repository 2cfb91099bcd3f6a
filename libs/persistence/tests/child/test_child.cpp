// The second process of the lock and crash tests.
//   hold-lock <root> <ready-file>        takes mutation.lock, writes the ready file, waits to be killed
//   hold-database <root> <ready-file>    keeps state.sqlite3 exclusively locked, then waits
//   hold-write <root> <ready-file>       keeps a write transaction of state.sqlite3 open, then waits
//   publish <root> <id> <kill-after-step> runs the journaled file publication and SIGKILLs itself
//   library <root> <kill-after-step> <item> ingests from the item (or removes its skill) and SIGKILLs itself
//   claim-translation <root> <operation> <item>  claims the item for "en": 0 claimed, 10 busy
//   subagents <root> <home> <request> <n>  commits the request ("sweep", "alpha", "beta") and
//                                         SIGKILLs itself after its n-th journaled step (0: never)
//   applications <root> <home> <n>       commits the swept application request and SIGKILLs
//                                         itself after its n-th journaled step (0: never)
//   applications-links <root> <home> <n> the same without its adoption: staging records only
//                                         the identities of the links it makes
//   agent-conflict <root> <home> <n>    resolves the agent conflict of the scenario and SIGKILLs
//                                         itself after its n-th journaled step (0: never)
//   agent-original-restore <root> <home> <n>  gives the resolved scenario's folder back and
//                                         SIGKILLs itself after its n-th journaled step
//   agent-original-restore-cut <root> <home> <n>  gives the resolved scenario's folder back and
//                                         SIGKILLs itself right before its n-th file change
//   recover-cut <root> <n>             recovers whatever was interrupted, with every handler the
//                                         runtime registers, and SIGKILLs itself right before its
//                                         n-th file change
//   agent-original-export <root> <home> <destination> <n>  exports the resolved scenario's saved
//                                         folder and SIGKILLs itself after its n-th journaled step
//   skill-removal <root> <home> <n>    removes the removal scenario's skill and SIGKILLs itself
//                                         after its n-th journaled step (0: never)
//   content <root> <kind> <n>           runs the content change of kind "sync" or "restore" and SIGKILLs
//                                         itself after its n-th journaled step (0: never)
//   preserve <root> <home> <n>          preserves the source conflict of the preservation tests and
//                                         SIGKILLs itself after its n-th journaled step (0: never)
//   import <root> <home> <n | step:k>  applies the crash sweep's target and SIGKILLs itself
//                                         after its n-th import step, or the k-th step of that name
//   commit-memory <content-root> <folder> <streamed|in-memory> <result-file>  commits the folder
//                                         and writes the growth of the peak memory in KiB
//   confirm-baseline <root> <previous-file> <next-file>  confirms the stored baseline in the next
//                                         file over the one in the previous file; exits 10 when stale
//   end-after <root> <read|write>      opens the storage with unwritten connections left to the exit,
//                                         reads (or adds an agent row), closes it and ends at once
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "child/agent_conflict_scenario.hpp"
#include "child/agent_original_export.hpp"
#include "child/application_requests.hpp"
#include "child/commit_memory.hpp"
#include "child/content_change.hpp"
#include "child/dying_file_system.hpp"
#include "child/file_publish.hpp"
#include "child/import_scenario.hpp"
#include "child/killing_stores.hpp"
#include "child/skill_removal_scenario.hpp"
#include "child/source_conflict_preservation.hpp"
#include "child/subagent_requests.hpp"
#include "orvane/host-services/host_process.hpp"
#include "orvane/persistence/lifecycle/content_recovery.hpp"
#include "orvane/persistence/snapshot/sync_baseline.hpp"
#include "orvane/persistence/state/managed_storage.hpp"
#include "orvane/persistence/state/mutation_coordinator.hpp"
#include "orvane/sync-contracts/baseline.hpp"
#include "orvane/persistence/state/description_translation_storage.hpp"

using namespace orvane::persistence;

namespace {

void signal_ready(const char* path) {
  std::ofstream(path) << "ready";
}

[[noreturn]] void wait_forever() {
  while (true) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  const std::filesystem::path root = argv[2];

  if (mode == "hold-lock") {
    state::MutationCoordinator coordinator(root / "mutation.lock");
    auto guard = coordinator.acquire();
    if (!guard) return 3;
    signal_ready(argv[3]);
    wait_forever();
  }
  if (mode == "hold-database") {
    auto connection = orvane::sqlite::Connection::open(root / "state.sqlite3", SQLITE_OPEN_READWRITE);
    if (!connection) return 3;
    if (!connection->execute("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;")) return 4;
    signal_ready(argv[3]);
    wait_forever();
  }
  if (mode == "end-after") {
    // As the command-line program ends: the storage goes, then the process at once. "leave": it
    // leaves the log as the command-line program does.
    const bool leave = argc > 4 && std::string(argv[4]) == "leave";
    const int status = [&] {
      auto storage = state::ManagedStorage::open_with_process(
          root, nullptr, {.leave_written_log = leave, .unwritten_left_to_exit = true});
      if (!storage) return 3;
      auto held = storage->state_store().connection();
      if (!held) return 4;
      if (std::string(argv[3]) == "write" &&
          !held->connection().execute("INSERT INTO account_agents(agent_id) VALUES('claude')"))
        return 5;
      return held->connection().execute("SELECT COUNT(*) FROM account_agents") ? 0 : 6;
    }();
    std::_Exit(status);
  }
  if (mode == "hold-write") {
    auto connection = orvane::sqlite::Connection::open(root / "state.sqlite3", SQLITE_OPEN_READWRITE);
    if (!connection) return 3;
    if (!connection->execute("BEGIN IMMEDIATE")) return 4;
    signal_ready(argv[3]);
    wait_forever();
  }
  if (mode == "publish" && argc >= 5) {
    auto storage = state::ManagedStorage::open_with_process(root, nullptr);
    if (!storage) return 3;
    const int kill_after = std::atoi(argv[4]);
    testing::FilePublish change{argv[3], root / (std::string(argv[3]) + ".staging"),
                                root / (std::string(argv[3]) + ".published"), "content of " + std::string(argv[3])};
    auto done = testing::run_file_publish(*storage, change, [&](int step) {
      if (step == kill_after) ::raise(SIGKILL);
    });
    return done ? 0 : 5;
  }
  if (mode == "library" && argc >= 5) {
    auto storage = state::ManagedStorage::open_with_process(root, std::make_shared<orvane::host_services::HostProcess>());
    if (!storage) return 3;
    return testing::run_library_change(*storage, argv[3], argv[4]) ? 0 : 5;
  }
  if (mode == "claim-translation" && argc >= 5) {
    auto storage = state::ManagedStorage::open_with_process(root, nullptr);
    if (!storage) return 3;
    state::translation_store::DescriptionTranslationStorage store(*storage);
    const std::string id = argv[3];
    const std::string item = argv[4];
    orvane::discovery::contracts::DescriptionTranslationOperation operation{
        id, "en", "codex", orvane::discovery::contracts::DescriptionTranslationCommitMode::Draft,
        {{item, id + ":" + item, orvane::discovery::contracts::DescriptionTranslationItemState::Queued, std::nullopt}}};
    auto claimed = store.claim_operation(operation, id, 0, 10'000);
    if (!claimed) return claimed.error() == "translation_busy" ? 10 : 4;
    return claimed->has_value() ? 5 : 0;
  }
  if (mode == "subagents" && argc >= 6) {
    auto storage = state::ManagedStorage::open_with_process(root, nullptr);
    if (!storage) return 3;
    agents::register_subagent_recovery(*storage);
    const std::filesystem::path home = argv[3];
    const std::string request = argv[4];
    const int kill_after = std::atoi(argv[5]);
    const auto batch = request == "alpha"  ? testing::crash::alpha(home)
                       : request == "beta" ? testing::crash::beta(home)
                                           : testing::crash::request(home);
    int steps = 0;
    auto done = agents::native_configuration::commit(*storage, batch, {}, state::MutationCoordinator::default_wait_limit,
                                             [&](std::string_view) {
                                               if (++steps == kill_after) ::raise(SIGKILL);
                                             });
    if (!done) std::fprintf(stderr, "%s\n", std::string(done.error().message()).c_str());
    return done ? 0 : 5;
  }
  if ((mode == "applications" || mode == "applications-links") && argc >= 5) {
    auto storage = state::ManagedStorage::open_with_process(root, nullptr);
    if (!storage) return 3;
    agents::register_application_recovery(*storage);
    auto batch = mode == "applications" ? testing::applications::sweep::request(*storage, argv[3])
                                        : testing::applications::sweep::links_request(*storage, argv[3]);
    if (!batch) return 4;
    const int kill_after = std::atoi(argv[4]);
    int steps = 0;
    auto done = agents::application_batch::commit_checked(*storage, *batch, {}, [&](std::string_view) {
      if (++steps == kill_after) ::raise(SIGKILL);
    });
    if (!done) std::fprintf(stderr, "%s\n", std::string(done.error().message()).c_str());
    return done ? 0 : 5;
  }
  if (mode == "agent-conflict" && argc >= 5) {
    auto storage = state::ManagedStorage::open_with_process(root, nullptr);
    if (!storage) return 3;
    lifecycle::agent_conflict::register_agent_conflict_recovery(*storage);
    const int kill_after = std::atoi(argv[4]);
    int steps = 0;
    return testing::agent_conflict::run_resolution(*storage, argv[3], [&](std::string_view) {
      if (++steps == kill_after) ::raise(SIGKILL);
    }) ? 0 : 5;
  }
  if (mode == "agent-original-restore" && argc >= 5) {
    auto storage = state::ManagedStorage::open_with_process(root, nullptr);
    if (!storage) return 3;
    lifecycle::agent_original_restore::register_agent_original_restore_recovery(*storage);
    const int kill_after = std::atoi(argv[4]);
    int steps = 0;
    return testing::agent_conflict::run_restore(*storage, argv[3], [&](std::string_view) {
      if (++steps == kill_after) ::raise(SIGKILL);
    }) ? 0 : 5;
  }
  if (mode == "agent-original-restore-cut" && argc >= 5) {
    auto dying = std::make_shared<testing::DyingFileSystem>(std::strtoull(argv[4], nullptr, 10));
    auto storage = state::ManagedStorage::open_with_process(root, nullptr, {.file_system = dying});
    if (!storage) return 3;
    lifecycle::agent_original_restore::register_agent_original_restore_recovery(*storage);
    dying->arm();
    return testing::agent_conflict::run_restore(*storage, argv[3], {}) ? 0 : 5;
  }
  if (mode == "recover-cut") {
    auto dying = std::make_shared<testing::DyingFileSystem>(std::strtoull(argv[3], nullptr, 10));
    auto storage = state::ManagedStorage::open_with_process(root, nullptr, {.file_system = dying});
    if (!storage) return 3;
    snapshot::snapshot_import::register_import_recovery(*storage);
    agents::register_application_recovery(*storage);
    lifecycle::register_content_recovery(*storage);
    lifecycle::agent_conflict::register_agent_conflict_recovery(*storage);
    lifecycle::agent_original_restore::register_agent_original_restore_recovery(*storage);
    agents::register_subagent_recovery(*storage);
    dying->arm();
    auto report = storage->recover();
    return report && report->succeeded() ? 0 : 5;
  }
  if (mode == "agent-original-export" && argc >= 6) {
    auto storage = state::ManagedStorage::open_with_process(root, nullptr);
    if (!storage) return 3;
    lifecycle::agent_original_restore::register_agent_original_restore_recovery(*storage);
    const int kill_after = std::atoi(argv[5]);
    int steps = 0;
    return testing::agent_conflict::export_original(*storage, argv[4], [&](std::string_view) {
      if (++steps == kill_after) ::raise(SIGKILL);
    }) ? 0 : 5;
  }
  if (mode == "skill-removal" && argc >= 5) {
    auto storage = state::ManagedStorage::open_with_process(root, nullptr);
    if (!storage) return 3;
    lifecycle::removal::register_skill_removal_recovery(*storage);
    const int kill_after = std::atoi(argv[4]);
    int steps = 0;
    return testing::skill_removal::run_removal(*storage, [&](std::string_view) {
      if (++steps == kill_after) ::raise(SIGKILL);
    }) ? 0 : 5;
  }
  if (mode == "content" && argc >= 5) {
    auto storage = state::ManagedStorage::open_with_process(root, std::make_shared<orvane::host_services::HostProcess>());
    if (!storage) return 3;
    lifecycle::register_content_recovery(*storage);
    const int kill_after = std::atoi(argv[4]);
    int steps = 0;
    return testing::content::run_content_change(*storage, argv[3], [&](std::string_view) {
      if (++steps == kill_after) ::raise(SIGKILL);
    }) ? 0 : 5;
  }
  if (mode == "preserve" && argc >= 5) {
    auto storage = state::ManagedStorage::open_with_process(root, std::make_shared<orvane::host_services::HostProcess>());
    if (!storage) return 3;
    lifecycle::register_content_recovery(*storage);
    const int kill_after = std::atoi(argv[4]);
    int steps = 0;
    return testing::source_conflict::run_preservation(*storage, argv[3], [&](std::string_view) {
      if (++steps == kill_after) ::raise(SIGKILL);
    }) ? 0 : 5;
  }
  if (mode == "import" && argc >= 5) {
    auto storage = state::ManagedStorage::open_with_process(root, nullptr);
    if (!storage) return 3;
    snapshot::snapshot_import::register_import_recovery(*storage);
    const std::string when = argv[4];
    const auto colon = when.find(':');
    const std::string name = colon == std::string::npos ? "" : when.substr(0, colon);
    const int kill_after = std::atoi(colon == std::string::npos ? when.c_str() : when.c_str() + colon + 1);
    int steps = 0;
    namespace scenario = testing::import;
    scenario::FakeDevice device(argv[3]);
    auto done = snapshot::snapshot_import::apply_account_snapshot(
        *storage, scenario::plan_for(*storage, scenario::sweep::target()), scenario::NoExporter(), device,
        [&](std::string_view step) {
          if ((name.empty() || step == name) && ++steps == kill_after) ::raise(SIGKILL);
        });
    if (!done) std::fprintf(stderr, "%s\n", std::string(done.error().code()).c_str());
    return done ? 0 : 5;
  }
  if (mode == "commit-memory" && argc >= 6) {
    const auto growth = testing::peak_growth_of_commit(root, argv[3], std::string(argv[4]) == "streamed");
    if (!growth) return 4;
    std::ofstream(argv[5]) << *growth;
    return 0;
  }
  if (mode == "confirm-baseline" && argc >= 5) {
    auto storage = state::ManagedStorage::open_with_process(root, nullptr);
    if (!storage) return 3;
    auto text = [](const char* path) {
      std::ifstream in(path);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto previous = orvane::sync_contracts::read_stored_baseline(text(argv[3]));
    auto next = orvane::sync_contracts::read_stored_baseline(text(argv[4]));
    if (!previous || !next) return 4;
    snapshot::sync_baseline::ManagedBaselineStore store(*storage);
    auto confirmed = store.confirm_sync_baseline(*previous, *next);
    if (confirmed) return 0;
    return confirmed.error() == orvane::sync_contracts::SnapshotBaselineError::Kind::Stale ? 10 : 11;
  }
  return 2;
}
