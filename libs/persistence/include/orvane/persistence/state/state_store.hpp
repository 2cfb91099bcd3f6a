#pragma once
// The state database `state.sqlite3`: one read-write SQLite connection behind one mutex,
// shared by every copy of the store (copies are cheap and share the connection).
//
// Opening probes an existing file read-only first (schema version 1, the schema check and
// SQLite's quick check); a file of another version, a damaged schema or a damaged file is
// refused and left untouched. A new file gets the whole schema in one transaction, except
// where the data directory already holds library content (its database was lost: refused as
// missing). The connection runs in WAL mode with foreign keys on and a busy time-out of 5 s.
//
// Where the data directory (or the database file) cannot be written, the store keeps the
// checked read-only connection: reads work, and every unit of work is refused before it begins
// with "data directory is not writable" naming the place and the system's reason.
//
// Reads take the connection lock (`connection` / `persistence_connection`) and open no
// transaction. Every write that must be atomic runs in one unit of work: BEGIN IMMEDIATE, the
// work, COMMIT (or ROLLBACK when the work fails, returning the work's own error). The lock is
// never held while waiting for the cross-process mutation lock: take that one first.
//
// If an exception escapes while a thread holds the connection lock, the lock counts as
// poisoned from then on and every later use reports "database lock is poisoned".

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "orvane/base/file_system.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/persistence/state/library_failure.hpp"
#include "orvane/sources/storage_error.hpp"
#include "orvane/sqlite/connection.hpp"

namespace orvane::persistence::state {

// A journal row as a mark beside the database names it.
struct JournalChange {
  std::string id;
  std::string state;
  friend bool operator==(const JournalChange&, const JournalChange&) = default;
};

namespace database_checks {
class BytesDigestAhead;
}

namespace detail {
struct SharedConnection {
  std::mutex mutex;
  sqlite::Connection connection;
  bool poisoned = false;
  // A connection leaves a small log (under 512 KiB) as it is when it closes, instead of folding
  // the log into the file then: the rows it wrote, or those another left that it only read.
  bool leave_written_log = false;
  // Such a connection remembers the opening's quick check for the files it leaves, when the
  // database is still at the version it read right after that check but for its own commits.
  std::filesystem::path database_path;
  std::optional<std::int64_t> checked_version;
  // What the log and the files are looked at through when it closes.
  std::shared_ptr<const base::FileSystem> file_system = base::real_file_system();
  // A connection that wrote nothing is left to the process's exit when it goes (see
  // `StorageOptions::unwritten_left_to_exit`).
  bool unwritten_left_to_exit = false;
  // Holders of `StateStore::defer_log_fold`, and the fold size to give back when the last goes.
  int log_fold_deferrals = 0;
  int log_fold_pages = 0;
  // The opening trusted an earlier opening's check of the same files: reads may, but a write over
  // a page damaged beneath the file system (the files' stamps unchanged) would spread it, so the
  // first write of the process checks the pages first. The damage found is every later write's answer.
  bool check_before_write = false;
  std::optional<StateError> write_damage;
  // The file's identity (as the record of a check writes it) and the digest of its bytes: those the
  // trusted record holds, which the first write compares with the file's before any page check,
  // and those last found sound, which a record of the files left carries on.
  std::optional<std::pair<std::string, std::uint64_t>> remembered_bytes;
  std::optional<std::pair<std::string, std::uint64_t>> sound_bytes;
  // That digest of the file's bytes, begun as the store opened for a process that writes soon
  // (see `StateStore::digest_bytes_ahead`); the first write takes it.
  std::unique_ptr<database_checks::BytesDigestAhead> bytes_ahead;
  // The journal row the open transaction wrote last, marked beside the database once it commits.
  std::optional<std::int64_t> journal_rowid;
  ~SharedConnection();

private:
  void remember_left_files();
};
}  // namespace detail

// The held connection lock. The connection may be used only while this lives.
class ConnectionLock {
public:
  explicit ConnectionLock(detail::SharedConnection& shared);
  ConnectionLock(ConnectionLock&& other) noexcept = default;
  ConnectionLock& operator=(ConnectionLock&&) = delete;
  ~ConnectionLock();

