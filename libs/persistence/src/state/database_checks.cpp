#include "database_checks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace orvane::persistence::state::database_checks {
namespace {

// An SQLite URI of the path: everything but unreserved characters and '/' percent-encoded.
std::string file_uri(const std::filesystem::path& path) {
  constexpr std::string_view hex = "0123456789ABCDEF";
  std::string uri = "file:";
  // The bytes must be unsigned: a negative char from a non-ASCII name would index outside hex.
  for (const unsigned char c : path.string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      // For '?' (0x3F) the halves are 3 and 15, which gives "%3F", so a path cannot begin the
      // query part by itself.
      uri.push_back(hex[c >> 4]);
      uri.push_back(hex[c & 0x0f]);
    }
  }
  return uri;
}

bool non_empty_file(const std::filesystem::path& path) {
  struct stat metadata {};
  return ::stat(path.c_str(), &metadata) == 0 && metadata.st_size > 0;
}

}  // namespace

std::optional<PersistenceError> write_refusal(const std::filesystem::path& root, const std::filesystem::path& database,
                                              bool database_exists) {
  if (::faccessat(AT_FDCWD, root.c_str(), W_OK, AT_EACCESS) != 0) return PersistenceError::read_only(root, errno);
  // A database yet to be created is skipped, or its ENOENT would be reported as read-only.
  if (database_exists && ::faccessat(AT_FDCWD, database.c_str(), W_OK, AT_EACCESS) != 0)
    return PersistenceError::read_only(database, errno);
  return std::nullopt;
}

bool library_content_present(const std::filesystem::path& root) {
  std::error_code error;
  // Either entry is enough. With the error_code overload a failed lookup counts as absent instead
  // of throwing.
  for (const char* entry : {"content", "versions.git"})
    if (std::filesystem::exists(root / entry, error)) return true;
  return false;
}

// An empty log counts here, unlike in log_has_frames. The suffix joins the file name without a
// separator: "a/b.db" gives "a/b.db-wal".
bool log_present(const std::filesystem::path& database) {
  std::filesystem::path wal = database;
  wal += "-wal";
  struct stat metadata {};
  return ::stat(wal.c_str(), &metadata) == 0;
}

bool log_has_frames(const std::filesystem::path& database) {
  std::filesystem::path wal = database;
  wal += "-wal";
  return non_empty_file(wal);
}

// With immutable=1 SQLite takes no locks and ignores the -wal file, so pages still in the log are
// not seen.
sqlite::SqliteResult<sqlite::Connection> open_immutable(const std::filesystem::path& database) {
  return sqlite::Connection::open(file_uri(database) + "?immutable=1",
                                  SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

// Uses SQLite's ordinary locking and reads the log too, so other connections may be at work.
sqlite::SqliteResult<sqlite::Connection> open_shared(const std::filesystem::path& database) {
  return sqlite::Connection::open(database, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
}

std::optional<FileStamp> stamp(const std::filesystem::path& file) {
  struct stat metadata {};
  if (::stat(file.c_str(), &metadata) != 0) return std::nullopt;
  // Widened before multiplying, so 2 s and 5 ns become 2000000005 in 64 bits.
  return FileStamp{static_cast<std::uint64_t>(metadata.st_ino), static_cast<std::int64_t>(metadata.st_size),
                   static_cast<std::int64_t>(metadata.st_mtim.tv_sec) * 1'000'000'000 + metadata.st_mtim.tv_nsec};
}

bool reports_damage(const sqlite::SqliteFailure& failure) {
  return failure.primary_code() == SQLITE_CORRUPT || failure.primary_code() == SQLITE_NOTADB;
}

// Damage can surface at prepare, at step or as the verdict text, because SQLite reads the file
// lazily after opening it.
std::expected<void, PersistenceError> check(sqlite::Connection& connection, const std::filesystem::path& database,
                                            Depth depth) {
  auto failed = [&](const sqlite::SqliteFailure& failure) {
    if (reports_damage(failure)) return PersistenceError::damaged(database, std::string(failure.message()));
    return PersistenceError::from_sqlite(failure);
  };
  // One complaint is enough to refuse the file; the check stops at the first.
  auto statement = connection.prepare(depth == Depth::Quick ? "PRAGMA quick_check(1)" : "PRAGMA integrity_check(1)");
  if (!statement) return std::unexpected(failed(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(failed(row.error()));
  if (!*row) return std::unexpected(PersistenceError::damaged(database, "the check gave no answer"));
  std::string verdict = statement->column_text(0);
  if (verdict != "ok") return std::unexpected(PersistenceError::damaged(database, std::move(verdict)));
  return {};
}

}  // namespace orvane::persistence::state::database_checks
