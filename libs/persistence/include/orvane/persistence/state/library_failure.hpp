#pragma once
// The two library failures the storage itself produces, in the words of the library's error:
// busy ("managed state is busy") and a repository failure ("library repository failed: " and
// a message). Stores that answer the catalog's `LibraryError` build it from this one-to-one.

#include <string>
#include <string_view>

#include "orvane/content-contracts/library_error.hpp"

namespace orvane::persistence::state {

class LibraryFailure {
public:
  enum class Kind { Busy, Repository };

  static LibraryFailure busy() { return LibraryFailure(Kind::Busy, {}); }
  static LibraryFailure repository(std::string message) { return LibraryFailure(Kind::Repository, std::move(message)); }

  Kind kind() const { return kind_; }
  std::string_view code() const { return kind_ == Kind::Busy ? "busy" : "repository"; }
  // The repository failure's message ("database lock is poisoned"); empty for busy.
  std::string_view detail() const { return detail_; }
  // The display text: "managed state is busy" or "library repository failed: <message>".
  std::string_view message() const { return message_; }

  friend bool operator==(const LibraryFailure&, const LibraryFailure&) = default;

  // The same failure as the library's own error (its busy or repository case), so that the
  // stores' helpers can answer the catalog's ports directly.
  operator content_contracts::LibraryError() const;  // NOLINT: implicit on purpose

private:
  LibraryFailure(Kind kind, std::string detail)
      : kind_(kind),
        detail_(std::move(detail)),
        message_(kind == Kind::Busy ? std::string("managed state is busy") : "library repository failed: " + detail_) {}

  Kind kind_;
  std::string detail_;
  std::string message_;
};

// The same failure as the library's own error (its busy or repository case).
inline content_contracts::LibraryError to_library_error(const LibraryFailure& failure) {
  if (failure.kind() == LibraryFailure::Kind::Busy) return content_contracts::LibraryError::busy();
  return content_contracts::LibraryError::repository(std::string(failure.detail()));
}

inline LibraryFailure::operator content_contracts::LibraryError() const { return to_library_error(*this); }

}  // namespace orvane::persistence::state
