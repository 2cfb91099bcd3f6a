#pragma once
// The one coded failure of persistence: a stable snake_case code, the English text that callers
// pass on unchanged or compare, and what the case carries. Every wing answers it (each wing's name
// for it, `state::StateError`, `agents::AgentsError`, `lifecycle::LifecycleError`,
// `snapshot::SnapshotError`, is this type), so a failure crossing wings keeps everything.
//
// A store step's failure (`Kind::Step`) is built implicitly from a text, so that the steps
// producing text pass it on unchanged. Such a text names its code the way the stores have always
// written it: a bare code ("busy", "skill_not_found") is its own code, a code followed by ":" and
// a message ("link_unsupported: Operation not permitted (os error 1)") has that code, and any other
// text (a database or file-system message) has the code "state_failed". A failure that already has
// a code of its own (`base::Error`, another library's coded error) keeps it, with its text,
// through `of`.
//
// The state database's own cases (busy, damaged, missing, read-only, ...) are built by the named
// constructors below; they keep their case through every wing. Only `Busy` is retryable. A
// database failure whose SQLite result is busy or locked is always `Busy` (use `from_sqlite`).
//
// Four cases say what is wrong with the data directory itself and name the place
// (`location()`): a damaged state database ("state_failed"), a state database missing beside
// library content ("state_missing"), a data directory that cannot be written
// ("data_directory_read_only", with the operating system's reason), and a folder of the user's
// that holds no library ("data_directory_unrecognized"), which is never made a data directory.
//
// A recovery that left journal rows unsettled keeps those rows (`unsettled_rows()`).
//
// A failure of a system call also keeps its errno (`system_error()`, 0 otherwise), which tells a
// failing disk or access apart from what a folder holds; equality looks at everything but it.
// Made from a failure with another code (`base::caused_by`), it names that code as its cause.

#include <cerrno>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/base/error_cause.hpp"
#include "orvane/base/try.hpp"

namespace orvane::sqlite {
class SqliteFailure;
}

namespace orvane::persistence {

inline constexpr std::string_view store_failed_code = "state_failed";

class StoreError : public base::Caused {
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
    // The folder holds files of its own and no library: not a data directory.
    NotDataDirectory,
    // A store step's failure: a code and a text, nothing more.
    Step,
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

  StoreError(std::string message);  // NOLINT: implicit, a text is a failure
  StoreError(const char* message) : StoreError(std::string(message)) {}  // NOLINT
  StoreError(std::string code, std::string message) : code_(std::move(code)), message_(std::move(message)) {}
  // A coded failure, with the errno of the system call that caused it (0: none did).
  StoreError(const base::Error& failure, int system_error = 0)  // NOLINT: implicit, a coded failure passes on
      : base::Caused(failure), code_(failure.code()), message_(failure.message()), system_error_(system_error) {}

  // Another library's coded failure: its code and text, naming the code it began with as its cause.
  template <class E>
    requires(!std::is_base_of_v<StoreError, E> && !std::is_convertible_v<const E&, const base::Error&>) &&
            requires(const E& failure) {
              { failure.code() } -> std::convertible_to<std::string_view>;
              { failure.message() } -> std::convertible_to<std::string_view>;
            }
  StoreError(const E& failure)  // NOLINT: implicit, a coded failure passes on
      : StoreError(base::caused_by(StoreError(std::string(std::string_view(failure.code())),
                                              std::string(std::string_view(failure.message()))),
                                   failure)) {}
  // SQLite's failure, which names no code: its text (its code is what the text names), with its
  // result code as the cause.
  StoreError(const sqlite::SqliteFailure& failure);  // NOLINT: implicit, a step's failure passes on

  // The state database's cases.
  static StoreError unsupported_schema(std::int64_t version);
  static StoreError busy();
  static StoreError unreadable(std::string message);
  static StoreError database(const sqlite::SqliteFailure& failure);
  // The operating-system text of an errno value ("No such file or directory (os error 2)").
  static StoreError filesystem(int error_number);
  static StoreError filesystem_text(std::string os_text);
  static StoreError recovery(std::string message);
  // "managed storage recovery failed: " and each row as "<kind> <id> (<state>): <message>",
  // joined by "; "; the rows are kept.
  static StoreError recovery(std::vector<UnsettledRow> rows);
  static StoreError incomplete_mutations(std::uint64_t count);
  // The database file failed SQLite's check; `finding` is the check's first complaint.
  static StoreError damaged(const std::filesystem::path& database, std::string finding);
  // No database file, while the content store or the version repository is there.
  static StoreError missing(const std::filesystem::path& database);
  // `location` (the data directory or a file in it) cannot be written; an errno value.
  static StoreError read_only(const std::filesystem::path& location, int error_number);
  // The folder given as the data directory holds something, none of it the programs' own.
  static StoreError not_data_directory(const std::filesystem::path& root);
  // `Busy` when SQLite reports busy or locked, otherwise `Database`.
  static StoreError from_sqlite(const sqlite::SqliteFailure& failure);

