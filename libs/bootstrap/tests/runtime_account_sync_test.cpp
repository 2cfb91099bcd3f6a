// Account synchronisation through the runtime between two devices (own data directory, home
// with fake agent tools, keychain) signed in to one account at a local HTTPS account and sync
// service: the pass, the cloud-restore review that initialises the second device, a history
// restore, and the checks before anything is assembled.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "account_sync_service.hpp"
#include "orvane/base/memory_backed_folder.hpp"
#include "orvane/base/testing/temporary_directory.hpp"
#include "orvane/bootstrap/runtime.hpp"
#include "orvane/host-services/account_keychain.hpp"
#include "orvane/host-services/account_transport.hpp"
#include "orvane/host-services/snapshot_directory_store.hpp"
#include "orvane/snapshot-format/codec.hpp"
#include "orvane/snapshot-format/digest.hpp"
#include "restored_sources.hpp"
#include "runtime_fixture.hpp"

namespace orvane::bootstrap {
namespace {

namespace fs = std::filesystem;
using account_contracts::AccountError;
using sync_contracts::SnapshotSyncProtectionChoice;
using sync_contracts::SnapshotSyncReport;

// The system's randomness and wall clock, with a monotonic clock the test moves.
class TestClock final : public account_contracts::AccountEnvironment {
public:
  std::uint64_t now_seconds() override { return native_.now_seconds(); }
  std::uint64_t monotonic_millis() override { return millis.load(); }
  std::expected<account_contracts::AccountSecret, AccountError> random_secret() override {
    return native_.random_secret();
  }
  std::atomic<std::uint64_t> millis{10'000};

private:
  host_services::NativeAccountEnvironment native_;
};

struct Device {
  fs::path data;
  fs::path home;
  std::shared_ptr<host_services::MemoryKeychain> keychain = std::make_shared<host_services::MemoryKeychain>();
  std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
  std::unique_ptr<Runtime> runtime;
};

class AccountSyncRuntimeTest : public ::testing::Test {
protected:
  // In memory where the machine has it: each test makes and removes several devices' libraries.
  base::TemporaryDirectory root =
      base::testing::temporary_directory("orvane-account-sync-", base::memory_backed_folder());
  sync_testing::AccountSyncService service;

  AccountServiceConfiguration configuration() {
    const fs::path certificate = root.path() / "service-ca.pem";
    if (!fs::exists(certificate)) std::ofstream(certificate) << service.ca_pem();
    return {service.origin(), std::string(sync_testing::website_origin), service.origin(), certificate};
  }

  Device device(const std::string& name, std::chrono::seconds git_stall_time = std::chrono::seconds(30)) {
    Device made;
    made.data = root.path() / name / "data";
    made.home = root.path() / name / "home";
    fs::create_directories(made.home / ".local/bin");
    for (const auto& [tool, help] : {std::pair{"claude", "--no-session-persistence --output-format"},
                                     std::pair{"codex", "--ephemeral --skip-git-repo-check --json"}}) {
      std::ofstream(made.home / ".local/bin" / tool) << "#!/bin/sh\necho \"" << help << "\"\n";
      fs::permissions(made.home / ".local/bin" / tool, fs::perms::owner_all);
    }
    open(made, git_stall_time);
    return made;
  }

  // Opens the device's runtime, after dropping the one it had (as the next process would).
  void open(Device& device, std::chrono::seconds git_stall_time = std::chrono::seconds(30)) {
    device.runtime.reset();
    RuntimeOptions options;
    options.storage = testing::short_waits();
    options.account.configuration = configuration();
    options.account.keychain = device.keychain;
    options.account.environment = device.clock;
    options.account.git_stall_time = git_stall_time;
    auto opened = Runtime::open_with_source_operation_events(device.data, device.home,
                                                             std::make_shared<runtime_testing::SilentEvents>(), options);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().detail());
    if (opened) device.runtime = std::move(*opened);
  }

