#pragma once
// The state wing's failure: the state database, its journal and recovery, and the steps built on
// them (entries, links, working folders). A thin type on persistence's coded record, so it passes
// into the other wings' failures whole.
//
// `message()` is the display text, `code()` the stable code under which the error reaches the
// discovery ports. Only `Busy` is retryable. A database failure whose SQLite result is busy or
// locked is always `Busy` (use `from_sqlite`).
//
// Four cases say what is wrong with the data directory itself and name the place
// (`location()`): a damaged state database ("state_failed"), a state database missing beside
// library content ("state_missing"), a data directory that cannot be written
// ("data_directory_read_only", with the operating system's reason), and a folder of the user's
// that holds no library ("data_directory_unrecognized"), which is never made a data directory.
//
// A recovery that left journal rows unsettled keeps those rows (`unsettled_rows()`).

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/persistence/store_error.hpp"
#include "orvane/sqlite/sqlite_failure.hpp"

namespace orvane::persistence::state {

class StateError : public StoreError {
public:
  // A step's failure: its text (naming its code), its code and text, a coded failure.
  StateError(std::string message) : StoreError(std::move(message)) {}  // NOLINT: implicit, a text is a failure
  StateError(const char* message) : StoreError(message) {}  // NOLINT
  StateError(std::string code, std::string message) : StoreError(std::move(code), std::move(message)) {}
  StateError(const base::Error& failure, int system_error = 0) : StoreError(failure, system_error) {}  // NOLINT
  // Any of persistence's failures, whole.
  StateError(StoreError failure) : StoreError(std::move(failure)) {}  // NOLINT: implicit, a wing's failure passes on

  static StateError unsupported_schema(std::int64_t version);
  static StateError busy();
  static StateError unreadable(std::string message);
  static StateError database(const sqlite::SqliteFailure& failure);
  // The operating-system text of an errno value ("No such file or directory (os error 2)").
  static StateError filesystem(int error_number);
  static StateError filesystem_text(std::string os_text);
  static StateError recovery(std::string message);
  // "managed storage recovery failed: " and each row as "<kind> <id> (<state>): <message>",
  // joined by "; "; the rows are kept.
  static StateError recovery(std::vector<UnsettledRow> rows);
  static StateError incomplete_mutations(std::uint64_t count);
  // The database file failed SQLite's check; `finding` is the check's first complaint.
  static StateError damaged(const std::filesystem::path& database, std::string finding);
  // No database file, while the content store or the version repository is there.
  static StateError missing(const std::filesystem::path& database);
  // `location` (the data directory or a file in it) cannot be written; an errno value.
  static StateError read_only(const std::filesystem::path& location, int error_number);
  // The folder given as the data directory holds something, none of it the programs' own.
  static StateError not_data_directory(const std::filesystem::path& root);
  // `Busy` when SQLite reports busy or locked, otherwise `Database`.
  static StateError from_sqlite(const sqlite::SqliteFailure& failure);

private:
  StateError(Kind kind, std::string detail, std::int64_t number, std::string message, std::string location = {});
};

// A failure passed on as a step's own: under the code of what failed where that says more than the
// step's `fallback` (busy for a busy or locked database, a coded step failure's code, a state
// database case's code), else under `fallback`; its text as it is. SQLite's failures name no code
// but busy, the generic "state_failed" none that says more.
StateError coded_failure(const StoreError& failure, std::string_view fallback = store_failed_code);
StateError coded_failure(const sqlite::SqliteFailure& failure, std::string_view fallback = store_failed_code);
// Another library's coded failure (a `base::Error`, the library repository's error).
template <class E>
  requires(!std::derived_from<E, StoreError>) && requires(const E& failure) {
    { failure.code() } -> std::convertible_to<std::string_view>;
    { failure.message() } -> std::convertible_to<std::string_view>;
  }
StateError coded_failure(const E& failure, std::string_view fallback = store_failed_code) {
  const std::string_view code = failure.code();
  const std::string_view kept_code = code == store_failed_code ? fallback : code;
  return StateError(std::string(kept_code), std::string(std::string_view(failure.message())));
}

}  // namespace orvane::persistence::state
