// The runtime opened over a real data directory and home: what opening creates and decides,
// what it leaves to recovery, and how its first operations fail.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "orvane/bootstrap/public_runtime_error.hpp"
#include "orvane/bootstrap/runtime_error_value.hpp"
#include "orvane/base/temporary_directory.hpp"
#include "bundled_skills_provider.hpp"
#include "orvane/bootstrap/product.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "runtime_fixture.hpp"
#include "orvane/extension-runtime/extension_registry.hpp"
#include "orvane/persistence/state/discovery_repository.hpp"
#include "orvane/persistence/state/managed_storage.hpp"

namespace orvane::bootstrap {
namespace {

using runtime_testing::read_bytes;
using runtime_testing::RuntimeTest;

// The inner block closes the first runtime before the database is read and opened again. What the
// first open stored is then compared with what is there after the second.
TEST_F(RuntimeTest, OpeningAnEmptyDataDirectoryCreatesTheStateAndTheHiddenBuiltInSourceOnce) {
  {
    auto runtime = open();
    ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
    EXPECT_TRUE(std::filesystem::is_regular_file(data / "state.sqlite3"));
    EXPECT_TRUE(std::filesystem::is_directory(data / "extensions"));
    EXPECT_EQ((*runtime)->ui_contributions().startup, std::vector<std::string>{"git-install"});
    EXPECT_TRUE((*runtime)->frozen_agent_ids().empty());
    EXPECT_FALSE((*runtime)->active_extension_ids().empty());

    auto snapshot = (*runtime)->discovery_snapshot();
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().detail();
    // The hidden provider must be missing from both lists a caller can read, the snapshot's and
    // the one from source_providers.
    for (const auto& provider : snapshot->providers) EXPECT_NE(provider.id.text(), builtin_skills::provider_id);
    EXPECT_TRUE(snapshot->sources.empty()) << "the built-in source is hidden";
    EXPECT_TRUE(snapshot->operations.empty());
    auto providers = (*runtime)->source_providers();
    ASSERT_TRUE(providers.has_value());
    for (const auto& provider : *providers) EXPECT_NE(provider.id.text(), builtin_skills::provider_id);
  }
  // The query output puts a bar between columns and a newline after each row, so this also shows
  // that there is exactly one source, stored at the revision of the bundled manifest.
  EXPECT_EQ(sql("SELECT provider_id, revision FROM sources"),
            std::string(builtin_skills::provider_id) + "|" + builtin_skills::manifest_revision() + "\n");
  const std::string operations = sql("SELECT COUNT(*), group_concat(state) FROM source_operations");
  // One operation, and it completed. A refresh on the second open would give something like
  // "2|completed,completed".
  EXPECT_EQ(operations, "1|completed\n");

  // The runtime is a temporary here and is gone at the end of the statement, before the query
  // runs.
  ASSERT_TRUE(open().has_value());
  EXPECT_EQ(sql("SELECT COUNT(*), group_concat(state) FROM source_operations"), operations)
      << "a second open refreshes nothing";
}

TEST_F(RuntimeTest, OpeningRunsNoRecoveryAndTheRecoveryOperationDoes) {
  // Opened once only to create the database and its tables, so that a row can be put in by hand.
  ASSERT_TRUE(open().has_value());
  // A mutation left in the prepared state, as if a process had stopped halfway. Its empty payload
  // is what recovery later cannot read.
  sql("INSERT INTO mutations(id, kind, state, payload) VALUES('op-1', 'ingest', 'prepared', '{}')");
  auto runtime = open();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
  // Opening succeeded with the unfinished row present and did not touch it.
  EXPECT_EQ(sql("SELECT state FROM mutations WHERE id = 'op-1'"), "prepared\n");

  auto discovery = (*runtime)->discovery_snapshot();
  ASSERT_TRUE(discovery.has_value());
  // Both snapshots report the row as a storage issue and still answer, so an unfinished mutation
  // does not block reading.
  ASSERT_EQ(discovery->storage_issues.size(), 1u);
  EXPECT_EQ(discovery->storage_issues[0].code, "incomplete_ingest");
  EXPECT_EQ(discovery->storage_issues[0].operation_id, "op-1");

  auto skills = (*runtime)->skills_snapshot(std::nullopt);
  ASSERT_TRUE(skills.has_value()) << skills.error().detail();
  ASSERT_EQ(skills->storage_issues.size(), 1u);
  EXPECT_EQ(skills->storage_issues[0].operation_id, "op-1");

  // The row's record cannot be read: recovery leaves it and fails, naming the row.
  auto recovered = (*runtime)->recover_managed_state();
  ASSERT_FALSE(recovered.has_value());
  // The public form of the error carries a recovery report, which lets a caller name the rows that
  // are still unsettled.
  const auto record = recovered.error().public_error();
  EXPECT_EQ(record.code, "state_failed");
  EXPECT_EQ(record.exit_status, 1);
  ASSERT_TRUE(record.recovery.has_value());
  ASSERT_EQ(record.recovery->unsettled.size(), 1u);
  EXPECT_EQ(record.recovery->unsettled[0].operation_id, "op-1");
  EXPECT_EQ(record.recovery->unsettled[0].kind, "ingest");
  EXPECT_EQ(record.recovery->unsettled[0].state, "prepared");
  // The wording of the fault is left open; only its presence is checked.
  EXPECT_FALSE(record.recovery->unsettled[0].fault.empty());
  EXPECT_TRUE(record.hint.has_value());
  EXPECT_EQ(sql("SELECT state FROM mutations WHERE id = 'op-1'"), "prepared\n");

  // Once the row is settled by other means, recovery has nothing left and succeeds.
  sql("UPDATE mutations SET state = 'rolled_back' WHERE id = 'op-1'");
  // The same runtime is asked again, so the earlier failure did not leave it unable to recover.
  auto clean = (*runtime)->recover_managed_state();
  ASSERT_TRUE(clean.has_value()) << clean.error().detail();
  EXPECT_TRUE(clean->complete());

  (*runtime)->request_shutdown();
  // Recovery counts as a change and is refused, although the call just before succeeded with
  // nothing left to do.
  auto refused = (*runtime)->recover_managed_state();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stable_code(), "runtime_closing");
  EXPECT_TRUE((*runtime)->discovery_snapshot().has_value()) << "queries go on during shutdown";
}

TEST_F(RuntimeTest, AStateOfAnUnsupportedVersionIsRefusedAndLeftUnchanged) {
  std::filesystem::create_directories(data);
  // The database file does not exist yet, so this creates one that holds little more than the
  // version number. The folder has to be made first, because SQLite does not create it.
  sql("PRAGMA user_version = 2");
  // The whole file is kept, so the comparison after the failed open would catch any write to it,
  // not just a changed version.
  const std::string before = read_bytes(data / "state.sqlite3");
  auto runtime = open();
  ASSERT_FALSE(runtime.has_value());
  EXPECT_EQ(runtime.error().stable_code(), "unsupported_state");
  EXPECT_EQ(runtime.error().exit_code(), 12);
  EXPECT_EQ(read_bytes(data / "state.sqlite3"), before);
  // The extensions open beside the storage only once it accepted the directory.
  EXPECT_FALSE(std::filesystem::exists(data / "extensions"));
}

TEST_F(RuntimeTest, ADecisionWhileAnotherProcessHoldsTheMutationLockIsBusy) {
  auto runtime = open();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
  // A second process takes the lock and says so; it holds it until it is killed.
  const std::string lock = (data / "mutation.lock").string();
  // The child writes one byte once it holds the lock, and the parent waits for it. This fixes the
  // order of the two processes without a timed wait.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // A child that cannot take the lock leaves without writing. The parent's read then returns 0
    // and its assertion fails.
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "1", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  // No changes and no confirmation are passed, so the lock is the only thing that can stand in the
  // way: even an empty decision needs it.
  auto decided = (*runtime)->set_confirmed_decisions({}, std::nullopt);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // The result is checked only after the child has been killed and reaped. A failed ASSERT returns
  // from the test at once and would otherwise leave the child holding the lock.
  ASSERT_FALSE(decided.has_value());
  EXPECT_EQ(decided.error().stable_code(), "busy");
  EXPECT_EQ(decided.error().exit_code(), 10);
  EXPECT_TRUE(decided.error().retryable());
}

TEST_F(RuntimeTest, ADisabledAgentExtensionFreezesItsAgent) {
  {
    // The block closes this registry before the runtime opens its own over the same directory. The
    // change is made on disk, and the runtime meets it when it opens.
    auto registry = extension_runtime::ExtensionRegistry::open(data);
    ASSERT_TRUE(registry.has_value());
    // The revision is read from the current snapshot, so the change is made against the registry's
    // latest state.
    ASSERT_TRUE((*registry)->set_enabled("agent.codex", false, (*registry)->snapshot()->revision).has_value());
  }
  auto runtime = open();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
  // The extension is called agent.codex, while the frozen agent is reported by its own id, codex.
  EXPECT_EQ((*runtime)->frozen_agent_ids(), std::vector<std::string>{"codex"});
  for (const auto& id : (*runtime)->active_extension_ids()) EXPECT_NE(id, "agent.codex");

  auto refused = (*runtime)->reject_inactive_agent("codex");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stable_code(), "agent_extension_inactive");
  EXPECT_EQ(refused.error().exit_code(), 30);
  // An agent whose extension is active passes, and so does an unknown one: this call answers only
  // whether an agent is frozen, not whether it exists.
  EXPECT_TRUE((*runtime)->reject_inactive_agent("claude-code").has_value());
  EXPECT_TRUE((*runtime)->reject_inactive_agent("no-such-agent").has_value()) << "only installed agents freeze";
}

