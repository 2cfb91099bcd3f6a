#include "orvane/persistence/state/state_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "database_checks.hpp"
#include "state/database/database_steps.hpp"
#include "state/database/journal_mark.hpp"
#include "state/database/schema.hpp"
#include "state/database/settled_journal.hpp"

namespace orvane::persistence::state {
namespace {

using sqlite::Connection;
using sqlite::SqliteFailure;
using database_checks::integer_pragma;

constexpr std::string_view database_file = "state.sqlite3";
// How much of the file the read-only probe may map.
constexpr std::int64_t probe_map_limit = std::int64_t{1} << 30;

// Failures of the read-only probe: a file SQLite finds unsound is damaged; otherwise busy, or
// unreadable with the inner display text.
StateError probe_failure(const SqliteFailure& failure, const std::filesystem::path& path) {
  if (database_checks::reports_damage(failure))
    return base::caused_by(StateError::damaged(path, std::string(failure.message())), failure.error_code());
  return inspect_error(StateError::from_sqlite(failure));
}

// A step of probing the database at `path`, its failure as `probe_failure` words it.
template <class T>
base::Result<T, StateError> probing(const std::filesystem::path& path, base::Result<T, SqliteFailure>&& result) {
  return sqlite::failure_as(std::move(result), [&](const SqliteFailure& failure) { return probe_failure(failure, path); });
}

// Takes group and other access away from a folder the data directory holds; a missing name,
// or one that is not a real folder, is left alone.
std::expected<void, StateError> make_owner_only(const std::filesystem::path& folder, bool follow,
                                                      const base::FileSystem& file_system) {
  auto seen = file_system.fstatat(AT_FDCWD, folder, follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (!seen) {
    if (seen.error().value() == ENOENT) return {};
    return std::unexpected(StateError::filesystem(seen.error().value()));
  }
  if (!S_ISDIR(seen->st_mode) || (seen->st_mode & 077) == 0) return {};
  if (auto changed = file_system.fchmodat(AT_FDCWD, folder, seen->st_mode & 0700, 0); !changed)
    return std::unexpected(StateError::filesystem(changed.error().value()));
  return {};
}

// A new data directory is owner-only from the start.
std::expected<void, StateError> create_root(const std::filesystem::path& root,
                                                  const base::FileSystem& file_system) {
  std::error_code error;
  if (!std::filesystem::exists(root, error)) {
    // Its parents may be, or lie below, a link the user made.
    if (root.has_parent_path()) {
      auto parents = file_system.create_directories_through_links(root.parent_path());
      error = parents ? std::error_code() : parents.error();
    }
    if (!error) {
      auto made = file_system.mkdirat(AT_FDCWD, root, 0700);
      if (!made && made.error().value() != EEXIST) error = made.error();
    }
    if (error) {
      if (is_write_refusal(error.value())) return std::unexpected(StateError::read_only(root, error.value()));
      return std::unexpected(StateError::filesystem(error.value()));
    }
  }
  return {};
}

// The data directory holds the user's skills, private files included: it and the folders it
// keeps them in are owner-only, also when an earlier version or the user left them wider. Only a
// database opened for writing tightens them: a refused or read-only opening leaves everything as it was.
std::expected<void, StateError> make_private(const std::filesystem::path& root,
                                                   const base::FileSystem& file_system) {
  ORVANE_TRY_VOID(make_owner_only(root, true, file_system));
  const std::filesystem::path content = root / "content";
  for (const std::filesystem::path& folder :
       {content, content / "sha256", content / ".staging", content / ".removals", content / ".file-modes",
        root / "agent-originals", root / "versions.git"}) {
    ORVANE_TRY_VOID(make_owner_only(folder, false, file_system));
  }
  return {};
}

// The database file's metadata, none when it is not there. Only "not found" makes a new
// database: any other failure to look is reported rather than answered with a fresh, empty one.
std::expected<std::optional<struct stat>, StateError> database_metadata(const std::filesystem::path& path,
                                                                       const base::FileSystem& file_system) {
  auto metadata = file_system.fstatat(AT_FDCWD, path, 0);
  if (metadata) return std::optional(*metadata);
  if (metadata.error().value() == ENOENT) return std::nullopt;
  return std::unexpected(StateError::filesystem(metadata.error().value()));
}

// A database whose creation stopped before its schema was committed (on a full disk) holds
// nothing, not even a version, in the one page SQLite wrote for it: the next opening makes it as a
// new one. Only a file of one page can be such a database, so no other opening pays for the look;
// a file of no bytes was never SQLite's and stays refused. `metadata` is the file's, just looked at.
bool holds_nothing(const std::filesystem::path& path, const struct stat& metadata) {
  constexpr std::int64_t largest_page = 65536;
  if (metadata.st_size == 0 || metadata.st_size > largest_page) return false;
  auto connection = database_checks::open_shared(path);
  if (!connection) return false;
  auto statement = connection->prepare(
      "SELECT (SELECT user_version FROM pragma_user_version) = 0 AND NOT EXISTS (SELECT 1 FROM sqlite_schema)");
  if (!statement) return false;
  auto row = statement->step();
  return row && *row && statement->column_int64(0) != 0;
}

// Schema version 1 (the file's user version), or the failure saying why not.
std::expected<void, StateError> supported_schema(Connection& connection, const std::filesystem::path& path) {
  ORVANE_TRY(statement, probing(path, connection.prepare("PRAGMA user_version")));
  ORVANE_TRY(row, probing(path, statement->step()));
  const std::int64_t version = *row ? statement->column_int64(0) : 0;
  if (version != schema::version) return std::unexpected(StateError::unsupported_schema(version));
  return {};
}

// The file's identity and the digest of its bytes, as a record of a check holds them.
using FileBytes = std::pair<std::string, std::uint64_t>;

// Files whose check is remembered, and the digest of the bytes that were checked.
struct RememberedFiles {
  database_checks::DatabaseFiles files;
  FileBytes bytes;
};

std::optional<RememberedFiles> remembered(const std::filesystem::path& path, std::optional<database_checks::DatabaseFiles> files,
                                          const base::FileSystem& file_system) {
  if (!files) return std::nullopt;
  auto digest = database_checks::check_remembered(path, *files, file_system);
  if (!digest) return std::nullopt;
  return RememberedFiles{*files, {database_checks::identity_text(files->file), *digest}};
}

// The digest of the file's bytes while it keeps the identity it had when it was checked.
std::optional<FileBytes> checked_bytes(Connection& connection, const std::filesystem::path& path,
                                       const database_checks::FileIdentity& file, const base::FileSystem& file_system) {
  auto digest = database_checks::bytes_digest(connection);
  if (!digest || database_checks::identity(path, file_system) != file) return std::nullopt;
  return FileBytes{database_checks::identity_text(file), *digest};
}

// A probe that passed, and the identity of the files its quick check covered when they stayed as
// they were throughout; `remembered` when an earlier opening's record stood for the check, with
// the digest it holds.
struct Probed {
  Connection connection;
  std::optional<database_checks::DatabaseFiles> checked;
  std::optional<FileBytes> remembered;
};

// Schema version 1, the schema check and SQLite's quick check, on a read-only connection. Both
// checks are left out where the files are still the ones a remembered opening checked.
std::expected<Probed, StateError> probed(base::Result<Connection, sqlite::SqliteFailure> opened,
                                         const std::filesystem::path& path, std::chrono::milliseconds busy_wait,
                                         const base::FileSystem& file_system) {
  ORVANE_TRY(connection, probing(path, std::move(opened)));
  Connection& probe = *connection;
  const auto before = database_checks::database_files(path, file_system);
  ORVANE_TRY_VOID(DatabaseSql::of(probe.set_busy_timeout(busy_wait)));
  ORVANE_TRY_VOID(supported_schema(probe, path));
  if (auto trusted = remembered(path, before, file_system))
    return Probed{std::move(probe), before, std::move(trusted->bytes)};
  ORVANE_TRY_VOID(probing(path, schema::validate(probe)));
  // The check reads every page once: mapped, not one read call per page (a third of its time).
  ORVANE_TRY_VOID(probing(path, probe.execute("PRAGMA mmap_size = " + std::to_string(probe_map_limit))));
  ORVANE_TRY_VOID(database_checks::check(probe, path, database_checks::Depth::Quick));
  std::optional<database_checks::DatabaseFiles> checked;
  if (before && database_checks::database_files(path, file_system) == before) checked = before;
  return Probed{std::move(probe), checked, std::nullopt};
}

// The version of the database a connection reads (it moves with every commit of another
// connection, never with its own); none when it cannot be read.
std::optional<std::int64_t> data_version(Connection& connection) { return integer_pragma(connection, "data_version"); }

// The probe on a read-only connection that leaves the data directory as it was, also when the
// file is refused. Without a log nobody has the database open, and the file is read alone
// (immutable); should a writer come by meanwhile and fold its log into the file, the verdict
// of that read cannot stand, and the probe reads again through the log.
std::expected<Probed, StateError> checked_read_only(const std::filesystem::path& path,
                                                          std::chrono::milliseconds busy_wait, bool writable,
                                                          const base::FileSystem& file_system) {
  const bool log = writable ? database_checks::log_present(path, file_system)
                            : database_checks::log_has_frames(path, file_system);
  if (!log) {
    const auto before = database_checks::identity(path, file_system);
    auto checked = probed(database_checks::open_immutable(path), path, busy_wait, file_system);
    if (checked || !writable) return checked;
    if (before && before == database_checks::identity(path, file_system) &&
        !database_checks::log_present(path, file_system))
      return checked;
  }
  return probed(database_checks::open_shared(path), path, busy_wait, file_system);
}

// Settles what the journal holds no longer than it must; true when the file changed. Each step is
// best effort, as the indexes above: a database left as it was only reads a larger file.
bool settled_over(Connection& connection) {
  // The file is rebuilt right after rows were settled; where that is refused (another connection
  // was reading), the pages they left are free pages, which a later checked opening gives back.
  const bool settled = settled_journal::settle_ingests(connection).value_or(false);
  const bool freed = (settled || settled_journal::holds_free_pages(connection)) &&
                     settled_journal::give_back_free_pages(connection).has_value();
  return settled || freed;
}

// Which journal row a transaction wrote; a rolled-back one wrote none.
void journal_written(void* shared, int, const char* database, const char* table, sqlite3_int64 rowid) {
  if (std::string_view(database) == "main" && std::string_view(table) == "mutations")
    static_cast<detail::SharedConnection*>(shared)->journal_rowid = rowid;
}
void journal_rolled_back(void* shared) { static_cast<detail::SharedConnection*>(shared)->journal_rowid.reset(); }

// The catalog's repository failure of a SQLite step, whatever it was (busy too).
LibraryFailure repository_failure(const SqliteFailure& failure) {
  return base::caused_by(LibraryFailure::repository(failure.text()), failure.error_code());
}

}  // namespace

ConnectionLock::ConnectionLock(detail::SharedConnection& shared)
    : lock_(shared.mutex), shared_(&shared), exceptions_at_entry_(std::uncaught_exceptions()) {}

ConnectionLock::~ConnectionLock() {
  // A holder that leaves by an exception may have left the connection half-way through a
  // change: nobody may use it after that.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) shared_->poisoned = true;
}

DeferredLogFold::DeferredLogFold(std::shared_ptr<detail::SharedConnection> shared) : shared_(std::move(shared)) {
  std::lock_guard lock(shared_->mutex);
  sqlite3* database = shared_->connection.handle();
  if (database == nullptr || shared_->log_fold_deferrals++ > 0) return;
  // The size in force, to give back (SQLite's default unless someone changed it).
  shared_->log_fold_pages = static_cast<int>(integer_pragma(shared_->connection, "wal_autocheckpoint").value_or(1000));
  (void)sqlite3_wal_autocheckpoint(database, 0);
}

DeferredLogFold::~DeferredLogFold() {
  std::lock_guard lock(shared_->mutex);
  sqlite3* database = shared_->connection.handle();
  if (database == nullptr || --shared_->log_fold_deferrals > 0) return;
  (void)sqlite3_wal_autocheckpoint(database, shared_->log_fold_pages);
}

namespace detail {

SharedConnection::~SharedConnection() {
  // A digest begun ahead that no write took is read no further.
  bytes_ahead.reset();
  sqlite3* database = connection.handle();
  if (database == nullptr) return;
  const bool wrote = sqlite3_total_changes64(database) != 0;
  // A log another process left is folded by the reader that closes last, as before, unless the
  // program leaves logs as it finds them (see below).
  if (unwritten_left_to_exit && !wrote && !connection.in_transaction() &&
      !database_checks::log_has_frames(database_path, *file_system)) {
    connection.leave_to_exit();
    return;
  }
  if (!leave_written_log) return;
  // Every first opening reads the whole log to index it: a log past this size is folded after all.
  constexpr std::int64_t left_log_limit = 512 * 1024;
  const char* file = sqlite3_db_filename(database, "main");
  if (file == nullptr) return;
  auto log = file_system->fstatat(AT_FDCWD, std::string(file) + "-wal", 0);
  if (!log) return;
  if (log->st_size >= left_log_limit) {
    // Folded here rather than by the close, so that the file it leaves is remembered as well: else
    // the next opening checks every page again after this program's own writes.
    if (wrote && checked_version && !poisoned && !connection.in_transaction() &&
        sqlite3_wal_checkpoint_v2(database, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK)
      remember_left_files();
    return;
  }
  // A reader leaves another process's small log as it found it too: folding it would change the
  // file under the record of its check, and the next writer would check every page again.
  (void)sqlite3_db_config(database, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (!wrote) {
    // Closing would now only unmap the database and close its files, which the exit does as well.
    if (unwritten_left_to_exit && !connection.in_transaction()) connection.leave_to_exit();
    return;
  }
  remember_left_files();
}

void SharedConnection::remember_left_files() {
  if (!checked_version || poisoned || connection.in_transaction()) return;
  // Under the write lock no other connection can commit while the files are looked at; one that
  // committed since the opening's check moved the version, and its rows were never checked here.
  if (!connection.set_busy_timeout(std::chrono::milliseconds(0)) || !begin_immediate(connection)) return;
  if (data_version(connection) == checked_version) {
    if (auto files = database_checks::database_files(database_path, *file_system)) {
      // The file changed since its bytes were last found sound only by this connection's folds of
      // its own log, all under the check: its digest is taken again.
      std::optional<std::uint64_t> digest;
      if (sound_bytes && sound_bytes->first == database_checks::identity_text(files->file))
        digest = sound_bytes->second;
      else
        digest = database_checks::bytes_digest(connection);
      if (digest) database_checks::remember_check(database_path, *files, *digest, *file_system);
    }
  }
  rollback_if_open(connection);
}

}  // namespace detail

std::expected<StateStore, StateError> StateStore::open(const std::filesystem::path& root,
                                                         std::chrono::milliseconds busy_wait,
                                                         bool leave_written_log,
                                                         std::shared_ptr<const base::FileSystem> file_system,
                                                         const std::function<void()>& checked_directory) {
  const base::FileSystem& files = *file_system;
  // A folder of the user's is left exactly as it is: nothing written, no mode changed.
  if (database_checks::holds_only_foreign_names(root, files)) return std::unexpected(StateError::not_data_directory(root));
  ORVANE_TRY_VOID(create_root(root, files));
  std::filesystem::path path = root / database_file;
  ORVANE_TRY(metadata, database_metadata(path, files));
  const bool existing = metadata->has_value() && !holds_nothing(path, **metadata);
  // Content without its database is a library that lost its records: an empty database in
  // its place would show an empty library and let new records pile up beside the old content.
  if (!existing && database_checks::library_content_present(root))
    return std::unexpected(StateError::missing(path));
  std::optional<StateError> refusal = database_checks::write_refusal(root, path, existing, files);
  if (refusal && !existing) return std::unexpected(std::move(*refusal));

  auto shared = std::make_shared<detail::SharedConnection>();
  shared->leave_written_log = leave_written_log;
  shared->file_system = file_system;
  // The probe stays open until the read-write connection has read the file: the log's index in
  // shared memory, which the probe has built, is then taken over as it is, where a first
  // connection of the process would truncate the -shm file and build the index again.
  std::optional<Connection> probe;
  std::optional<database_checks::DatabaseFiles> checked;
  std::optional<FileBytes> remembered_bytes;
  // Files still as an earlier opening checked them need no probe: the read-write connection reads
  // their schema version before anything else (the probe and its reading took half a millisecond).
  if (existing && !refusal) {
    if (auto trusted = remembered(path, database_checks::database_files(path, files), files)) {
      checked = trusted->files;
      remembered_bytes = std::move(trusted->bytes);
    }
  }
  const bool unprobed = checked.has_value();
  if (existing && !unprobed) {
    ORVANE_TRY(probed_files, checked_read_only(path, busy_wait, !refusal, files));
    if (checked_directory) checked_directory();
    // Nothing can be written here: the checked read-only connection serves the reads, and
    // every write is refused before it starts.
    if (refusal) {
      shared->connection = std::move(probed_files->connection);
      return StateStore(std::move(path), std::move(shared), std::move(refusal));
    }
    probe = std::move(probed_files->connection);
    checked = probed_files->checked;
    remembered_bytes = std::move(probed_files->remembered);
  } else if (checked_directory) {
    checked_directory();
  }

  ORVANE_TRY(connection, DatabaseSql::of(Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                                        SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX)));
  ORVANE_TRY_VOID(DatabaseSql::of(connection->set_busy_timeout(busy_wait)));
  if (unprobed) ORVANE_TRY_VOID(supported_schema(*connection, path));
  ORVANE_TRY_VOID(DatabaseSql::execute(*connection, "PRAGMA foreign_keys = ON"));
  // Readers of the other program never block the writer and the writer never blocks them.
  ORVANE_TRY_VOID(DatabaseSql::execute(*connection, "PRAGMA journal_mode = WAL"));
  probe.reset();
  if (!existing) ORVANE_TRY_VOID(DatabaseSql::of(schema::create(*connection)));
  // Reads take the file's pages where they lie instead of copying each into a cache of the
  // connection's own (a snapshot reads most of the file once); writes go through the log as before.
  ORVANE_TRY_VOID(DatabaseSql::execute(*connection, "PRAGMA mmap_size = " + std::to_string(probe_map_limit)));

  // A database made before an index was added gets it from the first opening that checked the file
  // itself. The check then stands for files that are no longer the ones it read: the next opening
  // checks again, once. Without the index the reads only take longer, so a failure here is left.
  if (existing && !remembered_bytes && schema::lacks_later_indexes(*connection).value_or(false) &&
      schema::add_later_indexes(*connection))
    checked.reset();
  // The same opening settles the journal's rows written before their payloads were settled and
  // gives back the pages that leaves free: the file shrinks once, and the check runs once again.
  if (existing && !remembered_bytes && settled_over(*connection)) checked.reset();

  // A writer that leaves its log may remember the files as it leaves them, the check of this
  // opening then standing for them: only when no other connection has committed since the check.
  // A commit before the version is read shows in the files looked at after it; one later moves it.
  if (checked && leave_written_log) {
    const auto version = data_version(*connection);
    if (version && database_checks::database_files(path, files) == checked) shared->checked_version = version;
  }
  ORVANE_TRY_VOID(make_private(root, files));
  const bool remembered = remembered_bytes.has_value();
  shared->check_before_write = remembered;
  shared->remembered_bytes = std::move(remembered_bytes);
  // Only an opening that succeeded leaves the record: a refused one changes nothing.
  if (checked && !remembered) {
    shared->sound_bytes = checked_bytes(*connection, path, checked->file, files);
    if (shared->sound_bytes) database_checks::remember_check(path, *checked, shared->sound_bytes->second, files);
  }
  // A new database's journal starts afresh; a mark of another one says nothing of it.
  if (!existing) journal_mark::forget(path, files);
  shared->database_path = path;
  shared->connection = std::move(*connection);
  (void)sqlite3_update_hook(shared->connection.handle(), journal_written, shared.get());
  (void)sqlite3_rollback_hook(shared->connection.handle(), journal_rolled_back, shared.get());
  return StateStore(std::move(path), std::move(shared), std::nullopt);
}

std::expected<void, StateError> StateStore::check_integrity() const {
  ORVANE_TRY(held, persistence_connection());
  return database_checks::check(held->connection(), database_path_, database_checks::Depth::Full);
}

void StateStore::digest_bytes_ahead() const {
  if (write_refusal_) return;
  std::lock_guard lock(shared_->mutex);
  if (!shared_->check_before_write || !shared_->remembered_bytes || shared_->bytes_ahead) return;
  shared_->bytes_ahead = database_checks::BytesDigestAhead::start(shared_->connection);
}

std::expected<void, StateError> StateStore::check_before_writing() const {
  if (write_refusal_) return std::unexpected(*write_refusal_);
  ORVANE_TRY(held, persistence_connection());
  return detail::check_before_write(*shared_);
}

std::expected<std::optional<JournalChange>, StateError> StateStore::missing_journal_change() const {
  ORVANE_TRY(held, persistence_connection());
  return journal_mark::missing_change(held->connection(), database_path_, *shared_->file_system);
}

std::expected<std::int64_t, StateError> StateStore::others_commits_mark() const {
  ORVANE_TRY(held, persistence_connection());
  if (const auto version = data_version(held->connection())) return *version;
  return std::unexpected(StateError::unreadable("the database's version could not be read"));
}

std::expected<ConnectionLock, LibraryFailure> StateStore::connection() const {
  ConnectionLock held(*shared_);
  if (shared_->poisoned) return std::unexpected(LibraryFailure::repository(std::string(poisoned_lock_message)));
  return held;
}

std::expected<ConnectionLock, StateError> StateStore::persistence_connection() const {
  ConnectionLock held(*shared_);
  if (shared_->poisoned) return std::unexpected(StateError::unreadable(std::string(poisoned_lock_message)));
  return held;
}

std::expected<bool, LibraryFailure> StateStore::artifact_is_referenced(std::string_view artifact_hash) const {
  ORVANE_TRY(held, connection());
  using Sql = sqlite::Steps<&repository_failure>;
  ORVANE_TRY(statement, Sql::prepare(held->connection(),
                                     "SELECT EXISTS(SELECT 1 FROM centers WHERE artifact_hash = ?1)"
                                     " OR EXISTS(SELECT 1 FROM content_versions WHERE artifact_hash = ?1)"
                                     " OR EXISTS(SELECT 1 FROM agent_applications WHERE applied_artifact_hash = ?1)"
                                     " OR EXISTS(SELECT 1 FROM managed_entries WHERE expected_artifact_hash = ?1)"));
  statement->bind(1, artifact_hash);
  ORVANE_TRY(row, Sql::step(*statement));
  return *row && statement->column_int64(0) != 0;
}

namespace detail {

std::expected<void, StateError> check_before_write(SharedConnection& shared) {
  if (shared.write_damage) return std::unexpected(*shared.write_damage);
  if (!shared.check_before_write) return {};
  // Bytes that are still the checked ones need no page check: the file read in blocks, not parsed.
  const base::FileSystem& files = *shared.file_system;
  const auto file = database_checks::identity(shared.database_path, files);
  auto ahead = std::move(shared.bytes_ahead);
  if (file && shared.remembered_bytes && shared.remembered_bytes->first == database_checks::identity_text(*file)) {
    // A digest begun at the opening read the file while it kept the identity the record names,
    // which it still has: no change came between (its change time would have moved).
    std::optional<FileBytes> now;
    if (!ahead) {
      now = checked_bytes(shared.connection, shared.database_path, *file, files);
    } else if (auto digest = ahead->take(); digest && database_checks::identity(shared.database_path, files) == file) {
      now = FileBytes{database_checks::identity_text(*file), *digest};
    }
    if (now && *now == *shared.remembered_bytes) {
      shared.sound_bytes = std::move(now);
      shared.check_before_write = false;
      return {};
    }
  }
  ahead.reset();
  auto sound = database_checks::check(shared.connection, shared.database_path, database_checks::Depth::Quick);
  if (!sound) {
    // Busy or a passing failure is asked again by the next write; damage stays.
    if (sound.error().kind() == StateError::Kind::Damaged) shared.write_damage = sound.error();
    return sound;
  }
  if (file) shared.sound_bytes = checked_bytes(shared.connection, shared.database_path, *file, files);
  shared.check_before_write = false;
  return {};
}

void after_commit(SharedConnection& shared) {
  if (!shared.journal_rowid || shared.connection.in_transaction()) return;
  const std::int64_t rowid = *shared.journal_rowid;
  shared.journal_rowid.reset();
  journal_mark::record(shared.connection, shared.database_path, rowid, *shared.file_system);
}

base::Result<void, sqlite::SqliteFailure> begin_immediate(sqlite::Connection& connection) {
  return connection.execute("BEGIN IMMEDIATE");
}

base::Result<void, sqlite::SqliteFailure> commit(sqlite::Connection& connection) {
  auto committed = connection.execute("COMMIT");
  rollback_if_open(connection);
  return committed;
}

void rollback_if_open(sqlite::Connection& connection) {
  if (connection.in_transaction()) (void)connection.execute("ROLLBACK");
}

namespace {
// SQLite's synchronous levels: OFF 0, NORMAL 1, FULL 2, EXTRA 3.
constexpr std::int64_t normal_level = 1;
}  // namespace

UnflushedCommits::UnflushedCommits(sqlite::Connection& connection) : connection_(connection) {
  // The level can change only outside a transaction; one that cannot be read stays as it is.
  if (connection_.in_transaction()) return;
  const auto level = integer_pragma(connection_, "synchronous");
  if (!level || *level <= normal_level) return;
  if (connection_.execute("PRAGMA synchronous = NORMAL")) level_ = *level;
}

UnflushedCommits::~UnflushedCommits() {
  if (level_) (void)connection_.execute("PRAGMA synchronous = " + std::to_string(*level_));
}

std::string sqlite_message(const sqlite::SqliteFailure& failure) {
  return persistence::state::sqlite_message(StateError::from_sqlite(failure));
}

}  // namespace detail

StateError inspect_error(const StateError& error) {
  if (error.counts_as_busy()) return StateError::busy();
  return base::caused_by(StateError::unreadable(std::string(error.message())), error);
}

std::string sqlite_message(const StateError& error) {
  if (error.counts_as_busy()) return "busy";
  return std::string(error.message());
}

LibraryFailure catalog_sqlite_error(const StateError& error) {
  if (error.counts_as_busy()) return LibraryFailure::busy();
  return base::caused_by(LibraryFailure::repository(std::string(error.message())), error);
}

}  // namespace orvane::persistence::state
