// An account import whose file-system calls fail one at a time. Each call of the import is made
// to fail in turn (with ENOSPC, EIO, EDQUOT or EROFS); the import then answers "state_failed"
// for the content store, "snapshot_content_unavailable" for a library skill whose content the
// reading of the local library could not read, "snapshot_import_device_conflict" for a link step
// or check that did not go through, or "state_incomplete" where it could not undo what it began. After the next
// recovery the library and the home are exactly the local or the target ones, with no staging or
// side name left and a sound state database.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <map>
#include <memory>
#include <span>

#include "child/import_scenario.hpp"
#include "fault_sweep.hpp"
#include "git_fixture.hpp"
#include "git_kill/dying_git.hpp"
#include "orvane/persistence/lifecycle/managed_catalog.hpp"
#include "orvane/persistence/lifecycle/version_history.hpp"
#include "orvane/base/faulty_file_system.hpp"
#include "orvane/base/sha256.hpp"
#include "orvane/content-contracts/file_stamp.hpp"
#include "orvane/base/uuid.hpp"
#include "orvane/persistence/snapshot/apply.hpp"
#include "snapshot/journal.hpp"
#include "orvane/persistence/snapshot/snapshot_capture.hpp"
#include "persistence_fixture.hpp"

namespace orvane::persistence {
namespace {

namespace fs = std::filesystem;
namespace import = testing::import;

using testing::os_text;

// A skill's working folder is named by its id, which each run of a sweep makes anew.
std::string without_skill_ids(std::string text) {
  static const std::regex working("/content/working/[^/]+/");
  return std::regex_replace(text, working, "/content/working/<skill>/");
}

// Every name below the home: links by their target, files by their bytes.
std::map<std::string, std::string> home_listing(const fs::path& home) {
  std::map<std::string, std::string> listing;
  for (const auto& item : fs::recursive_directory_iterator(home)) {
    const std::string name = without_skill_ids(fs::relative(item.path(), home).string());
    if (item.is_symlink()) {
      listing[name] = "link " + without_skill_ids(fs::read_symlink(item.path()).string());
    } else if (item.is_directory()) {
      listing[name] = "folder";
    } else {
      listing[name] = "file " + testing::read_file(item.path());
    }
  }
  return listing;
}

struct ImportedState {
  std::string library;
  std::map<std::string, std::string> home;
  bool operator==(const ImportedState&) const = default;
};

class ImportFaults : public testing::StorageTest {
protected:
  // The sweep's local library (see `import::sweep::set_up`), over the faulty file system.
  void arrange() {
    ASSERT_TRUE(start.start(
        storage, root, user, faulty,
        [](state::ManagedStorage& opened) { snapshot::snapshot_import::register_import_recovery(opened); },
        [&](const state::ManagedStorage& opened) { return import::sweep::set_up(opened, user); }));
  }

  // The plan is read before the import, so that a fault meets only the import's own calls.
  sync_contracts::SnapshotImportPlan plan() const { return import::plan_for(*storage, import::sweep::target()); }

  auto apply(const sync_contracts::SnapshotImportPlan& plan) {
    import::FakeDevice device(user);
    return snapshot::snapshot_import::apply_account_snapshot(*storage, plan, import::NoExporter(), device);
  }

  ImportedState state() const { return {import::library_digest(*storage), home_listing(user)}; }

  // Names the import works under: staged artifacts and the hidden side names below the home.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(storage->content_root() / ".staging", error))
      found.push_back(entry.path().string());
    for (const auto& item : fs::recursive_directory_iterator(user))
      if (item.path().filename().string().starts_with(".orvane-")) found.push_back(item.path().string());
    return found;
  }

  std::string import_state() const {
    auto rows = testing::query(*storage,
                               "SELECT state FROM mutations WHERE kind = 'import_account_snapshot' ORDER BY id");
    return rows.size() < 2 ? "none" : rows.back().front();
  }