TEST_F(RuntimeTest, TheBuiltInSourceIsRefusedBeforeTheGateEvenDuringShutdown) {
  auto runtime = open();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
  (*runtime)->request_shutdown();
  const std::string builtin = builtin_skills::source_id();
  // The three ways to name the built-in source: through its provider, by its id, and inside a
  // list. In the list it stands between two ids that were never added, so one such entry is enough
  // to refuse the whole request.
  const std::vector<discovery::RefreshTarget> targets{
      {discovery::RefreshTarget::Provider{source_contracts::SourceProviderId::unchecked("bundled-skills")}},
      {discovery::RefreshTarget::Source{builtin}},
      {discovery::RefreshTarget::Sources{{"a", builtin, "c"}}},
  };
  for (const auto& target : targets) {
    auto refused = (*runtime)->refresh_sources(target);
    ASSERT_FALSE(refused.has_value());
    // The runtime is already closing, so this code rather than runtime_closing shows that the
    // built-in check comes first.
    EXPECT_EQ(refused.error().stable_code(), "operation_not_supported");
  }
  auto removal = (*runtime)->remove_source(builtin);
  ASSERT_FALSE(removal.has_value());
  EXPECT_EQ(removal.error().stable_code(), "operation_not_supported");

  // The configuration lacks the path a local source is given elsewhere, yet the answer is
  // runtime_closing: for an ordinary source the gate is asked before the configuration matters.
  auto added = (*runtime)->add_source(source_contracts::SourceProviderId::unchecked("local-directory"), {});
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().stable_code(), "runtime_closing");
  EXPECT_EQ(added.error().exit_code(), 1);
  // Unlike a busy lock, a closing runtime will not accept the change later, so the caller is told
  // not to retry.
  EXPECT_FALSE(added.error().retryable());
}