  // Signs in by user code, the test approving the code as the website would.
  void sign_in(Device& device) {
    auto login = device.runtime->begin_user_code_login(account_login_metadata(std::nullopt, "en").value()).value();
    ASSERT_TRUE(service.approve(login.prompt().user_code.value_or("")));
    std::expected<account_contracts::AccountSnapshot, AccountError> signed_in =
        std::unexpected(AccountError(AccountError::Kind::AuthorizationPending));
    for (int attempt = 0; attempt < 5 && !signed_in; ++attempt) {
      device.clock->millis += 1'000 * login.poll_interval();
      signed_in = login.poll();
    }
    ASSERT_TRUE(signed_in) << signed_in.error().code();
    const auto completed = device.runtime->complete_account_login(*signed_in);
    const auto* profile = std::get_if<account_contracts::AccountSnapshot::SignedIn>(&completed.state);
    ASSERT_NE(profile, nullptr);
    ASSERT_TRUE(profile->profile && profile->profile->sync_access);
  }

  // The skills as a local source of the device's home, managed.
  static void manage(Device& device, const std::vector<std::string>& names) {
    const fs::path folder = device.home / "skills";
    for (const auto& name : names) {
      fs::create_directories(folder / name);
      std::ofstream(folder / name / "SKILL.md") << "---\nname: " << name << "\ndescription: The " << name
                                                << " skill.\n---\nBody of " << name << ".\n";
    }
    auto added = device.runtime->add_source(source_contracts::SourceProviderId::unchecked("local-directory"),
                                            {{"path", folder.string()}});
    ASSERT_TRUE(added.has_value()) << added.error().detail();
    auto snapshot = device.runtime->discovery_snapshot();
    ASSERT_TRUE(snapshot.has_value());
    std::vector<sources::DecisionChange> changes;
    for (const auto& source : snapshot->sources)
      if (source.id == *added)
        for (const auto& item : source.items) changes.push_back({item.id, sources::CandidateDecision::Managed});
    auto preview = device.runtime->preview_decisions(changes);
    ASSERT_TRUE(preview.has_value()) << preview.error().detail();
    ASSERT_TRUE(device.runtime->set_confirmed_decisions(changes, preview->confirmation).has_value());
  }

  // Replaces the device's library with a backup of the named skills, made elsewhere (no sources).
  void import_backup(Device& device, const std::vector<std::string>& names) {
    snapshot_format::model::AccountSnapshot snapshot;
    for (const auto& name : names) {
      const std::string text = "---\nname: " + name + "\ndescription: The " + name + " skill.\n---\n";
      snapshot.skills[name].object.name = name;
      snapshot.skills[name].files["SKILL.md"] = {std::vector<std::uint8_t>(text.begin(), text.end()), false};
    }
    const fs::path folder = root.path() / "backup";
    ASSERT_TRUE(host_services::FileSnapshotDirectoryStore().write_export(
        folder, snapshot_format::encode_snapshot(snapshot).value(), {}));
    auto prepared = device.runtime->prepare_account_backup_import(folder, {});
    ASSERT_TRUE(prepared) << prepared.error().stable_code();
    auto preview = prepared->preview_response();
    ASSERT_TRUE(preview);
    auto imported = device.runtime->apply_prepared_account_import(
        *prepared, preview->confirmation, {sync_contracts::SnapshotBackupProtectionChoice::DirectOverwrite{}});
    ASSERT_TRUE(imported) << imported.error().stable_code();
  }

  static std::string digest(const Device& device) {
    auto tree = device.runtime->membership_sync()->snapshot_tree();
    EXPECT_TRUE(tree.has_value());
    return tree ? snapshot_format::snapshot_digest(*tree) : "";
  }