  std::shared_ptr<base::FaultyFileSystem> faulty = std::make_shared<base::FaultyFileSystem>();
  std::optional<state::ManagedStorage> storage;
  fs::path user = home.path() / "user";
  testing::SweepStart start{home.path() / "start"};
};

TEST_F(ImportFaults, EveryFailedCallLeavesTheLocalOrTheTargetLibrary) {
  arrange();
  const ImportedState before = state();
  const auto reference = plan();
  faulty->reset();
  auto done = apply(reference);
  ASSERT_TRUE(done.has_value()) << done.error().code();
  const std::size_t calls = faulty->calls();
  const ImportedState after = state();
  ASSERT_NE(before, after);
  ASSERT_EQ(after.library, import::digest_of(import::sweep::target()));
  ASSERT_GT(calls, 20u);

  bool fresh = false;
  for (std::size_t index = 0; index < calls; ++index) {
    const int error_number = testing::sweep_faults[index % std::size(testing::sweep_faults)];
    SCOPED_TRACE("call " + std::to_string(index) + " of " + std::to_string(calls) + " failing with " +
                 os_text(error_number));
    // An import that failed leaves the local library, from which the next run can start.
    if (!fresh) arrange();
    // Every run starts from the local library: its digest is the reference run's, and an import
    // from any other state is refused.
    const sync_contracts::SnapshotImportPlan swept{before.library, import::sweep::target(), {}};
    faulty->reset();
    faulty->fail_call(index, error_number);
    auto answer = apply(swept);
    EXPECT_TRUE(faulty->fault_injected());
    faulty->reset();
    if (!answer) {
      const std::string code(answer.error().code());
      EXPECT_TRUE(code == "state_failed" || code == "snapshot_content_unavailable" ||
                  code == "snapshot_import_device_conflict" || code == "state_incomplete")
          << code;
    }

    auto report = storage->recover();
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->succeeded()) << report->error()->message();
    const ImportedState now = state();
    if (answer) {
      EXPECT_EQ(now, after);
    } else {
      EXPECT_TRUE(now == before || now == after) << now.library;
    }
    const std::string row = import_state();
    if (now == after) {
      EXPECT_EQ(row, "completed");
    } else {
      EXPECT_TRUE(row == "rolled_back" || row == "none") << row;
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(storage->issues()->empty());
    EXPECT_EQ(testing::query(*storage, "PRAGMA integrity_check"), (std::vector<std::vector<std::string>>{{"ok"}}));
    fresh = now == before;
  }
}

// The target's new artifacts are made durable by flushing the files the import wrote, each once,
// all of them before the first is published: a crash right after the import loses none of them.
TEST_F(ImportFaults, TheNewArtifactsAreFlushedFileByFileBeforeTheyArePublished) {
  arrange();
  const auto reference = plan();
  faulty->reset();
  auto done = apply(reference);
  ASSERT_TRUE(done.has_value()) << done.error().code();
  EXPECT_GE(faulty->calls(base::FsCall::Fdatasync), 2u);
  faulty->crash();
  auto report = storage->recover();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->succeeded());
  EXPECT_TRUE(storage->issues()->empty());
}

// The journal records, for each artifact the target needs, whether it was published already, so
// that a rollback keeps it. A look at the disk that fails fails the preparation: taken for "not
// published", it would have the rollback delete an artifact the local library still names.
TEST_F(ImportFaults, AnArtifactThatCannotBeLookedAtIsNeverTakenForANewOne) {
  arrange();
  auto target = import::sweep::target();
  import::add_skill(target, "Beta", "beta");  // the content the local library holds already
  import::enable(target, "claude-code", "Beta");
  const auto swept = import::plan_for(*storage, target);
  snapshot::snapshot_capture::CapturedSnapshot captured;
  {
    auto held = storage->state_store().persistence_connection();
    ASSERT_TRUE(held.has_value());
    auto read = snapshot::snapshot_capture::read(*storage, held->connection(), import::NoExporter());
    ASSERT_TRUE(read.has_value());
    captured = std::move(*read);
  }
  import::FakeDevice device(user);
  const std::string mutation_id = base::uuid_v7();
  auto prepare = [&] { return snapshot::snapshot_import::journal::Journal::prepare(*storage, mutation_id, swept, captured, device); };
  auto published = [](const snapshot::snapshot_import::journal::Journal& journal) {
    std::map<std::string, bool> existed;
    for (const auto& artifact : journal.artifacts) existed[artifact.key] = artifact.existed;
    return existed;
  };

  faulty->reset();
  auto reference = prepare();
  ASSERT_TRUE(reference.has_value()) << reference.error().code();
  ASSERT_EQ(std::ranges::count(reference->artifacts, true, &snapshot::snapshot_import::journal::Artifact::existed), 1);
  const std::size_t looks = faulty->calls(base::FsCall::Fstatat);
  ASSERT_GT(looks, 0u);
  for (std::size_t index = 0; index < looks; ++index) {
    SCOPED_TRACE("look " + std::to_string(index) + " of " + std::to_string(looks));
    faulty->reset();
    faulty->fail_call(index, EIO, base::FsCall::Fstatat);
    auto journal = prepare();
    EXPECT_TRUE(faulty->fault_injected());
    if (journal) {
      EXPECT_EQ(published(*journal), published(*reference));
    } else {
      const std::string code(journal.error().code());
      EXPECT_TRUE(code == "state_failed" || code == "snapshot_import_device_conflict") << code;
    }
  }
  faulty->reset();
}