TEST_F(RuntimeTest, ALocalSourceIsAddedAndItsCandidatesAreShown) {
  const auto skills = home / "skills" / "hello";
  std::filesystem::create_directories(skills);
  std::ofstream(skills / "SKILL.md") << "---\nname: hello\ndescription: Says hello.\n---\nHello.\n";
  auto runtime = open();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();
  // The source is the parent folder; the skill is found in the folder below it.
  auto added = (*runtime)->add_source(source_contracts::SourceProviderId::unchecked("local-directory"),
                                      {{"path", (home / "skills").string()}});
  ASSERT_TRUE(added.has_value()) << added.error().detail();
  auto snapshot = (*runtime)->discovery_snapshot();
  ASSERT_TRUE(snapshot.has_value());
  // Exactly one source, so the built-in one stays hidden when there is another to list.
  ASSERT_EQ(snapshot->sources.size(), 1u);
  EXPECT_EQ(snapshot->sources[0].id, *added);
  ASSERT_EQ(snapshot->sources[0].items.size(), 1u);
  EXPECT_EQ(snapshot->sources[0].items[0].name, "hello");

  // Refreshing works with the id that add_source returned. The unknown id below fails with its own
  // code and exit status, so the two cases can be told apart.
  auto refreshed = (*runtime)->refresh_sources({discovery::RefreshTarget::Source{*added}});
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().detail();
  EXPECT_FALSE(refreshed->cancelled);

  auto unknown = (*runtime)->refresh_sources({discovery::RefreshTarget::Source{"no-such-source"}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().stable_code(), "source_not_found");
  EXPECT_EQ(unknown.error().exit_code(), 20);
}

TEST(ProductTest, TheDefaultDataDirectoryFollowsTheBaseDirectoryRules) {
  // An empty optional means an unset variable, which differs from one set to an empty string. An
  // empty expected value means that the lookup has to fail.
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> expected;
  };
  const std::string id = product().bundle_identifier;
  // An absolute XDG path wins over the home directory. Unset, relative and empty values all fall
  // back to .local/share under home: "relative" with /home/u gives /home/u/.local/share/ and the
  // identifier. With neither variable there is nothing to build on.
  const std::vector<Case> cases{
      {"/x/data", "/home/u", "/x/data/" + id},
      {std::nullopt, "/home/u", "/home/u/.local/share/" + id},
      {"relative", "/home/u", "/home/u/.local/share/" + id},
      {"", "/home/u", "/home/u/.local/share/" + id},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The variables come from this function and not from the process, so the cases do not depend
    // on the machine or disturb other tests. HOME gets the home value, every other name the XDG
    // value.
    auto found = default_data_directory([&](std::string_view name) { return name == "HOME" ? c.home : c.xdg; });
    if (c.expected) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->string(), *c.expected);
    } else {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error().code(), "data_directory_unavailable");
    }
  }
  // The identifier is the last part of the default data directory. Changing it would make the
  // product look for its data in another place.
  EXPECT_EQ(id, "dev.orvane.desktop");
  EXPECT_FALSE(product().display_name.empty());
}

}  // namespace
}  // namespace orvane::bootstrap