  static std::size_t skills(const Device& device) {
    auto snapshot = device.runtime->skills_snapshot(std::nullopt);
    EXPECT_TRUE(snapshot.has_value());
    return snapshot ? snapshot->skills.size() : 0;
  }
};

TEST_F(AccountSyncRuntimeTest, ASecondDeviceIsInitialisedFromTheCloudAndAHistoryRestoreGoesBack) {
  Device a = device("a");
  Device b = device("b");
  ASSERT_TRUE(a.runtime && b.runtime);
  sign_in(a);
  sign_in(b);
  manage(a, {"alpha", "beta"});

  // A publishes its library; nothing is left to do after.
  auto first = a.runtime->synchronize_account();
  ASSERT_TRUE(first) << first.error().stable_code();
  ASSERT_EQ(first->state(), "confirmed");
  const auto published = std::get<SnapshotSyncReport::Confirmed>(first->value).accepted.revision;
  EXPECT_EQ(service.head(), published.text());
  EXPECT_EQ(a.runtime->synchronize_account()->state(), "confirmed");
  const auto status = a.runtime->account_sync_status().value();
  ASSERT_TRUE(status);

  // B's own (empty) library and the cloud share no state: B reviews the cloud state.
  auto second = b.runtime->synchronize_account();
  ASSERT_TRUE(second) << second.error().stable_code();
  EXPECT_EQ(second->state(), "initialization_required");
  auto review = b.runtime->preview_account_sync_review({});
  ASSERT_TRUE(review) << review.error().stable_code();
  // A's folder, beside the built-in skills; B has its own copy of the folder elsewhere.
  const auto folder = std::find_if(review->sources.begin(), review->sources.end(),
                                   [](const auto& source) { return source.name == "skills"; });
  ASSERT_NE(folder, review->sources.end());
  const fs::path copy = b.home / "copy-of-skills";
  fs::copy(a.home / "skills", copy, fs::copy_options::recursive);
  const sync_contracts::SnapshotSourceMappings mappings{{folder->source_key, copy}};
  review = b.runtime->preview_account_sync_review(mappings);
  ASSERT_TRUE(review) << review.error().stable_code();

  // A stale token changes nothing; the right one restores after the local backup.
  const fs::path backups = root.path() / "b-backups";
  fs::create_directories(backups);
  const SnapshotSyncProtectionChoice local_backup{SnapshotSyncProtectionChoice::LocalBackup{{backups, "before"}}};
  auto stale = b.runtime->apply_account_sync_review({std::string(64, '0'), mappings, local_backup});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().stable_code(), "confirmation_required");
  EXPECT_EQ(stale.error().exit_code(), 40);
  EXPECT_FALSE(fs::exists(backups / "before"));

  auto restored = b.runtime->apply_account_sync_review({review->confirmation, mappings, local_backup});
  ASSERT_TRUE(restored) << restored.error().stable_code();
  EXPECT_TRUE(std::holds_alternative<sync_contracts::SnapshotImportProtectionReceipt::LocalBackup>(
      restored->protection.value));
  EXPECT_TRUE(fs::exists(backups / "before" / "export.json"));
  EXPECT_EQ(restored->accepted.revision, published);
  EXPECT_EQ(skills(b), 2U);
  EXPECT_EQ(digest(a), digest(b));
  // B's source reads its own copy.
  auto sources = b.runtime->discovery_snapshot();
  ASSERT_TRUE(sources.has_value());
  EXPECT_TRUE(std::any_of(sources->sources.begin(), sources->sources.end(),
                          [&](const auto& source) { return source.locator == copy.string(); }));
  EXPECT_EQ(b.runtime->synchronize_account()->state(), "confirmed");

  // A adds a skill and publishes; B takes it on its next pass.
  manage(a, {"gamma"});
  ASSERT_EQ(a.runtime->synchronize_account()->state(), "confirmed");
  ASSERT_EQ(b.runtime->synchronize_account()->state(), "confirmed");
  EXPECT_EQ(skills(b), 3U);
  EXPECT_EQ(digest(a), digest(b));