// A target of many skills has its artifacts staged on a few threads at once. It arrives whole;
// a disk that fills at one of the stagings' writes (early, midway, late) fails the import with
// the text of a full disk, and the rollback leaves the local library with no staging behind.
TEST_F(ImportFaults, ManyArtifactsStagedTogetherArriveWholeOrLeaveTheLocalLibrary) {
  auto target = import::sweep::target();
  for (int index = 0; index < 80; ++index)
    import::add_skill(target, "Bulk " + std::to_string(index), "bulk " + std::to_string(index));
  arrange();
  const ImportedState before = state();
  const auto reference = import::plan_for(*storage, target);
  faulty->reset();
  auto done = apply(reference);
  ASSERT_TRUE(done.has_value()) << done.error().code();
  EXPECT_EQ(import::library_digest(*storage), import::digest_of(target));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  // Two files and a modes record for each of the 82 skills.
  const std::size_t writes = faulty->calls(base::FsCall::Write);
  ASSERT_GE(writes, 3u * 82u);

  for (const std::size_t index : {std::size_t{0}, std::size_t{120}, std::size_t{3 * 82 - 1}}) {
    SCOPED_TRACE("write " + std::to_string(index) + " of " + std::to_string(writes) + " failing with ENOSPC");
    arrange();
    const auto swept = import::plan_for(*storage, target);
    faulty->reset();
    faulty->fail_call(index, ENOSPC, base::FsCall::Write);
    auto answer = apply(swept);
    EXPECT_TRUE(faulty->fault_injected());
    faulty->reset();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().code(), "state_failed");
    EXPECT_NE(answer.error().detail().find(os_text(ENOSPC)), std::string::npos) << answer.error().detail();
    auto report = storage->recover();
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->succeeded()) << report->error()->message();
    EXPECT_EQ(state(), before);
    EXPECT_EQ(import_state(), "rolled_back");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(storage->issues()->empty());
  }
}

// A journal row the database refuses leaves no staging behind and the library as it was, with
// nothing for recovery to do.
TEST_F(ImportFaults, AJournalRowTheDatabaseRefusesLeavesNoStaging) {
  auto target = import::sweep::target();
  for (int index = 0; index < 80; ++index)
    import::add_skill(target, "Bulk " + std::to_string(index), "bulk " + std::to_string(index));
  arrange();
  const ImportedState before = state();
  const auto reference = import::plan_for(*storage, target);
  testing::execute(*storage,
                   "CREATE TRIGGER refuse_import BEFORE INSERT ON mutations WHEN NEW.kind = 'import_account_snapshot' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto answer = apply(reference);
  testing::execute(*storage, "DROP TRIGGER refuse_import");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(state(), before);
  EXPECT_EQ(import_state(), "none");
  auto report = storage->recover();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->succeeded());
  EXPECT_EQ(state(), before);
}

// The same import taking in its skills' versions with git: every skill the target brings has a
// version of its content under its ref, whether the import went through, stopped at a full
// disk, or stopped after its commit; one that did not go through left the versions as they were.
class ImportVersions : public ImportFaults {
protected:
  void arrange_with_git() {
    ASSERT_TRUE(testing::start_sweep_run(
        storage, root, user, faulty,
        [](state::ManagedStorage& opened) { snapshot::snapshot_import::register_import_recovery(opened); },
        [&](const state::ManagedStorage& opened) {
          import::install_fake_tools(user);
          import::FakeDevice device(user);
          return snapshot::snapshot_import::apply_account_snapshot(opened, import::plan_for(opened, import::sweep::local()),
                                                         import::NoExporter(), device, {}, testing::system_git)
                     .has_value();
        },
        std::make_shared<host_services::HostProcess>()));
  }

  auto apply_with_git(const sync_contracts::SnapshotImportPlan& plan) {
    import::FakeDevice device(user);
    return snapshot::snapshot_import::apply_account_snapshot(*storage, plan, import::NoExporter(), device, {},
                                                   testing::system_git);
  }