namespace orvane::bootstrap {
namespace {

TEST_F(RuntimeTest, EnablingForAllAgentsASkillAppliedToAnInactiveAgentIsRefusedWithTheBlockingAgents) {
  // Creates the tables that the rows below go into.
  ASSERT_TRUE(open().has_value());
  const std::string hash(64, 'a');
  // The skill and its application to codex are written straight into the database while the agent
  // is still active. The application carries the same hash as the skill.
  sql("INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES('skill-1', 'skill', 'Writer', "
      "'writer', '" + hash + "'); INSERT INTO agent_applications(center_id, agent_id, applied_artifact_hash) "
      "VALUES('skill-1', 'codex', '" + hash + "')");
  {
    // Disabled only after the application exists, which gives the case under test: a skill applied
    // to an agent that is now inactive.
    auto registry = extension_runtime::ExtensionRegistry::open(data);
    ASSERT_TRUE(registry.has_value());
    ASSERT_TRUE((*registry)->set_enabled("agent.codex", false, (*registry)->snapshot()->revision).has_value());
  }
  auto runtime = open();
  ASSERT_TRUE(runtime.has_value()) << runtime.error().detail();

  // The empty target means all agents. The request names no agent that could be refused, so the
  // block has to come from the skill's stored application.
  skills::model::SkillApplicationRequest request{.center_id = "skill-1",
                                                 .target = {},
                                                 .command = skills::model::SkillApplicationCommand::Enable,
                                                 .revision = "any",
                                                 .request_id = "request-1"};
  auto refused = (*runtime)->set_skill_applications(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), RuntimeError::Kind::Library) << "the center check, not the agent check";
  EXPECT_EQ(refused.error().stable_code(), "agent_extension_inactive");
  // Names the agent that blocks the request, so a caller can say which one has to be activated.
  EXPECT_EQ(refused.error().blocked_agent_ids(), std::vector<std::string>{"codex"});
  EXPECT_EQ(refused.error().exit_code(), 30);

  // The same request aimed at one agent is refused with the same code but as the public kind,
  // which shows that a different check answered.
  request.target.agent_id = "codex";
  auto one = (*runtime)->set_skill_applications(request);
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().kind(), RuntimeError::Kind::Public);
  EXPECT_EQ(one.error().stable_code(), "agent_extension_inactive");

  auto command =
      (*runtime)->command_skill_applications({"skill-1", {"codex"}, skills::model::SkillApplicationCommand::Disable});
  ASSERT_FALSE(command.has_value());
  EXPECT_EQ(command.error().stable_code(), "agent_extension_inactive");
  // The refusals came before any mutation was recorded, so recovery has nothing to settle after
  // them.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM mutations"), "0\n") << "nothing was started";

  (*runtime)->request_shutdown();
  // The agent is still inactive, but the code changes from agent_extension_inactive to
  // runtime_closing. The order here is the reverse of that for the built-in source, which is
  // refused before the gate.
  auto closing =
      (*runtime)->command_skill_applications({"skill-1", {"codex"}, skills::model::SkillApplicationCommand::Enable});
  ASSERT_FALSE(closing.has_value());
  EXPECT_EQ(closing.error().stable_code(), "runtime_closing") << "the gate answers first";
}

}  // namespace
}  // namespace orvane::bootstrap