  sqlite::Connection& connection() { return shared_->connection; }
  sqlite::Connection* operator->() { return &shared_->connection; }
  sqlite::Connection& operator*() { return shared_->connection; }

private:
  std::unique_lock<std::mutex> lock_;
  detail::SharedConnection* shared_;
  int exceptions_at_entry_;
};

// How a unit of work turns its own failures into the caller's error type E.
// Specialise for an error type that is not constructible from StateError.
template <class E>
struct StateErrorConversion {
  static E convert(StateError error) { return E(std::move(error)); }
};

namespace detail {
// The check a first write runs where the opening left it out (see `check_before_write`); the
// connection lock is held.
std::expected<void, StateError> check_before_write(SharedConnection& shared);
// After a commit: the journal row it wrote becomes the mark beside the database.
void after_commit(SharedConnection& shared);
base::Result<void, sqlite::SqliteFailure> begin_immediate(sqlite::Connection& connection);
// COMMIT; whatever its outcome, a transaction still open afterwards is rolled back.
base::Result<void, sqlite::SqliteFailure> commit(sqlite::Connection& connection);
void rollback_if_open(sqlite::Connection& connection);
// While it lives, the connection's commits are not waited on the disk for (SQLite's
// synchronous level NORMAL: in WAL mode a commit then survives a crash of the process, and
// reaches the disk with the next commit that is waited for); its own level again afterwards.
// A connection that waits for no commit already is left as it is.
class UnflushedCommits {
public:
  explicit UnflushedCommits(sqlite::Connection& connection);
  UnflushedCommits(const UnflushedCommits&) = delete;
  UnflushedCommits& operator=(const UnflushedCommits&) = delete;
  ~UnflushedCommits();

private:
  sqlite::Connection& connection_;
  std::optional<std::int64_t> level_;
};
std::string sqlite_message(const sqlite::SqliteFailure& failure);

// A unit of work's own failure in the error type of its work: whole for a store error or a
// storage port's error (so its code stays), as its text for the others.
template <class E>
E unit_failure(StoreError error) {
  if constexpr (std::is_constructible_v<E, StoreError>)
    return E(std::move(error));
  else if constexpr (std::same_as<E, sources::StorageError>)
    return E(std::string(error.code()), error.message());
  else
    return E(error.message());
}
}  // namespace detail

// While it lives, the connection's commits let the log grow instead of folding it into the
// database file once it passes SQLite's 1,000 pages (see `StateStore::defer_log_fold`).
class DeferredLogFold {
public:
  explicit DeferredLogFold(std::shared_ptr<detail::SharedConnection> shared);
  DeferredLogFold(const DeferredLogFold&) = delete;
  DeferredLogFold& operator=(const DeferredLogFold&) = delete;
  ~DeferredLogFold();

private:
  std::shared_ptr<detail::SharedConnection> shared_;
};

class StateStore {
public:
  static constexpr std::chrono::milliseconds busy_timeout{5000};

  // Creates the root (and its parents) when missing, then opens or creates state.sqlite3.
  // `leave_written_log`: see `SharedConnection`. The data directory is looked at, created and
  // made private through `file_system`. `checked`: see `StorageOptions::checked`.
  static std::expected<StateStore, StateError> open(
      const std::filesystem::path& root, std::chrono::milliseconds busy_wait = busy_timeout,
      bool leave_written_log = false,
      std::shared_ptr<const base::FileSystem> file_system = base::real_file_system(),
      const std::function<void()>& checked = {});