  // Each library skill: its newest version of its current content is what its ref names, and
  // how many versions it has.
  std::map<std::string, std::string> versions() const {
    std::map<std::string, std::string> found;
    for (const auto& row : testing::query(*storage, "SELECT id, name, artifact_hash FROM centers ORDER BY name")) {
      const auto revisions = testing::query(
          *storage, "SELECT git_revision FROM content_versions WHERE center_id = '" + row[0] + "' AND artifact_hash = '" +
                        row[2] + "' ORDER BY created_at DESC, id DESC");
      const auto count = testing::query(*storage, "SELECT COUNT(*) FROM content_versions WHERE center_id = '" +
                                                      row[0] + "'")[0][0];
      std::string ref = testing::version_git(root, "rev-parse --verify -q refs/skills/" + row[0]);
      while (!ref.empty() && ref.back() == '\n') ref.pop_back();
      const bool named = !revisions.empty() && revisions[0][0] == ref;
      found[row[1]] = (named ? "current version, " : "no current version, ") + count + " in all";
    }
    return found;
  }
};

TEST_F(ImportVersions, AnImportRecordsTheVersionOfEverySkillItTakesIn) {
  arrange_with_git();
  EXPECT_EQ(versions(), (std::map<std::string, std::string>{{"Alpha", "current version, 1 in all"},
                                                            {"Beta", "current version, 1 in all"}}));
  auto done = apply_with_git(plan());
  ASSERT_TRUE(done.has_value()) << done.error().code();
  EXPECT_FALSE(done->cleanup_pending);
  // Alpha's new content follows its first version; Gamma starts its history.
  EXPECT_EQ(versions(), (std::map<std::string, std::string>{{"Alpha", "current version, 2 in all"},
                                                            {"Gamma", "current version, 1 in all"}}));
  const std::string alpha = testing::query(*storage, "SELECT id FROM centers WHERE name = 'Alpha'")[0][0];
  EXPECT_EQ(testing::version_git(root, "rev-list --count refs/skills/" + alpha), "2\n");

  // The same target again changes nothing and records nothing.
  auto again = apply_with_git(plan());
  ASSERT_TRUE(again.has_value()) << again.error().code();
  EXPECT_EQ(versions(), (std::map<std::string, std::string>{{"Alpha", "current version, 2 in all"},
                                                            {"Gamma", "current version, 1 in all"}}));
}

// A backup's files are named where they lie, not held: the versions written while the import
// copies them read them there, and record the bytes and modes the skills now have.
TEST_F(ImportVersions, AnImportOfFilesNamedWhereTheyLieRecordsTheirBytes) {
  arrange_with_git();
  auto target = import::sweep::target();
  const fs::path named = home.path() / "named";
  for (auto& [key, skill] : target.skills)
    for (auto& [path, file] : skill.files) {
      const fs::path place = named / key / path;
      fs::create_directories(place.parent_path());
      std::ofstream(place, std::ios::binary).write(reinterpret_cast<const char*>(file.bytes.data()),
                                                   static_cast<std::streamsize>(file.bytes.size()));
      struct stat seen {};
      ASSERT_EQ(::stat(place.c_str(), &seen), 0);
      file.stored = std::make_shared<const snapshot_format::StoredBytes>(snapshot_format::StoredBytes{
          place, base::sha256(std::span<const std::uint8_t>(file.bytes)), content_contracts::file_stamp(seen)});
      file.bytes.clear();
    }
  auto done = apply_with_git(import::plan_for(*storage, target));
  ASSERT_TRUE(done.has_value()) << done.error().code() << " " << done.error().detail();
  EXPECT_EQ(versions(), (std::map<std::string, std::string>{{"Alpha", "current version, 2 in all"},
                                                            {"Gamma", "current version, 1 in all"}}));
  for (const auto& [key, skill] : target.skills) {
    const std::string id = testing::query(*storage, "SELECT id FROM centers WHERE normalized_name = '" + key + "'")[0][0];
    EXPECT_EQ(testing::version_git(root, "ls-tree -r --format='%(objectmode) %(path)' refs/skills/" + id),
              "100644 SKILL.md\n100755 scripts/run.sh\n");
    for (const auto& [path, file] : skill.files)
      EXPECT_EQ(testing::version_git(root, "show refs/skills/" + id + ":" + path), testing::read_file(named / key / path))
          << key << "/" << path;
  }
}

