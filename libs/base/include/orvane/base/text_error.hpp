#pragma once
// A failure that is its English text alone: callers fold it into an error of their own, or compare
// it with a stable code such as "skill_not_found". Each library names its own instance (the tag
// keeps them apart), so a signature still says whose failure it passes on.

#include <iosfwd>
#include <string>
#include <utility>

namespace orvane::base {

template <class Tag>
class TextError {
public:
  // Implicit, so that steps producing text pass it on unchanged.
  TextError(std::string message) : message_(std::move(message)) {}
  TextError(const char* message) : message_(message) {}

  const std::string& message() const { return message_; }

  friend bool operator==(const TextError&, const TextError&) = default;

  // Its text, for logs and test diagnostics.
  template <class Char, class Traits>
  friend std::basic_ostream<Char, Traits>& operator<<(std::basic_ostream<Char, Traits>& out, const TextError& error) {
    return out << error.message_;
  }

private:
  std::string message_;
};

}  // namespace orvane::base