  const std::filesystem::path& database_path() const { return database_path_; }
  // Why nothing may be written (the store was opened read-only); none when writes may go ahead.
  const std::optional<StateError>& write_refusal() const { return write_refusal_; }
  // When the last holder goes, a connection that wrote nothing is left to the process's exit.
  void leave_unwritten_to_exit() const { shared_->unwritten_left_to_exit = true; }
  // The process is about to change something: where its first write must digest the file's bytes
  // (see `check_before_writing`), the digest starts now, on helper threads, beside the rest of the
  // opening and the reads before that write, which reads the pieces still left itself.
  void digest_bytes_ahead() const;
  // SQLite's full integrity check: `Damaged` naming the file and the first complaint.
  std::expected<void, StateError> check_integrity() const;
  // What a change asks before it writes anything: the quick check of the pages, once per process,
  // where the opening trusted an earlier one; `Damaged` naming the file when it fails.
  std::expected<void, StateError> check_before_writing() const;
  // The journal's newest change as the mark beside the database names it, when this database
  // lacks it or holds it at an earlier state: the database is older than its journal (put back
  // to an earlier copy), and what was made since is unknown to it.
  std::expected<std::optional<JournalChange>, StateError> missing_journal_change() const;
  // A number that moves whenever another connection (another program's, most often) committed
  // to the database since it was last read, and never with this store's own commits.
  std::expected<std::int64_t, StateError> others_commits_mark() const;

  // The connection lock; a poisoned lock is the library repository failure
  // "database lock is poisoned".
  std::expected<ConnectionLock, LibraryFailure> connection() const;
  // The same; a poisoned lock is `Unreadable` "database lock is poisoned".
  std::expected<ConnectionLock, StateError> persistence_connection() const;

  // Units of work. `work` is called with the connection inside BEGIN IMMEDIATE .. COMMIT and
  // returns std::expected<T, E>; the routine returns the same type. They differ only in how
  // their own failures (poisoned lock, BEGIN or COMMIT failing) are expressed:
  //  - managed_uow: E is a text, a StoreError or a storage port's error; a failure is "busy" or
//                 the display text of the error, under the error's code where E keeps codes;
  //  - catalog_uow: E is LibraryFailure; busy, or a repository failure with the display text;
  //  - typed_uow:   E is built from StateError (Busy or Database) by
  //                 StateErrorConversion<E>.
  template <class Work>
  auto managed_uow(Work&& work) const;
  // As managed_uow, its commit not waited on the disk for (see UnflushedCommits).
  template <class Work>
  auto managed_uow_unflushed(Work&& work) const;
  template <class Work>
  auto catalog_uow(Work&& work) const;
  template <class Work>
  auto typed_uow(Work&& work) const;
  // As typed_uow, its commit not waited on the disk for (see UnflushedCommits): for a step
  // whose loss with the disk's cache leaves a state that recovery finishes the same way.
  template <class Work>
  auto typed_uow_unflushed(Work&& work) const;

  // Whether any stored record still names the artifact (a library skill, an older version,
  // an agent application or a managed entry). Failures are repository failures carrying the
  // SQLite text.
  std::expected<bool, LibraryFailure> artifact_is_referenced(std::string_view artifact_hash) const;

  // For a request whose own rows pass the log's fold size: folding them (a copy of every page
  // into the file and a flush of it) waits until the first commit after the holder is gone, or
  // the close. Commits are flushed as before; only where the pages lie in the meantime differs.
  DeferredLogFold defer_log_fold() const { return DeferredLogFold(shared_); }

private:
  StateStore(std::filesystem::path database_path, std::shared_ptr<detail::SharedConnection> shared,
             std::optional<StateError> write_refusal)
      : database_path_(std::move(database_path)), shared_(std::move(shared)), write_refusal_(std::move(write_refusal)) {}

  template <class Work, class LockFailure, class SqlFailure, class Refusal>
  auto run_unit_of_work(Work& work, LockFailure lock_failure, SqlFailure sql_failure, Refusal refused,
                        bool flushed = true) const -> std::invoke_result_t<Work&, sqlite::Connection&>;
  template <class Work>
  auto typed_run(Work& work, bool flushed) const;
  template <class Work>
  auto managed_run(Work& work, bool flushed) const;