  // Busy (a lock held elsewhere, a busy or locked database) as the bare code "busy", and
  // unfinished mutations as "state_incomplete", the texts every store step answers them with;
  // another state database case as a step failure under its code with its display text; a step
  // failure as it is.
  static StoreError from(const StoreError& error);
  // Under its own code with its display text, busy and unfinished mutations too: for the steps
  // that have always answered them with their display text.
  static StoreError as_displayed(const StoreError& error);
  static StoreError from(const base::Error& error) { return StoreError(error); }
  // Any failure a step passes on: `from` for one of persistence's own and for a `base::Error`, and
  // the code, text and cause of another error with a code of its own.
  template <class E>
    requires requires(const E& error) {
      { error.code() } -> std::convertible_to<std::string_view>;
    }
  static StoreError of(const E& error);
  // SQLite's failure, as its conversion above makes it.
  static StoreError of(const sqlite::SqliteFailure& failure);

  Kind kind() const { return kind_; }
  std::string_view code() const { return code_; }
  const std::string& message() const { return message_; }
  int system_error() const { return system_error_; }
  // The system refused a call for a reason other than a name being gone (ENOENT, ENOTDIR): a
  // failure of the disk or of access, which says nothing about what stands at the path.
  bool failed_in_system() const { return system_error_ != 0 && system_error_ != ENOENT && system_error_ != ENOTDIR; }
  bool retryable() const { return kind_ == Kind::Busy; }
  // `Busy`, or a `Database` failure whose SQLite result is busy or locked.
  bool counts_as_busy() const;

  // What a state database case carries: the schema version, the number of incomplete mutations,
  // or the inner text (message, SQLite text, operating-system text).
  std::int64_t schema_version() const { return number_; }
  std::uint64_t count() const { return static_cast<std::uint64_t>(number_); }
  std::string_view detail() const { return detail_; }
  // The path that the damaged, missing and read-only cases name; empty otherwise.
  std::string_view location() const { return location_; }
  // The rows a recovery left unsettled; empty for every other case.
  const std::vector<UnsettledRow>& unsettled_rows() const { return rows_; }

  // The same code, text and cause, for steps whose failures are plain coded errors.
  operator base::Error() const {  // NOLINT: implicit on purpose
    base::Error made(code_, message_);
    if (!cause().empty()) made.name_cause(std::string(cause()));
    return made;
  }

  friend bool operator==(const StoreError& a, const StoreError& b) {
    return a.kind_ == b.kind_ && a.code_ == b.code_ && a.message_ == b.message_ && a.detail_ == b.detail_ &&
           a.number_ == b.number_ && a.location_ == b.location_ && a.rows_ == b.rows_;
  }

  // Its text, for logs and test diagnostics.
  template <class Char, class Traits>
  friend std::basic_ostream<Char, Traits>& operator<<(std::basic_ostream<Char, Traits>& out, const StoreError& error) {
    return out << error.message_;
  }

private:
  // A state database case, under the code its kind has.
  StoreError(Kind kind, std::string detail, std::int64_t number, std::string message, std::string location = {});

  Kind kind_ = Kind::Step;
  std::string code_;
  std::string message_;
  int system_error_ = 0;
  std::string detail_;
  std::int64_t number_ = 0;
  std::string location_;
  std::vector<UnsettledRow> rows_;
};

template <class E>
  requires requires(const E& error) {
    { error.code() } -> std::convertible_to<std::string_view>;
  }
StoreError StoreError::of(const E& error) {
  if constexpr (std::is_base_of_v<StoreError, E> || std::is_convertible_v<const E&, const base::Error&>)
    return from(error);
  else
    return StoreError(error);
}

// The code a store's failure text names, by the rules above.
std::string_view store_code_of(std::string_view text);

// A result under another failure type built from its own (another wing's, a port's, a plain coded
// error), its failure kept whole: std::expected converts so by itself, but not a `bool` value.
template <class E, class T, class F>
std::expected<T, E> pass_on(std::expected<T, F> result) {
  if (!result) return std::unexpected(E(std::move(result).error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

// A result with its failure worded by `word`: a step's one wording of every failure of one kind of
// call (a file-system call at a path, a record's reader), written once so that the calls pass on
// with ORVANE_TRY.
template <class T, class F, class Word>
auto failing_as(std::expected<T, F> result, Word&& word) {
  return base::failure_as(std::move(result), std::forward<Word>(word));
}

// A result of persistence's own, its failure as `StoreError::as_displayed` words it.
template <class T>
std::expected<T, StoreError> displayed(std::expected<T, StoreError> result) {
  return failing_as(std::move(result), [](const StoreError& error) { return StoreError::as_displayed(error); });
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