  // A goes back to the first published state, keeping the present one as a cloud version.
  auto history = b.runtime->preview_account_history_restore(published.text(), {});
  ASSERT_TRUE(history) << history.error().stable_code();
  EXPECT_EQ(history->selected.revision, published);
  auto back = a.runtime->preview_account_history_restore(published.text(), {});
  ASSERT_TRUE(back) << back.error().stable_code();
  auto applied = a.runtime->apply_account_history_restore(
      published.text(), {back->review.confirmation, {}, SnapshotSyncProtectionChoice{SnapshotSyncProtectionChoice::CloudVersion{}}});
  ASSERT_TRUE(applied) << applied.error().stable_code();
  EXPECT_TRUE(std::holds_alternative<sync_contracts::SnapshotImportProtectionReceipt::CloudVersion>(
      applied->protection.value));
  EXPECT_EQ(skills(a), 2U);
  ASSERT_EQ(b.runtime->synchronize_account()->state(), "confirmed");
  EXPECT_EQ(skills(b), 2U);
  EXPECT_EQ(digest(a), digest(b));
  // Every state either side published is retained.
  const auto retained = service.retained();
  EXPECT_NE(std::find(retained.begin(), retained.end(), published.text()), retained.end());
  EXPECT_NE(std::find(retained.begin(), retained.end(), applied->accepted.revision.text()), retained.end());
}

// The sources come to the second device as new rows: each refreshes there, finds its candidates
// again and keeps the first device's decisions.
TEST_F(AccountSyncRuntimeTest, SourcesRestoredFromTheCloudRefreshOnTheSecondDevice) {
  const restored_sources::GitHubRemote remote(root.path() / "github");
  Device a = device("a");
  Device b = device("b");
  ASSERT_TRUE(a.runtime && b.runtime);
  sign_in(a);
  sign_in(b);
  manage(a, {"alpha", "beta"});
  restored_sources::add_github_source(*a.runtime);
  ASSERT_EQ(a.runtime->synchronize_account()->state(), "confirmed");
  const auto before = restored_sources::refreshed_picture(*a.runtime);
  ASSERT_EQ(before.size(), 6U) << ::testing::PrintToString(before);

  ASSERT_EQ(b.runtime->synchronize_account()->state(), "initialization_required");
  auto review = b.runtime->preview_account_sync_review({});
  ASSERT_TRUE(review) << review.error().stable_code();
  const auto folder = std::find_if(review->sources.begin(), review->sources.end(),
                                   [](const auto& source) { return source.name == "skills"; });
  ASSERT_NE(folder, review->sources.end());
  const fs::path copy = b.home / "copy-of-skills";
  fs::copy(a.home / "skills", copy, fs::copy_options::recursive);
  const sync_contracts::SnapshotSourceMappings mappings{{folder->source_key, copy}};
  review = b.runtime->preview_account_sync_review(mappings);
  ASSERT_TRUE(review) << review.error().stable_code();
  auto restored = b.runtime->apply_account_sync_review(
      {review->confirmation, mappings, SnapshotSyncProtectionChoice{SnapshotSyncProtectionChoice::DirectOverwrite{}}});
  ASSERT_TRUE(restored) << restored.error().stable_code();
  EXPECT_TRUE(restored->source_problems.empty());

  EXPECT_EQ(restored_sources::refreshed_picture(*b.runtime), before);
  EXPECT_EQ(b.runtime->synchronize_account()->state(), "confirmed");
}

// The service takes git's requests and never answers them: the pass stops after the stall time
// as a failure worth retrying, nothing local or in the cloud changed, and the next pass goes
// through.
TEST_F(AccountSyncRuntimeTest, AStalledGitTransferFailsRetryablyAndTheNextPassPublishes) {
  Device a = device("a", std::chrono::seconds(5));
  ASSERT_TRUE(a.runtime);
  sign_in(a);
  manage(a, {"alpha"});
  const std::string local = digest(a);
  const std::string head = service.head();

  service.hold(/*git_only=*/true);
  auto stalled = a.runtime->synchronize_account();
  service.release();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().stable_code(), "snapshot_git_transfer_unavailable");
  EXPECT_TRUE(stalled.error().retryable());
  EXPECT_EQ(digest(a), local);
  EXPECT_EQ(service.head(), head);

  auto next = a.runtime->synchronize_account();
  ASSERT_TRUE(next) << next.error().stable_code();
  EXPECT_EQ(next->state(), "confirmed");
  EXPECT_EQ(service.head(), std::get<SnapshotSyncReport::Confirmed>(next->value).accepted.revision.text());
  EXPECT_EQ(digest(a), local);
}

// The next process over the same data directory (here: the runtime opened again) finds nothing
// to do after a pass: it commits and pushes nothing, also when the library came from a backup
// that the opening completes (it has no built-in skills source).
TEST_F(AccountSyncRuntimeTest, AnotherOpeningOfTheDataDirectoryFindsNothingToPush) {
  Device a = device("a");
  ASSERT_TRUE(a.runtime);
  sign_in(a);
  import_backup(a, {"alpha", "beta"});
  auto first = a.runtime->synchronize_account();
  ASSERT_TRUE(first) << first.error().stable_code();
  ASSERT_EQ(first->state(), "confirmed");
  const std::string head = service.head();
  const std::vector<std::string> retained = service.retained();
  const std::string local = digest(a);

  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    open(a);
    ASSERT_TRUE(a.runtime);
    EXPECT_EQ(digest(a), local);
    auto again = a.runtime->synchronize_account();
    ASSERT_TRUE(again) << again.error().stable_code();
    EXPECT_EQ(again->state(), "confirmed");
    EXPECT_EQ(service.head(), head);
    EXPECT_EQ(service.retained(), retained);
  }
}

