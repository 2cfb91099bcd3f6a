/*
 * Turns a failure into one value holding a code and a text, with detail, number, location and
 * unsettled rows where they apply. The named factories choose a Kind and compose the text from the
 * parts they also store, while the text constructors start from a finished message and derive the
 * code from it. Failures from SQLite can enter either way: from_sqlite sorts them into busy or
 * database errors, and of keeps the failure's text and names its error code as the cause. The
 * conversions from and as_displayed then reduce a factory-made error to code, text and cause.
 */
#include "orvane/persistence/store_error.hpp"

#include <cstring>

#include "orvane/base/os_error_text.hpp"
#include "orvane/base/text_code.hpp"
#include "orvane/sqlite/sqlite_failure.hpp"

namespace orvane::persistence {
namespace {

using Kind = StoreError::Kind;

// Six kinds share store_failed_code, so a caller who has just the code cannot tell damage from a
// filesystem failure. The switch has no default, which lets a compiler warn when a new kind is
// left out.
std::string code_of(Kind kind) {
  switch (kind) {
    case Kind::UnsupportedSchema: return "unsupported_state";
    case Kind::Busy: return "busy";
    case Kind::IncompleteMutations: return "state_incomplete";
    case Kind::Missing: return "state_missing";
    case Kind::ReadOnly: return "data_directory_read_only";
    case Kind::NotDataDirectory: return "data_directory_unrecognized";
    case Kind::Damaged:
    case Kind::Unreadable:
    case Kind::Database:
    case Kind::Filesystem:
    case Kind::Recovery:
    case Kind::Step: return std::string(store_failed_code);
  }
  return std::string(store_failed_code);
}

}  // namespace

StoreError::StoreError(Kind kind, std::string detail, std::int64_t number, std::string message, std::string location)
    : kind_(kind),
      code_(code_of(kind)),
      message_(std::move(message)),
      detail_(std::move(detail)),
      number_(number),
      location_(std::move(location)) {}

StoreError StoreError::unsupported_schema(std::int64_t version) {
  return {Kind::UnsupportedSchema, {}, version, "unsupported state schema version " + std::to_string(version)};
}

StoreError StoreError::busy() { return {Kind::Busy, {}, 0, std::string(busy_text)}; }

StoreError StoreError::unreadable(std::string message) {
  // Composed before message is moved into the detail; in the other order the text would be built
  // from a moved-from string.
  std::string text = "state database is not readable: " + message;
  return {Kind::Unreadable, std::move(message), 0, std::move(text)};
}

StoreError StoreError::database(const sqlite::SqliteFailure& failure) {
  std::string detail(failure.message());
  // The detail is copied, not moved, because the last element of the same braced list, evaluated
  // after it, still reads it.
  return {Kind::Database, detail, failure.result_code(), "state database failed: " + detail};
}

StoreError StoreError::filesystem(int error_number) { return filesystem_text(os_error_text(error_number)); }

StoreError StoreError::filesystem_text(std::string os_text) {
  std::string text = "state filesystem failed: " + os_text;
  return {Kind::Filesystem, std::move(os_text), 0, std::move(text)};
}

StoreError StoreError::recovery(std::string message) {
  std::string text = "managed storage recovery failed: " + message;
  return {Kind::Recovery, std::move(message), 0, std::move(text)};
}

// Joins the rows into one text: two rows read as "kind id (state): message; kind id (state):
// message". The rows themselves are attached afterwards, since the string overload knows nothing
// of them.
StoreError StoreError::recovery(std::vector<UnsettledRow> rows) {
  std::string message;
  for (const auto& row : rows) {
    if (!message.empty()) message += "; ";
    message += row.kind + " " + row.operation_id + " (" + row.state + "): " + row.message;
  }
  StoreError error = recovery(std::move(message));
  error.rows_ = std::move(rows);
  return error;
}

StoreError StoreError::incomplete_mutations(std::uint64_t count) {
  return {Kind::IncompleteMutations, {}, static_cast<std::int64_t>(count),
          "managed storage has " + std::to_string(count) + " incomplete mutation(s)"};
}

StoreError StoreError::damaged(const std::filesystem::path& database, std::string finding) {
  std::string text = "state database is damaged: " + database.string() + ": " + finding;
  return {Kind::Damaged, std::move(finding), 0, std::move(text), database.string()};
}

StoreError StoreError::missing(const std::filesystem::path& database) {
  return {Kind::Missing, {}, 0, "state database is missing while library content is present: " + database.string(),
          database.string()};
}

StoreError StoreError::read_only(const std::filesystem::path& location, int error_number) {
  std::string os_text = os_error_text(error_number);
  std::string text = "data directory is not writable: " + location.string() + " (" + os_text + ")";
  return {Kind::ReadOnly, std::move(os_text), error_number, std::move(text), location.string()};
}

StoreError StoreError::not_data_directory(const std::filesystem::path& root) {
  return {Kind::NotDataDirectory, {}, 0, "not a data directory: " + root.string() + " holds other files and no library",
          root.string()};
}

StoreError StoreError::from_sqlite(const sqlite::SqliteFailure& failure) {
  return failure.is_busy() ? busy() : database(failure);
}

std::string_view store_code_of(std::string_view text) { return base::text_code(text, store_failed_code); }

// Members are initialised in declaration order, so code_ has to stay declared ahead of message_:
// the code is read from the text before the text is moved away.
StoreError::StoreError(std::string message) : code_(store_code_of(message)), message_(std::move(message)) {}

// A Step error passes through unchanged. Busy and incomplete-mutation errors shrink to their bare
// code as text, so a count such as "3 incomplete mutation(s)" is dropped, and the rest keep code
// and message.
StoreError StoreError::from(const StoreError& error) {
  if (error.kind_ == Kind::Step) return error;
  StoreError made = error.counts_as_busy()                       ? StoreError("busy")
                    : error.kind_ == Kind::IncompleteMutations ? StoreError("state_incomplete")
                                                               : StoreError(error.code_, error.message_);
  // Assigns just the Caused base, leaving the new code and message as they are.
  static_cast<base::Caused&>(made) = error;  // the cause it named, if any
  return made;
}

StoreError::StoreError(const sqlite::SqliteFailure& failure)
    : StoreError(base::caused_by(StoreError(failure.text()), failure.error_code())) {}

StoreError StoreError::of(const sqlite::SqliteFailure& failure) { return StoreError(failure); }

// Unlike from, this keeps the full message for busy and incomplete errors too.
StoreError StoreError::as_displayed(const StoreError& error) {
  StoreError made(error.code_, error.message_);
  static_cast<base::Caused&>(made) = error;
  return made;
}

// An error made by database() directly can still be a busy one: number_ then holds SQLite's result
// code, which is wrapped in a failure again to reuse its busy test.
bool StoreError::counts_as_busy() const {
  if (kind_ == Kind::Busy) return true;
  return kind_ == Kind::Database && sqlite::SqliteFailure(static_cast<int>(number_), {}).is_busy();
}

std::string os_error_text(int error_number) { return base::os_error_text(std::strerror(error_number), error_number); }

std::string system_error_text(int error_number) { return base::system_error_text(error_number); }

// Other errors, such as a full disk (ENOSPC), are not refusals and give false.
bool is_write_refusal(int error_number) {
  return error_number == EROFS || error_number == EACCES || error_number == EPERM;
}

}  // namespace orvane::persistence