TEST_F(ImportVersions, VersionsAnImportCouldNotRecordAfterItsCommitAreRecordedByRecovery) {
  arrange_with_git();
  testing::execute(*storage, "CREATE TRIGGER full_disk BEFORE INSERT ON content_versions "
                             "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  // The import stands but is not answered ok: its answer says what is left and what to run.
  auto done = apply_with_git(plan());
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().code(), "state_failed");
  EXPECT_NE(done.error().detail().find("database or disk is full"), std::string::npos) << done.error().detail();
  EXPECT_NE(done.error().detail().find("orvane skills recover"), std::string::npos) << done.error().detail();
  EXPECT_EQ(import_state(), "committed");
  testing::execute(*storage, "DROP TRIGGER full_disk");

  auto report = storage->recover();
  ASSERT_TRUE(report.has_value());
  EXPECT_TRUE(report->succeeded()) << report->error()->message();
  EXPECT_EQ(import_state(), "completed");
  EXPECT_EQ(versions(), (std::map<std::string, std::string>{{"Alpha", "current version, 2 in all"},
                                                            {"Gamma", "current version, 1 in all"}}));
  EXPECT_TRUE(storage->issues()->empty());
}

// The disk fills at each write of the import in turn (each run from a fresh local library).
TEST_F(ImportVersions, AnImportStoppedByAFullDiskEndsWithTheVersionsOfTheLibraryItLeft) {
  arrange_with_git();
  const ImportedState before = state();
  const auto local_versions = versions();
  faulty->reset();
  ASSERT_TRUE(apply_with_git(plan()).has_value());
  const std::size_t writes = faulty->calls(base::FsCall::Write);
  const ImportedState after = state();
  const auto target_versions = versions();
  ASSERT_GT(writes, 5u);

  for (std::size_t index = 0; index < writes; ++index) {
    SCOPED_TRACE("write " + std::to_string(index) + " of " + std::to_string(writes) + " failing with ENOSPC");
    arrange_with_git();
    const auto swept = plan();
    faulty->reset();
    faulty->fail_call(index, ENOSPC, base::FsCall::Write);
    auto answer = apply_with_git(swept);
    EXPECT_TRUE(faulty->fault_injected());
    // Space is there again.
    faulty->reset();
    auto report = storage->recover();
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->succeeded()) << report->error()->message();
    const ImportedState now = state();
    ASSERT_TRUE(now == before || now == after) << now.library;
    if (!answer) {
      EXPECT_EQ(now, before);
      // The failure says that space ran out.
      EXPECT_NE(answer.error().detail().find(os_text(ENOSPC)), std::string::npos)
          << answer.error().code() << ": " << answer.error().detail();
    }
    EXPECT_EQ(versions(), now == after ? target_versions : local_versions);
    EXPECT_TRUE(storage->issues()->empty());
  }
}

// A git killed right before any of its disk-changing calls while an import writes the versions
// of its skills (making the version repository, writing the objects, moving the refs): the
// import does not answer ok, and the next recovery leaves no lock, no half-made repository and
// no unsettled row, with the versions recorded as an import that went through records them;
// the next import works.
TEST_F(ImportVersions, AGitKilledWhileAnImportWritesVersionsIsSettledByRecovery) {
  const auto arrange_without_versions = [&] {
    ASSERT_TRUE(testing::start_sweep_run(
        storage, root, user, faulty,
        [](state::ManagedStorage& opened) { snapshot::snapshot_import::register_import_recovery(opened); },
        [&](const state::ManagedStorage& opened) { return import::sweep::set_up(opened, user); },
        std::make_shared<host_services::HostProcess>()));
  };
  arrange_without_versions();
  ASSERT_TRUE(apply_with_git(plan()).has_value());
  const auto imported = versions();

  for (const std::string command : {"init", "fast-import", "update-ref"}) {
    for (std::size_t step = 1;; ++step) {
      SCOPED_TRACE("git " + command + " killed before its change " + std::to_string(step));
      arrange_without_versions();
      testing::DyingGit dying(home.path() / "dying-git", command, step);
      import::FakeDevice device(user);
      auto done = snapshot::snapshot_import::apply_account_snapshot(*storage, plan(), import::NoExporter(), device, {},
                                                                    dying.path());
      if (!dying.killed()) {
        ASSERT_TRUE(done.has_value()) << done.error().code();
        EXPECT_GT(step, 1u) << "the sweep reached git " << command;
        break;
      }
      ASSERT_FALSE(done.has_value()) << "an import whose git was killed answered ok";
      if (command != "init") {
        EXPECT_NE(done.error().detail().find("skills recover"), std::string::npos) << done.error().detail();
      }

      auto report = storage->recover();
      ASSERT_TRUE(report.has_value());
      EXPECT_TRUE(report->succeeded()) << report->error()->message();
      auto mended = lifecycle::mend_version_history(*storage, testing::system_git);
      ASSERT_TRUE(mended.has_value());
      EXPECT_TRUE(mended->empty()) << mended->front().message;
      EXPECT_EQ(testing::git_leftovers(root), std::vector<std::string>{});
      // A repository that could not be made stops the import before it changes anything.
      if (command == "init") {
        EXPECT_EQ(import_state(), "none");
      } else {
        EXPECT_EQ(import_state(), "completed");
        EXPECT_EQ(versions(), imported);
      }
      auto again = apply_with_git(import::plan_for(*storage, import::sweep::local()));
      EXPECT_TRUE(again.has_value()) << again.error().code() << " " << again.error().detail();
    }
  }
}

