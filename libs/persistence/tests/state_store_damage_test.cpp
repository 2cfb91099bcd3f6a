// Opening refuses a damaged state database and one that is missing beside library content, and
// opens a data directory that cannot be written for reading only. A refusal changes nothing in
// the data directory.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "orvane/persistence/agents/agents_error.hpp"
#include "orvane/persistence/state/discovery_repository.hpp"
#include "persistence_fixture.hpp"
#include "state/database/database_checks.hpp"

namespace orvane::persistence {
namespace {

using testing::execute;
using testing::insert_journal_row;
using testing::journal_state;
using testing::query;
using testing::read_file;

// Every entry below the folder: its kind, permissions, size, modification time and content.
std::string listing(const std::filesystem::path& folder) {
  std::ostringstream out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const auto status = entry.symlink_status();
    out << entry.path().lexically_relative(folder).string() << ' ' << static_cast<int>(status.type()) << ' '
        << static_cast<unsigned>(status.permissions()) << ' '
        << entry.last_write_time().time_since_epoch().count();
    if (entry.is_regular_file()) out << ' ' << entry.file_size() << ' ' << std::hash<std::string>{}(read_file(entry.path()));
    out << '\n';
  }
  return out.str();
}

void overwrite(const std::filesystem::path& file, std::uintmax_t offset, std::uintmax_t length) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(offset));
  const std::string garbage(length, 'G');
  out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

class DamagedStateTest : public testing::StorageTest {
protected:
  std::filesystem::path database() const { return root / "state.sqlite3"; }

  // A library of some hundred rows, closed again so that its log is folded into the file; rows
  // padded with `padding` bytes each make a file of several of the digest's pieces.
  void make_library(std::size_t padding = 0) {
    auto storage = open_storage();
    const std::string pad(padding, 'p');
    for (int n = 0; n < 300; ++n)
      execute(storage, "INSERT INTO centers(id, kind, name, normalized_name, artifact_hash) VALUES('c" +
                           std::to_string(n) + "', 'skill', 'Skill " + std::to_string(n) + "', 'skill " +
                           std::to_string(n) + "', 'h" + std::to_string(n) + pad + "')");
  }
};

TEST_F(DamagedStateTest, ADamagedFileIsRefusedNamingItAndLeftAsItWas) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> damage;
  };
  const Case cases[] = {
      {"garbage in the middle third",
       [](const std::filesystem::path& file) {
         const auto size = std::filesystem::file_size(file);
         overwrite(file, size / 3, size / 3);
       }},
      {"truncated to half",
       [](const std::filesystem::path& file) {
         std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
       }},
  };
  for (const Case& scenario : cases) {
    SCOPED_TRACE(scenario.name);
    std::filesystem::remove_all(root);
    make_library();
    scenario.damage(database());
    const std::string before = listing(root);

    auto opened = state::ManagedStorage::open_with_process(root, nullptr);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), state::StateError::Kind::Damaged);
    EXPECT_EQ(opened.error().code(), "state_failed");
    EXPECT_EQ(opened.error().location(), database().string());
    EXPECT_TRUE(opened.error().message().starts_with("state database is damaged: " + database().string() + ": "))
        << opened.error().message();
    EXPECT_FALSE(opened.error().detail().empty());
    EXPECT_EQ(listing(root), before);
  }
}

// A file that is no database at all is refused as damaged, naming SQLite's code as the cause of
// the refusal's own.
TEST_F(DamagedStateTest, ARefusalNamesSqlitesCodeAsItsCause) {
  make_library();
  overwrite(database(), 0, 100);

  auto opened = state::ManagedStorage::open_with_process(root, nullptr);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), state::StateError::Kind::Damaged);
  EXPECT_EQ(opened.error().code(), "state_failed");
  EXPECT_EQ(opened.error().cause(), "sqlite_" + std::to_string(SQLITE_NOTADB));
  const agents::AgentsError passed_on = opened.error();
  EXPECT_EQ(passed_on.cause(), opened.error().cause());
}

