#pragma once
// The failure of a store step: a stable snake_case code and the English text that callers pass
// on unchanged or compare.
//
// Built implicitly from a text, so that the steps producing text pass it on unchanged. Such a
// text names its code the way the stores have always written it: a bare code ("busy",
// "skill_not_found") is its own code, a code followed by ":" and a message
// ("link_unsupported: Operation not permitted (os error 1)") has that code, and any other text
// (a database or file-system message) has the code "state_failed". A failure that already has
// a code of its own (`base::Error`, `PersistenceError`) keeps it, with its text, through `from`.
//
// A failure of a system call also keeps its errno (`system_error()`, 0 otherwise), which tells a
// failing disk or access apart from what a folder holds; equality looks at code and text only.

#include <cerrno>
#include <concepts>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "orvane/base/error.hpp"

namespace orvane::persistence {

class PersistenceError;

inline constexpr std::string_view store_failed_code = "state_failed";

class StoreError {
public:
  StoreError(std::string message);  // NOLINT: implicit, a text is a failure
  StoreError(const char* message) : StoreError(std::string(message)) {}  // NOLINT
  StoreError(std::string code, std::string message) : code_(std::move(code)), message_(std::move(message)) {}
  // A coded failure, with the errno of the system call that caused it (0: none did).
  explicit StoreError(const base::Error& failure, int system_error = 0)
      : code_(failure.code()), message_(failure.message()), system_error_(system_error) {}

  // Busy (a lock held elsewhere, a busy or locked database) as the bare code "busy", and
  // unfinished mutations as "state_incomplete", the texts every store step answers them with;
  // any other case with its code and display text.
  static StoreError from(const PersistenceError& error);
  // A PersistenceError under its own code with its display text, busy and unfinished mutations
  // too: for the steps that have always answered them with their display text.
  static StoreError as_displayed(const PersistenceError& error);
  static StoreError from(const base::Error& error) {
    return StoreError(std::string(error.code()), std::string(error.message()));
  }
  // Any failure a step passes on: itself, `from` for the two above, the code and text of another
  // error with a code of its own, and the text of an error that has none (its code is what the
  // text names).
  template <class E>
  static StoreError of(const E& error);

  std::string_view code() const { return code_; }
  const std::string& message() const { return message_; }
  int system_error() const { return system_error_; }
  // The system refused a call for a reason other than a name being gone (ENOENT, ENOTDIR): a
  // failure of the disk or of access, which says nothing about what stands at the path.
  bool failed_in_system() const { return system_error_ != 0 && system_error_ != ENOENT && system_error_ != ENOTDIR; }

  // The same code and text, for steps whose failures are plain coded errors.
  operator base::Error() const { return base::Error(code_, message_); }  // NOLINT: implicit on purpose

  friend bool operator==(const StoreError& a, const StoreError& b) {
    return a.code_ == b.code_ && a.message_ == b.message_;
  }

  // Its text, for logs and test diagnostics.
  template <class Char, class Traits>
  friend std::basic_ostream<Char, Traits>& operator<<(std::basic_ostream<Char, Traits>& out, const StoreError& error) {
    return out << error.message_;
  }

private:
  std::string code_;
  std::string message_;
  int system_error_ = 0;
};

template <class E>
StoreError StoreError::of(const E& error) {
  if constexpr (std::is_same_v<E, StoreError>)
    return error;
  else if constexpr (std::is_same_v<E, PersistenceError> || std::is_convertible_v<const E&, const base::Error&>)
    return from(error);
  else if constexpr (requires { { error.code() } -> std::convertible_to<std::string_view>; })
    return StoreError(std::string(error.code()), std::string(error.message()));
  else
    return StoreError(std::string(error.message()));
}

// The code a store's failure text names, by the rules above.
std::string_view store_code_of(std::string_view text);

}  // namespace orvane::persistence
