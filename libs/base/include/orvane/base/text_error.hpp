#pragma once
// A failure that travels as its English text, with the stable snake_case code callers answer.
// A library names its own instance (the tag keeps them apart, so a signature still says whose
// failure it passes on), or takes the one of managed state below; the tag also names the code for a
// text that names none:
//
//   struct StateTextTag { static constexpr std::string_view fallback_code = "state_failed"; };
//
// Built implicitly from a text, so that steps producing text pass it on unchanged: a bare code
// ("skill_not_found") is its own code, a code followed by ":" and a message has that code, and any
// other text has the tag's code. Any other failure with a code and a text of its own (another
// library's text error too) keeps both, and its cause (`error_cause.hpp`).

#include <concepts>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/error_cause.hpp"
#include "orvane/base/text_code.hpp"

namespace orvane::base {

template <class Tag>
class TextError : public Caused {
public:
  // Implicit, so that steps producing text pass it on unchanged.
  TextError(std::string message)  // NOLINT: implicit, a text is a failure
      : code_(text_code(message, Tag::fallback_code)), message_(std::move(message)) {}
  TextError(const char* message) : TextError(std::string(message)) {}  // NOLINT
  TextError(std::string code, std::string message) : code_(std::move(code)), message_(std::move(message)) {}
  // A coded failure of another kind, its code, text and cause kept (implicit, so that it passes on
  // as itself).
  template <class E>
    requires(!std::same_as<E, TextError>) && requires(const E& error) {
      { error.code() } -> std::convertible_to<std::string_view>;
      { error.message() } -> std::convertible_to<std::string_view>;
    }
  TextError(const E& error)  // NOLINT: implicit, a coded failure passes on as itself
      : code_(std::string_view(error.code())), message_(std::string_view(error.message())) {
    keep_cause(error);
  }

  // Any coded failure passed on by name: its code, text and cause kept, as the implicit
  // constructor keeps them. A failure that is text alone is passed on as its text.
  template <class E>
    requires requires(const E& error) {
      { error.code() } -> std::convertible_to<std::string_view>;
    }
  static TextError of(const E& error) {
    TextError made(std::string(std::string_view(error.code())), std::string(std::string_view(error.message())));
    made.keep_cause(error);
    return made;
  }

  using text_error_tag = Tag;

  std::string_view code() const { return code_; }
  const std::string& message() const { return message_; }

  friend bool operator==(const TextError&, const TextError&) = default;

  // Its text, for logs and test diagnostics.
  template <class Char, class Traits>
  friend std::basic_ostream<Char, Traits>& operator<<(std::basic_ostream<Char, Traits>& out, const TextError& error) {
    return out << error.message_;
  }

private:
  template <class E>
  void keep_cause(const E& error) {
    if constexpr (requires { { error.cause() } -> std::convertible_to<std::string_view>; })
      if (!error.cause().empty()) name_cause(std::string(error.cause()));
  }

  std::string code_;
  std::string message_;
};

// The instance of a failure of managed state, read or written, whose text names no code: a
// "state_failed". The library's reads fail with it, and so do the discovery feature's stores and
// the host services it calls out to.
struct StateTextTag {
  static constexpr std::string_view fallback_code = "state_failed";
};
using StateTextError = TextError<StateTextTag>;

}  // namespace orvane::base