// Gives the file the access and modification times it had.
void put_times_back(const std::filesystem::path& file, const struct stat& seen) {
  const timespec times[2] = {seen.st_atim, seen.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// A second opening reads the file alone and remembers its quick check; damage that leaves the
// file's size and times as they were, or a damaged copy put in its place, is still found.
TEST_F(DamagedStateTest, ARememberedCheckHoldsOnlyForTheFileItRead) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> damage;
  };
  const Case cases[] = {
      {"garbage with the size and times put back",
       [](const std::filesystem::path& file) {
         struct stat seen {};
         ASSERT_EQ(::stat(file.c_str(), &seen), 0);
         const auto size = std::filesystem::file_size(file);
         overwrite(file, size / 3, size / 3);
         put_times_back(file, seen);
       }},
      {"a damaged copy with the same times renamed over it",
       [](const std::filesystem::path& file) {
         struct stat seen {};
         ASSERT_EQ(::stat(file.c_str(), &seen), 0);
         const std::filesystem::path copy = file.string() + ".copy";
         std::filesystem::copy_file(file, copy);
         overwrite(copy, std::filesystem::file_size(copy) / 3, 4096);
         put_times_back(copy, seen);
         std::filesystem::rename(copy, file);
       }},
  };
  const std::filesystem::path record = root / "state.sqlite3-checked";
  for (const Case& scenario : cases) {
    SCOPED_TRACE(scenario.name);
    std::filesystem::remove_all(root);
    make_library();
    { (void)open_storage(); }
    ASSERT_TRUE(std::filesystem::is_regular_file(record));
    scenario.damage(database());
    const std::string before = listing(root);

    auto opened = state::ManagedStorage::open_with_process(root, nullptr);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), state::StateError::Kind::Damaged);
    EXPECT_EQ(listing(root), before);
  }
  // A record that does not read as one remembers nothing, and the file still opens.
  std::filesystem::remove_all(root);
  make_library();
  { (void)open_storage(); }
  overwrite(record, 10, 8);
  (void)open_storage();
}

// A writer that leaves its log remembers the opening's check for the file and the log as it
// leaves them, but not when another connection committed rows it never checked; damage to the
// file under such a record is still found.
TEST_F(DamagedStateTest, AWriterLeavingItsLogRemembersTheCheckOnlyOverItsOwnCommits) {
  namespace checks = state::database_checks;
  struct Case {
    std::string name;
    bool leave;
    bool another_commits;
    bool remembered;
    // Rows past the size of a log left as it is: the writer folds it, and remembers the file it leaves.
    bool large = false;
  };
  const Case cases[] = {
      {"writer leaving its log", true, false, true},
      {"another connection committed meanwhile", true, true, false},
      {"writer folding its log", false, false, false},
      {"writer leaving a log past its size", true, false, true, true},
  };
  for (const Case& scenario : cases) {
    SCOPED_TRACE(scenario.name);
    std::filesystem::remove_all(root);
    make_library();
    {
      auto storage = open_storage({.leave_written_log = scenario.leave});
      if (scenario.another_commits) {
        auto raw = sqlite::Connection::open(database(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(raw.has_value());
        ASSERT_TRUE(raw->execute("INSERT INTO account_agents(agent_id) VALUES('codex')"));
      }
      execute(storage, "INSERT INTO account_agents(agent_id) VALUES('claude')");
      if (scenario.large)
        execute(storage,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                "INSERT INTO account_agents(agent_id) SELECT printf('agent-%d-%0100d', i, i) FROM n");
    }
    const auto files = checks::database_files(database());
    ASSERT_TRUE(files.has_value());
    EXPECT_EQ(files->log.has_value(), scenario.leave && !scenario.large);
    EXPECT_EQ(checks::check_remembered(database(), *files).has_value(), scenario.remembered);
  }

  std::filesystem::remove_all(root);
  make_library();
  {
    auto storage = open_storage({.leave_written_log = true});
    execute(storage, "INSERT INTO account_agents(agent_id) VALUES('claude')");
  }
  struct stat seen {};
  ASSERT_EQ(::stat(database().c_str(), &seen), 0);
  overwrite(database(), std::filesystem::file_size(database()) / 3, std::filesystem::file_size(database()) / 3);
  put_times_back(database(), seen);
  auto opened = state::ManagedStorage::open_with_process(root, nullptr);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind(), state::StateError::Kind::Damaged);
}

// Damage beneath the file system leaves every stamp of the file as it was: the remembered check
// still stands for it, so reads go ahead, but the first write checks the pages and is refused as
// the opening's own check would refuse the file, writing nothing. So too where the digest of the
// bytes began as the store opened.
TEST_F(DamagedStateTest, AWriteUnderARememberedCheckFindsDamageTheStampsHide) {
  namespace checks = state::database_checks;
  struct Case {
    std::string name;
    std::size_t padding;
    // Where the damage lies, as a fraction of the file.
    double at;
    bool ahead = false;
  };
  // A file of many pieces is read on a few threads: damage in any piece is found.
  const Case cases[] = {
      {"one piece", 0, 1.0 / 3},
      {"many pieces, damage in the first", 40000, 0.0},
      {"many pieces, damage in the last", 40000, 0.99},
      {"one piece, digest begun at the opening", 0, 1.0 / 3, true},
      {"many pieces, digest begun at the opening", 40000, 0.5, true},
  };
  for (const Case& scenario : cases) {
    SCOPED_TRACE(scenario.name);
    std::filesystem::remove_all(root);
    make_library(scenario.padding);
    { (void)open_storage(); }
    std::optional<std::uint64_t> sound_bytes;
    {
      auto raw = sqlite::Connection::open(database(), SQLITE_OPEN_READONLY);
      ASSERT_TRUE(raw.has_value());
      sound_bytes = checks::bytes_digest(*raw);
    }
    ASSERT_TRUE(sound_bytes.has_value());
    const auto size = std::filesystem::file_size(database());
    if (scenario.padding > 0) {
      ASSERT_GT(size, std::uintmax_t{8} << 20);
    }
    // Past the header's page, where a page of rows lies.
    const auto offset = std::max<std::uintmax_t>(4096, static_cast<std::uintmax_t>(size * scenario.at) / 4096 * 4096);
    ASSERT_LT(offset + 4096, size + 1);
    overwrite(database(), offset, 4096);
    const auto files = checks::database_files(database());
    ASSERT_TRUE(files.has_value());
    checks::remember_check(database(), *files, *sound_bytes);

    auto storage = open_storage({.digest_bytes_ahead = scenario.ahead});
    const std::string before = listing(root);
    const auto& store = storage.state_store();
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto checked = store.check_before_writing();
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().kind(), state::StateError::Kind::Damaged);
      EXPECT_EQ(checked.error().code(), "state_failed");
      EXPECT_EQ(checked.error().location(), database().string());
    }
    auto written = store.typed_uow([](sqlite::Connection& connection) -> std::expected<void, state::StateError> {
      if (auto done = connection.execute("INSERT INTO account_agents(agent_id) VALUES('claude')"); !done)
        return std::unexpected(state::StateError::from_sqlite(done.error()));
      return {};
    });
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), state::StateError::Kind::Damaged);
    EXPECT_EQ(listing(root), before);
  }

  // A sound file under a remembered check is written as before, the check run once; a digest
  // begun at the opening of a store that then writes nothing is left unread.
  for (const std::size_t padding : {std::size_t{0}, std::size_t{40000}}) {
    for (const bool ahead : {false, true}) {
      SCOPED_TRACE(std::to_string(padding) + (ahead ? " ahead" : ""));
      std::filesystem::remove_all(root);
      make_library(padding);
      { (void)open_storage(); }
      { (void)open_storage({.digest_bytes_ahead = ahead}); }
      auto sound = open_storage({.digest_bytes_ahead = ahead});
      EXPECT_TRUE(sound.state_store().check_before_writing().has_value());
      execute(sound, "INSERT INTO account_agents(agent_id) VALUES('claude')");
    }
  }
}