// The home and the data directory copied elsewhere and back with `cp -a` (the same bytes, every
// link under a new inode) are the same library: its links are enabled, disable removes one and
// enable makes it again, a pass applies another device's change over them, and recovery records
// the links' identities again.
TEST_F(AccountSyncRuntimeTest, AHomeAndDataDirectoryRestoredFromACopyKeepTheirLinks) {
  using skills::model::SkillApplicationCommand;
  Device a = device("a");
  Device b = device("b");
  ASSERT_TRUE(a.runtime && b.runtime);
  sign_in(a);
  sign_in(b);
  manage(a, {"alpha", "beta"});
  const auto ids = [](const Device& device) {
    std::map<std::string, std::string> by_name;
    const auto snapshot = device.runtime->skills_snapshot(std::nullopt);
    for (const auto& row : snapshot->skills) by_name[row.name] = row.id;
    return by_name;
  };
  for (const auto& [name, id] : ids(a))
    for (const std::string agent : {"claude-code", "codex"})
      ASSERT_TRUE(a.runtime->command_skill_applications({id, {agent}, SkillApplicationCommand::Enable})) << name;
  ASSERT_EQ(a.runtime->synchronize_account()->state(), "confirmed");
  ASSERT_EQ(b.runtime->synchronize_account()->state(), "initialization_required");
  auto review = b.runtime->preview_account_sync_review({});
  ASSERT_TRUE(review) << review.error().stable_code();
  auto restored = b.runtime->apply_account_sync_review(
      {review->confirmation, {}, SnapshotSyncProtectionChoice{SnapshotSyncProtectionChoice::DirectOverwrite{}}});
  ASSERT_TRUE(restored) << restored.error().stable_code();

  const fs::path link = a.home / ".codex/skills/alpha";
  const auto inode = [](const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_ino;
  };
  // Closed, copied aside with `cp -a`, deleted and copied back, as a restore from a copy would.
  const auto restore_from_copy = [&] {
    const auto before = inode(link);
    a.runtime.reset();
    const fs::path place = root.path() / "a";
    const fs::path aside = root.path() / "a-copy";
    fs::remove_all(aside);
    ASSERT_EQ(std::system(("cp -a '" + place.string() + "' '" + aside.string() + "'").c_str()), 0);
    fs::remove_all(place);
    ASSERT_EQ(std::system(("cp -a '" + aside.string() + "' '" + place.string() + "'").c_str()), 0);
    ASSERT_NE(inode(link), before);
    open(a);
    ASSERT_TRUE(a.runtime);
  };
  const auto states = [&] {
    std::vector<std::string> seen;
    const auto snapshot = a.runtime->skills_snapshot(std::nullopt);
    for (const auto& row : snapshot->skills)
      for (const auto& application : row.applications)
        if (application.application.state != agent_applications::ApplicationState::Disabled)
          seen.push_back(row.name + ":" + application.agent.id + ":" +
                         application.application.reason_code.value_or(
                             application.application.state == agent_applications::ApplicationState::Enabled ? "enabled"
                                                                                                           : "other"));
    return seen;
  };
  const auto recorded = [&](const fs::path& entry) {
    const auto identity = runtime_testing::run("sqlite3 '" + (a.data / "state.sqlite3").string() +
                                               "' \"SELECT entry_identity_json FROM managed_entries WHERE entry_path = '" +
                                               entry.string() + "'\"");
    return identity.find("\"inode\":" + std::to_string(inode(entry)) + "}") != std::string::npos;
  };
  const std::vector<std::string> enabled{"alpha:claude-code:enabled", "alpha:codex:enabled", "beta:claude-code:enabled",
                                         "beta:codex:enabled"};

  restore_from_copy();
  EXPECT_EQ(states(), enabled);
  EXPECT_FALSE(recorded(a.home / ".codex/skills/beta"));
  const std::string alpha = ids(a).at("alpha");
  ASSERT_TRUE(a.runtime->command_skill_applications({alpha, {"codex"}, SkillApplicationCommand::Disable}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  ASSERT_TRUE(a.runtime->command_skill_applications({alpha, {"codex"}, SkillApplicationCommand::Enable}));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(states(), enabled);
  auto recovered = a.runtime->recover_managed_state();
  ASSERT_TRUE(recovered) << recovered.error().stable_code();
  for (const char* entry : {".claude/skills/alpha", ".codex/skills/alpha", ".claude/skills/beta", ".codex/skills/beta"})
    EXPECT_TRUE(recorded(a.home / entry)) << entry;
  EXPECT_EQ(states(), enabled);

  // The other device's change reaches the copy over its links; its owner-only file stays so.
  restore_from_copy();
  fs::create_directories(b.home / "skills/gamma");
  std::ofstream(b.home / "skills/gamma/secret.txt") << "token\n";
  fs::permissions(b.home / "skills/gamma/secret.txt", fs::perms::owner_read | fs::perms::owner_write);
  manage(b, {"gamma"});
  ASSERT_EQ(b.runtime->synchronize_account()->state(), "confirmed");
  auto pass = a.runtime->synchronize_account();
  ASSERT_TRUE(pass) << pass.error().stable_code();
  EXPECT_EQ(pass->state(), "confirmed");
  EXPECT_EQ(skills(a), 3U);
  EXPECT_EQ(digest(a), digest(b));
  EXPECT_EQ(states(), enabled);
  const auto snapshot = a.runtime->skills_snapshot(std::nullopt);
  const auto gamma = std::find_if(snapshot->skills.begin(), snapshot->skills.end(),
                                  [](const auto& row) { return row.name == "gamma"; });
  ASSERT_NE(gamma, snapshot->skills.end());
  EXPECT_EQ(fs::status(a.data / "content/sha256" / gamma->artifact_hash / "secret.txt").permissions(),
            fs::perms::owner_read);
}

TEST_F(AccountSyncRuntimeTest, RevisionsAreCheckedBeforeTheGate) {
  Device a = device("a");
  ASSERT_TRUE(a.runtime);
  a.runtime->request_shutdown();
  const sync_contracts::SnapshotSyncReviewRequest request{
      "x", {}, SnapshotSyncProtectionChoice{SnapshotSyncProtectionChoice::DirectOverwrite{}}};
  for (const std::string& revision :
       {std::string(39, 'a'), std::string(41, 'a'), std::string(40, 'A'), std::string(40, '0'), std::string("")}) {
    SCOPED_TRACE(revision);
    for (const auto& failed : {a.runtime->preview_account_history_restore(revision, {}).error(),
                               a.runtime->apply_account_history_restore(revision, request).error()}) {
      EXPECT_EQ(failed.stable_code(), "snapshot_history_invalid_request");
      EXPECT_EQ(failed.exit_code(), 2);
    }
  }
  // A well-formed one reaches the gate, which is closed.
  EXPECT_EQ(a.runtime->preview_account_history_restore(std::string(40, 'a'), {}).error().stable_code(),
            "runtime_closing");
  EXPECT_EQ(a.runtime->preview_account_sync_review({}).error().stable_code(), "runtime_closing");
  // The pass looks the owner up first, which answers that the account is busy.
  EXPECT_EQ(a.runtime->synchronize_account().error().stable_code(), "account_busy");
}

TEST_F(AccountSyncRuntimeTest, WithoutASessionNothingIsRecorded) {
  Device a = device("a");
  ASSERT_TRUE(a.runtime);
  auto failed = a.runtime->synchronize_account();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().stable_code(), "account_login_required");
  EXPECT_EQ(failed.error().exit_code(), 30);
  EXPECT_FALSE(fs::exists(a.data / "sync-activity") && !fs::is_empty(a.data / "sync-activity"));
  EXPECT_EQ(a.runtime->preview_account_sync_conflicts({}, {}).error().stable_code(), "account_login_required");
}

}  // namespace
}  // namespace orvane::bootstrap
