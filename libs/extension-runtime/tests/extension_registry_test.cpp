/*
 * Drives the registry against a temporary data directory and checks each change twice: in the
 * snapshot it returns and in the state file on disk. Callers pass the revision they last saw, so
 * the tests thread the numbers by hand, and each accepted change raises it by one while a refused
 * one leaves it alone. The active set is fixed when a registry is opened, and pending ids are the
 * records that differ from it. Opening the same directory again therefore stands in for the next
 * start. Starting points that need a particular record are planted through RegistryFiles before
 * the registry is opened.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/extension-runtime/extension_registry.hpp"
#include "package_archive.hpp"
#include "registry_files.hpp"

namespace orvane::extension_runtime {
namespace {

// Snapshots order records by id.
const std::vector<std::string> built_in_ids = {"agent.claude-code", "agent.codex", "agent.openclaw", "agent.opencode",
                                               "source.github"};

// The reference points into the snapshot's records, so the snapshot must outlive it.
const ExtensionRecord& record_of(const ExtensionSnapshot& snapshot, std::string_view id) {
  auto it = std::ranges::find(snapshot.records, id, &ExtensionRecord::id);
  EXPECT_NE(it, snapshot.records.end()) << id;
  return *it;
}

// Binary mode keeps the before and after comparisons exact to the byte. A file that cannot be
// opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ExtensionRegistryTest : public ::testing::Test {
protected:
  // A failed open is recorded here and gives null, so a test must assert the pointer before using
  // it.
  std::shared_ptr<ExtensionRegistry> open() {
    auto registry = ExtensionRegistry::open(data_.path());
    EXPECT_TRUE(registry) << registry.error().message();
    return registry ? *registry : nullptr;
  }

  std::filesystem::path state_file() const { return data_.path() / "extensions" / "registry.json"; }

  // Writes a state of the shipped built-ins changed by `edit`.
  void write_state(const std::function<void(RegistryState&)>& edit) {
    RegistryFiles files(data_.path() / "extensions", bundled_extensions());
    auto state = files.read_state();
    ASSERT_TRUE(state);
    edit(*state);
    // No registry may have been opened on this path yet, so the directory can be missing; where it
    // exists this does nothing.
    std::filesystem::create_directories(files.root());
    ASSERT_TRUE(files.write_state(*state));
  }

  // One of the two requested permissions is left ungranted, which gives a test room to grow the
  // grant without leaving the request. The hashes are filler of 64 characters with no package
  // behind them.
  static ExtensionRecord user_agent() {
    ExtensionRecord record;
    record.id = "agent.user-made";
    record.agent_id = "user-made";
    record.name = "User Made";
    record.publisher = "Someone";
    record.version = "1.0.0";
    record.package_hash = std::string(64, 'a');
    record.wasm_hash = std::string(64, 'b');
    record.enabled = true;
    record.requested_permissions = {Permission::CliProbe, Permission::CliInvoke};
    record.permissions = {Permission::CliProbe};
    return record;
  }

  // Every test gets its own directory, while all registries opened within one test share it.
  base::TemporaryDirectory data_ = base::testing::temporary_directory();
};

TEST_F(ExtensionRegistryTest, AFreshDataDirectoryShowsTheFiveBuiltInsWithoutWritingAnything) {
  auto registry = open();
  ASSERT_TRUE(registry);
  auto snapshot = registry->snapshot();
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  EXPECT_EQ(snapshot->revision, 0u);
  std::vector<std::string> ids;
  for (const auto& record : snapshot->records) {
    ids.push_back(record.id);
    EXPECT_TRUE(record.bundled && record.enabled && !record.removed) << record.id;
    EXPECT_EQ(record.permissions, record.requested_permissions) << record.id;
    EXPECT_EQ(record.last_good_hash, record.wasm_hash) << record.id;
  }
  EXPECT_EQ(ids, built_in_ids);
  EXPECT_EQ(snapshot->active_ids, built_in_ids);
  EXPECT_TRUE(snapshot->pending_ids.empty());
  // Records are ordered by id, so the last one is the source provider, the only built-in that is
  // not an agent.
  EXPECT_EQ(snapshot->records.back().capability, "source-provider.v1");
  EXPECT_EQ(snapshot->records.back().provider_id, "github");
  EXPECT_FALSE(std::filesystem::exists(state_file()));
  // Opening may create the lock file; only the state file has to wait for a first change.
  EXPECT_TRUE(std::filesystem::exists(registry->root() / "registry.lock"));

  // Checking both ends of the compact text pins the order of the fields as well as their names,
  // including the empty lists and maps at the end.
  const std::string compact = to_json(*snapshot).dump();
  EXPECT_TRUE(compact.starts_with(R"({"revision":0,"records":[{"id":"agent.claude-code","agentId":"claude-code",)"))
      << compact.substr(0, 120);
  EXPECT_TRUE(compact.ends_with(R"("pendingIds":[],"relationshipCounts":{},"sourceRelationshipCounts":{}})"));
}

TEST_F(ExtensionRegistryTest, ChangesAreRevisionCheckedAndShowAsPending) {
  auto registry = open();
  ASSERT_TRUE(registry);
  auto disabled = registry->set_enabled("source.github", false, 0);
  ASSERT_TRUE(disabled) << disabled.error().message();
  EXPECT_EQ(disabled->revision, 1u);
  EXPECT_EQ(disabled->pending_ids, std::vector<std::string>{"source.github"});
  EXPECT_EQ(disabled->active_ids, built_in_ids);  // still running until the next start
  const std::string written = read_file(state_file());

  // An older revision is refused even when the change would change nothing.
  auto stale = registry->set_enabled("source.github", false, 0);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code(), "extension_stale_revision");
  // Revision 1 is current here, so the refusal is about the unknown id and not about staleness.
  EXPECT_EQ(registry->set_enabled("agent.nobody", true, 1).error().code(), "extension_not_found");
  EXPECT_EQ(read_file(state_file()), written);

  auto removed = registry->remove("agent.codex", 1);
  ASSERT_TRUE(removed);
  auto enabled = registry->set_enabled("agent.codex", true, 2);
  ASSERT_TRUE(enabled);
  const auto& codex = record_of(*enabled, "agent.codex");
  // Enabled and removed are independent flags: enabling a removed record sets the one and leaves
  // the other, and it takes the restore below to clear it.
  EXPECT_TRUE(codex.enabled && codex.removed);
  auto restored = registry->restore_bundled("agent.codex", 3);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->revision, 4u);
  EXPECT_TRUE(record_of(*restored, "agent.codex").enabled && !record_of(*restored, "agent.codex").removed);
  // Removed and then restored, Codex is back to what this registry started with and drops out of
  // the pending list; only the disabled source still differs.
  EXPECT_EQ(restored->pending_ids, std::vector<std::string>{"source.github"});

  // The second registry works out its active set from the saved state: five built-ins less the
  // disabled source gives four, with nothing left pending.
  auto reopened = open();
  ASSERT_TRUE(reopened);
  auto next_start = reopened->snapshot();
  ASSERT_TRUE(next_start);
  EXPECT_EQ(next_start->revision, 4u);
  EXPECT_TRUE(next_start->pending_ids.empty());
  EXPECT_EQ(next_start->active_ids.size(), 4u);
}

TEST_F(ExtensionRegistryTest, TheLastUsableAgentCannotBeDisabledOrRemoved) {
  auto registry = open();
  ASSERT_TRUE(registry);
  std::uint64_t revision = 0;
  // Disabling three of the four built-in agents takes the revision from 0 to 3 and leaves OpenClaw
  // as the only usable one.
  for (const char* id : {"agent.claude-code", "agent.codex", "agent.opencode"}) {
    auto changed = registry->set_enabled(id, false, revision);
    ASSERT_TRUE(changed) << id << ": " << changed.error().message();
    revision = changed->revision;
  }
  const std::string before = read_file(state_file());
  EXPECT_EQ(registry->set_enabled("agent.openclaw", false, revision).error().code(), "extension_agent_required");
  EXPECT_EQ(registry->remove("agent.openclaw", revision).error().code(), "extension_agent_required");
  // A removed agent that is enabled again still does not count.
  auto removed = registry->remove("agent.codex", revision);
  ASSERT_TRUE(removed);
  auto enabled = registry->set_enabled("agent.codex", true, removed->revision);
  ASSERT_TRUE(enabled);
  EXPECT_EQ(registry->set_enabled("agent.openclaw", false, enabled->revision).error().code(),
            "extension_agent_required");
  // The rule holds whatever kind of record changes.
  auto github = registry->set_enabled("source.github", false, enabled->revision);
  ASSERT_TRUE(github) << github.error().message();
  // The removal, the enabling and this change add one each, so 3 becomes 6; the refused calls in
  // between used up no revision.
  EXPECT_EQ(github->revision, revision + 3);
  EXPECT_NE(read_file(state_file()), before);
}

TEST_F(ExtensionRegistryTest, GrantsStayWithinTheRequestAndRestoreIsForBuiltInsOnly) {
  write_state([](RegistryState& state) { state.records.emplace(user_agent().id, user_agent()); });
  auto registry = open();
  ASSERT_TRUE(registry);
  // The planted state was written without raising its revision, so the first change still passes
  // 0.
  auto grown = registry->grant("agent.user-made", {Permission::CliProbe, Permission::CliInvoke}, 0);
  ASSERT_TRUE(grown) << grown.error().message();
  // The parentheses stop the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(record_of(*grown, "agent.user-made").permissions, (PermissionSet{Permission::CliProbe, Permission::CliInvoke}));
  EXPECT_EQ(registry->grant("agent.user-made", {Permission::FileSources}, 1).error().code(),
            "extension_permission_required");
  // A grant replaces the whole set instead of adding to it, so an empty one revokes everything.
  // Passing revision 1 also shows that the refused grant before it committed nothing.
  auto revoked = registry->grant("source.github", {}, 1);
  ASSERT_TRUE(revoked);
  EXPECT_TRUE(record_of(*revoked, "source.github").permissions.empty());
  EXPECT_EQ(revoked->pending_ids, (std::vector<std::string>{"agent.user-made", "source.github"}));

  auto removed = registry->remove("agent.user-made", 2);
  ASSERT_TRUE(removed);
  // The removal moved the revision from 2 to 3, so this call is current and is refused because the
  // record is not a built-in.
  EXPECT_EQ(registry->restore_bundled("agent.user-made", 3).error().code(), "extension_not_found");
}

TEST_F(ExtensionRegistryTest, TwoProcessesChangingFromOneRevisionCommitOnce) {
  // Opened before the forks, so every child inherits the same registry at revision 0 and they race
  // only in making the change.
  auto registry = open();
  ASSERT_TRUE(registry);
  const char* ids[] = {"agent.codex", "agent.opencode", "agent.openclaw", "source.github"};
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (const char* id : ids) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Each child has to close its own copy of the write end, because a pipe reports end of file
    // only once no process holds that end open. The parent closes the last copy after all the
    // forks.
    if (child == 0) {
      ::close(gate[1]);
      char byte;
      (void)!::read(gate[0], &byte, 1);  // returns at end of file: all children start together
      // The exit status carries the outcome: 0 for committed, 1 for a stale revision, 2 for
      // another error. Using _exit skips destructors and exit handlers, so a child does not tear
      // down the fixture it shares with the parent.
      auto changed = registry->set_enabled(id, false, 0);
      ::_exit(changed ? 0 : changed.error().kind() == RegistryErrorKind::StaleRevision ? 1 : 2);
    }
    children.push_back(child);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  int committed = 0;
  int stale = 0;
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Each comparison adds 0 or 1. A child that exits with 2 is counted in neither sum, so the
    // expected 1 and 3 also rule out other errors.
    committed += WEXITSTATUS(status) == 0;
    stale += WEXITSTATUS(status) == 1;
  }
  EXPECT_EQ(committed, 1);
  EXPECT_EQ(stale, 3);
  // The parent's registry made no change itself, yet it must show the revision a child committed.
  auto snapshot = registry->snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->revision, 1u);
  EXPECT_EQ(snapshot->pending_ids.size(), 1u);
  EXPECT_EQ(registry->set_enabled("agent.codex", false, 0).error().code(), "extension_stale_revision");
}

TEST_F(ExtensionRegistryTest, AHandEditedBuiltInIdentityRefusesToOpenAndWritesNothing) {
  const std::vector<std::function<void(ExtensionRecord&)>> edits = {
      [](ExtensionRecord& r) { r.agent_id = "codex-fork"; },
      [](ExtensionRecord& r) { r.capability = "source-provider.v1"; },
      [](ExtensionRecord& r) { r.provider_id = "codex"; },
      [](ExtensionRecord& r) { r.bundled = false; },
  };
  for (const auto& edit : edits) {
    // Without this the previous edit would still be in the file, and a refusal could come from
    // that one instead of the edit under test.
    std::filesystem::remove(state_file());
    write_state([&](RegistryState& state) {
      state.revision = 3;
      edit(state.records.at("agent.codex"));
      state.records.at("agent.opencode").version = "0.0.1";  // would be refreshed
    });
    // The outdated OpenCode version gives the open a reason to write, so an unchanged file shows
    // that one bad identity holds back the refresh of the other records too.
    const std::string before = read_file(state_file());
    // Called directly because the fixture's helper would record the expected refusal as a test
    // failure.
    auto registry = ExtensionRegistry::open(data_.path());
    ASSERT_FALSE(registry);
    EXPECT_EQ(registry.error(), RegistryError::state_invalid("bundled extension identity changed"));
    EXPECT_EQ(read_file(state_file()), before);
  }
}

TEST_F(ExtensionRegistryTest, ChangedBuiltInArtefactsRefreshTheRecordOnceKeepingTheUsersChoices) {
  auto registry = open();
  ASSERT_TRUE(registry);
  ASSERT_TRUE(registry->set_enabled("agent.codex", false, 0));
  ASSERT_TRUE(registry->grant("agent.codex", {Permission::FileSources, Permission::CliInvoke}, 1));
  ASSERT_TRUE(registry->remove("agent.opencode", 2));
  // Copied, not bound to a reference, because the snapshot is a temporary that ends with this
  // statement.
  const ExtensionRecord before = record_of(*registry->snapshot(), "agent.codex");

  // The next build: Codex at a new version that no longer asks to run its program.
  std::vector<BundledExtension> next = bundled_extensions();
  // Relies on Codex being second in the bundled list.
  BundledExtension& codex = next[1];
  // Changes the first occurrence only. If the text is not found, std::string::replace throws for
  // the position npos, so a reworded manifest fails the test instead of leaving it without effect.
  auto replace = [&](std::string_view from, std::string_view to) {
    codex.manifest_text.replace(codex.manifest_text.find(from), from.size(), to);
  };
  replace("version = \"" + before.version + "\"", "version = \"9.0.0\"");
  replace("\"cli_invoke\", ", "");
  // The component and then the package are rebuilt after the manifest edits, since the package is
  // made from both.
  codex.wasm = native_component(codex.id, "9.0.0");
  codex.package = write_stored_package(codex.manifest_text, codex.wasm);

  auto updated = ExtensionRegistry::open(data_.path(), next);
  ASSERT_TRUE(updated) << updated.error().message();
  auto snapshot = (*updated)->snapshot();
  ASSERT_TRUE(snapshot);
  // Three changes by the user and one refresh by the open give 4.
  EXPECT_EQ(snapshot->revision, 4u);
  const ExtensionRecord& refreshed = record_of(*snapshot, "agent.codex");
  EXPECT_EQ(refreshed.version, "9.0.0");
  EXPECT_NE(refreshed.wasm_hash, before.wasm_hash);
  EXPECT_NE(refreshed.package_hash, before.package_hash);
  EXPECT_EQ(refreshed.requested_permissions,
            (PermissionSet{Permission::FileSources, Permission::HistorySqlite, Permission::CliProbe,
                           Permission::SubagentFiles}));
  // The old grant was FileSources and CliInvoke. The new request no longer has CliInvoke, so only
  // FileSources stays, and requested permissions the user had not granted are not added.
  EXPECT_EQ(refreshed.permissions, PermissionSet{Permission::FileSources});
  EXPECT_FALSE(refreshed.enabled);
  EXPECT_EQ(refreshed.last_good_version, "9.0.0");
  EXPECT_EQ(refreshed.last_good_hash, refreshed.wasm_hash);
  EXPECT_EQ(refreshed.last_good_package_hash, refreshed.package_hash);
  EXPECT_TRUE(record_of(*snapshot, "agent.opencode").removed);
  EXPECT_FALSE(record_of(*snapshot, "agent.opencode").enabled);
  // Codex stays disabled and OpenCode stays removed, which leaves three of the five.
  EXPECT_EQ(std::vector<std::string>((*updated)->active_ids().begin(), (*updated)->active_ids().end()),
            (std::vector<std::string>{"agent.claude-code", "agent.openclaw", "source.github"}));

  // The saved record now matches these artefacts, so a second open has nothing to refresh and the
  // revision stays at 4.
  auto again = ExtensionRegistry::open(data_.path(), next);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->snapshot()->revision, 4u);
}

TEST_F(ExtensionRegistryTest, AChangeWhoseStateWouldBeTooLargeToReadIsRefusedBeforeWriting) {
  write_state([](RegistryState& state) {
    ExtensionRecord record = user_agent();
    // Emptied first so that the size measured below counts everything but the description's own
    // characters.
    record.description = "";
    state.records.emplace(record.id, record);
    auto document = serialize_state(state);
    ASSERT_TRUE(document);
    // Just below the bound: granting one more permission adds more than the bytes left.
    state.records.at(record.id).description = std::string(max_registry_bytes - document->size() - 8, 'x');
  });
  const std::string before = read_file(state_file());
  // The planted state itself has to be within the bound, or the open would be tested instead of
  // the grant.
  ASSERT_LE(before.size(), max_registry_bytes);
  auto registry = open();
  ASSERT_TRUE(registry);
  auto grown = registry->grant("agent.user-made", {Permission::CliProbe, Permission::CliInvoke}, 0);
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error(), RegistryError::state_invalid("registry state would exceed 4 MiB"));
  EXPECT_EQ(read_file(state_file()), before);
}

}  // namespace
}  // namespace orvane::extension_runtime
