#pragma once
// The storage error shared by the state database, its journal and every store built on them.
//
// `message()` is the display text, `code()` the stable code under which the error reaches the
// discovery ports. Only `Busy` is retryable. A database failure whose SQLite result is busy or
// locked is always `Busy` (use `from_sqlite`).
//
// Three cases say what is wrong with the data directory itself and name the place
// (`location()`): a damaged state database ("state_failed"), a state database missing beside
// library content ("state_missing"), and a data directory that cannot be written
// ("data_directory_read_only", with the operating system's reason).
//
// A recovery that left journal rows unsettled keeps those rows (`unsettled_rows()`).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvane/base/text_error.hpp"
#include "orvane/persistence/store_error.hpp"
#include "orvane/sqlite/sqlite_failure.hpp"

namespace orvane::persistence {

class PersistenceError {
public:
  enum class Kind {
    UnsupportedSchema,
    Busy,
    Unreadable,
    Database,
    Filesystem,
    Recovery,
    IncompleteMutations,
    Damaged,
    Missing,
    ReadOnly,
  };

  // A journal row that recovery could not settle: its id, kind and state, and what is at fault
  // as the row's handler words it (a path, a record).
  struct UnsettledRow {
    std::string operation_id;
    std::string kind;
    std::string state;
    std::string message;

    friend bool operator==(const UnsettledRow&, const UnsettledRow&) = default;
  };

  static PersistenceError unsupported_schema(std::int64_t version);
  static PersistenceError busy();
  static PersistenceError unreadable(std::string message);
  static PersistenceError database(const sqlite::SqliteFailure& failure);
  // The operating-system text of an errno value ("No such file or directory (os error 2)").
  static PersistenceError filesystem(int error_number);
  static PersistenceError filesystem_text(std::string os_text);
  static PersistenceError recovery(std::string message);
  // "managed storage recovery failed: " and each row as "<kind> <id> (<state>): <message>",
  // joined by "; "; the rows are kept.
  static PersistenceError recovery(std::vector<UnsettledRow> rows);
  static PersistenceError incomplete_mutations(std::uint64_t count);
  // The database file failed SQLite's check; `finding` is the check's first complaint.
  static PersistenceError damaged(const std::filesystem::path& database, std::string finding);
  // No database file, while the content store or the version repository is there.
  static PersistenceError missing(const std::filesystem::path& database);
  // `location` (the data directory or a file in it) cannot be written; an errno value.
  static PersistenceError read_only(const std::filesystem::path& location, int error_number);
  // `Busy` when SQLite reports busy or locked, otherwise `Database`.
  static PersistenceError from_sqlite(const sqlite::SqliteFailure& failure);

  Kind kind() const { return kind_; }
  std::string_view code() const;
  std::string_view message() const { return message_; }
  bool retryable() const { return kind_ == Kind::Busy; }
  // `Busy`, or a `Database` failure whose SQLite result is busy or locked.
  bool counts_as_busy() const;

  // What the case carries: the schema version, the number of incomplete mutations, or the
  // inner text (message, SQLite text, operating-system text).
  std::int64_t schema_version() const { return number_; }
  std::uint64_t count() const { return static_cast<std::uint64_t>(number_); }
  std::string_view detail() const { return detail_; }
  // The path that the damaged, missing and read-only cases name; empty otherwise.
  std::string_view location() const { return location_; }
  // The rows a recovery left unsettled; empty for every other case.
  const std::vector<UnsettledRow>& unsettled_rows() const { return rows_; }

  friend bool operator==(const PersistenceError&, const PersistenceError&) = default;

private:
  PersistenceError(Kind kind, std::string detail, std::int64_t number, std::string message, std::string location = {})
      : kind_(kind),
        detail_(std::move(detail)),
        number_(number),
        message_(std::move(message)),
        location_(std::move(location)) {}

  Kind kind_;
  std::string detail_;
  std::int64_t number_ = 0;
  std::string message_;
  std::string location_;
  std::vector<UnsettledRow> rows_;
};

// For a port whose contract carries the failure as a type of its own: the same code and text
// under the port's type (the storage ports' coded error), or the same text where the type is
// text alone (the catalog's or discovery's text error).
template <class E, class T>
std::expected<T, E> as_port_error(std::expected<T, StoreError> value) {
  if (!value) {
    if constexpr (std::is_constructible_v<E, std::string, std::string>)
      return std::unexpected(E(std::string(value.error().code()), value.error().message()));
    else
      return std::unexpected(E(value.error().message()));
  }
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*value);
}

inline constexpr std::string_view busy_text = "another process is changing managed state";
inline constexpr std::string_view poisoned_lock_message = "database lock is poisoned";

// "<strerror> (os error <n>)": the wording of operating-system failures throughout storage.
std::string os_error_text(int error_number);
// The same with the system's English description whatever the locale: the wording of the entry
// steps and the content store, which journal rows and agents' answers keep.
std::string system_error_text(int error_number);

// Whether an errno value says that a place cannot be written (a read-only file system, or no
// permission), as opposed to a failure of the disk itself.
bool is_write_refusal(int error_number);

}  // namespace orvane::persistence
