/*
 * Builds the persistence layer's errors and maps them to the codes callers see. Each factory fixes
 * a kind, a detail, a number, a display text and, for some kinds, a path. What the number means
 * depends on the kind: a schema version, a count, an errno or a SQLite result code. SQLite
 * failures enter through from_sqlite, which splits busy from the rest, and code() later folds
 * several kinds into one public string.
 */
#include "orvane/persistence/persistence_error.hpp"

#include <cerrno>
#include <cstring>

namespace orvane::persistence {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

// strerrordesc_np gives the untranslated description and returns null for a number it doesn't
// know, so 9999 becomes "Unknown error 9999 (os error 9999)".
std::string system_error_text(int error_number) {
  const char* description = ::strerrordesc_np(error_number);
  std::string text = description ? description : "Unknown error " + std::to_string(error_number);
  return text + " (os error " + std::to_string(error_number) + ")";
}

// Only these three count as refusals; a full disk (ENOSPC), for example, returns false.
bool is_write_refusal(int error_number) {
  return error_number == EROFS || error_number == EACCES || error_number == EPERM;
}

PersistenceError PersistenceError::unsupported_schema(std::int64_t version) {
  return {Kind::UnsupportedSchema, {}, version, "unsupported state schema version " + std::to_string(version)};
}

PersistenceError PersistenceError::busy() { return {Kind::Busy, {}, 0, std::string(busy_text)}; }

PersistenceError PersistenceError::unreadable(std::string message) {
  // The text is composed first because the return statement moves the message away.
  std::string text = "state database is not readable: " + message;
  return {Kind::Unreadable, std::move(message), 0, std::move(text)};
}

// Keeps the SQLite result code as the number, which lets counts_as_busy judge the failure again
// later.
PersistenceError PersistenceError::database(const sqlite::SqliteFailure& failure) {
  std::string detail(failure.message());
  return {Kind::Database, detail, failure.result_code(), "state database failed: " + detail};
}

PersistenceError PersistenceError::filesystem(int error_number) { return filesystem_text(os_error_text(error_number)); }

PersistenceError PersistenceError::filesystem_text(std::string os_text) {
  std::string text = "state filesystem failed: " + os_text;
  return {Kind::Filesystem, std::move(os_text), 0, std::move(text)};
}

PersistenceError PersistenceError::recovery(std::string message) {
  std::string text = "managed storage recovery failed: " + message;
  return {Kind::Recovery, std::move(message), 0, std::move(text)};
}

// Joins the rows into one message, such as "ingest 42 (prepared): disk full; removal 43
// (prepared): denied", then attaches the rows themselves so callers needn't parse the text. An
// empty list gives an empty detail.
PersistenceError PersistenceError::recovery(std::vector<UnsettledRow> rows) {
  std::string message;
  for (const auto& row : rows) {
    if (!message.empty()) message += "; ";
    message += row.kind + " " + row.operation_id + " (" + row.state + "): " + row.message;
  }
  PersistenceError error = recovery(std::move(message));
  error.rows_ = std::move(rows);
  return error;
}

PersistenceError PersistenceError::incomplete_mutations(std::uint64_t count) {
  return {Kind::IncompleteMutations, {}, static_cast<std::int64_t>(count),
          "managed storage has " + std::to_string(count) + " incomplete mutation(s)"};
}

PersistenceError PersistenceError::damaged(const std::filesystem::path& database, std::string finding) {
  std::string text = "state database is damaged: " + database.string() + ": " + finding;
  return {Kind::Damaged, std::move(finding), 0, std::move(text), database.string()};
}

PersistenceError PersistenceError::missing(const std::filesystem::path& database) {
  return {Kind::Missing, {}, 0, "state database is missing while library content is present: " + database.string(),
          database.string()};
}

PersistenceError PersistenceError::read_only(const std::filesystem::path& location, int error_number) {
  std::string os_text = os_error_text(error_number);
  std::string text = "data directory is not writable: " + location.string() + " (" + os_text + ")";
  return {Kind::ReadOnly, std::move(os_text), error_number, std::move(text), location.string()};
}

PersistenceError PersistenceError::from_sqlite(const sqlite::SqliteFailure& failure) {
  return failure.is_busy() ? busy() : database(failure);
}

// The kind is tested before the number is read as a result code, since other kinds store different
// things there: 5 incomplete mutations would otherwise look like SQLITE_BUSY, which is also 5.
bool PersistenceError::counts_as_busy() const {
  if (kind_ == Kind::Busy) return true;
  return kind_ == Kind::Database && sqlite::SqliteFailure(static_cast<int>(number_), {}).is_busy();
}

// Five kinds share "state_failed". A Database error keeps that code even when counts_as_busy is
// true for it.
std::string_view PersistenceError::code() const {
  switch (kind_) {
    case Kind::UnsupportedSchema: return "unsupported_state";
    case Kind::Busy: return "busy";
    case Kind::IncompleteMutations: return "state_incomplete";
    case Kind::Missing: return "state_missing";
    case Kind::ReadOnly: return "data_directory_read_only";
    case Kind::Damaged:
    case Kind::Unreadable:
    case Kind::Database:
    case Kind::Filesystem:
    case Kind::Recovery: return "state_failed";
  }
  return "state_failed";
}

}  // namespace orvane::persistence
