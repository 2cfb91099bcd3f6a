#pragma once
// What opening the state database finds out about the data directory before it trusts or
// creates anything there: whether it can be written, whether library content sits beside a
// missing database, and whether the database file passes SQLite's own check.

#include <expected>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/file_system.hpp"
#include "orvane/persistence/state/state_error.hpp"
#include "orvane/sqlite/connection.hpp"

namespace orvane::persistence::state::database_checks {

// The refusal of every write when the root, or the existing database file, cannot be written
// by this process; none when both can.
std::optional<StateError> write_refusal(const std::filesystem::path& root, const std::filesystem::path& database,
                                              bool database_exists, const base::FileSystem& file_system);

// Whether the root holds a content store or a version repository: a library whose database is
// gone, not a new data directory.
bool library_content_present(const std::filesystem::path& root);

// Whether the root is a folder holding something, none of it a name the programs make in a data
// directory (the database and its files, the content store, the version repository, extensions,
// locks, ...): a folder of the user's, which opening must not take over. A missing or empty
// folder, or one that cannot be listed, is not.
bool holds_only_foreign_names(const std::filesystem::path& root, const base::FileSystem& file_system);

// Whether the write-ahead log is there (a connection is open, or one ended without folding it
// into the file), and whether it holds frames the file alone lacks.
bool log_present(const std::filesystem::path& database, const base::FileSystem& file_system);
bool log_has_frames(const std::filesystem::path& database, const base::FileSystem& file_system);

// A read-only connection that makes no file: without a log, the database file alone is opened
// as immutable (a plain read-only connection of a WAL database creates the log and its
// shared-memory file, and cannot remove them again).
base::Result<sqlite::Connection, sqlite::SqliteFailure> open_immutable(const std::filesystem::path& database);
// A plain read-only connection, reading through the log.
base::Result<sqlite::Connection, sqlite::SqliteFailure> open_shared(const std::filesystem::path& database);

// Everything that identifies a file's bytes without reading them: device, inode, size and the
// modification and change times. The change time is the kernel's own: a write, a truncation, a
// rename over the name or a mode change moves it, and no process can set it back. An immutable
// read, and a remembered quick check, hold only while it stays.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
std::optional<FileIdentity> identity(const std::filesystem::path& file,
                                     const base::FileSystem& file_system = *base::real_file_system());

// The files a reading of the database takes its bytes from: the file, and its log when that
// holds frames (without its change time, which every opening by root moves).
struct DatabaseFiles {
  FileIdentity file;
  std::optional<FileIdentity> log;
  friend bool operator==(const DatabaseFiles&, const DatabaseFiles&) = default;
};
std::optional<DatabaseFiles> database_files(const std::filesystem::path& database,
                                            const base::FileSystem& file_system = *base::real_file_system());

// The schema check and the quick check that the database passed are remembered beside it
// ("state.sqlite3-checked") with the identity of the files they read, the digest of the file's
// bytes and the program's version: while the identity stays, it holds the bytes that were checked,
// and neither check need read them again (a write asks the digest first, see `bytes_digest`).
// A record that is missing, torn, of another file, of another identity or of another program
// version remembers nothing; one that stands answers the digest it holds.
std::optional<std::uint64_t> check_remembered(const std::filesystem::path& database, const DatabaseFiles& files,
                                              const base::FileSystem& file_system = *base::real_file_system());
// Best effort: a record that cannot be written is only a check that runs again next time.
void remember_check(const std::filesystem::path& database, const DatabaseFiles& files, std::uint64_t digest,
                    const base::FileSystem& file_system = *base::real_file_system());

// A digest (XXH3, 64 bits, of the XXH3 digests of the file's 1 MiB pieces) of the database file's
// bytes, read through the connection's own handle of the file (a descriptor of another, once
// closed, would drop the connection's locks, which belong to the process and the file), a large
// file on a few threads: damage beneath the file system that left every stamp of the file as it
// was changes it, and reading it costs a small part of a quick check. The log is not in it: its
// frames carry checksums of their own. None when the file cannot be read whole.
std::optional<std::uint64_t> bytes_digest(sqlite::Connection& connection);

// The same digest begun at once on helper threads while the caller goes on (the file's handle is
// opened here, on the caller's thread, through the connection's file layer); `take`, asked once,
// reads the pieces no helper has taken yet and waits for those being read, so that a caller is
// never left waiting for a helper that has not started. Dropped untaken, it stops; a helper still
// reading a piece closes the handle when it ends. None when the handle cannot be opened.
class BytesDigestAhead {
public:
  static std::unique_ptr<BytesDigestAhead> start(sqlite::Connection& connection);
  BytesDigestAhead(const BytesDigestAhead&) = delete;
  BytesDigestAhead& operator=(const BytesDigestAhead&) = delete;
  ~BytesDigestAhead();

  std::optional<std::uint64_t> take();

private:
  struct Reading;
  explicit BytesDigestAhead(std::unique_ptr<Reading> reading);
  std::unique_ptr<Reading> reading_;
};

// The file's identity as a record writes it.
std::string identity_text(const FileIdentity& file);

// `PRAGMA quick_check` or `PRAGMA integrity_check` (the full one, which also compares every index
// with its table): `Damaged` naming the file and the first complaint, `Busy`, or `Database`.
enum class Depth { Quick, Full };
std::expected<void, StateError> check(sqlite::Connection& connection, const std::filesystem::path& database,
                                            Depth depth);

// SQLite's verdict that the file is not a sound database (corrupt, or not a database at all).
bool reports_damage(const sqlite::SqliteFailure& failure);

// A pragma's integer value; none when it cannot be read.
std::optional<std::int64_t> integer_pragma(sqlite::Connection& connection, std::string_view name);

}  // namespace orvane::persistence::state::database_checks