TEST_F(DamagedStateTest, ALostDatabaseBesideLibraryContentIsNotReplacedByAnEmptyOne) {
  for (const std::string entry : {"content/sha256/h", "versions.git"}) {
    SCOPED_TRACE(entry);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / entry);
    const std::string before = listing(root);

    auto opened = state::ManagedStorage::open_with_process(root, nullptr);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), state::StateError::Kind::Missing);
    EXPECT_EQ(opened.error().code(), "state_missing");
    EXPECT_EQ(opened.error().message(),
              "state database is missing while library content is present: " + database().string());
    EXPECT_EQ(listing(root), before);
  }
  // Other folders of a data directory (extensions, caches) are no library: a database is made.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "extensions");
  (void)open_storage();
  EXPECT_TRUE(std::filesystem::is_regular_file(database()));
}

TEST_F(DamagedStateTest, RecoveryRunsTheFullCheckThatOpeningLeavesOut) {
  {
    auto storage = open_storage();
    execute(storage,
            "CREATE TABLE later(a, b); CREATE INDEX later_a ON later(a);"
            "INSERT INTO later VALUES(1, 10), (2, 20), (3, 30);");
    insert_journal_row(storage, "m1", "ingest", "prepared");
  }
  {
    // The index is declared over the other column: its entries no longer match the table,
    // which only the full check compares.
    auto raw = sqlite::Connection::open(database(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(raw.has_value());
    ASSERT_TRUE(raw->execute("PRAGMA writable_schema = ON;"
                             "UPDATE sqlite_master SET sql = 'CREATE INDEX later_a ON later(b)' WHERE name = 'later_a';"));
  }
  auto storage = open_storage();
  auto recovered = storage.recover();
  ASSERT_FALSE(recovered.has_value());
  EXPECT_EQ(recovered.error().kind(), state::StateError::Kind::Damaged);
  EXPECT_TRUE(recovered.error().message().starts_with("state database is damaged: " + database().string() + ": "))
      << recovered.error().message();
  EXPECT_EQ(journal_state(storage, "m1"), "prepared");
}

// Runs `probe` where the folder cannot be written: as root in a child process that sees it as
// a read-only mount (a bind mount in a mount namespace of its own), as any other user with the
// folder's write permission taken away. Answers what the probe wrote and the reason the system
// gives, or nothing when a root process cannot make a mount namespace.
struct Unwritable {
  std::string report;
  std::string reason;
};

std::optional<Unwritable> in_unwritable_folder(const std::filesystem::path& folder, const std::filesystem::path& report,
                                               const std::function<std::string()>& probe) {
  if (::geteuid() != 0) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
    std::string written = probe();
    std::filesystem::permissions(folder, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    return Unwritable{std::move(written), "Permission denied (os error 13)"};
  }
  const pid_t child = ::fork();
  if (child == 0) {
    const bool mounted = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                         ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                         ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    if (!mounted) ::_exit(2);
    std::ofstream(report) << probe();
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return Unwritable{read_file(report), "Read-only file system (os error 30)"};
}

TEST_F(DamagedStateTest, AnUnwritableDataDirectoryOpensForReadingAndRefusesEveryWrite) {
  make_library();
  {
    auto storage = open_storage();
    insert_journal_row(storage, "m1", "ingest", "completed");
    (void)storage.mutation_coordinator().acquire();
  }
  const std::string before = listing(root);
  const auto report = home.path() / "report";
  auto seen = in_unwritable_folder(root, report, [&] {
    std::ostringstream out;
    auto opened = state::ManagedStorage::open_with_process(root, nullptr);
    if (!opened) return "open: " + std::string(opened.error().message());
    out << "rows: " << query(*opened, "SELECT COUNT(*) FROM centers").front().front() << '\n';
    out << "refusal: " << (opened->state_store().write_refusal() ? opened->state_store().write_refusal()->message() : "none")
        << '\n';
    auto managed = opened->state_store().managed_uow([](sqlite::Connection&) -> std::expected<void, std::string> { return {}; });
    out << "managed: " << (managed ? "ran" : managed.error()) << '\n';
    auto typed = opened->state_store().typed_uow([](sqlite::Connection&) -> std::expected<void, state::StateError> { return {}; });
    out << "typed: " << (typed ? "ran" : std::string(typed.error().code())) << '\n';
    auto catalog = opened->state_store().catalog_uow([](sqlite::Connection&) -> std::expected<void, state::LibraryFailure> { return {}; });
    out << "catalog: " << (catalog ? "ran" : std::string(catalog.error().message())) << '\n';
    // Readers of the whole library still order themselves with writers through the lock.
    auto guard = opened->acquire_mutation();
    out << "lock: " << (guard ? "held" : std::string(guard.error().message())) << '\n';
    return out.str();
  });
  if (!seen) GTEST_SKIP() << "running as root, and no mount namespace can be made here for a read-only mount";
  const std::string refusal = "data directory is not writable: " + root.string() + " (" + seen->reason + ")";
  EXPECT_EQ(seen->report, "rows: 300\nrefusal: " + refusal + "\nmanaged: " + refusal + "\ntyped: data_directory_read_only\n" +
                              "catalog: library repository failed: " + refusal + "\nlock: held\n");
  EXPECT_EQ(listing(root), before);

  // Where nothing exists yet, nothing can be made: refused, naming the folder.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  seen = in_unwritable_folder(root, report, [&] {
    auto opened = state::ManagedStorage::open_with_process(root, nullptr);
    return opened ? std::string("opened") : std::string(opened.error().code()) + ": " + std::string(opened.error().message());
  });
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->report, "data_directory_read_only: data directory is not writable: " + root.string() + " (" +
                              seen->reason + ")");
  EXPECT_TRUE(std::filesystem::is_empty(root));
}