// A version history that is gone is said, never made again empty: refs deleted by hand are
// made again by recovery from the versions the database records; a deleted repository is a
// storage issue of the library, refused by the next change that needs it and left unsettled by
// recovery, naming the folder.
TEST_F(ImportVersions, ALostVersionHistoryIsAStorageIssueAndMissingRefsAreMadeAgain) {
  arrange_with_git();
  const auto recorded = versions();
  const auto issues = [&] {
    auto read = lifecycle::ManagedCatalog(*storage).storage_issues();
    EXPECT_TRUE(read.has_value());
    std::vector<std::string> found;
    for (const auto& issue : *read) found.push_back(issue.kind + " " + issue.state);
    return found;
  };
  ASSERT_EQ(issues(), std::vector<std::string>{});

  // Refs packed as git packs them are found there, peeled lines and all; one line taken out of
  // the file is one skill's ref missing.
  const auto first = testing::query(*storage, "SELECT id FROM centers ORDER BY id")[0][0];
  testing::version_git(root, "pack-refs --all");
  ASSERT_FALSE(fs::exists(root / "versions.git/refs/skills" / first)) << "git left the ref loose";
  EXPECT_EQ(issues(), std::vector<std::string>{});
  std::string packed = testing::shell_output("cat '" + (root / "versions.git/packed-refs").string() + "'");
  const std::size_t line = packed.find(" refs/skills/" + first + "\n");
  ASSERT_NE(line, std::string::npos) << packed;
  packed.erase(packed.rfind('\n', line) + 1, packed.find('\n', line) - packed.rfind('\n', line));
  testing::write_file(root / "versions.git/packed-refs", packed);
  EXPECT_EQ(issues(), std::vector<std::string>{"version_history_missing refs_missing"});
  ASSERT_TRUE(lifecycle::mend_version_history(*storage, testing::system_git).has_value());
  EXPECT_EQ(versions(), recorded);
  EXPECT_EQ(issues(), std::vector<std::string>{});

  fs::remove_all(root / "versions.git/refs/skills");
  fs::remove(root / "versions.git/packed-refs");
  EXPECT_EQ(issues(), std::vector<std::string>{"version_history_missing refs_missing"});
  auto mended = lifecycle::mend_version_history(*storage, testing::system_git);
  ASSERT_TRUE(mended.has_value());
  EXPECT_TRUE(mended->empty()) << mended->front().message;
  EXPECT_EQ(versions(), recorded);
  EXPECT_EQ(issues(), std::vector<std::string>{});

  for (const std::string damage : {"deleted", "emptied"}) {
    SCOPED_TRACE(damage);
    fs::remove_all(root / "versions.git");
    if (damage == "emptied") fs::create_directories(root / "versions.git");
    EXPECT_EQ(issues(), std::vector<std::string>{"version_history_missing repository_missing"});
    auto lost = lifecycle::mend_version_history(*storage, testing::system_git);
    ASSERT_TRUE(lost.has_value());
    ASSERT_EQ(lost->size(), 1u);
    EXPECT_EQ(lost->front().kind, "version_history");
    EXPECT_NE(lost->front().message.find((root / "versions.git").string()), std::string::npos) << lost->front().message;
    const std::string before = import_state();
    auto refused = apply_with_git(plan());
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().detail().find("version_history_missing"), std::string::npos) << refused.error().detail();
    EXPECT_EQ(import_state(), before) << "nothing was changed";
    EXPECT_EQ(fs::exists(root / "versions.git/HEAD"), false) << "the history is not made again empty";
  }
}

}  // namespace
}  // namespace orvane::persistence