  std::filesystem::path database_path_;
  std::shared_ptr<detail::SharedConnection> shared_;
  std::optional<StateError> write_refusal_;
};

// The three conversions of a StateError (a busy or locked database is busy first).
StateError inspect_error(const StateError& error);
std::string sqlite_message(const StateError& error);
// The catalog's error has no case for the state database's own codes: anything but busy
// becomes "repository" (for example "state_failed" or "data_directory_read_only" -> "repository",
// the text kept after "library repository failed: ").
LibraryFailure catalog_sqlite_error(const StateError& error);

template <class Work, class LockFailure, class SqlFailure, class Refusal>
auto StateStore::run_unit_of_work(Work& work, LockFailure lock_failure, SqlFailure sql_failure, Refusal refused,
                                  bool flushed) const -> std::invoke_result_t<Work&, sqlite::Connection&> {
  using Result = std::invoke_result_t<Work&, sqlite::Connection&>;
  if (write_refusal_) return Result(std::unexpect, refused(*write_refusal_));
  auto held = persistence_connection();
  if (!held) return Result(std::unexpect, lock_failure());
  if (auto sound = detail::check_before_write(*shared_); !sound) return Result(std::unexpect, refused(sound.error()));
  sqlite::Connection& connection = held->connection();
  std::optional<detail::UnflushedCommits> unflushed;
  if (!flushed) unflushed.emplace(connection);
  if (auto begun = detail::begin_immediate(connection); !begun) return Result(std::unexpect, sql_failure(begun.error()));
  Result result = [&]() -> Result {
    try {
      return work(connection);
    } catch (...) {
      detail::rollback_if_open(connection);
      throw;
    }
  }();
  if (!result) {
    detail::rollback_if_open(connection);
    return result;
  }
  if (auto committed = detail::commit(connection); !committed) return Result(std::unexpect, sql_failure(committed.error()));
  detail::after_commit(*shared_);
  return result;
}

template <class Work>
auto StateStore::managed_uow(Work&& work) const {
  return managed_run(work, true);
}

template <class Work>
auto StateStore::managed_uow_unflushed(Work&& work) const {
  return managed_run(work, false);
}

template <class Work>
auto StateStore::managed_run(Work& work, bool flushed) const {
  using E = typename std::invoke_result_t<Work&, sqlite::Connection&>::error_type;
  // "busy" for a busy or locked database, else the error's own code and text.
  auto coded = [](const StateError& error) {
    if (error.counts_as_busy()) return detail::unit_failure<E>(StoreError("busy"));
    return detail::unit_failure<E>(StoreError(std::string(error.code()), std::string(error.message())));
  };
  return run_unit_of_work(
      work,
      [] {
        return detail::unit_failure<E>(
            StoreError(std::string(LibraryFailure::repository(std::string(poisoned_lock_message)).message())));
      },
      [coded](const sqlite::SqliteFailure& failure) { return coded(StateError::from_sqlite(failure)); },
      [coded](const StateError& refusal) { return coded(refusal); }, flushed);
}

template <class Work>
auto StateStore::catalog_uow(Work&& work) const {
  return run_unit_of_work(
      work, [] { return LibraryFailure::repository(std::string(poisoned_lock_message)); },
      [](const sqlite::SqliteFailure& failure) { return catalog_sqlite_error(StateError::from_sqlite(failure)); },
      [](const StateError& refusal) { return catalog_sqlite_error(refusal); });
}

template <class Work>
auto StateStore::typed_run(Work& work, bool flushed) const {
  using Result = std::invoke_result_t<Work&, sqlite::Connection&>;
  using E = typename Result::error_type;
  return run_unit_of_work(
      work,
      [] { return StateErrorConversion<E>::convert(StateError::unreadable(std::string(poisoned_lock_message))); },
      [](const sqlite::SqliteFailure& failure) {
        return StateErrorConversion<E>::convert(StateError::from_sqlite(failure));
      },
      [](const StateError& refusal) { return StateErrorConversion<E>::convert(refusal); }, flushed);
}

template <class Work>
auto StateStore::typed_uow(Work&& work) const {
  return typed_run(work, true);
}

template <class Work>
auto StateStore::typed_uow_unflushed(Work&& work) const {
  return typed_run(work, false);
}

}  // namespace orvane::persistence::state