// The refusal reaches a storage port with its code, and with the text it always had.
TEST_F(DamagedStateTest, AStoragePortRefusedByAnUnwritableDataDirectoryKeepsTheRefusalsCode) {
  make_library();
  { (void)open_storage(); }
  const auto report = home.path() / "report";
  auto seen = in_unwritable_folder(root, report, [&] {
    auto opened = state::ManagedStorage::open_with_process(root, nullptr);
    if (!opened) return "open: " + std::string(opened.error().message());
    state::discovery_repository::DiscoveryStore store(*opened);
    auto replaced = store.replace_sources({}, {});
    auto decided = store.set_decision("item", sources::CandidateDecision::Ignored);
    if (replaced || decided) return std::string("written");
    return std::string(replaced.error().code()) + "\n" + replaced.error().message() + "\n" +
           std::string(decided.error().code()) + "\n" + decided.error().message();
  });
  if (!seen) GTEST_SKIP() << "running as root, and no mount namespace can be made here for a read-only mount";
  const std::string refusal = "data directory is not writable: " + root.string() + " (" + seen->reason + ")";
  EXPECT_EQ(seen->report, "data_directory_read_only\n" + refusal + "\ndata_directory_read_only\n" + refusal);
}

}  // namespace
}  // namespace orvane::persistence
